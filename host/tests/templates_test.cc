// The template listing of brixa-host over the real plug-in and the scripted
// query library: the statements it sends through brixa_query and what it
// reads from the replies. Texts in this file are GBK (compiled so).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host_objects.h"
#include "host/plugin_host.h"
#include "host/reply_table.h"
#include "host/templates.h"
#include "platform/platform.h"
#include "scripted_query_library_client.h"
#include "support/fixtures.h"
#include "support/programs.h"
#include "support/temp_dir.h"

namespace brixa::host {
namespace {

using testing::Packet;
using testing::ScriptedQueryLibrary;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The plug-in, started once for the suite in a folder of its own. Its
// bootstrap meets a failing version query and keeps the first connection,
// which is all the listing needs.
class TemplatesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new testing::TempDir();
    folder_->Write("if-config.xml", "<if-config><db><dbname>templates-db</dbname><username>u</username>"
                                    "<password>p</password></db></if-config>");
    ASSERT_TRUE(ChangeDirectory(folder_->path()));
    library_ = new ScriptedQueryLibrary();
    ASSERT_TRUE(library_->loaded());
    objects_ = new HostObjects();
    plugin_ = new PluginHost(*objects_);
    ASSERT_TRUE(plugin_->Load(testing::PluginPath())) << plugin_->error();
    plugin_->Start();
    library_->Script("fetchSql", -1, "no version here");
    library_->Script("fetchSql", 0, Packet({"N"}, {{"1"}}).c_str());
    ListTemplateNames(*plugin_);
  }
  static void TearDownTestSuite() { ChangeDirectory(testing::OutputDirectory()); }

  void SetUp() override { library_->Reset(); }
  void TearDown() override {
    EXPECT_THAT(library_->Faults(), IsEmpty());
    EXPECT_EQ(library_->Outstanding(), 0);
  }

  static std::vector<std::string> Statements() {
    std::vector<std::string> statements;
    for (const auto& call : library_->Calls()) {
      if (call.entry == "fetchSql") statements.push_back(call.text);
    }
    return statements;
  }

  static inline testing::TempDir* folder_ = nullptr;
  static inline ScriptedQueryLibrary* library_ = nullptr;
  static inline HostObjects* objects_ = nullptr;
  static inline PluginHost* plugin_ = nullptr;
};

TEST_F(TemplatesTest, NamesAreTheFirstColumnInTheDatabasesOrder) {
  library_->Script("fetchSql", 0, Packet({"vc_query_name"}, {{"组合持仓"}, {"a&amp;&quot;&lt;b"}, {""}}).c_str());
  TemplateLookup lookup = ListTemplateNames(*plugin_);
  EXPECT_FALSE(lookup.failure);
  EXPECT_THAT(lookup.values, ElementsAre("组合持仓", "a&\"<b", ""));
  EXPECT_THAT(Statements(), ElementsAre("select vc_query_name from tcl_querytemplate order by vc_query_name"));
}

TEST_F(TemplatesTest, NoTemplatesIsAnEmptyList) {
  library_->Script("fetchSql", 0, Packet({"VC_QUERY_NAME"}, {}).c_str());
  TemplateLookup lookup = ListTemplateNames(*plugin_);
  EXPECT_FALSE(lookup.failure);
  EXPECT_THAT(lookup.values, IsEmpty());
}

TEST_F(TemplatesTest, AFailingStatementGivesThePluginsMessage) {
  library_->Script("fetchSql", -1, "ORA-00942: table or view does not exist");
  TemplateLookup lookup = ListTemplateNames(*plugin_);
  ASSERT_TRUE(lookup.failure);
  EXPECT_EQ(*lookup.failure, "查询失败，错误消息：ORA-00942: table or view does not exist");
  EXPECT_THAT(lookup.values, IsEmpty());
}

// The name reaches the statement as one SQL literal, whatever it holds: the
// request escapes it for XML, the literal doubles its quotes.
TEST_F(TemplatesTest, TheNameIsOneLiteralOfTheStatement) {
  library_->Script("fetchSql", 0, Packet({"VC_SQL_TEMPLATE"}, {{"select 1"}}).c_str());
  TemplateLookup lookup = ReadTemplateText(*plugin_, "持仓' or '1'='1 \"&<>");
  EXPECT_THAT(lookup.values, ElementsAre("select 1"));
  EXPECT_THAT(Statements(), ElementsAre("select vc_sql_template from tcl_querytemplate where vc_query_name = "
                                        "'持仓'' or ''1''=''1 \"&<>'"));
}

TEST_F(TemplatesTest, TheTextIsTheFirstRowsAndAnEmptyTextIsNone) {
  struct Case {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> text;
  };
  const Case cases[] = {
      {{{"select a from t where x = ${condition}"}, {"second"}}, {"select a from t where x = ${condition}"}},
      {{}, {}},
      {{{""}, {"second"}}, {}},
  };
  for (const Case& c : cases) {
    library_->Script("fetchSql", 0, Packet({"VC_SQL_TEMPLATE"}, c.rows).c_str());
    TemplateLookup lookup = ReadTemplateText(*plugin_, "组合持仓");
    EXPECT_FALSE(lookup.failure);
    EXPECT_EQ(lookup.values, c.text) << c.rows.size();
  }
}

TEST(ReplyTableTest, ReadsStatusAndRowsByPosition) {
  std::optional<ReplyTable> table = ReadReplyTable(
      "<DATAPACKET>\n<ErrorMsg code=\"0\" msg=\"正常\"/>\n<METADATA>\n<FIELD attrname=\"A\" fieldtype=\"1\" WIDTH=\"2\"/>"
      "\n<FIELD attrname=\"B\" fieldtype=\"1\" WIDTH=\"2\"/>\n</METADATA>\n<ROWDATA>\n<ROW B=\"x&amp;\" A=\"y\" />\n"
      "<ROW A=\"z\" />\n</ROWDATA>\n</DATAPACKET>");
  ASSERT_TRUE(table);
  EXPECT_EQ(table->code, 0);
  EXPECT_EQ(table->message, "正常");
  EXPECT_THAT(table->rows, ElementsAre(ElementsAre("x&", "y"), ElementsAre("z", "")));
}

TEST(ReplyTableTest, AFailureReplyHasItsCodeAndMessage) {
  std::optional<ReplyTable> table =
      ReadReplyTable("<DATAPACKET><ErrorMsg code=\"-1\" msg=\"不支持查询名：&quot;x&quot;\"/></DATAPACKET>");
  ASSERT_TRUE(table);
  EXPECT_EQ(table->code, -1);
  EXPECT_EQ(table->message, "不支持查询名：\"x\"");
  EXPECT_THAT(table->rows, IsEmpty());
}

TEST(ReplyTableTest, UnreadableRepliesAreNone) {
  for (const char* reply : {"", "<DATAPACKET>", "not xml", "<DATAPACKET><METADATA/><ROWDATA/></DATAPACKET>"}) {
    EXPECT_FALSE(ReadReplyTable(reply)) << reply;
  }
}

}  // namespace
}  // namespace brixa::host

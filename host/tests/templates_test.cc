// The template listing of brixa-host over the real plug-in and the scripted
// query library: the statements it sends through brixa_query and what it
// reads from the replies. Texts in this file are GBK (compiled so).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/commands/reply_table.h"
#include "host/commands/templates.h"
#include "scripted_plugin.h"
#include "support/fixtures.h"

namespace brixa::host {
namespace {

using testing::Packet;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using TemplatesTest = ScriptedPluginTest;

TEST_F(TemplatesTest, NamesAreTheFirstColumnInTheDatabasesOrder) {
  // The reply holds the second name in escaped form, and the lookup must return it decoded:
  // a&amp;&quot;&lt;b becomes a&"<b. The empty third name is kept as an entry of its own.
  library().Script("fetchSql", 0, Packet({"vc_query_name"}, {{"组合持仓"}, {"a&amp;&quot;&lt;b"}, {""}}).c_str());
  TemplateLookup lookup = ListTemplateNames(plugin());
  EXPECT_FALSE(lookup.failure);
  EXPECT_THAT(lookup.values, ElementsAre("组合持仓", "a&\"<b", ""));
  EXPECT_THAT(Statements(), ElementsAre("select vc_query_name from tcl_querytemplate order by vc_query_name"));
}

TEST_F(TemplatesTest, NoTemplatesIsAnEmptyList) {
  // A reply with fields but no rows is a success: `failure` stays unset, which is how a caller
  // tells an empty table from a failed statement.
  library().Script("fetchSql", 0, Packet({"VC_QUERY_NAME"}, {}).c_str());
  TemplateLookup lookup = ListTemplateNames(plugin());
  EXPECT_FALSE(lookup.failure);
  EXPECT_THAT(lookup.values, IsEmpty());
}

TEST_F(TemplatesTest, AFailingStatementGivesThePluginsMessage) {
  library().Script("fetchSql", -1, "ORA-00942: table or view does not exist");
  TemplateLookup lookup = ListTemplateNames(plugin());
  // Stops the case here when no failure was set, because the next line dereferences it.
  ASSERT_TRUE(lookup.failure);
  EXPECT_EQ(*lookup.failure, "查询失败，错误消息：ORA-00942: table or view does not exist");
  EXPECT_THAT(lookup.values, IsEmpty());
}

// The name reaches the statement as one SQL literal, whatever it holds: the
// request escapes it for XML, the literal doubles its quotes.
TEST_F(TemplatesTest, TheNameIsOneLiteralOfTheStatement) {
  library().Script("fetchSql", 0, Packet({"VC_SQL_TEMPLATE"}, {{"select 1"}}).c_str());
  TemplateLookup lookup = ReadTemplateText(plugin(), "持仓' or '1'='1 \"&<>");
  EXPECT_THAT(lookup.values, ElementsAre("select 1"));
  EXPECT_THAT(Statements(), ElementsAre("select vc_sql_template from tcl_querytemplate where vc_query_name="
                                        "'持仓'' or ''1''=''1 \"&<>'"));
}

// The listing's look-up of one template is the very statement the plug-in
// sends for a request of that name, whatever the name holds.
TEST_F(TemplatesTest, OneTemplateIsLookedUpWithThePluginsOwnStatement) {
  struct Case {
    std::string name;
    std::string escaped;  // as an XML attribute value
  };
  const Case cases[] = {{"组合持仓", "组合持仓"}, {"a'b''", "a'b''"}, {"x\\' or 1=1 --", "x\\' or 1=1 --"},
                        {"\"&<>", "&quot;&amp;&lt;>"}};
  for (const Case& c : cases) {
    library().Reset();
    library().Script("fetchSql", 0, Packet({"VC_SQL_TEMPLATE"}, {}).c_str());
    Request in("<q queryName=\"" + c.escaped + "\" queryCondition=\"\"/>", 0, 0, 0, /*keep_history=*/false);
    Response out(/*keep_history=*/false);
    plugin().Call(plugin().functions().front(), in, out);
    const std::vector<std::string> plugins = Statements();
    ASSERT_EQ(plugins.size(), 1u) << c.name;
    EXPECT_THAT(plugins.front(), ::testing::StartsWith("select vc_sql_template from tcl_querytemplate"));

    library().Reset();
    library().Script("fetchSql", 0, Packet({"VC_SQL_TEMPLATE"}, {}).c_str());
    ReadTemplateText(plugin(), c.name);
    EXPECT_THAT(Statements(), ElementsAre(plugins.front())) << c.name;
  }
}

// The host's texts of the instant query are the plug-in's: the name in GBK
// whatever the user's own compile options.
TEST(InstantQueryTest, TheNameIsGbk) {
  EXPECT_EQ(std::string(kInstantQueryName), "\xbc\xb4\xca\xb1\xb2\xe9\xd1\xaf");
  EXPECT_EQ(InstantQueryRequest("a<\"&>'"),
            std::string("<q queryName=\"") + kInstantQueryName + "\" queryCondition=\"a&lt;&quot;&amp;>'\"/>");
}

// Only the first row counts. In the last case its text is empty, so the result has no values even
// though a second row holds one; a reply without rows gives the same result, and neither is a
// failure.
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
    library().Script("fetchSql", 0, Packet({"VC_SQL_TEMPLATE"}, c.rows).c_str());
    TemplateLookup lookup = ReadTemplateText(plugin(), "组合持仓");
    EXPECT_FALSE(lookup.failure);
    EXPECT_EQ(lookup.values, c.text) << c.rows.size();
  }
}

TEST(ReplyTableTest, ReadsStatusAndRowsByPosition) {
  // The fields are declared A then B, but the first row writes B before A and is read as "x&",
  // "y": values follow their place in the row, not the attribute names. The second row has one
  // attribute and is filled up with an empty text to two columns, giving "z", "".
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
  // This reply has neither METADATA nor ROWDATA and still counts as readable: the status element
  // is enough, and the rows are empty. The entities in the message are decoded as they are in row
  // values.
  std::optional<ReplyTable> table =
      ReadReplyTable("<DATAPACKET><ErrorMsg code=\"-1\" msg=\"不支持查询名：&quot;x&quot;\"/></DATAPACKET>");
  ASSERT_TRUE(table);
  EXPECT_EQ(table->code, -1);
  EXPECT_EQ(table->message, "不支持查询名：\"x\"");
  EXPECT_THAT(table->rows, IsEmpty());
}

TEST(ReplyTableTest, UnreadableRepliesAreNone) {
  // The last text is well-formed and has both sections but no ErrorMsg. Without a status the
  // reader returns no table instead of taking the reply for an empty success.
  for (const char* reply : {"", "<DATAPACKET>", "not xml", "<DATAPACKET><METADATA/><ROWDATA/></DATAPACKET>"}) {
    EXPECT_FALSE(ReadReplyTable(reply)) << reply;
  }
}

}  // namespace
}  // namespace brixa::host

// The plug-in end to end, as a freshly started host meets it: the real
// plug-in loaded into the harness's host objects, the scripted query library
// in place of the database, a real if-config.xml and a sqlplus stand-in.
//
// The plug-in bootstraps once per process. QueryE2ETest bootstraps in its
// suite set-up and checks what that did; cases that need a bootstrap of
// their own run in a fresh process (the death tests at the end).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/harness/host_objects.h"
#include "host/harness/plugin_host.h"
#include "platform/platform.h"
#include "process/process.h"
#include "scripted_query_library_client.h"
#include "support/fixtures.h"
#include "support/host_folder.h"
#include "support/programs.h"
#include "support/replies.h"
#include "support/temp_dir.h"

namespace brixa {
namespace {

using host::HostObjects;
using host::PluginHost;
using testing::Packet;
using testing::PluginPath;
using testing::ScriptedQueryLibrary;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The tests pass this one key both to the configuration file and to Cipher, so an expected cipher
// text matches only while the two share it.
constexpr char kKey[] = "e2e-key";
constexpr char kConfiguredPassword[] = "limited-pw";
constexpr char kPrivilegedPassword[] = "root-pw-5";


// Tests compare the result as an exact string with what the plug-in wrote or logged, so the same
// password has to give the same text each time.
std::string Cipher(const std::string& password) { return testing::CipherText(kKey, password); }


// The password goes in as plain text on purpose: PlainConfiguredPasswordIsWrittenBackEncrypted
// needs a plain one to see it replaced.
std::string ConfigFile(const std::string& dbname) {
  return testing::HostConfig(dbname, "limited", kConfiguredPassword, kKey);
}

using testing::HostFolder;

// The host's folder with its configuration (unless told otherwise), and a
// sqlplus that prints `version_line` (none without one).
HostFolder E2eFolder(const std::string& version_line, bool with_config = true) {
  return HostFolder(with_config ? ConfigFile("e2e-db") : "", version_line);
}

// Scripts the two statements of the bootstrap: the server version and the
// privileged account.
void ScriptBootstrap(const ScriptedQueryLibrary& library, const std::string& version) {
  // Both answers are queued under the same entry name and are taken in order, so the version has
  // to come before the account. Swapped, the version query would receive the account row.
  library.Script("fetchSql", 0, Packet({"VERSION"}, {{version}}).c_str());
  // The account's password is stored encrypted, yet the second connect is expected to carry
  // root-pw-5, so the bootstrap has to decrypt it with the configured key.
  library.Script("fetchSql", 0,
                 Packet({"VC_USER_NAME", "VC_PASSWORD"}, {{"root", Cipher(kPrivilegedPassword)}}).c_str());
}

// Shares one bootstrapped plug-in among its cases through static members. SetUp wipes the
// library's record and the host's log before each case, which is why what the bootstrap did is
// kept in copies.
class QueryE2ETest : public ::testing::Test {
 protected:
  // Runs for each suite derived from this one; the first bootstraps.
  static void SetUpTestSuite() {
    // GoogleTest calls this once for QueryE2ETest and again for TemplateQueryTest. Without the
    // early return the second call would load the plug-in anew and queue bootstrap answers that no
    // bootstrap takes.
    if (plugin_ != nullptr) return;
    folder_ = new HostFolder(ConfigFile("e2e-db"), "SQL*Plus: Release 11.2.0.4.0 Production");
    library_ = new ScriptedQueryLibrary();
    host_ = new HostObjects();
    plugin_ = new PluginHost(*host_);
    ASSERT_TRUE(plugin_->Load(PluginPath())) << plugin_->error();
    plugin_->Start();
    // The bootstrap runs inside the first Call, not in Load or Start, so its answers have to be
    // queued before the next line.
    ScriptBootstrap(*library_, "11.2.0.4.0");
    first_reply_ = new std::string(Call("<q queryName=\"即时查询\" queryCondition=\"select 1 from dual\"/>"));
    // Copied right after the first request, because SetUp resets the library and clears the log
    // before the first case can look at them.
    bootstrap_calls_ = new std::vector<testing::FakeCall>(library_->Calls());
    bootstrap_log_ = new std::vector<host::LogLine>(host_->log_lines());
  }

  void SetUp() override {
    library_->Reset();
    host_->Clear();
  }
  void TearDown() override {
    // Checked after each case, the parameterised ones included, so a case can fail here although
    // its own expectations hold.
    EXPECT_THAT(library_->Faults(), ::testing::IsEmpty());
    EXPECT_EQ(library_->Outstanding(), 0);
  }

  // Sends the request to the plug-in's first function with company id 1 and department id 2, the
  // numbers that EmptyRequestIsNotWellFormed finds in the log. The response is new for each call,
  // so no text is left over from an earlier one.
  static std::string Call(const std::string& request) {
    host::Request in(request, 1, 2);
    host::Response out;
    plugin_->Call(plugin_->functions().front(), in, out);
    return out.out_param();
  }

  // The statements the library received, in order.
  static std::vector<std::string> Statements() {
    std::vector<std::string> statements;
    for (const auto& call : library_->Calls()) {
      // Connects, disconnects and deleteP calls are passed over, so the tests can list the SQL
      // exactly without naming the traffic around it.
      if (call.entry == "fetchSql") statements.push_back(call.text);
    }
    return statements;
  }

  static std::vector<std::string> LogTexts() {
    std::vector<std::string> texts;
    for (const auto& line : host_->log_lines()) texts.push_back(line.text);
    return texts;
  }

  // Host objects and the plug-in live for the process, as in the real host.
  static HostFolder* folder_;
  static ScriptedQueryLibrary* library_;
  static HostObjects* host_;
  static PluginHost* plugin_;
  static std::string* first_reply_;
  static std::vector<testing::FakeCall>* bootstrap_calls_;
  static std::vector<host::LogLine>* bootstrap_log_;
};

HostFolder* QueryE2ETest::folder_ = nullptr;
ScriptedQueryLibrary* QueryE2ETest::library_ = nullptr;
HostObjects* QueryE2ETest::host_ = nullptr;
// Null means that no suite has bootstrapped yet; SetUpTestSuite tests this pointer.
PluginHost* QueryE2ETest::plugin_ = nullptr;
std::string* QueryE2ETest::first_reply_ = nullptr;
std::vector<testing::FakeCall>* QueryE2ETest::bootstrap_calls_ = nullptr;
std::vector<host::LogLine>* QueryE2ETest::bootstrap_log_ = nullptr;

// Ends at the equals sign; each test appends the quoted name. The comparison is exact, so case and
// spacing count.
const char kTemplateLookup[] = "select vc_sql_template from tcl_querytemplate where vc_query_name=";

TEST_F(QueryE2ETest, FirstRequestBootstrapsUnderThePrivilegedAccount) {
  std::vector<std::string> sequence;
  for (const auto& call : *bootstrap_calls_) {
    // The deleteP calls are left out, so the expected sequence doesn't depend on when answers are
    // released.
    if (call.entry != "deleteP") sequence.push_back(call.entry + ":" + call.text);
  }
  // The configured account reads the version and the privileged account, disconnects, and the
  // request's own statement runs after the reconnect as root. An entry without text leaves just
  // its name and the colon, as in the disconnect.
  EXPECT_THAT(sequence, ElementsAre("connectDb:e2e-db|limited|limited-pw", "fetchSql:select VerSion from v$instance",
                                    "fetchSql:select a.vc_user_name, a.vc_password from qzuserpassword a where "
                                    "a.l_user_type=5",
                                    "disConnectDb:", "connectDb:e2e-db|root|root-pw-5", "fetchSql:select 1 from dual"));
}

TEST_F(QueryE2ETest, BootstrapLogsTheVersionsAndNoPassword) {
  std::vector<std::string> texts;
  for (const auto& line : *bootstrap_log_) texts.push_back(line.text);
  // The sqlplus line and the scripted VERSION both say 11.2.0.4.0, which gives the message for
  // matching versions.
  EXPECT_THAT(texts, ::testing::Contains("[CQrySQL::Connect]数据库前后台版本一致"));
  // Both passwords are searched for in plain and in encrypted form, since a logged cipher text
  // would give the password to anyone holding the key.
  for (const std::string& secret :
       {std::string(kConfiguredPassword), Cipher(kConfiguredPassword), std::string(kPrivilegedPassword),
        Cipher(kPrivilegedPassword)}) {
    EXPECT_THAT(texts, ::testing::Each(Not(HasSubstr(secret)))) << secret;
  }
}

TEST_F(QueryE2ETest, PlainConfiguredPasswordIsWrittenBackEncrypted) {
  // Reads the file as the bootstrap left it. The plain password must be gone from the whole file,
  // not just from its element.
  std::string file = testing::ReadBytes(folder_->dir().File("if-config.xml"));
  EXPECT_THAT(file, HasSubstr("<password>" + Cipher(kConfiguredPassword) + "</password>"));
  EXPECT_THAT(file, Not(HasSubstr(kConfiguredPassword)));
}

// The label becomes part of the test's name, so it has to be unique and made of letters, digits or
// underscores. The last field is the statement expected at the library.
struct TemplateCase {
  const char* label;
  std::string request_attributes;
  std::string stored_template;
  std::string statement;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TemplateCase. Failures then show the label instead of the object's contents.
void PrintTo(const TemplateCase& c, std::ostream* os) { *os << c.label; }

class TemplateQueryTest : public QueryE2ETest, public ::testing::WithParamInterface<TemplateCase> {};

TEST_P(TemplateQueryTest, FillsThePlaceholdersInOrder) {
  const TemplateCase& c = GetParam();
  // The first answer is the template for the lookup, the second the table for the filled
  // statement. The latter is there so that the query completes; the case looks at the statements
  // alone.
  library_->Script("fetchSql", 0, Packet({"VC_SQL_TEMPLATE"}, {{c.stored_template}}).c_str());
  library_->Script("fetchSql", 0, Packet({"n"}, {{"1"}}).c_str());
  Call("<q queryName=\"positions\" " + c.request_attributes + "/>");
  EXPECT_THAT(Statements(), ElementsAre(std::string(kTemplateLookup) + "'positions'", c.statement));
}

// A missing schemaId fills in 0. A missing combiId or -1 fills in the column's own name, so the
// comparison holds for any row where it is not null, while 1 stays 1. A condition that isn't empty
// gets " and " in front: two blanks turn "w${condition}" into "w and" and three blanks, and an
// empty condition leaves nothing. Placeholders match in any case and may repeat.
INSTANTIATE_TEST_SUITE_P(
    Placeholders, TemplateQueryTest,
    ::testing::Values(
        TemplateCase{"AllFour", "schemaId=\"3\" operatorNo=\"-7\" combiId=\"12\" queryCondition=\"a.x=1\"",
                     "select * from t a where s=${schemaId} and o=${operatorNo} and c=${combiId}${condition}",
                     "select * from t a where s=3 and o=-7 and c=12 and a.x=1"},
        TemplateCase{"CombiZeroAndEmptyCondition", "queryCondition=\"\"",
                     "select * from t a where s=${schemaId} and a.l_basecombi_id=${combiId} ${condition}",
                     "select * from t a where s=0 and a.l_basecombi_id=a.l_basecombi_id "},
        TemplateCase{"CombiMinusOne", "combiId=\"-1\" queryCondition=\"\"", "c=${combiId}", "c=a.l_basecombi_id"},
        TemplateCase{"CombiOne", "combiId=\"1\" queryCondition=\"\"", "c=${combiId}", "c=1"},
        TemplateCase{"ConditionOfBlanks", "queryCondition=\"  \"", "w${condition}", "w and   "},
        TemplateCase{"ConditionTwiceAndCapitals", "schemaId=\"5\" queryCondition=\"b&lt;2\"",
                     "${CONDITION} s=${SchemaID}/${condition}", " and b<2 s=5/ and b<2"}),
    [](const ::testing::TestParamInfo<TemplateCase>& info) { return std::string(info.param.label); });

// Column names come back in capitals in both the metadata and the rows, while types, widths and
// escaped values stay as they were. The second row has no Note, so the reply adds an empty NOTE.
TEST_F(QueryE2ETest, ReplyIsTheTableByteForByte) {
  library_->Script("fetchSql", 0, Packet({"VC_SQL_TEMPLATE"}, {{"select name, note from t"}}).c_str());
  library_->Script("fetchSql", 0,
                   "<DATAPACKET><METADATA><FIELD attrname=\"name\" fieldtype=\"1\" WIDTH=\"8\"/>"
                   "<FIELD attrname=\"Note\" fieldtype=\"2\" WIDTH=\"3\"/></METADATA><ROWDATA>"
                   "<ROW name=\"甲&amp;乙\" Note=\"a&lt;b&quot;c\"/><ROW name=\"x\"/></ROWDATA></DATAPACKET>");
  EXPECT_EQ(Call("<q queryName=\"names\" queryCondition=\"\"/>"),
            "<DATAPACKET>\n<ErrorMsg code=\"0\" msg=\"正常\"/>\n<METADATA>\n"
            "<FIELD attrname=\"NAME\" fieldtype=\"1\" WIDTH=\"8\"/>\n"
            "<FIELD attrname=\"NOTE\" fieldtype=\"2\" WIDTH=\"3\"/>\n</METADATA>\n<ROWDATA>\n"
            "<ROW NAME=\"甲&amp;乙\" NOTE=\"a&lt;b&quot;c\" />\n<ROW NAME=\"x\" NOTE=\"\" />\n</ROWDATA>\n"
            "</DATAPACKET>");
}

TEST_F(QueryE2ETest, NameWithAQuoteIsLookedUpAsALiteral) {
  Call("<q queryName=\"it's'\" queryCondition=\"\"/>");
  // Each quote in the name is doubled and the whole is put in quotes: it's' becomes 'it''s''',
  // where the last three are the doubled quote and the closing one. No template comes back, so no
  // second statement follows.
  EXPECT_THAT(Statements(), ElementsAre(std::string(kTemplateLookup) + "'it''s'''"));
}

// The instant query skips the template lookup and fills no placeholders, so ${schemaId} reaches
// the library as it was sent.
TEST_F(QueryE2ETest, InstantQueryRunsTheConditionUnchanged) {
  library_->Script("fetchSql", 0, Packet({"n"}, {{"7"}}).c_str());
  std::string reply = Call("<q queryName=\"即时查询\" queryCondition=\"select ${schemaId} n from dual\"/>");
  EXPECT_THAT(Statements(), ElementsAre("select ${schemaId} n from dual"));
  EXPECT_THAT(reply, HasSubstr("<ROW N=\"7\" />"));

  // Drops the first statement from the record; otherwise the list below would hold two.
  library_->Reset();
  Call("<q queryName=\"即时查询\" queryCondition=\"\"/>");
  EXPECT_THAT(Statements(), ElementsAre("")) << "an empty statement still reaches the library";
}

// The instant name is compared without trimming, and the blank is kept in the lookup's literal.
// The reset in the loop keeps the first name's lookup out of the second one's list.
TEST_F(QueryE2ETest, InstantNameWithABlankIsATemplateName) {
  for (const std::string name : {" 即时查询", "即时查询 "}) {
    library_->Reset();
    Call("<q queryName=\"" + name + "\" queryCondition=\"select 1\"/>");
    EXPECT_THAT(Statements(), ElementsAre(std::string(kTemplateLookup) + "'" + name + "'"));
  }
}

TEST_F(QueryE2ETest, NameWithoutTemplateAndFailedLookupGiveTheSameReply) {
  // A packet with the column but no rows is a lookup that worked and found nothing.
  library_->Script("fetchSql", 0, Packet({"VC_SQL_TEMPLATE"}, {}).c_str());
  EXPECT_EQ(Call("<q queryName=\"nope\" queryCondition=\"\"/>"),
            "<DATAPACKET><ErrorMsg code=\"-1\" msg=\"不支持查询名：nope\"/></DATAPACKET>");

  // Clears the log so that the message checked below can come only from the failed lookup. The
  // caller gets the same reply both times; the database's message goes to the log.
  host_->Clear();
  library_->Script("fetchSql", -20001, "no such table: tcl_querytemplate");
  EXPECT_EQ(Call("<q queryName=\"nope\" queryCondition=\"\"/>"),
            "<DATAPACKET><ErrorMsg code=\"-1\" msg=\"不支持查询名：nope\"/></DATAPACKET>");
  EXPECT_THAT(LogTexts(), ::testing::Contains("[CInterfaceCtrl::GetSqlTemplate]取查询模板出错：no such table: "
                                              "tcl_querytemplate\nSQL=" +
                                              std::string(kTemplateLookup) + "'nope'"));
}

TEST_F(QueryE2ETest, FailedStatementCarriesTheDatabaseMessage) {
  // The quotes in the database's message have to arrive escaped, because the reply carries it
  // inside an XML attribute.
  library_->Script("fetchSql", -20001, "near \"selec\": syntax error");
  EXPECT_EQ(Call("<q queryName=\"即时查询\" queryCondition=\"selec 1\"/>"),
            "<DATAPACKET><ErrorMsg code=\"-1\" msg=\"查询失败，错误消息：near &quot;selec&quot;: syntax "
            "error\"/></DATAPACKET>");
  // A failure without any message text still has to give a well-formed reply, which then ends
  // after the colon.
  library_->Script("fetchSql", -20001, nullptr);
  EXPECT_EQ(Call("<q queryName=\"即时查询\" queryCondition=\"selec 1\"/>"),
            "<DATAPACKET><ErrorMsg code=\"-1\" msg=\"查询失败，错误消息：\"/></DATAPACKET>");
}

TEST_F(QueryE2ETest, UnreadableAnswerGivesTheFailureReply) {
  // The return code says success but the table breaks off after its opening tags, so the failure
  // has to be found while reading the answer.
  library_->Script("fetchSql", 0, "<DATAPACKET><METADATA>");
  EXPECT_EQ(Call("<q queryName=\"即时查询\" queryCondition=\"select 1\"/>"),
            testing::kUnreadableAnswerReply);
}

TEST_F(QueryE2ETest, MalformedRequestIsAnsweredWithoutAStatement) {
  // The element is never closed. The request is turned down before the template lookup, so the
  // library sees no statement at all.
  EXPECT_EQ(Call("<q queryName=\"x\""), testing::kNotWellFormedReply);
  EXPECT_THAT(Statements(), ::testing::IsEmpty());
}

// The host hands over an empty in_param: the wrapper logs it, the reply is
// the not-well-formed one, declared with its length plus one.
TEST_F(QueryE2ETest, EmptyRequestIsNotWellFormed) {
  // Builds the request by hand because Call returns the text alone, and this case also checks the
  // order of the calls on the response.
  host::Request in("", 1, 2);
  host::Response out;
  plugin_->Call(plugin_->functions().front(), in, out);
  EXPECT_EQ(out.out_param(), testing::kNotWellFormedReply);
  // The length is counted in bytes, as std::string::size gives it, so a Chinese character counts
  // for more than one.
  EXPECT_THAT(out.calls(), ElementsAre("Begin()",
                                       "DefineField(out_param,S," +
                                           std::to_string(testing::kNotWellFormedReply.size() + 1) + ",4)",
                                       "PutText()"));
  EXPECT_THAT(Statements(), ::testing::IsEmpty());
  EXPECT_THAT(LogTexts(), ::testing::Contains("[brixa_query][公司id=1][部门id=2]输入参数(in_param): "));
}

// An empty query name is looked up like any other and has no template.
TEST_F(QueryE2ETest, EmptyQueryNameIsUnsupported) {
  // No rows, hence no template. The condition x=1 is never run: the lookup with an empty literal
  // is the one statement expected.
  library_->Script("fetchSql", 0, Packet({"VC_SQL_TEMPLATE"}, {}).c_str());
  EXPECT_EQ(Call("<q queryName=\"\" queryCondition=\"x=1\"/>"), testing::FailureReply("不支持查询名："));
  EXPECT_THAT(Statements(), ElementsAre(std::string(kTemplateLookup) + "''"));
  EXPECT_THAT(LogTexts(), ::testing::Contains("[CInterfaceCtrl::QueryData]不支持查询名："));
}

// Cases of a table that each run in a process of their own (a death test
// that expects exit status 0), since the plug-in bootstraps once per process.
template <typename Case>
class FreshProcessTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// A text as the value of a request's attribute.
std::string AttributeValue(const std::string& text) {
  std::string escaped;
  for (char c : text) escaped += c == '<' ? "&lt;" : c == '"' ? "&quot;" : c == '&' ? "&amp;" : std::string(1, c);
  return escaped;
}

std::string InstantRequest(const std::string& statement) {
  return "<q queryName=\"即时查询\" queryCondition=\"" + AttributeValue(statement) + "\"/>";
}

// A fresh process: eight host threads send their first request together.
// Each selects its own number; the scripted library answers an instant
// query with its statement, so each statement is a table of its own.
bool EightFirstRequestsBootstrapOnce() {
  HostFolder folder = E2eFolder("SQL*Plus: Release 11.2.0.4.0 Production");
  ScriptedQueryLibrary library;
  HostObjects host;
  PluginHost plugin(host);
  if (!plugin.Load(PluginPath())) return false;
  plugin.Start();
  ScriptBootstrap(library, "11.2.0.4.0");
  std::vector<std::string> replies(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      host::Request in(InstantRequest(Packet({"n"}, {{std::to_string(i)}})), 0, 0);
      host::Response out;
      plugin.Call(plugin.functions().front(), in, out);
      replies[i] = out.out_param();
    });
  }
  for (auto& t : threads) t.join();
  int connects = 0;
  for (const auto& call : library.Calls()) connects += call.entry == "connectDb";
  bool ok = connects == 2 && library.Faults().empty();
  for (int i = 0; i < 8; ++i) {
    ok = ok && replies[i].find("<ROW N=\"" + std::to_string(i) + "\" />") != std::string::npos;
  }
  return ok;
}

// A library that keeps one answer buffer per context, as a closed one may,
// under eight host threads: the pool's size and the size of each answer.
struct ReuseCase {
  const char* label;
  int poolsize;
  std::size_t answer_bytes;
  int requests_per_thread;
};

// The request of number `id` and the table its statement answers: an
// instant query, or for odd numbers a template (the library knows each name
// as its own template), so that both the template look-up and the statement
// carry the big text.
std::string NumberedRequest(int id, const std::string& table) {
  return id % 2 == 0 ? InstantRequest(table)
                     : "<q queryName=\"" + AttributeValue(table) + "\" queryCondition=\"\"/>";
}

// Runs the case in a fresh process: after the bootstrap, one lost
// connection (repaired, the statement repeated), then every thread's
// requests; true when every reply holds its own row whole and the library
// saw no call on a context before the last text of it was released.
bool EveryReplyRightOverReusedBuffers(const ReuseCase& c) {
  std::string config = ConfigFile("e2e-db");
  config.insert(config.find("</db>"), "<poolsize>" + std::to_string(c.poolsize) + "</poolsize>");
  HostFolder folder(config, "SQL*Plus: Release 11.2.0.4.0 Production");
  ScriptedQueryLibrary library;
  library.ReuseAnswers(true);
  HostObjects::Settings settings;
  settings.keep_history = false;
  HostObjects host(settings);
  PluginHost plugin(host);
  if (!plugin.Load(PluginPath())) return false;
  plugin.Start();
  ScriptBootstrap(library, "11.2.0.4.0");
  const auto call = [&plugin](const std::string& request) {
    host::Request in(request, 0, 0, 0, /*keep_history=*/false);
    host::Response out(/*keep_history=*/false);
    plugin.Call(plugin.functions().front(), in, out);
    return out.out_param();
  };
  bool right = call(InstantRequest(Packet({"N"}, {{"0"}}))).find("<ROW N=\"0\" />") != std::string::npos;
  library.Script("fetchSql", -3113, "ORA-03113: end-of-file on communication channel");
  constexpr int kThreads = 8;
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < c.requests_per_thread; ++r) {
        const std::string id = std::to_string((t + 1) * 1000 + r);
        const std::string pad(c.answer_bytes, static_cast<char>('a' + t));
        const std::string reply = call(NumberedRequest(r, Packet({"N", "PAD"}, {{id, pad}})));
        wrong[t] += reply.find("<ROW N=\"" + id + "\" PAD=\"" + pad + "\" />") == std::string::npos;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    if (wrong[t] != 0) std::fprintf(stderr, "thread %d: %d wrong replies\n", t, wrong[t]);
    right = right && wrong[t] == 0;
  }
  for (const std::string& fault : library.Faults()) std::fprintf(stderr, "library fault: %s\n", fault.c_str());
  return right && library.Faults().empty() && library.Outstanding() == 0;
}

void PrintTo(const ReuseCase& c, std::ostream* os) { *os << c.label; }

using ReusedBufferDeathTest = FreshProcessTest<ReuseCase>;

TEST_P(ReusedBufferDeathTest, EveryReplyIsItsOwn) {
  EXPECT_EXIT(std::exit(EveryReplyRightOverReusedBuffers(GetParam()) ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

constexpr std::size_t kKiB = 1024;
INSTANTIATE_TEST_SUITE_P(Answers, ReusedBufferDeathTest,
                         ::testing::Values(ReuseCase{"Pool1Of1KiB", 1, kKiB, 40},
                                           ReuseCase{"Pool1Of1MiB", 1, kKiB * kKiB, 4},
                                           ReuseCase{"Pool4Of1KiB", 4, kKiB, 40},
                                           ReuseCase{"Pool4Of1MiB", 4, kKiB * kKiB, 4}),
                         [](const ::testing::TestParamInfo<ReuseCase>& info) {
                           return std::string(info.param.label);
                         });

// A bootstrap variant, run in a fresh process: how the host is set up, and
// what the first request must show.
struct BootstrapCase {
  const char* label;
  std::string version_line;  // empty: no sqlplus on PATH
  bool with_config;
  std::vector<std::pair<int32_t, std::string>> version_and_credentials;  // fetchSql answers
  // Not used when with_config is false, since that message holds the folder's path, known only at
  // run time.
  std::string expected_log_line;
  std::string expected_second_connect;  // empty: no second connect
  int32_t expected_connects;
};

std::string CredentialsPacket() {
  return Packet({"VC_USER_NAME", "VC_PASSWORD"}, {{"root", Cipher(kPrivilegedPassword)}});
}

const std::string kRelease11 = "SQL*Plus: Release 11.2.0.4.0 Production";

// With a differing or missing sqlplus the bootstrap logs the warning and still makes its second
// connect. An account table without rows leads to a connect with empty name and password,
// "e2e-db||". A failed version query ends it after the first connect, and without a configuration
// it makes none.
std::vector<BootstrapCase> BootstrapCases() {
  const std::string version = Packet({"VERSION"}, {{"11.2.0.4.0"}});
  return {
      {"VersionsDiffer", "SQL*Plus: Release 10.2.0.1.0 Production", true, {{0, version}, {0, CredentialsPacket()}},
       "[CQrySQL::Connect]重要：数据库前后台版本不一致，继续运行会产生风险", "e2e-db|root|root-pw-5", 2},
      {"NoSqlplus", "", true, {{0, version}, {0, CredentialsPacket()}},
       "[CQrySQL::Connect]重要：数据库前后台版本不一致，继续运行会产生风险", "e2e-db|root|root-pw-5", 2},
      {"EmptyCredentials", kRelease11, true, {{0, version}, {0, Packet({"VC_USER_NAME", "VC_PASSWORD"}, {})}},
       "[CQrySQL::Connect]数据库前后台版本一致", "e2e-db||", 2},
      {"FailedVersionQuery", kRelease11, true, {{-20001, "no such table: v$instance"}},
       "[CQrySQL::Connect]无法获取数据库服务器版本号no such table: v$instance!", "", 1},
      {"MissingConfiguration", kRelease11, false, {}, "", "", 0},
  };
}

// Sends one instant query after the bootstrap the case sets up; true when
// the case's expectations hold.
bool BootstrapBehaves(const BootstrapCase& c) {
  HostFolder folder = E2eFolder(c.version_line, c.with_config);
  ScriptedQueryLibrary library;
  for (const auto& [code, text] : c.version_and_credentials) library.Script("fetchSql", code, text.c_str());
  HostObjects host;
  PluginHost plugin(host);
  if (!plugin.Load(PluginPath())) return false;
  plugin.Start();
  host::Request in("<q queryName=\"即时查询\" queryCondition=\"select 1\"/>", 0, 0);
  host::Response out;
  plugin.Call(plugin.functions().front(), in, out);

  std::vector<std::string> connects;
  for (const auto& call : library.Calls()) {
    if (call.entry == "connectDb") connects.push_back(call.text);
  }
  std::vector<std::string> texts;
  for (const auto& line : host.log_lines()) texts.push_back(line.text);
  // Has to match a whole log line, so the path is built from the folder made above.
  const std::string log_line = c.with_config ? c.expected_log_line
                                             : "[CQrySQL::Connect]读取数据库配置失败，配置文件:" + folder.dir().path() +
                                                   kPathSeparator + "if-config.xml!";
  bool logged = std::find(texts.begin(), texts.end(), log_line) != texts.end();
  // The order of the tests matters: MissingConfiguration has no connects, and back() on an empty
  // vector is undefined. Its empty expected_second_connect stops the evaluation before that.
  bool connected = static_cast<int32_t>(connects.size()) == c.expected_connects &&
                   (c.expected_second_connect.empty() || connects.back() == c.expected_second_connect);
  return logged && connected;
}

void PrintTo(const BootstrapCase& c, std::ostream* os) { *os << c.label; }

using BootstrapDeathTest = FreshProcessTest<BootstrapCase>;

TEST_P(BootstrapDeathTest, FirstRequestShowsTheOutcome) {
  // The result becomes the exit code, 0 for success. BootstrapBehaves has returned by then, so its
  // folder and host objects are already destroyed. The empty pattern accepts any output.
  EXPECT_EXIT(std::exit(BootstrapBehaves(GetParam()) ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Variants, BootstrapDeathTest, ::testing::ValuesIn(BootstrapCases()),
                         [](const ::testing::TestParamInfo<BootstrapCase>& info) {
                           return std::string(info.param.label);
                         });

// A fresh process whose database refuses the configured account.
void RefusedConnect() {
  HostFolder folder = E2eFolder("SQL*Plus: Release 11.2.0.4.0 Production");
  ScriptedQueryLibrary library;
  library.Script("connectDb", -1, "ORA-01017: invalid username/password");
  HostObjects host;
  PluginHost plugin(host);
  if (!plugin.Load(PluginPath())) std::exit(3);
  plugin.Start();
  host::Request in("<q queryName=\"即时查询\" queryCondition=\"select 1\"/>", 0, 0);
  host::Response out;
  plugin.Call(plugin.functions().front(), in, out);
  std::exit(4);
}

class QueryE2EDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(QueryE2EDeathTest, EightHostThreadsFromTheFirstMoment) {
  EXPECT_EXIT(std::exit(EightFirstRequestsBootstrapOnce() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST_F(QueryE2EDeathTest, RefusedConnectEndsTheHost) {
#ifdef _WIN32
  // Windows keeps the exit code -1 whole, whereas POSIX passes on its low eight bits, which makes
  // it 255.
  const int minus_one = -1;
#else
  const int minus_one = 255;
#endif
  EXPECT_EXIT(RefusedConnect(), ::testing::ExitedWithCode(minus_one), "");
}

}  // namespace
}  // namespace brixa

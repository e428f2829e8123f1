// The steps between the parsed request and the reply as the host and an
// operator see them: the statements the query library receives, in order,
// the reply, and every log line with its level. Operators' runbooks search
// the log for these texts, so each line is checked whole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "db/qry_sql.h"
#include "query/interface_ctrl.h"
#include "scripted_query_test.h"
#include "support/fixtures.h"

namespace brixa {
namespace {

using testing::kOneRowAnswer;
using testing::kOneRowReply;
using testing::Packet;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Pair;

// The tests append the quoted query name, so for the name funds the whole lookup ends in
// vc_query_name='funds'.
const char kLookup[] = "select vc_sql_template from tcl_querytemplate where vc_query_name=";
// The request follows this prefix unchanged, so a test expects kReceived + request as the first
// log line.
const char kReceived[] = "[CInterfaceCtrl::QueryData]:传入的查询报文=";

class QuerySqlTest : public testing::ScriptedQueryTest {
 protected:
  // The instance logs what its first use finds of the Oracle client.
  void SetUp() override {
    // The base fixture installs the logger that writes to host_, so it has to run before anything
    // here can log.
    ScriptedQueryTest::SetUp();
    CQrySQL::GetInstance();
    // Without this, the lines from the first use would stand ahead of the request line in
    // whichever test runs first in the process, and the exact log comparisons would fail there.
    host_.Clear();
  }

  // Every log line so far as (level, text), in order.
  std::vector<std::pair<int32_t, std::string>> Log() const {
    std::vector<std::pair<int32_t, std::string>> lines;
    for (const host::LogLine& line : host_.log_lines()) lines.emplace_back(line.level, line.text);
    return lines;
  }

  std::vector<std::string> Statements() const {
    std::vector<std::string> statements;
    // The library's record also names the entry that was called; calls to entries other than
    // fetchSql are passed over, so tests compare SQL texts alone, in the order they were sent.
    for (const auto& call : library_.Calls()) {
      if (call.entry == "fetchSql") statements.push_back(call.text);
    }
    return statements;
  }

  // The lookup answers `stored` as its one cell; the statement answers
  // kOneRowAnswer.
  void ScriptTemplate(const std::string& stored) {
    // Scripted answers to fetchSql are used up in the order they are given: the lookup is sent
    // first and takes this packet, and the filled statement takes the next one.
    library_.Script("fetchSql", 0, Packet({"VC_SQL_TEMPLATE"}, {{stored}}).c_str());
    library_.Script("fetchSql", 0, kOneRowAnswer);
  }
};

TEST_F(QuerySqlTest, TemplateQueryLogsTheRequestTheFilledStatementAndTheAnswer) {
  // The template has no "and" of its own: ${condition} with x=1 becomes " and x=1", which gives
  // s=3 and x=1.
  ScriptTemplate("select n from t where s=${schemaId}${condition}");
  const std::string request = "<q queryName=\"funds\" schemaId=\"3\" queryCondition=\"x=1\"/>";
  EXPECT_EQ(CInterfaceCtrl::QueryData(request), kOneRowReply);
  const std::string statement = "select n from t where s=3 and x=1";
  EXPECT_THAT(Statements(), ElementsAre(std::string(kLookup) + "'funds'", statement));
  // ElementsAre fails on an extra, missing or reordered line. The last two lines both carry the
  // library's raw answer, not the reply that the caller gets.
  EXPECT_THAT(Log(), ElementsAre(Pair(0, kReceived + request),
                                 Pair(0, "[CInterfaceCtrl::GetQuerySql]AQuerySqlfunds=" + statement),
                                 Pair(0, "[CInterfaceCtrl::QueryData]查询SQL=" + statement),
                                 Pair(0, std::string("[CInterfaceCtrl::QueryData]查询返回=") + kOneRowAnswer),
                                 Pair(0, std::string("[CInterfaceCtrl::QueryData]返回结果：") + kOneRowAnswer)));
}

TEST_F(QuerySqlTest, InstantQueryLogsItsStatement) {
  // One answer is enough, because under this query name the condition is itself the statement and
  // no template is looked up.
  library_.Script("fetchSql", 0, kOneRowAnswer);
  const std::string request = "<q queryName=\"即时查询\" queryCondition=\"select ${schemaId} n\"/>";
  EXPECT_EQ(CInterfaceCtrl::QueryData(request), kOneRowReply);
  EXPECT_THAT(Statements(), ElementsAre("select ${schemaId} n"));
  // ${schemaId} stays as written, since nothing is filled in for this kind of query. The
  // full-width exclamation mark belongs to the log text and is not part of the statement sent.
  EXPECT_THAT(Log(), ElementsAre(Pair(0, kReceived + request),
                                 Pair(0, "[CInterfaceCtrl::GetQuerySql]即时查询sql=select ${schemaId} n！"),
                                 Pair(0, "[CInterfaceCtrl::QueryData]查询SQL=select ${schemaId} n"),
                                 Pair(0, std::string("[CInterfaceCtrl::QueryData]查询返回=") + kOneRowAnswer),
                                 Pair(0, std::string("[CInterfaceCtrl::QueryData]返回结果：") + kOneRowAnswer)));
}

TEST_F(QuerySqlTest, FailedStatementLogsTheStatementThenTheMessageAtErrorLevel) {
  // A non-zero code marks the call as failed, and the text is then the error message instead of an
  // answer.
  library_.Script("fetchSql", -20001, "near \"selec\": syntax error");
  const std::string request = "<q queryName=\"即时查询\" queryCondition=\"selec 1\"/>";
  // The quotes of the message are escaped here because it stands in an XML attribute; the log
  // below holds them unescaped.
  EXPECT_EQ(CInterfaceCtrl::QueryData(request),
            "<DATAPACKET><ErrorMsg code=\"-1\" msg=\"查询失败，错误消息：near &quot;selec&quot;: syntax "
            "error\"/></DATAPACKET>");
  EXPECT_THAT(Log(), ElementsAre(Pair(0, kReceived + request),
                                 Pair(0, "[CInterfaceCtrl::GetQuerySql]即时查询sql=selec 1！"),
                                 Pair(0, "[CInterfaceCtrl::QueryData]查询SQL=selec 1"),
                                 Pair(3, "[CInterfaceCtrl::QueryData]查询失败，SQL：selec 1"),
                                 Pair(3, "[CInterfaceCtrl::QueryData]查询失败，错误消息：near \"selec\": syntax error")));
}

TEST_F(QuerySqlTest, FailedLookupLogsTheMessageAndTheLookupThenTheUnsupportedName) {
  // No second answer is scripted, since a failed lookup must end the request before any other
  // statement is sent.
  library_.Script("fetchSql", -20001, "no such table: tcl_querytemplate");
  const std::string request = "<q queryName=\"funds\" queryCondition=\"\"/>";
  EXPECT_EQ(CInterfaceCtrl::QueryData(request),
            "<DATAPACKET><ErrorMsg code=\"-1\" msg=\"不支持查询名：funds\"/></DATAPACKET>");
  EXPECT_THAT(Statements(), ElementsAre(std::string(kLookup) + "'funds'"));
  // The message and the lookup share one log entry with a line feed between them. The caller
  // learns just that the name is not supported; the database's own message stays in the log.
  EXPECT_THAT(Log(), ElementsAre(Pair(0, kReceived + request),
                                 Pair(3, "[CInterfaceCtrl::GetSqlTemplate]取查询模板出错：no such table: "
                                         "tcl_querytemplate\nSQL=" + std::string(kLookup) + "'funds'"),
                                 Pair(3, "[CInterfaceCtrl::QueryData]不支持查询名：funds")));
}

// What the lookup answers decides the statement: the first column of the
// first row, or no statement at all.
struct LookupCase {
  const char* label;
  std::string answer;
  std::string statement;  // empty: the name has no template
};

// googletest finds this by its name and prints the label for a failing case in place of the
// struct's contents.
void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.label; }

class LookupTest : public QuerySqlTest, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(LookupTest, FirstCellOfTheFirstRowIsTheTemplate) {
  const LookupCase& c = GetParam();
  library_.Script("fetchSql", 0, c.answer.c_str());
  // A second answer is scripted just where a statement is expected to follow the lookup.
  if (!c.statement.empty()) library_.Script("fetchSql", 0, kOneRowAnswer);
  const std::string reply = CInterfaceCtrl::QueryData("<q queryName=\"funds\" queryCondition=\"\"/>");
  if (c.statement.empty()) {
    EXPECT_EQ(reply, "<DATAPACKET><ErrorMsg code=\"-1\" msg=\"不支持查询名：funds\"/></DATAPACKET>");
    EXPECT_THAT(Statements(), ElementsAre(std::string(kLookup) + "'funds'"));
    // Unlike a failed lookup, one that succeeds without a usable template logs no GetSqlTemplate
    // line. The request text itself is not at issue here, so its prefix is enough.
    EXPECT_THAT(Log(), ElementsAre(Pair(0, ::testing::StartsWith(kReceived)),
                                   Pair(3, "[CInterfaceCtrl::QueryData]不支持查询名：funds")));
  } else {
    EXPECT_EQ(reply, kOneRowReply);
    EXPECT_THAT(Statements(), ElementsAre(std::string(kLookup) + "'funds'", c.statement));
  }
}

// In EmptyStoredTemplate the second row holds a usable text, which shows that an empty first cell
// is final and later rows are not tried. The labels become test names, so they must be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Answers, LookupTest,
    ::testing::Values(
        LookupCase{"FirstOfTwoRows", Packet({"VC_SQL_TEMPLATE"}, {{"select 1"}, {"select 2"}}), "select 1"},
        LookupCase{"FirstOfTwoColumns", Packet({"VC_SQL_TEMPLATE", "OTHER"}, {{"select 1", "select 2"}}),
                   "select 1"},
        LookupCase{"EmptyStoredTemplate", Packet({"VC_SQL_TEMPLATE"}, {{""}, {"select 2"}}), ""},
        LookupCase{"NoRow", Packet({"VC_SQL_TEMPLATE"}, {}), ""},
        LookupCase{"NoField", "<DATAPACKET><METADATA/><ROWDATA><ROW/></ROWDATA></DATAPACKET>", ""}),
    [](const ::testing::TestParamInfo<LookupCase>& info) { return std::string(info.param.label); });

// The caller's condition goes in last and is never scanned: placeholder
// text inside it reaches the statement as it was written.
TEST_F(QuerySqlTest, PlaceholdersInsideTheConditionStayLiteral) {
  ScriptTemplate("s=${schemaId} o=${operatorNo} c=${combiId}${condition}");
  CInterfaceCtrl::QueryData(
      "<q queryName=\"funds\" schemaId=\"4\" operatorNo=\"5\" combiId=\"6\""
      " queryCondition=\"v in ('${schemaId}', '${OPERATORNO}', '${combiId}', '${condition}')\"/>");
  // Were the condition scanned after it is put in, its '${schemaId}' would turn into '4' and its
  // '${condition}' would bring in the condition once more.
  EXPECT_THAT(Statements(),
              ElementsAre(std::string(kLookup) + "'funds'",
                          "s=4 o=5 c=6 and v in ('${schemaId}', '${OPERATORNO}', '${combiId}', '${condition}')"));
}

// Placeholders in either case of their letters, repeated, beside stray
// "${" and "}" and next to each other: each is filled where it stands and
// nothing else of the template changes.
TEST_F(QuerySqlTest, PlaceholdersAreFilledWhereverTheyStand) {
  struct Case {
    const char* stored;
    const char* request;
    const char* statement;
  };
  // With no combiId in the request, ${combiid} becomes the column a.l_basecombi_id, and an empty
  // condition adds nothing. In the second case the unclosed "${schemaId" before a complete
  // placeholder stays, and just the complete one turns into -2. In the fourth, "x=11" is the
  // condition's x=1 followed directly by the schemaId 1.
  for (const Case& c : std::vector<Case>{
           {"${SCHEMAID}/${OperatorNo}/${combiid}${CONDITION}", "schemaId=\"3\" operatorNo=\"5\" queryCondition=\"\"",
            "3/5/a.l_basecombi_id"},
           {"$${schemaId}}${ ${schemaId${schemaId}} ${}", "schemaId=\"-2\" queryCondition=\"\"", "$-2}${ ${schemaId-2} ${}"},
           {"${combiId},${combiId}${combiId}", "combiId=\"7\" queryCondition=\"\"", "7,77"},
           {"${condition}${schemaId}${condition}", "schemaId=\"1\" queryCondition=\"x=1\"", " and x=11 and x=1"},
           {"no placeholder at all", "queryCondition=\"\"", "no placeholder at all"}}) {
    SCOPED_TRACE(c.stored);
    // The recorded calls add up over the loop, so each case looks at the two statements that come
    // after those of earlier cases.
    const std::size_t before = Statements().size();
    ScriptTemplate(c.stored);
    CInterfaceCtrl::QueryData(std::string("<q queryName=\"funds\" ") + c.request + "/>");
    const std::vector<std::string> statements = Statements();
    // This has to stop the test, because the two indexes below would read past the end if a
    // statement were missing.
    ASSERT_EQ(statements.size(), before + 2);
    EXPECT_EQ(statements[before], std::string(kLookup) + "'funds'");
    EXPECT_EQ(statements[before + 1], c.statement);
  }
}

}  // namespace
}  // namespace brixa

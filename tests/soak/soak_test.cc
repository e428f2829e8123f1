// The plug-in under load from its first moment, as a busy host meets it: 16
// host threads start together and send a few thousand mixed requests to the
// real plug-in over the real query library and a SQLite database made here,
// with a real if-config.xml (plain-text password) and a sqlplus stand-in.
// The first requests race for the bootstrap, which must run once; every reply
// must be exactly the one its own request must get, worked out from the
// database's known content. Under ThreadSanitizer a reported data race ends
// the program with a failure.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "config/cipher.h"
#include "host/harness/host_objects.h"
#include "host/harness/plugin_host.h"
#include "process/process.h"
#include "support/fixtures.h"
#include "support/programs.h"
#include "support/temp_dir.h"

namespace brixa {
namespace {

constexpr int kThreads = 16;
constexpr int kRequests = 3200;
constexpr char kKey[] = "soak-key";
constexpr char kConfiguredPassword[] = "plain-pw";
constexpr char kPrivilegedPassword[] = "root-pw-9";
constexpr char kServerVersion[] = "11.2.0.4.0";
constexpr char kSqlplusBanner[] = "SQL*Plus: Release 11.2.0.4.0 Production";

// The two templates: trades of a combination, and trades of a scheme's
// operator in a combination. Placeholders are found whatever their case.
constexpr char kCombiTemplate[] = "组合成交";
constexpr char kCombiTemplateSql[] =
    "select a.l_trade_no, a.vc_stock_name, a.l_deal_amount from ttrade a"
    " where a.l_basecombi_id = ${combiId}${condition} order by a.l_trade_no";
constexpr char kSchemeTemplate[] = "方案成交";
constexpr char kSchemeTemplateSql[] =
    "select a.l_trade_no, a.l_basecombi_id, a.l_deal_amount from ttrade a"
    " where a.l_schema_id = ${SCHEMAID} and a.l_operator_no = ${operatorNo}"
    " and a.l_basecombi_id = ${CombiId}${condition} order by a.l_trade_no";

std::string Cipher(const std::string& password) { return testing::CipherText(kKey, password); }

// One row of the business table ttrade.
struct Trade {
  int32_t no;
  int32_t schema;
  int32_t operator_no;
  int32_t combi;
  std::string stock;
  int32_t amount;
};

// Every combination of scheme, operator and combination occurs; the stock
// names hold the characters a reply escapes.
const std::vector<Trade>& Trades() {
  static const std::vector<Trade> trades = [] {
    const std::string stocks[] = {"浦发银行", "万科A&B", "\"平安\"<银行>"};
    std::vector<Trade> rows;
    for (int32_t i = 0; i < 24; ++i) {
      rows.push_back({i + 1, 1 + i % 2, 1001 + i % 3, 11 + i % 4, stocks[i % 3], 100 * (i + 1)});
    }
    return rows;
  }();
  return trades;
}

// No text of the database holds a quotation mark of its own.
std::string Literal(const std::string& text) { return "'" + text + "'"; }

std::string TradeInsert(const Trade& t) {
  return "insert into ttrade values (" + std::to_string(t.no) + ", " + std::to_string(t.schema) + ", " +
         std::to_string(t.operator_no) + ", " + std::to_string(t.combi) + ", " + Literal(t.stock) + ", " +
         std::to_string(t.amount) + ");";
}

std::string DatabaseScript() {
  std::string script =
      "create table tcl_querytemplate (vc_query_name varchar2(64) primary key, vc_sql_template varchar2(2000));"
      "insert into tcl_querytemplate values (" + Literal(kCombiTemplate) + ", " + Literal(kCombiTemplateSql) + ");"
      "insert into tcl_querytemplate values (" + Literal(kSchemeTemplate) + ", " + Literal(kSchemeTemplateSql) +
      ");"
      "create table dual (dummy varchar2(1)); insert into dual values ('X');"
      "create table v$instance (version varchar2(17)); insert into v$instance values (" + Literal(kServerVersion) +
      ");"
      "create table qzuserpassword (l_user_type number(3), vc_user_name varchar2(32), vc_password varchar2(32));"
      "insert into qzuserpassword values (5, 'qz_admin', " + Literal(Cipher(kPrivilegedPassword)) + ");"
      "create table ttrade (l_trade_no number(10) primary key, l_schema_id number(10), l_operator_no number(10),"
      " l_basecombi_id number(10), vc_stock_name varchar2(32), l_deal_amount number(10));";
  for (const Trade& trade : Trades()) script += TradeInsert(trade);
  return script;
}

// Empty when the database was made, SQLite's message otherwise.
std::string MakeDatabase(const std::string& path) {
  sqlite3* db = nullptr;
  char* error = nullptr;
  int rc = sqlite3_open(path.c_str(), &db);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, DatabaseScript().c_str(), nullptr, nullptr, &error);
  const std::string message = rc == SQLITE_OK ? "" : error != nullptr ? error : sqlite3_errmsg(db);
  sqlite3_free(error);
  sqlite3_close(db);
  return message;
}

std::string ConfigFile(const std::string& dbname) {
  return "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<if-config>\n<log><loglevel>0</loglevel></log>\n<db>"
         "<dbname>" + dbname + "</dbname><username>soak</username><password>" + kConfiguredPassword +
         "</password><encryptkey>" + kKey + "</encryptkey></db>\n</if-config>\n";
}

// A column of a reply: its upper-cased name, type code and width.
struct Column {
  std::string name;
  int type;
  std::size_t width;
};
using Row = std::vector<std::string>;

// As a reply writes an attribute value: '&', '<' and '"' escaped.
std::string Escaped(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    escaped += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '"' ? "&quot;" : std::string(1, c);
  }
  return escaped;
}

std::string NormalReply(const std::vector<Column>& columns, const std::vector<Row>& rows) {
  std::string reply = "<DATAPACKET>\n<ErrorMsg code=\"0\" msg=\"正常\"/>\n<METADATA>\n";
  for (const Column& c : columns) {
    reply += "<FIELD attrname=\"" + c.name + "\" fieldtype=\"" + std::to_string(c.type) + "\" WIDTH=\"" +
             std::to_string(c.width) + "\"/>\n";
  }
  reply += "</METADATA>\n<ROWDATA>\n";
  for (const Row& row : rows) {
    reply += "<ROW ";
    for (std::size_t i = 0; i < columns.size(); ++i) reply += columns[i].name + "=\"" + Escaped(row[i]) + "\" ";
    reply += "/>\n";
  }
  return reply + "</ROWDATA>\n</DATAPACKET>";
}

std::string FailureReply(const std::string& message) {
  return "<DATAPACKET><ErrorMsg code=\"-1\" msg=\"" + Escaped(message) + "\"/></DATAPACKET>";
}

// One request and the reply it must get.
struct Exchange {
  std::string request;
  std::string expected;
};

// The numbers of a template request. A combination of 0 or less selects
// every combination; a negative minimum means no condition.
struct TemplateParams {
  int32_t schema;
  int32_t operator_no;
  int32_t combi;
  int32_t min_amount;
};

TemplateParams RandomParams(std::mt19937& rng) {
  const int32_t combis[] = {-1, 0, 11, 12, 13, 14, 99};
  const auto pick = [&rng](uint32_t count) { return static_cast<int32_t>(rng() % count); };
  return {1 + pick(2), 1001 + pick(3), combis[pick(std::size(combis))], pick(2) == 0 ? -1 : pick(2600)};
}

std::string TemplateRequest(const std::string& name, const TemplateParams& p) {
  const std::string condition = p.min_amount < 0 ? "" : "a.l_deal_amount &gt;= " + std::to_string(p.min_amount);
  return "<q queryName=\"" + name + "\" schemaId=\"" + std::to_string(p.schema) + "\" operatorNo=\"" +
         std::to_string(p.operator_no) + "\" combiId=\"" + std::to_string(p.combi) + "\" queryCondition=\"" +
         condition + "\"/>";
}

bool InCombiTemplate(const Trade& t, const TemplateParams& p) {
  return (p.combi <= 0 || t.combi == p.combi) && (p.min_amount < 0 || t.amount >= p.min_amount);
}

bool InSchemeTemplate(const Trade& t, const TemplateParams& p) {
  return InCombiTemplate(t, p) && t.schema == p.schema && t.operator_no == p.operator_no;
}

// A request of the template `name` with random numbers, and the reply of the
// trades that `selects` picks, each as `row` gives its values.
Exchange TemplateQuery(const std::string& name, bool (*selects)(const Trade&, const TemplateParams&),
                       const std::vector<Column>& columns, Row (*row)(const Trade&), std::mt19937& rng) {
  const TemplateParams p = RandomParams(rng);
  std::vector<Row> rows;
  for (const Trade& t : Trades()) {
    if (selects(t, p)) rows.push_back(row(t));
  }
  return {TemplateRequest(name, p), NormalReply(columns, rows)};
}

// number(10) columns are integers of width 10, varchar2(32) strings of 32.
Exchange CombiQuery(int, std::mt19937& rng) {
  return TemplateQuery(
      kCombiTemplate, InCombiTemplate, {{"L_TRADE_NO", 2, 10}, {"VC_STOCK_NAME", 1, 32}, {"L_DEAL_AMOUNT", 2, 10}},
      [](const Trade& t) -> Row { return {std::to_string(t.no), t.stock, std::to_string(t.amount)}; }, rng);
}

Exchange SchemeQuery(int, std::mt19937& rng) {
  return TemplateQuery(
      kSchemeTemplate, InSchemeTemplate, {{"L_TRADE_NO", 2, 10}, {"L_BASECOMBI_ID", 2, 10}, {"L_DEAL_AMOUNT", 2, 10}},
      [](const Trade& t) -> Row { return {std::to_string(t.no), std::to_string(t.combi), std::to_string(t.amount)}; },
      rng);
}

// An expression column takes its type from its value (an integer) and its
// width from the value's length.
Exchange SequenceQuery(int seq, std::mt19937&) {
  const std::string n = std::to_string(seq);
  return {"<q queryName=\"即时查询\" queryCondition=\"select " + n + " as l_seq, dummy from dual\"/>",
          NormalReply({{"L_SEQ", 2, n.size()}, {"DUMMY", 1, 1}}, {{n, "X"}})};
}

Exchange RefusedQuery(int seq, std::mt19937&) {
  const std::string table = "nosuch_" + std::to_string(seq);
  return {"<q queryName=\"即时查询\" queryCondition=\"select l_seq from " + table + "\"/>",
          FailureReply("查询失败，错误消息：no such table: " + table)};
}

Exchange MalformedRequest(int seq, std::mt19937&) {
  return {"<q queryName=\"即时查询\" queryCondition=\"select " + std::to_string(seq) + " from dual\"",
          FailureReply("传入报文不是格式良好的XML")};
}

Exchange UnknownName(int seq, std::mt19937&) {
  const std::string name = "未知查询" + std::to_string(seq);
  return {"<q queryName=\"" + name + "\" queryCondition=\"\"/>", FailureReply("不支持查询名：" + name)};
}

// The same mix on every run: a fixed seed picks each request's kind and
// numbers.
std::vector<Exchange> Exchanges() {
  using Maker = Exchange (*)(int, std::mt19937&);
  const Maker makers[] = {CombiQuery, SchemeQuery, SequenceQuery, RefusedQuery, MalformedRequest, UnknownName};
  std::mt19937 rng(1901);
  std::vector<Exchange> exchanges;
  for (int seq = 0; seq < kRequests; ++seq) exchanges.push_back(makers[rng() % std::size(makers)](seq, rng));
  return exchanges;
}

std::string Call(const host::PluginHost& plugin, const std::string& request) {
  host::Request in(request, 1, 2);
  host::Response out;
  plugin.Call(plugin.functions().front(), in, out);
  return out.out_param();
}

// Host thread t sends requests t, t + kThreads, ...; all begin once every
// thread runs, so the first requests race for the bootstrap.
std::vector<std::string> SendTogether(const host::PluginHost& plugin, const std::vector<Exchange>& exchanges) {
  std::vector<std::string> replies(exchanges.size());
  std::atomic<int> waiting{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      --waiting;
      while (waiting.load() > 0) std::this_thread::yield();
      for (std::size_t i = t; i < exchanges.size(); i += kThreads) replies[i] = Call(plugin, exchanges[i].request);
    });
  }
  for (std::thread& thread : threads) thread.join();
  return replies;
}

void ExpectEveryReplyIsItsOwn(const std::vector<Exchange>& exchanges, const std::vector<std::string>& replies) {
  int wrong = 0;
  for (std::size_t i = 0; i < exchanges.size(); ++i) {
    if (replies[i] == exchanges[i].expected) continue;
    if (++wrong <= 5) {
      ADD_FAILURE() << "request " << i << ": " << exchanges[i].request << "\nreply:    " << replies[i]
                    << "\nexpected: " << exchanges[i].expected;
    }
  }
  EXPECT_EQ(wrong, 0) << "wrong replies of " << exchanges.size();
}

int CountLines(const std::vector<host::LogLine>& lines, const std::string& start) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                        [&](const host::LogLine& line) { return line.text.rfind(start, 0) == 0; }));
}

// One bootstrap: two connects (the configured account, then the privileged
// one), one version check, one write-back; and no request's log lost.
void ExpectOneBootstrapAndEveryRequestLogged(const host::HostObjects& host) {
  const std::vector<host::LogLine> lines = host.log_lines();
  EXPECT_EQ(CountLines(lines, "开始连接数据库!"), 2);
  EXPECT_EQ(CountLines(lines, "连接数据库成功"), 2);
  EXPECT_EQ(CountLines(lines, "[CQrySQL::Connect]数据库前后台版本一致"), 1);
  EXPECT_EQ(CountLines(lines, "[CQrySQL::Connect]回填密文密码"), 1);
  EXPECT_EQ(CountLines(lines, "[brixa_query]执行时间"), kRequests);
}

TEST(SoakTest, SixteenHostThreadsFromTheFirstMomentEachGetTheirOwnReplies) {
  testing::TempDir dir;
  const std::string database = dir.File("soak.db");
  ASSERT_EQ(MakeDatabase(database), "");
  dir.Write("if-config.xml", ConfigFile(database));
  testing::SqlplusOnPath sqlplus(kSqlplusBanner);
  ASSERT_TRUE(ChangeDirectory(dir.path()));
  host::HostObjects host;
  host::PluginHost plugin(host);
  ASSERT_TRUE(plugin.Load(testing::PluginPath())) << plugin.error();
  plugin.Start();

  const std::vector<Exchange> exchanges = Exchanges();
  ExpectEveryReplyIsItsOwn(exchanges, SendTogether(plugin, exchanges));
  ExpectOneBootstrapAndEveryRequestLogged(host);
  const std::string config = testing::ReadBytes(dir.File("if-config.xml"));
  EXPECT_NE(config.find("<password>" + Cipher(kConfiguredPassword) + "</password>"), std::string::npos) << config;
}

}  // namespace
}  // namespace brixa

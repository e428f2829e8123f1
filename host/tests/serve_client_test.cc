// brixa-host serve seen from its HTTP clients. serve_test.sh starts the
// server over a demo folder and names it in the environment:
// BRIXA_SERVE_ADDRESS (127.0.0.1:PORT), BRIXA_SERVE_PID and BRIXA_HOST_DIR.
// Texts in this file are UTF-8.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "process/process.h"
#include "support/http_client.h"
#include "support/programs.h"
#include "support/temp_dir.h"

namespace brixa {
namespace {

using testing::ProgramPath;
using testing::ReadBytes;
using testing::TempDir;

// Sends requests to the running server and compares the replies with what brixa-host itself prints
// for the same folder, so most expected texts need not be spelled out. HostOutput runs a command
// through the shell, and CallReply uses it to get the reply that a query should have. Metrics
// fetches the counters and Metric picks one value out of them. The server is shared by all cases
// and keeps its counters between them, and the last case ends it.
constexpr char kTemplateQuery[] = "<q queryName=\"组合持仓\" queryCondition=\"\"/>";
constexpr char kFundNames[] = "<q queryName=\"即时查询\" queryCondition=\"select vc_fund_name from tfund\"/>";
constexpr char kFailingQuery[] = "<q queryName=\"即时查询\" queryCondition=\"select * from tbalance\"/>";
constexpr char kXmlUtf8[] = "application/xml; charset=UTF-8";
constexpr char kXmlGbk[] = "application/xml; charset=GBK";

std::string Environment(const char* name) {
  // getenv gives null for an unset variable, and a std::string must not be built from null.
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

testing::HttpClient Server() { return testing::HttpClient(Environment("BRIXA_SERVE_ADDRESS")); }

std::string Gbk(const std::string& utf8) {
  std::string gbk;
  EXPECT_TRUE(ConvertText("UTF-8", "GBK", utf8, &gbk));
  return gbk;
}

// Keeps the shell from splitting or expanding a path; the text must contain no single quote.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// Standard output of a brixa-host command over the server's folder.
std::string HostOutput(const std::string& arguments) {
  TempDir temp;
  std::string output = temp.File("output");
  // The arguments go in unquoted so that they can be several words; a caller quotes any path among
  // them. Error output is dropped, leaving only the command's result in the file.
  std::string command = Quoted(ProgramPath("brixa-host")) + " " + arguments + " --dir " +
                        Quoted(Environment("BRIXA_HOST_DIR")) + " >" + Quoted(output) + " 2>/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return ReadBytes(output);
}

// The reply of brixa-host call to a request (UTF-8 both ways), without the
// line end that call writes after a reply into a file.
std::string CallReply(const std::string& request) {
  TempDir temp;
  std::string reply = HostOutput("call @" + Quoted(temp.Write("request.xml", request)));
  // One line end at most is removed, so a reply that ends in a line end of its own keeps it.
  if (!reply.empty() && reply.back() == '\n') reply.pop_back();
  return reply;
}

// The value of a sample line "NAME VALUE" of a metrics text.
double Metric(const std::string& metrics, const std::string& name) {
  // The line end in front ties the match to the start of a line, and the space behind keeps a
  // longer name from matching. The value begins after both, hence the 2 added to the name's
  // length.
  std::size_t at = metrics.find("\n" + name + " ");
  EXPECT_NE(at, std::string::npos) << name;
  return at == std::string::npos ? -1 : std::strtod(metrics.c_str() + at + name.size() + 2, nullptr);
}

std::string Metrics() {
  auto result = Server().Get("/metrics");
  EXPECT_TRUE(result);
  return result ? result->body : "";
}

TEST(ServeTest, HealthGivesTheRegistrationRecordAndLibraryVersion) {
  auto result = Server().Get("/health");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->Field("Content-Type"), "application/json");
  std::string info = HostOutput("info");
  std::size_t version = info.find("library version ");
  ASSERT_NE(version, std::string::npos) << info;
  // "library version " has 16 characters; the version runs from there to the end of the line.
  std::string library_version = info.substr(version + 16, info.find('\n', version) - version - 16);
  EXPECT_EQ(result->body, "{\"function\":{\"number\":1901,\"name\":\"brixa_query\",\"version\":20090806},"
                          "\"library_version\":\"" + library_version + "\"}\n");
}

TEST(ServeTest, ReplyIsTheReplyOfCall) {
  auto result = Server().Post("/query", kTemplateQuery, "application/xml");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->Field("Content-Type"), kXmlUtf8);
  // Finding real data first matters, because two equal failure replies would pass the comparison
  // below.
  EXPECT_NE(result->body.find("稳健增长-股票组合"), std::string::npos) << result->body;
  EXPECT_EQ(result->body, CallReply(kTemplateQuery));
}

TEST(ServeTest, GbkRequestGetsGbkReply) {
  auto result = Server().Post("/query", Gbk(kFundNames), "application/xml; charset=gbk");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->Field("Content-Type"), kXmlGbk);
  // Without an Accept-Charset field the reply takes the request's charset, so the UTF-8 reply of
  // call is converted before comparing.
  EXPECT_EQ(result->body, Gbk(CallReply(kFundNames)));
}

TEST(ServeTest, AcceptCharsetChoosesTheReplyCharset) {
  std::string reply = CallReply(kFundNames);
  // GBK has no q value and so counts as 1, which beats the 0.5 of utf-8 although it is listed
  // second.
  auto gbk = Server().Post("/query", kFundNames, "application/xml", {{"Accept-Charset", "utf-8;q=0.5, GBK"}});
  ASSERT_TRUE(gbk);
  EXPECT_EQ(gbk->Field("Content-Type"), kXmlGbk);
  EXPECT_EQ(gbk->body, Gbk(reply));
  // The other way round: the field overrides the charset of the request body.
  auto utf8 = Server().Post("/query", Gbk(kFundNames), "text/xml; charset=GBK", {{"Accept-Charset", "utf-8"}});
  ASSERT_TRUE(utf8);
  EXPECT_EQ(utf8->Field("Content-Type"), kXmlUtf8);
  EXPECT_EQ(utf8->body, reply);
}

TEST(ServeTest, MetricsCountQueriesFailuresAndReplyBytes) {
  // Earlier cases have already moved the counters, so only differences between two readings are
  // checked. No other client may send queries in between.
  std::string before = Metrics();
  auto success = Server().Post("/query", kFundNames, "application/xml");
  auto failure = Server().Post("/query", kFailingQuery, "application/xml");
  ASSERT_TRUE(success && failure);
  // A query that fails still gets a reply, with its code inside, so it counts as a request, as a
  // failure and towards the reply bytes.
  EXPECT_NE(failure->body.find("code=\"-1\""), std::string::npos) << failure->body;
  std::string after = Metrics();
  EXPECT_EQ(Metric(after, "brixa_query_requests_total") - Metric(before, "brixa_query_requests_total"), 2);
  EXPECT_EQ(Metric(after, "brixa_query_failure_replies_total") - Metric(before, "brixa_query_failure_replies_total"),
            1);
  EXPECT_EQ(Metric(after, "brixa_query_reply_bytes_total") - Metric(before, "brixa_query_reply_bytes_total"),
            static_cast<double>(success->body.size() + failure->body.size()));
  EXPECT_EQ(Metric(after, "brixa_query_duration_seconds_count") - Metric(before, "brixa_query_duration_seconds_count"),
            2);
  // Histogram buckets are cumulative, so the +Inf bucket must equal the count of all observations.
  EXPECT_EQ(Metric(after, "brixa_query_duration_seconds_bucket{le=\"+Inf\"}"),
            Metric(after, "brixa_query_duration_seconds_count"));
  // Zero even while this reading is being served: requests for the metrics are not counted as
  // queries.
  EXPECT_EQ(Metric(after, "brixa_query_requests_in_flight"), 0);
}

TEST(ServeTest, BodyBeyondOneMebibyteIs413) {
  std::string body = "<q queryName=\"即时查询\" queryCondition=\"select 1 as n from dual\"/>";
  // Spaces after the root element are legal XML, so at 1048577 bytes only the size, one byte over
  // the limit, can cause the refusal.
  body.resize((1 << 20) + 1, ' ');
  auto result = Server().Post("/query", body, "application/xml");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 413);
}

TEST(ServeTest, BodyMustBeUtf8OrGbk) {
  auto latin = Server().Post("/query", kFundNames, "application/xml; charset=ISO-8859-1");
  ASSERT_TRUE(latin);
  EXPECT_EQ(latin->status, 415);
  // GBK bytes labelled UTF-8 are refused, not tried in the other charset. An unsupported label
  // gives 415, bytes that do not fit their label 400.
  auto broken = Server().Post("/query", Gbk(kFundNames), "application/xml; charset=UTF-8");
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->status, 400);
}

TEST(ServeTest, QueryFieldsMustBeTheRequestIntegers) {
  const std::string query = "<q queryName=\"即时查询\" queryCondition=\"select 1 as n from dual\"/>";
  // In turn: not a number, too large for 32 bits, a field that is not accepted, and a field given
  // twice.
  for (const char* path : {"/query?corporationId=abc", "/query?departmentId=99999999999", "/query?schemaId=1",
                           "/query?corporationId=1&corporationId=2"}) {
    auto result = Server().Post(path, query, "application/xml");
    ASSERT_TRUE(result) << path;
    EXPECT_EQ(result->status, 400) << path;
  }
  // Negative integers are valid.
  auto result = Server().Post("/query?corporationId=5&departmentId=-3", query, "application/xml");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_NE(result->body.find("<ROW N=\"1\""), std::string::npos) << result->body;
}

TEST(ServeTest, ConcurrentClientsGetTheirOwnReplies) {
  constexpr int kClients = 16;
  constexpr int kRequestsEach = 50;
  std::atomic<int> answered{0};
  std::atomic<int> own{0};
  std::vector<std::thread> clients;
  for (int client = 0; client < kClients; ++client) {
    clients.emplace_back([client, &answered, &own] {
      testing::HttpClient server = Server();
      for (int i = 0; i < kRequestsEach; ++i) {
        // Each request selects a number of its own: client 2 sends 2001 to 2050. The ranges stay
        // apart as long as kRequestsEach does not exceed 1000.
        std::string n = std::to_string(client * 1000 + i + 1);
        auto result = server.Post(
            "/query", "<q queryName=\"即时查询\" queryCondition=\"select " + n + " as n from dual\"/>",
            "application/xml");
        if (!result || result->status != 200) continue;
        ++answered;
        // The closing quote is part of the search, so 1 is not found in a reply that holds 10.
        if (result->body.find("<ROW N=\"" + n + "\"") != std::string::npos) ++own;
      }
    });
  }
  // Joining first makes the totals final and keeps the counters alive for as long as the threads
  // use them.
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(answered, kClients * kRequestsEach);
  EXPECT_EQ(own, kClients * kRequestsEach);
}

// Run on its own, last: it stops the server.
TEST(ServeStopTest, SigtermLetsTheQueryInFlightFinish) {
  // The recursion counts from 1 to 2000000, which keeps the server busy long enough to be
  // signalled. The comparison is written &lt; because the statement stands in an XML attribute.
  const std::string slow =
      "<q queryName=\"即时查询\" queryCondition=\"with recursive n(i) as (select 1 union all select i + 1 "
      "from n where i &lt; 2000000) select count(*) as c from n\"/>";
  int status = 0;
  std::string body;
  // The thread writes status and body through references without a lock, so they may be read only
  // after the join.
  std::thread client([&] {
    testing::HttpClient server(Environment("BRIXA_SERVE_ADDRESS"), std::chrono::seconds(300));
    if (auto result = server.Post("/query", slow, "application/xml")) {
      status = result->status;
      body = result->body;
    }
  });
  int polls = 0;
  // Waits until the server reports the query as running, so that the signal does not arrive before
  // it. The wait gives up after 10000 polls instead of hanging.
  while (Metric(Metrics(), "brixa_query_requests_in_flight") < 1 && ++polls < 10000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The client is joined before anything is asserted: a failed assertion
  // would otherwise destroy a joinable thread, which ends the program.
  const int killed = std::system(("kill -TERM " + Environment("BRIXA_SERVE_PID")).c_str());
  client.join();
  ASSERT_EQ(killed, 0);
  // The status stays 0 if the connection drops without a reply, so 200 and the full count show
  // that the query was finished.
  EXPECT_EQ(status, 200);
  EXPECT_NE(body.find("<ROW C=\"2000000\""), std::string::npos) << body;
}

}  // namespace
}  // namespace brixa

/*
 * Tests the bench command's helpers: handing out request texts, telling whether a reply belongs to
 * its request, and summing up and printing the figures. The replies are built in memory, so no
 * plug-in is needed.
 */
#include "host/commands/bench_requests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "host/commands/bench_report.h"
#include "host/commands/json.h"
#include "host/commands/reply.h"

namespace brixa::host {
namespace {

// `width` lands in the metadata and `n` in the row, so a test can put a number in one place and
// not the other.
std::string Reply(const std::string& width, const std::string& n) {
  return "<DATAPACKET>\n<ErrorMsg code=\"0\" msg=\"ok\"/>\n<METADATA>\n<FIELD attrname=\"N\" fieldtype=\"2\" WIDTH=\"" +
         width + "\"/>\n</METADATA>\n<ROWDATA>\n<ROW N=\"" + n + "\" />\n</ROWDATA>\n</DATAPACKET>";
}

const char kFailure[] = "<DATAPACKET><ErrorMsg code=\"-1\" msg=\"no such table\"/></DATAPACKET>";

TEST(BenchRequestsTest, TextsComeInTurnWithEverySeqReplaced) {
  BenchRequests requests({"select {seq}, {seq}", "plain"});
  EXPECT_EQ(requests.Text(1), "select 1, 1");
  EXPECT_EQ(requests.Text(2), "plain");
  // Numbers start at 1 and the texts repeat: with two texts, 13 is odd and gets the first again.
  EXPECT_EQ(requests.Text(13), "select 13, 13");
}

TEST(BenchRequestsTest, NumberedReplyMustHoldItsNumberInItsRows) {
  BenchRequests requests({"select {seq} as n"});
  EXPECT_TRUE(requests.Belongs(12, Reply("2", "12")));
  // 123 and 112 contain the digits 12 but are other numbers. In the last refusal 2 appears only as
  // the column width, which must not count. A failure reply has no rows and is accepted for any
  // number.
  EXPECT_FALSE(requests.Belongs(12, Reply("2", "123")));
  EXPECT_FALSE(requests.Belongs(12, Reply("2", "112")));
  EXPECT_FALSE(requests.Belongs(2, Reply("2", "13")));
  EXPECT_TRUE(requests.Belongs(7, kFailure));
}

TEST(BenchRequestsTest, PlainReplyMustEqualTheFirstReplyToItsText) {
  BenchRequests requests({"a", "b"});
  // The order matters: requests 1 and 2 set the expected replies for "a" and "b". Request 4 is "b"
  // again but brings the reply of "a", and request 5 shows that a failure differing from the first
  // reply is not excused here.
  EXPECT_TRUE(requests.Belongs(1, Reply("1", "1")));
  EXPECT_TRUE(requests.Belongs(2, Reply("1", "2")));
  EXPECT_TRUE(requests.Belongs(3, Reply("1", "1")));
  EXPECT_FALSE(requests.Belongs(4, Reply("1", "1")));
  EXPECT_FALSE(requests.Belongs(5, kFailure));
}

TEST(BenchRequestsTest, WholeNumbersOnly) {
  EXPECT_TRUE(ContainsWholeNumber("12", "12"));
  EXPECT_TRUE(ContainsWholeNumber("x=\"123\" y=\"12\"", "12"));
  EXPECT_FALSE(ContainsWholeNumber("x=\"123\" y=\"912\"", "12"));
}

TEST(ReplyTest, FailureIsStatusCodeMinusOne) {
  EXPECT_TRUE(IsFailureReply(kFailure));
  EXPECT_FALSE(IsFailureReply(Reply("1", "-1")));
  // -10 begins with -1 yet is another code, and the -1 in a row above is data, not a status.
  EXPECT_FALSE(IsFailureReply("<DATAPACKET><ErrorMsg code=\"-10\" msg=\"\"/></DATAPACKET>"));
}

TEST(BenchReportTest, PercentilesByNearestRank) {
  std::vector<int64_t> latencies;
  for (int64_t ms = 1; ms <= 200; ++ms) latencies.push_back(ms * 1000000);
  // Shuffled so that Summarize cannot rely on sorted input; the fixed seed keeps runs alike. Of
  // 200 values the 99th percentile is number 198, and nanoseconds become milliseconds.
  std::shuffle(latencies.begin(), latencies.end(), std::mt19937(7));
  LatencySummary summary = Summarize(latencies);
  EXPECT_DOUBLE_EQ(summary.p50_ms, 100);
  EXPECT_DOUBLE_EQ(summary.p90_ms, 180);
  EXPECT_DOUBLE_EQ(summary.p99_ms, 198);
  EXPECT_DOUBLE_EQ(summary.max_ms, 200);
  std::vector<int64_t> one = {2500000};
  EXPECT_DOUBLE_EQ(Summarize(one).p99_ms, 2.5);
}

TEST(BenchReportTest, JsonReportHoldsEveryFigureInOrder) {
  BenchFigures figures;
  figures.threads = 8;
  figures.requests = 20000;
  figures.warmup = 10;
  // The rates come from the unrounded time: 20000 / 1.23456 gives 16200.1, while the printed 1.235
  // would give about 16194.3.
  figures.elapsed_s = 1.23456;
  figures.latency = {0.1234, 0.5, 0.9996, 12};
  figures.reply_bytes = 4000000;
  figures.failures = 2;
  figures.misattributed = 1;
  figures.log_lines = 7;
  std::string text = ReportJson(figures);
  ASSERT_EQ(text.back(), '\n');
  EXPECT_EQ(text,
            "{\"threads\":8,\"requests\":20000,\"warmup\":10,\"elapsed_s\":1.235,\"requests_per_second\":16200.1,"
            "\"latency_ms\":{\"p50\":0.123,\"p90\":0.5,\"p99\":1.0,\"max\":12.0},\"reply_bytes\":4000000,"
            "\"reply_bytes_per_second\":3240021.0,\"failures\":2,\"misattributed\":1,\"log_lines\":7}\n");
}

TEST(JsonTest, TextThatIsNotUtf8IsReplacedNotRefused) {
  // Each of the two stray bytes becomes its own U+FFFD, written EF BF BD. The literals are split
  // before b because it would otherwise be read as part of the hex escape.
  EXPECT_EQ(JsonLine(Json{{"name", "a\xB2\xE9" "b\"\n"}}), "{\"name\":\"a\xEF\xBF\xBD\xEF\xBF\xBD" "b\\\"\\n\"}\n");
}

}  // namespace
}  // namespace brixa::host

// REAL values on every backend: the text of each value in an answer is the
// text the database itself gives the same value (SQLite's cast to text,
// PostgreSQL's cast to text, of float8 and float4 alike), over a table of
// edge values, so that whatever writes the text in the query library, the
// answers keep the bytes the database gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backends.h"
#include "query_library_client.h"

namespace brixa::querylib::testing {
namespace {

// Double precision values as SQL literals and expressions.
const std::vector<std::string> kDoubles = {
    "0.1", "1.0/3", "2.0/3", "1e-300", "1e300", "123456789012345678", "-0.0", "0", "3", "-7", "1e14", "1e15", "1e16",
    "1e22", "1e23", "0.0001", "0.00001", "12.34", "-12.34", "2.5", "999999999999999", "9999999999999998",
    "0.1 + 0.2", "1.7976931348623157e308", "-1.7976931348623157e308", "2.2250738585072014e-308",
    "4.9406564584124654e-324", "1.5e-310", "3.0863e109", "5.6093641244839051e283"};
// Values a float4 column holds: its largest, smallest normal and denormal
// and ones that float4 cannot hold exactly.
const std::vector<std::string> kFloats = {"0.1", "1.0/3", "3.4028235e38", "1.1754944e-38", "1.4e-45", "16777217",
                                          "-0.0", "123456.789", "1e-10", "7"};

// The rows of `answer`: every row must hold the same text twice.
void ExpectEachValueTwice(const std::string& answer) {
  const Packet packet = Parse(answer);
  ASSERT_FALSE(packet.rows.empty()) << answer;
  for (const std::vector<std::string>& row : packet.rows) {
    ASSERT_EQ(row.size(), 3u) << answer;
    EXPECT_EQ(row[1], row[2]) << "row " << row[0];
  }
}

class RealValuesTest : public BackendTest {
 protected:
  // The values in a column of `type`, each beside the database's own text
  // of it.
  void ExpectValuesAsTheDatabaseWritesThem(const std::string& type, const std::vector<std::string>& values) {
    ASSERT_NE(FetchPacket(context_, CreateTable(GetParam(), "reals", "id integer, x " + type)), "");
    for (std::size_t i = 0; i < values.size(); ++i) {
      FetchPacket(context_, "insert into reals values (" + std::to_string(i) + ", " + values[i] + ")");
    }
    const std::string own_text = IsPostgres(GetParam()) ? "x::text" : "cast(x as text)";
    ExpectEachValueTwice(FetchPacket(context_, "select id, x, " + own_text + " from reals order by id"));
  }
};

TEST_P(RealValuesTest, DoublePrecisionValuesKeepTheDatabasesText) {
  ExpectValuesAsTheDatabaseWritesThem(IsPostgres(GetParam()) ? "double precision" : "real", kDoubles);
}

INSTANTIATE_TEST_SUITE_P(EveryBackend, RealValuesTest, ::testing::ValuesIn(BuiltBackends()), BackendName);

// SQLite keeps every REAL value in double precision; PostgreSQL's float4
// sends values of its own precision.
class SinglePrecisionValuesTest : public RealValuesTest {};

TEST_P(SinglePrecisionValuesTest, KeepTheDatabasesText) { ExpectValuesAsTheDatabaseWritesThem("real", kFloats); }

INSTANTIATE_TEST_SUITE_P(PostgresBackends, SinglePrecisionValuesTest, ::testing::ValuesIn(PostgresBackends()),
                         BackendName);

}  // namespace
}  // namespace brixa::querylib::testing

// The rules the backends share, case by case: what a SQLSTATE answers on
// each backend that reports one, and when a decimal is an integer.
#include "sql_standard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brixa::querylib {
namespace {

struct SqlstateCase {
  std::string sqlstate;
  bool connection_dead;
  int32_t postgres;
  int32_t odbc;
};

TEST(SqlStandardTest, SqlstatesAnswerTheSameRuleOnEveryBackend) {
  const std::vector<SqlstateCase> cases = {
      {"57P01", false, -28, -28},        // admin_shutdown ends the session
      {"57P01", true, -28, -28},
      {"08006", false, -3113, -3113},    // connection failure
      {"08S01", false, -3113, -3113},    // ODBC's communication link failure
      {"57P02", false, -3113, -3113},    // crash_shutdown
      {"57P03", false, -3113, -3113},    // cannot_connect_now
      {"57014", false, -21057, -22057},  // query_canceled: another 57
      {"42601", true, -3113, -3113},     // a dead connection wins over the class
      {"", true, -3113, -3113},
      {"42601", false, -21042, -22042},
      {"42S02", false, -21042, -22042},
      {"23505", false, -21023, -22023},
      {"00000", false, -21000, -22000},
      {"HY000", false, -21100, -22100},
      {"IM002", false, -21100, -22100},
      {"0A000", false, -21100, -22100},
      {"4", false, -21100, -22100},
      {"", false, -21100, -22100},
  };
  for (const SqlstateCase& c : cases) {
    EXPECT_EQ(c.postgres, SqlstateFailureCode(c.sqlstate, c.connection_dead, kPostgresCodes))
        << c.sqlstate << (c.connection_dead ? " dead" : "");
    EXPECT_EQ(c.odbc, SqlstateFailureCode(c.sqlstate, c.connection_dead, kOdbcCodes))
        << c.sqlstate << (c.connection_dead ? " dead" : "");
  }
}

TEST(SqlStandardTest, DecimalsWithAPrecisionAndNoFractionDigitsAreIntegers) {
  struct DecimalCase {
    int64_t precision;
    int64_t scale;
    FieldType type;
  };
  const std::vector<DecimalCase> cases = {
      {10, 0, kInteger}, {4, -2, kInteger}, {10, -1, kInteger}, {1, 0, kInteger},  {6, 2, kFloat},
      {2, 5, kFloat},    {-1, 0, kFloat},   {-1, -1, kFloat},
  };
  for (const DecimalCase& c : cases) {
    EXPECT_EQ(c.type, DecimalFieldType(c.precision, c.scale)) << "numeric(" << c.precision << "," << c.scale << ")";
  }
}

TEST(SqlStandardTest, PackedScalesReadBackSigned) {
  const std::vector<std::pair<int32_t, int32_t>> cases = {
      {0, 0}, {2, 2}, {1000, 1000}, {1023, 1023}, {2046, -2}, {2047, -1}, {1048, -1000}, {-2, -2}, {(4 << 16) | 2046, -2},
  };
  for (const auto& [bits, scale] : cases) EXPECT_EQ(scale, PackedNumericScale(bits)) << bits;
}

}  // namespace
}  // namespace brixa::querylib

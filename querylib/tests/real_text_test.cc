// WriteRealText against SQLite itself: for every value, the text SQLite
// gives the same REAL value in a statement (what the SQLite backend wrote
// before it wrote REAL values on its own), byte for byte, or a refusal.
#include "real_text.h"

#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace brixa::querylib {
namespace {

class SqliteText {
 public:
  SqliteText() {
    EXPECT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    EXPECT_EQ(sqlite3_prepare_v2(db_, "select ?1", -1, &statement_, nullptr),
              SQLITE_OK);
  }
  ~SqliteText() {
    sqlite3_finalize(statement_);
    sqlite3_close(db_);
  }
  // The text of the REAL value the statement's first column holds, read as
  // the backend read it, and whether SQLite kept the value as a REAL.
  std::string Of(double value, bool* real) {
    sqlite3_bind_double(statement_, 1, value);
    EXPECT_EQ(sqlite3_step(statement_), SQLITE_ROW);
    *real = sqlite3_column_type(statement_, 0) == SQLITE_FLOAT;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, 0));
    std::string copy(text == nullptr ? "" : text, static_cast<std::size_t>(sqlite3_column_bytes(statement_, 0)));
    sqlite3_reset(statement_);
    return copy;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
};

// The text, or "" when WriteRealText declines.
std::string Written(double value) {
  char text[kRealTextRoom];
  const std::size_t size = WriteRealText(value, text);
  EXPECT_LE(size, kRealTextRoom);
  return std::string(text, size);
}

double FromBits(uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Every value either written as SQLite writes it or declined; the count of
// those declined.
int CheckAgainstSqlite(const std::vector<double>& values) {
  SqliteText sqlite;
  int declined = 0;
  for (double value : values) {
    bool real = false;
    const std::string expected = sqlite.Of(value, &real);
    if (!real) continue;  // NaN: SQLite holds no REAL for it
    const std::string written = Written(value);
    if (written.empty()) {
      ++declined;
    } else {
      EXPECT_EQ(written, expected) << "value " << std::hexfloat << value;
    }
  }
  return declined;
}

constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kMinNormal = std::numeric_limits<double>::min();
constexpr double kMinDenormal = std::numeric_limits<double>::denorm_min();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(RealTextTest, EdgeValuesAreWrittenAsSqliteWritesThem) {
  const std::vector<double> edges = {0.1, 1.0 / 3, 2.0 / 3, 1e-300, 1e300, 123456789012345678.0, -0.0, 0.0, 1.0, 3.0,
                                     -7.0, 100.0, 1e14, 1e15, 1e16, 1e22, 1e23, 0.0001, 0.00001, 12.34, -12.34, 0.5,
                                     1.5, 2.5, 999999999999999.0, 9999999999999998.0, 0.1 + 0.2, kMax, -kMax,
                                     kMinNormal, kMinDenormal, -kMinDenormal, kMinNormal / 3, 4.9406564584124654e-324,
                                     static_cast<float>(0.1), static_cast<float>(1.0 / 3), 3.4028234663852886e38,
                                     1.1754943508222875e-38, 1.401298464324817e-45, 16777217.0, kInf, -kInf,
                                     std::nan("")};
  CheckAgainstSqlite(edges);
}

TEST(RealTextTest, ShortDecimalsAndWholeValuesAreWrittenNotDeclined) {
  struct Case {
    double value;
    const char* text;
  };
  for (const Case& c : std::vector<Case>{{0.1, "0.1"},
                                         {1.0 / 3, "0.333333333333333"},
                                         {1e-300, "1.0e-300"},
                                         {123456789012345678.0, "1.23456789012346e+17"},
                                         {-0.0, "0.0"},
                                         {3.0, "3.0"},
                                         {-12.34, "-12.34"},
                                         {1e15, "1.0e+15"},
                                         {100000000000000.0, "100000000000000.0"},
                                         {0.00001, "1.0e-05"},
                                         {0.0001, "0.0001"},
                                         {kMax, "1.79769313486232e+308"},
                                         {kMinDenormal, "4.94065645841247e-324"}}) {
    EXPECT_EQ(Written(c.value), c.text) << std::hexfloat << c.value;
  }
}

TEST(RealTextTest, PowersOfTenAndTheirNeighboursAreWrittenAsSqliteWritesThem) {
  std::vector<double> values;
  for (int exponent = -325; exponent <= 309; ++exponent) {
    const double power = std::pow(10.0, exponent);
    for (double value : {power, std::nextafter(power, 0.0), std::nextafter(power, kInf), 5 * power, 9.5 * power}) {
      values.push_back(value);
    }
  }
  CheckAgainstSqlite(values);
}

// Random bit patterns cover every exponent; random short decimals are the
// values tables hold. Most must be written, not handed back to SQLite.
TEST(RealTextTest, RandomValuesAreWrittenAsSqliteWritesThemAndFewAreDeclined) {
  std::mt19937_64 random(20270104);
  std::vector<double> bits, decimals;
  for (int i = 0; i < 100000; ++i) bits.push_back(FromBits(random()));
  std::uniform_int_distribution<int64_t> cents(-100000000000, 100000000000);
  for (int i = 0; i < 100000; ++i) decimals.push_back(static_cast<double>(cents(random)) / 100);
  EXPECT_LT(CheckAgainstSqlite(bits), 5000);
  EXPECT_EQ(CheckAgainstSqlite(decimals), 0);
}

}  // namespace
}  // namespace brixa::querylib

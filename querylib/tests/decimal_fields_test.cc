// The fields of decimal columns, one table of declarations over every
// backend: a decimal with a precision and no fraction digits (a scale of 0
// or less) is an integer, any other a float; its WIDTH is the precision.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "backends.h"
#include "query_library_client.h"

namespace brixa::querylib::testing {
namespace {

struct FieldOf {
  int32_t type;
  int32_t width;
};

struct DecimalCase {
  std::string declared;
  std::string value;  // inserted, and read back as it is
  // By backend: native SQLite, native PostgreSQL, the SQLite3 ODBC driver,
  // psqlODBC. The SQLite3 driver describes numeric(p,s) as a double and
  // decimal(p,s) as varchar(p), so its decimals never reach the rule; an
  // unconstrained numeric has psqlODBC's precision 28.
  std::array<FieldOf, 4> fields;
};

const std::vector<DecimalCase>& DecimalCases() {
  static const std::vector<DecimalCase> cases = {
      {"numeric(6,2)", "12.34", {{{3, 6}, {3, 6}, {3, 5}, {3, 6}}}},
      {"numeric(5,0)", "7", {{{2, 5}, {2, 5}, {3, 1}, {2, 5}}}},
      {"numeric(8)", "12", {{{2, 8}, {2, 8}, {3, 2}, {2, 8}}}},
      {"numeric(4,-2)", "1200", {{{2, 4}, {2, 4}, {3, 4}, {2, 4}}}},
      {"decimal(10,3)", "1.125", {{{3, 10}, {3, 10}, {1, 10}, {3, 10}}}},
      {"numeric", "3.75", {{{3, 4}, {3, 4}, {3, 4}, {3, 28}}}},
  };
  return cases;
}

class QrydllDecimalFieldsTest : public BackendTest {};

TEST_P(QrydllDecimalFieldsTest, DecimalsWithoutFractionDigitsAreIntegers) {
  std::string columns, values;
  for (std::size_t i = 0; i < DecimalCases().size(); ++i) {
    const std::string separator = i == 0 ? "" : ", ";
    columns += separator + "d" + std::to_string(i) + " " + DecimalCases()[i].declared;
    values += separator + DecimalCases()[i].value;
  }
  FetchPacket(context_, CreateTable(GetParam(), "decimals", columns));
  FetchPacket(context_, "insert into decimals values (" + values + ")");
  const Packet packet = Parse(FetchPacket(context_, "select * from decimals"));
  ASSERT_EQ(DecimalCases().size(), packet.fields.size());
  ASSERT_EQ(1u, packet.rows.size());
  for (std::size_t i = 0; i < DecimalCases().size(); ++i) {
    const DecimalCase& decimal = DecimalCases()[i];
    const FieldOf expected = decimal.fields[static_cast<std::size_t>(GetParam())];
    EXPECT_EQ(expected.type, packet.fields[i].type) << decimal.declared;
    EXPECT_EQ(expected.width, packet.fields[i].width) << decimal.declared;
    EXPECT_EQ(decimal.value, packet.rows[0][i]) << decimal.declared;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryBackend, QrydllDecimalFieldsTest, ::testing::ValuesIn(BuiltBackends()), BackendName);

}  // namespace
}  // namespace brixa::querylib::testing

#include "util/decimal_int.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace brixa {
namespace {

// The type codes and widths of field definitions and the request's numbers
// as they read: leading white space, one sign, digits up to the first other
// byte, saturating at the 32-bit range.
TEST(DecimalIntTest, ReadsTheLeadingNumber) {
  struct Case {
    std::string text;
    int32_t value;
  };
  const Case cases[] = {
      {"42", 42},
      {" \t\n\v\f\r42", 42},
      {"+42", 42},
      {"-42", -42},
      {"12ab34", 12},
      {"", 0},
      {"abc", 0},
      {"+", 0},
      {"- 5", 0},
      {"+-5", 0},
      {"2147483647", INT32_MAX},
      {"2147483648", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"-2147483649", INT32_MIN},
      {"99999999999999999999999", INT32_MAX},
      {"-99999999999999999999999", INT32_MIN},
      {"0000000000000000000000017", 17},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadDecimalInt(c.text), c.value) << "\"" << c.text << "\"";
  }
}

}  // namespace
}  // namespace brixa

#include "util/strings.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace brixa {
namespace {

struct ReplaceCase {
  const char* label;
  std::string text;
  std::string pattern;
  std::string replacement;
  std::string expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the label in place of the struct's
// contents.
void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.label; }

class ReplaceNoCaseTest : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceNoCaseTest, ReplacesEveryOccurrence) {
  const ReplaceCase& c = GetParam();
  EXPECT_EQ(ReplaceNoCase(c.text, c.pattern, c.replacement), c.expected);
}

// The label becomes part of the test name, so it must be unique and hold only letters and digits.
// In "ababa" the match of "aba" at 0 is consumed and the search goes on at 3, which leaves "ba"
// and gives "Xba". Inserted text is not searched again, or a replacement that holds its own
// pattern would never end.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceNoCaseTest,
    ::testing::Values(
        ReplaceCase{"TextEqualsPattern", "${SCHEMAID}", "${schemaId}", "7", "7"},
        ReplaceCase{"TextShorterThanPattern", "${sch", "${schemaId}", "7", "${sch"},
        ReplaceCase{"TwiceOnceInCapitals", "a=${schemaId} and b=${SCHEMAID}", "${schemaId}", "12",
                    "a=12 and b=12"},
        ReplaceCase{"LetterFirstInBothCases", "Where a WHERE b wHeRe", "where", "W", "W a W b W"},
        ReplaceCase{"OverlapReplacesLeftOnly", "ababa", "aba", "X", "Xba"},
        ReplaceCase{"ReplacementHoldsPattern", "x${c}y", "${c}", "${c}${c}", "x${c}${c}y"},
        ReplaceCase{"PatternAtTheEnd", "where 1=1 ${condition}", "${condition}", "and a=1",
                    "where 1=1 and a=1"},
        ReplaceCase{"NoOccurrence", "select 1 from dual", "${x}", "9", "select 1 from dual"},
        ReplaceCase{"FirstByteOnlyNearTheEnd", "$a $${x $", "${x}", "9", "$a $${x $"},
        ReplaceCase{"EmptyText", "", "${x}", "9", ""},
        ReplaceCase{"EmptyReplacement", "a${x}b${X}c", "${x}", "", "abc"},
        ReplaceCase{"GbkBytesKept", "名称=${x}", "${x}", "值", "名称=值"}),
    [](const ::testing::TestParamInfo<ReplaceCase>& info) { return std::string(info.param.label); });

// Takes a copy, because the function under test changes the bytes in place.
std::string Raised(std::string text) {
  RaiseAsciiLetters(text.data(), text.size());
  return text;
}

TEST(RaiseAsciiLettersTest, RaisesAsciiLettersOnly) {
  EXPECT_EQ(Raised(""), "");
  EXPECT_EQ(Raised("attrName_1 z{a}`"), "ATTRNAME_1 Z{A}`");
  // Both bytes of these GBK characters are 0x80 or above.
  EXPECT_EQ(Raised("正常"), "正常");
  // A second byte in a..z is raised like any byte: 0x81 0x61 becomes 0x81 0x41.
  EXPECT_EQ(Raised("\x81\x61"), "\x81\x41");
}

TEST(MatchAtTest, ComparesWithOrWithoutCase) {
  EXPECT_TRUE(MatchAt("abc", "ABC", 3, true));
  EXPECT_FALSE(MatchAt("abc", "ABC", 3, false));
  // A length of 2 stops before the bytes that differ; the next check takes in the third.
  EXPECT_TRUE(MatchAt("abX", "abY", 2, false));
  EXPECT_FALSE(MatchAt("abX", "abY", 3, true));
  EXPECT_TRUE(MatchAt("", "", 0, false));
  // Raising applies to a-z only: '[' (0x5B) and '{' (0x7B) stay different.
  EXPECT_FALSE(MatchAt("{", "[", 1, true));
}

// INT32_MIN is the edge case: its magnitude, 2147483648, does not fit in int32_t, so negating it
// first would overflow.
TEST(IntToStrTest, WritesClassicDecimal) {
  const struct {
    int32_t value;
    const char* text;
  } cases[] = {{0, "0"}, {7, "7"}, {-1, "-1"}, {1901, "1901"}, {INT32_MAX, "2147483647"}, {INT32_MIN, "-2147483648"}};
  for (const auto& c : cases) {
    EXPECT_EQ(IntToStr(c.value), c.text);
    // The pointer form must write the same text as the value form.
    EXPECT_EQ(IntToStr(&c.value), c.text);
  }
}

// Several patterns in one pass: the first of the list that matches where
// the scan stands wins, a replacement is not read again, and patterns
// that start with different bytes are each found.
TEST(ReplaceEachNoCaseTest, ReplacesThePatternsInOnePass) {
  struct Case {
    std::string text;
    std::vector<Replacement> replacements;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{
           {"${A}${b}${a}", {{"${a}", "1"}, {"${b}", "2"}}, "121"},
           {"abb", {{"ab", "X"}, {"b", "Y"}}, "XY"},
           {"abb", {{"b", "Y"}, {"ab", "X"}}, "XY"},
           {"x${a}y", {{"${a}", "${b}"}, {"${b}", "never"}}, "x${b}y"},
           {"${", {{"${a}", "1"}}, "${"},
           {"$${a}}", {{"${a}", "1"}, {"}", "!"}}, "$1!"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ReplaceEachNoCase(c.text, c.replacements.data(), c.replacements.size()), c.expected);
  }
}

}  // namespace
}  // namespace brixa

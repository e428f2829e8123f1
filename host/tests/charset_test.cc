// Texts into the plug-in's GBK: what a conversion that fails found, a text
// that is not valid in its charset or a character that GBK has no form for,
// and how it is named for people. Bytes are written as escapes, whatever the
// compiler's execution character set.
#include <gtest/gtest.h>

#include <string>

#include "host/cli/charset.h"

namespace brixa::host {
namespace {

// One failing conversion: a text in the charset from, and what ToPluginText and FaultText must say
// of it. The field character is the code point without a GBK form, or 0 where the text itself is
// not valid.
struct ConversionCase {
  const char* label;
  Charset from;
  std::string text;
  TextFault fault;
  char32_t character;
  std::string fault_text;
};

class ToPluginTextTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(ToPluginTextTest, TellsTheFaultAndLeavesTheOutputAlone) {
  // Starts non-empty, so a conversion that clears or partly fills its output before it fails is
  // caught by the last check.
  std::string gbk = "previous";
  const Conversion conversion = ToPluginText(GetParam().from, GetParam().text, &gbk);
  EXPECT_FALSE(conversion);
  EXPECT_EQ(conversion.fault, GetParam().fault);
  EXPECT_EQ(conversion.character, GetParam().character);
  // The charset is passed again because the text for an invalid input names it, UTF-8 or GBK.
  EXPECT_EQ(FaultText(conversion, GetParam().from), GetParam().fault_text);
  EXPECT_EQ(gbk, "previous");
}

const std::string kZhongUtf8 = "\xE4\xB8\xAD";  // 中
const std::string kGrinningUtf8 = "\xF0\x9F\x98\x80";  // U+1F600
constexpr char kNoGbkForm[] = ", which has no GBK form";

std::string Repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Positions count bytes of the source text from 0, not characters: the three bytes of 中 precede
// U+00E4, so it is at byte 3. In the long text 5000 repeats of 3 + 2 bytes put U+0905 at byte
// 25000, and the emoji after it must not be named instead. The emoji's neighbours are joined at
// run time, since a b right after \x80 in one literal would be read as one more hexadecimal digit.
INSTANTIATE_TEST_SUITE_P(
    Texts, ToPluginTextTest,
    ::testing::Values(
        ConversionCase{"CutSequence", Charset::kUtf8, "ab\xE4\xB8", TextFault::kNotValid, 0, "is not valid UTF-8"},
        ConversionCase{"LoneContinuation", Charset::kUtf8, "a\x80", TextFault::kNotValid, 0, "is not valid UTF-8"},
        ConversionCase{"Overlong", Charset::kUtf8, "a\xC0\xAF", TextFault::kNotValid, 0, "is not valid UTF-8"},
        ConversionCase{"Surrogate", Charset::kUtf8, "a\xED\xA0\x80", TextFault::kNotValid, 0, "is not valid UTF-8"},
        ConversionCase{"PastTheLastCodePoint", Charset::kUtf8, "\xF4\x90\x80\x80", TextFault::kNotValid, 0,
                       "is not valid UTF-8"},
        ConversionCase{"InvalidBeforeAnEmoji", Charset::kUtf8, "\xFF" + kGrinningUtf8, TextFault::kNotValid, 0,
                       "is not valid UTF-8"},
        ConversionCase{"Emoji", Charset::kUtf8, "a" + kGrinningUtf8 + "b", TextFault::kNoGbkForm, 0x1F600,
                       std::string("holds U+1F600 at byte 1") + kNoGbkForm},
        ConversionCase{"LatinLetter", Charset::kUtf8, kZhongUtf8 + "\xC3\xA4", TextFault::kNoGbkForm, 0xE4,
                       std::string("holds U+00E4 at byte 3") + kNoGbkForm},
        ConversionCase{"TheFirstOfSeveralDeepInALongText", Charset::kUtf8,
                       Repeated(kZhongUtf8 + "ab", 5000) + "\xE0\xA4\x85" + Repeated(kZhongUtf8, 99) + kGrinningUtf8,
                       TextFault::kNoGbkForm, 0x905, std::string("holds U+0905 at byte 25000") + kNoGbkForm},
        ConversionCase{"GbkLeadByteAtTheEnd", Charset::kGbk, "ab\xD6", TextFault::kNotValid, 0, "is not valid GBK"}),
    [](const auto& info) { return std::string(info.param.label); });

// Both calls share one output string. The second leaves D6 D0 alone in it, so the output is
// replaced and not appended to.
TEST(ToPluginTextTest, ConvertsValidText) {
  std::string gbk;
  EXPECT_TRUE(ToPluginText(Charset::kUtf8, "a" + kZhongUtf8, &gbk));
  EXPECT_EQ(gbk, "a\xD6\xD0");
  EXPECT_TRUE(ToPluginText(Charset::kGbk, "\xD6\xD0", &gbk));
  EXPECT_EQ(gbk, "\xD6\xD0");
}

// Four digits are a minimum, not a width: 0x41 is padded to 0041, while 0x1F600 keeps its five
// digits.
TEST(CodePointNameTest, WritesAtLeastFourUpperCaseHexadecimalDigits) {
  EXPECT_EQ(CodePointName(0x41), "U+0041");
  EXPECT_EQ(CodePointName(0xFFFD), "U+FFFD");
  EXPECT_EQ(CodePointName(0x1F600), "U+1F600");
  EXPECT_EQ(CodePointName(0x10FFFF), "U+10FFFF");
}

}  // namespace
}  // namespace brixa::host

// ConvertText between UTF-8 and GBK: ASCII runs, GBK pairs whose second
// byte is an ASCII letter, texts longer than one conversion piece, and texts
// that are not valid in their character set or hold a character that the
// other one has no form for. Bytes are written as escapes, whatever the
// compiler's execution character set.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "process/process.h"

namespace brixa {
namespace {

std::string Repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// One text in both character sets; the label becomes the test's name, so it must be unique and
// hold only letters, digits or underscores.
struct TextPair {
  const char* label;
  std::string utf8;
  std::string gbk;
};

class ConvertTextPairTest : public ::testing::TestWithParam<TextPair> {};

// The pieces of ConvertGbkMarkingFaults, one after the other.
std::string Marked(const std::string& gbk, bool* lossless) {
  // A piece is only a view, so its bytes are copied into joined during the call.
  std::string joined;
  *lossless = ConvertGbkMarkingFaults(gbk, [&joined](std::string_view piece) { joined.append(piece); });
  return joined;
}

TEST_P(ConvertTextPairTest, ConvertsBothWaysWholeAndInPieces) {
  // The old content shows that a conversion replaces the output rather than adding to it; the
  // second conversion likewise starts from the first one's result.
  std::string out = "previous";
  ASSERT_TRUE(ConvertText("GBK", "UTF-8", GetParam().gbk, &out));
  EXPECT_EQ(out, GetParam().utf8);
  ASSERT_TRUE(ConvertText("UTF-8", "GBK", GetParam().utf8, &out));
  EXPECT_EQ(out, GetParam().gbk);
  // Starts as false, so the true expected below must come from the call.
  bool lossless = false;
  EXPECT_EQ(Marked(GetParam().gbk, &lossless), GetParam().utf8);
  EXPECT_TRUE(lossless);
}

const std::string kZhongGbk = "\xD6\xD0";            // 中
const std::string kZhongUtf8 = "\xE4\xB8\xAD";
// A scan that looked at single bytes would take the 0x40 for ASCII and split the pair.
const std::string kAtPairGbk = "\x81\x40";           // 丂: its second byte is '@'
const std::string kAtPairUtf8 = "\xE4\xB8\x82";

// SecondByteInAsciiRange puts a real '@' between two pairs that end in the same byte: 61 81 40 40
// 81 40. LongerThanAPiece is 8,003 bytes in GBK and 12,003 in UTF-8, ManyPieces 180,000 and
// 240,000, so a cut at the same offset falls on different characters in each direction.
INSTANTIATE_TEST_SUITE_P(
    Texts, ConvertTextPairTest,
    ::testing::Values(TextPair{"Empty", "", ""},
                      TextPair{"Ascii", "<ROW A=\"1\" B=\"x y\" />\n", "<ROW A=\"1\" B=\"x y\" />\n"},
                      TextPair{"SecondByteInAsciiRange", "a" + kAtPairUtf8 + "@" + kAtPairUtf8, "a" + kAtPairGbk + "@" + kAtPairGbk},
                      TextPair{"Mixed", "<a>" + kZhongUtf8 + "b" + kZhongUtf8 + kAtPairUtf8 + "</a>",
                               "<a>" + kZhongGbk + "b" + kZhongGbk + kAtPairGbk + "</a>"},
                      TextPair{"LongerThanAPiece", Repeated(kZhongUtf8 + kAtPairUtf8, 2000) + "end",
                               Repeated(kZhongGbk + kAtPairGbk, 2000) + "end"},
                      TextPair{"ManyPieces", Repeated(kZhongUtf8 + "ab" + kAtPairUtf8, 30000),
                               Repeated(kZhongGbk + "ab" + kAtPairGbk, 30000)},
                      TextPair{"LongAsciiRuns", Repeated("value 12345 ", 500) + kZhongUtf8 + Repeated("x", 999),
                               Repeated("value 12345 ", 500) + kZhongGbk + Repeated("x", 999)}),
    [](const auto& info) { return std::string(info.param.label); });

struct InvalidText {
  const char* label;
  const char* from;
  std::string text;
};

class ConvertTextInvalidTest : public ::testing::TestWithParam<InvalidText> {};

TEST_P(ConvertTextInvalidTest, FailsAndLeavesTheOutput) {
  // The std::string makes this compare the text; two const char pointers would compare addresses.
  const char* to = std::string(GetParam().from) == "GBK" ? "UTF-8" : "GBK";
  std::string out = "previous";
  EXPECT_FALSE(ConvertText(GetParam().from, to, GetParam().text, &out));
  // A failed conversion must not touch the output, even when the fault comes after much text that
  // converts well.
  EXPECT_EQ(out, "previous");
}

// GbkInvalidAfterManyPieces has 320,000 good bytes before its lone lead byte. Utf8WithoutGbkForm
// is valid UTF-8, a four-byte character that GBK lacks. The literals are split before "b" because
// a hex escape takes in every hex digit that follows, and b is one.
INSTANTIATE_TEST_SUITE_P(Texts, ConvertTextInvalidTest,
                         ::testing::Values(InvalidText{"GbkLeadByteAtTheEnd", "GBK", "abc" + kZhongGbk + "\xD6"},
                                           InvalidText{"Utf8CutSequence", "UTF-8", "abc\xE4\xB8"},
                                           InvalidText{"Utf8WithoutGbkForm", "UTF-8", "a\xF0\x9F\x98\x80" "b"},
                                           InvalidText{"Utf8LoneContinuation", "UTF-8", "a\x80" "b"},
                                           InvalidText{"Utf8CutAfterALongText", "UTF-8",
                                                       Repeated(kZhongUtf8, 1000) + "\xE4"},
                                           InvalidText{"GbkInvalidAfterManyPieces", "GBK",
                                                       Repeated("value " + kZhongGbk, 40000) + "\xD6"}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace brixa

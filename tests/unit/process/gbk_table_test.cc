// Every GBK code point through this build's converter (iconv on Linux, code
// page 936 on Windows) against the table that the build machine's iconv
// wrote (gbk_table.py): each alone both ways, then all of them in one text,
// side by side (the single byte 0x80 before a pair) and between ASCII bytes
// that a pair's second byte may equal, whole and in pieces; and GBK with
// faults shown as UTF-8 with U+FFFD for each.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process/process.h"

namespace brixa {
namespace {

struct CodePoint {
  std::string gbk;
  std::optional<std::string> utf8;  // none where iconv refuses the bytes
  std::optional<std::string> back;  // the UTF-8 converted back to GBK
};

std::optional<std::string> Bytes(const std::string& hex) {
  if (hex == "-") return std::nullopt;
  std::string bytes;
  for (std::size_t at = 0; at + 1 < hex.size(); at += 2) {
    bytes += static_cast<char>(std::strtoul(hex.substr(at, 2).c_str(), nullptr, 16));
  }
  return bytes;
}

// The table beside the test program, in the output folder.
const std::vector<CodePoint>& Table() {
  static const std::vector<CodePoint> table = [] {
    std::vector<CodePoint> points;
    std::ifstream file("gbk_table.txt");
    for (std::string gbk, utf8, back; file >> gbk >> utf8 >> back;) {
      points.push_back({*Bytes(gbk), Bytes(utf8), Bytes(back)});
    }
    return points;
  }();
  return table;
}

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (char c : bytes) {
    hex += kDigits[static_cast<unsigned char>(c) >> 4];
    hex += kDigits[static_cast<unsigned char>(c) & 0xF];
  }
  return hex;
}

#ifdef _WIN32
// Code page 936 gives the user-defined areas of GBK, which iconv refuses,
// characters of Unicode's private use area (U+E000 to U+F8FF: EE 80 80 to
// EF A3 BF in UTF-8).
bool IsPrivateUse(const std::string& utf8) {
  return utf8.size() == 3 && Hex(utf8) >= "EE8080" && Hex(utf8) <= "EFA3BF";
}
#endif

// What this build's converter must give for a code point: iconv's answer,
// or on Windows a private-use character for one that iconv refuses.
bool Expected(const CodePoint& point, const std::optional<std::string>& converted) {
#ifdef _WIN32
  if (!point.utf8) return !converted || IsPrivateUse(*converted);
#endif
  return converted == point.utf8;
}

std::optional<std::string> Converted(const char* from, const char* to, const std::string& in) {
  std::string out;
  if (!ConvertText(from, to, in, &out)) return std::nullopt;
  return out;
}

// The pieces of ConvertGbkMarkingFaults, one after the other.
std::string Marked(const std::string& gbk, bool* lossless) {
  std::string joined;
  *lossless = ConvertGbkMarkingFaults(gbk, [&joined](std::string_view piece) { joined.append(piece); });
  return joined;
}

std::string Repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(GbkTableTest, HoldsEveryCandidateCodePoint) {
  // 0x80, then 126 lead bytes with 190 trail bytes each.
  EXPECT_EQ(Table().size(), 1u + 126u * 190u);
  ASSERT_FALSE(Table().empty());
  EXPECT_EQ(Hex(*Table().front().utf8), "E282AC");
}

TEST(GbkTableTest, EachCodePointConvertsAsIconvHasItBothWays) {
  int wrong = 0;
  for (const CodePoint& point : Table()) {
    const std::optional<std::string> utf8 = Converted("GBK", "UTF-8", point.gbk);
    const std::optional<std::string> back = utf8 ? Converted("UTF-8", "GBK", *utf8) : std::nullopt;
    const bool right = Expected(point, utf8) && (!point.utf8 || back == point.back);
    if (!right && ++wrong <= 20) {
      ADD_FAILURE() << Hex(point.gbk) << " gives " << (utf8 ? Hex(*utf8) : "-") << " and back "
                    << (back ? Hex(*back) : "-") << ", iconv " << (point.utf8 ? Hex(*point.utf8) : "-") << " and "
                    << (point.back ? Hex(*point.back) : "-");
    }
  }
  EXPECT_EQ(wrong, 0);
}

// The code points that iconv takes, in one text each way: joined directly,
// each after an ASCII byte equal to some second byte ('@' is 0x40), and each
// after 0x80 (the euro sign, a single byte) and before an ASCII run long
// enough to be copied on its own.
TEST(GbkTableTest, AllCodePointsInOneTextConvertWholeAndInPieces) {
  struct Around {
    std::string before_gbk;
    std::string before_utf8;
    std::string after;
  };
  const std::string euro_utf8 = "\xE2\x82\xAC";
  for (const Around& around : {Around{"", "", ""}, Around{"@", "@", ""},
                               Around{"\x80", euro_utf8, std::string(40, ' ')}}) {
    SCOPED_TRACE("before each code point " + Hex(around.before_gbk) + ", after it " + Hex(around.after));
    std::string gbk;
    std::string utf8;
    for (const CodePoint& point : Table()) {
      if (!point.utf8) continue;
      gbk += around.before_gbk + point.gbk + around.after;
      utf8 += around.before_utf8 + *point.utf8 + around.after;
    }
    EXPECT_TRUE(Converted("GBK", "UTF-8", gbk) == utf8);
    EXPECT_TRUE(Converted("UTF-8", "GBK", utf8) == gbk);
    bool lossless = false;
    EXPECT_TRUE(Marked(gbk, &lossless) == utf8);
    EXPECT_TRUE(lossless);
  }
}

// What is not GBK becomes U+FFFD, one for each byte that starts no
// character and each pair that names none, wherever it lies; the rest is
// converted as it stands.
TEST(GbkTableTest, MarksEachFaultAndConvertsTheRest) {
  const CodePoint* unnamed_pair = nullptr;
  for (const CodePoint& point : Table()) {
    if (!Converted("GBK", "UTF-8", point.gbk)) {
      unnamed_pair = &point;
      break;
    }
  }
#ifdef _WIN32
  // Code page 936 names every pair, where iconv refuses some.
  EXPECT_EQ(unnamed_pair, nullptr);
  const std::string unnamed = "\xFF";
#else
  ASSERT_NE(unnamed_pair, nullptr);
  const std::string unnamed = unnamed_pair->gbk;
#endif
  const std::string zhong_gbk = "\xD6\xD0";
  const std::string zhong = "\xE4\xB8\xAD";
  const std::string mark = "\xEF\xBF\xBD";
  const std::string row = "<ROW N=\"12345\" V=\"" + zhong_gbk + "\" />\n";
  const std::string row_utf8 = "<ROW N=\"12345\" V=\"" + zhong + "\" />\n";
  struct Case {
    const char* label;
    std::string gbk;
    std::string utf8;
  };
  const std::vector<Case> cases = {
      {"ByteThatStartsNothing", "a\xFF" "b", "a" + mark + "b"},
      {"LeadByteAtTheEnd", "ab\xD6", "ab" + mark},
      {"LeadByteBeforeAByteThatEndsNoPair", "\xD6\n" + zhong_gbk, mark + "\n" + zhong},
      {"EuroBeforeAFault", "\x80\xFF\x81\x40", "\xE2\x82\xAC" + mark + "\xE4\xB8\x82"},
      {"PairThatNamesNone", "a" + unnamed + zhong_gbk, "a" + mark + zhong},
      {"TwoFaultsApart", zhong_gbk + "\xFF" + zhong_gbk + unnamed + "x", zhong + mark + zhong + mark + "x"},
      {"FaultsDeepInALongText", Repeated(row, 20000) + "\xFF" + Repeated(row, 9000) + unnamed + Repeated(row, 3),
       Repeated(row_utf8, 20000) + mark + Repeated(row_utf8, 9000) + mark + Repeated(row_utf8, 3)},
      {"OneFaultFirst", "\xFF" + Repeated(row, 30000), mark + Repeated(row_utf8, 30000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    bool lossless = true;
    EXPECT_TRUE(Marked(c.gbk, &lossless) == c.utf8);
    EXPECT_FALSE(lossless);
  }
}

}  // namespace
}  // namespace brixa

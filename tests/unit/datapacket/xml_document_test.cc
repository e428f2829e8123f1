// The pre-scan before RapidXml parses: it reads the text as the parser
// does, so markup-like bytes where the parser sees none do not count, and it
// bounds the nesting and refuses references to U+0000.
#include "datapacket/xml_document.h"

#include <gtest/gtest.h>

#include <string>

namespace brixa {
namespace {

// Elements nested to `depth` (the outermost at depth 1) around `inner`.
std::string Nested(int depth, const std::string& inner) {
  std::string text;
  for (int level = 1; level <= depth; ++level) text += "<e a=\"" + std::to_string(level) + "\">";
  text += inner;
  for (int level = 1; level <= depth; ++level) text += "</e >";
  return text;
}

bool Parses(std::string text) { return ParseXmlInPlace(text.data()) != nullptr; }

struct InnerCase {
  const char* label;
  std::string inner;  // what the deepest element holds
  int levels;         // the levels of elements it adds
};

void PrintTo(const InnerCase& c, std::ostream* os) { *os << c.label; }

class NestingBoundTest : public ::testing::TestWithParam<InnerCase> {};

// Each inner text holds '<' or '>' that the parser takes for no element;
// counted as elements they would put the text past the bound.
TEST_P(NestingBoundTest, AcceptsTheLimitAndRefusesOneLevelMore) {
  const int outer = kMaxXmlDepth - GetParam().levels;
  EXPECT_TRUE(Parses(Nested(outer, GetParam().inner)));
  EXPECT_FALSE(Parses(Nested(outer + 1, GetParam().inner)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NestingBoundTest,
    ::testing::Values(InnerCase{"Nothing", "", 0}, InnerCase{"Text", "a > b &lt;c&gt;", 0},
                      InnerCase{"Comment", "<!-- <x> <y> -->", 0}, InnerCase{"Cdata", "<![CDATA[<x><y>]]>", 0},
                      InnerCase{"ProcessingInstruction", "<?pi <x> ?>", 0},
                      InnerCase{"Doctype", "<!DOCTYPE d [<!ELEMENT x (y)> <!ATTLIST x y CDATA \"<z>\">]>", 0},
                      InnerCase{"OtherDeclaration", "<!x <y>", 0},
                      InnerCase{"AttributeValues", "<f a = \"<x>\" b='<y>\"'\n/>", 1},
                      InnerCase{"ClosedSiblings", "<f><g/></f><f></f >", 2}),
    [](const ::testing::TestParamInfo<InnerCase>& info) { return std::string(info.param.label); });

TEST(NestingBoundTest, EveryTopLevelElementIsMeasured) { EXPECT_FALSE(Parses("<r/>" + Nested(kMaxXmlDepth + 1, ""))); }

TEST(NestingBoundTest, RefusedTextIsLeftUnchanged) {
  const std::string original = Nested(kMaxXmlDepth + 1, "x &amp; y");
  std::string text = original;
  EXPECT_EQ(ParseXmlInPlace(text.data()), nullptr);
  EXPECT_EQ(text, original);
}

struct ReferenceCase {
  const char* label;
  std::string text;
  bool parses;
};

void PrintTo(const ReferenceCase& c, std::ostream* os) { *os << c.label; }

class NulReferenceTest : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(NulReferenceTest, IsRefusedWhereTheParserDecodesIt) { EXPECT_EQ(Parses(GetParam().text), GetParam().parses); }

// The parser reads both forms with the hexadecimal letters as digits and
// sums them up in an unsigned long, which wraps.
INSTANTIATE_TEST_SUITE_P(
    Cases, NulReferenceTest,
    ::testing::Values(ReferenceCase{"DecimalInAttribute", "<r a=\"x&#0;\"/>", false},
                      ReferenceCase{"HexadecimalInSingleQuotes", "<r a='&#x000;'/>", false},
                      ReferenceCase{"NoDigits", "<r a=\"&#;\"/>", false},
                      ReferenceCase{"HexadecimalWithoutDigits", "<r>&#x;</r>", false},
                      ReferenceCase{"WrapsToZero", "<r>&#18446744073709551616;</r>", false},
                      ReferenceCase{"InTextOfAChild", "<r><c>a&#00;</c></r>", false},
                      ReferenceCase{"OtherReferences", "<r a=\"&#48;&#x30;&amp;#0;\">&#38;#0;</r>", true},
                      ReferenceCase{"InComment", "<r><!-- &#0; --></r>", true},
                      ReferenceCase{"InCdata", "<r><![CDATA[&#0;]]></r>", true},
                      ReferenceCase{"InProcessingInstruction", "<r><?pi &#0;?></r>", true},
                      ReferenceCase{"InElementName", "<r&#0;/>", true}),
    [](const ::testing::TestParamInfo<ReferenceCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace brixa

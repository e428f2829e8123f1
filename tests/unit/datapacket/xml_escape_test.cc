// The shared XML escapes: what each set writes for every byte, and that the
// size a writer reserves is the size it then writes.
#include "brixa/xml_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace brixa {
namespace {

std::string Escaped(std::string_view text, const xml_escape::Escapes& escapes) {
  std::string out = "[";
  AppendXmlEscaped(out, text, escapes);
  return out + "]";
}

TEST(XmlEscapeTest, EachSetWritesItsReferences) {
  struct Case {
    std::string text;
    std::string markup;
    std::string controls;
  };
  const Case cases[] = {
      {"", "[]", "[]"},
      {"plain \xd7\xe9\xba\xcf", "[plain \xd7\xe9\xba\xcf]", "[plain \xd7\xe9\xba\xcf]"},
      {"a&b<c\"d>e'f", "[a&amp;b&lt;c&quot;d>e'f]", "[a&amp;b&lt;c&quot;d&gt;e'f]"},
      {std::string("\0\t\n\x1f", 4), std::string("[\0\t\n\x1f]", 6), "[&#0;&#9;&#10;&#31;]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Escaped(c.text, xml_escape::kMarkup), c.markup);
    EXPECT_EQ(Escaped(c.text, xml_escape::kMarkupAndControls), c.controls);
  }
}

TEST(XmlEscapeTest, TheSizeIsTheSizeWrittenForEveryByte) {
  for (const xml_escape::Escapes* escapes : {&xml_escape::kMarkup, &xml_escape::kMarkupAndControls}) {
    for (int c = 0; c < 256; ++c) {
      const std::string text(3, static_cast<char>(c));
      std::string out;
      AppendXmlEscaped(out, text, *escapes);
      EXPECT_EQ(XmlEscapedSize(text, *escapes), out.size()) << c;
      EXPECT_LE(out.size(), 3 * xml_escape::kMaxReferenceSize) << c;
    }
  }
}

}  // namespace
}  // namespace brixa

#include "util/xml_limits.h"

#include <rapidxml/rapidxml.hpp>

#include <cstring>

namespace brixa {
namespace {

// RapidXml's own character classes, so that the scan reads the text as the
// parser does.
using Tables = rapidxml::internal::lookup_tables<0>;
constexpr unsigned char kNotADigit = 0xFF;

bool In(const unsigned char (&table)[256], char c) { return table[static_cast<unsigned char>(c)] != 0; }

// RapidXml's reading of a character reference from just past "&#": the
// decimal digits or, after a lower-case x, the hexadecimal ones (both forms
// take the hexadecimal letters), summed up in an unsigned long that may
// wrap, then ';'. True when that makes code 0.
bool DecodesToNul(const char* p) {
  const unsigned long base = *p == 'x' ? 16 : 10;
  if (base == 16) ++p;
  unsigned long code = 0;
  for (unsigned char digit; (digit = Tables::lookup_digits[static_cast<unsigned char>(*p)]) != kNotADigit; ++p) {
    code = code * base + digit;
  }
  return code == 0 && *p == ';';
}

// True when decoding the references in [begin, end) writes a NUL byte.
bool HasNulReference(const char* begin, const char* end) {
  for (const char* p = begin; (p = static_cast<const char*>(std::memchr(p, '&', end - p))) != nullptr; ++p) {
    if (p[1] == '#' && DecodesToNul(p + 2)) return true;
  }
  return false;
}

// Follows a text as RapidXml's default mode parses it, building nothing and
// keeping only the depth of the element it is in. Where the text breaks the
// grammar, the parser throws and descends no further, so the scan stops
// there and leaves the verdict to the parser.
class Prescan {
 public:
  explicit Prescan(const char* text) : p_(text) {}

  // False when the text is too deep or holds a reference to U+0000.
  bool Run() {
    while (Content() && Markup()) {
    }
    return !refused_;
  }

 private:
  // Each step below answers whether the scan goes on.
  bool Refuse() {
    refused_ = true;
    return false;
  }
  void SkipWhile(const unsigned char (&table)[256]) {
    while (In(table, *p_)) ++p_;
  }
  bool SkipPast(const char* from, const char* terminator) {
    const char* found = std::strstr(from, terminator);
    if (found == nullptr) return false;
    p_ = found + std::strlen(terminator);
    return true;
  }

  // Text up to the next '<', decoded inside an element; outside one the
  // parser refuses any but white space.
  bool Content() {
    const char* markup = std::strchr(p_, '<');
    const char* end = markup != nullptr ? markup : p_ + std::strlen(p_);
    if (depth_ > 0 && HasNulReference(p_, end)) return Refuse();
    p_ = end;
    return markup != nullptr;
  }

  bool Markup() {
    ++p_;
    switch (*p_) {
      case '/':
        return ClosingTag();
      case '?':  // the XML declaration or a processing instruction
        return SkipPast(p_ + 1, "?>");
      case '!':
        return Declaration();
      default:
        return Element();
    }
  }

  bool Declaration() {
    if (std::strncmp(p_, "!--", 3) == 0) return SkipPast(p_ + 3, "-->");
    if (std::strncmp(p_, "![CDATA[", 8) == 0) return SkipPast(p_ + 8, "]]>");
    if (std::strncmp(p_, "!DOCTYPE", 8) == 0 && In(Tables::lookup_whitespace, p_[8])) return Doctype(p_ + 9);
    return SkipPast(p_ + 1, ">");
  }

  // Up to the first '>' outside brackets, which nest.
  bool Doctype(const char* p) {
    for (int brackets = 0; *p != '\0'; ++p) {
      if (*p == '[') {
        ++brackets;
      } else if (*p == ']' && brackets > 0) {
        --brackets;
      } else if (*p == '>' && brackets == 0) {
        p_ = p + 1;
        return true;
      }
    }
    return false;
  }

  bool ClosingTag() {
    if (depth_ == 0) return false;
    ++p_;
    SkipWhile(Tables::lookup_node_name);
    SkipWhile(Tables::lookup_whitespace);
    if (*p_ != '>') return false;
    ++p_;
    --depth_;
    return true;
  }

  // An element one deeper than the one the scan is in, empty or not.
  bool Element() {
    if (depth_ == kMaxXmlDepth) return Refuse();
    const char* name = p_;
    SkipWhile(Tables::lookup_node_name);
    if (p_ == name) return false;
    SkipWhile(Tables::lookup_whitespace);
    while (In(Tables::lookup_attribute_name, *p_)) {
      if (!Attribute()) return false;
    }
    if (p_[0] == '/' && p_[1] == '>') {
      p_ += 2;
      return true;
    }
    if (*p_ != '>') return false;
    ++p_;
    ++depth_;
    return true;
  }

  bool Attribute() {
    ++p_;
    SkipWhile(Tables::lookup_attribute_name);
    SkipWhile(Tables::lookup_whitespace);
    if (*p_ != '=') return false;
    ++p_;
    SkipWhile(Tables::lookup_whitespace);
    const char quote = *p_;
    if (quote != '"' && quote != '\'') return false;
    const char* end = std::strchr(p_ + 1, quote);
    if (end == nullptr) return false;
    if (HasNulReference(p_ + 1, end)) return Refuse();
    p_ = end + 1;
    SkipWhile(Tables::lookup_whitespace);
    return true;
  }

  const char* p_;
  int depth_ = 0;
  bool refused_ = false;
};

// True for a text that needs no scan: with no more '<' than kMaxXmlDepth it
// cannot nest deeper, and without "&#" it holds no character reference.
// Most requests and answers are such texts, and two searches for one byte
// cost far less than following the grammar.
bool PlainlyWithinLimits(const char* text) {
  int markup = 0;
  for (const char* p = text; (p = std::strchr(p, '<')) != nullptr; ++p) {
    if (++markup > kMaxXmlDepth) return false;
  }
  for (const char* p = text; (p = std::strchr(p, '&')) != nullptr; ++p) {
    if (p[1] == '#') return false;
  }
  return true;
}

}  // namespace

bool XmlWithinLimits(const char* text) { return PlainlyWithinLimits(text) || Prescan(text).Run(); }

}  // namespace brixa

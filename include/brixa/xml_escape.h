// The XML escapes of every product of the tree: the query library writes its
// answers, the plug-in its replies and brixa-host its requests with these
// references, and the readers decode the same predefined entities. Header
// only, so that the query library, a product of its own, shares the tables
// without linking any of the plug-in's code.
//
// Values are written between quotation marks ("); every byte that is not
// escaped (GBK included) is kept as it is. Constants and pure functions,
// safe on any thread.
#ifndef BRIXA_XML_ESCAPE_H_
#define BRIXA_XML_ESCAPE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace brixa {
namespace xml_escape {

// The predefined entities of XML and the bytes they stand for.
struct Entity {
  std::string_view reference;
  char byte;
};
inline constexpr Entity kEntities[] = {
    {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};

// The most bytes one byte becomes ("&quot;", "&#31;").
inline constexpr std::size_t kMaxReferenceSize = 6;

// The reference that stands for `c`: its predefined entity, else a decimal
// character reference. Writes at most kMaxReferenceSize bytes at `out` and
// returns their end.
inline char* WriteReference(char* out, unsigned char c) {
  for (const Entity& entity : kEntities) {
    if (static_cast<unsigned char>(entity.byte) != c) continue;
    std::memcpy(out, entity.reference.data(), entity.reference.size());
    return out + entity.reference.size();
  }
  *out++ = '&';
  *out++ = '#';
  if (c >= 100) *out++ = static_cast<char>('0' + c / 100);
  if (c >= 10) *out++ = static_cast<char>('0' + c / 10 % 10);
  *out++ = static_cast<char>('0' + c % 10);
  *out++ = ';';
  return out;
}

// Which bytes a writer replaces, and how many bytes each byte becomes.
struct Escapes {
  std::array<bool, 256> escaped{};
  std::array<uint8_t, 256> sizes{};
};

constexpr Escapes MakeEscapes(bool controls) {
  Escapes escapes{};
  escapes.escaped['&'] = escapes.escaped['<'] = escapes.escaped['"'] = true;
  if (controls) {
    escapes.escaped['>'] = true;
    for (int c = 0; c < 0x20; ++c) escapes.escaped[c] = true;
  }
  for (int c = 0; c < 256; ++c) {
    std::size_t size = 1;
    if (escapes.escaped[c]) {
      size = c < 10 ? 4 : 5;  // "&#N;", "&#NN;"
      for (const Entity& entity : kEntities) {
        if (static_cast<unsigned char>(entity.byte) == c) size = entity.reference.size();
      }
    }
    escapes.sizes[c] = static_cast<uint8_t>(size);
  }
  return escapes;
}

// The markup bytes alone, which cannot stand in a value delimited by '"':
// '&', '<' and '"'. The plug-in's replies and brixa-host's requests.
inline constexpr Escapes kMarkup = MakeEscapes(false);
// The markup bytes, '>' and the control bytes 0 to 31, which attribute-value
// normalisation would turn into spaces: the query library's answers.
inline constexpr Escapes kMarkupAndControls = MakeEscapes(true);

}  // namespace xml_escape

// The number of bytes AppendXmlEscaped appends for `text`, so that a writer
// can reserve its whole output before it writes.
inline std::size_t XmlEscapedSize(std::string_view text, const xml_escape::Escapes& escapes = xml_escape::kMarkup) {
  std::size_t size = 0;
  for (char c : text) size += escapes.sizes[static_cast<unsigned char>(c)];
  return size;
}

inline void AppendXmlEscaped(std::string& out, std::string_view text,
                             const xml_escape::Escapes& escapes = xml_escape::kMarkup) {
  std::size_t kept = 0;  // start of the bytes not yet appended
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (!escapes.escaped[c]) continue;
    char reference[xml_escape::kMaxReferenceSize];
    out.append(text.data() + kept, pos - kept);
    out.append(reference, static_cast<std::size_t>(xml_escape::WriteReference(reference, c) - reference));
    kept = pos + 1;
  }
  out.append(text.data() + kept, text.size() - kept);
}

}  // namespace brixa

#endif  // BRIXA_XML_ESCAPE_H_

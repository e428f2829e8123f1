#include "datapacket/xml_escape.h"

#include <array>
#include <cstdint>

namespace brixa {
namespace {

// The entity reference that stands for each byte, empty for the bytes kept.
constexpr std::array<std::string_view, 256> MakeEntities() {
  std::array<std::string_view, 256> entities{};
  entities['&'] = "&amp;";
  entities['<'] = "&lt;";
  entities['"'] = "&quot;";
  return entities;
}
constexpr std::array<std::string_view, 256> kEntities = MakeEntities();

// How many bytes each byte becomes: 1, or the size of its entity reference.
constexpr std::array<uint8_t, 256> MakeEscapedSizes() {
  std::array<uint8_t, 256> sizes{};
  for (std::size_t c = 0; c < sizes.size(); ++c) {
    sizes[c] = static_cast<uint8_t>(kEntities[c].empty() ? 1 : kEntities[c].size());
  }
  return sizes;
}
constexpr std::array<uint8_t, 256> kEscapedSizes = MakeEscapedSizes();

}  // namespace

std::size_t XmlEscapedSize(std::string_view text) {
  std::size_t size = 0;
  for (char c : text) size += kEscapedSizes[static_cast<unsigned char>(c)];
  return size;
}

void AppendXmlEscaped(std::string& out, std::string_view text) {
  std::size_t kept = 0;  // start of the bytes not yet appended
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    const std::string_view entity = kEntities[static_cast<unsigned char>(text[pos])];
    if (entity.empty()) continue;
    out.append(text.data() + kept, pos - kept).append(entity);
    kept = pos + 1;
  }
  out.append(text.data() + kept, text.size() - kept);
}

}  // namespace brixa

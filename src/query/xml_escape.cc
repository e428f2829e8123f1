#include "query/xml_escape.h"

namespace brixa {
namespace {

// The entity reference that stands for `c`, or empty when `c` is kept.
std::string_view EntityFor(char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '"':
      return "&quot;";
    default:
      return {};
  }
}

}  // namespace

std::size_t XmlEscapedSize(std::string_view text) {
  std::size_t size = 0;
  for (char c : text) {
    const std::size_t entity = EntityFor(c).size();
    size += entity == 0 ? 1 : entity;
  }
  return size;
}

void AppendXmlEscaped(std::string& out, std::string_view text) {
  std::size_t kept = 0;  // start of the bytes not yet appended
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    const std::string_view entity = EntityFor(text[pos]);
    if (entity.empty()) continue;
    out.append(text.substr(kept, pos - kept)).append(entity);
    kept = pos + 1;
  }
  out.append(text.substr(kept));
}

}  // namespace brixa

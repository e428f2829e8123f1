/*
 * Turns a zero-terminated text into a RapidXml tree, or null when it is refused or malformed, and
 * reads names and values by their stored lengths.
 */
#include "datapacket/xml_document.h"

#include <cstring>

namespace brixa {

std::unique_ptr<XmlDocument> ParseXmlInPlace(char* text) {
  if (!XmlWithinLimits(text)) return nullptr;
  auto document = std::make_unique<XmlDocument>();
  try {
    document->parse<rapidxml::parse_default>(text);
  } catch (const rapidxml::parse_error&) {
    // The parser may already have changed part of the text here.
    return nullptr;
  }
  return document;
}

bool HasName(const rapidxml::xml_base<char>& item, std::string_view name) {
  return std::string_view(item.name(), item.name_size()) == name;
}

std::string_view ValueOf(const rapidxml::xml_base<char>& item) {
  return std::string_view(item.value(), item.value_size());
}

}  // namespace brixa

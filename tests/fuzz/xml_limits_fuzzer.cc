// The pre-scan against the parser it guards. On every text that RapidXml
// parses (inputs here are small enough for its recursion), XmlWithinLimits
// accepts exactly when no element is deeper than kMaxXmlDepth and no decoded
// value holds a NUL byte, and ParseXmlInPlace follows it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "datapacket/xml_document.h"

namespace brixa::fuzz {
namespace {

bool HoldsNul(const rapidxml::xml_base<char>& item) {
  return std::memchr(item.value(), '\0', item.value_size()) != nullptr;
}

// True when the parsed document is within the limits; walks the tree
// without recursion.
bool TreeWithinLimits(const XmlDocument& document) {
  std::vector<std::pair<const XmlNode*, int>> pending{{&document, 0}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    if (depth > kMaxXmlDepth || HoldsNul(*node)) return false;
    for (const XmlAttribute* a = node->first_attribute(); a != nullptr; a = a->next_attribute()) {
      if (HoldsNul(*a)) return false;
    }
    for (const XmlNode* child = node->first_node(); child != nullptr; child = child->next_sibling()) {
      pending.emplace_back(child, child->type() == rapidxml::node_element ? depth + 1 : depth);
    }
  }
  return true;
}

}  // namespace
}  // namespace brixa::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brixa::fuzz;
  const std::string text = Bytes(data, size);
  const bool within = brixa::XmlWithinLimits(text.c_str());
  std::string copy = text;
  const auto document = std::make_unique<brixa::XmlDocument>();
  try {
    document->parse<rapidxml::parse_default>(copy.data());
  } catch (const rapidxml::parse_error&) {
    return 0;
  }
  if (within != TreeWithinLimits(*document))
    Fail(within ? "the pre-scan let a text through" : "the pre-scan refused a text");
  std::string again = text;
  if ((brixa::ParseXmlInPlace(again.data()) != nullptr) != within) Fail("ParseXmlInPlace does not follow the pre-scan");
  return 0;
}

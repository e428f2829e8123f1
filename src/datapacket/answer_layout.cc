#include "datapacket/answer_layout.h"

#include <memory>
#include <string>

#include "datapacket/decimal_int.h"

namespace brixa {
namespace {

constexpr std::string_view kRowsStart = "<ROWDATA>";
constexpr std::string_view kRowsEnd = "</ROWDATA";

FieldDef ReadFieldDef(const XmlNode& node) {
  FieldDef field;
  for (const XmlAttribute* attribute = node.first_attribute(); attribute != nullptr;
       attribute = attribute->next_attribute()) {
    if (HasName(*attribute, "attrname")) {
      field.name.assign(ValueOf(*attribute));
    } else if (HasName(*attribute, "fieldtype")) {
      field.fieldType = ReadDecimalInt(ValueOf(*attribute));
    } else if (HasName(*attribute, "WIDTH")) {
      field.width = ReadDecimalInt(ValueOf(*attribute));
    }
  }
  return field;
}

}  // namespace

TableNodes FindTableNodes(const XmlDocument* document) {
  const XmlNode* root = document == nullptr ? nullptr : document->first_node();
  if (root == nullptr) return {};
  return {root->first_node("METADATA"), root->first_node("ROWDATA")};
}

std::vector<FieldDef> ReadFieldDefs(const XmlNode& metadata) {
  std::vector<FieldDef> fields;
  fields.reserve(CountChildren(metadata));
  for (const XmlNode* node = metadata.first_node(); node != nullptr; node = node->next_sibling()) {
    fields.push_back(ReadFieldDef(*node));
  }
  return fields;
}

std::size_t CountChildren(const XmlNode& parent) {
  std::size_t count = 0;
  for (const XmlNode* node = parent.first_node(); node != nullptr; node = node->next_sibling()) ++count;
  return count;
}

// The skeleton is the text with the rows cut out; its ROWDATA must be the
// element whose content started at rowsBegin in the whole text.
bool ReadAnswerLayout(std::string_view text, AnswerLayout* layout) {
  const std::size_t start = text.find(kRowsStart);
  const std::size_t end = text.rfind(kRowsEnd);
  if (start == std::string_view::npos || end == std::string_view::npos || end < start + kRowsStart.size()) {
    return false;
  }
  const std::size_t rows = start + kRowsStart.size();
  std::string skeleton(text.substr(0, rows));
  skeleton.append(text.substr(end));
  const std::unique_ptr<XmlDocument> document = ParseXmlInPlace(skeleton.data());
  const TableNodes table = FindTableNodes(document.get());
  const char* rowsName = skeleton.data() + rows - (kRowsStart.size() - 1);
  if (table.metadata == nullptr || table.rowdata == nullptr || table.rowdata->name() != rowsName) return false;
  layout->fields = ReadFieldDefs(*table.metadata);
  layout->rowsBegin = rows;
  layout->rowsEnd = end;
  return true;
}

}  // namespace brixa

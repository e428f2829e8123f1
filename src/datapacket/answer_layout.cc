#include "datapacket/answer_layout.h"

#include <memory>
#include <string>
#include <utility>

#include "brixa/answer_texts.h"
#include "datapacket/answer_rows.h"
#include "util/decimal_int.h"

namespace brixa {
namespace {

constexpr std::string_view kRowsStart = "<ROWDATA>";
constexpr std::string_view kRowsEnd = "</ROWDATA";
// The query library's own answer, around its field definitions and rows.
using answer_texts::kFieldsEnd;
using answer_texts::kHead;
using answer_texts::kTail;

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

// The field of one FIELD element, read as ReadFieldDef reads its node.
bool ReadLibraryField(AnswerRowReader& reader, FieldDef* field) {
  for (AnswerValue value; reader.NextValue(&value);) {
    if (value.name == "attrname") {
      field->name.assign(value.text);
    } else if (value.name == "fieldtype") {
      field->fieldType = ReadDecimalInt(value.text);
    } else if (value.name == "WIDTH") {
      field->width = ReadDecimalInt(value.text);
    }
  }
  return !reader.Failed();
}

// The text with the rows cut out, parsed; its ROWDATA must be the element
// whose content started at rowsBegin in the whole text.
bool ReadSkeletonLayout(std::string_view text, AnswerLayout* layout) {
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

}  // namespace

// Its fixed texts byte for byte, the FIELD elements by the row reader.
bool ReadLibraryLayout(std::string_view text, AnswerLayout* layout) {
  if (text.size() < kHead.size() + kTail.size() || text.substr(0, kHead.size()) != kHead ||
      text.substr(text.size() - kTail.size()) != kTail) {
    return false;
  }
  const std::size_t fieldsEnd = text.find(kFieldsEnd, kHead.size());
  const std::size_t rowsEnd = text.size() - kTail.size();
  if (fieldsEnd == std::string_view::npos || fieldsEnd + kFieldsEnd.size() > rowsEnd) return false;
  AnswerRowReader reader(text.substr(kHead.size(), fieldsEnd - kHead.size()), "FIELD");
  constexpr std::size_t kUsualFields = 16;  // one allocation for the fields of most answers
  std::vector<FieldDef> fields;
  fields.reserve(kUsualFields);
  while (reader.NextRow()) {
    if (!ReadLibraryField(reader, &fields.emplace_back())) return false;
  }
  if (reader.Failed()) return false;
  layout->fields = std::move(fields);
  layout->rowsBegin = fieldsEnd + kFieldsEnd.size();
  layout->rowsEnd = rowsEnd;
  return true;
}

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

bool ReadAnswerLayout(std::string_view text, AnswerLayout* layout) {
  return ReadLibraryLayout(text, layout) || ReadSkeletonLayout(text, layout);
}

}  // namespace brixa

#include "query/result_set.h"

#include <memory>

#include "query/decimal_int.h"
#include "query/xml_document.h"
#include "util/strings.h"

namespace brixa {
namespace {

// The METADATA and ROWDATA children of the document's first node; null
// where there is none.
struct TableNodes {
  const XmlNode* metadata = nullptr;
  const XmlNode* rowdata = nullptr;
};

TableNodes FindTableNodes(const XmlDocument* document) {
  const XmlNode* root = document == nullptr ? nullptr : document->first_node();
  if (root == nullptr) return {};
  return {root->first_node("METADATA"), root->first_node("ROWDATA")};
}

// Any child node defines a field, also text or CDATA, which has no
// attributes. A later attribute of the same name wins.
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

void ReadFields(const XmlNode& metadata, std::vector<FieldDef>& fields) {
  for (const XmlNode* node = metadata.first_node(); node != nullptr; node = node->next_sibling()) {
    fields.push_back(ReadFieldDef(*node));
  }
}

std::size_t CountChildren(const XmlNode& parent) {
  std::size_t count = 0;
  for (const XmlNode* node = parent.first_node(); node != nullptr; node = node->next_sibling()) ++count;
  return count;
}

// Stores the spans of the row's attribute values by position into `spans`
// (fieldCount of them); false when the row has more values than fields.
bool ReadRow(const XmlNode& row, const char* text, std::size_t fieldCount, ValueSpan* spans) {
  std::size_t position = 0;
  for (const XmlAttribute* attribute = row.first_attribute(); attribute != nullptr;
       attribute = attribute->next_attribute(), ++position) {
    if (position == fieldCount) return false;
    spans[position] = ValueSpan{static_cast<std::size_t>(attribute->value() - text), attribute->value_size()};
  }
  return true;
}

// Every child node is a row, also text or CDATA, whose values stay empty.
// All spans are allocated at once, before the first row is read.
bool ReadRows(const XmlNode& rowdata, const char* text, std::size_t fieldCount, std::vector<ValueSpan>& values,
              uint32_t& rowCount) {
  const std::size_t rows = CountChildren(rowdata);
  if (fieldCount != 0 && rows > values.max_size() / fieldCount) return false;
  values.assign(rows * fieldCount, ValueSpan{});
  ValueSpan* spans = values.data();
  for (const XmlNode* row = rowdata.first_node(); row != nullptr; row = row->next_sibling()) {
    if (!ReadRow(*row, text, fieldCount, spans)) return false;
    spans += fieldCount;
  }
  rowCount = static_cast<uint32_t>(rows);
  return true;
}

}  // namespace

int32_t ResultSet::Load(const std::string& text) {
  Clear();
  text_ = text;
  const std::unique_ptr<XmlDocument> document = ParseXmlInPlace(text_.data());
  const TableNodes table = FindTableNodes(document.get());
  if (table.metadata != nullptr && table.rowdata != nullptr) {
    ReadFields(*table.metadata, fields_);
    if (ReadRows(*table.rowdata, text_.data(), fields_.size(), values_, rowCount_)) {
      currentRow_ = 1;
      return 0;
    }
  }
  Clear();
  return -1;
}

const ResultCell* ResultSet::CellAt(int32_t fieldIndex) {
  const uint32_t index = static_cast<uint32_t>(fieldIndex);
  if (!HasCurrentRow() || index >= FieldCount()) return nullptr;
  cell_.field = &fields_[index];
  cell_.value.assign(ValueAt(currentRow_, index));
  return &cell_;
}

int32_t ResultSet::FindField(std::string_view name) const {
  for (std::size_t index = 0; index < fields_.size(); ++index) {
    const std::string& candidate = fields_[index].name;
    if (candidate.size() == name.size() && MatchAt(candidate.data(), name.data(), name.size(), true)) {
      return static_cast<int32_t>(index);
    }
  }
  return -1;
}

const ResultCell* ResultSet::CellByName(std::string_view name) { return CellAt(FindField(name)); }

std::string_view ResultSet::ValueAt(uint32_t row, uint32_t fieldIndex) const {
  const ValueSpan& span = values_[(static_cast<std::size_t>(row) - 1) * fields_.size() + fieldIndex];
  return std::string_view(text_.data() + span.offset, span.length);
}

void ResultSet::Clear() {
  currentRow_ = 0;
  fields_.clear();
  values_.clear();
  rowCount_ = 0;
  text_.clear();
}

}  // namespace brixa

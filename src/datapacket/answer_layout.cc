#include "datapacket/answer_layout.h"

#include <cstring>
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
      // Copied at once, because the views in value last only until the next NextValue call.
      field->name.assign(value.text);
    } else if (value.name == "fieldtype") {
      field->fieldType = ReadDecimalInt(value.text);
    } else if (value.name == "WIDTH") {
      field->width = ReadDecimalInt(value.text);
    }
  }
  // NextValue returns false both at the element's end and on a bad form; only Failed tells them
  // apart.
  return !reader.Failed();
}

// The value of an attribute that stands as it is, up to its closing
// quotation mark, `text` moved past that mark; false where the value holds
// a reference, '<' or NUL, which only the row reader reads.
bool TakePlainValue(std::string_view& text, std::string_view* value) {
  std::size_t end = 0;
  for (; end < text.size(); ++end) {
    const char c = text[end];
    if (c == '"') break;
    if (c == '&' || c == '<' || c == '\0') return false;
  }
  if (end == text.size()) return false;
  *value = text.substr(0, end);
  text.remove_prefix(end + 1);
  return true;
}

bool TakeText(std::string_view& text, std::string_view expected) {
  if (text.size() < expected.size() || std::memcmp(text.data(), expected.data(), expected.size()) != 0) return false;
  text.remove_prefix(expected.size());
  return true;
}

// One FIELD element exactly as the query library writes it, with a name
// without references: what the row reader would read from it, in a fraction
// of its steps. False where the element differs in any way.
bool TakeWrittenField(std::string_view& text, FieldDef* field) {
  std::string_view name, type, width;
  if (!TakeText(text, "<FIELD attrname=\"") || !TakePlainValue(text, &name) || !TakeText(text, " fieldtype=\"") ||
      !TakePlainValue(text, &type) || !TakeText(text, " WIDTH=\"") || !TakePlainValue(text, &width) ||
      !TakeText(text, "/>\n")) {
    return false;
  }
  field->name.assign(name);
  field->fieldType = ReadDecimalInt(type);
  field->width = ReadDecimalInt(width);
  return true;
}

// The FIELD elements the query library writes, read by TakeWrittenField
// where each has that form, otherwise by the row reader.
bool ReadLibraryFields(std::string_view text, std::vector<FieldDef>* fields) {
  for (std::string_view rest = text; !rest.empty();) {
    if (!TakeWrittenField(rest, &fields->emplace_back())) {
      fields->clear();
      AnswerRowReader reader(text, "FIELD");
      while (reader.NextRow()) {
        if (!ReadLibraryField(reader, &fields->emplace_back())) return false;
      }
      return !reader.Failed();
    }
  }
  return true;
}

// The text with the rows cut out, parsed; its ROWDATA must be the element
// whose content started at rowsBegin in the whole text.
bool ReadSkeletonLayout(std::string_view text, AnswerLayout* layout) {
  const std::size_t start = text.find(kRowsStart);
  const std::size_t end = text.rfind(kRowsEnd);
  // An end tag found before the start tag is refused; end equal to start plus 9 is an empty row
  // range and passes.
  if (start == std::string_view::npos || end == std::string_view::npos || end < start + kRowsStart.size()) {
    return false;
  }
  const std::size_t rows = start + kRowsStart.size();
  // For <D><METADATA/><ROWDATA><ROW/></ROWDATA></D>, start is 14, rows 23 and end 29, so the
  // skeleton loses only <ROW/>. Declared before the document, it outlives the nodes that point
  // into it.
  std::string skeleton(text.substr(0, rows));
  skeleton.append(text.substr(end));
  const std::unique_ptr<XmlDocument> document = ParseXmlInPlace(skeleton.data());
  const TableNodes table = FindTableNodes(document.get());
  // RapidXml names point into the parsed buffer, so comparing addresses proves which element was
  // found. In the example the name lies at 23 - 8 = 15; a <ROWDATA> inside a comment or CDATA
  // section would not match.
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
  constexpr std::size_t kUsualFields = 16;  // one allocation for the fields of most answers
  std::vector<FieldDef> fields;
  fields.reserve(kUsualFields);
  if (!ReadLibraryFields(text.substr(kHead.size(), fieldsEnd - kHead.size()), &fields)) return false;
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

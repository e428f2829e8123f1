/*
 * Holds a reply against the table it should carry by rebuilding the expected text piece by piece
 * and consuming the reply from the front, so that a missing, extra or misplaced byte fails. The
 * same reply then goes through the host's own reader, which must arrive at the same status and
 * values. Separately, an answer is read straight from the XML tree into a plain table, which
 * serves as the reference for a loaded ResultSet. Both directions compare decoded values, and
 * mismatches end in Fail.
 */
#include "reply_check.h"

#include <cctype>
#include <memory>
#include <string_view>

#include "fuzz_support.h"
#include "util/decimal_int.h"
#include "query/request_status.h"
#include "datapacket/reply_reader.h"
#include "datapacket/xml_document.h"
#include "util/strings.h"

namespace brixa::fuzz {
namespace {

// A reply with data has a line break right after <DATAPACKET>, so it can't begin with this head;
// that is what lets the head alone tell the two kinds apart.
constexpr std::string_view kFailureHead = "<DATAPACKET><ErrorMsg code=\"-1\" msg=\"";
constexpr std::string_view kFailureTail = "\"/></DATAPACKET>";

bool StartsWith(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

// Reads a reply from the front, failing at the first byte that is not the
// expected one.
class ReplyReader {
 public:
  explicit ReplyReader(std::string_view reply) : rest_(reply) {}

  void Expect(std::string_view text) {
    if (!StartsWith(rest_, text))
      Fail("reply has \"" + std::string(rest_.substr(0, 80)) + "\" for \"" + std::string(text.substr(0, 80)) + "\"");
    // Dropping the matched text makes the next call start right behind it, so the calls must
    // follow the order of the reply.
    rest_.remove_prefix(text.size());
  }

  // An attribute value up to the next quotation mark, with the three
  // references of the writer decoded; fails where a byte is not escaped.
  std::string EscapedValue() {
    std::string value;
    // The closing quotation mark stays in rest_, and the caller's next Expect must begin with it.
    // A value that runs to the end of the reply also leaves the loop, and that next Expect then
    // fails on the empty rest.
    while (!rest_.empty() && rest_.front() != '"') {
      if (rest_.front() == '<' || rest_.front() == '\0') Fail("unescaped byte in a reply value");
      if (rest_.front() == '&') {
        value += Reference();
      } else {
        value += rest_.front();
        rest_.remove_prefix(1);
      }
    }
    return value;
  }

  void ExpectEnd() const {
    if (!rest_.empty()) Fail("reply goes on after its end: " + std::string(rest_.substr(0, 80)));
  }

 private:
  char Reference() {
    // Each reference is consumed whole and decoded once: "&amp;lt;" gives '&' and then the plain
    // characters "lt;", so the value is "&lt;" and not "<".
    for (auto [reference, byte] : {std::pair{"&amp;", '&'}, std::pair{"&lt;", '<'}, std::pair{"&quot;", '"'}}) {
      if (StartsWith(rest_, reference)) {
        rest_.remove_prefix(std::string_view(reference).size());
        return byte;
      }
    }
    // No return follows, so this relies on Fail not coming back, as does the null check in
    // CellValue.
    Fail("a lone ampersand in a reply value");
  }

  // A view into the caller's string, which must outlive the reader.
  std::string_view rest_;
};

// Rows count from 1 and fields from 0. The call moves the table's current row, which is why the
// table is passed as non-const throughout.
std::string CellValue(ResultSet& table, uint32_t row, uint32_t field) {
  table.SetCurrentRow(row);
  const ResultCell* cell = table.CellAt(static_cast<int32_t>(field));
  if (cell == nullptr) Fail("a cell inside the table is missing");
  return cell->value;
}

// Every value is followed by a quotation mark and a blank, the last one too, so a row with one
// field reads <ROW ID="1" /> and a line break.
void CheckRowLine(ReplyReader& reader, ResultSet& table, const std::vector<std::string>& names, uint32_t row) {
  reader.Expect("<ROW ");
  for (uint32_t field = 0; field < names.size(); ++field) {
    reader.Expect(names[field] + "=\"");
    if (reader.EscapedValue() != CellValue(table, row, field)) Fail("a value differs in the reply");
    reader.Expect("\" ");
  }
  reader.Expect("/>\n");
}

// Takes the attributes in whatever order they come; a repeated one overwrites the earlier, and an
// absent one leaves the member as FieldDef initialises it.
FieldDef ReadFieldDef(const XmlNode& node) {
  FieldDef field;
  for (const XmlAttribute* a = node.first_attribute(); a != nullptr; a = a->next_attribute()) {
    if (HasName(*a, "attrname")) field.name.assign(ValueOf(*a));
    if (HasName(*a, "fieldtype")) field.fieldType = ReadDecimalInt(ValueOf(*a));
    if (HasName(*a, "WIDTH")) field.width = ReadDecimalInt(ValueOf(*a));
  }
  return field;
}

// A name that the host's reader of replies takes as a row's attribute name
// whatever the parser's own classes: ASCII letters, digits, '_', '-', '.'
// and the bytes from 0x80 on. The plug-in writes row attributes under the
// fields' names as they are, so a reply with another name is no XML that
// any reader takes.
bool IsPlainName(std::string_view name) {
  for (char c : name) {
    // std::isalnum is undefined for negative values other than EOF, which a plain char from 0x80
    // on can be.
    const auto byte = static_cast<unsigned char>(c);
    if (!(std::isalnum(byte) || byte == '_' || byte == '-' || byte == '.' || byte >= 0x80)) return false;
  }
  return !name.empty();
}

// The host's reader of replies (datapacket/reply_reader.h) reads the status
// and, in a reply with data, every value in place.
void CheckHostReading(const std::string& reply, int32_t code, ResultSet* table) {
  ::brixa::ReplyReader host(reply);
  if (!host.ReadHead()) Fail("the host's reader refuses a reply: " + host.problem());
  if (host.code() != code) Fail("the host's reader reads another status code");
  // A null table stands for the failure reply: no fields are expected and the row loop doesn't
  // run.
  const uint32_t fields = table == nullptr ? 0 : table->FieldCount();
  if (host.fields().size() != fields) Fail("the host's reader reads another number of fields");
  for (uint32_t row = 1; table != nullptr && row <= table->RowCount(); ++row) {
    if (!host.NextRow()) Fail("the host's reader misses a row: " + host.problem());
    for (uint32_t field = 0; field < fields; ++field) {
      if (host.values()[field] != CellValue(*table, row, field)) Fail("the host's reader reads another value");
    }
  }
  // One more NextRow must find nothing, and the empty problem tells a regular end from a stop on
  // an error.
  if (host.NextRow() || !host.problem().empty()) Fail("the host's reader reads more than the rows");
}

}  // namespace

bool LooksLikeFailureReply(const std::string& reply) { return StartsWith(reply, kFailureHead); }

void CheckFailureReply(const std::string& reply) {
  ReplyReader reader(reply);
  reader.Expect(kFailureHead);
  reader.EscapedValue();
  reader.Expect(kFailureTail);
  reader.ExpectEnd();
  CheckHostReading(reply, -1, nullptr);
}

void CheckDataReply(const std::string& reply, ResultSet& table) {
  ReplyReader reader(reply);
  reader.Expect(std::string("<DATAPACKET>\n<ErrorMsg code=\"0\" msg=\"") + kNormalStatusMessage + "\"/>\n<METADATA>\n");
  std::vector<std::string> names;
  for (uint32_t index = 0; index < table.FieldCount(); ++index) {
    const FieldDef& field = table.FieldAt(index);
    names.push_back(field.name);
    // Raised in the copy only. The row lines use the same raised names, so names must be filled
    // before CheckRowLine runs.
    RaiseAsciiLetters(names.back().data(), names.back().size());
    reader.Expect("<FIELD attrname=\"");
    if (reader.EscapedValue() != names.back()) Fail("a field name differs in the reply");
    reader.Expect("\" fieldtype=\"" + std::to_string(field.fieldType) + "\" WIDTH=\"" + std::to_string(field.width) +
                  "\"/>\n");
  }
  reader.Expect("</METADATA>\n<ROWDATA>\n");
  for (uint32_t row = 1; row <= table.RowCount(); ++row) CheckRowLine(reader, table, names, row);
  reader.Expect("</ROWDATA>\n</DATAPACKET>");
  reader.ExpectEnd();
  // A single name that isn't plain skips the host's reading of the whole reply; the byte-by-byte
  // check above has already been made.
  for (const std::string& name : names) {
    if (!IsPlainName(name)) return;
  }
  CheckHostReading(reply, 0, &table);
}

PlainTable ReadPlainTable(const std::string& answer) {
  // Parsing writes into its buffer and the tree points into it, so the answer is copied first and
  // every value is copied out before text goes away.
  std::string text = answer;
  const std::unique_ptr<XmlDocument> document = ParseXmlInPlace(text.data());
  const XmlNode* root = document == nullptr ? nullptr : document->first_node();
  const XmlNode* metadata = root == nullptr ? nullptr : root->first_node("METADATA");
  const XmlNode* rowdata = root == nullptr ? nullptr : root->first_node("ROWDATA");
  PlainTable table;
  if (metadata == nullptr || rowdata == nullptr) return table;
  for (const XmlNode* node = metadata->first_node(); node != nullptr; node = node->next_sibling()) {
    table.fields.push_back(ReadFieldDef(*node));
  }
  for (const XmlNode* node = rowdata->first_node(); node != nullptr; node = node->next_sibling()) {
    // Sized by the fields read above, so a row with fewer attributes ends in empty strings: with
    // two fields, <ROW id="2"/> becomes "2" and "".
    std::vector<std::string>& row = table.rows.emplace_back(table.fields.size());
    std::size_t position = 0;
    for (const XmlAttribute* a = node->first_attribute(); a != nullptr; a = a->next_attribute(), ++position) {
      // An attribute beyond the last field makes the answer unreadable; a fresh table is returned
      // so that no rows read so far remain in it.
      if (position == row.size()) return PlainTable();
      row[position].assign(ValueOf(*a));
    }
  }
  table.readable = true;
  return table;
}

void CheckSameTable(ResultSet& table, const PlainTable& expected) {
  // The counts come first because the loops below index expected by the loaded table's counts.
  // `readable` isn't consulted: an unreadable reading is compared as an empty table.
  if (table.FieldCount() != expected.fields.size() || table.RowCount() != expected.rows.size()) {
    Fail("Load read another number of fields or rows");
  }
  for (uint32_t field = 0; field < table.FieldCount(); ++field) {
    const FieldDef& got = table.FieldAt(field);
    const FieldDef& want = expected.fields[field];
    if (got.name != want.name || got.fieldType != want.fieldType || got.width != want.width) {
      Fail("Load read another field definition");
    }
  }
  for (uint32_t row = 1; row <= table.RowCount(); ++row) {
    for (uint32_t field = 0; field < table.FieldCount(); ++field) {
      // Loaded rows start at 1 and the vector at 0, so row 1 is held against rows[0].
      if (CellValue(table, row, field) != expected.rows[row - 1][field]) Fail("Load read another value");
    }
  }
}

}  // namespace brixa::fuzz

/*
 * Converts a DATAPACKET reply to JSON or CSV in one pass, without building a tree. ReplyWalker
 * takes tags from TagReader and attributes from AttributeReader, checks their order, and hands
 * status, fields and rows to a writer. Row values travel as raw views into the reply, which must
 * therefore outlive the walk, and the writers decode their references. Output is appended while
 * reading, so after a false return the target may hold the beginning of a document.
 */
#include "host/commands/reply_formats.h"

#include <array>
#include <charconv>
#include <cstring>
#include <vector>

#include "host/cli/charset.h"
#include "util/decimal_int.h"

namespace brixa::host {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// One tag of the reply: <name ...>, <name .../> or </name>, with the raw
// text of its attributes.
struct Tag {
  // Both views point into the reader's text and are valid only as long as that text is.
  std::string_view name;
  std::string_view attributes;
  bool closing = false;
  bool empty = false;
};

// Reads the tags of a text one after the other. The text between tags must
// be white space; attribute values may hold any byte but their quote.
class TagReader {
 public:
  explicit TagReader(std::string_view text) : text_(text) {}

  // False at the end of the text, or with *problem set at anything that is
  // not a tag.
  bool Next(Tag* tag, std::string* problem) {
    SkipBlanks();
    if (at_ == text_.size()) return false;
    if (text_[at_] != '<') return Fail("text outside the elements", problem);
    std::size_t end = TagEnd(at_ + 1);
    if (end == std::string_view::npos) return Fail("an unfinished tag", problem);
    std::string_view inside = text_.substr(at_ + 1, end - at_ - 1);
    at_ = end + 1;
    *tag = Tag();
    // A last slash counts as self-closing only outside quotes: <ROW a="x/"> ends in a quote and is
    // an open tag, while <ROW a="x"/> is an empty one.
    if (!inside.empty() && inside.front() == '/') {
      tag->closing = true;
      inside.remove_prefix(1);
    } else if (!inside.empty() && inside.back() == '/') {
      tag->empty = true;
      inside.remove_suffix(1);
    }
    std::size_t name_end = 0;
    while (name_end < inside.size() && !IsBlank(inside[name_end])) ++name_end;
    tag->name = inside.substr(0, name_end);
    tag->attributes = inside.substr(name_end);
    return true;
  }

  bool AtEnd() {
    SkipBlanks();
    return at_ == text_.size();
  }

 private:
  void SkipBlanks() {
    while (at_ < text_.size() && IsBlank(text_[at_])) ++at_;
  }

  // The position of the '>' that ends the tag whose text starts at `from`,
  // quoted attribute values skipped.
  std::size_t TagEnd(std::size_t from) const {
    for (std::size_t i = from; i < text_.size(); ++i) {
      char c = text_[i];
      if (c == '>') return i;
      if (c == '"' || c == '\'') {
        // Jumps to the matching quote, so a '>' or the other kind of quote inside a value does not
        // end the tag. The loop's increment then steps past the closing quote.
        const void* quote = std::memchr(text_.data() + i + 1, c, text_.size() - i - 1);
        if (quote == nullptr) return std::string_view::npos;
        i = static_cast<const char*>(quote) - text_.data();
      }
    }
    return std::string_view::npos;
  }

  static bool Fail(const char* what, std::string* problem) {
    *problem = std::string("the reply is not a DATAPACKET document: ") + what;
    return false;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// The attributes of a tag in document order: name="raw value".
class AttributeReader {
 public:
  explicit AttributeReader(std::string_view text) : text_(text) {}

  // False at the end, or when the rest is not an attribute (malformed()).
  bool Next(std::string_view* name, std::string_view* raw) {
    // Blanks are allowed on both sides of the equals sign and either quote may be used, so a = '1'
    // reads as name a and value 1.
    SkipBlanks();
    if (at_ == text_.size()) return false;
    std::size_t name_begin = at_;
    while (at_ < text_.size() && text_[at_] != '=' && !IsBlank(text_[at_])) ++at_;
    *name = text_.substr(name_begin, at_ - name_begin);
    SkipBlanks();
    if (at_ == text_.size() || text_[at_] != '=') return Malformed();
    ++at_;
    SkipBlanks();
    if (at_ == text_.size() || (text_[at_] != '"' && text_[at_] != '\'')) return Malformed();
    std::size_t close = text_.find(text_[at_], at_ + 1);
    if (close == std::string_view::npos) return Malformed();
    *raw = text_.substr(at_ + 1, close - at_ - 1);
    at_ = close + 1;
    // A value with no name before it, as in ="x", is also refused.
    return !name->empty() || Malformed();
  }

  bool malformed() const { return malformed_; }

 private:
  void SkipBlanks() {
    while (at_ < text_.size() && IsBlank(text_[at_])) ++at_;
  }
  bool Malformed() {
    // Next returns false both at the end and on an error, so a caller that must tell them apart
    // asks malformed() after its loop.
    malformed_ = true;
    return false;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  bool malformed_ = false;
};

// The UTF-8 bytes of a code point, into `out`; their number.
std::size_t EncodeUtf8(uint32_t code, char* out) {
  // The caller provides room for 4 bytes. Each byte after the first carries 6 bits: 0x4E2D takes
  // the three-byte branch and becomes E4 B8 AD.
  if (code < 0x80) {
    out[0] = static_cast<char>(code);
    return 1;
  }
  if (code < 0x800) {
    out[0] = static_cast<char>(0xC0 | (code >> 6));
    out[1] = static_cast<char>(0x80 | (code & 0x3F));
    return 2;
  }
  if (code < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (code >> 12));
    out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (code & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (code >> 18));
  out[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (code & 0x3F));
  return 4;
}

// The character that a reference "&...;" names, as UTF-8 into `out`; 0 for
// a text that is no reference (it then stays as it is).
std::size_t DecodeReference(std::string_view reference, char* out) {
  static constexpr std::array<std::pair<std::string_view, char>, 5> kPredefined = {
      {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}}};
  // The reference comes without its '&' and ';', and names are compared with their case, so AMP is
  // not a reference.
  for (const auto& [name, character] : kPredefined) {
    if (reference == name) {
      out[0] = character;
      return 1;
    }
  }
  if (reference.size() < 2 || reference[0] != '#') return 0;
  // Both #65 and #x41 give the letter A. A capital X is not taken as hexadecimal and fails as a
  // decimal digit.
  bool hex = reference[1] == 'x';
  std::string_view digits = reference.substr(hex ? 2 : 1);
  uint32_t code = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
  // All the digits must be consumed, so #12a is no reference; nor are zero, values that overflow,
  // and values above the last Unicode code point.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || code == 0 ||
      code > 0x10FFFF) {
    return 0;
  }
  return EncodeUtf8(code, out);
}

// Hands `out` the decoded value of a raw attribute value, in runs.
template <typename Out>
void DecodeValue(std::string_view raw, Out&& out) {
  // The value "a&amp;b&x" arrives as the runs a, &, b, & and x. Each run must be used during the
  // call, since a decoded one lies in a local buffer.
  while (!raw.empty()) {
    std::size_t amp = raw.find('&');
    if (amp == std::string_view::npos) {
      out(raw);
      return;
    }
    if (amp > 0) out(raw.substr(0, amp));
    raw.remove_prefix(amp);
    std::size_t semicolon = raw.find(';');
    char decoded[4];
    std::size_t size = semicolon == std::string_view::npos ? 0 : DecodeReference(raw.substr(1, semicolon - 1), decoded);
    // Only the '&' itself is passed on, and the search resumes right behind it. In "&&lt;" the
    // first '&' stays as it is and the rest still decodes to '<'.
    if (size == 0) {
      out(raw.substr(0, 1));
      raw.remove_prefix(1);
    } else {
      out(std::string_view(decoded, size));
      raw.remove_prefix(semicolon + 1);
    }
  }
}

std::string DecodedValue(std::string_view raw) {
  std::string value;
  DecodeValue(raw, [&](std::string_view run) { value.append(run); });
  return value;
}

struct Field {
  std::string name;
  int32_t type = 0;
  int32_t width = 0;
};

Field ReadField(std::string_view attributes) {
  Field field;
  AttributeReader reader(attributes);
  std::string_view name, raw;
  // Attributes may come in any order and unknown ones are skipped; a missing type or width stays
  // 0.
  while (reader.Next(&name, &raw)) {
    if (name == "attrname") field.name = DecodedValue(raw);
    if (name == "fieldtype") field.type = ReadDecimalInt(raw);
    if (name == "WIDTH") field.width = ReadDecimalInt(raw);
  }
  return field;
}

bool ReadStatus(const Tag& tag, ReplyStatus* status, std::string* problem) {
  AttributeReader reader(tag.attributes);
  std::string_view name, raw;
  bool has_code = false;
  while (reader.Next(&name, &raw)) {
    if (name == "code") {
      auto [end, error] = std::from_chars(raw.data(), raw.data() + raw.size(), status->code);
      // The whole value must be an integer: -1 is accepted, while an empty value, +1 or "1 "
      // leaves the status without a readable code.
      has_code = error == std::errc() && end == raw.data() + raw.size();
    }
    if (name == "msg") status->message = DecodedValue(raw);
  }
  if (has_code && !reader.malformed()) return true;
  *problem = "the reply's status element has no readable code";
  return false;
}

// Reads a reply and hands its parts to a writer, which has
//   Begin(status), Fields(fields), Row(fields, raw values), End().
class ReplyWalker {
 public:
  explicit ReplyWalker(std::string_view reply) : tags_(reply) {}

  template <typename Writer>
  bool Walk(Writer& writer, ReplyStatus* status, std::string* problem) {
    Tag tag;
    // The accepted order is an open DATAPACKET, an empty ErrorMsg, optionally METADATA followed by
    // ROWDATA, and the closing DATAPACKET. The writer is called only once the status has been
    // read.
    if (!Expect(&tag, "DATAPACKET", kOpen, problem) || !Expect(&tag, "ErrorMsg", kEmpty, problem) ||
        !ReadStatus(tag, status, problem)) {
      return false;
    }
    writer.Begin(*status);
    if (!Read(&tag, problem)) return false;
    if (tag.name == "METADATA" && !tag.closing) {
      if (!ReadFields(tag, problem)) return false;
      writer.Fields(fields_);
      // An empty <ROWDATA/> is a result without rows; ReadRows must not run for it, as there is no
      // closing tag to find.
      if (!Expect(&tag, "ROWDATA", kOpenOrEmpty, problem) || (!tag.empty && !ReadRows(writer, problem))) return false;
      if (!Read(&tag, problem)) return false;
    } else {
      // Fields is called even without metadata, because JsonWriter closes its fields array and
      // opens its rows array there.
      writer.Fields(fields_);
    }
    if (tag.name != "DATAPACKET" || !tag.closing) return Unexpected(tag, problem);
    // Anything but white space after the closing tag makes the reply invalid, although the writer
    // has by then received all rows.
    if (!tags_.AtEnd()) return Unexpected(tag, problem);
    writer.End();
    return true;
  }

 private:
  enum Shape { kOpen, kEmpty, kOpenOrEmpty };

  bool Read(Tag* tag, std::string* problem) {
    if (tags_.Next(tag, problem)) return true;
    // TagReader leaves *problem untouched at the end of the text, which is how the end is told
    // from a bad tag. Callers must therefore pass in an empty string.
    if (problem->empty()) *problem = "the reply ends before </DATAPACKET>";
    return false;
  }

  bool Expect(Tag* tag, std::string_view name, Shape shape, std::string* problem) {
    if (!Read(tag, problem)) return false;
    // A closing tag never fits. For an open or an empty shape, the tag's own form must agree
    // exactly.
    bool shape_fits = !tag->closing && (shape == kOpenOrEmpty || tag->empty == (shape == kEmpty));
    return (tag->name == name && shape_fits) || Unexpected(*tag, problem);
  }

  static bool Unexpected(const Tag& tag, std::string* problem) {
    *problem = "the reply is not a DATAPACKET document: unexpected <" + std::string(tag.closing ? "/" : "") +
               std::string(tag.name) + ">";
    return false;
  }

  bool ReadFields(const Tag& metadata, std::string* problem) {
    // A self-closed METADATA has no closing tag to wait for and yields an empty field list.
    if (metadata.empty) return true;
    Tag tag;
    while (Read(&tag, problem)) {
      if (tag.closing) return tag.name == "METADATA" || Unexpected(tag, problem);
      if (!tag.empty) return Unexpected(tag, problem);
      // Each self-closed tag up to the closing METADATA adds one field, and their order fixes
      // which row value belongs to which field.
      fields_.push_back(ReadField(tag.attributes));
    }
    return false;
  }

  template <typename Writer>
  bool ReadRows(Writer& writer, std::string* problem) {
    Tag tag;
    while (Read(&tag, problem)) {
      if (tag.closing) return tag.name == "ROWDATA" || Unexpected(tag, problem);
      if (!tag.empty) return Unexpected(tag, problem);
      if (!ReadRow(tag.attributes, problem)) return false;
      // The row's views sit in values_, which the next row overwrites, so a writer must use them
      // before it returns.
      writer.Row(fields_, values_);
    }
    return false;
  }

  bool ReadRow(std::string_view attributes, std::string* problem) {
    // Clears what the previous row left. A row with fewer values than fields then ends in empty
    // values instead of old ones.
    values_.assign(fields_.size(), std::string_view());
    AttributeReader reader(attributes);
    std::string_view name, raw;
    std::size_t count = 0;
    while (reader.Next(&name, &raw)) {
      // Values are matched to fields by position, not by attribute name, so a surplus value has no
      // field and would be written past the end of the vector.
      if (count == values_.size()) {
        *problem = "the reply has a row with more values than fields";
        return false;
      }
      values_[count++] = raw;
    }
    if (!reader.malformed()) return true;
    *problem = "the reply has a malformed row";
    return false;
  }

  TagReader tags_;
  std::vector<Field> fields_;
  std::vector<std::string_view> values_;
};

// The JSON escape of each byte: 0 for a byte that stands for itself.
constexpr std::array<char, 256> JsonEscapes() {
  std::array<char, 256> escapes{};
  // All control characters get the long form first, and the five with a short escape are then
  // overwritten, so this loop must come first. Bytes from 0x80 up stay 0, which lets UTF-8
  // sequences through unchanged.
  for (int c = 0; c < 0x20; ++c) escapes[c] = 'u';
  escapes['\b'] = 'b';
  escapes['\f'] = 'f';
  escapes['\n'] = 'n';
  escapes['\r'] = 'r';
  escapes['\t'] = 't';
  escapes['"'] = '"';
  escapes['\\'] = '\\';
  return escapes;
}

void AppendJsonEscaped(std::string_view text, std::string* out) {
  static constexpr std::array<char, 256> kEscapes = JsonEscapes();
  static constexpr char kHex[] = "0123456789abcdef";
  // Start of the run not yet copied. Plain bytes are appended in whole runs, only when an escape
  // or the end of the text is reached.
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char escape = kEscapes[static_cast<unsigned char>(text[i])];
    if (escape == 0) continue;
    out->append(text.data() + plain, i - plain);
    plain = i + 1;
    if (escape != 'u') {
      out->append({'\\', escape});
      continue;
    }
    unsigned char c = static_cast<unsigned char>(text[i]);
    out->append({'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]});
  }
  out->append(text.data() + plain, text.size() - plain);
}

void AppendJsonString(std::string_view text, std::string* out) {
  out->push_back('"');
  AppendJsonEscaped(text, out);
  out->push_back('"');
}

bool IsNumericType(int32_t type) { return type == 2 || type == 3; }

class JsonWriter {
 public:
  explicit JsonWriter(std::string* out) : out_(out) {}

  // The three methods build one object between them: this one leaves the fields array open, Fields
  // closes it and opens rows, and End closes the rest. They give valid JSON only in that order.
  void Begin(const ReplyStatus& status) {
    out_->append("{\"status\":{\"code\":").append(std::to_string(status.code)).append(",\"message\":");
    AppendJsonString(status.message, out_);
    out_->append("},\"fields\":[");
  }

  void Fields(const std::vector<Field>& fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      out_->append(i == 0 ? "{\"name\":" : ",{\"name\":");
      AppendJsonString(fields[i].name, out_);
      out_->append(",\"type\":").append(std::to_string(fields[i].type));
      out_->append(",\"width\":").append(std::to_string(fields[i].width)).push_back('}');
    }
    out_->append("],\"rows\":[");
  }

  void Row(const std::vector<Field>& fields, const std::vector<std::string_view>& values) {
    out_->append(first_row_ ? "[" : ",[");
    first_row_ = false;
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) out_->push_back(',');
      // The declared type alone is not enough. An empty value, 007 or 1. is not a JSON number and
      // would break the document, so it is written as a string.
      if (IsNumericType(fields[i].type) && IsJsonNumber(values[i])) {
        out_->append(values[i]);
        continue;
      }
      out_->push_back('"');
      // Decoding comes before escaping: &quot; first becomes a quote, which is then written as \".
      // The two functions work run by run, without an intermediate copy.
      DecodeValue(values[i], [this](std::string_view run) { AppendJsonEscaped(run, out_); });
      out_->push_back('"');
    }
    out_->push_back(']');
  }

  void End() { out_->append("]}"); }

 private:
  std::string* out_;
  bool first_row_ = true;
};

class CsvWriter {
 public:
  explicit CsvWriter(std::string* out) : out_(out) {}

  // A non-zero status suppresses the header and all rows, so the CSV text of such a reply stays
  // empty.
  void Begin(const ReplyStatus& status) { failed_ = status.code != 0; }

  void Fields(const std::vector<Field>& fields) {
    if (failed_ || fields.empty()) return;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) out_->push_back(',');
      AppendField(fields[i].name);
    }
    out_->append("\r\n");
  }

  void Row(const std::vector<Field>&, const std::vector<std::string_view>& values) {
    if (failed_) return;
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) out_->push_back(',');
      // A value without '&' needs no decoding and is written straight from the reply.
      if (values[i].find('&') == std::string_view::npos) {
        AppendField(values[i]);
        continue;
      }
      value_.clear();
      // AppendField decides about quotes from the whole value, so the runs are joined first. The
      // buffer is a member so that its memory is reused from value to value.
      DecodeValue(values[i], [this](std::string_view run) { value_.append(run); });
      AppendField(value_);
    }
    out_->append("\r\n");
  }

  void End() {}

 private:
  // A number as a spreadsheet reads one: [+-]?digits(.digits)?([eE][+-]?digits)?
  static bool IsSpreadsheetNumber(std::string_view text) {
    std::size_t i = 0;
    auto sign = [&] {
      if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    };
    auto digits = [&] {
      std::size_t begin = i;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
      return i > begin;
    };
    // For -12.5e3 each part is consumed up to the end, so it is a number. For -1+2 the scan stops
    // at the plus sign with text left over, so it is not.
    sign();
    if (!digits()) return false;
    if (i < text.size() && text[i] == '.' && (++i, !digits())) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E') && (++i, sign(), !digits())) return false;
    return i == text.size();
  }

  static bool RunsAsFormula(std::string_view text) {
    // A spreadsheet may evaluate a cell that begins with one of these characters. Real numbers are
    // exempt, so -5 stays as it is while =A1 is written with an apostrophe in front.
    static constexpr std::string_view kFormulaStarts = "=+-@\t\r";
    return !text.empty() && kFormulaStarts.find(text.front()) != std::string_view::npos &&
           !IsSpreadsheetNumber(text);
  }

  static bool NeedsQuotes(std::string_view text) {
    static constexpr std::array<bool, 256> kSpecial = [] {
      std::array<bool, 256> special{};
      for (unsigned char c : {',', '"', '\r', '\n'}) special[c] = true;
      return special;
    }();
    for (char c : text) {
      if (kSpecial[static_cast<unsigned char>(c)]) return true;
    }
    return false;
  }

  void AppendField(std::string_view text) {
    bool guard = RunsAsFormula(text);
    if (!NeedsQuotes(text)) {
      if (guard) out_->push_back('\'');
      out_->append(text);
      return;
    }
    // The apostrophe goes inside the quotes, as part of the value, and each inner quote is
    // doubled: =a,"b" becomes "'=a,""b""".
    out_->push_back('"');
    if (guard) out_->push_back('\'');
    for (char c : text) {
      if (c == '"') out_->push_back('"');
      out_->push_back(c);
    }
    out_->push_back('"');
  }

  std::string* out_;
  std::string value_;
  bool failed_ = false;
};

}  // namespace

// Case does not matter, and an unknown name gives nullopt, so a caller must test the result before
// using it.
std::optional<ReplyFormat> ReplyFormatNamed(std::string_view name) {
  if (EqualIgnoringCase(name, "xml")) return ReplyFormat::kXml;
  if (EqualIgnoringCase(name, "json")) return ReplyFormat::kJson;
  if (EqualIgnoringCase(name, "csv")) return ReplyFormat::kCsv;
  return std::nullopt;
}

const char* ReplyFormatMediaType(ReplyFormat format) {
  switch (format) {
    case ReplyFormat::kJson:
      return "application/json";
    case ReplyFormat::kCsv:
      return "text/csv";
    case ReplyFormat::kXml:
      break;
  }
  return "application/xml";
}

bool IsJsonNumber(std::string_view text) {
  std::size_t i = 0;
  auto digits = [&] {
    std::size_t begin = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i - begin;
  };
  if (i < text.size() && text[i] == '-') ++i;
  // A leading zero must stand alone before the point or exponent: 0.5 passes, but in 012 the scan
  // stops after the zero and the final length test fails.
  if (i < text.size() && text[i] == '0') {
    ++i;
  } else if (digits() == 0) {
    return false;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  // The scan has to reach the end, so trailing blanks or letters make the text no number; 12 and
  // -0.5e+3 pass.
  return i == text.size();
}

bool ReplyToJson(std::string_view reply, std::string* json, ReplyStatus* status, std::string* problem) {
  // Rows as arrays drop the names that every row line of the reply repeats.
  json->reserve(json->size() + reply.size() / 2);
  JsonWriter writer(json);
  return ReplyWalker(reply).Walk(writer, status, problem);
}

bool PluginReplyAs(ReplyFormat format, std::string_view gbk_reply, std::string* text, ReplyStatus* status,
                   std::string* problem, bool* lossless) {
  // Conversion comes before parsing because the JSON escapes look at single bytes, and the second
  // byte of a GBK character can equal a backslash.
  std::string utf8 = FromPluginOrKeep(std::string(gbk_reply), false, lossless);
  return format == ReplyFormat::kJson ? ReplyToJson(utf8, text, status, problem)
                                      : ReplyToCsv(utf8, text, status, problem);
}

bool ReplyToCsv(std::string_view reply, std::string* csv, ReplyStatus* status, std::string* problem) {
  // The size is only a first guess that saves reallocations; the text still grows as needed and is
  // appended to what *csv already holds.
  csv->reserve(csv->size() + reply.size() / 2);
  CsvWriter writer(csv);
  return ReplyWalker(reply).Walk(writer, status, problem);
}

}  // namespace brixa::host

/*
 * Turns a plug-in reply in GBK into JSON or CSV in UTF-8, a piece at a time, so that a long result
 * need not be held whole. Start must succeed first: it reads the status and field names that the
 * head needs. Next then moves part_ through head, rows and tail, appending what it makes to the
 * caller's string. The conversions share converter_, value_ and lossless_ without a lock, so one
 * formatter serves one reply on one thread. PluginReplyAs runs the same steps to the end for
 * callers that want a single string.
 */
#include "host/commands/reply_formats.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "host/cli/charset.h"
#include "process/text_runs.h"

namespace brixa::host {
namespace {

// The JSON escape of each byte: 0 for a byte that stands for itself.
constexpr std::array<char, 256> JsonEscapes() {
  std::array<char, 256> escapes{};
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

// A number as a spreadsheet reads one: [+-]?digits(.digits)?([eE][+-]?digits)?
bool IsSpreadsheetNumber(std::string_view text) {
  std::size_t i = 0;
  auto sign = [&] {
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  };
  auto digits = [&] {
    std::size_t begin = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i > begin;
  };
  sign();
  if (!digits()) return false;
  // The comma steps over the point before digits are demanded, so "1." fails; ".5" has already
  // failed above for want of a leading digit.
  if (i < text.size() && text[i] == '.' && (++i, !digits())) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E') && (++i, sign(), !digits())) return false;
  return i == text.size();
}

// A leading sign alone does not make a formula: "-12.5" is a number and stays as it is, while
// "-1+2" stops being one at the second sign and is guarded.
bool RunsAsFormula(std::string_view text) {
  static constexpr std::string_view kFormulaStarts = "=+-@\t\r";
  return !text.empty() && kFormulaStarts.find(text.front()) != std::string_view::npos &&
         !IsSpreadsheetNumber(text);
}

bool NeedsQuotes(std::string_view text) {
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

void AppendCsvField(std::string_view text, bool guard_formulas, std::string* out) {
  // The apostrophe is part of the field, so it goes inside any quotes: =SUM(A1,B1) becomes
  // "'=SUM(A1,B1)", while =A1 needs no quotes and becomes '=A1.
  bool guard = guard_formulas && RunsAsFormula(text);
  if (!NeedsQuotes(text)) {
    if (guard) out->push_back('\'');
    out->append(text);
    return;
  }
  out->push_back('"');
  if (guard) out->push_back('\'');
  for (char c : text) {
    if (c == '"') out->push_back('"');
    out->push_back(c);
  }
  out->push_back('"');
}

}  // namespace

ReplyFormatter::ReplyFormatter(ReplyFormat format, std::string_view gbk_reply, const FormatOptions& options)
    : format_(format), options_(options), reader_(gbk_reply) {}

bool ReplyFormatter::Start(std::string* problem) {
  if (!reader_.ReadHead()) {
    *problem = reader_.problem();
    part_ = Part::kDone;
    return false;
  }
  status_.code = reader_.code();
  // The conversion stands left of && so that it still runs once lossless_ is false; the other way
  // round, texts after the first fault would stay empty.
  lossless_ = converter_.Append(reader_.message(), &status_.message) && lossless_;
  for (const ReplyField& field : reader_.fields()) {
    std::string& name = names_.emplace_back();
    lossless_ = converter_.Append(field.name, &name) && lossless_;
  }
  return true;
}

bool ReplyFormatter::Next(std::string* piece, std::string* problem) {
  if (part_ == Part::kDone) return false;
  const std::size_t start = piece->size();
  if (part_ == Part::kHead) {
    AppendHead(piece);
    part_ = Part::kRows;
  }
  // Size is measured from start because the caller's string may already hold earlier pieces. It is
  // checked between rows only, so a piece can exceed the limit by part of a row; part_ then stays
  // at kRows and the next call goes on there.
  while (part_ == Part::kRows && piece->size() - start < kFormatPieceBytes) {
    if (reader_.NextRow()) {
      AppendRow(piece);
    } else if (!reader_.problem().empty()) {
      *problem = reader_.problem();
      part_ = Part::kDone;
      return false;
    } else {
      part_ = Part::kTail;
    }
  }
  if (part_ == Part::kTail) {
    AppendTail(piece);
    part_ = Part::kDone;
  }
  return piece->size() > start || part_ != Part::kDone;
}

// The result views gbk itself when that is plain ASCII, else value_, which the next conversion
// overwrites: use it before calling Utf8 again.
std::string_view ReplyFormatter::Utf8(std::string_view gbk) {
  if (AsciiRunEnd(gbk.data(), gbk.data() + gbk.size()) == gbk.data() + gbk.size()) return gbk;
  value_.clear();
  lossless_ = converter_.Append(gbk, &value_) && lossless_;
  return value_;
}

void ReplyFormatter::AppendHead(std::string* out) {
  if (format_ == ReplyFormat::kCsv) {
    if (status_.code != 0 || names_.empty()) return;
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (i > 0) out->push_back(',');
      AppendCsvField(names_[i], options_.csv_guard, out);
    }
    out->append("\r\n");
    return;
  }
  out->append("{\"status\":{\"code\":").append(std::to_string(status_.code)).append(",\"message\":");
  AppendJsonString(status_.message, out);
  out->append("},\"fields\":[");
  const std::vector<ReplyField>& fields = reader_.fields();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    out->append(i == 0 ? "{\"name\":" : ",{\"name\":");
    AppendJsonString(names_[i], out);
    out->append(",\"type\":").append(std::to_string(fields[i].type));
    out->append(",\"width\":").append(std::to_string(fields[i].width)).push_back('}');
  }
  out->append("],\"rows\":[");
}

void ReplyFormatter::AppendRow(std::string* out) {
  const std::vector<ReplyField>& fields = reader_.fields();
  const std::vector<std::string_view>& values = reader_.values();
  if (format_ == ReplyFormat::kCsv) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) out->push_back(',');
      AppendCsvField(Utf8(values[i]), options_.csv_guard, out);
    }
    out->append("\r\n");
    return;
  }
  // Whether a comma is due is kept in a member, since the rows of one array may be spread over
  // several calls of Next.
  out->append(first_row_ ? "[" : ",[");
  first_row_ = false;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out->push_back(',');
    // A number is copied digit for digit, so 12.50 keeps its last zero. A value in a numeric field
    // that JSON would not take as a number, such as an empty one or 007, becomes a string instead
    // of breaking the document.
    if (IsNumericType(fields[i].type) && IsJsonNumber(values[i]) && !AsString(fields[i].type, values[i])) {
      out->append(values[i]);
      continue;
    }
    AppendJsonString(Utf8(values[i]), out);
  }
  out->push_back(']');
}

bool ReplyFormatter::AsString(int32_t type, std::string_view number) const {
  return options_.json_bigint_strings && type == 2 && IsBeyondDoubleIntegers(number);
}

void ReplyFormatter::AppendTail(std::string* out) {
  if (format_ == ReplyFormat::kJson) out->append("]}");
}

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
  // After a leading zero no further digit is taken, so "007" stops at index 1 and fails the length
  // check at the end, while "0.7" passes.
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
  return i == text.size();
}

bool IsBeyondDoubleIntegers(std::string_view text) {
  // 2^53: 16 digits. A JSON integer has no leading zeros.
  static constexpr std::string_view kLimit = "9007199254740992";
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  // Without leading zeros, a longer number is the larger one, and at equal length text order is
  // number order: 9007199254740993 is beyond the limit, 9007199254740992 is not. No conversion
  // means no overflow, however long the text.
  return text.size() > kLimit.size() || (text.size() == kLimit.size() && text > kLimit);
}

bool PluginReplyAs(ReplyFormat format, std::string_view gbk_reply, std::string* text, ReplyStatus* status,
                   std::string* problem, bool* lossless, const FormatOptions& options) {
  ReplyFormatter formatter(format, gbk_reply, options);
  bool read = formatter.Start(problem);
  while (read && formatter.Next(text, problem)) {
  }
  // Next returns false both at the end and on a fault; only *problem tells them apart, so it must
  // be empty when this function is called.
  read = read && problem->empty();
  *status = formatter.status();
  if (lossless != nullptr) *lossless = formatter.lossless();
  return read;
}

}  // namespace brixa::host

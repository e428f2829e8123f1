// The plug-in's reply in the forms that scripts, notebooks and spreadsheets
// take besides DATAPACKET XML: JSON and CSV, UTF-8.
//
// Both read the reply as the plug-in writes it (GBK) in place, with the
// plug-in's own reader of its replies (datapacket/reply_reader.h), and write
// each value converted on the way: no copy of the reply and no UTF-8 text of
// all of it, which may hold hundreds of megabytes. The text comes in pieces
// of about kFormatPieceBytes, so that a writer hands each on as it is made.
#ifndef BRIXA_HOST_COMMANDS_REPLY_FORMATS_H_
#define BRIXA_HOST_COMMANDS_REPLY_FORMATS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datapacket/reply_reader.h"
#include "process/process.h"

namespace brixa::host {

enum class ReplyFormat { kXml, kJson, kCsv };

// "xml", "json" or "csv" (any letter case); nullopt for any other name.
std::optional<ReplyFormat> ReplyFormatNamed(std::string_view name);
// The media type of a format: "application/xml", "application/json" or
// "text/csv".
const char* ReplyFormatMediaType(ReplyFormat format);

// The status element of a reply, UTF-8: code 0 with "正常" for a reply with
// data, -1 and the reason for a failure reply.
struct ReplyStatus {
  int32_t code = 0;
  std::string message;
};

// How the JSON and CSV forms are written, beyond their format. Requests
// and command lines may set its switches; a default value is the forms as
// described below.
struct FormatOptions {
  // CSV: the leading apostrophe before a text that would run as a formula.
  // Off for a program that reads the values themselves.
  bool csv_guard = true;
  // JSON: an integer of a field of type 2 beyond what a double holds
  // exactly (below -2^53 or above 2^53) as a string, so that a reader that
  // takes every number as a double (JavaScript, jq) keeps its digits.
  bool json_bigint_strings = false;
};

// A piece grows to at least this size (or the end of the text) before it is
// handed on; a row is never split, so one row larger than this makes one
// larger piece.
inline constexpr std::size_t kFormatPieceBytes = 64 * 1024;

// JSON is one object:
//   {"status":{"code":0,"message":"..."},
//    "fields":[{"name":"N","type":2,"width":10},...],
//    "rows":[[1,"text",...],...]}
// Values of fields of type 2 (integers) and 3 (decimals) are JSON numbers
// where their text is one, strings otherwise; every other value is a string,
// and an empty value (the query library's NULL) is "". With
// FormatOptions::json_bigint_strings, an integer of type 2 beyond +-2^53 is
// a string too. A failure reply has its status, no fields and no rows.
//
// CSV is RFC 4180: a header row of the field names, then one record per
// row, each line ended by CR LF; a value holding a comma, a quotation mark
// or a line end is quoted, a quotation mark doubled. A text that a
// spreadsheet would run as a formula (it begins with = + - @, a tab or a
// carriage return and is not a number) gets a leading apostrophe, unless
// FormatOptions::csv_guard is off. A failure
// reply writes nothing; its status tells it.
//
// Bytes that are not GBK text become U+FFFD (lossless() then false).
//
// Ownership and threading: reads `gbk_reply`, which must outlive it; one
// thread at a time.
class ReplyFormatter {
 public:
  ReplyFormatter(ReplyFormat format, std::string_view gbk_reply, const FormatOptions& options = FormatOptions());
  ReplyFormatter(const ReplyFormatter&) = delete;
  ReplyFormatter& operator=(const ReplyFormatter&) = delete;

  // Reads the reply's status and fields. False, with *problem saying what,
  // when the reply is not of the plug-in's form.
  bool Start(std::string* problem);
  const ReplyStatus& status() const { return status_; }

  // Appends the next piece of the text to *piece. False when the text is
  // done (nothing appended), or with *problem set where a row turned out
  // not to be of the plug-in's form (what came before it was handed on).
  bool Next(std::string* piece, std::string* problem);

  bool lossless() const { return lossless_; }

 private:
  enum class Part { kHead, kRows, kTail, kDone };

  // A value as UTF-8: itself when it is ASCII alone, else its conversion,
  // which lives until the next call.
  std::string_view Utf8(std::string_view gbk);
  void AppendHead(std::string* out);
  void AppendRow(std::string* out);
  void AppendTail(std::string* out);
  // Whether a JSON number of a field of `type` goes as a string.
  bool AsString(int32_t type, std::string_view number) const;

  ReplyFormat format_;
  FormatOptions options_;
  ReplyReader reader_;
  GbkToUtf8 converter_;
  ReplyStatus status_;
  std::vector<std::string> names_;  // of the fields, UTF-8
  std::string value_;               // one converted value, UTF-8
  Part part_ = Part::kHead;
  bool first_row_ = true;
  bool lossless_ = true;
};

// The whole text at once (a small reply, or a caller that keeps it anyway):
// appends to *text, with *status; false as Start and Next are.
bool PluginReplyAs(ReplyFormat format, std::string_view gbk_reply, std::string* text, ReplyStatus* status,
                   std::string* problem, bool* lossless = nullptr, const FormatOptions& options = FormatOptions());

// True when `text` is a number as JSON writes one: -?(0|[1-9][0-9]*)
// (.[0-9]+)?([eE][+-]?[0-9]+)?
bool IsJsonNumber(std::string_view text);

// True when `text` is an integer as JSON writes one (-?(0|[1-9][0-9]*))
// below -2^53 or above 2^53, where doubles no longer hold every integer.
bool IsBeyondDoubleIntegers(std::string_view text);

}  // namespace brixa::host

#endif  // BRIXA_HOST_COMMANDS_REPLY_FORMATS_H_

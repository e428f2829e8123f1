// The plug-in's reply in the forms that scripts, notebooks and spreadsheets
// take besides DATAPACKET XML: JSON and CSV.
//
// Both read the reply as brixa-host shows it, UTF-8 (FromPluginOrKeep of
// charset.h), in one pass over its text and without a tree of the whole
// reply, which may hold hundreds of megabytes. They read the form that the
// plug-in writes: DATAPACKET with its status element ErrorMsg, then METADATA
// with one FIELD per column and ROWDATA with one ROW per row, the row's
// values by position. Values are decoded from their XML escapes.
#ifndef BRIXA_HOST_COMMANDS_REPLY_FORMATS_H_
#define BRIXA_HOST_COMMANDS_REPLY_FORMATS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brixa::host {

enum class ReplyFormat { kXml, kJson, kCsv };

// "xml", "json" or "csv" (any letter case); nullopt for any other name.
std::optional<ReplyFormat> ReplyFormatNamed(std::string_view name);
// The media type of a format: "application/xml", "application/json" or
// "text/csv".
const char* ReplyFormatMediaType(ReplyFormat format);

// The status element of a reply: code 0 with "正常" for a reply with data,
// -1 and the reason for a failure reply.
struct ReplyStatus {
  int32_t code = 0;
  std::string message;
};

// One JSON object, UTF-8:
//   {"status":{"code":0,"message":"..."},
//    "fields":[{"name":"N","type":2,"width":10},...],
//    "rows":[[1,"text",...],...]}
// Values of fields of type 2 (integers) and 3 (decimals) are JSON numbers
// where their text is one, strings otherwise; every other value is a string,
// and an empty value (the query library's NULL) is "". A failure reply has
// its status, no fields and no rows. Appends to *json; false, with *problem
// saying what, when `reply` is not of the plug-in's form (*json then holds
// a part of the object).
bool ReplyToJson(std::string_view reply, std::string* json, ReplyStatus* status, std::string* problem);

// RFC 4180 CSV, UTF-8: a header row of the field names, then one record per
// row, each line ended by CR LF; a value holding a comma, a quotation mark
// or a line end is quoted, a quotation mark doubled. A text that a
// spreadsheet would run as a formula (it begins with = + - @, a tab or a
// carriage return and is not a number) gets a leading apostrophe. A failure
// reply appends nothing; *status tells it. False as for ReplyToJson.
bool ReplyToCsv(std::string_view reply, std::string* csv, ReplyStatus* status, std::string* problem);

// The plug-in's reply as it writes it (GBK) in JSON or CSV (`format` is
// one of the two): converted to UTF-8 first, bytes that are not GBK text as
// U+FFFD (*lossless, when given, then false), then ReplyToJson or
// ReplyToCsv.
bool PluginReplyAs(ReplyFormat format, std::string_view gbk_reply, std::string* text, ReplyStatus* status,
                   std::string* problem, bool* lossless = nullptr);

// True when `text` is a number as JSON writes one: -?(0|[1-9][0-9]*)
// (.[0-9]+)?([eE][+-]?[0-9]+)?
bool IsJsonNumber(std::string_view text);

}  // namespace brixa::host

#endif  // BRIXA_HOST_COMMANDS_REPLY_FORMATS_H_

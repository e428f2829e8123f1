// What brixa-host serve reads from an HTTP request besides its body: where
// to listen, the charsets of the request and of the reply, and the request
// fields of the query string.
#ifndef BRIXA_HOST_SERVE_HTTP_QUERY_H_
#define BRIXA_HOST_SERVE_HTTP_QUERY_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "host/cli/charset.h"
#include "host/commands/reply_formats.h"

namespace brixa::host {

struct ListenAddress {
  std::string host;
  int port = 0;
};

// "HOST:PORT" or "[IPV6]:PORT", PORT from 0 to 65535; nullopt otherwise.
std::optional<ListenAddress> ParseListenAddress(std::string_view text);

// Whether `origin` is one that an Origin header carries: "http://" or
// "https://", a host, at most a port; no path, no blank.
bool IsOriginText(std::string_view origin);

// Whether `url` is an origin (IsOriginText) followed by nothing or by a path
// ("/..." without blanks or control bytes).
bool IsPublicUrl(std::string_view url);

// The charset of a label that names UTF-8 or GBK, as the WHATWG encoding
// labels and the IANA aliases have them ("utf8", "unicode-1-1-utf-8",
// "gb2312", "x-gbk", "cp936", "windows-936", ...), ASCII case ignored;
// nullopt for any other.
std::optional<Charset> CharsetOfLabel(std::string_view label);

// The charset of a Content-Type's charset parameter (a label as above),
// UTF-8 when it has none; nullopt for any charset other than UTF-8 and GBK.
std::optional<Charset> RequestCharset(std::string_view content_type);

// The charset of the reply: the one of UTF-8 and GBK that an Accept-Charset
// prefers (highest q, the first listed among equals), else the request's.
Charset ReplyCharset(std::string_view accept_charset, Charset request);

// The format that a request asks for: `format_field` ("xml", "json" or
// "csv", the query-string field format) when given, else the media type of
// the Accept header with the highest q among application/json, text/csv
// and application/xml (text/xml, application/*, */* also mean xml), else
// xml. nullopt for a format field that names none of the three.
std::optional<ReplyFormat> RequestedFormat(std::string_view format_field, std::string_view accept);

// The request fields that the query string may set.
struct RequestFields {
  int32_t corporation_id = 0;
  int32_t department_id = 0;
  std::string format;     // empty when not given
  FormatOptions options;  // csv_guard=on|off, json_bigint=number|string
};

// The names of the request fields, as a refusal lists them.
inline constexpr char kRequestFieldNames[] = "corporationId, departmentId, format, csv_guard and json_bigint";

// The fields of a request target's query string ("/query?a=1&b=%E4%B8%AD"),
// decoded. False with the reason in *problem for a malformed query string or
// a field given twice.
bool ParseQueryFields(std::string_view target, std::map<std::string, std::string>* fields, std::string* problem);

// Moves the request fields (kRequestFieldNames) of *query into *fields and
// leaves the others. False with the reason in *problem for an id that is not
// a 32-bit decimal integer, or a switch of the formats other than its two
// values.
bool TakeRequestFields(std::map<std::string, std::string>* query, RequestFields* fields, std::string* problem);

// The value of the query field `name` as a 32-bit decimal integer; false
// with the reason in *problem when it is not one.
bool ParseInt32Field(const std::string& name, const std::string& value, int32_t* number, std::string* problem);

// Fills the fields from the request fields of a request target
// ("/query?corporationId=1"). False with the reason in *problem as
// ParseQueryFields and TakeRequestFields, and for any other field.
bool ParseRequestFields(std::string_view target, RequestFields* fields, std::string* problem);

// A path with its %XX escapes decoded ('+' stays itself); nullopt when an
// escape is broken.
std::optional<std::string> PercentDecodedPath(std::string_view path);

// Why a body in UTF-8 does not become GBK: "the body is not valid UTF-8",
// or the first character that has no GBK form ("the body holds U+AC00 at
// byte 5, which has no GBK form").
std::string Utf8BodyRefusal(const std::string& body);

// The fields of a query string ("a=1&b=%E4%B8%AD"), %XX escapes and '+'
// for space decoded; false when an escape is broken.
bool ParseQueryString(std::string_view text, std::multimap<std::string, std::string>* fields);

}  // namespace brixa::host

#endif  // BRIXA_HOST_SERVE_HTTP_QUERY_H_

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
  std::string format;  // empty when not given
};

// Fills the fields from the query-string fields corporationId,
// departmentId and format of a request target ("/query?corporationId=1").
// False with the reason in *problem for a malformed query string, any other
// field, a field given twice, or an id that is not a 32-bit decimal integer.
bool ParseRequestFields(std::string_view target, RequestFields* fields, std::string* problem);

// Why a body in UTF-8 does not become GBK: "the body is not valid UTF-8",
// or the first character that has no GBK form ("the body holds U+AC00 at
// byte 5, which has no GBK form").
std::string Utf8BodyRefusal(const std::string& body);

// The fields of a query string ("a=1&b=%E4%B8%AD"), %XX escapes and '+'
// for space decoded; false when an escape is broken.
bool ParseQueryString(std::string_view text, std::multimap<std::string, std::string>* fields);

}  // namespace brixa::host

#endif  // BRIXA_HOST_SERVE_HTTP_QUERY_H_

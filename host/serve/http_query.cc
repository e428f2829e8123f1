/*
 * Turns the texts that come with a request, and a listen address, into typed values, keeping no
 * state between calls. Header values are cut by Split into trimmed views, and the two negotiating
 * functions weigh the items by Quality, where the first of equals wins. A request target goes
 * through three steps: its query string is split and decoded, repeated names are refused, and then
 * each recognised field is taken out of the map, so that whatever remains is unknown. Input that
 * does not parse comes back as nullopt, or as false, with the reason in *problem where the
 * function has one. Output maps may be partly filled by then, so callers must drop them on false.
 */
#include "host/serve/http_query.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <map>
#include <vector>

namespace brixa::host {
namespace {

// The result is a view into the caller's text and lives only as long as that does. Text of nothing
// but blanks gives an empty view.
std::string_view Trim(std::string_view text) {
  std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  // A non-blank byte is known to exist here, so find_last_not_of cannot fail. "  a b " has begin 2
  // and last 4, so 3 bytes remain: "a b".
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// Returns at least one part, even for empty text, which is why callers may read item[0] unchecked.
// Empty parts are kept: "a;;b" gives "a", "" and "b".
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t end = text.find(separator); end != std::string_view::npos; end = text.find(separator)) {
    parts.push_back(Trim(text.substr(0, end)));
    text.remove_prefix(end + 1);
  }
  parts.push_back(Trim(text));
  return parts;
}

template <typename Integer>
bool ParseInteger(std::string_view text, Integer* value) {
  // The whole text must be the number: from_chars skips no blanks and takes no '+', and stop ==
  // end refuses trailing bytes. An out-of-range number leaves *value as it was, but "12x" has
  // already stored 12 when this returns false, so *value counts only on true.
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, *value);
  return !text.empty() && error == std::errc() && stop == end;
}

// The value of a parameter "name=value" (quotes removed) if it has that name.
std::optional<std::string_view> ParameterValue(std::string_view parameter, std::string_view name) {
  std::size_t equals = parameter.find('=');
  // The name is compared without regard to case and blanks around '=' are allowed, so "Charset =
  // utf-8" matches "charset".
  if (equals == std::string_view::npos || !EqualIgnoringCase(Trim(parameter.substr(0, equals)), name)) {
    return std::nullopt;
  }
  std::string_view value = Trim(parameter.substr(equals + 1));
  // The size check keeps a lone quote, which is both front and back, from being taken for a pair.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  return value;
}

// The q of an Accept-Charset item's parameters: 1 unless one says otherwise.
double Quality(const std::vector<std::string_view>& item) {
  // Starts at 1 because item[0] is the charset or media type itself. Text that strtod cannot read
  // gives 0, which the callers treat as not acceptable.
  for (std::size_t i = 1; i < item.size(); ++i) {
    if (auto q = ParameterValue(item[i], "q")) return std::strtod(std::string(*q).c_str(), nullptr);
  }
  return 1;
}

// Returns the digit's value from 0 to 15, not a character: 'b' gives 11.
std::optional<char> HexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<char>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<char>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<char>(c - 'A' + 10);
  return std::nullopt;
}

// Which '+' means a space: in a query string's parts, not in a path.
enum class Plus { kSpace, kPlus };

// A text with %XX escapes decoded, and '+' as `plus` says; nullopt for a
// broken escape.
std::optional<std::string> Decoded(std::string_view text, Plus plus = Plus::kSpace) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i] == '+' && plus == Plus::kSpace ? ' ' : text[i];
      continue;
    }
    // Both digits must lie within the text: "%41" passes with i + 2 = 2 below size 3, while "%4"
    // has size 2 and is refused.
    if (i + 2 >= text.size()) return std::nullopt;
    std::optional<char> high = HexDigit(text[i + 1]);
    std::optional<char> low = HexDigit(text[i + 2]);
    if (!high || !low) return std::nullopt;
    // "%E4" gives 14 * 16 + 4 = 228, stored as one raw byte. Whether the decoded bytes form valid
    // UTF-8 is not checked here.
    decoded += static_cast<char>(*high * 16 + *low);
    // Skips the two digits, and the loop's own step skips the '%'. A decoded '%' is therefore
    // never read again: "%2541" becomes "%41".
    i += 2;
  }
  return decoded;
}

// The labels of the WHATWG encoding list for UTF-8 and GBK, with the IANA
// aliases of GBK that Windows programs send.
constexpr std::pair<std::string_view, Charset> kCharsetLabels[] = {
    {"unicode-1-1-utf-8", Charset::kUtf8}, {"unicode11utf8", Charset::kUtf8}, {"unicode20utf8", Charset::kUtf8},
    {"utf-8", Charset::kUtf8},             {"utf8", Charset::kUtf8},          {"x-unicode20utf8", Charset::kUtf8},
    {"chinese", Charset::kGbk},            {"csgb2312", Charset::kGbk},       {"csiso58gb231280", Charset::kGbk},
    {"gb2312", Charset::kGbk},             {"gb_2312", Charset::kGbk},        {"gb_2312-80", Charset::kGbk},
    {"gbk", Charset::kGbk},                {"iso-ir-58", Charset::kGbk},      {"x-gbk", Charset::kGbk},
    {"cp936", Charset::kGbk},              {"ms936", Charset::kGbk},          {"windows-936", Charset::kGbk},
};

}  // namespace

// The conversion is run only for the fault it reports; the converted text is dropped.
std::string Utf8BodyRefusal(const std::string& body) {
  std::string gbk;
  return "the body " + FaultText(ToPluginText(Charset::kUtf8, body, &gbk), Charset::kUtf8);
}

// Compares the label as it is, without trimming, so callers pass one already trimmed.
std::optional<Charset> CharsetOfLabel(std::string_view label) {
  for (const auto& [name, charset] : kCharsetLabels) {
    if (EqualIgnoringCase(label, name)) return charset;
  }
  return std::nullopt;
}

std::optional<ListenAddress> ParseListenAddress(std::string_view text) {
  // The last colon separates the port, so the colons of an IPv6 host stay with the host:
  // "[::1]:8080" gives host "::1" and port 8080.
  std::size_t colon = text.rfind(':');
  // The host may not be left out: ":8080" is refused.
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  ListenAddress address;
  std::string_view host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  address.host = std::string(host);
  if (!ParseInteger(text.substr(colon + 1), &address.port) || address.port < 0 || address.port > 65535) {
    return std::nullopt;
  }
  return address;
}

std::optional<Charset> RequestCharset(std::string_view content_type) {
  std::vector<std::string_view> parts = Split(content_type, ';');
  for (std::size_t i = 1; i < parts.size(); ++i) {
    // The first charset parameter decides. An unknown label gives nullopt, which differs from
    // having no charset parameter at all, where UTF-8 is assumed.
    if (auto name = ParameterValue(parts[i], "charset")) return CharsetOfLabel(*name);
  }
  return Charset::kUtf8;
}

// Falls back to the request's charset when the header is empty or names nothing known with a
// quality above 0.
Charset ReplyCharset(std::string_view accept_charset, Charset request) {
  Charset best = request;
  double best_quality = 0;
  for (std::string_view entry : Split(accept_charset, ',')) {
    std::vector<std::string_view> item = Split(entry, ';');
    std::optional<Charset> charset = item[0] == "*" ? std::optional<Charset>(request) : CharsetOfLabel(item[0]);
    double quality = Quality(item);
    // Starting from 0 with a strict comparison means that q=0 is never chosen and that the earlier
    // of two equal items stays. In "gbk;q=0.5, utf-8" GBK leads with 0.5 until UTF-8 replaces it
    // with 1.
    if (charset && quality > best_quality) {
      best = *charset;
      best_quality = quality;
    }
  }
  return best;
}

bool ParseQueryString(std::string_view text, std::multimap<std::string, std::string>* fields) {
  // Splitting comes before decoding, so an escaped "%26" or "%3D" stays part of a name or value
  // instead of separating them.
  for (std::string_view part : Split(text, '&')) {
    if (part.empty()) continue;
    std::size_t equals = part.find('=');
    // Without '=' the position is npos, so substr takes the whole part as the name, and the value
    // becomes empty: "a" reads like "a=".
    std::optional<std::string> name = Decoded(part.substr(0, equals));
    std::optional<std::string> value =
        Decoded(equals == std::string_view::npos ? std::string_view() : part.substr(equals + 1));
    if (!name || !value) return false;
    fields->emplace(std::move(*name), std::move(*value));
  }
  return true;
}

std::optional<ReplyFormat> RequestedFormat(std::string_view format_field, std::string_view accept) {
  // A format field overrides the Accept header entirely, even when its name is not a known format.
  if (!format_field.empty()) return ReplyFormatNamed(format_field);
  static const std::map<std::string_view, ReplyFormat> kMediaTypes = {
      {"application/json", ReplyFormat::kJson}, {"text/csv", ReplyFormat::kCsv},
      {"application/xml", ReplyFormat::kXml},   {"text/xml", ReplyFormat::kXml},
      {"application/*", ReplyFormat::kXml},     {"*/*", ReplyFormat::kXml}};
  ReplyFormat best = ReplyFormat::kXml;
  double best_quality = 0;
  for (std::string_view entry : Split(accept, ',')) {
    std::vector<std::string_view> item = Split(entry, ';');
    // A linear search instead of the map's find, because media types are compared without regard
    // to case.
    auto known = std::find_if(kMediaTypes.begin(), kMediaTypes.end(),
                              [&](const auto& type) { return EqualIgnoringCase(type.first, item[0]); });
    double quality = Quality(item);
    if (known != kMediaTypes.end() && quality > best_quality) {
      best = known->second;
      best_quality = quality;
    }
  }
  return best;
}

// Accepts scheme, host and optional port only. Since '/', '@', '?' and '#' are not host bytes, a
// path, user part or trailing slash is refused; the scheme must be in lower case.
bool IsOriginText(std::string_view origin) {
  std::size_t scheme_end = origin.find("://");
  if (scheme_end == std::string_view::npos) return false;
  std::string_view scheme = origin.substr(0, scheme_end);
  std::string_view rest = origin.substr(scheme_end + 3);
  auto host_byte = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == ':' || c == '[' || c == ']';
  };
  return (scheme == "http" || scheme == "https") && !rest.empty() && rest.front() != ':' &&
         std::all_of(rest.begin(), rest.end(), host_byte);
}

bool IsPublicUrl(std::string_view url) {
  std::size_t host = url.find("://");
  std::size_t path = url.find('/', host == std::string_view::npos ? 0 : host + 3);
  if (path == std::string_view::npos) return IsOriginText(url);
  std::string_view rest = url.substr(path);
  // The cast matters where char is signed: bytes from 0x80 up would otherwise be negative and fail
  // the comparison with the space.
  return IsOriginText(url.substr(0, path)) &&
         std::all_of(rest.begin(), rest.end(), [](char c) { return static_cast<unsigned char>(c) > ' ' && c != 0x7f; });
}

// '+' stays as it is: "a+b%20c" gives "a+b c". An escaped "%2F" becomes a plain '/', no longer
// distinguishable from a separator.
std::optional<std::string> PercentDecodedPath(std::string_view path) { return Decoded(path, Plus::kPlus); }

bool ParseQueryFields(std::string_view target, std::map<std::string, std::string>* fields, std::string* problem) {
  std::multimap<std::string, std::string> query;
  std::size_t mark = target.find('?');
  if (mark != std::string_view::npos && !ParseQueryString(target.substr(mark + 1), &query)) {
    *problem = "the query string is malformed";
    return false;
  }
  // The multimap keeps repeats so that they can be refused here instead of one silently winning.
  // Names are compared once decoded, so "a=1&%61=2" counts as a repeat of "a".
  for (auto& [name, value] : query) {
    if (query.count(name) > 1) {
      *problem = "the query field " + name + " is given more than once";
      return false;
    }
    fields->emplace(name, std::move(value));
  }
  return true;
}

bool ParseInt32Field(const std::string& name, const std::string& value, int32_t* number, std::string* problem) {
  if (ParseInteger(value, number)) return true;
  *problem = "the query field " + name + " is not a 32-bit integer: " + value;
  return false;
}

namespace {

// A field of two values, the first of them false; absent leaves *value.
bool TakeSwitch(std::map<std::string, std::string>* query, const std::string& name,
                const std::pair<const char*, const char*>& values, bool* value, std::string* problem) {
  // Values must match exactly, including case. The field is erased last because its value is still
  // read to set the switch.
  auto field = query->find(name);
  if (field == query->end()) return true;
  if (field->second != values.first && field->second != values.second) {
    *problem = "the query field " + name + " must be " + values.first + " or " + values.second;
    return false;
  }
  *value = field->second == values.second;
  query->erase(field);
  return true;
}

}  // namespace

// Erases from *query each field it accepts and leaves the others, so the caller can handle fields
// of its own or refuse the remainder. Absent fields keep the values *fields already had.
bool TakeRequestFields(std::map<std::string, std::string>* query, RequestFields* fields, std::string* problem) {
  const std::map<std::string, int32_t*> numbers = {{"corporationId", &fields->corporation_id},
                                                   {"departmentId", &fields->department_id}};
  for (const auto& [name, number] : numbers) {
    auto field = query->find(name);
    if (field == query->end()) continue;
    if (!ParseInt32Field(name, field->second, number, problem)) return false;
    query->erase(field);
  }
  if (auto format = query->find("format"); format != query->end()) {
    // The format's text is stored without being checked here.
    fields->format = std::move(format->second);
    query->erase(format);
  }
  // The first switch with a bad value ends the evaluation, so *problem describes that one alone.
  return TakeSwitch(query, "csv_guard", {"off", "on"}, &fields->options.csv_guard, problem) &&
         TakeSwitch(query, "json_bigint", {"number", "string"}, &fields->options.json_bigint_strings, problem);
}

bool ParseRequestFields(std::string_view target, RequestFields* fields, std::string* problem) {
  std::map<std::string, std::string> query;
  if (!ParseQueryFields(target, &query, problem) || !TakeRequestFields(&query, fields, problem)) return false;
  // Relies on TakeRequestFields having removed every field it knows. Of several unknown fields the
  // message names the first in the map's order, not the request's: "?zeta=1&alpha=2" reports
  // alpha.
  if (query.empty()) return true;
  *problem = "unknown query field " + query.begin()->first + " (only " + kRequestFieldNames + ")";
  return false;
}

}  // namespace brixa::host

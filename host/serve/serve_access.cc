/*
 * Decides which clients may call the server and which queries they may run. Load turns the token
 * and names files into one Rules object, filled in private and published when complete; Authorized
 * and QueryAllowed each take a single snapshot of it through Current, so a reload during a check
 * cannot mix old and new rules. Reload fills a scratch ServeAccess and takes over its rules only
 * if they also pass MayListenOn. Names are kept and compared as GBK bytes, so callers pass them
 * unconverted.
 */
#include "host/serve/serve_access.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "datapacket/xml_document.h"
#include "host/cli/charset.h"
#include "query/template_lookup.h"

namespace brixa::host {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// The system's reason goes into the problem: a SIGHUP that cannot re-read a
// rule file says why (a mode, a missing file) in its line.
bool ReadFile(const std::string& path, std::string* text, std::string* problem) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (file == nullptr) {
    *problem = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  char piece[4096];
  std::size_t got = 0;
  while ((got = std::fread(piece, 1, sizeof piece, file.get())) > 0) text->append(piece, got);
  // fread returns 0 both at the end of the file and on an error; without this test a file cut
  // short by an error would pass as complete.
  if (std::ferror(file.get()) != 0) {
    *problem = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

std::string_view Trimmed(std::string_view text) {
  // The \r makes a file with CRLF line ends give the same tokens and names as one with LF.
  constexpr std::string_view kSpace = " \t\r";
  std::size_t begin = text.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(kSpace) - begin + 1);
}

// The lines of a text that are not blank, without surrounding blanks.
std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    // Without a final newline `end` is npos and substr takes the whole rest, so the last line
    // counts too: "a\r\n\n b" gives "a" and "b".
    std::string_view line = Trimmed(text.substr(0, end));
    if (!line.empty()) lines.emplace_back(line);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

bool LoadTokens(const std::string& path, std::vector<std::string>* tokens, std::string* problem) {
  std::string text;
  if (!ReadFile(path, &text, problem)) return false;
  *tokens = Lines(text);
  if (tokens->empty()) {
    *problem = "the token file " + path + " holds no token";
    return false;
  }
  for (std::size_t i = 0; i < tokens->size(); ++i) {
    if ((*tokens)[i].size() < kShortestToken) {
      *problem = "token " + std::to_string(i + 1) + " of " + path + " is shorter than " +
                 std::to_string(kShortestToken) + " bytes";
      return false;
    }
  }
  return true;
}

// A file that whoever has an account here may read.
void WarnIfOthersRead(const std::string& path, const char* what, std::vector<std::string>* warnings) {
  std::error_code error;
  std::filesystem::perms mode = std::filesystem::status(path, error).permissions();
  // When status fails it gives perms::unknown, whose bits include others_read, so the error has to
  // be tested as well.
  if (!error && (mode & std::filesystem::perms::others_read) != std::filesystem::perms::none) {
    warnings->push_back(std::string(what) + " " + path + " may be read by every user of this system (chmod o-r)");
  }
}

// The names file as GBK: a file that is valid UTF-8 is read as UTF-8 (ASCII
// is both), any other must be valid GBK.
bool LoadNames(const std::string& path, std::set<std::string>* names, std::string* problem) {
  std::string text;
  if (!ReadFile(path, &text, problem)) return false;
  // Left in place, the mark would count as part of the first name.
  if (text.compare(0, kUtf8Bom.size(), kUtf8Bom) == 0) text.erase(0, kUtf8Bom.size());
  std::string gbk;
  std::string utf8;
  // UTF-8 must be tried first: the bytes of Chinese text in UTF-8 often pair up as valid GBK too
  // and would be read as other characters.
  if (!ToPluginText(Charset::kUtf8, text, &gbk)) {
    // The converted text is not used; the conversion only proves that the bytes are valid GBK.
    if (!FromPluginText(Charset::kUtf8, text, &utf8)) {
      *problem = "the query names file " + path + " is neither UTF-8 nor GBK";
      return false;
    }
    gbk = text;
  }
  // Splitting the GBK text by bytes cuts no character, because the second byte of a GBK pair is at
  // least 0x40, above newline and blanks.
  for (std::string& name : Lines(gbk)) names->insert(std::move(name));
  return true;
}

bool IsDecimalByte(std::string_view part) {
  int value = -1;
  auto [stop, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  // from_chars stops at the first character that is no digit, so `stop` must be the end: "1x"
  // fails there, "256" at the bound, and a number too large for int through `error`.
  return !part.empty() && error == std::errc() && stop == part.data() + part.size() && value <= 255;
}

// Four decimal bytes separated by dots, the first 127.
bool IsIpv4Loopback(std::string_view host) {
  std::vector<std::string_view> parts;
  for (std::size_t end = host.find('.'); end != std::string_view::npos; end = host.find('.')) {
    parts.push_back(host.substr(0, end));
    host.remove_prefix(end + 1);
  }
  // The loop pushes only what precedes a dot; the last part is added here. "127.0.0." thus ends in
  // an empty part, which IsDecimalByte refuses.
  parts.push_back(host);
  if (parts.size() != 4 || parts[0] != "127") return false;
  for (std::string_view part : parts) {
    if (!IsDecimalByte(part)) return false;
  }
  return true;
}

// A time-independent comparison of a given token with a known one: the loop
// runs over the known token whatever the given one holds.
bool SameToken(std::string_view given, const std::string& known) {
  // Unequal sizes must count by themselves: a given token that merely starts with the known one
  // shows no difference in the loop.
  unsigned char difference = given.size() == known.size() ? 0 : 1;
  for (std::size_t i = 0; i < known.size(); ++i) {
    unsigned char byte = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    difference |= static_cast<unsigned char>(byte ^ static_cast<unsigned char>(known[i]));
  }
  return difference == 0;
}

}  // namespace

bool ServeAccess::Load(const AccessOptions& options, std::string* problem, std::vector<std::string>* warnings) {
  auto rules = std::make_shared<Rules>();
  rules->no_auth = options.no_auth;
  rules->instant_query = options.instant_query;
  if (!options.token_file.empty()) {
    if (!LoadTokens(options.token_file, &rules->tokens, problem)) return false;
    WarnIfOthersRead(options.token_file, "the token file", warnings);
  }
  if (!options.allow_queries_file.empty()) {
    // Engaged before the file is read: an empty set refuses every name, while nullopt would allow
    // every name.
    rules->allowed_names.emplace();
    if (!LoadNames(options.allow_queries_file, &*rules->allowed_names, problem)) return false;
    WarnIfOthersRead(options.allow_queries_file, "the query names file", warnings);
    if (rules->allowed_names->empty()) {
      warnings->push_back("the query names file " + options.allow_queries_file +
                          " names no query: every query is refused");
    }
  }
  // Comes last, so that a failed Load leaves the rules in force untouched.
  std::atomic_store(&rules_, std::shared_ptr<const Rules>(std::move(rules)));
  return true;
}

bool ServeAccess::Reload(const AccessOptions& options, std::string_view host, std::string* problem,
                         std::vector<std::string>* warnings) {
  // MayListenOn has to judge the new rules, not those in force, hence the separate object.
  ServeAccess fresh;
  if (!fresh.Load(options, problem, warnings) || !fresh.MayListenOn(host, problem)) return false;
  std::atomic_store(&rules_, fresh.Current());
  return true;
}

bool ServeAccess::MayListenOn(std::string_view host, std::string* problem) const {
  if (IsLoopbackHost(host) || RequiresToken() || Current()->no_auth) return true;
  *problem = std::string(host) +
             " is not a loopback address: whoever reaches it could run queries. Give --token-file FILE with "
             "the bearer tokens of the clients, or --no-auth when a proxy in front checks them";
  return false;
}

bool ServeAccess::Authorized(std::string_view authorization) const {
  const std::shared_ptr<const Rules> rules = Current();
  if (rules->tokens.empty()) return true;
  constexpr std::string_view kScheme = "bearer ";
  if (authorization.size() < kScheme.size() || !EqualIgnoringCase(authorization.substr(0, kScheme.size()), kScheme)) {
    return false;
  }
  std::string_view given = Trimmed(authorization.substr(kScheme.size()));
  bool known = false;
  // No early exit on a match, so the time taken does not tell which token it was.
  for (const std::string& token : rules->tokens) known |= SameToken(given, token);
  return known;
}

bool ServeAccess::QueryAllowed(const std::string& gbk_name, std::string* refusal) const {
  const std::shared_ptr<const Rules> rules = Current();
  // Both tests apply to the instant query: a names file cannot switch it on, and with a names file
  // in force the switch alone is not enough; the file must name it too.
  if (gbk_name == kInstantQueryName && !rules->instant_query) {
    *refusal = "the instant query is switched off on this server";
    return false;
  }
  if (rules->allowed_names && rules->allowed_names->count(gbk_name) == 0) {
    *refusal = "the query " + FromPluginOrKeep(gbk_name, false) + " is not allowed on this server";
    return false;
  }
  return true;
}

// Taken by value because the parser works inside the buffer; the name is copied out before
// document and buffer go away. A queryName that is present but empty is still a value, not
// nullopt.
std::optional<std::string> RequestQueryName(std::string gbk_request) {
  const std::unique_ptr<XmlDocument> document = ParseXmlInPlace(gbk_request.data());
  const XmlNode* root = document == nullptr ? nullptr : document->first_node();
  const XmlAttribute* name = root == nullptr ? nullptr : root->first_attribute("queryName");
  if (name == nullptr) return std::nullopt;
  return std::string(ValueOf(*name));
}

// Compares text and resolves nothing, so another name for a loopback address counts as not
// loopback.
bool IsLoopbackHost(std::string_view host) {
  return EqualIgnoringCase(host, "localhost") || host == "::1" || IsIpv4Loopback(host);
}

}  // namespace brixa::host

// Texts at the edge of the host: the plug-in reads and writes GBK, people and
// HTTP clients use UTF-8 or GBK.
#ifndef BRIXA_HOST_CLI_CHARSET_H_
#define BRIXA_HOST_CLI_CHARSET_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brixa::host {

enum class Charset { kUtf8, kGbk };

// Equal when the case of ASCII letters is ignored.
bool EqualIgnoringCase(std::string_view a, std::string_view b);

// The charset of a name as HTTP gives it ("utf-8", "GBK", any letter case).
std::optional<Charset> CharsetNamed(std::string_view name);
// The name for a Content-Type: "UTF-8" or "GBK".
const char* CharsetName(Charset charset);

// What a conversion into the plug-in's GBK found: nothing, a text that is not
// valid in its charset, or a valid character that GBK has no form for.
enum class TextFault { kNone, kNotValid, kNoGbkForm };

struct Conversion {
  TextFault fault = TextFault::kNone;
  // kNoGbkForm: the first such character's Unicode code point, and where it
  // starts, in bytes of the text.
  char32_t character = 0;
  std::size_t offset = 0;
  explicit operator bool() const { return fault == TextFault::kNone; }
};

// "U+1F600": a code point as Unicode writes it, at least four digits.
std::string CodePointName(char32_t character);
// The fault for people, after the text's name: "is not valid UTF-8", "holds
// U+1F600 at byte 7, which has no GBK form".
std::string FaultText(const Conversion& conversion, Charset from);

// Text in `from` becomes the plug-in's GBK; *gbk is set only on success.
Conversion ToPluginText(Charset from, const std::string& text, std::string* gbk);
// The plug-in's GBK becomes text in `to`; false when it is not valid GBK.
bool FromPluginText(Charset to, const std::string& gbk, std::string* text);

// For people: UTF-8 and back, or the bytes unchanged when `raw` is set or
// they do not convert.
std::string ToPluginOrKeep(const std::string& utf8, bool raw);
// The plug-in's GBK as UTF-8, or the bytes unchanged when `raw` is set.
// Whatever is not GBK (a byte that starts no character, a pair that names
// none) becomes U+FFFD, and *lossless, when given, is set false.
std::string FromPluginOrKeep(const std::string& gbk, bool raw, bool* lossless = nullptr);

}  // namespace brixa::host

#endif  // BRIXA_HOST_CLI_CHARSET_H_

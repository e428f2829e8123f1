#include "host/cli/charset.h"

#include "platform/platform.h"

namespace brixa::host {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr char kReplacementCharacter[] = "\xEF\xBF\xBD";

// The length of the GBK character at `at`: 1 for ASCII, 2 for a lead byte
// and a trail byte; 0 when no character starts there.
std::size_t GbkCharacterLength(const std::string& gbk, std::size_t at) {
  const auto lead = static_cast<unsigned char>(gbk[at]);
  if (lead < 0x80) return 1;
  if (lead == 0x80 || lead == 0xFF || at + 1 >= gbk.size()) return 0;
  const auto trail = static_cast<unsigned char>(gbk[at + 1]);
  return trail >= 0x40 && trail <= 0xFE && trail != 0x7F ? 2 : 0;
}

// Converts character by character, marking each that does not convert.
std::string MarkedUtf8(const std::string& gbk, bool* lossless) {
  std::string utf8;
  for (std::size_t at = 0; at < gbk.size();) {
    const std::size_t length = GbkCharacterLength(gbk, at);
    std::string converted;
    if (length > 0 && ConvertText("GBK", "UTF-8", gbk.substr(at, length), &converted)) {
      utf8 += converted;
    } else {
      utf8 += kReplacementCharacter;
      *lossless = false;
    }
    at += length > 0 ? length : 1;
  }
  return utf8;
}

}  // namespace

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::optional<Charset> CharsetNamed(std::string_view name) {
  if (EqualIgnoringCase(name, "utf-8")) return Charset::kUtf8;
  if (EqualIgnoringCase(name, "gbk")) return Charset::kGbk;
  return std::nullopt;
}

const char* CharsetName(Charset charset) { return charset == Charset::kGbk ? "GBK" : "UTF-8"; }

bool ToPluginText(Charset from, const std::string& text, std::string* gbk) {
  return ConvertText(CharsetName(from), "GBK", text, gbk);
}

bool FromPluginText(Charset to, const std::string& gbk, std::string* text) {
  return ConvertText("GBK", CharsetName(to), gbk, text);
}

std::string ToPluginOrKeep(const std::string& utf8, bool raw) {
  std::string gbk;
  if (raw || !ToPluginText(Charset::kUtf8, utf8, &gbk)) return utf8;
  return gbk;
}

std::string FromPluginOrKeep(const std::string& gbk, bool raw, bool* lossless) {
  bool ignored = true;
  if (lossless == nullptr) lossless = &ignored;
  *lossless = true;
  std::string utf8;
  if (raw) return gbk;
  if (FromPluginText(Charset::kUtf8, gbk, &utf8)) return utf8;
  return MarkedUtf8(gbk, lossless);
}

}  // namespace brixa::host

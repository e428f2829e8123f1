/*
 * Converts texts between the plug-in's GBK and UTF-8 or GBK outside it, with ConvertText doing the
 * work on charset names that CharsetName gives. The two OrKeep functions return the input bytes
 * when a conversion fails, so a caller cannot tell kept text from converted text.
 */
#include "host/charset.h"

#include "platform/platform.h"

namespace brixa::host {
namespace {

// Changes ASCII letters alone, whatever the C locale; bytes from 0x80 up stay as they are.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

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

std::string FromPluginOrKeep(const std::string& gbk, bool raw) {
  std::string utf8;
  if (raw || !FromPluginText(Charset::kUtf8, gbk, &utf8)) return gbk;
  return utf8;
}

}  // namespace brixa::host

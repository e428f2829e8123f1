#include "host/cli/charset.h"

#include "process/process.h"

namespace brixa::host {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A UTF-8 character: its length in bytes (0 where no valid one starts) and
// its code point.
struct Utf8Character {
  std::size_t length;
  char32_t code_point;
};

// The UTF-8 character at `at`. Not valid: a stray or missing continuation
// byte, a cut sequence, an overlong form, a surrogate, a code point past
// U+10FFFF.
Utf8Character Utf8CharacterAt(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {1, lead};
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  if (lead < 0xC2 || lead > 0xF4 || at + length > text.size()) return {0, 0};
  char32_t code_point = lead & (0x3F >> (length - 1));
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return {0, 0};
    code_point = code_point << 6 | (next & 0x3F);
  }
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  const bool valid = code_point >= kSmallest[length] && code_point <= 0x10FFFF &&
                     (code_point < 0xD800 || code_point > 0xDFFF);
  return valid ? Utf8Character{length, code_point} : Utf8Character{0, 0};
}

bool IsValidUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = Utf8CharacterAt(text, at).length;
    if (length == 0) return false;
    at += length;
  }
  return true;
}

bool ConvertsToGbk(std::string_view utf8) {
  std::string ignored;
  return ConvertText("UTF-8", "GBK", std::string(utf8), &ignored);
}

// The first character of valid UTF-8 that does not convert to GBK, when the
// whole text does not: the text is halved at a character boundary, keeping
// the first half that does not convert, until one character is left.
Conversion FirstCharacterWithoutGbkForm(std::string_view utf8) {
  std::size_t begin = 0;
  std::size_t end = utf8.size();
  for (;;) {
    const Utf8Character first = Utf8CharacterAt(utf8, begin);
    if (begin + first.length >= end) return {TextFault::kNoGbkForm, first.code_point, begin};
    std::size_t middle = begin + (end - begin) / 2;
    while ((static_cast<unsigned char>(utf8[middle]) & 0xC0) == 0x80) --middle;
    if (middle == begin) middle += first.length;
    if (ConvertsToGbk(utf8.substr(begin, middle - begin))) {
      begin = middle;
    } else {
      end = middle;
    }
  }
}

}  // namespace

std::string CodePointName(char32_t character) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string digits;
  do {
    digits.insert(digits.begin(), kDigits[character & 0xF]);
    character >>= 4;
  } while (character != 0 || digits.size() < 4);
  return "U+" + digits;
}

std::string FaultText(const Conversion& conversion, Charset from) {
  if (conversion.fault == TextFault::kNoGbkForm) {
    return "holds " + CodePointName(conversion.character) + " at byte " + std::to_string(conversion.offset) +
           ", which has no GBK form";
  }
  return std::string("is not valid ") + CharsetName(from);
}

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

Conversion ToPluginText(Charset from, const std::string& text, std::string* gbk) {
  if (ConvertText(CharsetName(from), "GBK", text, gbk)) return {};
  if (from == Charset::kGbk || !IsValidUtf8(text)) return {TextFault::kNotValid};
  return FirstCharacterWithoutGbkForm(text);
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
  if (raw) return gbk;
  std::string utf8;
  *lossless = ConvertGbkMarkingFaults(gbk, [&utf8](std::string_view piece) { utf8.append(piece); });
  return utf8;
}

}  // namespace brixa::host

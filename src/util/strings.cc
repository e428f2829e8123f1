#include "util/strings.h"

namespace brixa {
namespace {

char RaiseAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c; }

}  // namespace

std::string ToUpper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = RaiseAscii(c);
  return upper;
}

bool MatchAt(const char* at, const char* pattern, std::size_t n, bool ignore_case) {
  for (std::size_t i = 0; i < n; ++i) {
    bool same = ignore_case ? RaiseAscii(at[i]) == RaiseAscii(pattern[i]) : at[i] == pattern[i];
    if (!same) return false;
  }
  return true;
}

std::string ReplaceNoCase(std::string_view text, std::string_view pattern, std::string_view replacement) {
  if (text.size() < pattern.size()) return std::string(text);
  std::string result;
  result.reserve(text.size());
  const std::size_t last = text.size() - pattern.size();
  const char first = RaiseAscii(pattern[0]);
  // Bytes from `copied` up to `pos` match nothing and go out as one run.
  std::size_t copied = 0;
  std::size_t pos = 0;
  while (pos <= last) {
    if (RaiseAscii(text[pos]) == first && MatchAt(text.data() + pos, pattern.data(), pattern.size(), true)) {
      result.append(text.substr(copied, pos - copied));
      result.append(replacement);
      pos += pattern.size();
      copied = pos;
    } else {
      ++pos;
    }
  }
  result.append(text.substr(copied));
  return result;
}

std::string IntToStr(int32_t value) {
  // Built by hand: the digits of the classic locale, without a stream.
  char digits[12];
  char* end = digits + sizeof digits;
  char* p = end;
  int64_t v = value;
  bool negative = v < 0;
  if (negative) v = -v;
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (negative) *--p = '-';
  return std::string(p, end);
}

std::string IntToStr(const int32_t* value) { return IntToStr(*value); }

}  // namespace brixa

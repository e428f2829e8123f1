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
  std::string result;
  result.reserve(text.size());
  if (text.size() < pattern.size()) return std::string(text);
  const std::size_t last = text.size() - pattern.size();
  std::size_t pos = 0;
  while (pos <= last) {
    if (MatchAt(text.data() + pos, pattern.data(), pattern.size(), true)) {
      result.append(replacement);
      pos += pattern.size();
    } else {
      result.push_back(text[pos]);
      ++pos;
    }
  }
  result.append(text.substr(pos));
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

#include "util/strings.h"

#include <cstring>

namespace brixa {
namespace {

char RaiseAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c; }

// The first position in [pos, last] whose byte, raised, is `first`; npos
// when there is none. A first byte without a second case is found by memchr.
std::size_t NextCandidate(std::string_view text, std::size_t pos, std::size_t last, char first) {
  if (pos > last) return std::string_view::npos;
  if (first < 'A' || first > 'Z') {
    const void* found = std::memchr(text.data() + pos, first, last - pos + 1);
    return found != nullptr ? static_cast<const char*>(found) - text.data() : std::string_view::npos;
  }
  for (; pos <= last; ++pos) {
    if (RaiseAscii(text[pos]) == first) return pos;
  }
  return std::string_view::npos;
}

}  // namespace

void RaiseAsciiLetters(char* text, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) text[i] = RaiseAscii(text[i]);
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
  // Bytes from `copied` up to a match match nothing and go out as one run.
  std::size_t copied = 0;
  for (std::size_t pos = NextCandidate(text, 0, last, first); pos != std::string_view::npos;) {
    if (MatchAt(text.data() + pos, pattern.data(), pattern.size(), true)) {
      result.append(text.substr(copied, pos - copied));
      result.append(replacement);
      copied = pos + pattern.size();
      pos = NextCandidate(text, copied, last, first);
    } else {
      pos = NextCandidate(text, pos + 1, last, first);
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

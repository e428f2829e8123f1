#include "util/strings.h"

#include <algorithm>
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

// The first of the patterns that matches at `pos`; null when none does.
const Replacement* MatchingAt(std::string_view text, std::size_t pos, const Replacement* replacements,
                              std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view pattern = replacements[i].pattern;
    if (text.size() - pos >= pattern.size() && MatchAt(text.data() + pos, pattern.data(), pattern.size(), true)) {
      return &replacements[i];
    }
  }
  return nullptr;
}

std::string ReplaceEachNoCase(std::string_view text, const Replacement* replacements, std::size_t count) {
  std::size_t shortest = text.size() + 1;
  for (std::size_t i = 0; i < count; ++i) shortest = std::min(shortest, replacements[i].pattern.size());
  if (text.size() < shortest) return std::string(text);
  const std::size_t last = text.size() - shortest;
  // A pattern's first byte, raised, when every pattern starts with it: the
  // candidates are found by NextCandidate; otherwise every byte is one.
  char first = RaiseAscii(replacements[0].pattern[0]);
  for (std::size_t i = 1; i < count; ++i) {
    if (RaiseAscii(replacements[i].pattern[0]) != first) first = '\0';
  }
  const auto next = [&](std::size_t from) {
    if (first != '\0') return NextCandidate(text, from, last, first);
    return from <= last ? from : std::string_view::npos;
  };
  std::string result;
  result.reserve(text.size());
  // Bytes from `copied` up to a match match nothing and go out as one run.
  std::size_t copied = 0;
  for (std::size_t pos = next(0); pos != std::string_view::npos;) {
    const Replacement* found = MatchingAt(text, pos, replacements, count);
    if (found == nullptr) {
      pos = next(pos + 1);
      continue;
    }
    result.append(text.substr(copied, pos - copied)).append(found->replacement);
    copied = pos + found->pattern.size();
    pos = next(copied);
  }
  result.append(text.substr(copied));
  return result;
}

std::string ReplaceNoCase(std::string_view text, std::string_view pattern, std::string_view replacement) {
  const Replacement only{pattern, replacement};
  return ReplaceEachNoCase(text, &only, 1);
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

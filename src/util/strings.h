// Byte-string helpers shared by the query service and the database layer.
// Texts are GBK byte strings; these work byte by byte, and letter case always
// means the ASCII letters only. All are pure functions, safe on any thread.
#ifndef BRIXA_UTIL_STRINGS_H_
#define BRIXA_UTIL_STRINGS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brixa {

// Raises the bytes a-z among the n bytes at `text` to A-Z, in place; every
// other byte is kept, also the bytes of double-byte characters.
void RaiseAsciiLetters(char* text, std::size_t n);

// True when the n bytes at `at` equal the first n bytes of `pattern`, with
// ASCII letters compared without case when ignore_case is set. n = 0 is true.
bool MatchAt(const char* at, const char* pattern, std::size_t n, bool ignore_case);

// Replaces every occurrence of `pattern` (matched without ASCII case) from
// left to right, without overlaps; the replacement is not scanned again.
// `pattern` must not be empty.
std::string ReplaceNoCase(std::string_view text, std::string_view pattern, std::string_view replacement);

// The same for several patterns in one pass: at each position the first of
// them that matches is replaced. No pattern may be empty; count >= 1.
struct Replacement {
  std::string_view pattern;
  std::string_view replacement;
};
std::string ReplaceEachNoCase(std::string_view text, const Replacement* replacements, std::size_t count);

// The decimal text of a value: '-' for negatives, no plus sign, no padding.
std::string IntToStr(int32_t value);
std::string IntToStr(const int32_t* value);

}  // namespace brixa

#endif  // BRIXA_UTIL_STRINGS_H_

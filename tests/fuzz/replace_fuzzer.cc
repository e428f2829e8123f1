// ReplaceNoCase on any bytes, held against a search for the pattern from
// left to right. Input: a byte giving the pattern's length (1 to 8), a byte
// giving the replacement's (0 to 15), the pattern, the replacement, the text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "util/strings.h"

namespace brixa::fuzz {
namespace {

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string Expected(std::string_view text, std::string_view pattern, std::string_view replacement) {
  const auto same = [](char a, char b) { return UpperAscii(a) == UpperAscii(b); };
  std::string result;
  auto from = text.begin();
  for (;;) {
    const auto found = std::search(from, text.end(), pattern.begin(), pattern.end(), same);
    result.append(from, found);
    if (found == text.end()) return result;
    result.append(replacement);
    from = found + static_cast<std::ptrdiff_t>(pattern.size());
  }
}

}  // namespace
}  // namespace brixa::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brixa::fuzz;
  if (size < 2) return 0;
  const std::size_t pattern_length = 1 + data[0] % 8;
  const std::size_t replacement_length = data[1] % 16;
  if (size < 2 + pattern_length + replacement_length) return 0;
  const std::string input = Bytes(data + 2, size - 2);
  const std::string_view all(input);
  const std::string_view pattern = all.substr(0, pattern_length);
  const std::string_view replacement = all.substr(pattern_length, replacement_length);
  const std::string_view text = all.substr(pattern_length + replacement_length);
  if (brixa::ReplaceNoCase(text, pattern, replacement) != Expected(text, pattern, replacement)) {
    Fail("ReplaceNoCase differs from the left-to-right search");
  }
  return 0;
}

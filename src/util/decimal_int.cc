/*
 * Reads a leading decimal number in 64-bit arithmetic and clamps it to the signed 32-bit range.
 */
#include "util/decimal_int.h"

namespace brixa {
namespace {

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int32_t ReadDecimalInt(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size() && IsSpace(text[pos])) ++pos;
  const bool negative = pos < text.size() && text[pos] == '-';
  if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) ++pos;
  // The magnitude saturates at the first value past the range of its sign.
  const int64_t limit = negative ? -static_cast<int64_t>(INT32_MIN) : INT32_MAX;
  int64_t magnitude = 0;
  // Stopping once limit is reached keeps long digit runs from overflowing magnitude: "99999999999"
  // leaves the loop at 9999999999 and is then cut to 2147483647.
  for (; pos < text.size() && IsDigit(text[pos]) && magnitude < limit; ++pos) {
    magnitude = magnitude * 10 + (text[pos] - '0');
  }
  if (magnitude > limit) magnitude = limit;
  return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

}  // namespace brixa

#include "real_text.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace brixa::querylib {
namespace {

constexpr int kSignificantDigits = 15;
// Digits read beyond the fifteenth to see how far the value is from a
// rounding boundary: twenty in all, exactly rounded by std::to_chars.
constexpr int kCheckedDigits = 20;
constexpr int kTailDigits = kCheckedDigits - kSignificantDigits;
constexpr int kHalfTail = 50000;  // 5 followed by kTailDigits - 1 zeros
// How far, in units of the twentieth digit, SQLite's value may stand from
// the exact one. Below 1e100: a few roundings of its 64-bit mantissa (some
// 20 units at most over millions of values). From 1e100 on its scale holds,
// per hundred of the exponent, a factor of the double nearest 1e100, about
// 1.6e-17 above it: some 1,600 units more each.
int UnsureBand(int exponent) { return 200 + (exponent >= 100 ? exponent / 100 * 2000 : 0); }
// From here on SQLite's powers of ten are inexact in extended precision, so
// that a value next to one may come out normalised one way or the other.
constexpr int kInexactPowersFrom = 27;

// A value's significant digits d0 d1 ... and its decimal exponent: the
// value is d0.d1d2... times ten to `exponent`.
struct Digits {
  char digit[kCheckedDigits + 4];
  int count = 0;
  int exponent = 0;
};

// Reads what std::to_chars writes in scientific form: "d.ddde+XX", "de-XX".
void ReadScientific(const char* at, const char* end, Digits* digits) {
  digits->count = 0;
  for (; *at != 'e'; ++at) {
    if (*at != '.') digits->digit[digits->count++] = *at;
  }
  const bool negative = at[1] == '-';
  int exponent = 0;
  for (at += 2; at < end; ++at) exponent = exponent * 10 + (*at - '0');
  digits->exponent = negative ? -exponent : exponent;
}

void DropTrailingZeros(Digits* digits) {
  while (digits->count > 1 && digits->digit[digits->count - 1] == '0') --digits->count;
}

// Whether the leading digits stand next to a power of ten (1000... or
// 9999...) where SQLite's scale is inexact.
bool NextToInexactPower(const Digits& digits) {
  if (digits.exponent < kInexactPowersFrom) return false;
  const int leading = digits.count < kSignificantDigits ? digits.count : kSignificantDigits;
  bool ones = digits.digit[0] == '1';
  bool nines = true;
  for (int i = 0; i < leading; ++i) {
    if (i > 0 && digits.digit[i] != '0') ones = false;
    if (digits.digit[i] != '9') nines = false;
  }
  return ones || nines;
}

// The twenty digits rounded to fifteen, half up; false when the digits
// after the fifteenth are too near the half for SQLite's rounding to be
// sure.
bool RoundToSignificant(Digits* digits) {
  int tail = 0;
  for (int i = kSignificantDigits; i < kCheckedDigits; ++i) tail = tail * 10 + (digits->digit[i] - '0');
  if (std::abs(tail - kHalfTail) <= UnsureBand(digits->exponent)) return false;
  digits->count = kSignificantDigits;
  if (tail < kHalfTail) return true;
  int at = kSignificantDigits - 1;
  for (; at >= 0 && digits->digit[at] == '9'; --at) digits->digit[at] = '0';
  if (at >= 0) {
    ++digits->digit[at];
  } else {
    digits->digit[0] = '1';
    ++digits->exponent;
  }
  return true;
}

// The value's fifteen significant digits as SQLite rounds them; false where
// that is not sure. A normal double whose shortest exact form has fifteen
// digits or fewer has those digits: it lies within half a unit of its
// last place (2^-53 of it) of them, far from any boundary of the fifteenth
// digit.
bool SignificantDigits(double magnitude, Digits* digits) {
  char text[48];
  if (magnitude >= std::numeric_limits<double>::min()) {
    const std::to_chars_result shortest =
        std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific);
    ReadScientific(text, shortest.ptr, digits);
    if (digits->count <= kSignificantDigits) return !NextToInexactPower(*digits);
  }
  const std::to_chars_result exact =
      std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific, kCheckedDigits - 1);
  ReadScientific(text, exact.ptr, digits);
  if (NextToInexactPower(*digits) || !RoundToSignificant(digits)) return false;
  DropTrailingZeros(digits);
  return true;
}

char* WriteDigits(char* out, const char* digits, int count) {
  std::memcpy(out, digits, static_cast<std::size_t>(count));
  return out + count;
}

// "d.ddde+XX": at least two digits of exponent, three from 100 on.
char* WriteExponential(char* out, const Digits& digits) {
  *out++ = digits.digit[0];
  *out++ = '.';
  out = digits.count == 1 ? WriteDigits(out, "0", 1) : WriteDigits(out, digits.digit + 1, digits.count - 1);
  *out++ = 'e';
  *out++ = digits.exponent < 0 ? '-' : '+';
  int exponent = std::abs(digits.exponent);
  if (exponent >= 100) {
    *out++ = static_cast<char>('0' + exponent / 100);
    exponent %= 100;
  }
  *out++ = static_cast<char>('0' + exponent / 10);
  *out++ = static_cast<char>('0' + exponent % 10);
  return out;
}

// "ddd.ddd", "ddd.0", "0.000ddd".
char* WritePositional(char* out, const Digits& digits) {
  if (digits.exponent < 0) {
    out = WriteDigits(out, "0.0000", 1 - digits.exponent);
    return WriteDigits(out, digits.digit, digits.count);
  }
  const int whole = digits.exponent + 1;
  for (int i = 0; i < whole; ++i) *out++ = i < digits.count ? digits.digit[i] : '0';
  *out++ = '.';
  if (digits.count <= whole) return WriteDigits(out, "0", 1);
  return WriteDigits(out, digits.digit + whole, digits.count - whole);
}

}  // namespace

std::size_t WriteRealText(double value, char* out) {
  if (!std::isfinite(value)) return 0;
  if (value == 0) {  // -0.0 too: SQLite writes no sign before a zero
    std::memcpy(out, "0.0", 3);
    return 3;
  }
  Digits digits;
  if (!SignificantDigits(std::fabs(value), &digits)) return 0;
  char* at = out;
  if (value < 0) *at++ = '-';
  const bool exponential = digits.exponent < -4 || digits.exponent > kSignificantDigits - 1;
  at = exponential ? WriteExponential(at, digits) : WritePositional(at, digits);
  return static_cast<std::size_t>(at - out);
}

}  // namespace brixa::querylib

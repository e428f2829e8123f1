// The text of a REAL value as SQLite's own conversion gives it (the
// printf form "%!.15g": fifteen significant digits rounded, trailing zeros
// dropped but one digit after the point kept, "e+NN"/"e-NN" below 1e-4 and
// from 1e15 on: 0.1, 3.0, 1.0e+15, 1.23456789012346e+17, 1.0e-05), written
// without printf.
//
// SQLite rounds with extended-precision arithmetic of its own, which agrees
// with exact rounding except where the digits after the fifteenth lie next
// to a rounding boundary; there, and for values beyond the doubles SQLite
// turns into "Inf", WriteRealText declines and the caller asks SQLite for
// the text as before. Pure, safe on any thread.
#ifndef BRIXA_QUERYLIB_REAL_TEXT_H_
#define BRIXA_QUERYLIB_REAL_TEXT_H_

#include <cstddef>

namespace brixa::querylib {

// Room WriteRealText needs: "-d.dddddddddddddde-ddd".
inline constexpr std::size_t kRealTextRoom = 32;

// The text of `value` at `out` (kRealTextRoom bytes), its size returned; 0
// when it cannot be sure to write what SQLite writes.
std::size_t WriteRealText(double value, char* out);

}  // namespace brixa::querylib

#endif  // BRIXA_QUERYLIB_REAL_TEXT_H_

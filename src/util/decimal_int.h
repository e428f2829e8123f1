// Reading a number from the start of a text: the request's integers, the
// field definitions' type codes and widths, and the log level of if-config.xml.
#ifndef BRIXA_UTIL_DECIMAL_INT_H_
#define BRIXA_UTIL_DECIMAL_INT_H_

#include <cstdint>
#include <string_view>

namespace brixa {

// Skips leading white space (blank, \t, \n, \v, \f, \r), takes one optional
// '+' or '-' and then the decimal digits up to the first other byte; the rest
// is ignored. No digits give 0; values past the signed 32-bit range give
// INT32_MAX or INT32_MIN. Pure, safe on any thread.
int32_t ReadDecimalInt(std::string_view text);

}  // namespace brixa

#endif  // BRIXA_UTIL_DECIMAL_INT_H_

/*
 * Turns SQLSTATEs into failure codes and decimal sizes into field types, from the arguments alone.
 */
#include "sql_standard.h"

namespace brixa::querylib {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int32_t SqlstateFailureCode(std::string_view sqlstate, bool connection_dead, SqlstateCodes codes) {
  // Tested before connection_dead, which would otherwise turn a killed session into
  // kConnectionDropped.
  if (sqlstate == "57P01") return kSessionKilled;
  if (connection_dead || sqlstate.substr(0, 2) == "08" || sqlstate == "57P02" || sqlstate == "57P03") {
    return kConnectionDropped;
  }
  if (sqlstate.size() >= 2 && IsDigit(sqlstate[0]) && IsDigit(sqlstate[1])) {
    return codes.class_base - ((sqlstate[0] - '0') * 10 + (sqlstate[1] - '0'));
  }
  return codes.other;
}

FieldType DecimalFieldType(int64_t precision, int64_t scale) {
  return precision >= 0 && scale <= 0 ? kInteger : kFloat;
}

// Flipping bit 10 and then subtracting it extends the sign: 2046 becomes 1022, then -2; 2 becomes
// 1026, then 2.
int32_t PackedNumericScale(int32_t bits) { return ((bits & 0x7ff) ^ 0x400) - 0x400; }

}  // namespace brixa::querylib

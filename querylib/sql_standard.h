// What the SQL standard's failure codes and decimal declarations mean in the
// answers, one rule each for every backend that reads them: PostgreSQL's
// SQLSTATE and numeric(p,s), ODBC's SQLSTATE and SQL_DECIMAL/SQL_NUMERIC,
// SQLite's declared NUMBER(p,s). Pure (no client library, no system
// header), safe on any thread.
#ifndef BRIXA_QUERYLIB_SQL_STANDARD_H_
#define BRIXA_QUERYLIB_SQL_STANDARD_H_

#include <cstdint>
#include <string_view>

#include "answer_writer.h"
#include "outcome.h"

namespace brixa::querylib {

// Where one backend's SQLSTATE failures answer: class_base minus the class
// when it is two digits, other for any other class.
struct SqlstateCodes {
  int32_t class_base;
  int32_t other;
};
inline constexpr SqlstateCodes kPostgresCodes{kPostgresFailure, kPostgresOtherFailure};
inline constexpr SqlstateCodes kOdbcCodes{kOdbcFailure, kOdbcOtherFailure};

// The code of a failure with `sqlstate` ("" when the database gave none).
// 57P01 (admin_shutdown, what pg_terminate_backend and a fast shutdown give)
// ended the session; class 08 (a connection failure in every driver), 57P02
// and 57P03 (a server going away) and a connection known dead dropped it.
int32_t SqlstateFailureCode(std::string_view sqlstate, bool connection_dead, SqlstateCodes codes);

// The field type of a decimal declared with `precision` digits and `scale`
// digits after the point; a negative precision when the declaration gives
// none (an unconstrained numeric holds any value: float). A scale of 0 or
// less leaves no fraction digits, numeric(4,-2) counts whole hundreds: such
// a decimal is an integer, as Oracle's NUMBER(10) is.
FieldType DecimalFieldType(int64_t precision, int64_t scale);

// The scale of numeric(p,s) from the low 11 bits of PostgreSQL's type
// modifier, which hold it in two's complement (-1000 to 1000). psqlODBC
// hands those bits on as the column's decimal digits, 2046 for a scale of
// -2; a scale from 0 to 1023, or one already negative, stays as it is.
int32_t PackedNumericScale(int32_t bits);

}  // namespace brixa::querylib

#endif  // BRIXA_QUERYLIB_SQL_STANDARD_H_

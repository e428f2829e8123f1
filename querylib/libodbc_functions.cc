// The ODBC functions that the ODBC backend calls on Linux, passed on to
// unixODBC's driver manager, libodbc.so.2, once LoadOdbcDriverManager has
// loaded it.
#include <sql.h>
#include <sqlext.h>

#include "client_libraries.h"
#include "system_library.h"

namespace brixa::querylib {
namespace {

// The table type and its binder both come from this list, so a forwarder below compiles only if
// its function is named here: a newly called ODBC function needs an entry and a forwarder.
#define BRIXA_ODBC_FUNCTIONS(F)                                                                                   \
  F(SQLAllocHandle) F(SQLBindCol) F(SQLCancel) F(SQLDescribeCol) F(SQLDisconnect) F(SQLDriverConnect)            \
  F(SQLExecDirect) F(SQLFetchScroll) F(SQLFreeHandle) F(SQLFreeStmt) F(SQLGetConnectAttr) F(SQLGetData)           \
  F(SQLGetDiagRec) F(SQLGetInfo) F(SQLMoreResults) F(SQLNumResultCols) F(SQLSetConnectAttr) F(SQLSetEnvAttr)      \
  F(SQLSetPos) F(SQLSetStmtAttr)

BRIXA_FUNCTION_TABLE(OdbcFunctions, BRIXA_ODBC_FUNCTIONS)

SystemLibrary<OdbcFunctions>& DriverManager() {
  // Built on first use and shared from then on, so the table that Call reads belongs to the same
  // object that LoadOdbcDriverManager loads. C++ makes this initialization thread-safe.
  static SystemLibrary<OdbcFunctions> library("libodbc.so.2", "the ODBC driver manager", BindOdbcFunctions);
  return library;
}

// Internal linkage keeps this apart from the Call of libpq_functions.cc. No forwarder calls Load,
// so LoadOdbcDriverManager has to succeed before the first ODBC call.
const OdbcFunctions& Call() { return DriverManager().functions(); }

}  // namespace

bool LoadOdbcDriverManager(Outcome* failure) { return DriverManager().Load(failure); }

}  // namespace brixa::querylib

using brixa::querylib::Call;

// The forwarders stand outside the namespace and repeat the headers' signatures, so they take C
// linkage from there and meet the backend's calls at link time. Each goes through Call(), because
// the bare name would call the forwarder itself.
SQLRETURN SQLAllocHandle(SQLSMALLINT HandleType, SQLHANDLE InputHandle, SQLHANDLE* OutputHandle) {
  return Call().SQLAllocHandle(HandleType, InputHandle, OutputHandle);
}
// The driver keeps both pointers and writes through them at later fetches, so the caller's own
// addresses must be passed on, not those of local copies.
SQLRETURN SQLBindCol(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLSMALLINT TargetType,
                     SQLPOINTER TargetValue, SQLLEN BufferLength, SQLLEN* StrLen_or_Ind) {
  return Call().SQLBindCol(StatementHandle, ColumnNumber, TargetType, TargetValue, BufferLength, StrLen_or_Ind);
}
// The callback of CancelTimer comes in here while SQLExecDirect or a fetch may still be waiting on
// another thread; a lock held across the forwarders would keep the cancel out until that call
// ended.
SQLRETURN SQLCancel(SQLHSTMT StatementHandle) { return Call().SQLCancel(StatementHandle); }
SQLRETURN SQLDescribeCol(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLCHAR* ColumnName,
                         SQLSMALLINT BufferLength, SQLSMALLINT* NameLength, SQLSMALLINT* DataType,
                         SQLULEN* ColumnSize, SQLSMALLINT* DecimalDigits, SQLSMALLINT* Nullable) {
  return Call().SQLDescribeCol(StatementHandle, ColumnNumber, ColumnName, BufferLength, NameLength, DataType,
                               ColumnSize, DecimalDigits, Nullable);
}
SQLRETURN SQLDisconnect(SQLHDBC ConnectionHandle) { return Call().SQLDisconnect(ConnectionHandle); }
// szConnStrIn holds the password when one was given, so it must not be written to a trace here.
SQLRETURN SQLDriverConnect(SQLHDBC hdbc, SQLHWND hwnd, SQLCHAR* szConnStrIn, SQLSMALLINT cbConnStrIn,
                           SQLCHAR* szConnStrOut, SQLSMALLINT cbConnStrOutMax, SQLSMALLINT* pcbConnStrOut,
                           SQLUSMALLINT fDriverCompletion) {
  return Call().SQLDriverConnect(hdbc, hwnd, szConnStrIn, cbConnStrIn, szConnStrOut, cbConnStrOutMax,
                                 pcbConnStrOut, fDriverCompletion);
}
SQLRETURN SQLExecDirect(SQLHSTMT StatementHandle, SQLCHAR* StatementText, SQLINTEGER TextLength) {
  return Call().SQLExecDirect(StatementHandle, StatementText, TextLength);
}
SQLRETURN SQLFetchScroll(SQLHSTMT StatementHandle, SQLSMALLINT FetchOrientation, SQLLEN FetchOffset) {
  return Call().SQLFetchScroll(StatementHandle, FetchOrientation, FetchOffset);
}
SQLRETURN SQLFreeHandle(SQLSMALLINT HandleType, SQLHANDLE Handle) { return Call().SQLFreeHandle(HandleType, Handle); }
SQLRETURN SQLFreeStmt(SQLHSTMT StatementHandle, SQLUSMALLINT Option) {
  return Call().SQLFreeStmt(StatementHandle, Option);
}
SQLRETURN SQLGetConnectAttr(SQLHDBC ConnectionHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                            SQLINTEGER BufferLength, SQLINTEGER* StringLength) {
  return Call().SQLGetConnectAttr(ConnectionHandle, Attribute, Value, BufferLength, StringLength);
}
// Each call moves the driver's read position in the value, so one call here must make exactly one
// below. A text of 150000 bytes comes in parts of 65535, 65535 and 18930, each ended by a NUL in
// the backend's 65536-byte buffer.
SQLRETURN SQLGetData(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLSMALLINT TargetType,
                     SQLPOINTER TargetValue, SQLLEN BufferLength, SQLLEN* StrLen_or_Ind) {
  return Call().SQLGetData(StatementHandle, ColumnNumber, TargetType, TargetValue, BufferLength, StrLen_or_Ind);
}
// Another ODBC call on the same handle would replace these records, so none may come between the
// failed call and this one.
SQLRETURN SQLGetDiagRec(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber, SQLCHAR* Sqlstate,
                        SQLINTEGER* NativeError, SQLCHAR* MessageText, SQLSMALLINT BufferLength,
                        SQLSMALLINT* TextLength) {
  return Call().SQLGetDiagRec(HandleType, Handle, RecNumber, Sqlstate, NativeError, MessageText, BufferLength,
                              TextLength);
}
SQLRETURN SQLGetInfo(SQLHDBC ConnectionHandle, SQLUSMALLINT InfoType, SQLPOINTER InfoValue,
                     SQLSMALLINT BufferLength, SQLSMALLINT* StringLength) {
  return Call().SQLGetInfo(ConnectionHandle, InfoType, InfoValue, BufferLength, StringLength);
}
SQLRETURN SQLMoreResults(SQLHSTMT hstmt) { return Call().SQLMoreResults(hstmt); }
SQLRETURN SQLNumResultCols(SQLHSTMT StatementHandle, SQLSMALLINT* ColumnCount) {
  return Call().SQLNumResultCols(StatementHandle, ColumnCount);
}
SQLRETURN SQLSetConnectAttr(SQLHDBC ConnectionHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                            SQLINTEGER StringLength) {
  return Call().SQLSetConnectAttr(ConnectionHandle, Attribute, Value, StringLength);
}
SQLRETURN SQLSetEnvAttr(SQLHENV EnvironmentHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                        SQLINTEGER StringLength) {
  return Call().SQLSetEnvAttr(EnvironmentHandle, Attribute, Value, StringLength);
}
SQLRETURN SQLSetPos(SQLHSTMT hstmt, SQLSETPOSIROW irow, SQLUSMALLINT fOption, SQLUSMALLINT fLock) {
  return Call().SQLSetPos(hstmt, irow, fOption, fLock);
}
// Value is an address or a number cast to a pointer, depending on Attribute, so it must not be
// dereferenced here. For the rowset size with rows of 336 bytes, 1048576 / 336 gives 3120, capped
// at 1024, and Value is then the number 1024 itself.
SQLRETURN SQLSetStmtAttr(SQLHSTMT StatementHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                         SQLINTEGER StringLength) {
  return Call().SQLSetStmtAttr(StatementHandle, Attribute, Value, StringLength);
}

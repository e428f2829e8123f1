// libpq's functions that the PostgreSQL backend calls, passed on to
// libpq.so.5 once LoadLibpq has loaded it.
#include <libpq-fe.h>

#include "client_libraries.h"
#include "system_library.h"

namespace brixa::querylib {
namespace {

// A libpq function that the backend starts to call needs an entry here, which gives the table its
// member, and a forwarder below, which gives the linker its symbol.
#define BRIXA_LIBPQ_FUNCTIONS(F)                                                                                  \
  F(PQcancel) F(PQclear) F(PQconnectdbParams) F(PQerrorMessage) F(PQfinish) F(PQfmod) F(PQfname) F(PQfreeCancel)  \
  F(PQfreemem) F(PQftype) F(PQgetCancel) F(PQgetCopyData) F(PQgetResult) F(PQgetisnull) F(PQgetlength)           \
  F(PQgetvalue) F(PQnfields) F(PQntuples) F(PQputCopyEnd) F(PQresultErrorField) F(PQresultErrorMessage)          \
  F(PQresultStatus) F(PQsendQuery) F(PQsetNoticeProcessor) F(PQsetSingleRowMode) F(PQstatus)                     \
  F(PQtransactionStatus)

BRIXA_FUNCTION_TABLE(LibpqFunctions, BRIXA_LIBPQ_FUNCTIONS)

SystemLibrary<LibpqFunctions>& Libpq() {
  // A separate object from the ODBC one, with its own table, so either library can be loaded
  // without the other.
  static SystemLibrary<LibpqFunctions> library("libpq.so.5", "the PostgreSQL client library", BindLibpqFunctions);
  return library;
}

const LibpqFunctions& Call() { return Libpq().functions(); }

}  // namespace

bool LoadLibpq(Outcome* failure) { return Libpq().Load(failure); }

}  // namespace brixa::querylib

using brixa::querylib::Call;

// Takes a PGcancel and not the connection, so it can run on another thread while the connection is
// busy. On a return of 0, errbuf holds the reason.
int PQcancel(PGcancel* cancel, char* errbuf, int errbufsize) { return Call().PQcancel(cancel, errbuf, errbufsize); }
// Also frees the strings that PQgetvalue, PQfname and PQresultErrorMessage gave out for this
// result, so they must be copied before.
void PQclear(PGresult* res) { Call().PQclear(res); }
PGconn* PQconnectdbParams(const char* const* keywords, const char* const* values, int expand_dbname) {
  return Call().PQconnectdbParams(keywords, values, expand_dbname);
}
char* PQerrorMessage(const PGconn* conn) { return Call().PQerrorMessage(conn); }
void PQfinish(PGconn* conn) { Call().PQfinish(conn); }
// The modifier is -1 where the type has none; a numeric(10,2) gives ((10 << 16) | 2) + 4 = 655366.
int PQfmod(const PGresult* res, int field_num) { return Call().PQfmod(res, field_num); }
char* PQfname(const PGresult* res, int field_num) { return Call().PQfname(res, field_num); }
void PQfreeCancel(PGcancel* cancel) { Call().PQfreeCancel(cancel); }
// Releases the rows that PQgetCopyData allocates, which must go back to the library they came
// from.
void PQfreemem(void* ptr) { Call().PQfreemem(ptr); }
Oid PQftype(const PGresult* res, int field_num) { return Call().PQftype(res, field_num); }
PGcancel* PQgetCancel(PGconn* conn) { return Call().PQgetCancel(conn); }
int PQgetCopyData(PGconn* conn, char** buffer, int async) { return Call().PQgetCopyData(conn, buffer, async); }
PGresult* PQgetResult(PGconn* conn) { return Call().PQgetResult(conn); }
// PQgetvalue gives an empty string for a null as well, so this call is what tells the two apart.
int PQgetisnull(const PGresult* res, int tup_num, int field_num) { return Call().PQgetisnull(res, tup_num, field_num); }
int PQgetlength(const PGresult* res, int tup_num, int field_num) { return Call().PQgetlength(res, tup_num, field_num); }
char* PQgetvalue(const PGresult* res, int tup_num, int field_num) { return Call().PQgetvalue(res, tup_num, field_num); }
int PQnfields(const PGresult* res) { return Call().PQnfields(res); }
int PQntuples(const PGresult* res) { return Call().PQntuples(res); }
int PQputCopyEnd(PGconn* conn, const char* errormsg) { return Call().PQputCopyEnd(conn, errormsg); }
char* PQresultErrorField(const PGresult* res, int fieldcode) { return Call().PQresultErrorField(res, fieldcode); }
char* PQresultErrorMessage(const PGresult* res) { return Call().PQresultErrorMessage(res); }
ExecStatusType PQresultStatus(const PGresult* res) { return Call().PQresultStatus(res); }
int PQsendQuery(PGconn* conn, const char* query) { return Call().PQsendQuery(conn, query); }
// libpq calls proc from its own C code, so proc must not let an exception out. The result is the
// processor that was set before.
PQnoticeProcessor PQsetNoticeProcessor(PGconn* conn, PQnoticeProcessor proc, void* arg) {
  return Call().PQsetNoticeProcessor(conn, proc, arg);
}
// Works only after PQsendQuery and before the first PQgetResult. A query of three rows then gives
// three results of one row each, a fourth with no rows, and at last a null.
int PQsetSingleRowMode(PGconn* conn) { return Call().PQsetSingleRowMode(conn); }
ConnStatusType PQstatus(const PGconn* conn) { return Call().PQstatus(conn); }
PGTransactionStatusType PQtransactionStatus(const PGconn* conn) { return Call().PQtransactionStatus(conn); }

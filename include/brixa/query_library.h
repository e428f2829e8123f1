// The entry points of the query library (qrydll.dll / libqrydll.so), bound by
// name at run time. Texts are NUL-terminated GBK byte strings.
//
// BRIXA_QUERYLIB_CALL is set by the build: the library's calling convention on
// 32-bit Windows, empty elsewhere.
#ifndef BRIXA_QUERY_LIBRARY_H_
#define BRIXA_QUERY_LIBRARY_H_

#include <cstdint>

#ifndef BRIXA_QUERYLIB_CALL
#error "BRIXA_QUERYLIB_CALL must be defined by the build"
#endif

extern "C" {

// Opens a connection. -1: failure, with a message in `error` (zero-filled by
// the caller, `error_size` bytes, always 1024). Otherwise the context index.
typedef int32_t(BRIXA_QUERYLIB_CALL* ConnectDbFn)(const char* dbname, const char* user, const char* password,
                                                  char* error, int32_t error_size);
// Runs a statement. 0: *answer holds a DATAPACKET text. Other: a failure code,
// *answer null or an error message. -28, -1012, -3113, -3114 and -28500 mean
// the connection was lost. Every non-null *answer goes back through DeleteP.
typedef int32_t(BRIXA_QUERYLIB_CALL* FetchSqlFn)(int32_t context, const char* sql, char** answer);
// Releases a text that FetchSql handed out.
typedef int32_t(BRIXA_QUERYLIB_CALL* DeletePFn)(char* text);
// 0: the connection ended.
typedef int32_t(BRIXA_QUERYLIB_CALL* DisConnectDbFn)(int32_t context);
// 0: the connection works again under the same index. Other: failure, with a
// message in `error` (`error_size` bytes, always 256).
typedef int32_t(BRIXA_QUERYLIB_CALL* ReLinkDbFn)(int32_t context, char* error, int32_t error_size);
// Optional: a closed vendor library lacks it, and the plug-in then runs
// without limits. The limits of one context, kept across ReLinkDb: the
// seconds a statement may run, the rows and the bytes its answer may hold.
// 0 means no limit for each. 0: set; -1: unknown context or a negative value.
typedef int32_t(BRIXA_QUERYLIB_CALL* SetLimitsFn)(int32_t context, int32_t timeout_seconds, int64_t max_rows,
                                                  int64_t max_bytes);
// The eight entry points that are bound but never called.
typedef int32_t(BRIXA_QUERYLIB_CALL* UnusedEntryFn)();

}  // extern "C"

#endif  // BRIXA_QUERY_LIBRARY_H_

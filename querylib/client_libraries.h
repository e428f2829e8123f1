// The client libraries of the PostgreSQL and ODBC backends on Linux, libpq
// and unixODBC's driver manager, loaded when a database name first picks
// their backend (see system_library.h). The backends call the libraries'
// functions by their usual names: the query library defines them, each
// passing the call on to the loaded library.
#ifndef BRIXA_QUERYLIB_CLIENT_LIBRARIES_H_
#define BRIXA_QUERYLIB_CLIENT_LIBRARIES_H_

#include "outcome.h"

namespace brixa::querylib {

// Each loads its library unless loaded already: false, with a failed
// connection's outcome naming the library and the reason, when it cannot.
// A backend's functions must not be called before its Load succeeded.
bool LoadLibpq(Outcome* failure);
bool LoadOdbcDriverManager(Outcome* failure);

}  // namespace brixa::querylib

#endif  // BRIXA_QUERYLIB_CLIENT_LIBRARIES_H_

// The ODBC backend: any database with an ODBC driver, through the system's
// driver manager (odbc32.dll on Windows, unixODBC on Linux). Texts are passed
// as the bytes they are (the ANSI calls), so the driver must be told to use
// GBK where it converts: psqlODBC's ANSI driver with
// ConnSettings={set client_encoding to 'GBK'}, Oracle's with NLS_LANG.
#ifndef BRIXA_QUERYLIB_ODBC_CONNECTION_H_
#define BRIXA_QUERYLIB_ODBC_CONNECTION_H_

#include <memory>
#include <string>

#include "connection.h"

namespace brixa::querylib {

// `connection_string` is the driver manager's (DRIVER=...;...); a user and a
// password that are not empty are added to it as UID and PWD.
std::unique_ptr<Connection> OpenOdbc(const std::string& connection_string, const std::string& user,
                                     const std::string& password, Outcome* failure);

}  // namespace brixa::querylib

#endif  // BRIXA_QUERYLIB_ODBC_CONNECTION_H_

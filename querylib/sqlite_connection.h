// The SQLite backend: a database file opened read-write (created when
// missing). SQLite stores the GBK bytes of texts as they are given.
#ifndef BRIXA_QUERYLIB_SQLITE_CONNECTION_H_
#define BRIXA_QUERYLIB_SQLITE_CONNECTION_H_

#include <memory>
#include <string>

#include "connection.h"

namespace brixa::querylib {

std::unique_ptr<Connection> OpenSqlite(const std::string& path, Outcome* failure);

}  // namespace brixa::querylib

#endif  // BRIXA_QUERYLIB_SQLITE_CONNECTION_H_

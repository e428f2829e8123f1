// The PostgreSQL backend, through libpq. Sessions use client_encoding GBK,
// so texts travel as GBK bytes both ways and the server converts them.
#ifndef BRIXA_QUERYLIB_POSTGRES_CONNECTION_H_
#define BRIXA_QUERYLIB_POSTGRES_CONNECTION_H_

#include <memory>
#include <string>

#include "connection.h"

namespace brixa::querylib {

// `conninfo` is a libpq connection string or URI, which may name several
// hosts (libpq picks one by its target_session_attrs); `user` and
// `password`, when not empty, override what it says.
std::unique_ptr<Connection> OpenPostgres(const std::string& conninfo, const std::string& user,
                                         const std::string& password, Outcome* failure);

}  // namespace brixa::querylib

#endif  // BRIXA_QUERYLIB_POSTGRES_CONNECTION_H_

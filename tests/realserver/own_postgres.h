// A PostgreSQL server of the test program's own, made and run in a
// temporary folder by querylib/tests/pg_server.sh, and its superuser, who
// reaches the server over its local socket (trusted there) while the
// plug-in's accounts come over TCP (password checked).
#ifndef BRIXA_TESTS_REALSERVER_OWN_POSTGRES_H_
#define BRIXA_TESTS_REALSERVER_OWN_POSTGRES_H_

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace brixa::testing {

class OwnPostgres {
 public:
  OwnPostgres();
  // Stops the server if it runs.
  ~OwnPostgres();
  OwnPostgres(const OwnPostgres&) = delete;
  OwnPostgres& operator=(const OwnPostgres&) = delete;

  // Starts the server, making it the first time; a later start keeps its
  // port. False when pg_server.sh fails.
  bool Start();
  // Stops it in pg_ctl's mode "fast" or "immediate".
  bool Stop(const std::string& mode);

  // The query library's name of the database brixa over TCP:
  // "pg:host=127.0.0.1 port=N dbname=brixa".
  const std::string& dbname() const { return dbname_; }

  // Runs SQL text (several statements allowed) as the superuser in the
  // database brixa; answers the first column of the last statement's rows.
  // A failure is a test failure and answers no rows.
  std::vector<std::string> Admin(const std::string& sql) const;

 private:
  TempDir dir_;
  std::string folder_;
  std::string dbname_;
};

}  // namespace brixa::testing

#endif  // BRIXA_TESTS_REALSERVER_OWN_POSTGRES_H_

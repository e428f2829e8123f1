/*
 * Runs a shell script to start and stop a PostgreSQL server, and queries that server through
 * libpq. Start reads the connection text from the script's output into dbname_, and Admin takes
 * the port from it, so Admin needs a successful Start first.
 */
#include "realserver/own_postgres.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "support/programs.h"

namespace brixa::testing {
namespace {

// What pg_server.sh prints as export NAME='VALUE', or empty.
std::string Setting(const std::string& output, const std::string& name) {
  const std::string start = "export " + name + "='";
  const std::size_t begin = output.find(start);
  if (begin == std::string::npos) return std::string();
  const std::size_t value = begin + start.size();
  // The value ends at the next single quote, so it cannot contain one itself.
  const std::size_t end = output.find('\'', value);
  return end == std::string::npos ? std::string() : output.substr(value, end - value);
}

std::string Port(const std::string& dbname) {
  const std::size_t begin = dbname.find("port=");
  if (begin == std::string::npos) return std::string();
  return dbname.substr(begin + 5, dbname.find(' ', begin) - begin - 5);
}

// Runs pg_server.sh and collects its standard output; false when it fails.
bool RunScript(const std::string& arguments, std::string* output) {
  const std::string command = std::string(PG_SERVER_SCRIPT) + " " + arguments;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  char buffer[512];
  std::size_t read = 0;
  while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output->append(buffer, read);
  // The output is read to its end first, so the script cannot block on a full pipe. Zero means
  // that it exited with status 0.
  return pclose(pipe) == 0;
}

}  // namespace

// dir_ must stay declared before folder_, which is built from it.
OwnPostgres::OwnPostgres() : folder_(dir_.File("pg")) {}

OwnPostgres::~OwnPostgres() { Stop("fast"); }

bool OwnPostgres::Start() {
  OwnTheServersItStarts();
  std::string output;
  if (!RunScript("start '" + folder_ + "'", &output)) return false;
  dbname_ = Setting(output, "BRIXA_PG_CONNINFO");
  return !dbname_.empty();
}

bool OwnPostgres::Stop(const std::string& mode) {
  std::string output;
  return RunScript("stop '" + folder_ + "' " + mode, &output);
}

std::vector<std::string> OwnPostgres::Admin(const std::string& sql) const {
  const std::string conninfo =
      "host=" + folder_ + " port=" + Port(dbname_) + " user=postgres dbname=brixa client_encoding=UTF8";
  // libpq wants PQfinish even after a failed connection, and the deleter covers the early returns
  // too.
  std::unique_ptr<PGconn, decltype(&PQfinish)> connection(PQconnectdb(conninfo.c_str()), &PQfinish);
  if (PQstatus(connection.get()) != CONNECTION_OK) {
    ADD_FAILURE() << "superuser connection refused: " << PQerrorMessage(connection.get());
    return {};
  }
  std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(connection.get(), sql.c_str()), &PQclear);
  const ExecStatusType status = PQresultStatus(result.get());
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
    ADD_FAILURE() << sql << ": " << PQresultErrorMessage(result.get());
    return {};
  }
  std::vector<std::string> values;
  // A command without rows gives an empty list, and an SQL null arrives as an empty string.
  for (int row = 0; row < PQntuples(result.get()); ++row) values.push_back(PQgetvalue(result.get(), row, 0));
  return values;
}

}  // namespace brixa::testing

// brixa-host serve: its options, and the server that runs them. The server
// (with Boost.Asio, Boost.Beast and OpenSSL) is built as a module of its
// own, libbrixa_serve.so, that brixa-host loads only for the serve command,
// so that the other commands start without mapping the TLS library.
#ifndef BRIXA_HOST_SERVE_SERVE_H_
#define BRIXA_HOST_SERVE_SERVE_H_

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "host/cli/startup.h"
#include "host/serve/serve_access.h"

namespace brixa::host {

struct ServeOptions {
  // An operator reads serve's records beside its access log: they always
  // carry their time.
  HostOptions host = [] {
    HostOptions timed;
    timed.log_time = true;
    return timed;
  }();
  AccessOptions access;
  std::string listen = "127.0.0.1:8080";
  int threads = 0;  // 0: the poolsize in force
  int connections = 1024;
  int idle_connections = 4096;
  int io_threads = 0;  // 0: as many as the query slots, at least 2
  std::size_t max_body = 1 << 20;
  std::size_t max_line = 8 * 1024;
  std::size_t max_head = 32 * 1024;
  std::size_t max_headers = 100;
  double first_byte_timeout_s = 1;
  double read_timeout_s = 5;
  double keep_alive_timeout_s = 5;
  std::string tls_certificate;
  std::string tls_key;
  std::string access_log;
  std::vector<std::string> cors_origins;  // the origins whose pages may call serve (cors.h)
  std::string public_url;                 // where clients reach serve, for /openapi.json; empty: the listen address
  // Seconds a template query whose reply failed while the database could
  // not be reached is held for the database to come back; 0 answers at once.
  double ride_through_s = 0;
  // Whether /ready and /health get access-log lines.
  bool access_log_probes = true;
};
// Connects the plug-in, then serves until a stop request (SIGINT, SIGTERM;
// SIGHUP reloads, reload.h): the exit status, after a message on standard
// error when it cannot start.
int RunServe(const ServeOptions& options);

}  // namespace brixa::host

// The module's boundary: one C function taking a plain C record, so that
// the program and the module agree on it whatever C++ library or compiler
// each was built with. Texts are NUL-terminated UTF-8 (the file names as
// the command line gave them), borrowed for the call; an empty text is an
// option not given. Nothing is thrown across it.
extern "C" {

struct BrixaServeOptions {
  unsigned record_size;  // sizeof(BrixaServeOptions) as the caller knows it
  const char* plugin;
  const char* dir;
  int raw;
  std::FILE* log;  // where log records go; null for standard error; borrowed
  const char* log_path;  // the file of `log`, absolute, for reopening it
  const char* token_file;
  int no_auth;
  const char* allow_queries_file;
  int instant_query;
  const char* listen;
  int threads;
  int connections;
  int idle_connections;
  int io_threads;
  unsigned long long max_body;
  unsigned long long max_line;
  unsigned long long max_head;
  unsigned long long max_headers;
  double first_byte_timeout_s;
  double read_timeout_s;
  double keep_alive_timeout_s;
  const char* tls_certificate;
  const char* tls_key;
  const char* access_log;
  const char* const* cors_origins;  // cors_origin_count texts
  unsigned cors_origin_count;
  const char* public_url;
  double ride_through_s;
  int access_log_probes;
};

// RunServe's exit status; 1 after a message when the record is not of this
// module's size.
typedef int (*BrixaServeEntry)(const struct BrixaServeOptions* options);
}

namespace brixa::host {

inline constexpr char kServeModuleFile[] = "libbrixa_serve.so";
inline constexpr char kServeModuleEntry[] = "brixa_serve_run";

// The record of `options`, borrowing its texts and the array *origins that
// it fills with the CORS origins (so both outlive it).
BrixaServeOptions ServeRecord(const ServeOptions& options, std::vector<const char*>* origins);
// The options a record gives.
ServeOptions ServeOptionsOf(const BrixaServeOptions& record);

}  // namespace brixa::host

#endif  // BRIXA_HOST_SERVE_SERVE_H_

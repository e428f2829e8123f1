// brixa-host serve: its options, and the server that runs them. The server
// (with cpp-httplib and OpenSSL) is built as a module of its own,
// libbrixa_serve.so, that brixa-host loads only for the serve command, so
// that the other commands start without mapping the HTTP and TLS libraries.
#ifndef BRIXA_HOST_SERVE_SERVE_H_
#define BRIXA_HOST_SERVE_SERVE_H_

#include <cstddef>
#include <string>

#include "host/cli/startup.h"
#include "host/serve/serve_access.h"

namespace brixa::host {

struct ServeOptions {
  HostOptions host;
  AccessOptions access;
  std::string listen = "127.0.0.1:8080";
  int threads = 8;
  int connections = 128;
  std::size_t max_body = 1 << 20;
  double read_timeout_s = 5;
  double keep_alive_timeout_s = 5;
  std::string tls_certificate;
  std::string tls_key;
  std::string access_log;
};
// Serves until a stop request (SIGINT, SIGTERM): the exit status, after a
// message on standard error when it cannot start.
int RunServe(const ServeOptions& options);

// The module's entry point, the one name it exports: RunServe. Both sides
// are built from the same sources by the same compiler, so the options pass
// as they are; nothing is thrown across it.
inline constexpr char kServeModuleFile[] = "libbrixa_serve.so";
inline constexpr char kServeModuleEntry[] = "brixa_serve_run";
using ServeModuleEntry = int (*)(const ServeOptions* options);

}  // namespace brixa::host

#endif  // BRIXA_HOST_SERVE_SERVE_H_

// The connections of brixa-host serve: cpp-httplib parses requests and runs
// the routes, this unit owns everything around them on each accepted socket.
//
// - TCP_NODELAY on every connection; a reply's head and body leave in one
//   write (they are gathered until the request is answered).
// - A request, head and body, must arrive within the read timeout of its
//   first byte; an idle kept-alive connection ends after the keep-alive
//   timeout; a reply that cannot be written on within the write timeout ends
//   its connection. So a slow or idle client holds its thread for a bounded
//   time, and --connections threads serve that many clients at once.
// - A reply that refuses (status 400 and above) ends its connection: its
//   request's body may not have been read.
// - TLS when a TlsContext is given.
// - BeginStop: idle connections end at once, requests not yet answered get
//   the 503 of the routes (stopping()), queries in flight finish; accepted
//   connections still queued for a thread are served the same way.
//
// Threading: each connection is served from start to end on one thread of
// the pool; the routes run on that thread (CurrentRequest).
#ifndef BRIXA_HOST_SERVE_SERVE_CONNECTION_H_
#define BRIXA_HOST_SERVE_SERVE_CONNECTION_H_

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>

#include "host/serve/serve_tls.h"

namespace brixa::host {

struct ConnectionSettings {
  std::chrono::milliseconds read_timeout{5000};
  std::chrono::milliseconds keep_alive_timeout{5000};
  std::chrono::milliseconds write_timeout{5000};
  int connections = 128;           // threads serving connections
  const TlsContext* tls = nullptr;  // plain HTTP when null; not owned
};

// What the routes and the access log know of the request being served on
// the calling thread.
struct ServedRequest {
  std::chrono::steady_clock::time_point start;  // its first byte arrived
  std::string peer;                             // "ADDRESS:PORT"
  std::string query_name;                       // UTF-8; empty when none
  bool timed_out = false;                       // the read timeout cut it
  bool close = false;                           // its connection ends after the reply
};

// The request of the calling thread's connection; null on other threads.
ServedRequest* CurrentRequest();

class ConnectionServer : public httplib::Server {
 public:
  explicit ConnectionServer(const ConnectionSettings& settings);
  ~ConnectionServer() override;

  // Binds to host:port (port 0: a free one) with a listen queue of the
  // system's largest size. The bound port, or -1 with the reason in *problem.
  int Bind(const std::string& host, int port, std::string* problem);

  // Serves on the calling thread until Stop; false when listening failed.
  bool Serve();
  // Safe from any thread, once Serve runs.
  void Stop();
  bool stopping() const { return stopping_; }

 private:
  bool process_and_close_socket(socket_t sock) override;
  // Waits for the next request's first byte; false at the keep-alive
  // timeout, a close by the peer, or a stop.
  bool AwaitRequest(int fd, bool has_buffered_bytes) const;

  ConnectionSettings settings_;
  std::atomic<bool> stopping_{false};
  int stop_pipe_[2] = {-1, -1};
};

}  // namespace brixa::host

#endif  // BRIXA_HOST_SERVE_SERVE_CONNECTION_H_

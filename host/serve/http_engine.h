// The HTTP/1.1 engine of brixa-host serve, on Boost.Asio: it accepts the
// connections, reads each request with the strict reader (request_reader.h),
// asks the route table to admit it, hands it to its handler and writes the
// reply. The routes are the table's (route_table.h); this unit owns
// everything around them.
//
// Shape: --io-threads event loops (one asio::io_context and one thread
// each) carry every connection; no thread belongs to a connection. A
// request whose route runs on a query slot is handed to the QuerySlots and
// its reply handed back to the connection's loop; the other routes are
// answered on the loop.
//
// - A connection holds a place (of --connections) from the first byte of a
//   request to the end of its reply (connection_places.h); further ones
//   whose first byte came wait for a place in order, holding their socket
//   and that byte. So the memory of requests is bounded by --connections x
//   (the head limit + --max-body). Idle connections, new and silent or
//   kept alive between requests, hold no place and no read buffer (their
//   loop keeps a few of those given back for the next requests); beyond
//   --idle-connections the oldest is closed, and so is the oldest when an
//   accept finds no descriptor left, so the listener never stalls.
// - The first byte of a new connection must come within the first-byte
//   timeout, of a kept-alive one's next request within the keep-alive
//   timeout (the connection ends quietly otherwise); a request, head and
//   body, must arrive within the read timeout of its first byte (408 when
//   a begun request does not, logged like every reply); a reply's write
//   ends its connection when one wait to write passes the write timeout.
// - TCP_NODELAY on every connection; a reply's head and body leave in one
//   gathered write. "Expect: 100-continue" gets its interim reply once the
//   request is admitted. Pipelined requests are answered in order.
// - A reply of status 400 and above ends its connection; what the peer
//   still sends is read and dropped for a while (up to 1 s, 4 MiB), so that
//   closing does not reset the connection before the peer has read it.
// - TLS when a TlsContext is given (the handshake within the read timeout).
// - Stop: the listener closes; idle connections end at once; requests not
//   yet admitted get 503 from the routes; requests admitted are answered;
//   connections still waiting for their turn are read and answered 503.
//   Run returns once every connection has ended.
//
// Threading: Bind, then Run on one thread; Stop from any thread.
#ifndef BRIXA_HOST_SERVE_HTTP_ENGINE_H_
#define BRIXA_HOST_SERVE_HTTP_ENGINE_H_

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "host/serve/http_message.h"
#include "host/serve/query_slots.h"
#include "host/serve/request_reader.h"
#include "host/serve/route_table.h"
#include "host/serve/tls_context.h"

namespace brixa::host {

struct EngineSettings {
  std::chrono::milliseconds first_byte_timeout{1000};
  std::chrono::milliseconds read_timeout{5000};
  std::chrono::milliseconds keep_alive_timeout{5000};
  std::chrono::milliseconds write_timeout{5000};
  int connections = 1024;
  std::size_t idle_connections = 4096;
  int io_threads = 2;
  HeadLimits head;
  std::size_t max_body = 1 << 20;
  TlsContext* tls = nullptr;  // plain HTTP when null; not owned
};

// Called on a loop for every reply as its write begins, refusals among
// them.
using ReplyRecorder = std::function<void(const HttpRequest& request, const HttpResponse& response)>;

class HttpEngine {
 public:
  // `routes`, `slots` and `recorder` outlive the engine.
  HttpEngine(const EngineSettings& settings, const Routes& routes, QuerySlots& slots, ReplyRecorder recorder);
  ~HttpEngine();
  HttpEngine(const HttpEngine&) = delete;
  HttpEngine& operator=(const HttpEngine&) = delete;

  // Binds to host:port (port 0: a free one) and listens with a queue of the
  // system's largest size. The bound port, or -1 with the reason in *problem.
  int Bind(const std::string& host, int port, std::string* problem);
  // Serves on the calling thread and the other loops' until Stop and the
  // end of every connection.
  void Run();
  void Stop();

  class Core;

 private:
  std::unique_ptr<Core> core_;
};

}  // namespace brixa::host

#endif  // BRIXA_HOST_SERVE_HTTP_ENGINE_H_

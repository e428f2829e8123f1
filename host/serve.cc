// brixa-host serve: the plug-in behind an HTTP front (cpp-httplib).
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "host/charset.h"
#include "host/command.h"
#include "host/http_query.h"
#include "host/json.h"
#include "host/metrics.h"
#include "host/reply.h"
#include "host/serve_console.h"
#include "host/startup.h"
#include "platform/platform.h"

namespace brixa::host {
namespace {

using Clock = std::chrono::steady_clock;

// The defaults listen on the loopback address alone and accept bodies of up to 1,048,576 bytes.
struct ServeOptions {
  HostOptions host;
  std::string listen = "127.0.0.1:8080";
  int threads = 8;
  std::size_t max_body = 1 << 20;
};

void Refuse(httplib::Response& response, int status, const std::string& reason) {
  response.status = status;
  response.set_content(reason + "\n", "text/plain; charset=UTF-8");
}

// The routes of the server over one started plug-in.
class QueryService {
 public:
  // Keeps a reference, so the plug-in host must outlive the service. Query and Health both use the
  // first registered function, so the plug-in must have been started and have registered at least
  // one.
  explicit QueryService(const PluginHost& plugin) : plugin_(plugin) {}

  // Checks run in order and the first failure decides the status: 400 for bad request fields, 415
  // for an unsupported charset, 400 for a body that is not valid in its charset. The plug-in is
  // called only when all have passed.
  void Query(const httplib::Request& request, httplib::Response& response) {
    RequestFields fields;
    std::string problem;
    if (!ParseRequestFields(request.target, &fields, &problem)) return Refuse(response, 400, problem);
    std::optional<Charset> charset = RequestCharset(request.get_header_value("Content-Type"));
    if (!charset) return Refuse(response, 415, "the body's charset must be UTF-8 or GBK");
    std::string in_param;
    if (!ToPluginText(*charset, request.body, &in_param)) {
      return Refuse(response, 400, std::string("the body is not valid ") + CharsetName(*charset));
    }
    // The reply's charset is chosen from Accept-Charset together with the body's own charset, so
    // it can differ from that of the body.
    Answer(in_param, fields, ReplyCharset(request.get_header_value("Accept-Charset"), *charset), response);
  }

  void Health(httplib::Response& response) const {
    const RegisteredFunction& function = plugin_.functions().front();
    Json health = {{"function",
                    {{"number", function.number},
                     {"name", FromPluginOrKeep(function.name, false)},
                     {"version", function.version}}},
                   {"library_version", FromPluginOrKeep(plugin_.library_version(), false)}};
    response.set_content(JsonLine(health), "application/json");
  }

  void Metrics(httplib::Response& response) const {
    response.set_content(metrics_.Text(), "text/plain; version=0.0.4; charset=UTF-8");
  }

 private:
  // The plug-in's reply in the chosen charset, or as the plug-in wrote it
  // (GBK) when it does not convert.
  void Answer(const std::string& in_param, const RequestFields& fields, Charset charset,
              httplib::Response& response) {
    Clock::time_point start = Clock::now();
    metrics_.Begin();
    // The request and response objects belong to this call alone, so concurrent HTTP requests
    // share only the plug-in and the metrics. History is off because nothing here reads calls().
    Request in(in_param, fields.corporation_id, fields.department_id, 0, /*keep_history=*/false);
    Response out(/*keep_history=*/false);
    plugin_.Call(plugin_.functions().front(), in, out);
    std::string reply = out.out_param();
    std::string body;
    // The local charset is changed along with the body, so that the Content-Type set below names
    // the encoding really sent.
    if (!FromPluginText(charset, reply, &body)) {
      charset = Charset::kGbk;
      body = reply;
    }
    // The time covers the plug-in call and the conversion. The size is that of the body as sent,
    // while failure is judged on the plug-in's own text, before conversion.
    metrics_.End(Clock::now() - start, body.size(), IsFailureReply(reply));
    response.set_content(body, std::string("application/xml; charset=") + CharsetName(charset));
  }

  const PluginHost& plugin_;
  ServeMetrics metrics_;
};

// The handlers hold the service by reference and run on the server's threads, so the service must
// outlive the server.
void Route(httplib::Server& server, QueryService& service) {
  server.Post("/query", [&service](const httplib::Request& request, httplib::Response& response) {
    service.Query(request, response);
  });
  server.Get("/health", [&service](const httplib::Request&, httplib::Response& response) {
    service.Health(response);
  });
  server.Get("/metrics", [&service](const httplib::Request&, httplib::Response& response) {
    service.Metrics(response);
  });
}

// The bound port, or -1.
int Bind(httplib::Server& server, const ListenAddress& address) {
  // Port 0 lets the system choose, and the chosen port is returned so that the caller can report
  // it.
  if (address.port == 0) return server.bind_to_any_port(address.host);
  return server.bind_to_port(address.host.c_str(), address.port) ? address.port : -1;
}

std::string Shown(const ListenAddress& address, int port) {
  // A colon in the host marks an IPv6 address, which needs brackets to set it apart from the port:
  // host ::1 with port 8080 is shown as [::1]:8080.
  bool ipv6 = address.host.find(':') != std::string::npos;
  return (ipv6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(port);
}

// Serves until a stop request; in-flight requests are answered before the
// server returns. False when the listener ended by itself.
bool ServeUntilStopped(httplib::Server& server) {
  std::atomic<bool> stopping{false};
  std::atomic<bool> listener_ended{false};
  std::atomic<bool> listener_failed{false};
  std::thread listener([&] {
    server.listen_after_bind();
    // Set however the listener ends, so that the wait for a running server below cannot spin
    // forever on one that has already returned.
    listener_ended = true;
    // Ending without a stop request is a failure. RequestStop then wakes the thread blocked in
    // WaitForStopRequest, which would otherwise go on waiting with no server behind it.
    if (!stopping) {
      listener_failed = true;
      RequestStop();
    }
  });
  WaitForStopRequest();
  // Must be set before server.stop(), or the listener would take its own orderly end for a
  // failure.
  stopping = true;
  // A stop before the listener runs would be lost.
  while (!server.is_running() && !listener_ended) std::this_thread::yield();
  server.stop();
  listener.join();
  return !listener_failed;
}

// Returns 0 after a requested stop, 1 when the listener ended by itself, 2 for a bad address or
// one that cannot be bound, and otherwise the nonzero status of StartPlugin.
int RunServe(const ServeOptions& options) {
  std::optional<ListenAddress> address = ParseListenAddress(options.listen);
  if (!address) {
    std::fprintf(stderr, "brixa-host: --listen wants HOST:PORT, not %s\n", options.listen.c_str());
    return 2;
  }
  InterceptStopRequests();
  HostObjects::Settings settings = PrintingHost(options.host);
  // A server runs indefinitely, so a kept history would grow without limit.
  settings.keep_history = false;
  HostObjects objects(settings);
  PluginHost plugin(objects);
  if (int status = StartPlugin(options.host, plugin)) return status;

  // Declared after the plug-in and before the server: locals are destroyed in reverse order, so
  // each object goes before the one it refers to.
  QueryService service(plugin);
  httplib::Server server;
  int threads = options.threads;
  // httplib takes ownership of the pool returned here and deletes it when listening ends.
  server.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
  server.set_payload_max_length(options.max_body);
  Route(server, service);
  // Open to all: serve takes no access options yet.
  const ServeAccess access;
  RouteConsole(server, plugin, access);
  // Binding comes after the routes are set and before listening, so a failure is reported here and
  // the line printed below shows the real port even when 0 was asked for.
  int port = Bind(server, *address);
  if (port < 0) {
    std::fprintf(stderr, "brixa-host: cannot listen on %s\n", options.listen.c_str());
    return 2;
  }
  std::fprintf(stderr, "listening on %s\n", Shown(*address, port).c_str());
  std::fflush(stderr);
  return ServeUntilStopped(server) ? 0 : 1;
}

}  // namespace

Command AddServeCommand(CLI::App& app) {
  // CLI11 keeps references to these fields and fills them while parsing, after this function has
  // returned. The copy of the pointer in the returned command keeps them alive until it runs.
  auto options = std::make_shared<ServeOptions>();
  CLI::App* serve = app.add_subcommand("serve", "serve the plug-in over HTTP: POST /query, GET /health, GET /metrics, GET /templates, "
                                             "and a query console at GET /");
  AddHostOptions(serve, options->host, false);
  serve->add_option("--listen", options->listen, "HOST:PORT to listen on; port 0 picks a free one")
      ->capture_default_str();
  serve->add_option("--threads", options->threads, "threads answering HTTP requests")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  serve->add_option("--max-body", options->max_body, "the largest request body in bytes; larger ones get 413")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  return {serve, [options] { return RunServe(*options); }};
}

}  // namespace brixa::host

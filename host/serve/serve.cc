// brixa-host serve: the plug-in behind an HTTP front (cpp-httplib). The
// connections are serve_connection's, the refusals before a route
// serve_routes', the access rules serve_access'.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "host/cli/charset.h"
#include "host/cli/startup.h"
#include "host/commands/json.h"
#include "host/commands/reply.h"
#include "host/serve/access_log.h"
#include "host/serve/http_query.h"
#include "host/serve/metrics.h"
#include "host/serve/serve.h"
#include "host/serve/serve_access.h"
#include "host/serve/serve_connection.h"
#include "host/serve/serve_console.h"
#include "host/serve/serve_routes.h"
#include "host/serve/serve_tls.h"
#include "platform/platform.h"
#include "process/cli_status.h"

namespace brixa::host {
namespace {

using Clock = std::chrono::steady_clock;

// At most `count` holders at once; the others wait their turn.
class Slots {
 public:
  explicit Slots(int count) : free_(count) {}
  void Take() {
    std::unique_lock<std::mutex> hold(lock_);
    freed_.wait(hold, [this] { return free_ > 0; });
    --free_;
  }
  void Give() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      ++free_;
    }
    freed_.notify_one();
  }

 private:
  std::mutex lock_;
  std::condition_variable freed_;
  int free_;
};

// The routes' work over one started plug-in.
class QueryService {
 public:
  QueryService(const PluginHost& plugin, const ServeAccess& access, const ServeOptions& options)
      : plugin_(plugin), access_(access), max_body_(options.max_body), query_slots_(options.threads) {}

  void Query(const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& reader) {
    RequestFields fields;
    std::string problem;
    if (!ParseRequestFields(request.target, &fields, &problem)) return Refuse(response, 400, problem);
    std::optional<Charset> charset = RequestCharset(request.get_header_value("Content-Type"));
    if (!charset) return Refuse(response, 415, "the body's charset must be UTF-8 or GBK");
    std::string body;
    if (!ReadBody(request, response, reader, max_body_, &body)) return;
    if (HoldsNulByte(body, &problem)) return Refuse(response, 400, problem);
    std::string in_param;
    if (!ToPluginText(*charset, body, &in_param)) {
      return Refuse(response, 400, std::string("the body is not valid ") + CharsetName(*charset));
    }
    if (std::optional<std::string> name = RequestQueryName(in_param)) {
      if (ServedRequest* served = CurrentRequest()) served->query_name = FromPluginOrKeep(*name, false);
      if (!access_.QueryAllowed(*name, &problem)) return Refuse(response, 403, problem);
    }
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

  ServeMetrics& metrics() { return metrics_; }

 private:
  // The plug-in's reply in the chosen charset, or as the plug-in wrote it
  // (GBK) when it does not convert.
  void Answer(const std::string& in_param, const RequestFields& fields, Charset charset,
              httplib::Response& response) {
    query_slots_.Take();
    Clock::time_point start = Clock::now();
    metrics_.Begin();
    Request in(in_param, fields.corporation_id, fields.department_id, 0, /*keep_history=*/false);
    Response out(/*keep_history=*/false);
    plugin_.Call(plugin_.functions().front(), in, out);
    query_slots_.Give();
    // The body is written in place: one conversion, or one copy of GBK.
    const std::string& reply = out.out_param();
    if (charset == Charset::kGbk || !FromPluginText(charset, reply, &response.body)) {
      charset = Charset::kGbk;
      response.body = reply;
    }
    metrics_.End(Clock::now() - start, response.body.size(), IsFailureReply(reply));
    response.set_header("Content-Type", std::string("application/xml; charset=") + CharsetName(charset));
  }

  const PluginHost& plugin_;
  const ServeAccess& access_;
  std::size_t max_body_;
  Slots query_slots_;
  ServeMetrics metrics_;
};

void Route(Routes& routes, QueryService& service) {
  routes
      .Post("/query",
            [&service](const httplib::Request& request, httplib::Response& response,
                       const httplib::ContentReader& reader) { service.Query(request, response, reader); })
      .Get("/health", [&service](const httplib::Request&, httplib::Response& response) { service.Health(response); })
      .Get("/metrics",
           [&service](const httplib::Request&, httplib::Response& response) { service.Metrics(response); });
}

// Every written reply is counted by status and logged.
void Record(ConnectionServer& server, ServeMetrics& metrics, AccessLog& log) {
  server.set_logger([&metrics, &log](const httplib::Request& request, const httplib::Response& response) {
    metrics.CountResponse(response.status);
    AccessRecord record;
    record.time = std::chrono::system_clock::now();
    record.method = request.method;
    record.path = request.path;
    record.status = response.status;
    record.reply_bytes = response.body.size();
    if (const ServedRequest* served = CurrentRequest()) {
      record.peer = served->peer;
      record.query_name = served->query_name;
      record.milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - served->start).count();
    }
    log.Write(record);
  });
}

std::string Shown(const ListenAddress& address, int port) {
  bool ipv6 = address.host.find(':') != std::string::npos;
  return (ipv6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(port);
}

// Serves until a stop request; requests accepted before it get their reply
// or a 503. False when the listener ended by itself.
bool ServeUntilStopped(ConnectionServer& server) {
  std::atomic<bool> stopping{false};
  std::atomic<bool> listener_ended{false};
  std::atomic<bool> listener_failed{false};
  std::thread listener([&] {
    server.Serve();
    listener_ended = true;
    if (!stopping) {
      listener_failed = true;
      RequestStop();
    }
  });
  WaitForStopRequest();
  stopping = true;
  // A stop before the listener runs would be lost.
  while (!server.is_running() && !listener_ended) std::this_thread::yield();
  server.Stop();
  listener.join();
  return !listener_failed;
}

std::chrono::milliseconds Milliseconds(double seconds) {
  return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

// What must hold before the plug-in starts; 0, or an exit status after a
// message. Files are read here, before serve changes to the host's folder.
int Prepare(const ServeOptions& options, ListenAddress* address, ServeAccess* access,
            std::unique_ptr<TlsContext>* tls, std::FILE** log) {
  std::optional<ListenAddress> parsed = ParseListenAddress(options.listen);
  if (!parsed) {
    std::fprintf(stderr, "brixa-host: --listen wants HOST:PORT, not %s\n", options.listen.c_str());
    return kExitUsage;
  }
  *address = *parsed;
  std::string problem;
  if (!access->Load(options.access, &problem) || !access->MayListenOn(address->host, &problem)) {
    std::fprintf(stderr, "brixa-host: %s\n", problem.c_str());
    return kExitUsage;
  }
  if (options.tls_certificate.empty() != options.tls_key.empty()) {
    std::fprintf(stderr, "brixa-host: --tls-cert and --tls-key go together\n");
    return kExitUsage;
  }
  if (!options.tls_certificate.empty() && !(*tls = TlsContext::Load(options.tls_certificate, options.tls_key, &problem))) {
    std::fprintf(stderr, "brixa-host: %s\n", problem.c_str());
    return kExitUsage;
  }
  *log = options.access_log.empty() ? stderr : std::fopen(options.access_log.c_str(), "a");
  if (*log == nullptr) {
    std::fprintf(stderr, "brixa-host: cannot open the access log %s\n", options.access_log.c_str());
    return kExitUsage;
  }
  return 0;
}

}  // namespace

int RunServe(const ServeOptions& options) {
  ListenAddress address;
  ServeAccess access;
  std::unique_ptr<TlsContext> tls;
  std::FILE* log_file = nullptr;
  if (int status = Prepare(options, &address, &access, &tls, &log_file)) return status;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> owned_log(log_file == stderr ? nullptr : log_file, std::fclose);
  InterceptStopRequests();
  HostObjects::Settings settings = PrintingHost(options.host);
  settings.keep_history = false;
  HostObjects objects(settings);
  PluginHost plugin(objects);
  if (int status = StartPlugin(options.host, plugin)) return status;

  ConnectionSettings connection;
  connection.read_timeout = Milliseconds(options.read_timeout_s);
  connection.write_timeout = connection.read_timeout;
  connection.keep_alive_timeout = Milliseconds(options.keep_alive_timeout_s);
  connection.connections = options.connections;
  connection.tls = tls.get();
  ConnectionServer server(connection);
  server.set_payload_max_length(options.max_body);
  QueryService service(plugin, access, options);
  Routes routes(server, access);
  Route(routes, service);
  RouteConsole(routes, plugin, access);
  AccessLog log(log_file);
  Record(server, service.metrics(), log);
  std::string problem;
  int port = server.Bind(address.host, address.port, &problem);
  if (port < 0) {
    std::fprintf(stderr, "brixa-host: cannot listen on %s: %s\n", options.listen.c_str(), problem.c_str());
    return kExitUsage;
  }
  std::fprintf(stderr, "listening on %s%s\n", Shown(address, port).c_str(), tls ? " (TLS)" : "");
  std::fflush(stderr);
  return ServeUntilStopped(server) ? 0 : 1;
}

}  // namespace brixa::host

// brixa-host serve: the plug-in behind an HTTP front. The connections are
// the engine's (http_engine.h), the refusals before a route the route
// table's, the access rules serve_access'; this file holds the routes of
// the plug-in and puts the pieces together.
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/cli/charset.h"
#include "host/cli/startup.h"
#include "host/commands/json.h"
#include "host/commands/reply.h"
#include "host/commands/templates.h"
#include "host/commands/folder_settings.h"
#include "host/serve/access_log.h"
#include "host/serve/busy_contexts.h"
#include "host/serve/failure_reason.h"
#include "host/serve/http_engine.h"
#include "host/serve/http_query.h"
#include "host/serve/metrics.h"
#include "host/serve/openapi.h"
#include "host/serve/plugin_records.h"
#include "host/serve/query_slots.h"
#include "host/serve/readiness.h"
#include "host/serve/reload.h"
#include "host/serve/reply_body.h"
#include "host/serve/route_table.h"
#include "host/serve/serve.h"
#include "host/serve/serve_access.h"
#include "host/serve/serve_console.h"
#include "host/serve/template_request.h"
#include "host/serve/tls_context.h"
#include "brixa/version.h"
#include "db/budgets.h"
#include "process/cli_status.h"
#include "process/process.h"

namespace brixa::host {
namespace {

using Clock = std::chrono::steady_clock;
// Blocks this large (request bodies, replies) are mapped each for itself.
constexpr std::size_t kLargeBlock = 256 * 1024;

constexpr char kFormatRefusal[] = "the query field format must be xml, json or csv";

// The routes' work over one started plug-in.
class QueryService {
 public:
  QueryService(const PluginHost& plugin, const ServeAccess& access, ServeMetrics& metrics, Readiness& readiness,
               BusyContexts& busy, Clock::duration ride_through)
      : plugin_(plugin),
        access_(access),
        metrics_(metrics),
        readiness_(readiness),
        busy_(busy),
        ride_through_(ride_through) {}

  // Where clients reach the server, for the document; set once it listens,
  // before the first request.
  void SetServerUrl(std::string url) { server_url_ = std::move(url); }

  // On a query slot: POST /query, the request element in the body.
  void Query(const HttpRequest& request, HttpResponse& response) {
    RequestFields fields;
    std::string problem;
    if (!ParseRequestFields(request.target, &fields, &problem)) return Refuse(response, 400, problem);
    std::optional<ReplyFormat> format = RequestedFormat(fields.format, request.Field("Accept"));
    if (!format) return Refuse(response, 400, kFormatRefusal);
    std::optional<Charset> charset = RequestCharset(request.Field("Content-Type"));
    if (!charset) return Refuse(response, 415, "the body's charset must be UTF-8 or GBK");
    if (request.body.empty()) return Refuse(response, 400, "the request body is empty");
    if (HoldsNulByte(request.body, &problem)) return Refuse(response, 400, problem);
    std::string in_param;
    if (!ToPluginText(*charset, request.body, &in_param)) {
      return Refuse(response, 400,
                    *charset == Charset::kUtf8 ? Utf8BodyRefusal(request.body) : "the body is not valid GBK");
    }
    Run(RequestQueryName(in_param), in_param, fields, *format,
        ReplyCharset(request.Field("Accept-Charset"), *charset), response);
  }

  // On a query slot: GET /query/NAME, the request element made of the
  // target.
  void QueryByName(const HttpRequest& request, HttpResponse& response) {
    TemplateRequest query;
    std::string problem;
    if (int status = ParseTemplateRequest(request.target, &query, &problem)) return Refuse(response, status, problem);
    std::optional<ReplyFormat> format = RequestedFormat(query.fields.format, request.Field("Accept"));
    if (!format) return Refuse(response, 400, kFormatRefusal);
    Run(query.gbk_name, query.in_param, query.fields, *format,
        ReplyCharset(request.Field("Accept-Charset"), Charset::kUtf8), response);
  }

  // On a query slot: the names in the document come through the plug-in.
  void OpenApi(HttpResponse& response) const {
    TemplateLookup lookup = ListTemplateNames(plugin_);
    if (lookup.failure) {
      return Refuse(response, 502, "the plug-in answered: " + FromPluginOrKeep(*lookup.failure, false));
    }
    OpenApiFacts facts;
    facts.version = BRIXA_VERSION;
    facts.server_url = server_url_;
    facts.tokens = access_.RequiresToken();
    std::string refusal;
    facts.instant_query = access_.QueryAllowed(kInstantQueryName, &refusal);
    for (const std::string& name : lookup.values) {
      if (!access_.QueryAllowed(name, &refusal)) continue;
      facts.templates.push_back(FromPluginOrKeep(name, false));
      if (!facts.example) facts.example = Example(name);
    }
    response.SetField("Cache-Control", "no-store");
    response.SetContent(JsonLine(OpenApiDocument(facts)), "application/json");
  }

  // Describes functions().front(), the function that Answer calls. Route registers it without a
  // Runs value, so it runs on the event loop and must not block. It makes no readiness check: its
  // reply says nothing of the database.
  void Health(HttpResponse& response) const {
    const RegisteredFunction& function = plugin_.functions().front();
    Json health = {{"function",
                    {{"number", function.number},
                     {"name", FromPluginOrKeep(function.name, false)},
                     {"version", function.version}}},
                   {"library_version", FromPluginOrKeep(plugin_.library_version(), false)}};
    response.SetContent(JsonLine(health), "application/json");
  }

  // On the event loop: never waits for a statement.
  void Ready(HttpResponse& response) {
    const Readiness::Verdict verdict = readiness_.Answer();
    metrics_.SetReady(!verdict.problem);
    if (verdict.problem) {
      response.status = 503;
      response.SetContent(JsonLine({{"ready", false}, {"reason", *verdict.problem}}), "application/json");
    } else if (verdict.busy) {
      response.SetContent(JsonLine({{"ready", true}, {"busy", true}}), "application/json");
    } else {
      response.SetContent(JsonLine({{"ready", true}}), "application/json");
    }
  }

  void Metrics(HttpResponse& response) const {
    // version=0.0.4 in the content type names the Prometheus text format.
    response.SetContent(metrics_.Text(), "text/plain; version=0.0.4; charset=UTF-8");
  }

 private:
  // The query `gbk_name` (nullopt: the request names none, and the plug-in
  // refuses it) if the rules let it run.
  void Run(const std::optional<std::string>& gbk_name, const std::string& in_param, const RequestFields& fields,
           ReplyFormat format, Charset charset, HttpResponse& response) {
    std::string problem;
    if (gbk_name) {
      response.query_name = FromPluginOrKeep(*gbk_name, false);
      if (!access_.QueryAllowed(*gbk_name, &problem)) return Refuse(response, 403, problem);
    }
    const bool may_hold = gbk_name && *gbk_name != kInstantQueryName && ride_through_ > Clock::duration::zero();
    Answer(in_param, fields, format, charset, may_hold, response);
  }

  // The template `gbk_name` for the document's examples, when its text reads.
  std::optional<OpenApiExample> Example(const std::string& gbk_name) const {
    TemplateLookup text = ReadTemplateText(plugin_, gbk_name);
    if (text.failure || text.values.empty()) return std::nullopt;
    return OpenApiExample{FromPluginOrKeep(gbk_name, false), AttributesOfTemplate(text.values.front())};
  }

  // The plug-in's reply in the chosen format (XML in the chosen charset). A
  // failure reply is 422 while the database answers, else 503 with
  // Retry-After, so that a balancer tries another node or later.
  void Answer(const std::string& in_param, const RequestFields& fields, ReplyFormat format, Charset charset,
              bool may_hold, HttpResponse& response) {
    Clock::time_point start = Clock::now();
    metrics_.Begin();
    bool unreachable = false;
    std::string reply = Reply(in_param, fields, may_hold, &unreachable);
    std::optional<FailureReason> failure;
    if (IsFailureReply(reply)) failure = ReasonOfFailure(reply, unreachable);
    ReplyBody answer;
    MakeReplyBody(std::move(reply), format, fields.options, charset, &answer);
    // A streamed body's bytes are counted as it is written.
    metrics_.End(response.query_name, Clock::now() - start, answer.body.size(), failure);
    if (unreachable && answer.status == kFailureReplyStatus) {
      answer.status = kUnreachableReplyStatus;
      response.SetField("Retry-After", kRetryAfterSeconds);
    }
    response.status = answer.status;
    response.SetContent(std::move(answer.body), std::move(answer.content_type));
    response.source = std::move(answer.source);
  }

  // The plug-in's reply, and whether it failed while the database could not
  // be reached: its statement or its template look-up lost the connection,
  // or a probe that starts after the failure finds no database. A query that
  // `may_hold` waits for the database over such a failure, up to
  // --ride-through from its first reply, and is sent again; one cut while
  // the database answers is sent again at once, but only once, so that a
  // statement that cuts every session it runs in is not run for ever.
  std::string Reply(const std::string& in_param, const RequestFields& fields, bool may_hold, bool* unreachable) {
    const Clock::time_point deadline = Clock::now() + ride_through_;
    bool held = false;
    bool resent_over_cut = false;
    for (;;) {
      bool cut = false;
      std::string reply = Call(in_param, fields, &cut);
      std::optional<std::string> problem;
      if (!IsFailureReply(reply)) {
        readiness_.NoteAnswered();
      } else {
        problem = readiness_.ProblemAfter(Clock::now());
      }
      *unreachable = cut || problem.has_value();
      if (!*unreachable || !may_hold) return EndHold(held, *unreachable, std::move(reply));
      if (!problem && std::exchange(resent_over_cut, true)) return EndHold(held, *unreachable, std::move(reply));
      if (!held) metrics_.CountHeld();
      held = true;
      if (!readiness_.AwaitAnswering(deadline)) return EndHold(held, *unreachable, std::move(reply));
    }
  }

  std::string EndHold(bool held, bool unreachable, std::string reply) {
    if (held && !unreachable) metrics_.CountHeldAnswered();
    return reply;
  }

  // The plug-in's reply, and in `cut` whether it is a failure for want of a
  // connection: the statement's text says so, or the plug-in's record of
  // the look-up, which it writes on this thread.
  std::string Call(const std::string& in_param, const RequestFields& fields, bool* cut) {
    BusyContexts::Query query(busy_);
    Request in(in_param, fields.corporation_id, fields.department_id, 0, /*keep_history=*/false);
    // The reply is taken once, as the plug-in puts it; the response keeps no
    // copy of its own.
    std::string reply;
    Response out(/*keep_history=*/false, [&reply](std::string_view text) { reply.assign(text); });
    const PluginRecords::LostConnectionWatch watch;
    plugin_.Call(plugin_.functions().front(), in, out);
    *cut = IsFailureReply(reply) && (watch.Seen() || LostItsConnection(reply));
    return reply;
  }

  const PluginHost& plugin_;
  const ServeAccess& access_;
  ServeMetrics& metrics_;
  Readiness& readiness_;
  std::string server_url_;
  BusyContexts& busy_;
  const Clock::duration ride_through_;
};

void Route(Routes& routes, QueryService& service) {
  routes.Post("/query", [&service](const HttpRequest& request, HttpResponse& response) { service.Query(request, response); })
      .Get(
          std::string(kTemplatePathPrefix) + "*",
          [&service](const HttpRequest& request, HttpResponse& response) { service.QueryByName(request, response); },
          Routes::Guard::kToken, Routes::Runs::kOnQuerySlot)
      .Get("/health", [&service](const HttpRequest&, HttpResponse& response) { service.Health(response); })
      .Get("/ready", [&service](const HttpRequest&, HttpResponse& response) { service.Ready(response); },
           Routes::Guard::kOpen)
      .Get("/metrics", [&service](const HttpRequest&, HttpResponse& response) { service.Metrics(response); })
      .Get(
          "/openapi.json", [&service](const HttpRequest&, HttpResponse& response) { service.OpenApi(response); },
          Routes::Guard::kToken, Routes::Runs::kOnQuerySlot);
}

bool IsProbe(const HttpRequest& request) {
  const bool read = request.method == "GET" || request.method == "HEAD";
  return read && (request.path() == "/ready" || request.path() == "/health");
}

// Every written reply is counted by status and logged (the probes unless
// --access-log-probes off).
ReplyRecorder Recorder(ServeMetrics& metrics, AccessLog& log, bool log_probes) {
  return [&metrics, &log, log_probes](const HttpRequest& request, const HttpResponse& response) {
    metrics.CountResponse(response.status);
    if (response.source != nullptr) metrics.CountStreamedBytes(response.streamed_bytes);
    if (!log_probes && IsProbe(request)) return;
    AccessRecord record;
    record.time = std::chrono::system_clock::now();
    record.peer = request.peer;
    record.method = request.method.empty() ? "-" : request.method;
    record.path = request.target.empty() ? "-" : std::string(request.path());
    record.status = response.status;
    record.query_name = response.query_name;
    // The body's bytes as written: none for HEAD.
    record.reply_bytes = request.method == "HEAD"       ? 0
                         : response.source != nullptr ? response.streamed_bytes
                                                      : response.body.size();
    record.milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - request.start).count();
    log.Write(record);
  };
}

std::string Shown(const ListenAddress& address, int port) {
  bool ipv6 = address.host.find(':') != std::string::npos;
  return (ipv6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(port);
}

// Serves until a stop request; requests accepted before it get their reply
// or a 503 (held queries at once: `stopping` ends their wait). A reload
// request runs `reload` and serving goes on.
void ServeUntilStopped(HttpEngine& engine, const std::function<void()>& reload, const std::function<void()>& stopping) {
  std::thread loops([&engine] { engine.Run(); });
  while (WaitForStopRequest() == ProcessRequest::kReload) reload();
  stopping();
  engine.Stop();
  loops.join();
}

// No value means that the database answers. A problem comes in the plug-in's encoding and is
// converted here once, for both the /ready reply and the message at the start.
Readiness::Probe DatabaseProbe(const PluginHost& plugin) {
  return [&plugin]() -> std::optional<std::string> {
    std::optional<std::string> problem = DatabaseProblem(plugin);
    if (!problem) return std::nullopt;
    return FromPluginOrKeep(*problem, false);
  };
}

// The plug-in connects before serve listens: serve runs the first
// request's bootstrap itself, with the first readiness probe. A connection
// that the database refuses ends the process inside the plug-in, after the
// exit hook's message; any other failure is a message and an exit status.
int ConnectFirst(Readiness& readiness, ServeMetrics& metrics) {
  PluginRecords::ArmStartupExit();
  const std::optional<std::string> problem = readiness.ProbeHere();
  PluginRecords::DisarmStartupExit();
  metrics.SetReady(!problem);
  if (!problem) return 0;
  std::fprintf(stderr, "brixa-host: the plug-in cannot reach its database: %s\n", problem->c_str());
  return kExitFailure;
}

// A db value that the plug-in would replace by its default stops the start,
// before the plug-in connects: a node must not run with no time limit
// because of a typing error.
int RefuseDefaultedValues(const FolderSettings& settings, bool raw) {
  for (const RefusedBudget& key : settings.refused) {
    std::fprintf(stderr, "brixa-host: %s\n", RefusalLine(settings.path, key, raw).c_str());
  }
  return settings.refused.empty() ? 0 : kExitUsage;
}

// The names whose queries /metrics times apart (UTF-8): the templates the
// listing gives, and the instant query.
std::vector<std::string> MeasuredQueryNames(const PluginHost& plugin) {
  TemplateLookup lookup = ListTemplateNames(plugin);
  lookup.values.insert(lookup.values.begin(), kInstantQueryName);
  std::vector<std::string> names;
  for (const std::string& name : lookup.values) names.push_back(FromPluginOrKeep(name, false));
  return names;
}

// Fractions of a millisecond are cut off: 2.5 seconds give 2500, 0.0004 seconds give 0.
std::chrono::milliseconds Milliseconds(double seconds) {
  return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

EngineSettings Engine(const ServeOptions& options, int slots, TlsContext* tls) {
  EngineSettings engine;
  engine.first_byte_timeout = Milliseconds(options.first_byte_timeout_s);
  engine.read_timeout = Milliseconds(options.read_timeout_s);
  engine.write_timeout = engine.read_timeout;
  engine.keep_alive_timeout = Milliseconds(options.keep_alive_timeout_s);
  engine.connections = options.connections;
  engine.idle_connections = static_cast<std::size_t>(options.idle_connections);
  engine.io_threads = LoopsInForce(options.io_threads, slots);
  engine.head.line_bytes = options.max_line;
  engine.head.head_bytes = options.max_head;
  engine.head.fields = options.max_headers;
  engine.max_body = options.max_body;
  engine.tls = tls;
  return engine;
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
  std::vector<std::string> warnings;
  // Load must come first, since MayListenOn judges the host by the rules just loaded. Whichever
  // fails has filled `problem`.
  if (!access->Load(options.access, &problem, &warnings) || !access->MayListenOn(address->host, &problem)) {
    std::fprintf(stderr, "brixa-host: %s\n", problem.c_str());
    return kExitUsage;
  }
  for (const std::string& warning : warnings) std::fprintf(stderr, "brixa-host: warning: %s\n", warning.c_str());
  if (options.tls_certificate.empty() != options.tls_key.empty()) {
    std::fprintf(stderr, "brixa-host: --tls-cert and --tls-key go together\n");
    return kExitUsage;
  }
  // Without a certificate *tls stays null, which RunServe takes as serving without TLS.
  if (!options.tls_certificate.empty() &&
      !(*tls = LoadTlsContext(options.tls_certificate, options.tls_key, &problem))) {
    std::fprintf(stderr, "brixa-host: %s\n", problem.c_str());
    return kExitUsage;
  }
  *log = options.access_log.empty() ? stderr : std::fopen(options.access_log.c_str(), "a");
  // Only a failed fopen gives null here. The file is opened for appending, so records of earlier
  // runs are kept.
  if (*log == nullptr) {
    std::fprintf(stderr, "brixa-host: cannot open the access log %s\n", options.access_log.c_str());
    return kExitUsage;
  }
  return 0;
}

// What the plug-in's budgets (if-config.xml in the current folder, read as
// the plug-in reads them) leave unbounded for a network's clients, as
// warnings: a statement that holds its query slot for ever, an answer that
// takes the memory of the process.
std::vector<std::string> UnboundedBudgets(const DbBudgets& budgets) {
  std::vector<std::string> warnings;
  if (budgets.timeout == 0) {
    warnings.push_back("the plug-in's timeout is 0 (db/timeout of if-config.xml): one statement may run for ever");
  }
  if (budgets.maxbytes == 0) {
    warnings.push_back("the plug-in's maxbytes is 0 (db/maxbytes of if-config.xml): an answer may grow without bound");
  }
  return warnings;
}

}  // namespace

int RunServe(const ServeOptions& options) {
  ListenAddress address;
  ServeAccess access;
  std::unique_ptr<TlsContext> tls;
  std::FILE* log_file = nullptr;
  if (int status = Prepare(options, &address, &access, &tls, &log_file)) return status;
  // Every connection takes a descriptor, the idle ones too; the bodies of
  // requests and their replies are given back once they are done.
  RaiseDescriptorLimit();
  MapLargeBlocksAlone(kLargeBlock);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> owned_log(log_file == stderr ? nullptr : log_file, std::fclose);
  const ReloadedFiles files = FilesToReload(options);
  InterceptStopRequests();
  ServeMetrics metrics;
  PluginRecords records(metrics);
  HostObjects::Settings settings = PrintingHost(options.host);
  settings.on_submit = [print = settings.on_submit, &records](const LogLine& line) {
    print(line);
    records.Observe(line);
  };
  settings.keep_history = false;
  HostObjects objects(settings);
  PluginHost plugin(objects);
  if (int status = StartPlugin(options.host, plugin)) return status;
  const FolderSettings settings_file = ReadFolderSettings();
  if (int status = RefuseDefaultedValues(settings_file, options.host.raw)) return status;
  for (const std::string& warning : UnboundedBudgets(settings_file.budgets)) {
    std::fprintf(stderr, "brixa-host: warning: %s\n", warning.c_str());
  }
  BusyContexts busy(settings_file.budgets.poolsize, settings_file.budgets.timeout);
  Readiness readiness(DatabaseProbe(plugin), [&busy] { return busy.AllBusy(); }, records.ReadinessChanges(),
                      Readiness::Settings());
  if (int status = ConnectFirst(readiness, metrics)) return status;
  metrics.SetQueryNames(MeasuredQueryNames(plugin));

  QueryService service(plugin, access, metrics, readiness, busy,
                       std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.ride_through_s)));
  Routes routes(access, CorsPolicy(options.cors_origins));
  Route(routes, service);
  RouteConsole(routes, plugin, access);
  AccessLog log(log_file);
  const int slot_count = SlotsInForce(options.threads, settings_file.budgets.poolsize);
  QuerySlots slots(slot_count);
  HttpEngine engine(Engine(options, slot_count, tls.get()), routes, slots,
                    Recorder(metrics, log, options.access_log_probes));
  std::string problem;
  int port = engine.Bind(address.host, address.port, &problem);
  if (port < 0) {
    std::fprintf(stderr, "brixa-host: cannot listen on %s: %s\n", options.listen.c_str(), problem.c_str());
    return kExitUsage;
  }
  service.SetServerUrl(options.public_url.empty()
                           ? std::string(tls ? "https://" : "http://") + Shown(address, port)
                           : options.public_url);
  std::fprintf(stderr, "listening on %s%s\n", Shown(address, port).c_str(), tls ? " (TLS)" : "");
  std::fflush(stderr);
  ServeUntilStopped(
      engine, [&] { Reload(files, address.host, access, log_file, options.host.log.get()); },
      [&readiness] { readiness.Stop(); });
  slots.Stop();
  return 0;
}

}  // namespace brixa::host

// brixa-host serve's command line, and the load of the server module
// (serve.h) when the command runs. The module lies where the program's
// library search path finds the query library: beside the program in the
// build, in lib/brixa-query/ when installed.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/cli/command.h"
#include "host/serve/http_query.h"
#include "host/serve/serve.h"
#include "platform/platform.h"
#include "process/cli_status.h"

namespace brixa::host {
namespace {

// Ties each option to a field of `options` by reference. CLI11 writes the fields while it parses,
// after this function has returned, so `options` must outlive the parse. The defaults live in
// ServeOptions alone: capture_default_str copies a field's present value into the help, so
// --max-body shows 1048576 from 1 << 20, and a default changed there needs no change here.
void AddServeOptions(CLI::App* serve, ServeOptions& options) {
  serve->add_option("--listen", options.listen, "HOST:PORT to listen on; port 0 picks a free one")
      ->option_text("HOST:PORT")
      ->capture_default_str();
  // No capture_default_str here or at --io-threads: their 0 means that the number is worked out
  // later, so the help describes the default in words instead of showing 0.
  serve->add_option("--threads", options.threads,
                    "queries that run in the plug-in at once (default: the poolsize of if-config.xml)")
      ->check(DecimalInteger(1));
  serve->add_option("--connections", options.connections,
                    "requests read and answered at once, each holding its connection's place from its first byte "
                    "to its reply; further ones wait for a place")
      ->check(DecimalInteger(1))
      ->capture_default_str();
  serve->add_option("--idle-connections", options.idle_connections,
                    "idle connections (silent, or kept alive between requests) kept open; beyond them the oldest "
                    "is closed")
      ->check(DecimalInteger(1))
      ->capture_default_str();
  serve->add_option("--io-threads", options.io_threads,
                    "threads that carry the connections (event loops); default: as many as the query slots, at "
                    "least 2")
      ->check(DecimalInteger(1));
  serve->add_option("--max-body", options.max_body, "the largest request body in bytes; larger ones get 413")
      ->check(DecimalInteger<std::size_t>(1))
      ->option_text("BYTES")
      ->capture_default_str();
  serve->add_option("--max-line", options.max_line,
                    "the longest request line and header line in bytes; longer ones get 414 and 431")
      ->check(DecimalInteger<std::size_t>(1))
      ->option_text("BYTES")
      ->capture_default_str();
  serve->add_option("--max-head", options.max_head, "the largest request head in bytes; larger ones get 431")
      ->check(DecimalInteger<std::size_t>(1))
      ->option_text("BYTES")
      ->capture_default_str();
  serve->add_option("--max-headers", options.max_headers, "the most header fields of a request; more get 431")
      ->check(DecimalInteger<std::size_t>(1))
      ->capture_default_str();
  serve->add_option("--first-byte-timeout", options.first_byte_timeout_s,
                    "seconds a new connection has to send its first byte; a silent one is closed")
      ->check(PositiveSeconds())
      ->option_text("SECONDS")
      ->capture_default_str();
  serve->add_option("--read-timeout", options.read_timeout_s,
                    "seconds a client has to send a whole request (and for each wait to write a reply)")
      ->check(PositiveSeconds())
      ->option_text("SECONDS")
      ->capture_default_str();
  serve->add_option("--keep-alive-timeout", options.keep_alive_timeout_s,
                    "seconds an idle kept-alive connection stays open")
      ->check(PositiveSeconds())
      ->option_text("SECONDS")
      ->capture_default_str();
  // Only the path is kept, not the tokens: ServeAccess reads the file in Load and again in Reload,
  // so new tokens can come into force without a new command line.
  serve->add_option("--token-file", options.access.token_file,
                    "bearer tokens, one a line; requests without one of them get 401");
  serve->add_flag("--no-auth", options.access.no_auth,
                  "listen beyond loopback without tokens (a proxy in front checks the clients)");
  serve->add_option("--allow-queries", options.access.allow_queries_file,
                    "the query names that may run, one a line (UTF-8 or GBK); others get 403");
  serve->add_flag("--instant-query", options.access.instant_query,
                  "run the instant query, which runs the caller's statement as it comes; without it it gets 403");
  // CLI11 runs the options' callbacks after parsing, in the order they were defined. Standing
  // after --instant-query, this one therefore wins when both flags are given, whichever comes
  // first on the command line. The capture refers to the caller's ServeOptions and so stays valid
  // after this function returns.
  serve->add_flag_callback(
      "--no-instant-query", [&options] { options.access.instant_query = false; },
      "refuse the instant query (403), the default");
  serve->add_option("--tls-cert", options.tls_certificate, "serve HTTPS with this certificate chain (PEM)");
  serve->add_option("--tls-key", options.tls_key, "the private key of --tls-cert (PEM)");
  serve->add_option("--access-log", options.access_log,
                    "append one line per request to this file (default: standard error)");
  serve->add_option("--cors-origin", options.cors_origins,
                    "let the web pages of this origin call serve (CORS), as their Origin header names it: "
                    "http://HOST:PORT; repeatable")
      ->check(CLI::Validator(
          [](const std::string& origin) {
            // CLI11 takes an empty string from a validator as acceptance and any other text as the
            // error to show. With a repeated option the check runs for each origin.
            return IsOriginText(origin) ? std::string() : "an origin is http://HOST[:PORT] or https://HOST[:PORT]";
          },
          "ORIGIN"))
      ->option_text("ORIGIN");
  // The check runs only on a URL that was given, so the empty default, which stands for the listen
  // address, never meets IsPublicUrl.
  serve->add_option("--public-url", options.public_url,
                    "the URL where clients reach serve, as /openapi.json names it (default: the listen address)")
      ->check(CLI::Validator(
          [](const std::string& url) {
            return IsPublicUrl(url) ? std::string() : "a URL is http://HOST[:PORT][/PATH] or https://...";
          },
          "URL"))
      ->option_text("URL");
  // The transformer turns the word into the bool before it is stored. The default is spelled out
  // because a captured one would show the bool's own text, not "on"; it has to be kept in step
  // with access_log_probes in ServeOptions.
  serve->add_option("--access-log-probes", options.access_log_probes,
                    "whether GET /ready and GET /health get access-log lines (on or off)")
      ->transform(CLI::CheckedTransformer(std::map<std::string, bool>{{"on", true}, {"off", false}}))
      ->option_text("on|off")
      ->default_str("on");
  // Zero is a meaningful value here, which is why this check differs from the PositiveSeconds of
  // the timeouts.
  serve->add_option("--ride-through", options.ride_through_s,
                    "seconds a template query that failed while the database could not be reached waits for it "
                    "and is sent again (templates must be read-only); 0 answers 503 at once")
      ->check(NonNegativeSeconds())
      ->option_text("SECONDS")
      ->capture_default_str();
}

// Loads the module and runs the server in it. The module stays loaded until
// the process ends.
int RunServeModule(const ServeOptions& options) {
  Env* env = Env::Default();
  std::string error;
  void* module = env->LoadSharedLibrary(kServeModuleFile, &error);
  // The command fails here, before any server code runs, and the loader's own reason goes into the
  // message.
  if (module == nullptr) {
    std::fprintf(stderr, "brixa-host: serve needs %s: %s\n", kServeModuleFile, error.c_str());
    return kExitFailure;
  }
  // The symbol comes back as a bare address, so nothing here verifies its signature:
  // BrixaServeEntry and the module's function must be changed together. For the record itself,
  // record_size lets the module refuse one of another size.
  auto entry = reinterpret_cast<BrixaServeEntry>(env->FindSymbol(module, kServeModuleEntry));
  if (entry == nullptr) {
    std::fprintf(stderr, "brixa-host: %s lacks %s\n", kServeModuleFile, kServeModuleEntry);
    return kExitFailure;
  }
  // The record only borrows: its texts belong to `options` and its origin array to `origins`. Both
  // must stay alive and unchanged until entry returns, which they do because the server runs
  // inside that call. Its result becomes the exit status of the command.
  std::vector<const char*> origins;
  BrixaServeOptions record = ServeRecord(options, &origins);
  return entry(&record);
}

}  // namespace

// The options are shared because they must outlive this function: CLI11 holds plain references
// into them, and the returned callback holds the pointer that keeps them alive. The Command must
// therefore be kept at least until parsing is over.
Command AddServeCommand(CLI::App& app) {
  auto options = std::make_shared<ServeOptions>();
  CLI::App* serve = app.add_subcommand("serve",
                                       "serve the plug-in over HTTP: POST /query, GET /query/NAME, GET /templates, "
                                       "GET /health, GET /ready, GET /metrics, GET /openapi.json, and a query "
                                       "console at GET /");
  AddHostOptions(serve, options->host, false);
  AddServeOptions(serve, *options);
  // Captures the pointer, not a copy of the options, so the callback sees the values that parsing
  // has written by the time it runs.
  return {serve, [options] { return RunServeModule(*options); }};
}

}  // namespace brixa::host

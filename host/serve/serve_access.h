// Who may use brixa-host serve and which queries they may run: bearer tokens
// from --token-file, query names from --allow-queries, the instant query
// (off unless --instant-query: it runs the caller's statement), and the rule that a listen beyond
// loopback needs tokens (or an explicit --no-auth).
//
// Every route of serve that answers with data from the plug-in checks
// Authorized first; every route that lets the plug-in run a query, or shows
// which queries there are, checks QueryAllowed with the name the plug-in will
// read (RequestQueryName). A refused request never reaches the plug-in.
//
// Threading: Load runs before serving; afterwards every call may come from
// any number of threads, Reload (SIGHUP) among them: it replaces the rules
// whole, and each check sees either the old or the new ones. It never logs
// a token.
#ifndef BRIXA_HOST_SERVE_SERVE_ACCESS_H_
#define BRIXA_HOST_SERVE_SERVE_ACCESS_H_

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace brixa::host {

// The access options of the command line.
struct AccessOptions {
  std::string token_file;          // one bearer token a line; empty: no tokens
  bool no_auth = false;            // serve beyond loopback without tokens
  std::string allow_queries_file;  // one query name a line, UTF-8 or GBK; empty: every name
  bool instant_query = false;      // the instant query runs the caller's statement as it comes
};

// A token shorter than this is too easy to guess.
inline constexpr std::size_t kShortestToken = 16;

class ServeAccess {
 public:
  // Reads the files of `options`. False with the reason in *problem (UTF-8)
  // when a file cannot be read, a token file holds no token or a token
  // shorter than kShortestToken bytes, or a names file is neither UTF-8 nor
  // GBK. What serves but should not stay so goes to *warnings: a token or
  // names file that others may read, a names file that names no query.
  bool Load(const AccessOptions& options, std::string* problem, std::vector<std::string>* warnings);
  // Reads the files again, as Load; the rules in force stay when that fails
  // or the new ones would not let serve listen on `host` (*problem says why).
  bool Reload(const AccessOptions& options, std::string_view host, std::string* problem,
              std::vector<std::string>* warnings);

  // Whether serve may listen on `host` (as --listen gives it): always on
  // loopback; elsewhere only with tokens or --no-auth. False with the reason
  // in *problem.
  bool MayListenOn(std::string_view host, std::string* problem) const;

  // Whether requests must carry a token.
  bool RequiresToken() const { return !Current()->tokens.empty(); }

  // Whether the value of an Authorization header ("Bearer TOKEN") carries one
  // of the tokens; true when no tokens are required. The comparison takes
  // the same time whichever byte of a token differs.
  bool Authorized(std::string_view authorization) const;

  // Whether the query named `gbk_name` may run (or be listed); when not,
  // *refusal says why, in UTF-8, for the 403 reply.
  bool QueryAllowed(const std::string& gbk_name, std::string* refusal) const;

 private:
  struct Rules {
    std::vector<std::string> tokens;
    std::optional<std::set<std::string>> allowed_names;  // GBK; nullopt: every name
    bool instant_query = false;
    bool no_auth = false;
  };
  std::shared_ptr<const Rules> Current() const { return std::atomic_load(&rules_); }

  std::shared_ptr<const Rules> rules_ = std::make_shared<const Rules>();  // replaced whole, atomically
};

// The queryName of a request text (GBK), read as the plug-in reads it: the
// first queryName attribute of the document's first element. nullopt when it
// has none or is not well-formed XML; the plug-in then refuses the request
// without running anything.
std::optional<std::string> RequestQueryName(std::string gbk_request);

// Whether --listen's host is a loopback address: localhost, 127.0.0.0/8 or ::1.
bool IsLoopbackHost(std::string_view host);

}  // namespace brixa::host

#endif  // BRIXA_HOST_SERVE_SERVE_ACCESS_H_

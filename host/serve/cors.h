// Cross-origin access to brixa-host serve for the web pages of named origins
// (--cors-origin, repeatable), such as an API explorer served from another
// host or port. An origin matches only as the Origin header sends it, byte
// for byte ("http://127.0.0.1:3000"); nothing is a pattern.
//
// With origins named:
// - a preflight (OPTIONS with Origin and Access-Control-Request-Method) from
//   one of them is answered 204 with the path's methods and the request
//   fields a page may set (Authorization, Content-Type), no token needed:
//   a browser sends no credentials with a preflight;
// - every reply to a request from one of them carries
//   Access-Control-Allow-Origin with that origin, and every reply at all
//   carries Vary: Origin, so that a cache keeps them apart;
// - credentials (cookies) are never allowed: a page sends its bearer token
//   in Authorization, like any other client.
// Without origins, nothing of this applies: an OPTIONS request is refused as
// any method a path does not answer.
//
// Threading: made before the server starts, then only read, from any thread.
#ifndef BRIXA_HOST_SERVE_CORS_H_
#define BRIXA_HOST_SERVE_CORS_H_

#include <set>
#include <string>
#include <vector>

#include "host/serve/http_message.h"

namespace brixa::host {

class CorsPolicy {
 public:
  CorsPolicy() = default;
  explicit CorsPolicy(const std::vector<std::string>& origins) : origins_(origins.begin(), origins.end()) {}

  // Whether `request` is a preflight that this policy answers.
  bool AnswersPreflight(const HttpRequest& request) const;
  // The 204 reply of a preflight for a path that answers `methods`
  // ("GET, HEAD, POST"); AddFields still runs on it, as on every reply.
  static void Preflight(const std::string& methods, HttpResponse& response);
  // The fields of every reply to `request`.
  void AddFields(const HttpRequest& request, HttpResponse& response) const;

 private:
  bool Allows(std::string_view origin) const;

  std::set<std::string, std::less<>> origins_;
};

}  // namespace brixa::host

#endif  // BRIXA_HOST_SERVE_CORS_H_

/*
 * Picks, from a request's head alone, the route that may answer it. Get and Post fill a map from
 * path to method to Route; Admit searches it through Find and returns either a pointer to a stored
 * Route or null with the refusal written. The pointers lead into the table itself, so it must
 * outlive their use.
 */
#include "host/serve/route_table.h"

namespace brixa::host {

Routes::Routes(const ServeAccess& access, CorsPolicy cors) : access_(access), cors_(std::move(cors)) {
  preflight_.guard = Guard::kOpen;
  preflight_.handler = [this](const HttpRequest& request, HttpResponse& response) {
    // Find cannot give null here: Admit hands out this route only after it found the same path.
    CorsPolicy::Preflight(Allowed(*Find(request.path())), response);
  };
}

Routes& Routes::Get(const std::string& path, RouteHandler handler, Guard guard, Runs runs) {
  // Registering the same path and method again replaces the earlier route.
  paths_[path]["GET"] = Route{std::move(handler), guard, runs, false};
  return *this;
}

Routes& Routes::Post(const std::string& path, RouteHandler handler, Guard guard, Runs runs) {
  paths_[path]["POST"] = Route{std::move(handler), guard, runs, true};
  return *this;
}

const Routes::Methods* Routes::Find(std::string_view path) const {
  auto exact = paths_.find(path);
  if (exact != paths_.end()) return &exact->second;
  for (const auto& [pattern, methods] : paths_) {
    std::string_view prefix(pattern);
    // The size test comes first because a shorter pattern would make the start of substr wrap
    // around.
    if (prefix.size() < 2 || prefix.substr(prefix.size() - 2) != "/*") continue;
    prefix.remove_suffix(1);
    if (path.size() > prefix.size() && path.substr(0, prefix.size()) == prefix) return &methods;
  }
  return nullptr;
}

std::string Routes::Allowed(const Methods& methods) {
  std::string allow;
  for (const auto& [method, route] : methods) {
    // A path with GET and POST gives "GET, HEAD, POST".
    allow += (allow.empty() ? "" : ", ") + method + (method == "GET" ? ", HEAD" : "");
  }
  return allow;
}

const Routes::Route* Routes::Admit(const HttpRequest& head, bool stopping, HttpResponse* refusal) const {
  if (stopping) {
    Refuse(*refusal, 503, "the server is stopping");
    return nullptr;
  }
  const Methods* methods = Find(head.path());
  if (methods == nullptr) {
    Refuse(*refusal, 404, "no such path: " + std::string(head.path()));
    return nullptr;
  }
  // Must stay after the path check, on which the preflight handler relies, and before the method
  // look-up.
  if (cors_.AnswersPreflight(head)) return &preflight_;
  auto method = methods->find(head.method == "HEAD" ? "GET" : head.method);
  if (method == methods->end()) {
    std::string allow = Allowed(*methods);
    Refuse(*refusal, 405, head.method + " is not a method of " + std::string(head.path()) + " (" + allow + ")");
    refusal->SetField("Allow", allow);
    return nullptr;
  }
  const Route& route = method->second;
  if (route.guard == Guard::kToken && !access_.Authorized(head.Field("Authorization"))) {
    Refuse(*refusal, 401, "a valid bearer token is required (Authorization: Bearer TOKEN)");
    refusal->SetField("WWW-Authenticate", "Bearer");
    return nullptr;
  }
  if (route.takes_body && !head.content_length && !head.chunked) {
    Refuse(*refusal, 411, "a POST needs Content-Length or Transfer-Encoding: chunked");
    return nullptr;
  }
  return &route;
}

void Routes::AddReplyFields(const HttpRequest& request, HttpResponse& response) const {
  cors_.AddFields(request, response);
}

}  // namespace brixa::host

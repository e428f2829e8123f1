/*
 * Keeps the routes by path and method, and decides from a request's head alone whether one of them
 * may answer it. Get and Post fill the map and return the table, so that registrations chain.
 * Admit then checks in a fixed order: stopping, path, method, token, body framing. The first check
 * that fails writes the refusal and gives null; otherwise the result points into the map.
 */
#include "host/serve/route_table.h"

namespace brixa::host {

Routes& Routes::Get(const std::string& path, RouteHandler handler, Guard guard, Runs runs) {
  paths_[path]["GET"] = Route{std::move(handler), guard, runs, false};
  return *this;
}

Routes& Routes::Post(const std::string& path, RouteHandler handler, Guard guard, Runs runs) {
  paths_[path]["POST"] = Route{std::move(handler), guard, runs, true};
  return *this;
}

std::string Routes::Allowed(const std::map<std::string, Route>& methods) const {
  std::string allow;
  // The map is ordered by method, so a path with both routes gives "GET, HEAD, POST".
  for (const auto& [method, route] : methods) {
    allow += (allow.empty() ? "" : ", ") + method + (method == "GET" ? ", HEAD" : "");
  }
  return allow;
}

const Routes::Route* Routes::Admit(const HttpRequest& head, bool stopping, HttpResponse* refusal) const {
  if (stopping) {
    Refuse(*refusal, 503, "the server is stopping");
    return nullptr;
  }
  auto path = paths_.find(head.path());
  if (path == paths_.end()) {
    Refuse(*refusal, 404, "no such path: " + std::string(head.path()));
    return nullptr;
  }
  // HEAD has no entry of its own: it finds the GET route, and gets a 405 where only POST is
  // registered.
  auto method = path->second.find(head.method == "HEAD" ? "GET" : head.method);
  if (method == path->second.end()) {
    std::string allow = Allowed(path->second);
    Refuse(*refusal, 405, head.method + " is not a method of " + path->first + " (" + allow + ")");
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

}  // namespace brixa::host

// The routes of brixa-host serve and the refusals that come before them.
//
// Each route is registered here with its method. Before its handler runs, a
// request gets
//   503 once the server stops,
//   404 for a path without a route, 405 (with Allow) for a method the path
//       does not answer,
//   401 (with WWW-Authenticate: Bearer) without a valid token, unless the
//       route is kOpen,
// and none of these reaches a handler or the plug-in. Every reply of status
// 400 and above carries a short text and ends its connection. A handler
// that lets the plug-in run a query, or shows which queries there are, must
// also ask ServeAccess::QueryAllowed (403 through Refuse).
//
// Routes are added before the server starts; the handlers then run on the
// connections' threads.
#ifndef BRIXA_HOST_SERVE_SERVE_ROUTES_H_
#define BRIXA_HOST_SERVE_SERVE_ROUTES_H_

#include <httplib.h>

#include <map>
#include <string>
#include <vector>

#include "host/serve/serve_access.h"
#include "host/serve/serve_connection.h"

namespace brixa::host {

// A refusal: the status and a line of text for the client (UTF-8).
void Refuse(httplib::Response& response, int status, const std::string& reason);

// The body of a request whose route reads it itself (Routes::Post), held to
// `max_body` bytes while it arrives, chunked or not. False after a refusal
// (413 over the limit, 408 when the read timeout cut it, 400 otherwise).
bool ReadBody(const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& reader,
              std::size_t max_body, std::string* body);

class Routes {
 public:
  enum class Guard { kToken, kOpen };

  Routes(ConnectionServer& server, const ServeAccess& access);

  // GET (and HEAD, which cpp-httplib answers with the GET handler).
  Routes& Get(const std::string& path, httplib::Server::Handler handler, Guard guard = Guard::kToken);
  // POST; the handler reads the body with ReadBody.
  Routes& Post(const std::string& path, httplib::Server::HandlerWithContentReader handler,
               Guard guard = Guard::kToken);

 private:
  struct Route {
    std::vector<std::string> methods;
    Guard guard = Guard::kToken;
  };

  void Add(const std::string& path, std::vector<std::string> methods, Guard guard);
  httplib::Server::HandlerResponse Check(const httplib::Request& request, httplib::Response& response) const;

  ConnectionServer& server_;
  const ServeAccess& access_;
  std::map<std::string, Route> routes_;
};

}  // namespace brixa::host

#endif  // BRIXA_HOST_SERVE_SERVE_ROUTES_H_

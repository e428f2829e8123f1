// The routes of brixa-host serve and the refusals that come before them.
//
// Each route is registered here with its method. Once a request's head is
// read, and before its body is, the engine asks Admit, which refuses with
//   503 once the server stops,
//   404 for a path without a route, 405 (with Allow) for a method the path
//       does not answer,
//   401 (with WWW-Authenticate: Bearer) without a valid token, unless the
//       route is kOpen,
//   411 for a POST without Content-Length or chunked Transfer-Encoding,
// and none of these reaches a handler or the plug-in. A preflight from an
// origin of the CORS policy (cors.h) is answered 204 before these checks.
// A path that ends in "/*" answers every path below it ("/query/*" answers
// "/query/NAME"); an exact path wins over it. Every reply of status
// 400 and above carries a short text and ends its connection (Refuse). A
// handler that lets the plug-in run a query, or shows which queries there
// are, must also ask ServeAccess::QueryAllowed (403 through Refuse).
//
// Threading: routes are added before the server starts; afterwards the
// table is only read, from any thread. A kOnLoop handler runs on the
// connection's event loop and must not block; a kOnQuerySlot handler runs
// on one of the --threads query slots and may call the plug-in.
#ifndef BRIXA_HOST_SERVE_ROUTE_TABLE_H_
#define BRIXA_HOST_SERVE_ROUTE_TABLE_H_

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/serve/cors.h"
#include "host/serve/http_message.h"
#include "host/serve/serve_access.h"

namespace brixa::host {

using RouteHandler = std::function<void(const HttpRequest& request, HttpResponse& response)>;

class Routes {
 public:
  enum class Guard { kToken, kOpen };
  enum class Runs { kOnLoop, kOnQuerySlot };

  struct Route {
    RouteHandler handler;
    Guard guard = Guard::kToken;
    Runs runs = Runs::kOnLoop;
    bool takes_body = false;
  };

  explicit Routes(const ServeAccess& access, CorsPolicy cors = CorsPolicy());
  // The preflight route refers to its table.
  Routes(const Routes&) = delete;
  Routes& operator=(const Routes&) = delete;

  // GET, and HEAD, answered by the GET handler without the body.
  Routes& Get(const std::string& path, RouteHandler handler, Guard guard = Guard::kToken, Runs runs = Runs::kOnLoop);
  // POST; the handler gets the whole body, held to --max-body.
  Routes& Post(const std::string& path, RouteHandler handler, Guard guard = Guard::kToken,
               Runs runs = Runs::kOnQuerySlot);

  // The route that answers a request whose head is read, or null with the
  // refusal in *refusal.
  const Route* Admit(const HttpRequest& head, bool stopping, HttpResponse* refusal) const;

  // The fields that every reply to `request` carries besides its own, its
  // refusals among them (the CORS policy's).
  void AddReplyFields(const HttpRequest& request, HttpResponse& response) const;

 private:
  using Methods = std::map<std::string, Route>;

  // The methods of the route that answers `path`; null when none does.
  const Methods* Find(std::string_view path) const;
  static std::string Allowed(const Methods& methods);

  const ServeAccess& access_;
  const CorsPolicy cors_;
  Route preflight_;  // answers the preflights that cors_ admits
  std::map<std::string, std::map<std::string, Route>, std::less<>> paths_;  // path -> method -> route
};

}  // namespace brixa::host

#endif  // BRIXA_HOST_SERVE_ROUTE_TABLE_H_

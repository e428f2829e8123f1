/*
 * Decides which requests reach a handler and gives the others a uniform plain-text refusal. The
 * Routes constructor hooks Check in before the server's own routing; Get and Post then enter each
 * path both in the table that Check reads and in the server's patterns. A POST handler pulls its
 * body through ReadBody, which has already written the refusal when it returns false. Replies of
 * an error status pass through CompleteRefusal last, which fills in a missing text and ends the
 * connection.
 */
#include "host/serve/serve_routes.h"

#include <algorithm>
#include <cstdlib>
#include <regex>

namespace brixa::host {
namespace {

// The text of a refusal that its code gave none.
std::string StandardReason(int status) {
  switch (status) {
    case 400:
      return "the request is malformed";
    case 408:
      return "the request did not arrive within the read timeout";
    case 413:
      return "the request is too large";
    case 414:
      return "the request target is too long";
    case 500:
      return "the server failed to answer the request";
    default:
      return "the request is refused";
  }
}

// Refusals end the connection: the request's body may be unread.
httplib::Server::HandlerResponse CompleteRefusal(const httplib::Request&, httplib::Response& response) {
  // A text set by Refuse is kept; only a status that came without one, such as a 400 from the HTTP
  // library itself, gets the standard sentence.
  if (response.body.empty()) Refuse(response, response.status, StandardReason(response.status));
  response.set_header("Connection", "close");
  if (ServedRequest* request = CurrentRequest()) request->close = true;
  return httplib::Server::HandlerResponse::Handled;
}

// cpp-httplib takes route paths as regular expressions, so special characters are escaped:
// /console.js becomes /console\.js and no longer matches /consoleXjs.
std::string LiteralPattern(const std::string& path) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(path, special, R"(\$&)");
}

}  // namespace

void Refuse(httplib::Response& response, int status, const std::string& reason) {
  response.status = status;
  response.set_content(reason + "\n", "text/plain; charset=UTF-8");
}

bool ReadBody(const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& reader,
              std::size_t max_body, std::string* body) {
  const std::string too_large = "the body is larger than the limit of " + std::to_string(max_body) + " bytes";
  // A declared length over the limit is refused before a byte is read. A chunked body has no such
  // header and is caught by the count below.
  if (request.has_header("Content-Length") &&
      std::strtoull(request.get_header_value("Content-Length").c_str(), nullptr, 10) > max_body) {
    Refuse(response, 413, too_large);
    return false;
  }
  bool over_limit = false;
  bool whole = reader([&](const char* data, std::size_t size) {
    // Compares with the room left, so the sum cannot overflow: with a limit of 10 and 8 bytes
    // held, 2 more fit and 3 do not. `body` must not start out longer than max_body, or the
    // subtraction wraps.
    over_limit = size > max_body - body->size();
    if (!over_limit) body->append(data, size);
    return !over_limit;
  });
  if (whole) return true;
  ServedRequest* served = CurrentRequest();
  // Our own stop also makes the reader fail, so the limit is tested before the timeout and the
  // general case.
  if (over_limit || response.status == 413) {
    Refuse(response, 413, too_large);
  } else if (served != nullptr && served->timed_out) {
    Refuse(response, 408, StandardReason(408));
  } else {
    Refuse(response, 400, "the body could not be read");
  }
  return false;
}

Routes::Routes(ConnectionServer& server, const ServeAccess& access) : server_(server), access_(access) {
  // The handler keeps `this`, so the Routes object must stay in place for as long as the server
  // answers requests.
  server_.set_pre_routing_handler(
      [this](const httplib::Request& request, httplib::Response& response) { return Check(request, response); });
  server_.set_error_handler(httplib::Server::HandlerWithResponse(CompleteRefusal));
  server_.set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
    Refuse(response, 500, StandardReason(500));
  });
}

void Routes::Add(const std::string& path, std::vector<std::string> methods, Guard guard) {
  // A path may be added more than once: Get and then Post leave GET, HEAD, POST. The guard belongs
  // to the path, so the last call sets it for all of its methods.
  Route& route = routes_[path];
  route.methods.insert(route.methods.end(), methods.begin(), methods.end());
  route.guard = guard;
}

Routes& Routes::Get(const std::string& path, httplib::Server::Handler handler, Guard guard) {
  Add(path, {"GET", "HEAD"}, guard);
  server_.Get(LiteralPattern(path), std::move(handler));
  return *this;
}

Routes& Routes::Post(const std::string& path, httplib::Server::HandlerWithContentReader handler, Guard guard) {
  Add(path, {"POST"}, guard);
  server_.Post(LiteralPattern(path), std::move(handler));
  return *this;
}

httplib::Server::HandlerResponse Routes::Check(const httplib::Request& request, httplib::Response& response) const {
  using Result = httplib::Server::HandlerResponse;
  if (server_.stopping()) {
    Refuse(response, 503, "the server is stopping");
    return Result::Handled;
  }
  // The path must match exactly; /templates/ is not /templates.
  auto route = routes_.find(request.path);
  if (route == routes_.end()) {
    Refuse(response, 404, "no such path: " + request.path);
    return Result::Handled;
  }
  const std::vector<std::string>& methods = route->second.methods;
  if (std::find(methods.begin(), methods.end(), request.method) == methods.end()) {
    std::string allow;
    for (const std::string& method : methods) allow += (allow.empty() ? "" : ", ") + method;
    response.set_header("Allow", allow);
    Refuse(response, 405, request.method + " is not a method of " + request.path + " (" + allow + ")");
    return Result::Handled;
  }
  // The token is looked at last, so an unknown path or method gets 404 or 405 even without one.
  if (route->second.guard == Guard::kToken && !access_.Authorized(request.get_header_value("Authorization"))) {
    response.set_header("WWW-Authenticate", "Bearer");
    Refuse(response, 401, "a valid bearer token is required (Authorization: Bearer TOKEN)");
    return Result::Handled;
  }
  return Result::Unhandled;
}

}  // namespace brixa::host

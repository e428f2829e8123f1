// The route table on its own, without a network: which route answers a
// path, and the CORS policy's preflights and reply fields.
#include "host/serve/route_table.h"

#include <gtest/gtest.h>

#include <string>

namespace brixa::host {
namespace {

// Feeds hand-built requests to Routes::Admit and checks what comes back: a route whose handler
// then runs, or null with the refusal's status left in the response. Answer folds both outcomes
// into one string, so a table case compares with a handler's text or with a status such as 404.
// The CORS case also calls AddReplyFields, which the caller runs as a step of its own after the
// handler.
HttpRequest Head(const std::string& method, const std::string& target, std::vector<HttpField> fields = {}) {
  HttpRequest request;
  request.method = method;
  request.target = target;
  request.fields = std::move(fields);
  return request;
}

RouteHandler Says(const std::string& text) {
  return [text](const HttpRequest&, HttpResponse& response) { response.SetContent(text, "text/plain"); };
}

// What answers: the handler's text, or the refusal's status.
std::string Answer(const Routes& routes, const HttpRequest& request) {
  HttpResponse response;
  const Routes::Route* route = routes.Admit(request, false, &response);
  if (route == nullptr) return std::to_string(response.status);
  route->handler(request, response);
  // A preflight's handler leaves the body empty, so its status stands in and reads "204".
  return response.body.empty() ? std::to_string(response.status) : response.body;
}

TEST(RouteTableTest, APathEndingInStarAnswersThePathsBelowIt) {
  ServeAccess open;
  Routes routes(open);
  // The star route is registered before the exact one, so "/query/exact" shows that the first
  // match in order of registration does not win.
  routes.Get("/query/*", Says("below"), Routes::Guard::kOpen)
      .Get("/query/exact", Says("exact"), Routes::Guard::kOpen)
      .Post("/query", Says("post"), Routes::Guard::kOpen);
  // The star spans further slashes and ignores the query string, but needs something after
  // "/query/". "/query" itself is known for POST alone, hence 405 and not 404.
  const std::pair<const char*, const char*> cases[] = {
      {"/query/x", "below"},  {"/query/a/b?c=1", "below"}, {"/query/exact", "exact"}, {"/query/", "404"},
      {"/queryx/y", "404"},   {"/query", "405"},           {"/query/*", "below"},
  };
  for (const auto& [target, answer] : cases) EXPECT_EQ(Answer(routes, Head("GET", target)), answer) << target;
}

TEST(RouteTableTest, PreflightsOfNamedOriginsOnly) {
  ServeAccess open;
  Routes routes(open, CorsPolicy({"http://127.0.0.1:3000"}));
  routes.Get("/query/*", Says("below")).Post("/query", Says("post"));
  const HttpField method{"Access-Control-Request-Method", "POST"};
  HttpRequest preflight = Head("OPTIONS", "/query", {{"Origin", "http://127.0.0.1:3000"}, method});
  HttpResponse response;
  const Routes::Route* route = routes.Admit(preflight, false, &response);
  ASSERT_NE(route, nullptr);
  route->handler(preflight, response);
  routes.AddReplyFields(preflight, response);
  EXPECT_EQ(response.status, 204);
  // Whole vectors are compared, so the order of the fields counts too.
  EXPECT_EQ(response.fields, (std::vector<HttpField>{{"Access-Control-Allow-Methods", "POST"},
                                                     {"Access-Control-Allow-Headers", "Authorization, Content-Type"},
                                                     {"Access-Control-Max-Age", "600"},
                                                     {"Access-Control-Allow-Origin", "http://127.0.0.1:3000"},
                                                     {"Vary", "Origin"}}));
  // The preflight asks for POST, yet a path with only a GET route still answers 204.
  EXPECT_EQ(Answer(routes, Head("OPTIONS", "/query/x", {{"Origin", "http://127.0.0.1:3000"}, method})), "204");
  // Another origin, no requested method, no such path.
  EXPECT_EQ(Answer(routes, Head("OPTIONS", "/query", {{"Origin", "http://127.0.0.1:3001"}, method})), "405");
  EXPECT_EQ(Answer(routes, Head("OPTIONS", "/query", {{"Origin", "http://127.0.0.1:3000"}})), "405");
  EXPECT_EQ(Answer(routes, Head("OPTIONS", "/nowhere", {{"Origin", "http://127.0.0.1:3000"}, method})), "404");

  // Without a CorsPolicy the same preflight is an unsupported method, and replies gain no fields.
  Routes plain(open);
  plain.Post("/query", Says("post"));
  EXPECT_EQ(Answer(plain, Head("OPTIONS", "/query", {{"Origin", "http://127.0.0.1:3000"}, method})), "405");
  HttpResponse untouched;
  plain.AddReplyFields(preflight, untouched);
  EXPECT_TRUE(untouched.fields.empty());
}

}  // namespace
}  // namespace brixa::host

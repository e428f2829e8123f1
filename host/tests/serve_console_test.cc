// The console routes of serve over the real plug-in and the scripted query
// library, behind access rules: who may list templates and which ones.
// Loopback only; the server stops at the end of each case.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <thread>

#include "host/serve/serve_access.h"
#include "host/serve/http_engine.h"
#include "host/serve/serve_console.h"
#include "query/template_lookup.h"
#include "scripted_plugin.h"
#include "support/fixtures.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace brixa::host {
namespace {

using Json = nlohmann::json;
using testing::Packet;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The first case derives its wrong tokens from this one: one of the same length that differs in
// the last digit, and one that only adds a character at the end.
constexpr char kToken[] = "console-token-0001";

// RouteConsole on a free loopback port, with the rules of `options`.
class ConsoleServer {
 public:
  // The routes are built on access_ while it still has no rules. Load fills it in the body, before
  // the loops start, so no request is answered under unloaded rules.
  explicit ConsoleServer(const AccessOptions& options)
      : routes_(access_), slots_(2), engine_(EngineSettings(), routes_, slots_, [](const HttpRequest&, const HttpResponse&) {}) {
    std::string problem;
    std::vector<std::string> warnings;
    EXPECT_TRUE(access_.Load(options, &problem, &warnings)) << problem;
    RouteConsole(routes_, ScriptedPluginTest::Plugin(), access_);
    // Port 0 lets the system pick a free port, so cases can run side by side; Bind returns the
    // port that Get must use.
    port_ = engine_.Bind("127.0.0.1", 0, &problem);
    // The socket listens once bound: clients may connect before the loops run.
    loops_ = std::thread([this] { engine_.Run(); });
  }
  ~ConsoleServer() {
    // Stop has to come before join, since the thread ends only when Run returns. Destroying a
    // thread that was not joined would end the whole test program.
    engine_.Stop();
    loops_.join();
  }

  // Status and JSON body of a GET (a body that is not JSON as a JSON text),
  // with the token when `token` is given.
  std::pair<int, Json> Get(const std::string& path, const std::string& token = "") {
    testing::HttpClient client("127.0.0.1:" + std::to_string(port_), std::chrono::seconds(20));
    std::map<std::string, std::string> fields;
    if (!token.empty()) fields.emplace("Authorization", "Bearer " + token);
    auto result = client.Get(path, fields);
    // No reply at all gives status 0, which no case expects, so a lost connection fails the
    // comparison.
    if (!result) return {0, Json()};
    // With exceptions off, a body that is not JSON parses to a discarded value. The 401 refusal is
    // such plain text and is compared as a JSON string, final newline included.
    Json body = Json::parse(result->body, nullptr, false);
    return {result->status, body.is_discarded() ? Json(result->body) : body};
  }

 private:
  // The order of these members matters: routes_ takes access_, and engine_ takes routes_ and
  // slots_. Destruction runs in reverse, so the engine goes before what it was built on.
  ServeAccess access_;
  Routes routes_;
  QuerySlots slots_;
  HttpEngine engine_;
  int port_ = 0;
  std::thread loops_;
};

class ServeConsoleTest : public ScriptedPluginTest {
 protected:
  AccessOptions Options(bool with_token, const std::string& allowed, bool instant_query) {
    AccessOptions options;
    if (with_token) options.token_file = files_.Write("tokens", std::string(kToken) + "\n");
    if (!allowed.empty()) options.allow_queries_file = files_.Write("allowed", allowed);
    options.instant_query = instant_query;
    return options;
  }
  void ScriptNames() {
    library().Script("fetchSql", 0, Packet({"VC_QUERY_NAME"}, {{"alpha"}, {"beta"}, {"gamma"}}).c_str());
  }
  testing::TempDir files_;
};

TEST_F(ServeConsoleTest, WithoutTheTokenNothingReachesThePlugin) {
  ConsoleServer server(Options(true, "", true));
  for (const std::string& token : {std::string(), std::string("console-token-0002"), std::string(kToken) + "x"}) {
    for (const char* path : {"/templates", "/templates?name=alpha"}) {
      auto [status, body] = server.Get(path, token);
      EXPECT_EQ(status, 401) << path << " " << token;
      EXPECT_EQ(body, Json("a valid bearer token is required (Authorization: Bearer TOKEN)\n"));
    }
  }
  EXPECT_THAT(Statements(), IsEmpty());
  ScriptNames();
  auto [status, body] = server.Get("/templates", kToken);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, Json({{"templates", {"alpha", "beta", "gamma"}}, {"instant_query", true}}));
}

TEST_F(ServeConsoleTest, OnlyAllowedNamesAreListedAndShown) {
  ConsoleServer server(Options(false, "gamma\nalpha\n", true));
  ScriptNames();
  auto [status, body] = server.Get("/templates");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, Json({{"templates", {"alpha", "gamma"}}, {"instant_query", false}}));
  library().Reset();
  auto [refused, refusal] = server.Get("/templates?name=beta");
  EXPECT_EQ(refused, 403);
  EXPECT_EQ(refusal, Json({{"error", "the query beta is not allowed on this server"}}));
  EXPECT_THAT(Statements(), IsEmpty());
  library().Script("fetchSql", 0, Packet({"VC_SQL_TEMPLATE"}, {{"select 1 from dual"}}).c_str());
  auto [shown, text] = server.Get("/templates?name=gamma");
  EXPECT_EQ(shown, 200);
  EXPECT_EQ(text, Json({{"name", "gamma"}, {"text", "select 1 from dual"}}));
}

// /templates?name= looks the template up with the plug-in's one builder of
// that statement, the name's quotes doubled in it.
TEST_F(ServeConsoleTest, ATemplateIsLookedUpWithThePluginsStatement) {
  ConsoleServer server(Options(false, "", false));
  library().Script("fetchSql", 0, Packet({"VC_SQL_TEMPLATE"}, {{"select 2 from dual"}}).c_str());
  auto [shown, text] = server.Get("/templates?name=o%27brien%27%20--");
  EXPECT_EQ(shown, 200);
  EXPECT_EQ(text, Json({{"name", "o'brien' --"}, {"text", "select 2 from dual"}}));
  EXPECT_THAT(Statements(), ElementsAre(TemplateLookupSql("o'brien' --")));
  EXPECT_THAT(Statements().front(), ::testing::EndsWith("='o''brien'' --'"));
}

TEST_F(ServeConsoleTest, TheListingSaysWhenTheInstantQueryIsOff) {
  ConsoleServer server(Options(false, "", false));
  ScriptNames();
  auto [status, body] = server.Get("/templates");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, Json({{"templates", {"alpha", "beta", "gamma"}}, {"instant_query", false}}));
}

TEST_F(ServeConsoleTest, AFailingLookUpIsBadGatewayWithThePluginsMessage) {
  ConsoleServer server(Options(false, "", false));
  // The library's own message must come through behind the plug-in's prefix, as the error of a 502
  // and not as an empty listing.
  library().Script("fetchSql", -1, "no such table: tcl_querytemplate");
  auto [status, body] = server.Get("/templates");
  EXPECT_EQ(status, 502);
  EXPECT_EQ(body, Json({{"error", "the plug-in answered: 查询失败，错误消息：no such table: tcl_querytemplate"}}));
}

}  // namespace
}  // namespace brixa::host

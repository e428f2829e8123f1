/*
 * Serves the query console's page, script and stylesheet, and answers /templates in JSON with
 * either the names of the templates or the text of one. RouteConsole registers the routes;
 * Templates checks the query string and hands over to SendNames or SendText. Both ask the plug-in
 * and apply the access rules, using GBK names on that side and UTF-8 towards the client. Failures
 * leave as a JSON object with an "error" field.
 */
#include "host/serve/serve_console.h"

#include <map>
#include <string>

#include "host/cli/charset.h"
#include "host/cli/startup.h"
#include "host/commands/json.h"
#include "host/commands/templates.h"
#include "host/serve/console_assets.h"
#include "host/serve/http_query.h"

namespace brixa::host {
namespace {

// The page loads nothing from elsewhere and runs no inline script, so a
// value that slipped into the page as markup still could not run.
constexpr char kContentSecurityPolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self' data:; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// no-cache lets a browser keep its copy but makes it ask again before each use, so a replaced
// program does not leave an old script running with a new page. nosniff holds the browser to the
// type given here.
void SendAsset(HttpResponse& response, std::string_view text, const char* type) {
  response.SetField("Content-Security-Policy", kContentSecurityPolicy);
  response.SetField("X-Content-Type-Options", "nosniff");
  response.SetField("Referrer-Policy", "no-referrer");
  response.SetField("Cache-Control", "no-cache");
  response.SetContent(std::string(text), type);
}

// no-store, unlike the assets' no-cache, because the answer depends on the caller's token and on
// rules that a reload can change.
void SendJson(HttpResponse& response, int status, const Json& body) {
  response.status = status;
  response.SetField("Cache-Control", "no-store");
  // Texts that were not valid GBK come through unconverted; U+FFFD stands
  // for what is not UTF-8 then.
  response.SetContent(JsonLine(body), "application/json; charset=UTF-8");
}

void SendError(HttpResponse& response, int status, const std::string& text) {
  SendJson(response, status, Json{{"error", text}});
}

// The plug-in's failure reply: the database behind it failed the look-up.
void SendPluginFailure(HttpResponse& response, const std::string& message) {
  SendError(response, 502, "the plug-in answered: " + FromPluginOrKeep(message, false));
}

// Names the rules refuse are left out silently, so the reply is 200 even when none remains. The
// check takes the name as the plug-in gave it, in GBK; only the copy for the reply is converted.
void SendNames(HttpResponse& response, const PluginHost& plugin, const ServeAccess& access) {
  TemplateLookup lookup = ListTemplateNames(plugin);
  if (lookup.failure) return SendPluginFailure(response, *lookup.failure);
  std::string refusal;
  Json names = Json::array();
  for (const std::string& name : lookup.values) {
    if (access.QueryAllowed(name, &refusal)) names.push_back(FromPluginOrKeep(name, false));
  }
  // Reported apart from the list, through the same check as the names, so a client learns whether
  // the instant query is open without trying it.
  bool instant_query = access.QueryAllowed(kInstantQueryName, &refusal);
  SendJson(response, 200, Json{{"templates", names}, {"instant_query", instant_query}});
}

// The order matters: the name is converted first because the rules hold GBK names, and the rules
// are asked before the plug-in. A refused name therefore gets the same 403 whether or not such a
// template exists.
void SendText(HttpResponse& response, const PluginHost& plugin, const ServeAccess& access,
              const std::string& name) {
  std::string gbk;
  if (!ToPluginText(Charset::kUtf8, name, &gbk)) return SendError(response, 400, "the name is not valid UTF-8");
  std::string refusal;
  if (!access.QueryAllowed(gbk, &refusal)) return SendError(response, 403, refusal);
  TemplateLookup lookup = ReadTemplateText(plugin, gbk);
  // Tested before the empty result, or a failed look-up would be reported as a missing template.
  if (lookup.failure) return SendPluginFailure(response, *lookup.failure);
  if (lookup.values.empty()) return SendError(response, 404, "no template named " + name);
  SendJson(response, 200, Json{{"name", name}, {"text", FromPluginOrKeep(lookup.values.front(), false)}});
}

void Templates(const HttpRequest& request, HttpResponse& response, const PluginHost& plugin,
               const ServeAccess& access) {
  std::multimap<std::string, std::string> fields;
  if (!ParseQueryString(request.query(), &fields)) return SendError(response, 400, "the query string is malformed");
  // A misspelt field such as ?nam=x gets 400 instead of the whole list. After this loop only name
  // entries can be left, so an empty map means that no field was given, and begin() below is the
  // name.
  for (const auto& [field, value] : fields) {
    if (field != "name") return SendError(response, 400, "unknown query field " + field + " (only name)");
  }
  if (fields.count("name") > 1) return SendError(response, 400, "the query field name is given more than once");
  if (fields.empty()) return SendNames(response, plugin, access);
  const std::string& name = fields.begin()->second;
  std::string problem;
  // Wherever a name is read as a C string, a NUL would end it early, and the name checked could
  // differ from the one looked up.
  if (HoldsNulByte(name, &problem)) return SendError(response, 400, "the name holds a NUL byte");
  SendText(response, plugin, access, name);
}

}  // namespace

// The page and its files hold no data and need no token; /templates does
// (Routes checks it).
void RouteConsole(Routes& routes, const PluginHost& plugin, const ServeAccess& access) {
  using Guard = Routes::Guard;
  // The closure keeps a view of the text, not a copy, so the asset must live as long as the
  // routes.
  auto asset = [](std::string_view text, const char* type) {
    return [text, type](const HttpRequest&, HttpResponse& response) { SendAsset(response, text, type); };
  };
  routes.Get("/", asset(kConsolePage, "text/html; charset=UTF-8"), Guard::kOpen)
      .Get("/console.js", asset(kConsoleScript, "text/javascript; charset=UTF-8"), Guard::kOpen)
      .Get("/console.css", asset(kConsoleStyle, "text/css; charset=UTF-8"), Guard::kOpen)
      .Get(
          "/templates",
          [&plugin, &access](const HttpRequest& request, HttpResponse& response) {
            // Both objects are held by reference and must outlive the routes. The rules are
            // consulted on each request, so a reload takes effect without registering anything
            // again.
            Templates(request, response, plugin, access);
          },
          Guard::kToken, Routes::Runs::kOnQuerySlot);
}

}  // namespace brixa::host

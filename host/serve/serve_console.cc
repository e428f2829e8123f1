#include "host/serve/serve_console.h"

#include <string>

#include "host/cli/charset.h"
#include "host/commands/json.h"
#include "host/commands/templates.h"
#include "host/serve/console_assets.h"

namespace brixa::host {
namespace {

// The page loads nothing from elsewhere and runs no inline script, so a
// value that slipped into the page as markup still could not run.
constexpr char kContentSecurityPolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self' data:; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

void SendAsset(httplib::Response& response, std::string_view text, const char* type) {
  response.set_header("Content-Security-Policy", kContentSecurityPolicy);
  response.set_header("X-Content-Type-Options", "nosniff");
  response.set_header("Referrer-Policy", "no-referrer");
  response.set_header("Cache-Control", "no-cache");
  response.set_content(text.data(), text.size(), type);
}

void SendJson(httplib::Response& response, int status, const Json& body) {
  response.status = status;
  response.set_header("Cache-Control", "no-store");
  // Texts that were not valid GBK come through unconverted; U+FFFD stands
  // for what is not UTF-8 then.
  response.set_content(JsonLine(body), "application/json; charset=UTF-8");
}

void SendError(httplib::Response& response, int status, const std::string& text) {
  SendJson(response, status, Json{{"error", text}});
}

// The plug-in's failure reply: the database behind it failed the look-up.
void SendPluginFailure(httplib::Response& response, const std::string& message) {
  SendError(response, 502, "the plug-in answered: " + FromPluginOrKeep(message, false));
}

void SendNames(httplib::Response& response, const PluginHost& plugin, const ServeAccess& access) {
  TemplateLookup lookup = ListTemplateNames(plugin);
  if (lookup.failure) return SendPluginFailure(response, *lookup.failure);
  std::string refusal;
  Json names = Json::array();
  for (const std::string& name : lookup.values) {
    if (access.QueryAllowed(name, &refusal)) names.push_back(FromPluginOrKeep(name, false));
  }
  bool instant_query = access.QueryAllowed(kInstantQueryName, &refusal);
  SendJson(response, 200, Json{{"templates", names}, {"instant_query", instant_query}});
}

void SendText(httplib::Response& response, const PluginHost& plugin, const ServeAccess& access,
              const std::string& name) {
  std::string gbk;
  if (!ToPluginText(Charset::kUtf8, name, &gbk)) return SendError(response, 400, "the name is not valid UTF-8");
  std::string refusal;
  if (!access.QueryAllowed(gbk, &refusal)) return SendError(response, 403, refusal);
  TemplateLookup lookup = ReadTemplateText(plugin, gbk);
  if (lookup.failure) return SendPluginFailure(response, *lookup.failure);
  if (lookup.values.empty()) return SendError(response, 404, "no template named " + name);
  SendJson(response, 200, Json{{"name", name}, {"text", FromPluginOrKeep(lookup.values.front(), false)}});
}

void Templates(const httplib::Request& request, httplib::Response& response, const PluginHost& plugin,
               const ServeAccess& access) {
  for (const auto& [field, value] : request.params) {
    if (field != "name") return SendError(response, 400, "unknown query field " + field + " (only name)");
  }
  if (request.params.count("name") > 1) return SendError(response, 400, "the query field name is given more than once");
  if (request.has_param("name")) return SendText(response, plugin, access, request.get_param_value("name"));
  SendNames(response, plugin, access);
}

}  // namespace

// The page and its files hold no data and need no token; /templates does
// (Routes checks it).
void RouteConsole(Routes& routes, const PluginHost& plugin, const ServeAccess& access) {
  using Guard = Routes::Guard;
  routes
      .Get("/", [](const httplib::Request&, httplib::Response& response) {
            SendAsset(response, kConsolePage, "text/html; charset=UTF-8");
          }, Guard::kOpen)
      .Get("/console.js", [](const httplib::Request&, httplib::Response& response) {
            SendAsset(response, kConsoleScript, "text/javascript; charset=UTF-8");
          }, Guard::kOpen)
      .Get("/console.css", [](const httplib::Request&, httplib::Response& response) {
            SendAsset(response, kConsoleStyle, "text/css; charset=UTF-8");
          }, Guard::kOpen)
      .Get("/templates", [&plugin, &access](const httplib::Request& request, httplib::Response& response) {
        Templates(request, response, plugin, access);
      });
}

}  // namespace brixa::host

#include "host/serve/cors.h"

namespace brixa::host {
namespace {

// What a page may set besides the fields that browsers always let it send.
constexpr char kAllowedFields[] = "Authorization, Content-Type";
// Seconds a browser may keep a preflight's answer.
constexpr char kPreflightSeconds[] = "600";

}  // namespace

bool CorsPolicy::Allows(std::string_view origin) const { return origins_.find(origin) != origins_.end(); }

bool CorsPolicy::AnswersPreflight(const HttpRequest& request) const {
  return request.method == "OPTIONS" && request.HasField("Access-Control-Request-Method") &&
         Allows(request.Field("Origin"));
}

void CorsPolicy::Preflight(const std::string& methods, HttpResponse& response) {
  response.status = 204;
  response.SetField("Access-Control-Allow-Methods", methods);
  response.SetField("Access-Control-Allow-Headers", kAllowedFields);
  response.SetField("Access-Control-Max-Age", kPreflightSeconds);
}

void CorsPolicy::AddFields(const HttpRequest& request, HttpResponse& response) const {
  if (origins_.empty()) return;
  std::string_view origin = request.Field("Origin");
  if (Allows(origin)) response.SetField("Access-Control-Allow-Origin", std::string(origin));
  response.SetField("Vary", "Origin");
}

}  // namespace brixa::host

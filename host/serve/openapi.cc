#include "host/serve/openapi.h"

#include "host/serve/reply_body.h"

namespace brixa::host {
namespace {

Json TextContent(const char* media_type, const char* description) {
  return {{media_type, {{"schema", {{"type", "string"}, {"description", description}}}}}};
}

Json Response(const char* description, Json content = nullptr) {
  Json response = {{"description", description}};
  if (!content.is_null()) response["content"] = std::move(content);
  return response;
}

Json Refusal(const char* description) { return Response(description, TextContent("text/plain", "the reason")); }

// The request element <q .../>: its fields are attributes.
Json RequestSchema(const std::vector<std::string>& names) {
  auto attribute = [](Json schema, const char* description) {
    schema["description"] = description;
    schema["xml"] = {{"attribute", true}};
    return schema;
  };
  Json integer = {{"type", "integer"}, {"format", "int32"}};
  return {{"type", "object"},
          {"xml", {{"name", "q"}}},
          {"required", {"queryName", "queryCondition"}},
          {"properties",
           {{"queryName", attribute({{"type", "string"}, {"enum", names}}, "the query: a template's name, or 即时查询 (the instant query, run only by a serve started "
                                  "with --instant-query)")},
            {"queryCondition", attribute({{"type", "string"}}, "${condition} of the template, or the statement")},
            {"schemaId", attribute(integer, "${schemaId} of the template")},
            {"operatorNo", attribute(integer, "${operatorNo} of the template")},
            {"combiId", attribute(integer, "${combiId} of the template")}}}};
}

Json ReplySchema() {
  Json status = {{"type", "object"},
                 {"required", {"code", "message"}},
                 {"properties",
                  {{"code", {{"type", "integer"}, {"description", "0, or -1 for a failure reply"}}},
                   {"message", {{"type", "string"}}}}}};
  Json field = {{"type", "object"},
                {"required", {"name", "type", "width"}},
                {"properties",
                 {{"name", {{"type", "string"}}},
                  {"type", {{"type", "integer"}, {"description", "1 text, 2 integer, 3 decimal, 4 date or time, 5 binary"}}},
                  {"width", {{"type", "integer"}}}}}};
  Json value = {{"type", {"string", "number"}},
                {"description", "a number for fields of type 2 and 3 whose text is a JSON number; \"\" for NULL"}};
  return {{"type", "object"},
          {"required", {"status", "fields", "rows"}},
          {"properties",
           {{"status", status},
            {"fields", {{"type", "array"}, {"items", field}}},
            {"rows", {{"type", "array"}, {"items", {{"type", "array"}, {"items", value}}}}}}}};
}

Json ReplyContent() {
  return {{"application/xml", {{"schema", {{"type", "string"}, {"description", "the DATAPACKET reply"}}}}},
          {"application/json", {{"schema", {{"$ref", "#/components/schemas/Reply"}}}}},
          {"text/csv", {{"schema", {{"type", "string"}, {"description", "RFC 4180, a header row of the field names"}}}}}};
}

Json QueryOperation(const OpenApiFacts& facts) {
  Json integer_field = {{"type", "integer"}, {"format", "int32"}};
  Json parameters = {
      {{"name", "format"},
       {"in", "query"},
       {"description", "the reply's format; else the Accept header's, else xml"},
       {"schema", {{"type", "string"}, {"enum", {"xml", "json", "csv"}}}}},
      {{"name", "corporationId"}, {"in", "query"}, {"schema", integer_field}},
      {{"name", "departmentId"}, {"in", "query"}, {"schema", integer_field}}};
  Json failure = ReplyContent();
  failure["text/csv"] = {{"schema", {{"type", "string"}, {"description", "the failure's message"}}}};
  Json responses = {{"200", Response("the reply", ReplyContent())},
                    {std::to_string(kFailureReplyStatus), Response("a failure reply", failure)},
                    {"400", Refusal("a malformed request")},
                    {"403", Refusal("a query name that this server does not let run")},
                    {"413", Refusal("a body over the limit")},
                    {"415", Refusal("a body in a charset other than UTF-8 and GBK")},
                    {"503", Refusal("the server is stopping, or all its query slots are busy")}};
  Json operation = {{"summary", "runs one query through the plug-in"},
                    {"parameters", parameters},
                    {"requestBody",
                     {{"required", true},
                      {"content", {{"application/xml", {{"schema", {{"$ref", "#/components/schemas/Request"}}}}}}}}},
                    {"responses", responses}};
  if (facts.tokens) operation["responses"]["401"] = Refusal("no valid bearer token");
  return operation;
}

enum class Guard { kToken, kOpen };

Json GetOperation(const char* summary, Json responses, Guard guard = Guard::kToken) {
  Json operation = {{"summary", summary}, {"responses", std::move(responses)}};
  if (guard == Guard::kOpen) operation["security"] = Json::array();
  return {{"get", std::move(operation)}};
}

Json TemplatesPath() {
  Json path = GetOperation(
      "the query names, or the stored text of one template",
      {{"200", Response("the names ({templates, instant_query}), or with name the template ({text})",
                        {{"application/json", {{"schema", {{"type", "object"}}}}}})},
       {"403", Refusal("a name that this server does not let run")}});
  path["get"]["parameters"] = {{{"name", "name"}, {"in", "query"}, {"schema", {{"type", "string"}}}}};
  return path;
}

Json Paths(const OpenApiFacts& facts) {
  return {{"/query", {{"post", QueryOperation(facts)}}},
          {"/templates", TemplatesPath()},
          {"/health", GetOperation("liveness: the process answers",
                                   {{"200", Response("alive", {{"application/json", {{"schema", {{"type", "object"}}}}}})}},
                                   Guard::kOpen)},
          {"/ready", GetOperation("readiness: a cheap statement through the plug-in succeeds",
                                  {{"200", Response("ready")}, {"503", Refusal("not ready, with the reason")}},
                                  Guard::kOpen)},
          {"/metrics", GetOperation("Prometheus metrics",
                                    {{"200", Response("the metrics", TextContent("text/plain", "exposition format"))}})},
          {"/openapi.json", GetOperation("this document", {{"200", Response("the document")}})}};
}

}  // namespace

Json OpenApiDocument(const OpenApiFacts& facts) {
  Json document = {{"openapi", "3.1.0"},
                   {"info", {{"title", "brixa-host serve"}, {"version", facts.version}}},
                   {"paths", Paths(facts)},
                   {"components", {{"schemas", {{"Request", RequestSchema(facts.query_names)}, {"Reply", ReplySchema()}}}}}};
  if (facts.tokens) {
    document["components"]["securitySchemes"] = {{"bearer", {{"type", "http"}, {"scheme", "bearer"}}}};
    document["security"] = {{{"bearer", Json::array()}}};
  }
  return document;
}

}  // namespace brixa::host

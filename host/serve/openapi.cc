/*
 * Builds the OpenAPI 3.1 description of the HTTP interface as one JSON value. OpenApiDocument
 * joins the paths, the shared schemas and the security rules; small helpers below it make the
 * responses, parameters and examples that several operations reuse. The facts passed down decide
 * what varies: the template names, the example template, whether the instant query may run, and
 * whether bearer tokens are needed. The functions keep no state between calls apart from one
 * constant schema. Operations refer to the Request and Reply schemas by name, so those names must
 * match the components.
 */
#include "host/serve/openapi.h"

#include <algorithm>

#include "host/serve/reply_body.h"

namespace brixa::host {
namespace {

// RequestSchema spells this name out again in its description, so the two change together.
constexpr char kInstantQuery[] = "即时查询";
// A statement that every database behind the plug-in can run.
constexpr char kInstantExample[] = "select count(*) as templates from tcl_querytemplate";

// The result is keyed by media type, ready to serve as the content of a response; Unavailable
// indexes it by the same key to get at the inner part.
Json TextContent(const char* media_type, const char* description) {
  return {{media_type, {{"schema", {{"type", "string"}, {"description", description}}}}}};
}

Json Response(const char* description, Json content = nullptr) {
  Json response = {{"description", description}};
  // A response without a body leaves the content key out instead of writing null.
  if (!content.is_null()) response["content"] = std::move(content);
  return response;
}

Json Refusal(const char* description) { return Response(description, TextContent("text/plain", "the reason")); }

Json StringSchema(const std::vector<std::string>& names) {
  Json schema = {{"type", "string"}};
  // With no names the schema stays a plain string: an empty enum would admit no value at all.
  if (!names.empty()) schema["enum"] = names;
  return schema;
}

// The names that a request may give as queryName.
std::vector<std::string> QueryNames(const OpenApiFacts& facts) {
  std::vector<std::string> names = facts.templates;
  if (facts.instant_query) names.push_back(kInstantQuery);
  return names;
}

// The one shared instance is handed out as const; AttributeSchema copies it before it sets a
// description, so one attribute's text can't show up in another's.
const Json& IntegerSchema() {
  static const Json integer = {{"type", "integer"}, {"format", "int32"}, {"example", 1}};
  return integer;
}

struct Attribute {
  const char* name;
  const char* description;
};
// RequestSchema and TemplateOperation both loop over this table, so a new row shows up in the POST
// element and in the GET query fields alike. AttributeSchema makes a row an int32 unless its name
// is queryCondition.
constexpr Attribute kAttributes[] = {
    {"queryCondition", "SQL text put after \" and \" in place of ${condition}; empty for none"},
    {"schemaId", "${schemaId} of the template"},
    {"operatorNo", "${operatorNo} of the template"},
    {"combiId", "${combiId} of the template"},
};

Json AttributeSchema(const Attribute& attribute) {
  // The string_view makes this compare characters; two const char pointers would compare
  // addresses.
  bool text = attribute.name == std::string_view("queryCondition");
  Json schema = text ? Json{{"type", "string"}, {"example", ""}} : IntegerSchema();
  schema["description"] = attribute.description;
  return schema;
}

// The request element <q .../>: its fields are attributes.
Json RequestSchema(const OpenApiFacts& facts) {
  Json properties = {{"queryName", StringSchema(QueryNames(facts))}};
  properties["queryName"]["description"] =
      "the query: a template's name, or 即时查询 (the instant query, run only by a serve started with --instant-query)";
  for (const Attribute& attribute : kAttributes) properties[attribute.name] = AttributeSchema(attribute);
  // Runs after the last property is added, so that queryName and the table's rows are all marked.
  // Without the mark, OpenAPI takes a property to be a child element instead of an attribute of q.
  for (auto& property : properties) property["xml"] = {{"attribute", true}};
  return {{"type", "object"},
          {"xml", {{"name", "q"}}},
          {"required", {"queryName", "queryCondition"}},
          {"properties", properties}};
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
  // A list of types is valid from OpenAPI 3.1 on, which the version in OpenApiDocument states. A
  // row such as [7, "abc", ""] fits this schema.
  Json value = {{"type", {"string", "number"}},
                {"description", "a number for fields of type 2 and 3 whose text is a JSON number; \"\" for NULL"}};
  return {{"type", "object"},
          {"required", {"status", "fields", "rows"}},
          {"properties",
           {{"status", status},
            {"fields", {{"type", "array"}, {"items", field}}},
            {"rows", {{"type", "array"}, {"items", {{"type", "array"}, {"items", value}}}}}}}};
}

// Only JSON gets a structured schema; XML and CSV are described as strings. The reference resolves
// to the Reply entry that OpenApiDocument puts under components.
Json ReplyContent() {
  return {{"application/xml", {{"schema", {{"type", "string"}, {"description", "the DATAPACKET reply"}}}}},
          {"application/json", {{"schema", {{"$ref", "#/components/schemas/Reply"}}}}},
          {"text/csv", {{"schema", {{"type", "string"}, {"description", "RFC 4180, a header row of the field names"}}}}}};
}

// A refusal while the server stops or its query slots are all busy, or a
// failure reply that came while the database could not be reached.
Json Unavailable(const Json& failure) {
  // Starts from the failure reply's media types and adds text/plain, because 503 covers both a
  // plain refusal and a failure reply in the requested format.
  Json content = failure;
  content["text/plain"] = TextContent("text/plain", "the reason")["text/plain"];
  Json response = Response(
      "the server is stopping or its query slots are all busy (text/plain), or a failure reply that came while "
      "the database could not be reached: try again later or on another node",
      std::move(content));
  response["headers"] = {{"Retry-After",
                          {{"description", "seconds to wait, with a failure reply"},
                           {"schema", {{"type", "integer"}}}}}};
  return response;
}

// Leaves out "required", which OpenAPI reads as optional.
Json QueryParameter(const char* name, Json schema, const char* description) {
  return {{"name", name}, {"in", "query"}, {"description", description}, {"schema", std::move(schema)}};
}

// The query-string fields of both ways to run a query.
Json RequestFieldParameters() {
  // Has no example value, unlike IntegerSchema, so the two ids are not shown with a sample of 1.
  // The five parameters are the fields that kRequestFieldNames in http_query.h lists. For
  // json_bigint, 9007199254740993 (2^53 + 1) shows the need: read as a double it becomes
  // 9007199254740992.
  Json integer = {{"type", "integer"}, {"format", "int32"}};
  return {QueryParameter("format", {{"type", "string"}, {"enum", {"xml", "json", "csv"}}},
                         "the reply's format; else the Accept header's, else xml"),
          QueryParameter("corporationId", integer, "the caller's corporation, 0 when not given"),
          QueryParameter("departmentId", integer, "the caller's department, 0 when not given"),
          QueryParameter("csv_guard", {{"type", "string"}, {"enum", {"on", "off"}}, {"default", "on"}},
                         "CSV: on puts an apostrophe before a text that a spreadsheet would run as a formula "
                         "(=, +, -, @, a tab or a carriage return first, and not a number); off sends the texts "
                         "as they are, for programs"),
          QueryParameter("json_bigint", {{"type", "string"}, {"enum", {"number", "string"}}, {"default", "number"}},
                         "JSON: string sends an integer of type 2 below -2^53 or above 2^53 as a string, which "
                         "readers that take numbers as doubles would round")};
}

// What a query's answer may be; `tokens` adds 401.
Json QueryResponses(const OpenApiFacts& facts) {
  Json failure = ReplyContent();
  // A failure reply has the same XML and JSON form as a success, but its CSV is a message instead
  // of a table, so just this entry is replaced.
  failure["text/csv"] = {{"schema", {{"type", "string"}, {"description", "the failure's message"}}}};
  // The status codes are object keys, so kFailureReplyStatus has to differ from the others here
  // for both descriptions to appear.
  Json responses = {{"200", Response("the reply", ReplyContent())},
                    {std::to_string(kFailureReplyStatus), Response("a failure reply", failure)},
                    {"400", Refusal("a malformed request")},
                    {"403", Refusal("a query name that this server does not let run")},
                    {"503", Unavailable(failure)}};
  if (facts.tokens) responses["401"] = Refusal("no valid bearer token");
  return responses;
}

// A request element as an example: the schema's object, which explorers
// write as the element with its attributes.
Json ElementExample(const std::string& name, const std::vector<std::string>& attributes, const std::string& condition) {
  // With attributes queryCondition and schemaId and an empty condition, the result holds
  // queryName, an empty queryCondition and schemaId 1.
  Json element = {{"queryName", name}, {"queryCondition", condition}};
  for (const std::string& attribute : attributes) {
    // The condition is already set above; without this test the sample value 1 would replace it.
    if (attribute != "queryCondition") element[attribute] = 1;
  }
  return element;
}

// The examples of the request body: the template's, and the instant
// query's when it may run.
Json BodyExamples(const OpenApiFacts& facts) {
  // Stays empty when there is neither an example template nor an instant query, and QueryOperation
  // then writes no examples key.
  Json examples = Json::object();
  if (facts.example) {
    examples["template"] = {{"summary", "the template " + facts.example->name},
                            {"value", ElementExample(facts.example->name, facts.example->attributes, "")}};
  }
  if (facts.instant_query) {
    examples["instant_query"] = {{"summary", "the instant query: the condition is the statement"},
                                 {"value", ElementExample(kInstantQuery, {}, kInstantExample)}};
  }
  return examples;
}

// Describes POST /query. It shares its parameters and basic responses with TemplateOperation and
// adds the three refusals that concern a request body, which the GET form doesn't have.
Json QueryOperation(const OpenApiFacts& facts) {
  Json body = {{"schema", {{"$ref", "#/components/schemas/Request"}}}};
  Json examples = BodyExamples(facts);
  if (!examples.empty()) body["examples"] = examples;
  Json responses = QueryResponses(facts);
  responses["411"] = Refusal("a body without Content-Length or chunked Transfer-Encoding");
  responses["413"] = Refusal("a body over the limit");
  responses["415"] = Refusal("a body in a charset other than UTF-8 and GBK");
  return {{"operationId", "runQuery"},
          {"summary", "runs one query through the plug-in"},
          {"parameters", RequestFieldParameters()},
          {"requestBody", {{"required", true}, {"content", {{"application/xml", body}}}}},
          {"responses", responses}};
}

// False when there is no example template, so TemplateOperation then gives none of its attributes
// a sample.
bool Uses(const OpenApiFacts& facts, const char* attribute) {
  return facts.example && std::find(facts.example->attributes.begin(), facts.example->attributes.end(),
                                    attribute) != facts.example->attributes.end();
}

// GET /query/{name}: a template query whose attributes are query fields.
Json TemplateOperation(const OpenApiFacts& facts) {
  // The parameter's name must equal the {name} in the path, and OpenAPI demands that a path
  // parameter be required. The enum holds the templates alone, without the instant query that
  // QueryNames may add for POST.
  Json name = {{"name", "name"},
               {"in", "path"},
               {"required", true},
               {"description", "the template's name"},
               {"schema", StringSchema(facts.templates)}};
  if (facts.example) name["example"] = facts.example->name;
  Json parameters = {name};
  for (const Attribute& attribute : kAttributes) {
    Json parameter = QueryParameter(attribute.name, AttributeSchema(attribute), attribute.description);
    // The sample moves from the schema to the parameter, and only for attributes that the example
    // template uses. If it uses just schemaId, that field shows 1 and the other attributes show
    // nothing, so the samples together form a request that suits the template.
    parameter["schema"].erase("example");
    if (Uses(facts, attribute.name)) parameter["example"] = AttributeSchema(attribute)["example"];
    parameters.push_back(parameter);
  }
  // Added one at a time, because pushing the returned array whole would nest a list inside the
  // parameter list.
  for (const Json& field : RequestFieldParameters()) parameters.push_back(field);
  return {{"get",
           {{"operationId", "runTemplate"},
            {"summary", "runs one template query, its request attributes given as query fields"},
            {"parameters", parameters},
            {"responses", QueryResponses(facts)}}}};
}

// Whether an operation needs the bearer token, when the server uses tokens at all; kOpen exempts
// it.
enum class Guard { kToken, kOpen };

// A GET operation; every one may meet 400, and with tokens 401 unless open.
Json GetOperation(const OpenApiFacts& facts, const char* id, const char* summary, Json responses,
                  Guard guard = Guard::kToken) {
  responses["400"] = Refusal("a malformed request");
  if (facts.tokens && guard == Guard::kToken) responses["401"] = Refusal("no valid bearer token");
  Json operation = {{"operationId", id}, {"summary", summary}, {"responses", std::move(responses)}};
  // An empty list on the operation overrides the document-wide security that OpenApiDocument sets;
  // without it, clients would take the token to be needed here too.
  if (guard == Guard::kOpen) operation["security"] = Json::array();
  return {{"get", std::move(operation)}};
}

Json TemplatesPath(const OpenApiFacts& facts) {
  Json path = GetOperation(
      facts, "listTemplates", "the query names, or the stored text of one template",
      {{"200", Response("the names ({templates, instant_query}), or with name the template ({text})",
                        {{"application/json", {{"schema", {{"type", "object"}}}}}})},
       {"403", Refusal("a name that this server does not let run")}});
  // GetOperation takes no parameters argument, so they are added afterwards under its "get" key.
  path["get"]["parameters"] = {QueryParameter("name", {{"type", "string"}}, "a template's name")};
  return path;
}

// Maps each route to its operations. Only /ready passes Guard::kOpen; with tokens on, the other
// routes, /health among them, list 401 and inherit the bearer requirement.
Json Paths(const OpenApiFacts& facts) {
  // Used where a JSON body is described only as an object, without its members.
  Json json = {{"application/json", {{"schema", {{"type", "object"}}}}}};
  return {{"/query", {{"post", QueryOperation(facts)}}},
          {"/query/{name}", TemplateOperation(facts)},
          {"/templates", TemplatesPath(facts)},
          {"/health", GetOperation(facts, "health", "liveness: the process answers", {{"200", Response("alive", json)}})},
          {"/ready", GetOperation(facts, "ready",
                                  "readiness: the database answered a query or a probe within a second, or every "
                                  "context is busy with a statement under its time limit",
                                  {{"200", Response("ready ({ready: true}, with busy: true when every context is busy)",
                                                    json)},
                                   {"503", Response("not ready, with the reason", json)}},
                                  Guard::kOpen)},
          {"/metrics", GetOperation(facts, "metrics", "Prometheus metrics",
                                    {{"200", Response("the metrics", TextContent("text/plain", "exposition format"))}})},
          {"/openapi.json", GetOperation(facts, "openApi", "this document", {{"200", Response("the document", json)}})}};
}

}  // namespace

// The keys Request and Reply under components are the targets of the references in QueryOperation
// and ReplyContent; renaming one here breaks them.
Json OpenApiDocument(const OpenApiFacts& facts) {
  Json document = {{"openapi", "3.1.0"},
                   {"info",
                    {{"title", "brixa-host serve"},
                     {"version", facts.version},
                     {"description", "The query plug-in over HTTP: template queries, and the instant query where "
                                     "the server lets it run."},
                     {"license", {{"name", "proprietary"}, {"identifier", "LicenseRef-brixa-query"}}}}},
                   {"servers", {{{"url", facts.server_url}}}},
                   {"paths", Paths(facts)},
                   {"components", {{"schemas", {{"Request", RequestSchema(facts)}, {"Reply", ReplySchema()}}}}}};
  if (facts.tokens) {
    document["components"]["securitySchemes"] = {{"bearer", {{"type", "http"}, {"scheme", "bearer"}}}};
    // An array with one object that names the scheme, so "bearer" must match the key under
    // securitySchemes. The inner array is empty because an HTTP bearer scheme has no scopes to
    // list here.
    document["security"] = {{{"bearer", Json::array()}}};
  } else {
    // Without tokens the empty list states that no operation needs credentials.
    document["security"] = Json::array();
  }
  return document;
}

}  // namespace brixa::host

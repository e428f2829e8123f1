/*
 * Checks the OpenAPI document built from a set of facts: which queries may run, whether tokens are
 * in force, and which template serves as the example. Facts supplies the input, OpenApiDocument
 * turns it into JSON, and the tests look up single places in that tree. The two switches are
 * varied so that the document promises what the server's settings allow. Several lookups go by
 * index, so the order of a parameter list matters here.
 */
#include "host/serve/openapi.h"

#include <gtest/gtest.h>

#include <set>

namespace brixa::host {
namespace {

// Two templates, of which the second is also the example with two of its parameters; the tests
// vary the switches and, in one case, drop the example.
OpenApiFacts Facts(bool tokens, bool instant_query) {
  OpenApiFacts facts;
  facts.version = "1.0.0";
  facts.server_url = "http://127.0.0.1:8080";
  facts.templates = {"方案成交", "组合持仓"};
  facts.instant_query = instant_query;
  facts.tokens = tokens;
  facts.example = OpenApiExample{"组合持仓", {"queryCondition", "combiId"}};
  return facts;
}

TEST(OpenApiTest, NamesTheQueriesThatServeLetsRun) {
  for (bool instant_query : {false, true}) {
    Json document = OpenApiDocument(Facts(false, instant_query));
    EXPECT_EQ(document["openapi"], "3.1.0");
    EXPECT_EQ(document["info"]["version"], "1.0.0");
    EXPECT_EQ(document["servers"], Json::parse(R"([{"url": "http://127.0.0.1:8080"}])"));
    Json names = Json::array({"方案成交", "组合持仓"});
    // The GET path offers the templates alone, even when the instant query may run. The POST
    // body's queryName gains that query as the last entry, which is why the name is pushed between
    // the two checks.
    EXPECT_EQ(document["paths"]["/query/{name}"]["get"]["parameters"][0]["schema"]["enum"], names);
    if (instant_query) names.push_back("即时查询");
    EXPECT_EQ(document["components"]["schemas"]["Request"]["properties"]["queryName"]["enum"], names);
    for (const char* path : {"/query", "/query/{name}", "/templates", "/health", "/ready", "/metrics", "/openapi.json"}) {
      EXPECT_TRUE(document["paths"].contains(path)) << path;
    }
  }
}

TEST(OpenApiTest, EveryOperationHasItsOwnIdAndARefusal) {
  for (bool tokens : {false, true}) {
    Json document = OpenApiDocument(Facts(tokens, true));
    std::set<std::string> ids;
    for (const auto& [path, operations] : document["paths"].items()) {
      for (const auto& [method, operation] : operations.items()) {
        ASSERT_TRUE(operation.contains("operationId")) << method << " " << path;
        // insert reports false in second for an id already in the set, so a repeated operationId
        // fails here at the path that repeats it.
        EXPECT_TRUE(ids.insert(operation["operationId"].get<std::string>()).second) << path;
        EXPECT_TRUE(operation["responses"].contains("400")) << path;
      }
    }
    // The count holds with and without tokens; an operation added to the document has to be
    // counted here too.
    EXPECT_EQ(ids.size(), 7u);
    // 411 asks for a Content-Length, which concerns the POST with its body and not the GET.
    EXPECT_TRUE(document["paths"]["/query"]["post"]["responses"].contains("411"));
    EXPECT_FALSE(document["paths"]["/query/{name}"]["get"]["responses"].contains("411"));
  }
}

TEST(OpenApiTest, QueryAnswersEveryFormatAndItsFailureStatus) {
  Json paths = OpenApiDocument(Facts(false, false))["paths"];
  for (const Json& query : {paths["/query"]["post"], paths["/query/{name}"]["get"]}) {
    // A query that fails with 422 still answers in the format asked for, so both statuses must
    // list the same three media types.
    for (const char* status : {"200", "422"}) {
      for (const char* type : {"application/xml", "application/json", "text/csv"}) {
        EXPECT_TRUE(query["responses"][status]["content"].contains(type)) << status << " " << type;
      }
    }
    EXPECT_EQ(query["responses"]["200"]["content"]["application/json"]["schema"]["$ref"],
              "#/components/schemas/Reply");
  }
  EXPECT_EQ(paths["/query"]["post"]["parameters"][0]["schema"]["enum"], Json::array({"xml", "json", "csv"}));
}

TEST(OpenApiTest, ExamplesUseTheTemplateAndTheInstantQueryOnlyWhenItRuns) {
  Json closed = OpenApiDocument(Facts(false, false))["paths"];
  Json body = closed["/query"]["post"]["requestBody"]["content"]["application/xml"]["examples"];
  // The example for the XML body is given as a JSON object. The text parameter gets an empty
  // string and combiId gets the number 1.
  EXPECT_EQ(body["template"]["value"], Json::parse(R"({"queryName": "组合持仓", "queryCondition": "", "combiId": 1})"));
  EXPECT_FALSE(body.contains("instant_query"));
  Json parameters = closed["/query/{name}"]["get"]["parameters"];
  EXPECT_EQ(parameters[0]["example"], "组合持仓");
  // An example appears on the path's name and on the two parameters the example template uses, and
  // nowhere else: a parameter the template does not take must not be filled in by someone trying
  // the example.
  for (const Json& parameter : parameters) {
    bool used = parameter["name"] == "combiId" || parameter["name"] == "queryCondition";
    EXPECT_EQ(parameter.contains("example"), used || parameter["name"] == "name") << parameter["name"];
  }

  Json open = OpenApiDocument(Facts(false, true))["paths"];
  EXPECT_EQ(open["/query"]["post"]["requestBody"]["content"]["application/xml"]["examples"]["instant_query"]["value"],
            Json::parse(R"({"queryName": "即时查询",
                            "queryCondition": "select count(*) as templates from tcl_querytemplate"})"));

  // With no example template and the instant query closed, the examples key is absent rather than
  // an empty object.
  OpenApiFacts none = Facts(false, false);
  none.example.reset();
  EXPECT_FALSE(OpenApiDocument(none)["paths"]["/query"]["post"]["requestBody"]["content"]["application/xml"].contains(
      "examples"));
}

TEST(OpenApiTest, BearerSchemeOnlyWhenTokensAreInForce) {
  Json open = OpenApiDocument(Facts(false, false));
  // An empty list at the root says that no authorization is required.
  EXPECT_EQ(open["security"], Json::array());
  EXPECT_FALSE(open["components"].contains("securitySchemes"));
  EXPECT_FALSE(open["paths"]["/query"]["post"]["responses"].contains("401"));
  EXPECT_FALSE(open["paths"]["/metrics"]["get"]["responses"].contains("401"));

  Json guarded = OpenApiDocument(Facts(true, false));
  EXPECT_EQ(guarded["components"]["securitySchemes"]["bearer"], (Json{{"type", "http"}, {"scheme", "bearer"}}));
  EXPECT_EQ(guarded["security"], Json::parse(R"([{"bearer": []}])"));
  for (const char* guarded_path : {"/query", "/query/{name}", "/health", "/metrics", "/templates", "/openapi.json"}) {
    const Json& operations = guarded["paths"][guarded_path];
    EXPECT_TRUE(operations.begin()->at("responses").contains("401")) << guarded_path;
    // Operations inherit the root's bearer requirement. A security list of their own would replace
    // it, so none may be present here.
    EXPECT_FALSE(operations.begin()->contains("security")) << guarded_path;
  }
  // /ready does replace it, with an empty list: it answers without a token even when tokens are in
  // force, and therefore documents no 401.
  EXPECT_EQ(guarded["paths"]["/ready"]["get"]["security"], Json::array());
  EXPECT_FALSE(guarded["paths"]["/ready"]["get"]["responses"].contains("401"));
}

}  // namespace
}  // namespace brixa::host

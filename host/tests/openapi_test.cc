/*
 * Checks the OpenAPI description that OpenApiDocument builds from a version, a list of query names
 * and a flag that tells whether tokens are in force. The tests build a document for each setting
 * and look up single entries by key, so entries they do not name may change freely. The names must
 * turn up as the permitted values of queryName, and the flag must switch the security entries on
 * and off together.
 */
#include "host/serve/openapi.h"

#include <gtest/gtest.h>

namespace brixa::host {
namespace {

TEST(OpenApiTest, NamesTheQueriesThatServeLetsRun) {
  Json document = OpenApiDocument({"1.0.0", {"方案成交", "即时查询"}, false});
  EXPECT_EQ(document["openapi"], "3.1.0");
  EXPECT_EQ(document["info"]["version"], "1.0.0");
  EXPECT_EQ(document["components"]["schemas"]["Request"]["properties"]["queryName"]["enum"],
            Json::array({"方案成交", "即时查询"}));
  for (const char* path : {"/query", "/templates", "/health", "/ready", "/metrics", "/openapi.json"}) {
    EXPECT_TRUE(document["paths"].contains(path)) << path;
  }
}

// A failed query, status 422, is described in the same three formats as a successful one.
TEST(OpenApiTest, QueryAnswersEveryFormatAndItsFailureStatus) {
  Json query = OpenApiDocument({"1.0.0", {}, false})["paths"]["/query"]["post"];
  for (const char* status : {"200", "422"}) {
    for (const char* type : {"application/xml", "application/json", "text/csv"}) {
      EXPECT_TRUE(query["responses"][status]["content"].contains(type)) << status << " " << type;
    }
  }
  EXPECT_EQ(query["responses"]["200"]["content"]["application/json"]["schema"]["$ref"], "#/components/schemas/Reply");
  // Looked up by position: the format parameter has to stay the first in the list.
  EXPECT_EQ(query["parameters"][0]["schema"]["enum"], Json::array({"xml", "json", "csv"}));
}

TEST(OpenApiTest, BearerSchemeOnlyWhenTokensAreInForce) {
  Json open = OpenApiDocument({"1.0.0", {}, false});
  // Absence is tested with contains, since operator[] on a non-const object would insert the
  // missing key as null.
  EXPECT_FALSE(open.contains("security"));
  EXPECT_FALSE(open["components"].contains("securitySchemes"));
  EXPECT_FALSE(open["paths"]["/query"]["post"]["responses"].contains("401"));

  Json guarded = OpenApiDocument({"1.0.0", {}, true});
  EXPECT_EQ(guarded["components"]["securitySchemes"]["bearer"], (Json{{"type", "http"}, {"scheme", "bearer"}}));
  EXPECT_EQ(guarded["security"], Json::parse(R"([{"bearer": []}])"));
  EXPECT_TRUE(guarded["paths"]["/query"]["post"]["responses"].contains("401"));
  // In OpenAPI an empty security list on an operation lifts the requirement of the whole document,
  // so these two stay open. The metrics operation has no list of its own and therefore inherits
  // the requirement.
  for (const char* open_path : {"/health", "/ready"}) {
    EXPECT_EQ(guarded["paths"][open_path]["get"]["security"], Json::array()) << open_path;
  }
  EXPECT_FALSE(guarded["paths"]["/metrics"]["get"].contains("security"));
}

}  // namespace
}  // namespace brixa::host

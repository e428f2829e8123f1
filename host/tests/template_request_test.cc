/*
 * Checks the text handling behind GET /query/NAME as tables of inputs and exact results, with no
 * server running. ParseTemplateRequest turns a request target into the XML request element in GBK
 * plus separate request fields; it returns 0 on success, or an HTTP status with a problem text.
 * The last two tests cover neighbouring helpers: which request attributes a template's
 * placeholders call for, and which texts pass as an origin or a public URL.
 */
#include "host/serve/template_request.h"

#include <gtest/gtest.h>

namespace brixa::host {
namespace {

// "组合持仓" in GBK.
constexpr char kGbkName[] = "\xd7\xe9\xba\xcf\xb3\xd6\xb2\xd6";

TEST(TemplateRequestTest, TheTargetBecomesTheRequestElement) {
  struct Case {
    const char* target;
    std::string element;
  };
  // Left open after the name, so that each case appends its own attributes. queryCondition is
  // expected even where the target gives none, as an empty value.
  const std::string q = std::string("<q queryName=\"") + kGbkName + "\"";
  const Case cases[] = {
      {"/query/%E7%BB%84%E5%90%88%E6%8C%81%E4%BB%93", q + " queryCondition=\"\"/>"},
      {"/query/%E7%BB%84%E5%90%88%E6%8C%81%E4%BB%93?combiId=11&format=csv", q + " queryCondition=\"\" combiId=\"11\"/>"},
      // The attributes in one order whatever the query string's; XML escapes
      // in the values, GBK from UTF-8, '+' a space in the query string.
      {"/query/%E7%BB%84%E5%90%88%E6%8C%81%E4%BB%93?operatorNo=-3&queryCondition=a+%3C+%22%26%E4%BB%A3%E7%A0%81"
       "&schemaId=2147483647&combiId=0",
       q + " queryCondition=\"a &lt; &quot;&amp;\xb4\xfa\xc2\xeb\" schemaId=\"2147483647\" operatorNo=\"-3\" combiId=\"0\"/>"},
      // In the path '+' is itself.
      {"/query/a+b%2Fc", "<q queryName=\"a+b/c\" queryCondition=\"\"/>"},
  };
  // The request and problem are fresh for each case, so nothing parsed earlier can make a later
  // case pass.
  for (const Case& c : cases) {
    TemplateRequest request;
    std::string problem;
    EXPECT_EQ(ParseTemplateRequest(c.target, &request, &problem), 0) << c.target << ": " << problem;
    EXPECT_EQ(request.in_param, c.element) << c.target;
  }
}

TEST(TemplateRequestTest, RequestFieldsAreTakenAsForAPost) {
  TemplateRequest request;
  std::string problem;
  ASSERT_EQ(ParseTemplateRequest("/query/x?corporationId=7&departmentId=-1&format=json", &request, &problem), 0);
  EXPECT_EQ(request.fields.corporation_id, 7);
  EXPECT_EQ(request.fields.department_id, -1);
  EXPECT_EQ(request.fields.format, "json");
  EXPECT_EQ(request.gbk_name, "x");
  // The three fields went to request.fields, so none of them may show up as an attribute here.
  EXPECT_EQ(request.in_param, "<q queryName=\"x\" queryCondition=\"\"/>");
}

TEST(TemplateRequestTest, Refusals) {
  struct Case {
    const char* target;
    int status;
    const char* problem;
  };
  // The bounds are tight: 2147483648 is one past the largest 32-bit integer, which the table of
  // accepted targets above takes. %EA%B0%80 is well-formed UTF-8 and fails only at the GBK step,
  // whereas %FF fails before it.
  const Case cases[] = {
      {"/query/%E5%8D%B3%E6%97%B6%E6%9F%A5%E8%AF%A2?queryCondition=select+1", 403,
       "the instant query runs only as POST /query"},
      {"/query/", 400, "the path names no query: /query/NAME"},
      {"/query/%zz", 400, "the query name in the path is malformed"},
      {"/query/%FF", 400, "the query name is not valid UTF-8"},
      {"/query/%EA%B0%80", 400, "the query name holds U+AC00 at byte 0, which has no GBK form"},
      {"/query/a%00", 400, "the query name holds a NUL byte"},
      {"/query/x?queryCondition=%00", 400, "the query field queryCondition holds a NUL byte"},
      {"/query/x?combiId=1x", 400, "the query field combiId is not a 32-bit integer: 1x"},
      {"/query/x?schemaId=2147483648", 400, "the query field schemaId is not a 32-bit integer: 2147483648"},
      {"/query/x?combiId=1&combiId=2", 400, "the query field combiId is given more than once"},
      {"/query/x?queryName=y", 400, "unknown query field queryName"},
      {"/query/x?access_token=t", 400, "unknown query field access_token"},
      {"/query/x?corporationId=a", 400, "the query field corporationId is not a 32-bit integer: a"},
  };
  for (const Case& c : cases) {
    TemplateRequest request;
    std::string problem;
    EXPECT_EQ(ParseTemplateRequest(c.target, &request, &problem), c.status) << c.target;
    // Compares only as much of the problem as the case spells out, so a longer message still
    // passes; a shorter one does not.
    EXPECT_EQ(problem.substr(0, std::string(c.problem).size()), c.problem) << c.target;
  }
}

TEST(TemplateRequestTest, TheAttributesThatATemplateUses) {
  EXPECT_EQ(AttributesOfTemplate("select 1 from t a where a.l_basecombi_id = ${combiId}${condition}"),
            (std::vector<std::string>{"queryCondition", "combiId"}));
  // Placeholder names match in any letter case, and the result has a fixed order: ${Condition}
  // comes last in the text, yet queryCondition is first.
  EXPECT_EQ(AttributesOfTemplate("where x = ${SCHEMAID} and y = ${operatorno} and z = ${CombiId} ${Condition}"),
            (std::vector<std::string>{"queryCondition", "schemaId", "operatorNo", "combiId"}));
  // ${combi} is no known name and $combiId lacks the braces, so neither counts.
  EXPECT_EQ(AttributesOfTemplate("select 1 from dual where ${combi} = $combiId"), std::vector<std::string>());
}

TEST(HttpQueryTest, OriginsAndPublicUrls) {
  for (const char* origin : {"http://127.0.0.1:3000", "https://query.example", "http://[::1]:8080", "http://localhost"}) {
    EXPECT_TRUE(IsOriginText(origin)) << origin;
    EXPECT_TRUE(IsPublicUrl(origin)) << origin;
  }
  for (const char* wrong : {"127.0.0.1:3000", "ftp://x", "http://", "http://:80", "http://a b", "http://x/", "*", ""}) {
    EXPECT_FALSE(IsOriginText(wrong)) << wrong;
  }
  // Unlike an origin, a public URL may carry a path.
  EXPECT_TRUE(IsPublicUrl("https://query.example:8443/brixa/"));
  for (const char* wrong : {"query.example/brixa", "http:///brixa", "http://x/a b", "http://x/a\tb"}) {
    EXPECT_FALSE(IsPublicUrl(wrong)) << wrong;
  }
}

}  // namespace
}  // namespace brixa::host

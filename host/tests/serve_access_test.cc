// The access rules of serve on their own. Texts in this file are UTF-8.
#include "host/serve/serve_access.h"

#include <gtest/gtest.h>

#include "host/cli/charset.h"
#include "support/temp_dir.h"

namespace brixa::host {
namespace {

using brixa::testing::TempDir;

std::string Gbk(const std::string& utf8) {
  std::string gbk;
  EXPECT_TRUE(ToPluginText(Charset::kUtf8, utf8, &gbk));
  return gbk;
}

// A ServeAccess loaded from files written into a temporary folder.
class ServeAccessTest : public ::testing::Test {
 protected:
  ServeAccess Loaded(const std::string& tokens, const std::string& names, bool no_instant_query = false) {
    AccessOptions options;
    if (!tokens.empty()) options.token_file = temp_.Write("tokens", tokens);
    if (!names.empty()) options.allow_queries_file = temp_.Write("names", names);
    options.no_instant_query = no_instant_query;
    ServeAccess access;
    std::string problem;
    EXPECT_TRUE(access.Load(options, &problem)) << problem;
    return access;
  }

  TempDir temp_;
};

TEST_F(ServeAccessTest, EveryTokenOfTheFileIsAccepted) {
  ServeAccess access = Loaded("first-token\r\n\n  second-token  \n", "");
  EXPECT_TRUE(access.RequiresToken());
  const struct {
    const char* authorization;
    bool authorized;
  } cases[] = {
      {"Bearer first-token", true},   {"bearer second-token", true}, {"BEARER  first-token ", true},
      {"Bearer first-toke", false},   {"Bearer first-tokenX", false}, {"Bearer second-tokem", false},
      {"Basic first-token", false},   {"first-token", false},         {"Bearer ", false},
      {"", false},                    {"Bearerfirst-token", false},   {"Bearer first-token second-token", false},
  };
  for (const auto& c : cases) EXPECT_EQ(access.Authorized(c.authorization), c.authorized) << c.authorization;
}

TEST_F(ServeAccessTest, WithoutTokensEveryRequestIsAuthorized) {
  ServeAccess access = Loaded("", "");
  EXPECT_FALSE(access.RequiresToken());
  EXPECT_TRUE(access.Authorized(""));
  EXPECT_TRUE(access.Authorized("Bearer anything"));
}

TEST_F(ServeAccessTest, FilesThatCannotServeAreRefused) {
  const struct {
    const char* case_name;
    const char* tokens;
    const char* names;
    const char* problem;
  } cases[] = {
      {"blank token file", " \n\r\n", nullptr, "holds no token"},
      {"names neither UTF-8 nor GBK", nullptr, "\xFF\xFE\n", "neither UTF-8 nor GBK"},
  };
  for (const auto& c : cases) {
    AccessOptions options;
    if (c.tokens != nullptr) options.token_file = temp_.Write("tokens", c.tokens);
    if (c.names != nullptr) options.allow_queries_file = temp_.Write("names", c.names);
    ServeAccess access;
    std::string problem;
    EXPECT_FALSE(access.Load(options, &problem)) << c.case_name;
    EXPECT_NE(problem.find(c.problem), std::string::npos) << c.case_name << ": " << problem;
  }
  AccessOptions missing;
  missing.token_file = temp_.File("absent");
  std::string problem;
  EXPECT_FALSE(ServeAccess().Load(missing, &problem));
  EXPECT_NE(problem.find("cannot read"), std::string::npos) << problem;
}

TEST_F(ServeAccessTest, OnlyListedNamesRunInEitherCharsetOfTheFile) {
  for (const std::string& file : {std::string("\xEF\xBB\xBF组合持仓\r\nfund list\n"), Gbk("组合持仓\nfund list\n")}) {
    ServeAccess access = Loaded("", file);
    std::string refusal;
    EXPECT_TRUE(access.QueryAllowed(Gbk("组合持仓"), &refusal));
    EXPECT_TRUE(access.QueryAllowed("fund list", &refusal));
    EXPECT_FALSE(access.QueryAllowed("fund", &refusal));
    EXPECT_EQ(refusal, "the query fund is not allowed on this server");
    EXPECT_FALSE(access.QueryAllowed(Gbk("即时查询"), &refusal));
    EXPECT_EQ(refusal, "the query 即时查询 is not allowed on this server");
  }
}

TEST_F(ServeAccessTest, InstantQueryRunsUnlessSwitchedOff) {
  std::string refusal;
  EXPECT_TRUE(Loaded("", "").QueryAllowed(Gbk("即时查询"), &refusal));
  EXPECT_TRUE(Loaded("", "即时查询\n").QueryAllowed(Gbk("即时查询"), &refusal));
  for (const char* names : {"", "即时查询\n"}) {
    ServeAccess off = Loaded("", names, /*no_instant_query=*/true);
    EXPECT_FALSE(off.QueryAllowed(Gbk("即时查询"), &refusal)) << names;
    EXPECT_EQ(refusal, "the instant query is switched off on this server");
  }
  EXPECT_TRUE(Loaded("", "", true).QueryAllowed(Gbk("组合持仓"), &refusal));
}

TEST_F(ServeAccessTest, NonLoopbackListenNeedsTokensOrNoAuth) {
  std::string problem;
  ServeAccess open = Loaded("", "");
  for (const char* host : {"127.0.0.1", "127.1.2.3", "::1", "localhost", "LocalHost"}) {
    EXPECT_TRUE(IsLoopbackHost(host)) << host;
    EXPECT_TRUE(open.MayListenOn(host, &problem)) << host;
  }
  for (const char* host : {"0.0.0.0", "::", "192.168.1.5", "127.0.0", "127.0.0.1.5", "127.0.0.256", "128.0.0.1",
                           "example.com", ""}) {
    EXPECT_FALSE(IsLoopbackHost(host)) << host;
    EXPECT_FALSE(open.MayListenOn(host, &problem)) << host;
    EXPECT_NE(problem.find("--token-file"), std::string::npos) << problem;
  }
  EXPECT_TRUE(Loaded("token\n", "").MayListenOn("0.0.0.0", &problem));
  AccessOptions no_auth;
  no_auth.no_auth = true;
  ServeAccess behind_proxy;
  ASSERT_TRUE(behind_proxy.Load(no_auth, &problem));
  EXPECT_TRUE(behind_proxy.MayListenOn("0.0.0.0", &problem));
}

TEST(RequestQueryNameTest, NameIsReadAsThePluginReadsIt) {
  const struct {
    const char* request;
    std::optional<std::string> name;
  } cases[] = {
      {"<q queryName=\"a\" queryCondition=\"\"/>", "a"},
      {"<?xml version=\"1.0\"?><!-- queryName=\"x\" --><q queryName=\"a&amp;b\" queryCondition=\"\"/>", "a&b"},
      {"<q queryName=\"first\" queryName=\"second\" queryCondition=\"\"/>", "first"},
      {"<q queryCondition=\"\"><r queryName=\"inner\"/></q>", std::nullopt},
      {"<q queryName=\"a\"", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(RequestQueryName(c.request), c.name) << c.request;
}

}  // namespace
}  // namespace brixa::host

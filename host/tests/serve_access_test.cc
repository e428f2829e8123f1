// The access rules of serve on their own. Texts in this file are UTF-8.
#include "host/serve/serve_access.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "host/cli/charset.h"
#include "support/temp_dir.h"

namespace brixa::host {
namespace {

using brixa::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Writes token and query name files into a temporary folder, loads them into a ServeAccess and
// checks its decisions: which Authorization values pass, which queries may run and on which hosts
// the server may listen. Loaded and Warnings expect the load to succeed, while the cases about
// refused files call Load themselves. Query names go into QueryAllowed in GBK, which Gbk produces,
// and refusals come back in UTF-8. The last case needs no loaded rules, as RequestQueryName works
// on the request text alone.
std::string Gbk(const std::string& utf8) {
  std::string gbk;
  EXPECT_TRUE(ToPluginText(Charset::kUtf8, utf8, &gbk));
  return gbk;
}

// A ServeAccess loaded from files written into a temporary folder.
class ServeAccessTest : public ::testing::Test {
 protected:
  // An empty text means that no file is written and its option stays unset, so a file without
  // content cannot be tested through here. The check on Load is an EXPECT because gtest's ASSERT
  // macros cannot be used in a function that returns a value.
  ServeAccess Loaded(const std::string& tokens, const std::string& names, bool instant_query = false) {
    AccessOptions options;
    if (!tokens.empty()) options.token_file = temp_.Write("tokens", tokens);
    if (!names.empty()) options.allow_queries_file = temp_.Write("names", names);
    options.instant_query = instant_query;
    ServeAccess access;
    std::string problem;
    std::vector<std::string> warnings;
    EXPECT_TRUE(access.Load(options, &problem, &warnings)) << problem;
    return access;
  }

  // The warnings of a load that must succeed.
  std::vector<std::string> Warnings(const AccessOptions& options) {
    std::string problem;
    std::vector<std::string> warnings;
    EXPECT_TRUE(ServeAccess().Load(options, &problem, &warnings)) << problem;
    return warnings;
  }

  TempDir temp_;
};

TEST_F(ServeAccessTest, EveryTokenOfTheFileIsAccepted) {
  // Line ends of either kind, the blank line and the spaces around the second token are dropped,
  // which leaves two tokens.
  ServeAccess access = Loaded("first-token-0001\r\n\n  second-token-0002  \n", "");
  EXPECT_TRUE(access.RequiresToken());
  // The scheme matches in any case and spaces around the token are ignored, but the token must
  // match in full: one character less or more fails. The last value states its length, 7 + 16 + 1
  // + 4 = 28, because a string_view made from the bare literal would end at the zero byte.
  const struct {
    std::string_view authorization;
    bool authorized;
  } cases[] = {
      {"Bearer first-token-0001", true},
      {"bearer second-token-0002", true},
      {"BEARER  first-token-0001 ", true},
      {"Bearer first-token-000", false},
      {"Bearer first-token-0001X", false},
      {"Bearer second-token-0003", false},
      {"Basic first-token-0001", false},
      {"first-token-0001", false},
      {"Bearer ", false},
      {"", false},
      {"Bearerfirst-token-0001", false},
      {"Bearer first-token-0001 second-token-0002", false},
      // Header values are bytes: an escape is not decoded.
      {"Bearer first-token-0001%00junk", false},
      {std::string_view("Bearer first-token-0001\0junk", 28), false},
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
  // A null leaves that file out, so each case has one file at fault. The shortest token accepted
  // is 16 bytes: "first-token-0001" just reaches it, and the 15 bytes after it refuse the whole
  // file, with the message giving the token's position.
  const struct {
    const char* case_name;
    const char* tokens;
    const char* names;
    const char* problem;
  } cases[] = {
      {"blank token file", " \n\r\n", nullptr, "holds no token"},
      {"a token of 15 bytes", "first-token-0001\nshort-token-15b\n", nullptr, "token 2 of "},
      {"names neither UTF-8 nor GBK", nullptr, "\xFF\xFE\n", "neither UTF-8 nor GBK"},
  };
  for (const auto& c : cases) {
    AccessOptions options;
    if (c.tokens != nullptr) options.token_file = temp_.Write("tokens", c.tokens);
    if (c.names != nullptr) options.allow_queries_file = temp_.Write("names", c.names);
    ServeAccess access;
    std::string problem;
    std::vector<std::string> warnings;
    EXPECT_FALSE(access.Load(options, &problem, &warnings)) << c.case_name;
    EXPECT_NE(problem.find(c.problem), std::string::npos) << c.case_name << ": " << problem;
  }
  // A file that is named but absent fails the load instead of counting as no tokens, which would
  // leave the server open.
  AccessOptions missing;
  missing.token_file = temp_.File("absent");
  std::string problem;
  std::vector<std::string> warnings;
  EXPECT_FALSE(ServeAccess().Load(missing, &problem, &warnings));
  EXPECT_NE(problem.find("cannot read " + missing.token_file + ": No such file or directory"), std::string::npos)
      << problem;
}

// Windows has no mode bits for others; serve is built for Linux alone.
#ifndef _WIN32
TEST_F(ServeAccessTest, FilesOthersMayReadAndAnEmptyAllowListAreWarnedOf) {
  namespace fs = std::filesystem;
  AccessOptions options;
  options.token_file = temp_.Write("tokens", "first-token-0001\n");
  options.allow_queries_file = temp_.Write("names", "fund list\n");
  // Without an option argument, permissions replaces the whole mode, so the case starts from known
  // bits whatever Write left. Reading by the group draws no warning.
  fs::permissions(options.token_file, fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(options.allow_queries_file, fs::perms::owner_read | fs::perms::group_read);
  EXPECT_THAT(Warnings(options), IsEmpty());
  // The bit is added to one file at a time and removed again, since ElementsAre with one matcher
  // demands exactly one warning.
  fs::permissions(options.token_file, fs::perms::others_read, fs::perm_options::add);
  EXPECT_THAT(Warnings(options), ElementsAre(HasSubstr("the token file " + options.token_file + " may be read by every user")));
  fs::permissions(options.token_file, fs::perms::others_read, fs::perm_options::remove);
  fs::permissions(options.allow_queries_file, fs::perms::others_read, fs::perm_options::add);
  EXPECT_THAT(Warnings(options), ElementsAre(HasSubstr("the query names file " + options.allow_queries_file)));
  fs::permissions(options.allow_queries_file, fs::perms::others_read, fs::perm_options::remove);
  // A list without names still loads and only warns, unlike a blank token file. The mode is cut to
  // owner_read so that no second warning joins in.
  options.allow_queries_file = temp_.Write("no names", " \n\n");
  fs::permissions(options.allow_queries_file, fs::perms::owner_read);
  EXPECT_THAT(Warnings(options), ElementsAre(HasSubstr("names no query: every query is refused")));
}
#endif

TEST_F(ServeAccessTest, OnlyListedNamesRunInEitherCharsetOfTheFile) {
  // The same list comes once as UTF-8 with a byte order mark and CRLF, once as GBK with LF. The
  // Chinese name stands first, so a mark left on it would make the look-up fail.
  for (const std::string& file : {std::string("\xEF\xBB\xBF组合持仓\r\nfund list\n"), Gbk("组合持仓\nfund list\n")}) {
    ServeAccess access = Loaded("", file, /*instant_query=*/true);
    std::string refusal;
    EXPECT_TRUE(access.QueryAllowed(Gbk("组合持仓"), &refusal));
    EXPECT_TRUE(access.QueryAllowed("fund list", &refusal));
    // Names are compared whole: "fund" is only the start of the listed "fund list".
    EXPECT_FALSE(access.QueryAllowed("fund", &refusal));
    EXPECT_EQ(refusal, "the query fund is not allowed on this server");
    // The instant query is switched on here, but a list that does not name it still refuses it.
    EXPECT_FALSE(access.QueryAllowed(Gbk("即时查询"), &refusal));
    EXPECT_EQ(refusal, "the query 即时查询 is not allowed on this server");
  }
}

TEST_F(ServeAccessTest, InstantQueryRunsOnlyWhenSwitchedOn) {
  std::string refusal;
  EXPECT_TRUE(Loaded("", "", /*instant_query=*/true).QueryAllowed(Gbk("即时查询"), &refusal));
  EXPECT_TRUE(Loaded("", "即时查询\n", true).QueryAllowed(Gbk("即时查询"), &refusal));
  // With the switch off, neither a missing list nor a list naming the instant query helps, and the
  // refusal speaks of the switch, not of the list.
  for (const char* names : {"", "即时查询\n"}) {
    ServeAccess off = Loaded("", names);
    EXPECT_FALSE(off.QueryAllowed(Gbk("即时查询"), &refusal)) << names;
    EXPECT_EQ(refusal, "the instant query is switched off on this server");
  }
  // The switch concerns the instant query alone: without a list, other names run.
  EXPECT_TRUE(Loaded("", "").QueryAllowed(Gbk("组合持仓"), &refusal));
}

TEST_F(ServeAccessTest, NonLoopbackListenNeedsTokensOrNoAuth) {
  std::string problem;
  ServeAccess open = Loaded("", "");
  for (const char* host : {"127.0.0.1", "127.1.2.3", "::1", "localhost", "LocalHost"}) {
    EXPECT_TRUE(IsLoopbackHost(host)) << host;
    EXPECT_TRUE(open.MayListenOn(host, &problem)) << host;
  }
  // Near misses are included: three or five parts, a part above 255 and the neighbouring 128
  // network. An empty host is not loopback either.
  for (const char* host : {"0.0.0.0", "::", "192.168.1.5", "127.0.0", "127.0.0.1.5", "127.0.0.256", "128.0.0.1",
                           "example.com", ""}) {
    EXPECT_FALSE(IsLoopbackHost(host)) << host;
    EXPECT_FALSE(open.MayListenOn(host, &problem)) << host;
    EXPECT_NE(problem.find("--token-file"), std::string::npos) << problem;
  }
  EXPECT_TRUE(Loaded("token-of-16-bytes\n", "").MayListenOn("0.0.0.0", &problem));
  AccessOptions no_auth;
  no_auth.no_auth = true;
  // Setting no_auth permits the wide address without any token, so either tokens or this option is
  // enough.
  ServeAccess behind_proxy;
  std::vector<std::string> warnings;
  ASSERT_TRUE(behind_proxy.Load(no_auth, &problem, &warnings));
  EXPECT_TRUE(behind_proxy.MayListenOn("0.0.0.0", &problem));
}

TEST(RequestQueryNameTest, NameIsReadAsThePluginReadsIt) {
  // Only the root element's attribute counts, the first one if it is repeated, with entities
  // decoded and comments skipped. A request without such a name, or one cut off inside the tag,
  // gives nullopt.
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

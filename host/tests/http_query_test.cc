/*
 * Holds the parsing around a query request to literal inputs: the charset of a body and of its
 * reply, whether UTF-8 text can become GBK, the query string's fields and the listen address. The
 * functions are called directly, so no socket is opened and the tests share no state. A refusal
 * shows as an empty optional, as a problem text, or as false together with a problem text.
 */
#include "host/serve/http_query.h"

#include <gtest/gtest.h>

namespace brixa::host {
namespace {

// A missing header or charset parameter means UTF-8, while a charset that is neither UTF-8 nor GBK
// gives nullopt, so a caller can tell an unsupported body from a default one. Letter case and
// quotes around the value do not matter.
TEST(HttpQueryTest, RequestCharsetFromContentType) {
  EXPECT_EQ(RequestCharset(""), Charset::kUtf8);
  EXPECT_EQ(RequestCharset("application/xml"), Charset::kUtf8);
  EXPECT_EQ(RequestCharset("application/xml; charset=utf-8"), Charset::kUtf8);
  EXPECT_EQ(RequestCharset("application/xml;charset=gbk"), Charset::kGbk);
  EXPECT_EQ(RequestCharset("text/xml; Charset=\"GBK\""), Charset::kGbk);
  EXPECT_EQ(RequestCharset("application/xml; charset=ISO-8859-1"), std::nullopt);
}

// The labels that name UTF-8 or GBK (the WHATWG list, and GBK's Windows
// names), in any letter case; GB18030, a larger charset, is not GBK.
TEST(HttpQueryTest, CharsetLabelsOfUtf8AndGbk) {
  for (const char* label : {"utf-8", "UTF8", "unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "x-unicode20utf8"}) {
    EXPECT_EQ(CharsetOfLabel(label), Charset::kUtf8) << label;
  }
  for (const char* label : {"gbk", "GB2312", "gb2312", "cp936", "x-gbk", "windows-936", "chinese", "csgb2312",
                            "csiso58gb231280", "gb_2312", "gb_2312-80", "iso-ir-58", "MS936"}) {
    EXPECT_EQ(CharsetOfLabel(label), Charset::kGbk) << label;
  }
  // A label must match whole: "utf-8 " with its trailing space is unknown, so trimming is the
  // caller's work.
  for (const char* label : {"gb18030", "big5", "utf-16", "latin1", "utf-8 ", ""}) {
    EXPECT_EQ(CharsetOfLabel(label), std::nullopt) << label;
  }
  EXPECT_EQ(RequestCharset("application/xml; charset=gb2312"), Charset::kGbk);
  EXPECT_EQ(ReplyCharset("cp936", Charset::kUtf8), Charset::kGbk);
}

// A body that does not become GBK says why: not UTF-8 at all, or the first
// character GBK cannot hold.
TEST(HttpQueryTest, Utf8BodyRefusalNamesTheCharacterWithoutAGbkForm) {
  // Positions count UTF-8 bytes from 0: the text up to the first quotation mark takes 14 bytes,
  // and two three-byte characters and a space take 7.
  const struct {
    std::string body;
    std::string refusal;
  } cases[] = {
      {"<q queryName=\"\uAC00\"/>", "the body holds U+AC00 at byte 14, which has no GBK form"},
      {"\u7EC4\u5408 \U0001F600", "the body holds U+1F600 at byte 7, which has no GBK form"},
      {"ab\xC3", "the body is not valid UTF-8"},
      {"\xC0\xAF", "the body is not valid UTF-8"},  // an overlong '/'
      {"\xED\xA0\x80", "the body is not valid UTF-8"},  // a surrogate
      {"\xF4\x90\x80\x80", "the body is not valid UTF-8"},  // past U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8BodyRefusal(c.body), c.refusal) << c.body;
}

TEST(HttpQueryTest, ReplyCharsetPrefersAcceptCharsetThenTheRequests) {
  EXPECT_EQ(ReplyCharset("", Charset::kGbk), Charset::kGbk);
  EXPECT_EQ(ReplyCharset("gbk", Charset::kUtf8), Charset::kGbk);
  // A label without a weight counts as q=1, so utf-8 beats gbk at 0.4 although it is listed later.
  // On equal weights, as two lines below, the first listed wins.
  EXPECT_EQ(ReplyCharset("gbk;q=0.4, utf-8", Charset::kGbk), Charset::kUtf8);
  EXPECT_EQ(ReplyCharset("utf-8;q=0.5, GBK;q=0.9", Charset::kUtf8), Charset::kGbk);
  EXPECT_EQ(ReplyCharset("gbk, utf-8", Charset::kUtf8), Charset::kGbk);
  // q=0 rules a charset out, and with nothing else acceptable the request's own charset is used. A
  // wildcard, or a list of unsupported charsets, falls back the same way instead of being refused.
  EXPECT_EQ(ReplyCharset("gbk;q=0", Charset::kUtf8), Charset::kUtf8);
  EXPECT_EQ(ReplyCharset("iso-8859-1, *;q=0.1", Charset::kGbk), Charset::kGbk);
  EXPECT_EQ(ReplyCharset("iso-8859-1", Charset::kUtf8), Charset::kUtf8);
}

TEST(HttpQueryTest, RequestFieldsAreTheTwoIntegersOfTheQueryString) {
  RequestFields fields;
  std::string problem;
  // %32 decodes to the digit 2, so departmentId reads 2147483647: values are percent-decoded
  // before they are parsed. Both numbers sit at the ends of the 32-bit range.
  ASSERT_TRUE(ParseRequestFields("/query?corporationId=-2147483648&departmentId=%32147483647", &fields, &problem));
  EXPECT_EQ(fields.corporation_id, -2147483647 - 1);
  EXPECT_EQ(fields.department_id, 2147483647);
  RequestFields none;
  ASSERT_TRUE(ParseRequestFields("/query", &none, &problem));
  EXPECT_EQ(none.corporation_id, 0);
  EXPECT_TRUE(none.options.csv_guard);
  EXPECT_FALSE(none.options.json_bigint_strings);
  RequestFields turned;
  ASSERT_TRUE(ParseRequestFields("/query?csv_guard=off&json_bigint=string", &turned, &problem)) << problem;
  EXPECT_FALSE(turned.options.csv_guard);
  EXPECT_TRUE(turned.options.json_bigint_strings);
  RequestFields defaults;
  ASSERT_TRUE(ParseRequestFields("/query?csv_guard=on&json_bigint=number", &defaults, &problem)) << problem;
  EXPECT_TRUE(defaults.options.csv_guard);
  EXPECT_FALSE(defaults.options.json_bigint_strings);
  // Out of range, trailing text, no value, a repeated field, an unknown field, a broken percent
  // escape, and switch values that are not spelled exactly. The problem is cleared for each
  // target, or an earlier message would satisfy the last check.
  for (const char* target : {"/query?corporationId=2147483648", "/query?departmentId=12x", "/query?departmentId=",
                             "/query?departmentId", "/query?corporationId=1&corporationId=1",
                             "/query?in_param=%3Cq%2F%3E", "/query?corporationId=%3", "/query?corporationId=%zz",
                             "/query?csv_guard=no", "/query?csv_guard=OFF", "/query?json_bigint=", "/query?json_bigint"}) {
    RequestFields refused;
    problem.clear();
    EXPECT_FALSE(ParseRequestFields(target, &refused, &problem)) << target;
    EXPECT_FALSE(problem.empty()) << target;
  }
}

TEST(HttpQueryTest, ListenAddressIsHostAndPort) {
  auto loopback = ParseListenAddress("127.0.0.1:0");
  ASSERT_TRUE(loopback);
  EXPECT_EQ(loopback->host, "127.0.0.1");
  EXPECT_EQ(loopback->port, 0);
  // The brackets keep the address's own colons apart from the one before the port, and are not
  // part of the host.
  auto ipv6 = ParseListenAddress("[::1]:8080");
  ASSERT_TRUE(ipv6);
  EXPECT_EQ(ipv6->host, "::1");
  EXPECT_EQ(ipv6->port, 8080);
  for (const char* wrong : {"8080", ":8080", "localhost:", "localhost:65536", "localhost:-1", "localhost:80x"}) {
    EXPECT_FALSE(ParseListenAddress(wrong)) << wrong;
  }
}

}  // namespace
}  // namespace brixa::host

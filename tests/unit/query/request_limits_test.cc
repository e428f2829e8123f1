// Requests at the limits: 8 MiB of text, nesting past the parser's bound on
// a thread with a host's 1 MiB stack, and a character reference to U+0000.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "log/log.h"
#include "query/interface_ctrl.h"
#include "datapacket/xml_document.h"
#include "scripted_query_test.h"

namespace brixa {
namespace {

using testing::kNotWellFormedReply;
using testing::kOneRowAnswer;
using testing::kOneRowReply;

// The reply to `request` answered on a thread with a host's stack.
std::string QueryDataOnAHostStack(const std::string& request) {
  std::string reply = "no thread";
  testing::RunOnHostStack([&] { reply = CInterfaceCtrl::QueryData(request); });
  return reply;
}

class RequestLimitsTest : public testing::ScriptedQueryTest {
 protected:
  std::vector<std::string> Statements() const {
    std::vector<std::string> statements;
    for (const testing::FakeCall& call : library_.Calls()) {
      if (call.entry == "fetchSql") statements.push_back(call.text);
    }
    return statements;
  }
};

// The document element is at depth 1.
std::string InstantQueryNested(int depth) {
  std::string request = "<q queryName=\"即时查询\" queryCondition=\"select n from t\">";
  for (int level = 2; level <= depth; ++level) request += "<c>";
  for (int level = 2; level <= depth; ++level) request += "</c>";
  return request + "</q>";
}

TEST_F(RequestLimitsTest, NestingIsBoundedAtTheLimitOnAHostStack) {
  struct Case {
    int depth;
    std::string reply;
  };
  library_.Script("fetchSql", 0, kOneRowAnswer);
  for (const Case& c : {Case{kMaxXmlDepth, kOneRowReply}, Case{kMaxXmlDepth + 1, kNotWellFormedReply},
                        Case{10000, kNotWellFormedReply}, Case{100000, kNotWellFormedReply}}) {
    EXPECT_EQ(QueryDataOnAHostStack(InstantQueryNested(c.depth)), c.reply) << c.depth << " levels";
  }
  EXPECT_EQ(Statements(), std::vector<std::string>{"select n from t"}) << "only the request at the limit runs";
  EXPECT_EQ(LogTexts(3), std::vector<std::string>(3, "[CInterfaceCtrl::QueryData]传入报文不是格式良好的XML！"));
}

// The statement reaches the library whole; the log lines that carry it are
// cut to the logger's area.
TEST_F(RequestLimitsTest, EightMebibyteRequestRunsItsWholeStatement) {
  struct Case {
    const char* label;
    std::string condition;  // as written in the request
    std::string statement;  // as decoded
  };
  const std::size_t size = std::size_t{8} << 20;
  std::string references;
  for (std::size_t i = 0; i < size / 4; ++i) references += "&lt;";
  for (const Case& c : {Case{"plain", std::string(size, 'x'), std::string(size, 'x')},
                        Case{"references", references, std::string(size / 4, '<')}}) {
    library_.Reset();
    library_.Script("fetchSql", 0, kOneRowAnswer);
    EXPECT_EQ(CInterfaceCtrl::QueryData("<q queryName=\"即时查询\" queryCondition=\"" + c.condition + "\"/>"),
              kOneRowReply)
        << c.label;
    EXPECT_EQ(Statements(), std::vector<std::string>{c.statement}) << c.label;
  }
  // Per request, the three lines that hold the statement (received,
  // instant query, statement run) fill the area and are cut.
  std::size_t cut = 0;
  for (const std::string& line : LogTexts(0)) {
    EXPECT_LT(line.size(), CQZLog::kMessageAreaSize);
    cut += line.size() == CQZLog::kMessageAreaSize - 1;
  }
  EXPECT_EQ(cut, 6u);
}

// A NUL in the query name would end up in the failure reply's message, and
// the host would cut the reply short there.
TEST_F(RequestLimitsTest, ReferenceToNulIsNotWellFormed) {
  for (const std::string& request : {std::string("<q queryName=\"a&#0;b\" queryCondition=\"\"/>"),
                                     std::string("<q queryName=\"即时查询\" queryCondition=\"select&#x0;\"/>"),
                                     std::string("<q queryName=\"即时查询\" queryCondition=\"x\">&#00;</q>")}) {
    EXPECT_EQ(CInterfaceCtrl::QueryData(request), kNotWellFormedReply) << request;
  }
  EXPECT_TRUE(Statements().empty());
}

}  // namespace
}  // namespace brixa

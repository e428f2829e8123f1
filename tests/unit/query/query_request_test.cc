/*
 * Feeds request texts to CInterfaceCtrl::AcceptRequest and checks what it leaves behind: the
 * return code, the parsed QueryRequest, the failure reply, the log lines and the request status.
 * One fixture holds the two output objects and is shared by the rejected, accepted and integer
 * cases. No query is run here, so an accepted request ends with its fields filled and the reply
 * still empty.
 */
#include "query/query_request.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "logged_test.h"
#include "query/interface_ctrl.h"
#include "query/request_status.h"
#include "support/replies.h"

namespace brixa {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::kNotWellFormedReply;

const char kNotWellFormedLog[] = "[CInterfaceCtrl::QueryData]传入报文不是格式良好的XML！";
const std::string kNoNameReply = testing::FailureReply("传入报文格式有误，无查询名");
const char kNoNameLog[] = "[CInterfaceCtrl::QueryData]传入报文格式有误，无查询名！";
const std::string kNoConditionReply = testing::FailureReply("传入报文格式有误，无查询条件");
// The log line has an ASCII comma where the reply has a full-width one. Both are compared byte for
// byte, so the two texts can't share a constant.
const char kNoConditionLog[] = "[CInterfaceCtrl::QueryData]传入报文格式有误,无查询条件！";

const char kReceivedLogPrefix[] = "[CInterfaceCtrl::QueryData]:传入的查询报文=";

class AcceptRequestTest : public testing::LoggedTest {
 protected:
  int32_t Accept(const std::string& text) {
    // AcceptRequest works on a local copy, so the log is still compared with the text as the test
    // wrote it.
    std::string copy = text;
    return CInterfaceCtrl::AcceptRequest(copy, request_, reply_);
  }

  QueryRequest request_;
  std::string reply_;
};

struct RejectCase {
  const char* label;
  std::string request;
  std::string reply;
  const char* logLine;
};

// GoogleTest finds this overload by argument-dependent lookup and shows the label instead of the
// raw bytes of the struct.
void PrintTo(const RejectCase& c, std::ostream* os) { *os << c.label; }

class RejectTest : public AcceptRequestTest, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(RejectTest, AnswersTheFailureReplyAndLogsWhy) {
  const RejectCase& c = GetParam();
  EXPECT_EQ(Accept(c.request), -1);
  EXPECT_EQ(reply_, c.reply);
  EXPECT_THAT(LogTexts(3), ElementsAre(c.logLine));
  // The request is logged at level 0 even when it is then refused, so an operator can see what was
  // sent.
  EXPECT_THAT(LogTexts(0), ElementsAre(kReceivedLogPrefix + c.request));
  EXPECT_EQ(CurrentRequestStatus().code, 0) << "the failure reply resets the status";
}

// A text that is not well-formed is refused before its attributes matter: UnclosedElement has both
// of them and still gets the first reply. Attribute names are case-sensitive, so QueryName and
// querycondition count as absent. The CDATA section before the root passes the well-formedness
// check, but the request is then answered as one without a query name.
INSTANTIATE_TEST_SUITE_P(
    Cases, RejectTest,
    ::testing::Values(
        RejectCase{"Empty", "", kNotWellFormedReply, kNotWellFormedLog},
        RejectCase{"WhiteSpaceOnly", " \t\r\n ", kNotWellFormedReply, kNotWellFormedLog},
        RejectCase{"DeclarationOnly", "<?xml version=\"1.0\" encoding=\"GBK\"?>", kNotWellFormedReply,
                   kNotWellFormedLog},
        RejectCase{"CommentOnly", "<!-- queryName=\"a\" -->", kNotWellFormedReply, kNotWellFormedLog},
        RejectCase{"UnclosedElement", "<q queryName=\"a\" queryCondition=\"b\"><x/>", kNotWellFormedReply,
                   kNotWellFormedLog},
        RejectCase{"TextOutsideRoot", "<q queryName=\"a\" queryCondition=\"b\"/>tail", kNotWellFormedReply,
                   kNotWellFormedLog},
        RejectCase{"NoQueryName", "<q schemaId=\"1\" queryCondition=\"b\"/>", kNoNameReply, kNoNameLog},
        RejectCase{"QueryNameInOtherCase", "<q QueryName=\"a\" queryCondition=\"b\"/>", kNoNameReply, kNoNameLog},
        RejectCase{"CdataBeforeRoot", "<![CDATA[x]]><q queryName=\"a\" queryCondition=\"b\"/>", kNoNameReply,
                   kNoNameLog},
        RejectCase{"NoQueryCondition", "<q queryName=\"a\" querycondition=\"b\"/>", kNoConditionReply,
                   kNoConditionLog}),
    [](const ::testing::TestParamInfo<RejectCase>& info) { return std::string(info.param.label); });

// The byte order mark, declaration, DOCTYPE, comment and processing instruction before the element
// are skipped. Attributes may come in any order and unknown ones are ignored. Of the two queryName
// attributes the first wins, and neither the child nor the second top-level element changes the
// result. References are decoded once: &#65; gives A, and &#x4e2d; gives the three bytes E4 B8 AD.
TEST_F(AcceptRequestTest, ReadsTheFirstNodesAttributesDecoded) {
  const std::string text =
      "\xEF\xBB\xBF<?xml version=\"1.0\"?><!DOCTYPE any><!-- c --><?pi x?>"
      "<any combiId=\"5\" queryName=\"名&amp;&#65;\" schemaId=\"3\" extra=\"9\" operatorNo=\"-4\""
      " queryCondition=\"a &lt; 1 and b = &quot;x&quot; &#x4e2d;\" queryName=\"second\">"
      "text<child queryName=\"child\"/></any><other queryName=\"other\"/>";
  ASSERT_EQ(Accept(text), 0);
  EXPECT_EQ(request_.schemaId, 3);
  EXPECT_EQ(request_.operatorNo, -4);
  EXPECT_EQ(request_.combiId, 5);
  EXPECT_EQ(request_.queryName, "名&A");
  EXPECT_EQ(request_.queryCondition, "a < 1 and b = \"x\" \xE4\xB8\xAD") << "a character reference gives UTF-8";
  EXPECT_THAT(LogTexts(0), ElementsAre(kReceivedLogPrefix + text)) << "logged as received";
  EXPECT_THAT(LogTexts(3), IsEmpty());
  EXPECT_THAT(reply_, IsEmpty());
}

TEST_F(AcceptRequestTest, AbsentIntegersAndEmptyTextsAreAccepted) {
  // The old values show that an absent integer is set to 0 and not left from the previous request.
  // An empty text attribute counts as present, unlike a missing one.
  request_ = QueryRequest{1, 2, 3, "old", "old"};
  ASSERT_EQ(Accept("<q queryName=\"\" queryCondition=\"\"/>"), 0);
  EXPECT_EQ(request_.schemaId, 0);
  EXPECT_EQ(request_.operatorNo, 0);
  EXPECT_EQ(request_.combiId, 0);
  EXPECT_EQ(request_.queryName, "");
  EXPECT_EQ(request_.queryCondition, "");
}

TEST_F(AcceptRequestTest, StartsEachRequestWithTheNormalStatus) {
  // Stands for an error that an earlier request left in the status, which would otherwise show up
  // in the next reply.
  SetRequestError("left over");
  ASSERT_EQ(Accept("<q queryName=\"a\" queryCondition=\"b\"/>"), 0);
  EXPECT_EQ(CurrentRequestStatus().code, 0);
  EXPECT_EQ(CurrentRequestStatus().message, "正常");
}

struct IntegerCase {
  const char* label;
  std::string value;
  int32_t expected;
};

void PrintTo(const IntegerCase& c, std::ostream* os) { *os << c.label; }

class IntegerTest : public AcceptRequestTest, public ::testing::WithParamInterface<IntegerCase> {};

TEST_P(IntegerTest, ReadsTheLeadingDecimalNumber) {
  const IntegerCase& c = GetParam();
  ASSERT_EQ(Accept("<q operatorNo=\"" + c.value + "\" queryName=\"a\" queryCondition=\"b\"/>"), 0);
  EXPECT_EQ(request_.operatorNo, c.expected);
}

// Reading stops at the first byte that is not a digit, so 12abc gives 12, and a value without
// leading digits gives 0. Numbers out of range are clamped, not wrapped: 2147483648 becomes
// 2147483647. Leading zeros do not mean octal, and only one sign is taken, directly before the
// digits, so "- 5" and "+-5" both give 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, IntegerTest,
    ::testing::Values(IntegerCase{"DigitsThenLetters", "12abc", 12}, IntegerCase{"NoDigits", "abc", 0},
                      IntegerCase{"BlankThenMinus", " -5", -5}, IntegerCase{"ElevenNines", "99999999999", INT_MAX},
                      IntegerCase{"MinusElevenNines", "-99999999999", INT_MIN}, IntegerCase{"Plus", "+7", 7},
                      IntegerCase{"Empty", "", 0}, IntegerCase{"Largest", "2147483647", INT_MAX},
                      IntegerCase{"OnePastLargest", "2147483648", INT_MAX},
                      IntegerCase{"Smallest", "-2147483648", INT_MIN},
                      IntegerCase{"EveryWhiteSpaceByte", "\t\n\v\f\r 0008", 8},
                      IntegerCase{"SignThenBlank", "- 5", 0}, IntegerCase{"TwoSigns", "+-5", 0}),
    [](const ::testing::TestParamInfo<IntegerCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace brixa

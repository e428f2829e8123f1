// Query library answers that are cut short, too wide, huge or hold a NUL:
// each gives the failure reply or the whole table, never a crash and never
// part of a table.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "log/log.h"
#include "query/interface_ctrl.h"
#include "datapacket/xml_document.h"
#include "scripted_query_test.h"

namespace brixa {
namespace {

using testing::kUnreadableAnswerReply;

const char kAnswer[] =
    "<DATAPACKET><METADATA>"
    "<FIELD attrname=\"id\" fieldtype=\"3\" WIDTH=\"10\"/>"
    "<FIELD attrname=\"名称\" fieldtype=\"1\" WIDTH=\"40\"/>"
    "</METADATA><ROWDATA>"
    "<ROW id=\"1\" 名称=\"基金一\"/>"
    "<ROW id=\"2\" 名称=\"a&amp;b\"/>"
    "<ROW id=\"3\" 名称=\"组合&lt;三&gt;\"/>"
    "</ROWDATA></DATAPACKET>";

const char kReplyHead[] =
    "<DATAPACKET>\n<ErrorMsg code=\"0\" msg=\"正常\"/>\n<METADATA>\n"
    "<FIELD attrname=\"ID\" fieldtype=\"3\" WIDTH=\"10\"/>\n"
    "<FIELD attrname=\"名称\" fieldtype=\"1\" WIDTH=\"40\"/>\n"
    "</METADATA>\n<ROWDATA>\n";
const char kReplyTail[] = "</ROWDATA>\n</DATAPACKET>";

const std::string kReply = std::string(kReplyHead) +
                           "<ROW ID=\"1\" 名称=\"基金一\" />\n"
                           "<ROW ID=\"2\" 名称=\"a&amp;b\" />\n"
                           "<ROW ID=\"3\" 名称=\"组合&lt;三>\" />\n" +
                           kReplyTail;

class AnswerFaultsTest : public testing::ScriptedQueryTest {};

// Every strict prefix leaves the document element open; the cuts fall inside
// tags, names, values and double-byte characters.
TEST_F(AnswerFaultsTest, AnswerCutAtEveryEighthGivesTheFailureReplyOrTheWholeTable) {
  const std::string answer = kAnswer;
  for (int eighths = 0; eighths <= 8; ++eighths) {
    const std::string cut = answer.substr(0, answer.size() * eighths / 8);
    EXPECT_EQ(ReplyToInstantQuery(cut), eighths == 8 ? kReply : std::string(kUnreadableAnswerReply))
        << eighths << "/8: " << cut;
  }
}

std::string Rows(int count) {
  std::string rows;
  for (int i = 0; i < count; ++i) rows += "<ROW id=\"" + std::to_string(i) + "\" 名称=\"x\"/>";
  return rows;
}

TEST_F(AnswerFaultsTest, RowWithMoreAttributesThanFieldsGivesTheFailureReply) {
  const std::string head =
      "<DATAPACKET><METADATA><FIELD attrname=\"id\"/><FIELD attrname=\"名称\"/></METADATA><ROWDATA>";
  const std::string tail = "</ROWDATA></DATAPACKET>";
  const std::string wide = "<ROW id=\"9\" 名称=\"y\" extra=\"z\"/>";
  for (const std::string& answer : {head + wide + Rows(2) + tail, head + Rows(1000) + wide + tail,
                                    std::string("<D><METADATA/><ROWDATA><ROW a=\"1\"/></ROWDATA></D>")}) {
    EXPECT_EQ(ReplyToInstantQuery(answer), kUnreadableAnswerReply) << answer.substr(0, 200);
  }
}

// A 10 MiB value, with bytes that the reply escapes, comes back whole; the
// log lines that carry the answer are cut to the logger's area.
TEST_F(AnswerFaultsTest, TenMebibyteValueComesBackWhole) {
  std::string value(10 << 20, 'v');
  value.replace(value.size() / 2, 3, "&\"<");
  std::string encoded = value;
  encoded.replace(encoded.size() / 2, 3, "&amp;&quot;&lt;");
  const std::string answer =
      "<DATAPACKET><METADATA><FIELD attrname=\"id\" fieldtype=\"3\" WIDTH=\"10\"/>"
      "<FIELD attrname=\"名称\" fieldtype=\"1\" WIDTH=\"40\"/></METADATA>"
      "<ROWDATA><ROW id=\"1\" 名称=\"" +
      encoded + "\"/></ROWDATA></DATAPACKET>";
  EXPECT_EQ(ReplyToInstantQuery(answer), kReplyHead + ("<ROW ID=\"1\" 名称=\"" + encoded + "\" />\n") + kReplyTail);
  // The answer's two lines (returned, result) fill the area and are cut.
  std::size_t cut = 0;
  for (const std::string& line : LogTexts(0)) {
    EXPECT_LT(line.size(), CQZLog::kMessageAreaSize);
    cut += line.size() == CQZLog::kMessageAreaSize - 1;
  }
  EXPECT_EQ(cut, 2u);
}

struct NulCase {
  const char* label;
  std::string answer;
  bool whole;  // the table before the NUL is complete
};

void PrintTo(const NulCase& c, std::ostream* os) { *os << c.label; }

std::string WithNulAt(std::size_t position) {
  std::string answer = kAnswer;
  answer.insert(position, 1, '\0');
  return answer;
}

std::string WithTextAt(const std::string& anchor, const std::string& text) {
  std::string answer = kAnswer;
  answer.insert(answer.find(anchor), text);
  return answer;
}

class NulInAnswerTest : public testing::LoggedTest, public ::testing::WithParamInterface<NulCase> {};

// The query library hands out C strings, so a NUL byte reaches the reader
// only inside a text it was given whole, or as a character reference.
TEST_P(NulInAnswerTest, GivesTheFailureReplyOrTheWholeTableWithoutANul) {
  const std::string reply = CInterfaceCtrl::BuildDataPacket(GetParam().answer);
  EXPECT_EQ(reply, GetParam().whole ? kReply : std::string(kUnreadableAnswerReply));
  EXPECT_EQ(reply.find('\0'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NulInAnswerTest,
    ::testing::Values(NulCase{"InAValue", WithNulAt(std::string(kAnswer).find("基金一")), false},
                      NulCase{"InATagName", WithNulAt(std::string(kAnswer).find("ROWDATA") + 3), false},
                      NulCase{"BetweenRows", WithNulAt(std::string(kAnswer).find("<ROW id=\"2\"")), false},
                      NulCase{"AfterTheDocument", std::string(kAnswer) + '\0' + "<ROW/>", true},
                      NulCase{"DecimalReference", WithTextAt("\"/><ROW id=\"3\"", "&#0;"), false},
                      NulCase{"HexadecimalReference", WithTextAt("\"/><ROW id=\"3\"", "&#x00;"), false},
                      NulCase{"ReferenceWithoutDigits", WithTextAt("\"/><ROW id=\"3\"", "&#;"), false},
                      NulCase{"ReferenceThatWrapsToZero", WithTextAt("\"/><ROW id=\"3\"", "&#18446744073709551616;"),
                              false},
                      NulCase{"ReferenceInAFieldName", WithTextAt("\" fieldtype=\"3\"", "&#x0;"), false}),
    [](const ::testing::TestParamInfo<NulCase>& info) { return std::string(info.param.label); });

// The document element is at depth 1; elements inside a row are not read.
std::string AnswerNestedInARow(int depth) {
  std::string answer = kAnswer;
  const std::string open = "<x>";
  const std::string close = "</x>";
  std::string nested;
  for (int level = 4; level <= depth; ++level) nested += open;
  for (int level = 4; level <= depth; ++level) nested += close;
  const std::size_t row = answer.find("<ROW id=\"1\"");
  const std::size_t end = answer.find("/>", row);
  answer.replace(end, 2, ">" + nested + "</ROW>");
  return answer;
}

TEST_F(AnswerFaultsTest, NestingIsBoundedAtTheLimit) {
  EXPECT_EQ(ReplyToInstantQuery(AnswerNestedInARow(kMaxXmlDepth)), kReply);
  EXPECT_EQ(ReplyToInstantQuery(AnswerNestedInARow(kMaxXmlDepth + 1)), kUnreadableAnswerReply);
  EXPECT_EQ(ReplyToInstantQuery(AnswerNestedInARow(100000)), kUnreadableAnswerReply);
}

}  // namespace
}  // namespace brixa

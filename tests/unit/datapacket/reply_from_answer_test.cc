// The one-pass reply against the reply of a result set: the same bytes for
// every answer it takes, and it takes every answer of the query library's
// form. Answers are generated from pieces of every feature the format and
// the parser allow, small and above the size where the result set reads in
// parts.
#include "datapacket/reply_from_answer.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "datapacket/reply_writer.h"
#include "datapacket/result_set.h"

namespace brixa {
namespace {

const char kStatus[] = "<ErrorMsg code=\"0\" msg=\"正常\"/>";

// What today's reader and writer make of an answer: the reply, or nothing
// when it cannot be read.
struct TwoPaths {
  bool oneShotTaken = false;
  std::string oneShot;
  bool readable = false;
  std::string reply;
};

TwoPaths Both(const std::string& answer) {
  TwoPaths paths;
  paths.oneShotTaken = WriteReplyFromAnswer(kStatus, answer, &paths.oneShot);
  ResultSet table;
  paths.readable = table.Load(answer) == 0;
  if (paths.readable) paths.reply = WriteDataPacket(kStatus, table);
  return paths;
}

// The first value as GetSqlTemplate reads it from a result set.
std::string FirstValueOfTable(const std::string& answer) {
  ResultSet table;
  if (table.Load(answer) != 0 || table.RowCount() == 0) return "<unreadable or empty>";
  const ResultCell* cell = table.CellAt(0);
  return cell != nullptr ? cell->value : std::string();
}

void ExpectSameFirstValue(const std::string& answer) {
  std::string value = "<unchanged>";
  if (!ReadFirstValue(answer, &value)) {
    EXPECT_EQ(value, "<unchanged>");
    return;
  }
  ResultSet table;
  ASSERT_EQ(table.Load(answer), 0) << "first value of an unreadable answer: " << answer;
  const std::string expected = FirstValueOfTable(answer);
  EXPECT_EQ(value, expected == "<unreadable or empty>" ? std::string() : expected) << answer;
}

// Answers made of random pieces. The library's own form comes out when
// every choice is the plain one.
class AnswerMaker {
 public:
  explicit AnswerMaker(uint32_t seed) : random_(seed) {}

  std::string Make(bool libraryForm, std::size_t rows) {
    libraryForm_ = libraryForm;
    const std::size_t fields = Below(5);
    std::string text = Pick({"<?xml version=\"1.0\" encoding=\"GBK\"?>\n", "", "<!-- c -->", "\xEF\xBB\xBF"});
    text += Pick({"<DATAPACKET>\n", "<D>", "<DATAPACKET><ROWDATA><ROW a=\"x\"/></ROWDATA>"});
    text += "<METADATA>\n";
    for (std::size_t field = 0; field < fields; ++field) text += FieldLine(field);
    text += Pick({"</METADATA>\n", "</METADATA>text", "</METADATA><!-- m -->"});
    text += Pick({"<ROWDATA>\n", "<ROWDATA >", "<ROWDATA x=\"1\">"});
    for (std::size_t row = 0; row < rows; ++row) text += Row(fields);
    text += Pick({"</ROWDATA>\n</DATAPACKET>", "</ROWDATA></DATAPACKET>\n", "</ROWDATA  ></X>",
                  "</ROWDATA></DATAPACKET><ROWDATA/>", "</ROWDATA></DATAPACKET>x", "</ROWDATA>"});
    return text;
  }

 private:
  std::size_t Below(std::size_t bound) { return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random_); }
  // The first choice always in the library's form, else one in four times
  // another.
  std::string Pick(std::initializer_list<const char*> choices) {
    if (libraryForm_ || choices.size() == 1 || Below(4) != 0) return *choices.begin();
    return *(choices.begin() + 1 + Below(choices.size() - 1));
  }

  std::string FieldLine(std::size_t field) {
    return "<FIELD attrname=\"" + Name(field) + "\" fieldtype=\"" + Pick({"1", "2", "x", "-3"}) + "\" WIDTH=\"" +
           Pick({"10", "0", "", "7a"}) + "\"" + Pick({"/>\n", " x=\"1\"/>", " attrname=\"late\"/>"});
  }

  std::string Name(std::size_t field) {
    return Pick({"col", "名称", "a&amp;b", "Mixed_Case"}) + std::to_string(field);
  }

  // The library's own form writes the first nine references; the others
  // the parser reads in ways of its own, or refuses.
  std::string Value() {
    static const std::string_view kPlain[] = {"", "1", "value 12345", "甲乙", "-0.25", "a b\tc", "x>y", "'q'"};
    static const std::string_view kReferenced[] = {
        "&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&#65;", "&#x41;", "&#9;", "&#127;", "&#128;", "&#0;",
        "&#x0;", "&#1a;", "&#x4e2d;", "&unknown;", "&", "&#", "&#;", "&#0000065;", "<", std::string_view("\0", 1)};
    constexpr std::size_t kLibraryReferences = 9;
    std::string value;
    const std::size_t parts = 1 + Below(3);
    for (std::size_t part = 0; part < parts; ++part) {
      const bool referenced = Below(libraryForm_ ? 8 : 3) == 0;
      const std::size_t choices = libraryForm_ ? kLibraryReferences : std::size(kReferenced);
      value += referenced ? kReferenced[Below(choices)] : kPlain[Below(std::size(kPlain))];
    }
    return value;
  }

  std::string Attribute(std::size_t position) {
    const std::string quote = Pick({"\"", "'"});
    return Pick({" ", "\n ", "", "\t"}) + Pick({"c", "F1", "x-y.z"}) + std::to_string(position) +
           Pick({"=", " = ", "=\n"}) + quote + Value() + quote;
  }

  std::string Row(std::size_t fields) {
    std::string row = Pick({"<ROW", "<ROWX", "<R", "<!-- r --><ROW", "text<ROW", "<![CDATA[c]]><ROW"});
    std::size_t values = fields;
    if (!libraryForm_ && Below(3) == 0) values = Below(fields + 2);
    for (std::size_t position = 0; position < values; ++position) row += Attribute(position);
    row += Pick({"/>\n", " />", "/>", "></ROW>", "><child/></ROW>", "/ >", ">", "/>  \r\n"});
    return row;
  }

  std::mt19937 random_;
  bool libraryForm_ = true;
};

TEST(ReplyFromAnswerTest, TakesEveryAnswerOfTheLibrarysFormWithTheResultSetsReply) {
  AnswerMaker maker(17);
  for (int round = 0; round < 400; ++round) {
    const std::string answer = maker.Make(true, round % 50 == 0 ? 600 : static_cast<std::size_t>(round % 7));
    const TwoPaths paths = Both(answer);
    ASSERT_TRUE(paths.readable) << answer;
    ASSERT_TRUE(paths.oneShotTaken) << answer;
    ASSERT_EQ(paths.oneShot, paths.reply) << answer;
    ExpectSameFirstValue(answer);
  }
}

// Both ways out must occur, or the comparison proves nothing.
TEST(ReplyFromAnswerTest, AnswersOfEveryOtherFormGiveTheResultSetsReplyOrNone) {
  AnswerMaker maker(1701);
  int taken = 0;
  int left = 0;
  for (int round = 0; round < 6000; ++round) {
    const std::string answer = maker.Make(false, round % 300 == 0 ? 500 : static_cast<std::size_t>(round % 5));
    const TwoPaths paths = Both(answer);
    if (paths.oneShotTaken) {
      ++taken;
      ASSERT_TRUE(paths.readable) << "one-pass reply for an unreadable answer: " << answer;
      ASSERT_EQ(paths.oneShot, paths.reply) << answer;
    } else {
      ++left;
    }
    ExpectSameFirstValue(answer);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(taken, 600);
  EXPECT_GT(left, 600);
}

}  // namespace
}  // namespace brixa

/*
 * Checks how a plug-in reply, GBK text in XML form, becomes JSON or CSV. Reply builds such a text
 * in UTF-8, AsJson and AsCsv convert it to GBK and format it in one call, and ReadCsv or the JSON
 * parser reads the result back, so that values are compared and not just spellings. The
 * ReplyFormatter tests take the same output in pieces and compare it with the one-call form. Two
 * parameterized suites carry the tables of values and of malformed replies; a new case is usually
 * one more entry there.
 */
#include "host/commands/reply_formats.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <string>
#include <vector>

#include "host/cli/charset.h"

namespace brixa::host {
namespace {

using nlohmann::json;

// The reply as the plug-in writes it, shown as UTF-8: one field line per
// (name, type) and one row line per row of raw (still escaped) values.
std::string Reply(const std::vector<std::pair<std::string, int>>& fields,
                  const std::vector<std::vector<std::string>>& rows) {
  std::string text = "<DATAPACKET>\n<ErrorMsg code=\"0\" msg=\"正常\"/>\n<METADATA>\n";
  for (const auto& [name, type] : fields) {
    text += "<FIELD attrname=\"" + name + "\" fieldtype=\"" + std::to_string(type) + "\" WIDTH=\"20\"/>\n";
  }
  text += "</METADATA>\n<ROWDATA>\n";
  for (const auto& row : rows) {
    text += "<ROW ";
    // Values are named by position, so a row may be shorter than fields but must not be longer.
    // With fields A and B, the row {"x"} becomes <ROW A="x" />. Values go in unescaped, so a case
    // has to write &quot; itself.
    for (std::size_t i = 0; i < row.size(); ++i) text += fields[i].first + "=\"" + row[i] + "\" ";
    text += "/>\n";
  }
  return text + "</ROWDATA>\n</DATAPACKET>";
}

// The formats read the plug-in's GBK: the tests' replies are written in
// UTF-8 and converted first.
bool AsJson(const std::string& reply, std::string* text, ReplyStatus* status, std::string* problem) {
  return PluginReplyAs(ReplyFormat::kJson, ToPluginOrKeep(reply, false), text, status, problem);
}
bool AsCsv(const std::string& reply, std::string* text, ReplyStatus* status, std::string* problem) {
  return PluginReplyAs(ReplyFormat::kCsv, ToPluginOrKeep(reply, false), text, status, problem);
}

// A case's text as a test name: letters and digits, the rest as '_'.
std::string CaseName(const char* what) {
  // GoogleTest wants parameter names of ASCII letters, digits and underscores, and unique within a
  // suite. "sign alone" becomes sign_alone; two texts that differ just in punctuation would
  // collide.
  std::string name = what;
  for (char& c : name) {
    // isalnum is undefined for negative values, which a plain char may hold, hence the cast.
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

// A small RFC 4180 reader: records of fields, CR LF between records.
std::vector<std::vector<std::string>> ReadCsv(const std::string& text) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      // A doubled quotation mark inside quotes stands for one and must be looked for before the
      // closing mark: "a""b" reads as a"b. The extra step of i skips the second mark of the pair.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      record.push_back(field);
      field.clear();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      // A line end closes a record outside quotes alone; within quotes, CR and LF are taken as
      // data by the branch above. Empty text yields no records at all.
      record.push_back(field);
      records.push_back(record);
      record.clear();
      field.clear();
      ++i;
    } else {
      field += c;
    }
  }
  // A record is stored when its CR LF is met, so whatever is left over here means that the last
  // line end or a closing quotation mark is missing. The check does not stop the test, and the
  // complete records are still returned.
  EXPECT_TRUE(record.empty() && field.empty() && !quoted) << "the CSV does not end with a line end";
  return records;
}

// One value and what it must become. In these cases type 1 is text, while 2 and 3 are numeric. The
// JSON type of in_json matters: -42 expects a bare number and "42" a quoted string.
struct ValueCase {
  const char* what;
  int type;
  std::string raw;     // as the reply holds it
  json in_json;        // the value in the JSON rows
  std::string in_csv;  // the field in the CSV record, as a reader reads it
};

class ReplyValueTest : public testing::TestWithParam<ValueCase> {};

// The column K in front shows that the value under test does not disturb its neighbour.
TEST_P(ReplyValueTest, ReadsTheSameValueInEveryFormat) {
  const ValueCase& c = GetParam();
  std::string reply = Reply({{"K", 2}, {"V", c.type}}, {{"1", c.raw}});
  std::string text, problem;
  ReplyStatus status;
  ASSERT_TRUE(AsJson(reply, &text, &status, &problem)) << problem;
  json document = json::parse(text);
  // Parsed values are compared, so 1.5e+3 matches 1500.0 whichever way it is written. The test of
  // the switches below compares the text itself.
  EXPECT_EQ(document["rows"], json::array({json::array({1, c.in_json})}));
  EXPECT_EQ(document["fields"][1], (json{{"name", "V"}, {"type", c.type}, {"width", 20}}));

  std::string csv;
  ASSERT_TRUE(AsCsv(reply, &csv, &status, &problem)) << problem;
  std::vector<std::vector<std::string>> records = ReadCsv(csv);
  // One record for the field names and one for the row: a comma or line end that was not quoted
  // would change the count or the fields.
  ASSERT_EQ(records.size(), 2u) << csv;
  EXPECT_EQ(records[0], (std::vector<std::string>{"K", "V"}));
  EXPECT_EQ(records[1], (std::vector<std::string>{"1", c.in_csv}));
}

// A numeric field becomes a JSON number when its text already is one by JSON's grammar; "1.",
// "1e", "-", "012" and "+1" are not, so they stay strings, as does an empty value. In CSV, a value
// that starts with =, @ or a sign gets an apostrophe in front, unless it reads as a number: "-"
// becomes "'-", while "-3.5" and "+1" stay as they are, even in a text field.
INSTANTIATE_TEST_SUITE_P(
    Values, ReplyValueTest,
    testing::Values(ValueCase{"plain text", 1, "abc", "abc", "abc"},
                    ValueCase{"empty text, the library's NULL", 1, "", "", ""},
                    ValueCase{"empty number", 2, "", "", ""},
                    ValueCase{"integer", 2, "-42", -42, "-42"},
                    ValueCase{"decimal with exponent", 3, "1.5e+3", 1500.0, "1.5e+3"},
                    ValueCase{"number of a text field stays text", 1, "42", "42", "42"},
                    ValueCase{"dot without fraction", 3, "1.", "1.", "1."},
                    ValueCase{"sign alone", 2, "-", "-", "'-"},
                    ValueCase{"exponent without digits", 3, "1e", "1e", "1e"},
                    ValueCase{"leading zero", 2, "012", "012", "012"},
                    ValueCase{"leading plus", 2, "+1", "+1", "+1"},
                    ValueCase{"quotation marks and ampersands", 1, "say &quot;a&amp;b&quot; &lt;x&gt;",
                              "say \"a&b\" <x>", "say \"a&b\" <x>"},
                    ValueCase{"backslashes", 1, "C:\\dir\\", "C:\\dir\\", "C:\\dir\\"},
                    ValueCase{"line ends, tab and a control byte", 1, "a\nb\r\nc\td\x01", "a\nb\r\nc\td\x01",
                              "a\nb\r\nc\td\x01"},
                    ValueCase{"character references", 1, "&#65;&#x42;&#10;", "AB\n", "AB\n"},
                    ValueCase{"Chinese", 1, "上海证券交易所", "上海证券交易所", "上海证券交易所"},
                    ValueCase{"comma", 1, "a,b", "a,b", "a,b"},
                    ValueCase{"formula", 1, "=SUM(A1:A9)", "=SUM(A1:A9)", "'=SUM(A1:A9)"},
                    ValueCase{"formula with a comma", 1, "@cmd,x", "@cmd,x", "'@cmd,x"},
                    ValueCase{"negative number is no formula", 1, "-3.5", "-3.5", "-3.5"}),
    [](const testing::TestParamInfo<ValueCase>& info) { return CaseName(info.param.what); });

// The request's switches of the forms: the value's text in the JSON row
// and the CSV field, with the default options and with the switch turned.
TEST(ReplyFormatsTest, TheSwitchesOfTheForms) {
  // The JSON members hold JSON source text, so a value expected as a string carries its quotation
  // marks.
  struct Case {
    int type;
    std::string raw;
    std::string json_default, json_bigint_strings;
    std::string csv_default, csv_unguarded;
  };
  // The limit is 2^53 = 9007199254740992, up to which a double holds each integer exactly. The
  // limit itself stays a number under the switch, and one more, of either sign, becomes a string.
  // A value with a fraction stays a number whatever its size. The last four rows concern the CSV
  // guard: "+86 10 1234" starts with a sign but is no number, so it is guarded.
  const Case cases[] = {
      {2, "9007199254740993", "9007199254740993", "\"9007199254740993\"", "9007199254740993", "9007199254740993"},
      {2, "-9007199254740993", "-9007199254740993", "\"-9007199254740993\"", "-9007199254740993", "-9007199254740993"},
      {2, "123456789012345678901234567890", "123456789012345678901234567890", "\"123456789012345678901234567890\"",
       "123456789012345678901234567890", "123456789012345678901234567890"},
      {2, "9007199254740992", "9007199254740992", "9007199254740992", "9007199254740992", "9007199254740992"},
      {2, "-9007199254740992", "-9007199254740992", "-9007199254740992", "-9007199254740992", "-9007199254740992"},
      {3, "9007199254740993.5", "9007199254740993.5", "9007199254740993.5", "9007199254740993.5", "9007199254740993.5"},
      {1, "=1+1", "\"=1+1\"", "\"=1+1\"", "'=1+1", "=1+1"},
      {1, "+86 10 1234", "\"+86 10 1234\"", "\"+86 10 1234\"", "'+86 10 1234", "+86 10 1234"},
      {1, "@SUM(A1:A2)", "\"@SUM(A1:A2)\"", "\"@SUM(A1:A2)\"", "'@SUM(A1:A2)", "@SUM(A1:A2)"},
      {1, "-3.5", "\"-3.5\"", "\"-3.5\"", "-3.5", "-3.5"},
  };
  // Both switches can be turned together because one touches the JSON text and the other the CSV
  // text.
  FormatOptions turned;
  turned.csv_guard = false;
  turned.json_bigint_strings = true;
  for (const Case& c : cases) {
    std::string reply = ToPluginOrKeep(Reply({{"V", c.type}}, {{c.raw}}), false);
    auto form = [&](ReplyFormat format, const FormatOptions& options) {
      std::string text, problem;
      ReplyStatus status;
      EXPECT_TRUE(PluginReplyAs(format, reply, &text, &status, &problem, nullptr, options)) << problem;
      return text;
    };
    // The rows are the last member of the document, so its ending is enough to compare. Parsing
    // would not do: the 30-digit integer would be rounded to a double and its lost digits would go
    // unnoticed.
    auto row = [](const std::string& value) { return "\"rows\":[[" + value + "]]}"; };
    EXPECT_THAT(form(ReplyFormat::kJson, FormatOptions()), testing::EndsWith(row(c.json_default))) << c.raw;
    EXPECT_THAT(form(ReplyFormat::kJson, turned), testing::EndsWith(row(c.json_bigint_strings))) << c.raw;
    EXPECT_EQ(ReadCsv(form(ReplyFormat::kCsv, FormatOptions()))[1][0], c.csv_default) << c.raw;
    EXPECT_EQ(ReadCsv(form(ReplyFormat::kCsv, turned))[1][0], c.csv_unguarded) << c.raw;
  }
}

TEST(ReplyFormatsTest, JsonHoldsTheStatusFieldsAndRowsInOrder) {
  std::string reply = Reply({{"ID", 2}, {"NAME", 1}, {"PRICE", 3}}, {{"1", "a", "1688.0"}, {"2", "b", "0.5"}});
  std::string text, problem;
  ReplyStatus status;
  ASSERT_TRUE(AsJson(reply, &text, &status, &problem)) << problem;
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(status.message, "正常");
  // In nlohmann's braces, a list made up of pairs that start with a string becomes an object, and
  // other lists become arrays; that is why the rows stay arrays. Object keys compare in any order,
  // while fields and rows must match in sequence.
  json expected = {{"status", {{"code", 0}, {"message", "正常"}}},
                   {"fields",
                    {{{"name", "ID"}, {"type", 2}, {"width", 20}},
                     {{"name", "NAME"}, {"type", 1}, {"width", 20}},
                     {{"name", "PRICE"}, {"type", 3}, {"width", 20}}}},
                   {"rows", {{1, "a", 1688.0}, {2, "b", 0.5}}}};
  EXPECT_EQ(json::parse(text), expected);
}

TEST(ReplyFormatsTest, EmptyResultHasItsFieldsAndNoRows) {
  std::string reply = Reply({{"ID", 2}, {"NAME", 1}}, {});
  std::string text, csv, problem;
  ReplyStatus status;
  ASSERT_TRUE(AsJson(reply, &text, &status, &problem)) << problem;
  json document = json::parse(text);
  EXPECT_EQ(document["fields"].size(), 2u);
  // The member is present as an empty array, not null or missing, so a client can loop over it
  // without a check.
  EXPECT_EQ(document["rows"], json::array());
  ASSERT_TRUE(AsCsv(reply, &csv, &status, &problem)) << problem;
  EXPECT_EQ(csv, "ID,NAME\r\n");
}

// Formatting succeeds although the reply reports a failure: the return value tells whether the
// reply could be read, and the status tells how the query went.
TEST(ReplyFormatsTest, FailureReplyHasItsStatusAndNoTable) {
  std::string reply = "<DATAPACKET><ErrorMsg code=\"-1\" msg=\"不支持查询名：a&quot;b\"/></DATAPACKET>";
  std::string text, csv, problem;
  ReplyStatus status;
  ASSERT_TRUE(AsJson(reply, &text, &status, &problem)) << problem;
  EXPECT_EQ(json::parse(text), (json{{"status", {{"code", -1}, {"message", "不支持查询名：a\"b"}}},
                                     {"fields", json::array()},
                                     {"rows", json::array()}}));
  ReplyStatus csv_status;
  ASSERT_TRUE(AsCsv(reply, &csv, &csv_status, &problem)) << problem;
  // CSV has no place for a status, so the text is empty, without even a header line, and a caller
  // must look at the status to tell why.
  EXPECT_EQ(csv, "");
  EXPECT_EQ(csv_status.code, -1);
  EXPECT_EQ(csv_status.message, "不支持查询名：a\"b");
}

TEST(ReplyFormatsTest, RowWithFewerValuesThanFieldsHasEmptyOnes) {
  std::string reply = Reply({{"A", 1}, {"B", 2}}, {{"x"}});
  std::string text, problem;
  ReplyStatus status;
  ASSERT_TRUE(AsJson(reply, &text, &status, &problem)) << problem;
  // The missing value is an empty string even though B is a numeric field, the same as a value
  // that is present but empty.
  EXPECT_EQ(json::parse(text)["rows"], json::parse(R"([["x",""]])"));
}

// A reply that breaks the expected form in one way, with a description that becomes the test's
// name.
struct MalformedCase {
  const char* what;
  std::string reply;
};

class MalformedReplyTest : public testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedReplyTest, IsRefusedWithAReasonInEveryFormat) {
  std::string out, problem;
  ReplyStatus status;
  EXPECT_FALSE(AsJson(GetParam().reply, &out, &status, &problem));
  EXPECT_NE(problem, "");
  // Without this, the message from the JSON attempt would satisfy the check on the CSV attempt.
  problem.clear();
  EXPECT_FALSE(AsCsv(GetParam().reply, &out, &status, &problem));
  EXPECT_NE(problem, "");
}

// The faults range from the frame of the document down to a single value. A numeric reference is
// accepted for ASCII, as &#65; is in the value cases above, so &#20013; is refused for its range
// and not for its form.
INSTANTIATE_TEST_SUITE_P(
    Replies, MalformedReplyTest,
    testing::Values(MalformedCase{"empty", ""}, MalformedCase{"no status", "<DATAPACKET></DATAPACKET>"},
                    MalformedCase{"cut short", "<DATAPACKET><ErrorMsg code=\"0\" msg=\"\"/><METADATA>"},
                    MalformedCase{"unfinished tag", "<DATAPACKET><ErrorMsg code=\"0\" msg=\"x/></DATAPACKET>"},
                    MalformedCase{"code not a number", "<DATAPACKET><ErrorMsg code=\"x\" msg=\"\"/></DATAPACKET>"},
                    MalformedCase{"text between tags", "<DATAPACKET>x<ErrorMsg code=\"0\" msg=\"\"/></DATAPACKET>"},
                    MalformedCase{"more values than fields",
                                  "<DATAPACKET><ErrorMsg code=\"0\" msg=\"\"/><METADATA><FIELD attrname=\"A\"/>"
                                  "</METADATA><ROWDATA><ROW A=\"1\" B=\"2\" /></ROWDATA></DATAPACKET>"},
                    MalformedCase{"a reference to no ASCII character",
                                  "<DATAPACKET><ErrorMsg code=\"0\" msg=\"\"/><METADATA><FIELD attrname=\"A\"/>"
                                  "</METADATA><ROWDATA><ROW A=\"&#20013;\" /></ROWDATA></DATAPACKET>"},
                    MalformedCase{"a lone ampersand",
                                  "<DATAPACKET><ErrorMsg code=\"0\" msg=\"\"/><METADATA><FIELD attrname=\"A\"/>"
                                  "</METADATA><ROWDATA><ROW A=\"a & b\" /></ROWDATA></DATAPACKET>"},
                    MalformedCase{"something after the document",
                                  "<DATAPACKET><ErrorMsg code=\"0\" msg=\"\"/></DATAPACKET><x/>"}),
    [](const testing::TestParamInfo<MalformedCase>& info) { return CaseName(info.param.what); });

// The pieces of a formatter, and the problem that ended them.
struct Pieces {
  // In the order they came; joined, they are the formatted text up to where it ended.
  std::vector<std::string> pieces;
  // Empty when the formatter reached the end of the reply.
  std::string problem;
};

Pieces FormatInPieces(ReplyFormat format, const std::string& gbk_reply) {
  ReplyFormatter formatter(format, gbk_reply);
  Pieces out;
  // Start comes before the first Next. If it fails, there are no pieces, just the problem.
  if (!formatter.Start(&out.problem)) return out;
  // Next returns false both at the end and on a failure, so the problem text is what tells them
  // apart. The piece is cleared between calls so that each one begins with an empty string.
  for (std::string piece; formatter.Next(&piece, &out.problem); piece.clear()) out.pieces.push_back(piece);
  return out;
}

TEST(ReplyFormatterTest, PiecesAreBoundedAndMakeTheWholeText) {
  const std::string value(40, 'v');
  // Enough rows to fill several pieces; with a single piece the bounds below would prove nothing.
  std::vector<std::vector<std::string>> rows(5000, std::vector<std::string>{"7", value});
  const std::string reply = ToPluginOrKeep(Reply({{"ID", 2}, {"TEXT", 1}}, rows), false);
  for (ReplyFormat format : {ReplyFormat::kJson, ReplyFormat::kCsv}) {
    Pieces got = FormatInPieces(format, reply);
    EXPECT_EQ(got.problem, "");
    ASSERT_GT(got.pieces.size(), 2u);
    std::string whole, problem;
    for (std::size_t i = 0; i < got.pieces.size(); ++i) {
      // The last piece holds what remains and may be short; the ones before it must be full.
      if (i + 1 < got.pieces.size()) {
        EXPECT_GE(got.pieces[i].size(), kFormatPieceBytes) << i;
      }
      // A piece may run over by part of a row. A row here is the 40-byte value and a few bytes
      // around it, so an allowance of 80 covers one row but would catch a formatter that keeps
      // collecting.
      EXPECT_LE(got.pieces[i].size(), kFormatPieceBytes + 2 * value.size()) << i;
      whole += got.pieces[i];
    }
    std::string text;
    ReplyStatus status;
    ASSERT_TRUE(PluginReplyAs(format, reply, &text, &status, &problem)) << problem;
    EXPECT_EQ(whole, text);
    if (format == ReplyFormat::kJson) {
      EXPECT_EQ(json::parse(whole)["rows"].size(), rows.size());
    } else {
      // One more than the rows, for the header record.
      EXPECT_EQ(ReadCsv(whole).size(), rows.size() + 1);
    }
  }
}

TEST(ReplyFormatterTest, ARowNotOfTheFormEndsThePiecesWithAReason) {
  // The good rows fill at least one piece before the bad one is reached. Rows are checked as they
  // are formatted, so a consumer may already have passed pieces on when the problem appears and
  // must be able to break off.
  std::vector<std::vector<std::string>> rows(8000, std::vector<std::string>{"1", "text of a row"});
  rows.push_back({"2", "a & b"});
  const Pieces got = FormatInPieces(ReplyFormat::kJson, ToPluginOrKeep(Reply({{"ID", 2}, {"T", 1}}, rows), false));
  EXPECT_FALSE(got.pieces.empty());
  EXPECT_NE(got.problem.find("malformed row"), std::string::npos) << got.problem;
}

TEST(ReplyFormatterTest, BytesThatAreNotGbkBecomeTheReplacementCharacter) {
  // Already in the plug-in's bytes, so it skips the conversion from UTF-8. 0xFF starts no GBK
  // character, while D6 D0 is a valid pair.
  const std::string reply = "<DATAPACKET>\n<ErrorMsg code=\"0\" msg=\"\"/>\n<METADATA>\n<FIELD attrname=\"A\" "
                            "fieldtype=\"1\" WIDTH=\"4\"/>\n</METADATA>\n<ROWDATA>\n<ROW A=\"x\xff\xd6\xd0\" />\n"
                            "</ROWDATA>\n</DATAPACKET>";
  std::string text, problem;
  ReplyStatus status;
  // Starts as true so that the false checked below must come from the call.
  bool lossless = true;
  ASSERT_TRUE(PluginReplyAs(ReplyFormat::kJson, reply, &text, &status, &problem, &lossless)) << problem;
  EXPECT_FALSE(lossless);
  // The bad byte becomes one U+FFFD (EF BF BD) and decoding resumes right after it, so D6 D0 still
  // comes out as E4 B8 AD. A decoder that swallowed the next byte as well would lose that
  // character.
  EXPECT_EQ(json::parse(text)["rows"][0][0], "x\xEF\xBF\xBD\xE4\xB8\xAD");
}

// Names match in any letter case, and an unknown one gives nullopt rather than a default format.
TEST(ReplyFormatsTest, NamesTheFormats) {
  EXPECT_EQ(ReplyFormatNamed("JSON"), ReplyFormat::kJson);
  EXPECT_EQ(ReplyFormatNamed("csv"), ReplyFormat::kCsv);
  EXPECT_EQ(ReplyFormatNamed("xml"), ReplyFormat::kXml);
  EXPECT_EQ(ReplyFormatNamed("yaml"), std::nullopt);
  EXPECT_STREQ(ReplyFormatMediaType(ReplyFormat::kCsv), "text/csv");
}

}  // namespace
}  // namespace brixa::host

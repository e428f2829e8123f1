/*
 * Checks how ResultSet::Load turns an answer into fields and rows, and how the cells are then
 * reached through a current row. Small answers cover the reading rules, a table of malformed ones
 * covers failure, and big ones cover the reading in parts, where the result must not depend on
 * where a part ends. The helpers Names and Values flatten a table into vectors for comparison.
 * Values moves the current row as it goes, so a test that checks CurrentRow does so before calling
 * it.
 */
#include "datapacket/result_set.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace brixa {
namespace {

// Every value of the table, row by row, through CellAt.
std::vector<std::vector<std::string>> Values(ResultSet& table) {
  std::vector<std::vector<std::string>> rows;
  // Rows count from 1 and fields from 0. The loop leaves the last row current; a table without
  // rows keeps the current row it had.
  for (uint32_t row = 1; row <= table.RowCount(); ++row) {
    table.SetCurrentRow(row);
    std::vector<std::string> values;
    for (uint32_t field = 0; field < table.FieldCount(); ++field) {
      const ResultCell* cell = table.CellAt(static_cast<int32_t>(field));
      // A missing cell gets a text of its own, so that it can't pass for a cell with an empty
      // value.
      values.push_back(cell == nullptr ? "<none>" : cell->value);
    }
    rows.push_back(values);
  }
  return rows;
}

std::vector<std::string> Names(const ResultSet& table) {
  std::vector<std::string> names;
  for (uint32_t field = 0; field < table.FieldCount(); ++field) names.push_back(table.FieldAt(field).name);
  return names;
}

// The second row leaves out its last value on purpose. Other tests load this table first, so that
// anything left over from it would show after a second or a failed load.
const char kTwoByThree[] =
    "<DATAPACKET><METADATA>"
    "<FIELD attrname=\"id\" fieldtype=\"3\" WIDTH=\"10\"/>"
    "<FIELD attrname=\"名称\" fieldtype=\"1\" WIDTH=\"40\"/>"
    "<FIELD attrname=\"note\" fieldtype=\"1\" WIDTH=\"8\"/>"
    "</METADATA><ROWDATA>"
    "<ROW id=\"1\" 名称=\"一\" note=\"x\"/>"
    "<ROW id=\"2\" 名称=\"二\"/>"
    "</ROWDATA></DATAPACKET>";

TEST(ResultSetTest, StartsEmptyWithoutCurrentRow) {
  ResultSet table;
  EXPECT_EQ(table.FieldCount(), 0u);
  EXPECT_EQ(table.RowCount(), 0u);
  EXPECT_EQ(table.CurrentRow(), 0u);
  // A fresh table has neither a current row nor fields, and the access answers with nullptr
  // instead of throwing.
  EXPECT_EQ(table.CellAt(0), nullptr);
}

TEST(ResultSetTest, LoadsFieldsAndRowsWithMissingTrailingValuesEmpty) {
  ResultSet table;
  ASSERT_EQ(table.Load(kTwoByThree), 0);
  // Checked before Values runs, since that ends on row 2.
  EXPECT_EQ(table.CurrentRow(), 1u);
  ASSERT_EQ(Names(table), (std::vector<std::string>{"id", "名称", "note"}));
  EXPECT_EQ(table.FieldAt(1).fieldType, 1);
  EXPECT_EQ(table.FieldAt(1).width, 40);
  EXPECT_EQ(Values(table), (std::vector<std::vector<std::string>>{{"1", "一", "x"}, {"2", "二", ""}}));
}

TEST(ResultSetTest, ReadsFieldAttributesByNameAndIgnoresTheRest) {
  ResultSet table;
  ASSERT_EQ(table.Load("<?xml version=\"1.0\"?><!-- answer --><P>"
                       "<ErrorMsg code=\"0\"/>"
                       "<METADATA>"
                       "<F WIDTH=\"7\" x=\"1\" attrname=\"a\" fieldtype=\"12abc\" attrname=\"b\"/>"
                       "<F fieldtype=\" -4\" width=\"9\" AttrName=\"c\" WIDTH=\"none\"/>"
                       "<F/>"
                       "</METADATA><ROWDATA/></P>"),
            0);
  // Attribute names must match in case: AttrName gives the second field no name, and its
  // lower-case width is passed over. Of two attrname attributes the later one wins, so the first
  // field is b and not a.
  ASSERT_EQ(Names(table), (std::vector<std::string>{"b", "", ""}));
  // Numbers are read from the front of the value: "12abc" gives 12, " -4" gives -4 after the
  // blank, and "none" gives 0 like a missing attribute.
  EXPECT_EQ(table.FieldAt(0).fieldType, 12);
  EXPECT_EQ(table.FieldAt(0).width, 7);
  EXPECT_EQ(table.FieldAt(1).fieldType, -4);
  EXPECT_EQ(table.FieldAt(1).width, 0);
  EXPECT_EQ(table.FieldAt(2).fieldType, 0);
  EXPECT_EQ(table.FieldAt(2).width, 0);
  // FieldAt throws past the end, whereas CellAt answers nullptr for an index out of range.
  EXPECT_THROW(table.FieldAt(3), std::out_of_range);
}

TEST(ResultSetTest, AssignsRowAttributesByPositionWhateverTheirNames) {
  ResultSet table;
  ASSERT_EQ(table.Load("<D><METADATA><FIELD attrname=\"A\"/><FIELD attrname=\"B\"/></METADATA>"
                       "<ROWDATA><R B=\"b\" A=\"a\"/><ROW other=\"1\" other=\"2\"/></ROWDATA></D>"),
            0);
  // The first row names B before A, yet "b" lands in field A because only the position counts. Two
  // attributes of the same name fill two fields for the same reason.
  EXPECT_EQ(Values(table), (std::vector<std::vector<std::string>>{{"b", "a"}, {"1", "2"}}));
}

TEST(ResultSetTest, DecodesReferencesAndKeepsOtherBytes) {
  ResultSet table;
  // &#x4e2d; becomes the three UTF-8 bytes E4 B8 AD, and a reference the parser doesn't know stays
  // as it was written. Tabs and line breaks inside a value are kept and not turned into blanks.
  ASSERT_EQ(table.Load("<D><METADATA><FIELD attrname=\"v\"/></METADATA><ROWDATA>"
                       "<ROW v=\"&quot;&amp;&lt;&gt;&apos;&#65;&#x4e2d;&unknown;\"/>"
                       "<ROW v=' a \t\n b '/>"
                       "</ROWDATA></D>"),
            0);
  EXPECT_EQ(Values(table),
            (std::vector<std::vector<std::string>>{{"\"&<>'A\xE4\xB8\xAD&unknown;"}, {" a \t\n b "}}));
}

// Non-blank text and CDATA are child nodes without attributes: a field with
// an empty name, a row of empty values. White space between elements is none.
TEST(ResultSetTest, TextAndCdataInsideMetadataAndRowdataCount) {
  ResultSet table;
  ASSERT_EQ(table.Load("<D><METADATA>\n  <FIELD attrname=\"a\"/>\n  text<![CDATA[<x>]]></METADATA>"
                       "<ROWDATA>\n <ROW a=\"1\">ignored<deeper a=\"2\"/></ROW> \n <![CDATA[c]]>tail</ROWDATA></D>"),
            0);
  // METADATA holds one element, one text and one CDATA section, which makes three fields. ROWDATA
  // likewise yields three rows: the ROW, the CDATA section and the tail. What is nested inside the
  // ROW adds nothing.
  EXPECT_EQ(Names(table), (std::vector<std::string>{"a", "", ""}));
  EXPECT_EQ(Values(table), (std::vector<std::vector<std::string>>{{"1", "", ""}, {"", "", ""}, {"", "", ""}}));
}

TEST(ResultSetTest, UsesTheFirstMetadataAndRowdataOfTheFirstNode) {
  ResultSet table;
  // ROWDATA stands before METADATA here, so the rows can't be checked against the fields simply in
  // the order of the text. The empty second pair and the second top-level element would each give
  // an empty table if they were taken.
  ASSERT_EQ(table.Load("<D><ROWDATA><ROW v=\"1\"/></ROWDATA><METADATA><FIELD attrname=\"v\"/></METADATA>"
                       "<METADATA/><ROWDATA/></D><E><METADATA/><ROWDATA/></E>"),
            0);
  EXPECT_EQ(Names(table), (std::vector<std::string>{"v"}));
  EXPECT_EQ(Values(table), (std::vector<std::vector<std::string>>{{"1"}}));
}

TEST(ResultSetTest, SecondLoadReplacesTheFirst) {
  ResultSet table;
  ASSERT_EQ(table.Load(kTwoByThree), 0);
  // Moves off row 1, so that the check below shows that Load sets the current row again.
  table.SetCurrentRow(2);
  ASSERT_EQ(table.Load("<D><METADATA><FIELD attrname=\"z\"/></METADATA><ROWDATA><ROW z=\"9\"/></ROWDATA></D>"), 0);
  EXPECT_EQ(table.CurrentRow(), 1u);
  EXPECT_EQ(Names(table), (std::vector<std::string>{"z"}));
  EXPECT_EQ(Values(table), (std::vector<std::vector<std::string>>{{"9"}}));
}

TEST(ResultSetTest, EmptyRowdataHasNoCellsButRowOneIsCurrent) {
  ResultSet table;
  ASSERT_EQ(table.Load("<D><METADATA><FIELD attrname=\"a\"/></METADATA><ROWDATA></ROWDATA></D>"), 0);
  EXPECT_EQ(table.RowCount(), 0u);
  // A current row of 1 doesn't prove that there is a row. Callers must look at RowCount or test
  // the cell for nullptr.
  EXPECT_EQ(table.CurrentRow(), 1u);
  EXPECT_EQ(table.CellAt(0), nullptr);
  EXPECT_EQ(table.CellByName("a"), nullptr);
}

TEST(ResultSetTest, CellAccessNeedsACurrentRowAndAField) {
  ResultSet table;
  ASSERT_EQ(table.Load(kTwoByThree), 0);
  // -1 is also what FindField returns for an unknown name, so its result can be handed to CellAt
  // without a check in between. With three fields the valid indexes are 0 to 2.
  EXPECT_EQ(table.CellAt(-1), nullptr);
  EXPECT_EQ(table.CellAt(3), nullptr);
  const ResultCell* cell = table.CellAt(2);
  ASSERT_NE(cell, nullptr);
  // The cell points at the field held by the table itself, not at a copy.
  EXPECT_EQ(cell->field, &table.FieldAt(2));
  EXPECT_EQ(cell->value, "x");
  // The numbers just below and just above the two rows; SetCurrentRow takes both, and it is the
  // cell access that answers nullptr.
  for (uint32_t row : {0u, 3u}) {
    table.SetCurrentRow(row);
    EXPECT_EQ(table.CellAt(0), nullptr) << row;
    EXPECT_EQ(table.CellByName("id"), nullptr) << row;
  }
}

TEST(ResultSetTest, FindsFieldsIgnoringAsciiCaseOnly) {
  ResultSet table;
  ASSERT_EQ(table.Load("<D><METADATA><FIELD attrname=\"vc_name\"/><FIELD attrname=\"VC_Name\"/>"
                       "<FIELD attrname=\"名\"/><FIELD attrname=\"\xC3\xA1\"/></METADATA>"
                       "<ROWDATA><ROW a=\"first\" b=\"second\" c=\"gbk\"/></ROWDATA></D>"),
            0);
  EXPECT_EQ(table.FindField("VC_NAME"), 0) << "the first of two equal names";
  EXPECT_EQ(table.FindField("vc_name"), 0);
  EXPECT_EQ(table.FindField("名"), 2);
  // The stored name ends in byte A1 and the one looked up in C1. They differ by 0x20, exactly as a
  // and A do, so folding applied to bytes outside a-z and A-Z would match them wrongly.
  EXPECT_EQ(table.FindField("\xC3\xC1"), -1) << "bytes past ASCII keep their case";
  // One letter short and, below, one letter long: neither a prefix nor a longer name may match.
  EXPECT_EQ(table.FindField("vc_nam"), -1);
  EXPECT_EQ(table.FindField("vc_names"), -1);
  EXPECT_EQ(table.FindField(""), -1);
  const ResultCell* cell = table.CellByName("Vc_NaMe");
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->value, "first");
  EXPECT_EQ(table.CellByName("missing"), nullptr);
}

// The label becomes part of the test's name, so it may hold only letters, digits and underscores
// and must be unique within its suite.
struct MalformedCase {
  const char* label;
  std::string text;
};

// GoogleTest finds this by argument type and prints the label in messages, where it would
// otherwise show the bytes of the struct.
void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.label; }

class MalformedAnswerTest : public ::testing::TestWithParam<MalformedCase> {};

// A failed Load leaves nothing to use: neither the earlier table nor the
// part of the new one read before the fault.
TEST_P(MalformedAnswerTest, FailsAndLeavesTheResultSetEmpty) {
  ResultSet table;
  // Starts from a good table, so that fields or rows surviving the failure would be seen.
  ASSERT_EQ(table.Load(kTwoByThree), 0);
  EXPECT_EQ(table.Load(GetParam().text), -1);
  EXPECT_EQ(table.FieldCount(), 0u);
  EXPECT_EQ(table.RowCount(), 0u);
  EXPECT_EQ(table.CurrentRow(), 0u);
  // With the current row at 0 a cell would be nullptr anyway. Choosing row 1 shows that the cells
  // themselves are gone.
  table.SetCurrentRow(1);
  EXPECT_EQ(table.CellAt(0), nullptr);
}

// Each text breaks one rule. METADATA and ROWDATA must be direct children of the first node,
// spelled in capitals, and that node must not be a CDATA section. In LaterRowTooLong the first row
// is good and only the second has more values than there are fields, so a row already read has to
// be dropped again. RowWithoutFields is the same fault with zero fields.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedAnswerTest,
    ::testing::Values(
        MalformedCase{"Empty", ""}, MalformedCase{"WhiteSpaceOnly", " \r\n"},
        MalformedCase{"CommentOnly", "<!-- <D><METADATA/><ROWDATA/></D> -->"},
        MalformedCase{"NotWellFormed", "<D><METADATA><FIELD attrname=\"a\"/></METADATA><ROWDATA><ROW a=\"1\"/>"},
        MalformedCase{"TextOutsideRoot", "<D><METADATA/><ROWDATA/></D>tail"},
        MalformedCase{"NoMetadata", "<D><ROWDATA><ROW/></ROWDATA></D>"},
        MalformedCase{"MetadataInOtherCase", "<D><metadata/><ROWDATA/></D>"},
        MalformedCase{"MetadataNotAChild", "<D><X><METADATA/></X><ROWDATA/></D>"},
        MalformedCase{"NoRowdata", "<D><METADATA><FIELD attrname=\"a\"/></METADATA></D>"},
        MalformedCase{"DocumentIsMetadata", "<METADATA><ROWDATA/></METADATA>"},
        MalformedCase{"CdataFirst", "<![CDATA[x]]><D><METADATA/><ROWDATA/></D>"},
        MalformedCase{"LaterRowTooLong", "<D><METADATA><FIELD attrname=\"a\"/></METADATA>"
                                         "<ROWDATA><ROW a=\"1\"/><ROW a=\"2\" b=\"3\"/></ROWDATA></D>"},
        MalformedCase{"RowWithoutFields", "<D><METADATA/><ROWDATA><ROW a=\"1\"/></ROWDATA></D>"}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) { return std::string(info.param.label); });

// Answers of more than 16 KiB are read in parts. Each case puts a fragment
// among plain rows at several places around where the first part ends, and
// the table must be what the whole text holds wherever the cut falls.
using Rows = std::vector<std::vector<std::string>>;

struct BigAnswerCase {
  const char* label;
  std::string fragment;
  Rows fragmentRows;            // the rows the fragment adds
  // When this is false Load must return -1 and fragmentRows is not looked at.
  bool readable = true;
  bool dropsLaterRows = false;  // the fragment ends the ROWDATA that counts
};

void PrintTo(const BigAnswerCase& c, std::ostream* os) { *os << c.label; }

// Must stay above the highest place that PlacesAroundTheFirstCut returns, which is 321 with the
// present row texts. BigAnswer adds the fragment only before a row that exists, so with fewer rows
// a case would silently test plain rows.
constexpr int kPlainRows = 800;  // about 40 KiB of rows

std::vector<std::string> PlainRow(int index) {
  return {std::to_string(index), "value number " + std::to_string(index) + " of the big table"};
}

// Rows of one, two and three digits take 48, 50 and 52 bytes, since the number appears twice.
// Changing this text moves the first cut, which FirstRowOfTheSecondPart works out anew from the
// lengths.
std::string PlainRowText(int index) {
  const std::vector<std::string> row = PlainRow(index);
  return "<ROW A=\"" + row[0] + "\" B=\"" + row[1] + "\"/>";
}

// The fragment goes in directly before plain row `at`, without a check that the result is well
// formed; some cases need it broken.
std::string BigAnswer(const std::string& fragment, int at) {
  std::string text = "<DATAPACKET>\n<METADATA>\n<FIELD attrname=\"A\" fieldtype=\"2\" WIDTH=\"4\"/>\n"
                     "<FIELD attrname=\"B\" fieldtype=\"1\" WIDTH=\"40\"/>\n</METADATA>\n<ROWDATA>\n";
  for (int i = 0; i < kPlainRows; ++i) {
    if (i == at) text += fragment;
    text += PlainRowText(i);
  }
  return text + "</ROWDATA>\n</DATAPACKET>";
}

// Follows the same loop as BigAnswer, so that the fragment's rows land at the same place in the
// expected table.
Rows ExpectedRows(const BigAnswerCase& c, int at) {
  Rows rows;
  for (int i = 0; i < kPlainRows; ++i) {
    if (i == at) {
      rows.insert(rows.end(), c.fragmentRows.begin(), c.fragmentRows.end());
      // The fragment has closed the first ROWDATA, so the plain rows after it belong to a second
      // one, which doesn't count.
      if (c.dropsLaterRows) break;
    }
    rows.push_back(PlainRow(i));
  }
  return rows;
}

// The plain row that begins the second part when no fragment comes before
// it: the first part ends with the first "/>" 16 KiB or more into the rows,
// which start with the line break after <ROWDATA>.
int FirstRowOfTheSecondPart() {
  // Starts at 1 for the line break, and end - 2 is where the row's "/>" begins. Rows 0 to 99 bring
  // end to 4981. Row 318 ends at 16369, so its "/>" at 16367 is still short of 16384; row 319 ends
  // at 16421 and passes. The result is 320.
  std::size_t end = 1;
  for (int i = 0;; ++i) {
    end += PlainRowText(i).size();
    if (end - 2 >= 16 * 1024) return i + 1;
  }
}

// Fragments placed so that the first part ends before, inside and right
// after the fragment, and the second part begins with it.
std::vector<int> PlacesAroundTheFirstCut() {
  const int first = FirstRowOfTheSecondPart();
  std::vector<int> places;
  // With first at 320 the places are 317 to 321. At 320 the first part ends just before the
  // fragment; at 321 plain row 320 begins the second part and the fragment follows it.
  for (int at = first - 3; at <= first + 1; ++at) places.push_back(at);
  return places;
}

class BigAnswerTest : public ::testing::TestWithParam<BigAnswerCase> {};

TEST_P(BigAnswerTest, ReadsAsTheWholeTextWhereverThePartsEnd) {
  const BigAnswerCase& c = GetParam();
  for (int at : PlacesAroundTheFirstCut()) {
    SCOPED_TRACE("fragment before plain row " + std::to_string(at));
    ResultSet table;
    // ASSERT, because after a wrong result the comparisons below would only repeat the failure.
    // The trace above names the place.
    ASSERT_EQ(table.Load(BigAnswer(c.fragment, at)), c.readable ? 0 : -1);
    if (!c.readable) continue;
    EXPECT_EQ(Names(table), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(table.FieldAt(0).fieldType, 2);
    EXPECT_EQ(table.FieldAt(1).width, 40);
    EXPECT_EQ(Values(table), ExpectedRows(c, at));
  }
}

// Several fragments hold a "/>" that ends no row: in a comment, a CDATA section or an attribute
// value. A part must not be taken to end a row there. RapidXml skips a byte order mark at the
// start of a text, so a part beginning with one could lose the row that this text counts for. The
// NUL case passes its length of 20, as the string would otherwise stop at the NUL. RowNotClosed
// leaves a ROW open, which makes the closing ROWDATA tag a mismatch.
INSTANTIATE_TEST_SUITE_P(
    Cases, BigAnswerTest,
    ::testing::Values(
        BigAnswerCase{"PlainRowsOnly", "", {}},
        BigAnswerCase{"CommentHoldingTheEndOfARow", "<!-- <ROW A=\"x\"/> -->\n", {}},
        BigAnswerCase{"CdataHoldingTheEndOfARow", "<![CDATA[<ROW A=\"x\"/>]]>\n", {{"", ""}}},
        BigAnswerCase{"TextBetweenRows", "loose text\n", {{"", ""}}},
        BigAnswerCase{"RowWithAChild", "<ROW A=\"p\" B=\"q\"><X/></ROW>\n", {{"p", "q"}}},
        BigAnswerCase{"EndOfARowInsideAValue", "<ROW A=\"a/>b\" B=\"/>\"/>\n", {{"a/>b", "/>"}}},
        BigAnswerCase{"References", "<ROW A=\"&lt;&amp;&#65;\" B=\"&quot;\"/>\n", {{"<&A", "\""}}},
        BigAnswerCase{"ByteOrderMarkBetweenRows", "\xEF\xBB\xBF", {{"", ""}}},
        BigAnswerCase{"RowWithFewerValues", "<ROW A=\"only\"/>\n", {{"only", ""}}},
        BigAnswerCase{"SecondRowdata", "</ROWDATA>\n<ROWDATA>\n", {}, true, true},
        BigAnswerCase{"RowWithMoreValuesThanFields", "<ROW A=\"1\" B=\"2\" C=\"3\"/>\n", {}, false},
        BigAnswerCase{"NulByteInAValue", std::string("<ROW A=\"x\0y\" B=\"\"/>\n", 20), {}, false},
        BigAnswerCase{"RowNotClosed", "<ROW A=\"1\" B=\"2\">\n", {}, false}),
    [](const ::testing::TestParamInfo<BigAnswerCase>& info) { return std::string(info.param.label); });

// The parts of a big answer around its rows may be in any order or form
// that RapidXml reads.
TEST(BigAnswerFormTest, MetadataAfterRowdataAndTagsInCommentsReadAsTheWholeText) {
  const std::string rows = [] {
    std::string text;
    for (int i = 0; i < kPlainRows; ++i) text += PlainRowText(i);
    return text;
  }();
  const std::string metadata = "<METADATA><FIELD attrname=\"A\"/><FIELD attrname=\"B\"/></METADATA>";
  Rows expected;
  for (int i = 0; i < kPlainRows; ++i) expected.push_back(PlainRow(i));
  // The first text has its rows before the fields, the second has the ROWDATA tags inside comments
  // on both sides of the real ones, and the third gives the opening tag an attribute. A plain
  // search for "<ROWDATA>" would go wrong on the last two.
  for (const std::string& text :
       {"<D><ROWDATA>" + rows + "</ROWDATA>" + metadata + "</D>",
        "<D><!-- <ROWDATA> -->" + metadata + "<ROWDATA>" + rows + "</ROWDATA><!-- </ROWDATA> --></D>",
        "<D>" + metadata + "<ROWDATA kind=\"all\">" + rows + "</ROWDATA></D>"}) {
    ResultSet table;
    // Prints only the beginning, which tells the three forms apart; the whole text is over 40 KiB.
    ASSERT_EQ(table.Load(text), 0) << text.substr(0, 60);
    EXPECT_EQ(Names(table), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(Values(table), expected) << text.substr(0, 60);
  }
}

}  // namespace
}  // namespace brixa

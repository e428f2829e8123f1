#include "datapacket/reply_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datapacket/result_set.h"

namespace brixa {
namespace {

const char kStatus[] = "<ErrorMsg code=\"0\" msg=\"正常\"/>";

std::string Written(const std::string& answer) {
  ResultSet table;
  // EXPECT, because ASSERT needs a function that returns void. After a failed load the writer
  // still runs, and the caller's comparison fails as well.
  EXPECT_EQ(table.Load(answer), 0) << answer;
  return WriteDataPacket(kStatus, table);
}

TEST(ReplyWriterTest, WritesUpperCasedNamesEscapedValuesAndEveryField) {
  // The second row gives one value for two fields and is still written with both. WIDTH="x" holds
  // no number and comes back as 0. Of the five escapes in the first value, > and ' return as plain
  // characters.
  EXPECT_EQ(Written("<DATAPACKET><METADATA>"
                    "<FIELD attrname=\"vc_name\" fieldtype=\"1\" WIDTH=\"40\"/>"
                    "<FIELD attrname=\"l_Id名\" fieldtype=\"-3\" WIDTH=\"x\"/>"
                    "</METADATA><ROWDATA>"
                    "<ROW vc_name=\"a&quot;b&amp;c&lt;d&gt;e&apos;\" l_Id名=\"甲\"/>"
                    "<ROW vc_name=\"\"/>"
                    "</ROWDATA></DATAPACKET>"),
            "<DATAPACKET>\n"
            "<ErrorMsg code=\"0\" msg=\"正常\"/>\n"
            "<METADATA>\n"
            "<FIELD attrname=\"VC_NAME\" fieldtype=\"1\" WIDTH=\"40\"/>\n"
            "<FIELD attrname=\"L_ID名\" fieldtype=\"-3\" WIDTH=\"0\"/>\n"
            "</METADATA>\n"
            "<ROWDATA>\n"
            "<ROW VC_NAME=\"a&quot;b&amp;c&lt;d>e'\" L_ID名=\"甲\" />\n"
            "<ROW VC_NAME=\"\" L_ID名=\"\" />\n"
            "</ROWDATA>\n"
            "</DATAPACKET>");
}

// The field line escapes the name as an attribute value; a row line writes it
// as an attribute name, unchanged.
TEST(ReplyWriterTest, EscapesNamesInFieldLinesOnly) {
  // The row's attribute is called v, but its value goes to the first field by position and is
  // written under that field's name.
  EXPECT_EQ(Written("<D><METADATA><FIELD attrname=\"a&amp;b\"/></METADATA><ROWDATA><ROW v=\"1\"/></ROWDATA></D>"),
            "<DATAPACKET>\n<ErrorMsg code=\"0\" msg=\"正常\"/>\n<METADATA>\n"
            "<FIELD attrname=\"A&amp;B\" fieldtype=\"0\" WIDTH=\"0\"/>\n</METADATA>\n<ROWDATA>\n"
            "<ROW A&B=\"1\" />\n</ROWDATA>\n</DATAPACKET>");
}

// The codes and widths of a field line, the whole range of their 32 bits,
// and a name whose every byte is escaped.
TEST(ReplyWriterTest, FieldLinesCarryEveryTypeAndWidth) {
  struct Case {
    const char* field;
    const char* line;
  };
  for (const Case& c : std::vector<Case>{
           {"attrname=\"n\" fieldtype=\"-2147483648\" WIDTH=\"2147483647\"",
            "<FIELD attrname=\"N\" fieldtype=\"-2147483648\" WIDTH=\"2147483647\"/>\n"},
           {"attrname=\"n\" fieldtype=\"99999999999\" WIDTH=\"-99999999999\"",
            "<FIELD attrname=\"N\" fieldtype=\"2147483647\" WIDTH=\"-2147483648\"/>\n"},
           {"attrname=\"&lt;&amp;&quot;&lt;\" fieldtype=\"0\" WIDTH=\"-1\"",
            "<FIELD attrname=\"&lt;&amp;&quot;&lt;\" fieldtype=\"0\" WIDTH=\"-1\"/>\n"}}) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(Written(std::string("<D><METADATA><FIELD ") + c.field + "/></METADATA><ROWDATA/></D>"),
              std::string("<DATAPACKET>\n<ErrorMsg code=\"0\" msg=\"正常\"/>\n<METADATA>\n") + c.line +
                  "</METADATA>\n<ROWDATA>\n</ROWDATA>\n</DATAPACKET>");
  }
}

TEST(ReplyWriterTest, NoRowsKeepsTheFieldLines) {
  EXPECT_EQ(Written("<D><METADATA><FIELD attrname=\"n\" fieldtype=\"2\" WIDTH=\"4\"/></METADATA><ROWDATA/></D>"),
            "<DATAPACKET>\n<ErrorMsg code=\"0\" msg=\"正常\"/>\n<METADATA>\n"
            "<FIELD attrname=\"N\" fieldtype=\"2\" WIDTH=\"4\"/>\n</METADATA>\n<ROWDATA>\n</ROWDATA>\n</DATAPACKET>");
}

TEST(ReplyWriterTest, RowsWithoutFields) {
  // The loose text counts as a row without attributes, hence the second <ROW />.
  EXPECT_EQ(Written("<D><METADATA/><ROWDATA><ROW/>text</ROWDATA></D>"),
            "<DATAPACKET>\n<ErrorMsg code=\"0\" msg=\"正常\"/>\n<METADATA>\n</METADATA>\n<ROWDATA>\n"
            "<ROW />\n<ROW />\n</ROWDATA>\n</DATAPACKET>");
}

TEST(ReplyWriterTest, WritesEveryRowAndLeavesTheCurrentRow) {
  ResultSet table;
  ASSERT_EQ(table.Load("<D><METADATA><FIELD attrname=\"n\"/></METADATA>"
                       "<ROWDATA><ROW n=\"1\"/><ROW n=\"2\"/><ROW n=\"3\"/></ROWDATA></D>"),
            0);
  // Row 3 is the last, so a writer that started at the current row would lose rows 1 and 2.
  table.SetCurrentRow(3);
  EXPECT_EQ(WriteDataPacket("<S/>", table),
            "<DATAPACKET>\n<S/>\n<METADATA>\n<FIELD attrname=\"N\" fieldtype=\"0\" WIDTH=\"0\"/>\n</METADATA>\n"
            "<ROWDATA>\n<ROW N=\"1\" />\n<ROW N=\"2\" />\n<ROW N=\"3\" />\n</ROWDATA>\n</DATAPACKET>");
  EXPECT_EQ(table.CurrentRow(), 3u);
}

}  // namespace
}  // namespace brixa

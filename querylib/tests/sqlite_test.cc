// The query library over SQLite files, through its entry points.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "brixa/failure_texts.h"
#include "query_library_client.h"
#include "support/temp_dir.h"

namespace brixa::querylib::testing {
namespace {

using brixa::testing::ReadBytes;
using brixa::testing::TempDir;

// The whole answer for a statement that has no columns, compared byte for byte: both sections are
// present but empty, and no line break follows the closing tag. A select that finds no rows
// answers something else, because its FIELD lines stay.
constexpr char kEmptyPacket[] =
    "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<DATAPACKET>\n<METADATA>\n</METADATA>\n<ROWDATA>\n</ROWDATA>\n"
    "</DATAPACKET>";

// A fresh database file (an empty file is an empty database) with one open
// context.
class QrydllSqliteTest : public ::testing::Test {
 protected:
  // The file has to exist before Connect, which refuses a missing one. When the ASSERT fails,
  // context_ is still -1, so TearDown has nothing to close.
  void SetUp() override {
    dir_.Write("test.db", "");
    Connected connected = Connect(path());
    ASSERT_GE(connected.index, 0) << connected.message;
    context_ = connected.index;
  }
  // Runs before dir_ is destroyed, so the connection ends while its file is still there. A test
  // that leaves context_ at zero or above must leave it connected, or the expected 0 fails.
  void TearDown() override {
    if (context_ >= 0) {
      EXPECT_EQ(0, Qrydll().disConnectDb(context_));
    }
  }

  std::string path() const { return dir_.File("test.db"); }
  // Runs a statement that must succeed and answers its DATAPACKET.
  std::string Run(const std::string& sql) {
    Answer answer = Fetch(context_, sql);
    // A failure is recorded but does not stop the test; the caller then gets the error message
    // where it expected a packet.
    EXPECT_EQ(0, answer.code) << sql << ": " << answer.text;
    return answer.text;
  }
  void Disconnect() {
    EXPECT_EQ(0, Qrydll().disConnectDb(context_));
    // Marks the context as gone, since TearDown disconnecting the same index again would get
    // -3114.
    context_ = -1;
  }

  TempDir dir_;
  int32_t context_ = -1;
};

// Big answers one after another, smaller and bigger: the memory of one
// released is written again by the next (the spare block) and grown past
// it, each text starting after room for its head; each answer reads back
// whole, the same each time.
TEST_F(QrydllSqliteTest, BigAnswersOneAfterAnotherReadBackWhole) {
  // Counts i from 1 to rows in a recursive query, so no table is needed. The 80-digit padding
  // makes each row well over 100 bytes of answer.
  const auto statement = [](int rows) {
    return "with recursive n(i) as (select 1 union all select i + 1 from n where i < " + std::to_string(rows) +
           ") select i, printf('%080d', i) as padded, i * 0.5 as half from n";
  };
  std::vector<std::string> firsts;
  for (int rows : {20000, 60000}) {
    firsts.push_back(Run(statement(rows)));
    const Packet packet = Parse(firsts.back());
    ASSERT_EQ(packet.rows.size(), static_cast<std::size_t>(rows));
    const std::string last = std::to_string(rows);
    // The last row shows that nothing was cut off. For 20000 it holds 20000, the same number
    // padded with zeros to 80 digits, and 10000.0; the integer halving is exact because both row
    // counts are even.
    EXPECT_EQ(packet.rows.back(), (std::vector<std::string>{last, std::string(80 - last.size(), '0') + last,
                                                            std::to_string(rows / 2) + ".0"}));
  }
  // Keeps the test meaningful: even the smaller answer must be larger than 2 MiB, or the big-block
  // path might not be reached.
  ASSERT_GT(firsts[0].size(), std::size_t{2} << 20);
  // Alternates the sizes, so a small answer follows a big one and a big one follows a small one,
  // and compares each with its first text.
  for (int again = 0; again < 3; ++again) {
    EXPECT_EQ(Run(statement(20000)), firsts[0]);
    EXPECT_EQ(Run(statement(60000)), firsts[1]);
  }
}

TEST_F(QrydllSqliteTest, AnswersTheWholeTableWithFieldsInColumnOrder) {
  Run("create table prices(id integer, price real, name varchar(20), note text, \"1st col\" integer, "
      "\"a b\" text, \"名称\" text)");
  // The tab and line break are real characters by the time SQLite sees them, and the doubled
  // apostrophe is one apostrophe in the value.
  Run("insert into prices values (1, 2.5, '中文', 'a&b<c>d\"e''f\tg\nh', 10, null, 'x')");
  Run("insert into prices values (2, null, null, '', null, 'y', null)");

  // name has its declared width of 20, while the columns without a declared length take their
  // longest value: note is 15 because widths count the value before escaping. Null and the empty
  // string are both written as an empty attribute. The name 名称 becomes F and four underscores,
  // matching its four bytes in GBK.
  EXPECT_EQ(
      "<?xml version=\"1.0\" encoding=\"GBK\"?>\n"
      "<DATAPACKET>\n"
      "<METADATA>\n"
      "<FIELD attrname=\"id\" fieldtype=\"2\" WIDTH=\"1\"/>\n"
      "<FIELD attrname=\"price\" fieldtype=\"3\" WIDTH=\"3\"/>\n"
      "<FIELD attrname=\"name\" fieldtype=\"1\" WIDTH=\"20\"/>\n"
      "<FIELD attrname=\"note\" fieldtype=\"1\" WIDTH=\"15\"/>\n"
      "<FIELD attrname=\"1st col\" fieldtype=\"2\" WIDTH=\"2\"/>\n"
      "<FIELD attrname=\"a b\" fieldtype=\"1\" WIDTH=\"1\"/>\n"
      "<FIELD attrname=\"名称\" fieldtype=\"1\" WIDTH=\"1\"/>\n"
      "</METADATA>\n"
      "<ROWDATA>\n"
      "<ROW id=\"1\" price=\"2.5\" name=\"中文\" note=\"a&amp;b&lt;c&gt;d&quot;e'f&#9;g&#10;h\" F1st_col=\"10\" "
      "a_b=\"\" F____=\"x\"/>\n"
      "<ROW id=\"2\" price=\"\" name=\"\" note=\"\" F1st_col=\"\" a_b=\"y\" F____=\"\"/>\n"
      "</ROWDATA>\n"
      "</DATAPACKET>",
      Run("select * from prices order by id"));
}

TEST_F(QrydllSqliteTest, EscapesValuesSoThatTheyReadBackUnchanged) {
  struct Case {
    std::string value;
    std::string written;
  };
  // An apostrophe stays as it is because attributes are enclosed in double quotes. The last case
  // is text that merely looks like a character reference: its ampersand is escaped, so it reads
  // back as the same five characters and not as a tab.
  const std::vector<Case> cases = {
      {"&", "&amp;"},   {"<", "&lt;"},   {">", "&gt;"},   {"\"", "&quot;"}, {"'", "'"},
      {"\t", "&#9;"},   {"\n", "&#10;"}, {"\r", "&#13;"}, {"\x01", "&#1;"}, {"中文 text", "中文 text"},
      {"a&#9;", "a&amp;#9;"},
  };
  for (const Case& c : cases) {
    std::string literal;
    // Doubles each apostrophe, as a SQL string literal requires; other bytes go into the statement
    // unchanged.
    for (char byte : c.value) literal += byte == '\'' ? std::string("''") : std::string(1, byte);
    const std::string text = Run("select '" + literal + "' as v");
    // Checks the written form as well as the parsed one, since a parser would also accept other
    // spellings of the same value.
    EXPECT_NE(std::string::npos, text.find("<ROW v=\"" + c.written + "\"/>")) << text;
    Packet packet = Parse(text);
    ASSERT_EQ(1u, packet.rows.size());
    EXPECT_EQ(c.value, packet.rows[0][0]);
  }
}

TEST_F(QrydllSqliteTest, RowAttributeNamesAreDistinctXmlNamesAndFieldsKeepTheColumnNames) {
  Packet packet = Parse(Run("select 1 as \"1st col\", 2 as \"a b\", 3 as a_b, 4 as \"名称\", 5 as \"\", "
                            "6 as \"x:y<z\", 7 as id, 8 as id, 9 as id_2, 10 as \"-x\", 11 as _ok"));
  // Characters that do not fit a name become underscores, and a name that cannot start as it
  // stands gets an F in front, so the empty name is just F. A name already taken gets _2: a_b
  // follows "a b" and becomes a_b_2. The second id takes id_2, so the column really called id_2
  // must become id_2_2.
  const std::vector<std::string> names = {"F1st_col", "a_b", "a_b_2", "F____", "F", "x_y_z",
                                          "id", "id_2", "id_2_2", "F-x", "_ok"};
  EXPECT_EQ(names, packet.row_names);
  // FIELD entries keep the column names untouched, including the duplicate id and the empty name,
  // so fields and row attributes are matched by position and not by name.
  const std::vector<std::string> columns = {"1st col", "a b", "a_b", "名称", "", "x:y<z",
                                            "id", "id", "id_2", "-x", "_ok"};
  ASSERT_EQ(columns.size(), packet.fields.size());
  for (std::size_t i = 0; i < columns.size(); ++i) EXPECT_EQ(columns[i], packet.fields[i].name);
  ASSERT_EQ(1u, packet.rows.size());
  EXPECT_EQ("11", packet.rows[0].back());
}

TEST_F(QrydllSqliteTest, FieldTypesAndWidthsComeFromDeclarationsOrValues) {
  Run("create table kinds(a integer, b varchar2(30), c number(10,2), d number(8), e date, f blob, g real, "
      "h clob, i, j numeric)");
  Run("insert into kinds values (7, 'bb', 1.25, 12, '2024-01-31', x'00ff10', 0.5, 'hh', 'iii', 3.75)");
  Packet packet = Parse(Run("select kinds.*, a * 2 as k, g / 2 as l, null as m from kinds"));
  struct Expected {
    int32_t type;
    int32_t width;
  };
  // Types are 1 text, 2 integer, 3 floating point, 4 date and 5 blob. A declared length or
  // precision gives the width, as 30 for varchar2(30) and 10 for number(10,2). Otherwise the value
  // does: the blob's three bytes are six hex digits, and a * 2 gives 14, an integer of width 2. A
  // column that is only null is text of width 0.
  const std::vector<Expected> expected = {{2, 1},  {1, 30}, {3, 10}, {2, 8}, {4, 10}, {5, 6}, {3, 3},
                                          {1, 2},  {1, 3},  {3, 4},  {2, 2}, {3, 4},  {1, 0}};
  ASSERT_EQ(expected.size(), packet.fields.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(expected[i].type, packet.fields[i].type) << packet.fields[i].name;
    EXPECT_EQ(expected[i].width, packet.fields[i].width) << packet.fields[i].name;
  }
  const std::vector<std::string> row = {"7",   "bb",  "1.25", "12", "2024-01-31", "00ff10", "0.5",
                                        "hh", "iii", "3.75", "14", "0.25",       ""};
  ASSERT_EQ(1u, packet.rows.size());
  EXPECT_EQ(row, packet.rows[0]);
}

TEST_F(QrydllSqliteTest, SelectWithoutRowsAnswersFieldsOnly) {
  Run("create table t(a integer, b text)");
  Packet packet = Parse(Run("select a, b from t"));
  // The columns are known from the statement itself, so a client can tell an empty table from a
  // statement that has no result.
  EXPECT_EQ(2u, packet.fields.size());
  EXPECT_TRUE(packet.rows.empty());
}

TEST_F(QrydllSqliteTest, StatementsWithoutRowsAnswerTheEmptyPacket) {
  // The order matters, as each statement needs the table the first one made. The last two texts
  // contain no statement at all and still succeed.
  for (const char* sql : {"create table t(a integer primary key, b text)", "insert into t values (1, 'x')",
                          "update t set b = 'y'", "delete from t", "drop table t", "", "  -- a comment only"}) {
    EXPECT_EQ(kEmptyPacket, Run(sql)) << sql;
  }
}

TEST_F(QrydllSqliteTest, SeveralStatementsRunInOrderAndTheLastOneAnswers) {
  Packet packet = Parse(Run("create table t(a); insert into t values (1); insert into t values (2); "
                            "select count(*) as n from t;"));
  ASSERT_EQ(1u, packet.rows.size());
  EXPECT_EQ("2", packet.rows[0][0]);

  // Statements run one by one with no transaction around them: the insert of 3 stays, the syntax
  // error ends the run, and the insert of 4 never happens. The count is therefore 3, from the
  // values 1, 2 and 3.
  Answer failed = Fetch(context_, "insert into t values (3); selec 1; insert into t values (4)");
  EXPECT_EQ(-20001, failed.code);
  EXPECT_EQ("3", Parse(Run("select count(*) from t")).rows[0][0]);
}

// A statement text runs again from its kept prepared statement; a schema
// changed in between, on this connection or another one of the same file,
// must show in the answer: the fields and values of the table as it is now.
struct SchemaChange {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char* label;
  // Whether the change is made through a second context on the same file, where the connection
  // holding the kept statement does not make the change itself.
  bool other_connection;
  // Run in order, one call each; each must succeed.
  std::vector<const char*> change;
  // The column names and rows that "select * from t" must answer after the change.
  std::vector<std::string> fields;
  std::vector<std::vector<std::string>> rows;
};

class SchemaChangeTest : public QrydllSqliteTest, public ::testing::WithParamInterface<SchemaChange> {};

TEST_P(SchemaChangeTest, KeptStatementsAnswerTheTableAsItIsNow) {
  Run("create table t(a integer, b text)");
  Run("insert into t values (1, 'x')");
  const std::string select = "select * from t";
  // Runs the select twice before the change, so that a kept statement exists and has already been
  // used again.
  for (int repeat = 0; repeat < 2; ++repeat) EXPECT_EQ(2u, Parse(Run(select)).fields.size());

  int32_t changer = context_;
  if (GetParam().other_connection) {
    Connected other = Connect(path());
    ASSERT_GE(other.index, 0) << other.message;
    changer = other.index;
  }
  for (const char* sql : GetParam().change) ASSERT_EQ(0, Fetch(changer, sql).code) << sql;
  // Closes the second connection before the select runs again, so only the file can carry the news
  // of the change.
  if (changer != context_) {
    EXPECT_EQ(0, Qrydll().disConnectDb(changer));
  }

  // The first run must notice the change; the second shows that what is kept afterwards is right
  // as well.
  for (int repeat = 0; repeat < 2; ++repeat) {
    Packet packet = Parse(Run(select));
    std::vector<std::string> names;
    for (const auto& field : packet.fields) names.push_back(field.name);
    EXPECT_EQ(GetParam().fields, names);
    EXPECT_EQ(GetParam().rows, packet.rows);
  }
}

// The cases differ in what a stale statement would get wrong: an added column changes the number
// of fields, and a table made again changes names, types and values. The row that was there before
// shows the new column's default, 7, or an empty text when it has none.
INSTANTIATE_TEST_SUITE_P(
    Changes, SchemaChangeTest,
    ::testing::Values(
        SchemaChange{"ColumnAdded", false, {"alter table t add column c integer default 7"}, {"a", "b", "c"},
                     {{"1", "x", "7"}}},
        SchemaChange{"TableMadeAgain", false, {"drop table t", "create table t(z text)", "insert into t values ('q')"},
                     {"z"}, {{"q"}}},
        SchemaChange{"ColumnAddedByAnotherConnection", true, {"alter table t add column c text"}, {"a", "b", "c"},
                     {{"1", "x", ""}}},
        SchemaChange{"TableMadeAgainByAnotherConnection", true,
                     {"drop table t", "create table t(y integer, z integer)", "insert into t values (5, 6)"},
                     {"y", "z"}, {{"5", "6"}}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(QrydllSqliteTest, AKeptStatementOfADroppedTableFailsAsAFreshOneDoes) {
  Run("create table t(a integer)");
  // Leaves a kept statement for this exact text, which the same select after the drop would find.
  Run("select a from t");
  Run("drop table t");
  Answer failed = Fetch(context_, "select a from t");
  EXPECT_NE(0, failed.code);
  EXPECT_NE(std::string::npos, failed.text.find("no such table")) << failed.text;
}

TEST_F(QrydllSqliteTest, FailuresAnswerSqliteCodesAndMessages) {
  Run("create table u(id integer primary key)");
  Run("insert into u values (1)");
  struct Case {
    std::string sql;
    int32_t code;
    std::string message;
  };
  // The codes are -20000 minus SQLite's primary result code: SQLITE_ERROR is 1 and gives -20001,
  // SQLITE_CONSTRAINT is 19 and gives -20019. The message is SQLite's own, with nothing added.
  const std::vector<Case> cases = {
      {"selec 1", -20001, "near \"selec\": syntax error"},
      {"select * from missing", -20001, "no such table: missing"},
      {"select nosuch from u", -20001, "no such column: nosuch"},
      {"insert into u values (1)", -20019, "UNIQUE constraint failed: u.id"},
  };
  for (const Case& c : cases) {
    Answer answer = Fetch(context_, c.sql);
    EXPECT_EQ(c.code, answer.code) << c.sql;
    // A client must not take a mistake in a statement for a broken connection.
    EXPECT_FALSE(IsLostConnectionCode(answer.code)) << c.sql;
    EXPECT_TRUE(answer.has_text) << c.sql;
    EXPECT_EQ(c.message, answer.text) << c.sql;
  }
}

TEST_F(QrydllSqliteTest, OracleNamesOfTheSystemAreOrdinaryTables) {
  // The names get no built-in answer: the test has to create both tables, and the selects read the
  // rows inserted here.
  Run("create table dual(dummy varchar(1)); insert into dual values ('X')");
  Run("create table v$instance(version varchar(17)); insert into v$instance values ('15.0.0.0')");
  EXPECT_EQ("2", Parse(Run("select 1 + 1 from dual")).rows[0][0]);
  EXPECT_EQ("15.0.0.0", Parse(Run("select version from v$instance")).rows[0][0]);
}

TEST_F(QrydllSqliteTest, AHundredThousandRowsAnswerWhole) {
  Run("create table big(n integer, label text)");
  Run("with recursive c(x) as (select 1 union all select x + 1 from c where x < 100000) "
      "insert into big select x, 'row ' || x from c");
  Packet packet = Parse(Run("select n, label from big order by n"));
  ASSERT_EQ(100000u, packet.rows.size());
  EXPECT_EQ((std::vector<std::string>{"1", "row 1"}), packet.rows.front());
  EXPECT_EQ((std::vector<std::string>{"100000", "row 100000"}), packet.rows.back());
  // Neither column declares a length, so the widths come from the longest values, 100000 and "row
  // 100000". These stand in the last row, so the width is settled only once all rows have been
  // read, although it is written ahead of them.
  EXPECT_EQ(6, packet.fields[0].width);
  EXPECT_EQ(10, packet.fields[1].width);
}

TEST_F(QrydllSqliteTest, TheSqlitePrefixNamesTheSameFile) {
  Run("create table t(a); insert into t values ('shared')");
  // Opened while the first connection is still open; finding its row proves that both names lead
  // to one file.
  Connected prefixed = Connect("sqlite:" + path());
  ASSERT_GE(prefixed.index, 0) << prefixed.message;
  Answer answer = Fetch(prefixed.index, "select a from t");
  EXPECT_EQ(0, answer.code) << answer.text;
  EXPECT_EQ("shared", Parse(answer.text).rows.at(0).at(0));
  EXPECT_EQ(0, Qrydll().disConnectDb(prefixed.index));
}

// Statements write no file but the database: what would create or write
// another one is refused whatever the statement, alone or among others; the
// database's own VACUUM still runs.
TEST_F(QrydllSqliteTest, StatementsThatWouldWriteAnotherFileAreRefused) {
  Run("create table t(a); insert into t values (1)");
  const std::string other = dir_.Write("other.db", "");
  struct Case {
    const char* label;
    std::string sql;
    std::string file;  // that must stay as it was
    int32_t code;
    const char* message;
  };
  const std::string made = dir_.File("made.db");
  constexpr char kDenied[] = "authorization denied";
  // -20023 is SQLITE_AUTH, 23, by the same rule as other SQLite codes. The refused statement is
  // also tried between others and ahead of one that would write into the attached file. Loading an
  // extension is refused as a function call, which is an ordinary SQL error, -20001.
  const std::vector<Case> cases = {
      {"vacuum into a new file", "vacuum into '" + made + "'", made, -20023, kDenied},
      {"vacuum of the main schema into a new file", "vacuum main into '" + made + "'", made, -20023, kDenied},
      {"vacuum into among other statements", "select 1; vacuum into '" + made + "'; select 2", made, -20023, kDenied},
      {"attach of a new file", "attach '" + made + "' as other", made, -20023, "not authorized"},
      {"attach of another database", "attach '" + other + "' as other; create table other.x(a)", other, -20023,
       "not authorized"},
      {"extension loading", "select load_extension('" + dir_.File("ext") + "')", made, -20001,
       "not authorized to use function: load_extension"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string before = ReadBytes(c.file);
    // Kept apart from the bytes, so that an empty file left behind by a refused statement is
    // noticed too.
    const bool existed = std::filesystem::exists(c.file);
    Answer answer = Fetch(context_, c.sql);
    EXPECT_EQ(c.code, answer.code) << answer.text;
    EXPECT_EQ(c.message, answer.text);
    EXPECT_EQ(existed, std::filesystem::exists(c.file));
    // Compares inside EXPECT_TRUE so that a failure prints the file's name and not its contents.
    EXPECT_TRUE(before == ReadBytes(c.file)) << c.file << " changed";
  }
  Run("vacuum");
  EXPECT_EQ("1", Parse(Run("select a from t")).rows.at(0).at(0));
}

// "?mode=ro" opens the file read-only: reads answer, writes fail and leave
// the file's bytes as they were.
TEST_F(QrydllSqliteTest, ReadOnlyModeAnswersReadsAndRefusesWrites) {
  Run("create table t(a); insert into t values ('kept')");
  // Closes the writable connection first, so the bytes read next are those of a file nobody is
  // writing to.
  Disconnect();
  const std::string before = ReadBytes(path());
  for (const std::string& name : {"sqlite:" + path() + "?mode=ro", path() + "?mode=ro"}) {
    SCOPED_TRACE(name);
    Connected read_only = Connect(name);
    ASSERT_GE(read_only.index, 0) << read_only.message;
    EXPECT_EQ("kept", Parse(Fetch(read_only.index, "select a from t").text).rows.at(0).at(0));
    // One write to a row, one to the schema and one to the whole file. Each gets SQLITE_READONLY,
    // 8, as -20008.
    for (const char* write : {"insert into t values ('new')", "create table u(a)", "vacuum"}) {
      Answer refused = Fetch(read_only.index, write);
      EXPECT_EQ(-20008, refused.code) << write << ": " << refused.text;
      EXPECT_EQ("attempt to write a readonly database", refused.text) << write;
    }
    EXPECT_EQ(0, Qrydll().disConnectDb(read_only.index));
    // Checked after the disconnect, so a change made while closing would show as well.
    EXPECT_TRUE(before == ReadBytes(path())) << "the database file changed";
  }
}

TEST_F(QrydllSqliteTest, UnknownContextsAreNotConnected) {
  // One index below the range, one just past the fixture's own and one far beyond it. Fetching,
  // relinking and disconnecting must all refuse them with the same code.
  for (int32_t index : {-1, context_ + 1, 1000}) {
    Answer answer = Fetch(index, "select 1");
    EXPECT_EQ(-3114, answer.code);
    EXPECT_EQ(std::string(brixa::failure_texts::kConnectionLost) + "context " + std::to_string(index) +
                  " is not connected",
              answer.text);
    EXPECT_EQ(-3114, Relink(index).code);
    EXPECT_EQ(-3114, Qrydll().disConnectDb(index));
  }
}

TEST_F(QrydllSqliteTest, ADisconnectedContextIsNotConnectedAndItsIndexIsGivenOutAgain) {
  // Saved first, because Disconnect sets context_ to -1.
  const int32_t index = context_;
  Disconnect();
  EXPECT_EQ(-3114, Fetch(index, "select 1").code);
  EXPECT_EQ(-3114, Qrydll().disConnectDb(index));
  Connected again = Connect(path());
  EXPECT_EQ(index, again.index);
  // Hands the new connection to the fixture, whose TearDown closes it.
  context_ = again.index;
}

TEST_F(QrydllSqliteTest, ReLinkDbReopensTheSameFileUnderTheSameIndex) {
  Run("create table t(a); insert into t values ('kept')");
  Relinked relinked = Relink(context_);
  EXPECT_EQ(0, relinked.code) << relinked.message;
  // Run still uses the old context_: callers need not learn a new index after a relink.
  EXPECT_EQ("kept", Parse(Run("select a from t")).rows.at(0).at(0));
}

TEST_F(QrydllSqliteTest, AFailedReLinkLeavesTheContextNotConnectedUntilTheNextOne) {
  Run("create table t(a)");
  std::filesystem::remove(path());
  // A directory in the file's place makes the open fail even though the path exists.
  std::filesystem::create_directory(path());
  Relinked failed = Relink(context_);
  EXPECT_EQ(-3114, failed.code);
  EXPECT_EQ("unable to open database file: " + path(), failed.message);
  // The failed relink has given up the earlier connection, so statements do not quietly go on with
  // the removed file.
  EXPECT_EQ(-3114, Fetch(context_, "select 1").code);

  std::filesystem::remove(path());
  // With nothing at the path, the relink must fail and must not create a database there.
  EXPECT_EQ(-3114, Relink(context_).code);
  EXPECT_FALSE(std::filesystem::exists(path()));

  dir_.Write("test.db", "");
  Relinked relinked = Relink(context_);
  EXPECT_EQ(0, relinked.code) << relinked.message;
  // Creating t succeeds although the removed file had a table of that name, so this is the new,
  // empty database.
  EXPECT_EQ(kEmptyPacket, Run("create table t(a)"));
}

// Another connection holds the file's exclusive lock: connecting does not
// need the lock; a statement waits for it, saying so in one line on standard
// error as it starts to wait, and, when the lock is not released in time,
// fails as that statement, and the context goes on once it is free.
TEST_F(QrydllSqliteTest, ALockedDatabaseConnectsAndItsStatementsWaitForTheLock) {
  Run("create table t(a); insert into t values (1)");
  // The fixture's own connection takes the lock and keeps it until the commit below.
  Run("begin exclusive");
  Connected other = Connect(path());
  ASSERT_GE(other.index, 0) << other.message;

  ::testing::internal::CaptureStderr();
  // Nobody releases the lock during this call, so it lasts for the whole wait of up to 10 s before
  // SQLITE_BUSY, 5, comes back as -20005.
  Answer locked = Fetch(other.index, "select a from t");
  const std::string warning = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(-20005, locked.code);
  EXPECT_EQ("database is locked", locked.text);
  // Compared as a whole, so a second warning line would fail the test. The path is made canonical
  // because the temporary directory may be reached through a symbolic link.
  EXPECT_EQ(warning, "qrydll: a statement waits up to 10 s for a lock on the SQLite database " +
                         std::filesystem::canonical(path()).string() + "\n");

  // The commit has to come from another thread, as this one is blocked in Fetch. The 200 ms let
  // the fetch start waiting first, and they are far below the 10 s limit.
  std::thread releaser([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Run("commit");
  });
  Answer waited = Fetch(other.index, "select a from t");
  // Joined before the results are checked, since destroying a thread that is still joinable ends
  // the program.
  releaser.join();
  EXPECT_EQ(0, waited.code) << waited.text;
  EXPECT_EQ(std::vector<std::vector<std::string>>{{"1"}}, Parse(waited.text).rows);
  EXPECT_EQ(0, Qrydll().disConnectDb(other.index));
}

TEST(QrydllSqliteConnectTest, RefusedConnectionsAnswerMinusOneWithTheMessage) {
  TempDir dir;
  // An existing, readable file whose content is not a database, which tells this refusal apart
  // from that of a missing file.
  const std::string not_a_database = dir.Write("notes.txt", std::string(4096, 'x'));
  struct Case {
    std::string dbname;
    std::string message;
  };
  // The message names the bare path, without the sqlite: prefix or the ?mode=ro suffix. A name
  // that is empty, or empty after the prefix, is refused with a message of its own.
  const std::vector<Case> cases = {
      {dir.File("missing/test.db"), "unable to open database file: " + dir.File("missing/test.db")},
      {dir.File("missing.db"), "unable to open database file: " + dir.File("missing.db")},
      {"sqlite:" + dir.File("missing.db"), "unable to open database file: " + dir.File("missing.db")},
      {"sqlite:" + dir.File("missing.db") + "?mode=ro", "unable to open database file: " + dir.File("missing.db")},
      {not_a_database, "file is not a database: " + not_a_database},
      {"", "no database file is named"},
      {"sqlite:", "no database file is named"},
  };
  for (const Case& c : cases) {
    Connected connected = Connect(c.dbname);
    EXPECT_EQ(-1, connected.index) << c.dbname;
    EXPECT_EQ(c.message, connected.message) << c.dbname;
  }
  // Connecting to a missing file must not create it, as SQLite's default open would.
  EXPECT_FALSE(std::filesystem::exists(dir.File("missing.db")));
}

TEST(QrydllSqliteConnectTest, TheMessageIsCutToTheErrorArea) {
  TempDir dir;
  char area[16];
  std::memset(area, '#', sizeof area);
  // The call is told of 8 bytes although the array has 16. The message is cut to the seven
  // characters of "unable " and a terminating zero, and the marker at index 8 shows that nothing
  // was written past the limit.
  EXPECT_EQ(-1, Qrydll().connectDb(dir.File("missing/test.db").c_str(), "", "", area, 8));
  EXPECT_EQ("unable ", std::string(area));
  EXPECT_EQ('#', area[8]);
}

TEST(QrydllBoundOnlyTest, AnswerMinusOne) {
  for (const char* name : {"executeSql", "fetchSqlEx", "batchExecuteSql", "executeSqlEx", "commit", "rollback",
                           "fetchSqlIF2", "fetchSqlExIF2"}) {
    // The entry points must be found by name, since a caller may bind them all on loading; calling
    // one only answers -1.
    auto entry = reinterpret_cast<UnusedEntryFn>(QrydllSymbol(name));
    ASSERT_NE(nullptr, entry) << name;
    EXPECT_EQ(-1, entry()) << name;
  }
}

TEST_F(QrydllSqliteTest, DeletePReleasesOnlyTextsItHandedOutAndEachOnce) {
  char* text = nullptr;
  // Calls the entry point directly because the test needs the raw pointer, to release it itself.
  ASSERT_EQ(0, Qrydll().fetchSql(context_, "select 1", &text));
  ASSERT_NE(nullptr, text);
  EXPECT_EQ(0, Qrydll().deleteP(text));
  // The pointer is recognised as already released, so a second call answers an error code and does
  // not free the memory twice.
  EXPECT_EQ(-19003, Qrydll().deleteP(text));
  char foreign[] = "not from the library";
  EXPECT_EQ(-19003, Qrydll().deleteP(foreign));
  EXPECT_EQ(-19003, Qrydll().deleteP(nullptr));
}

TEST_F(QrydllSqliteTest, MissingArgumentsAreRefused) {
  EXPECT_EQ(-19001, Qrydll().fetchSql(context_, "select 1", nullptr));
  // Starts as a non-null pointer to something that is not the message, so the comparison below
  // passes only if fetchSql stored a text of its own.
  char* text = reinterpret_cast<char*>(&text);
  EXPECT_EQ(-19001, Qrydll().fetchSql(context_, nullptr, &text));
  ASSERT_NE(nullptr, text);
  EXPECT_STREQ("no statement was given", text);
  // An error text is owned by the caller just like an answer and is released the same way.
  EXPECT_EQ(0, Qrydll().deleteP(text));
}

}  // namespace
}  // namespace brixa::querylib::testing

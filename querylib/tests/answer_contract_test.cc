// The query library's real answers, read by the plug-in's one-pass reading
// (the fixed texts both take from brixa/answer_texts.h, the FIELD and ROW
// elements by its row reader), on every backend: an answer that missed it
// would be read the slow way, with nothing else to show. What the one-pass
// reading finds must be what a parser reads; and the plug-in's reply made
// from the answer, read back by the host's reader of replies (which shares
// the row reader's tokenizer and escapes), must hold the same table.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "backends.h"
#include "datapacket/answer_layout.h"
#include "datapacket/answer_rows.h"
#include "datapacket/reply_from_answer.h"
#include "datapacket/reply_reader.h"
#include "query_library_client.h"

namespace brixa::querylib::testing {
namespace {

std::vector<std::vector<std::string>> ReadRows(std::string_view rows) {
  std::vector<std::vector<std::string>> values;
  AnswerRowReader reader(rows);
  while (reader.NextRow()) {
    std::vector<std::string>& row = values.emplace_back();
    for (AnswerValue value; reader.NextValue(&value);) row.emplace_back(value.text);
  }
  EXPECT_FALSE(reader.Failed());
  return values;
}

void ExpectOnePassReading(const std::string& answer) {
  AnswerLayout layout;
  ASSERT_TRUE(ReadLibraryLayout(answer, &layout)) << answer;
  const Packet parsed = Parse(answer);
  ASSERT_EQ(parsed.fields.size(), layout.fields.size()) << answer;
  for (std::size_t i = 0; i < parsed.fields.size(); ++i) {
    EXPECT_EQ(parsed.fields[i].name, layout.fields[i].name);
    EXPECT_EQ(parsed.fields[i].type, layout.fields[i].fieldType) << parsed.fields[i].name;
    EXPECT_EQ(parsed.fields[i].width, layout.fields[i].width) << parsed.fields[i].name;
  }
  EXPECT_EQ(parsed.rows,
            ReadRows(std::string_view(answer).substr(layout.rowsBegin, layout.rowsEnd - layout.rowsBegin)));
}

void ExpectReplyReadBack(const std::string& answer) {
  std::string reply;
  ASSERT_TRUE(WriteReplyFromAnswer("<ErrorMsg code=\"0\" msg=\"ok\"/>", answer, &reply)) << answer;
  const Packet parsed = Parse(answer);
  ReplyReader reader(reply);
  ASSERT_TRUE(reader.ReadHead()) << reader.problem() << "\n" << reply;
  EXPECT_EQ(reader.code(), 0);
  EXPECT_EQ(reader.message(), "ok");
  ASSERT_EQ(reader.fields().size(), parsed.fields.size()) << reply;
  for (std::size_t i = 0; i < parsed.fields.size(); ++i) {
    EXPECT_EQ(reader.fields()[i].type, parsed.fields[i].type) << parsed.fields[i].name;
    EXPECT_EQ(reader.fields()[i].width, parsed.fields[i].width) << parsed.fields[i].name;
  }
  std::vector<std::vector<std::string>> rows;
  while (reader.NextRow()) rows.emplace_back(reader.values().begin(), reader.values().end());
  EXPECT_EQ(reader.problem(), "");
  EXPECT_EQ(rows, parsed.rows) << reply;
}

class AnswerContractTest : public BackendTest {};

TEST_P(AnswerContractTest, EveryKindOfAnswerTakesTheOnePassReading) {
  // The plug-in's reply names a row's values by the fields' names as they
  // are: a name that is no XML name ("1st col") makes a reply that no
  // reader takes, so that answer is read as an answer only.
  struct Case {
    std::string sql;
    bool reply_reads_back;
  };
  const Case cases[] = {
      {CreateTable(GetParam(), "things", "id integer, \"名称\" varchar(20), note varchar(40), amount numeric(8,2)"),
       true},
      {"insert into things values (1, '中文', 'a&b<c>d\"e''f\tg\nh', 12.5)", true},
      {"insert into things values (2, null, '', null)", true},
      {"select * from things order by id", true},
      {"select id, note from things where id > 2", true},
      {"select count(*) as n, 'x' as \"1st col\", 'y' as \"1st col\" from things", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const std::string answer = FetchPacket(context_, c.sql);
    ExpectOnePassReading(answer);
    if (c.reply_reads_back) ExpectReplyReadBack(answer);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryBackend, AnswerContractTest, ::testing::ValuesIn(BuiltBackends()), BackendName);

}  // namespace
}  // namespace brixa::querylib::testing

// The query library's real answers, read by the plug-in's one-pass reading
// (the fixed texts both take from brixa/answer_texts.h, the FIELD and ROW
// elements by its row reader), on every backend: an answer that missed it
// would be read the slow way, with nothing else to show. What the one-pass
// reading finds must be what a parser reads.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "backends.h"
#include "datapacket/answer_layout.h"
#include "datapacket/answer_rows.h"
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

class AnswerContractTest : public BackendTest {};

TEST_P(AnswerContractTest, EveryKindOfAnswerTakesTheOnePassReading) {
  const std::vector<std::string> statements = {
      CreateTable(GetParam(), "things", "id integer, \"名称\" varchar(20), note varchar(40), amount numeric(8,2)"),
      "insert into things values (1, '中文', 'a&b<c>d\"e''f\tg\nh', 12.5)",
      "insert into things values (2, null, '', null)",
      "select * from things order by id",
      "select id, note from things where id > 2",
      "select count(*) as n, 'x' as \"1st col\", 'y' as \"1st col\" from things",
  };
  for (const std::string& sql : statements) {
    SCOPED_TRACE(sql);
    ExpectOnePassReading(FetchPacket(context_, sql));
  }
}

INSTANTIATE_TEST_SUITE_P(EveryBackend, AnswerContractTest, ::testing::ValuesIn(BuiltBackends()), BackendName);

}  // namespace
}  // namespace brixa::querylib::testing

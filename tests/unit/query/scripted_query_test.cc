/*
 * Supplies the fixture that sends a request text through the query service while a scripted
 * library answers the statements. Set-up resets CQrySQL and then points it at the scripted
 * library; tear-down checks that library's records and restores the normal name. RunOnHostStack
 * stands apart and gives a test body a thread with a small, fixed stack.
 */
#include "scripted_query_test.h"

#include <gmock/gmock.h>
#include <pthread.h>

#include <cstddef>

#include "db/imp_procs.h"
#include "db/qry_sql.h"
#include "platform/platform.h"
#include "query/interface_ctrl.h"

namespace brixa::testing {

const char kOneRowAnswer[] =
    "<D><METADATA><FIELD attrname=\"n\" fieldtype=\"3\" WIDTH=\"4\"/></METADATA><ROWDATA><ROW n=\"1\"/></ROWDATA></D>";
// The field arrives as n and leaves as N, in the metadata and in the row alike.
const char kOneRowReply[] =
    "<DATAPACKET>\n<ErrorMsg code=\"0\" msg=\"正常\"/>\n<METADATA>\n<FIELD attrname=\"N\" fieldtype=\"3\" "
    "WIDTH=\"4\"/>\n"
    "</METADATA>\n<ROWDATA>\n<ROW N=\"1\" />\n</ROWDATA>\n</DATAPACKET>";

bool RunOnHostStack(const std::function<void()>& body) {
  constexpr std::size_t kHostStackSize = std::size_t{1} << 20;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kHostStackSize);
  pthread_t thread;
  // A lambda without captures converts to the plain function pointer pthread_create takes, so the
  // body travels through the void pointer. The caller's object outlives the thread because of the
  // join below.
  auto run = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  const bool created = pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&body)) == 0;
  pthread_attr_destroy(&attributes);
  if (created) pthread_join(thread, nullptr);
  return created;
}

void ScriptedQueryTest::SetUp() {
  LoggedTest::SetUp();
  // A failed assertion here skips the test body, but TearDown still runs.
  ASSERT_TRUE(library_.loaded()) << ScriptedQueryLibrary::CompletePath();
  CQrySQL::ResetForTesting();
  SetQueryLibraryNameForTesting(ScriptedQueryLibrary::CompletePath());
}

void ScriptedQueryTest::TearDown() {
  EXPECT_THAT(library_.Faults(), ::testing::IsEmpty());
  EXPECT_EQ(library_.Outstanding(), 0);
  CQrySQL::ResetForTesting();
  SetQueryLibraryNameForTesting(kQueryLibraryName);
  LoggedTest::TearDown();
}

std::string ScriptedQueryTest::ReplyToInstantQuery(const std::string& answer) {
  library_.Script("fetchSql", 0, answer.c_str());
  return CInterfaceCtrl::QueryData("<q queryName=\"即时查询\" queryCondition=\"select * from t\"/>");
}

}  // namespace brixa::testing

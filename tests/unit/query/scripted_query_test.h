// A fixture for the query service from the request text to the reply, below
// the plug-in: the logger of LoggedTest and a fresh CQrySQL bound to the
// scripted query library, which answers the statements; and a host's thread
// stack for the tests of deep input.
#ifndef BRIXA_TESTS_UNIT_QUERY_SCRIPTED_QUERY_TEST_H_
#define BRIXA_TESTS_UNIT_QUERY_SCRIPTED_QUERY_TEST_H_

#include <functional>
#include <string>

#include "logged_test.h"
#include "scripted_query_library_client.h"
#include "support/replies.h"

namespace brixa::testing {

// An answer of one field and one row, and the reply with its data.
extern const char kOneRowAnswer[];
extern const char kOneRowReply[];

// Runs `body` on a thread whose stack is 1 MiB, the default of a host thread
// on Windows (the Windows test program's threads get no more: see
// CMakeLists.txt), and waits for it. False when no thread could be made.
bool RunOnHostStack(const std::function<void()>& body);

class ScriptedQueryTest : public LoggedTest {
 protected:
  void SetUp() override;
  // The library saw no fault and got every text back.
  void TearDown() override;

  // An instant query whose statement the library answers with `answer`.
  std::string ReplyToInstantQuery(const std::string& answer);

  ScriptedQueryLibrary library_;
};

}  // namespace brixa::testing

#endif  // BRIXA_TESTS_UNIT_QUERY_SCRIPTED_QUERY_TEST_H_

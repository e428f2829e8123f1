// The scripted query library's own checks: each must catch the fault it is
// there for, or the database layer's tests that rely on it prove nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "brixa/query_library.h"
#include "platform/platform.h"
#include "scripted_query_library_client.h"

namespace brixa {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::ScriptedQueryLibrary;

class ScriptedQueryLibraryTest : public ::testing::Test {
 protected:
  // The entry points below were already looked up while the fixture was constructed, so a library
  // that failed to load stops the test here, before any of them is called.
  void SetUp() override { ASSERT_TRUE(library_.loaded()); }
  void TearDown() override { library_.Reset(); }
  void RunTwoFetchesAtOnce(int32_t second_context);

  template <typename Fn>
  Fn Entry(const char* name) {
    return reinterpret_cast<Fn>(Env::Default()->FindSymbol(library_.handle(), name));
  }

  // Must stay above the three entry points: members are initialised in order of declaration, and
  // Entry needs the handle of a constructed library_.
  ScriptedQueryLibrary library_;
  FetchSqlFn fetchSql_ = Entry<FetchSqlFn>("fetchSql");
  DeletePFn deleteP_ = Entry<DeletePFn>("deleteP");
  DisConnectDbFn disConnectDb_ = Entry<DisConnectDbFn>("disConnectDb");
};

// Two threads inside fetchSql at once, the second on `second_context`.
void ScriptedQueryLibraryTest::RunTwoFetchesAtOnce(int32_t second_context) {
  // Blocking starts before either thread does, so the first is still inside when the second
  // enters. Without it the two calls could simply follow one another and MostInside would stay at
  // 1.
  library_.BlockFetch(true);
  auto fetch = [this](int32_t context) {
    char* text = nullptr;
    fetchSql_(context, "select 1 from dual", &text);
    deleteP_(text);
  };
  std::thread first(fetch, 1);
  while (library_.Inside() < 1) std::this_thread::yield();
  std::thread second(fetch, second_context);
  while (library_.Inside() < 2) std::this_thread::yield();
  // Has to come before the joins, as neither thread can leave fetchSql while the block is on.
  library_.BlockFetch(false);
  first.join();
  second.join();
  EXPECT_EQ(library_.MostInside(), 2);
}

TEST_F(ScriptedQueryLibraryTest, SeesTwoThreadsInsideFetchSqlOfOneContext) {
  RunTwoFetchesAtOnce(1);
  ASSERT_FALSE(library_.Faults().empty());
  EXPECT_THAT(library_.Faults()[0], HasSubstr("two threads inside the library at once on context 1"));
}

TEST_F(ScriptedQueryLibraryTest, LetsTwoContextsRunAtOnce) {
  RunTwoFetchesAtOnce(2);
  EXPECT_THAT(library_.Faults(), ::testing::IsEmpty());
}

// deleteP counts on the context that handed out its text.
TEST_F(ScriptedQueryLibraryTest, SeesDeletePBesideFetchSqlOfTheTextsContext) {
  // This text is fetched before the hold begins. The main thread then releases it while the other
  // thread is held in fetchSql on context 1, so the clash comes from deleteP, which is given no
  // context of its own.
  char* text = nullptr;
  ASSERT_EQ(fetchSql_(1, "select 1 from dual", &text), 0);
  library_.HoldStatement("held");
  std::thread held([this] {
    char* answer = nullptr;
    fetchSql_(1, "held", &answer);
    deleteP_(answer);
  });
  while (library_.Inside() < 1) std::this_thread::yield();
  deleteP_(text);
  // The hold is lifted before the join, which would otherwise wait for a thread that cannot
  // finish.
  library_.HoldStatement("");
  held.join();
  ASSERT_FALSE(library_.Faults().empty());
  EXPECT_THAT(library_.Faults()[0], HasSubstr("on context 1, one in deleteP"));
}

TEST_F(ScriptedQueryLibraryTest, SeesTextsReleasedTwiceOrNever) {
  char* text = nullptr;
  ASSERT_EQ(fetchSql_(1, "select 1 from dual", &text), 0);
  EXPECT_STREQ(text, "select 1 from dual");
  EXPECT_EQ(library_.Outstanding(), 1);
  deleteP_(text);
  EXPECT_EQ(library_.Outstanding(), 0);
  deleteP_(text);
  deleteP_(nullptr);
  // ElementsAre also fixes the number and order of the faults, so the first, proper release must
  // have added none.
  EXPECT_THAT(library_.Faults(), ElementsAre(HasSubstr("already released"), "deleteP of null"));
}

TEST_F(ScriptedQueryLibraryTest, SeesCallsUnderAReleasedContext) {
  ASSERT_EQ(disConnectDb_(4), 0);
  char* text = nullptr;
  // The call still gives its scripted answer, -3114 with no text. The misuse therefore shows up in
  // Faults alone, not in what the caller gets back.
  library_.Script("fetchSql", -3114, nullptr);
  EXPECT_EQ(fetchSql_(4, "select 1 from dual", &text), -3114);
  EXPECT_EQ(text, nullptr);
  EXPECT_THAT(library_.Faults(), ElementsAre("fetchSql under the released context 4"));
}

}  // namespace
}  // namespace brixa

/*
 * Checks the two steps of binding the query library: providing orasql10.dll in the Oracle client's
 * BIN folder, then loading the library and binding its entry points in order. Tables of cases
 * drive both steps, and the recording environment lets the tests compare the exact existence
 * checks, copies and loads. The remaining tests cover the load by bare name, a second
 * initialisation and concurrent first calls.
 */
#include "db/imp_procs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/qry_sql.h"
#include "db_test.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace brixa {
namespace {

using testing::DbTest;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::ReadBytes;
using testing::RunTogether;
using testing::ScriptedQueryLibrary;
using testing::TempDir;

std::string SqlLibraryName(int version) { return "orasql" + std::to_string(version) + ".dll"; }

// An empty home gives a path that begins with the separator, which is what the case without a home
// expects to see checked.
std::string SqlLibraryPath(const std::string& home, int version) {
  return home + kPathSeparator + "BIN" + kPathSeparator + SqlLibraryName(version);
}

struct SqlLibraryCase {
  const char* label;
  bool home_configured;      // else ORACLE_HOME is missing and the home is empty
  std::vector<int> present;  // the orasqlN.dll files in the BIN folder
  int copied;                // the version copied to orasql10.dll, 0 for none
  std::vector<int> checked;  // the versions tested for existence, in order
};

class SqlLibraryTest : public DbTest, public ::testing::WithParamInterface<SqlLibraryCase> {
 protected:
  std::string home() const { return GetParam().home_configured ? client_.path() : std::string(); }

  // The paths the loader tested for the client's SQL library, in order.
  std::vector<std::string> SqlLibraryChecks() const {
    // Keeps only paths that contain "orasql", so other existence checks cannot upset the exact
    // comparison of order.
    std::vector<std::string> checks;
    for (const std::string& path : env_.ExistenceChecks()) {
      if (path.find("orasql") != std::string::npos) checks.push_back(path);
    }
    return checks;
  }

  TempDir client_;
};

TEST_P(SqlLibraryTest, ProvidesOrasql10FromTheFirstNumberedSibling) {
  // BIN exists in every case, so "NoneOfThem" is about missing files and not about a missing
  // folder.
  std::filesystem::create_directory(client_.File("BIN"));
  // Each file holds its own name as its content, for example "orasql9.dll", so the content of
  // orasql10.dll later tells which file it was copied from.
  for (int version : GetParam().present) client_.Write("BIN/" + SqlLibraryName(version), SqlLibraryName(version));
  env_.SetOracleHome(GetParam().home_configured ? std::optional<std::string>(home()) : std::nullopt);

  // The result is 0 in every case, even when no SQL library was found to copy: that step does not
  // decide whether binding succeeds.
  ASSERT_EQ(InitImpProcs(), 0);

  std::vector<std::string> checked;
  for (int version : GetParam().checked) checked.push_back(SqlLibraryPath(home(), version));
  EXPECT_THAT(SqlLibraryChecks(), ElementsAreArray(checked));
  if (GetParam().copied == 0) {
    EXPECT_THAT(env_.Copies(), IsEmpty());
  } else {
    EXPECT_THAT(env_.Copies(),
                ElementsAre(std::make_pair(SqlLibraryPath(home(), GetParam().copied), SqlLibraryPath(home(), 10))));
    EXPECT_EQ(ReadBytes(SqlLibraryPath(home(), 10)), SqlLibraryName(GetParam().copied));
  }
  EXPECT_TRUE(BoundImpProcs().complete());
}

// The search stops at the first hit. With 9 and 11 present, 10 is checked and missing, then 9 is
// found and copied, and 11 is never looked at. After the target itself the candidates run from 9
// to 13, so 10 is checked a second time whenever 9 is missing too.
INSTANTIATE_TEST_SUITE_P(Cases, SqlLibraryTest,
                         ::testing::Values(SqlLibraryCase{"TargetPresent", true, {10}, 0, {10}},
                                           SqlLibraryCase{"NineBeforeEleven", true, {9, 11}, 9, {10, 9}},
                                           SqlLibraryCase{"OnlyTwelve", true, {12}, 12, {10, 9, 10, 11, 12}},
                                           SqlLibraryCase{"NoneOfThem", true, {}, 0, {10, 9, 10, 11, 12, 13}},
                                           SqlLibraryCase{"NoHome", false, {}, 0, {10, 9, 10, 11, 12, 13}}),
                         [](const auto& info) { return std::string(info.param.label); });

struct BindingCase {
  const char* label;
  std::string library;  // what the loader loads
  bool loaded;
  int bound;  // the first `bound` entry points are bound, the rest empty
  std::vector<std::string> errors;
};

class BindingTest : public DbTest, public ::testing::WithParamInterface<BindingCase> {};

TEST_P(BindingTest, BindsInOrderUntilTheFirstMissingEntryPoint) {
  // A separate handle on the same library, used to read its call record. In the "Missing" case it
  // does not load, which is why the last check asks loaded() first.
  ScriptedQueryLibrary library(GetParam().library);
  // The name has to be set before the first GetInstance(), which does the loading; TearDown puts
  // the usual name back.
  SetQueryLibraryNameForTesting(GetParam().library);

  // An instance comes back even when binding fails, so callers cannot take a non-null pointer as
  // proof of a usable library.
  CQrySQL* instance = CQrySQL::GetInstance();

  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->contextIndex, -1);
  const ImpProcs& procs = BoundImpProcs();
  EXPECT_EQ(procs.loaded(), GetParam().loaded);
  for (int i = 0; i < kQueryEntryCount; ++i) {
    EXPECT_EQ(procs.bound(static_cast<QueryEntry>(i)), i < GetParam().bound)
        << QueryEntryName(static_cast<QueryEntry>(i));
  }
  EXPECT_EQ(procs.complete(), GetParam().bound == kQueryEntryCount);
  EXPECT_THAT(LogTexts(3), ElementsAreArray(GetParam().errors));

  // The second call returns the same object and does not try to load again, not even after a
  // failed first attempt.
  EXPECT_EQ(CQrySQL::GetInstance(), instance);
  EXPECT_EQ(env_.Loads().size(), 1u);
  if (library.loaded()) {
    // Binding only looks entry points up; it calls none of them.
    EXPECT_THAT(library.Entries(), IsEmpty());
  }
}

// Without reLinkDb, entries 0 to 9 are bound and the search stops at index 10, leaving 11 and 12
// empty as well. Each failure logs its own line first and the general one after it. The load error
// names qrydll.dll whatever name was really tried.
INSTANTIATE_TEST_SUITE_P(Cases, BindingTest,
                         ::testing::Values(BindingCase{"Complete", ScriptedQueryLibrary::CompletePath(), true, 13, {}},
                                           BindingCase{"WithoutReLinkDb",
                                                       ScriptedQueryLibrary::WithoutReLinkDbPath(),
                                                       true,
                                                       10,
                                                       {"Get reLinkDb ERROR!", "InitImpProcs ERROR!"}},
                                           BindingCase{"Missing",
                                                       "brixa-no-such-query-library",
                                                       false,
                                                       0,
                                                       {"Load qrydll.dll ERROR!", "InitImpProcs ERROR!"}}),
                         [](const auto& info) { return std::string(info.param.label); });

using LoaderTest = DbTest;

TEST_F(LoaderTest, LoadsTheLibraryByItsBareName) {
  CQrySQL::GetInstance();
  EXPECT_TRUE(BoundImpProcs().complete());
  EXPECT_THAT(env_.Loads(), ElementsAre(kQueryLibraryName));
  // Loading a library that is already in the process yields the same handle, so equality shows
  // that the bare name led to the scripted library. It comes after the comparison of Loads(),
  // which it therefore cannot disturb.
  EXPECT_EQ(Env::Default()->LoadSharedLibrary(kQueryLibraryName, nullptr), library_.handle());
}

TEST_F(LoaderTest, ALoadedLibraryIsNotBoundAgain) {
  SetQueryLibraryNameForTesting(ScriptedQueryLibrary::WithoutReLinkDbPath());
  ASSERT_EQ(InitImpProcs(), -1);
  // The first call left the library loaded, so the second returns 0 without binding again. A
  // result of 0 thus does not mean that every entry point is there; complete() tells that.
  EXPECT_EQ(InitImpProcs(), 0);
  EXPECT_EQ(env_.Loads().size(), 1u);
  EXPECT_FALSE(BoundImpProcs().complete());
}

TEST_F(LoaderTest, ConcurrentFirstCallsMakeOneInstanceAndBindOnce) {
  constexpr int kThreads = 16;
  std::vector<CQrySQL*> instances(kThreads);
  // The vector has its full size beforehand and each thread writes only its own slot, so the
  // results need no lock.
  RunTogether(kThreads, [&](int i) { instances[i] = CQrySQL::GetInstance(); });
  for (CQrySQL* instance : instances) EXPECT_EQ(instance, instances[0]);
  EXPECT_NE(instances[0], nullptr);
  // A single read of the Oracle home shows that the whole initialisation ran once, not just the
  // load.
  EXPECT_EQ(env_.oracle_home_reads(), 1);
  EXPECT_EQ(env_.Loads().size(), 1u);
  EXPECT_TRUE(BoundImpProcs().complete());
}

}  // namespace
}  // namespace brixa

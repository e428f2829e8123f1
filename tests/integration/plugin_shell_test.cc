// The built plug-in as the host meets it: its entry points, the registration
// record and the host objects it keeps. The plug-in is loaded once per
// process and keeps its state, so each test sets up the host it needs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "brixa/host_interfaces.h"
#include "host/harness/host_objects.h"
#include "host/harness/plugin_host.h"
#include "platform/platform.h"
#include "process/process.h"
#include "support/child_checks.h"
#include "support/fixtures.h"
#include "support/programs.h"
#include "support/temp_dir.h"

namespace brixa {
namespace {

using host::HostObjects;
using testing::PluginPath;
using ::testing::ElementsAre;


void* Entry(const char* name) {
  std::string error;
  void* library = Env::Default()->LoadSharedLibrary(PluginPath(), &error);
  EXPECT_NE(library, nullptr) << error;
  return library != nullptr ? Env::Default()->FindSymbol(library, name) : nullptr;
}

auto GetBizFunctionsInfo() { return reinterpret_cast<GetBizFunctionsInfoFn>(Entry("GetBizFunctionsInfo")); }
auto SetIKnown() { return reinterpret_cast<SetIKnownFn>(Entry("SetIKnown")); }

std::vector<std::string> Texts(const HostObjects& host) {
  std::vector<std::string> texts;
  for (const auto& line : host.log_lines()) texts.push_back(line.text);
  return texts;
}

// The plug-in's folder holds a configuration that passes every level.
class PluginShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("if-config.xml", "<if-config><log><loglevel>0</loglevel></log></if-config>");
    ASSERT_TRUE(ChangeDirectory(dir_.path()));
  }
  void TearDown() override { ChangeDirectory(testing::OutputDirectory()); }
  testing::TempDir dir_;
};

// The host objects of this process: the plug-in keeps the log service it
// found for the life of the process, so they are never destroyed.
HostObjects& SuiteHost() {
  static HostObjects* host = new HostObjects;
  return *host;
}

TEST_F(PluginShellTest, OnlyIndexZeroNamesAFunction) {
  SetIKnown()(static_cast<IKnown*>(SuiteHost().root()));
  SuiteHost().Clear();
  for (int32_t index : {1, -1, 2}) {
    BizFunctionInfo record;
    std::memset(&record, 0xAB, sizeof record);
    EXPECT_EQ(GetBizFunctionsInfo()(index, &record), 0) << index;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&record);
    for (std::size_t i = 0; i < sizeof record; ++i) ASSERT_EQ(bytes[i], 0xAB) << index;
  }
  EXPECT_EQ(GetBizFunctionsInfo()(0, nullptr), 1);
  EXPECT_TRUE(SuiteHost().log_lines().empty());
}

TEST_F(PluginShellTest, IndexZeroFillsTheRecordAndLogsEachTime) {
  SetIKnown()(static_cast<IKnown*>(SuiteHost().root()));
  SuiteHost().Clear();
  BizFunctionInfo first = {};
  BizFunctionInfo second = {};
  ASSERT_EQ(GetBizFunctionsInfo()(0, &first), 1);
  ASSERT_EQ(GetBizFunctionsInfo()(0, &second), 1);
  EXPECT_EQ(first.funcNo, 1901);
  EXPECT_EQ(first.version, 20090806);
  EXPECT_EQ(first.reserved, 0);
  EXPECT_STREQ(first.funcName, "brixa_query");
  EXPECT_NE(first.entry, nullptr);
  EXPECT_EQ(std::memcmp(&first, &second, sizeof first), 0);
  EXPECT_THAT(Texts(SuiteHost()), ElementsAre("功能函数brixa_query注册成功", "功能函数brixa_query注册成功"));
}

// The record as the host server reads it, by byte offset and without the
// plug-in's declaration of it; not one byte past it is written.
TEST_F(PluginShellTest, RecordLiesAtItsByteOffsetsAndNoFurther) {
  alignas(void*) unsigned char bytes[host::kRegistrationRecordSize + 16];
  std::memset(bytes, 0xAB, sizeof bytes);
  ASSERT_EQ(GetBizFunctionsInfo()(0, reinterpret_cast<BizFunctionInfo*>(bytes)), 1);
  EXPECT_THAT(std::vector<unsigned char>(bytes, bytes + 8), ElementsAre(0x6D, 0x07, 0, 0, 0xB6, 0x8F, 0x32, 0x01))
      << "1901 and 20090806, little-endian, at offsets 0 and 4";
  const host::RegisteredFunction function = host::ReadRegistrationRecord(bytes);
  EXPECT_EQ(function.number, 1901);
  EXPECT_EQ(function.version, 20090806);
  EXPECT_EQ(function.name, "brixa_query");
  EXPECT_EQ(function.reserved, 0);
  EXPECT_NE(function.entry, nullptr);
  for (std::size_t i = host::kRegistrationRecordSize; i < sizeof bytes; ++i) ASSERT_EQ(bytes[i], 0xAB) << i;
}

// Each case runs in a fresh process, where the plug-in has found no host
// objects yet.
struct FreshProcessCase {
  const char* label;
  void (*run)(testing::ChildChecks& checks);
};

void PrintTo(const FreshProcessCase& c, std::ostream* os) { *os << c.label; }

class PluginShellDeathTest : public PluginShellTest, public ::testing::WithParamInterface<FreshProcessCase> {
 protected:
  void SetUp() override {
    PluginShellTest::SetUp();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

TEST_P(PluginShellDeathTest, BehavesInAFreshProcess) {
  EXPECT_EXIT(
      {
        testing::ChildChecks checks;
        GetParam().run(checks);
        checks.Exit();
      },
      ::testing::ExitedWithCode(0), "");
}

// A second root that offers no "proc_c" (context value 9): its log service
// takes the line, with the context found under the first root (value 7).
void RegisterUnder(HostObjects& host, testing::ChildChecks& checks, const std::string& which) {
  HostObjects::Settings without_proc_c;
  without_proc_c.offer_proc_c = false;
  without_proc_c.context_value = 9;
  HostObjects second(without_proc_c);
  SetIKnown()(static_cast<IKnown*>(second.root()));
  BizFunctionInfo record;
  GetBizFunctionsInfo()(0, &record);
  const std::vector<host::LogLine> lines = second.log_lines();
  checks.ExpectEq(lines.size(), 1u, "lines through the second root");
  if (lines.size() == 1) checks.ExpectEq(lines[0].context, 7, "context value of the line, found " + which);
  checks.ExpectEq(host.calls(),
                  host::CallLog{"root.Lookup(proc_c)", "proc_c.Lookup(context)", "ContextValue()"},
                  "calls of the first host");
}

void SecondRootKeepsTheFirstContext(testing::ChildChecks& checks) {
  HostObjects first;
  SetIKnown()(static_cast<IKnown*>(first.root()));
  RegisterUnder(first, checks, "under the first root");
}

// A null root makes no look-up and keeps the context.
void NullRootKeepsTheContext(testing::ChildChecks& checks) {
  HostObjects first;
  SetIKnown()(static_cast<IKnown*>(first.root()));
  SetIKnown()(nullptr);
  RegisterUnder(first, checks, "before the null root");
}

// The log service is found but there is no context: nothing is submitted
// and the record is released.
void RootWithoutProcCSubmitsNothing(testing::ChildChecks& checks) {
  HostObjects::Settings settings;
  settings.offer_proc_c = false;
  HostObjects host(settings);
  SetIKnown()(static_cast<IKnown*>(host.root()));
  BizFunctionInfo record;
  GetBizFunctionsInfo()(0, &record);
  checks.ExpectEq(host.log_lines().size(), 0u, "lines submitted");
  checks.ExpectEq(host.live_records(), 0, "records not released");
}

void NullRootBeforeAnyLineLosesIt(testing::ChildChecks& checks) {
  HostObjects host;
  SetIKnown()(static_cast<IKnown*>(host.root()));
  SetIKnown()(nullptr);
  BizFunctionInfo record;
  GetBizFunctionsInfo()(0, &record);
  checks.ExpectEq(host.log_lines().size(), 0u, "lines submitted");
}

INSTANTIATE_TEST_SUITE_P(Cases, PluginShellDeathTest,
                         ::testing::Values(FreshProcessCase{"SecondRootKeepsTheFirstContext",
                                                            SecondRootKeepsTheFirstContext},
                                           FreshProcessCase{"NullRootKeepsTheContext", NullRootKeepsTheContext},
                                           FreshProcessCase{"FirstRootWithoutProcCLeavesNoContext",
                                                            RootWithoutProcCSubmitsNothing},
                                           FreshProcessCase{"NullRootBeforeAnyLineLosesTheLines",
                                                            NullRootBeforeAnyLineLosesIt}),
                         [](const ::testing::TestParamInfo<FreshProcessCase>& info) {
                           return std::string(info.param.label);
                         });

TEST(PluginEntryTest, LibraryVersionIsTheBuildDate) {
  auto version = reinterpret_cast<GetLibVersionFn>(Entry("GetLibVersion"));
  const char* text = version();
  EXPECT_EQ(version(), text);
  EXPECT_TRUE(std::regex_match(text, std::regex("(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 1-3][0-9] [0-9]{4}")))
      << text;
}

TEST(PluginEntryTest, LifecycleNamesAreOneEmptyFunction) {
  void* start = Entry("OnStart");
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(Entry("OnStop"), start);
  EXPECT_EQ(Entry("OnUnload"), start);
  reinterpret_cast<LifecycleFn>(start)();
  reinterpret_cast<OnLoadFn>(Entry("OnLoad"))(nullptr);
}

TEST_F(PluginShellTest, RequestAtEndIsAnsweredEmptyWithoutTouchingTheDatabase) {
  host::PluginHost plugin(SuiteHost());
  ASSERT_TRUE(plugin.Load(PluginPath())) << plugin.error();
  plugin.Start();
  ASSERT_EQ(plugin.functions().size(), 1u);
  host::Request request("<r/>", 0, 0, /*at_end=*/1);
  host::Response response;
  EXPECT_EQ(plugin.Call(plugin.functions()[0], request, response), 0);
  EXPECT_THAT(response.calls(), ElementsAre("Begin()", "DefineField(out_param,S,1,4)", "PutText()"));
  EXPECT_EQ(response.out_param(), "");
  EXPECT_THAT(request.calls(), ElementsAre("AtEnd()"));
}

// bench and serve keep no history: the call is answered the same, and
// nothing of it is kept.
TEST_F(PluginShellTest, ObjectsWithoutHistoryAnswerAlikeAndKeepNoCalls) {
  host::PluginHost plugin(SuiteHost());
  ASSERT_TRUE(plugin.Load(PluginPath())) << plugin.error();
  plugin.Start();
  host::Request request("<r/>", 0, 0, /*at_end=*/1, /*keep_history=*/false);
  host::Response response(/*keep_history=*/false);
  EXPECT_EQ(plugin.Call(plugin.functions()[0], request, response), 0);
  EXPECT_EQ(response.out_param(), "");
  EXPECT_TRUE(response.calls().empty());
  EXPECT_TRUE(request.calls().empty());
}

}  // namespace
}  // namespace brixa

/*
 * Messages are written through the qzWrite functions and followed to a host double that records
 * each call and each delivered line. Start sets the scene in a fixed order: configuration file,
 * host objects, then the logger instance, whose creation reads the file. The configuration lies in
 * a temporary folder and time moves only by Advance, so reloads happen exactly when a test asks
 * for them. The logger and the attached host are shared by the whole process, which is why the
 * fixture resets both around its tests.
 */
#include "log/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "brixa/host_interfaces.h"
#include "host/harness/host_objects.h"
#include "support/folder_env.h"
#include "support/temp_dir.h"

namespace brixa {
namespace {

using host::HostObjects;
using ::testing::ElementsAre;
using testing::TempDir;

// The peropen and testpath keys are there so that creation finds nothing to report on standard
// output; only the level differs between tests.
std::string ConfigWithLevel(const std::string& level) {
  return "<if-config><log><loglevel>" + level +
         "</loglevel><peropen>0</peropen><testpath></testpath></log></if-config>";
}

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override { CQZLog::ResetForTesting(); }
  // The host is detached because HostObjects is a local of the test body and is gone by now;
  // pointers left behind would dangle into the next test.
  void TearDown() override {
    SetHostObjects(nullptr, nullptr);
    CQZLog::ResetForTesting();
  }

  // Starts the logger in the folder with the given configuration text (none
  // when empty) and the host attached.
  void Start(const std::string& config, HostObjects& host) {
    // A test that needs a file of another name writes it itself and passes an empty text, as the
    // one on the case of the name does.
    if (!config.empty()) dir_.Write("if-config.xml", config);
    SetHostObjects(static_cast<IKnown*>(host.root()), static_cast<HostContext*>(host.context()));
    log_ = CQZLog::GetInstance();
  }

  std::vector<int32_t> LevelsDelivered(HostObjects& host) {
    std::vector<int32_t> levels;
    for (const auto& line : host.log_lines()) levels.push_back(line.level);
    return levels;
  }

  TempDir dir_;
  // The host's current folder is a temporary one; the clock wraps during the tests.
  testing::ManualClockEnv env_{dir_.path(), 0xFFFFF000u};
  // The order of these members matters: env_ takes the path of dir_, and this one holds a pointer
  // to env_. Destruction runs the other way round, so the environment is uninstalled before the
  // clock and the folder go. The clock starts 4096 ticks below the 32-bit wrap, so an advance of
  // 10000 lands on 5904, a smaller number than the start. A reload check that compared plain times
  // instead of their unsigned difference would fail.
  ScopedEnv scoped_env_{&env_};
  CQZLog* log_ = nullptr;
};

struct ThresholdCase {
  const char* label;
  const char* config;  // empty: no file
  // Debug, warn, error and fatal arrive at the host as 0, 2, 3 and 4; there is no write function
  // for 1 in these tests.
  std::vector<int32_t> delivered;
};

class ThresholdTest : public LoggerTest, public ::testing::WithParamInterface<ThresholdCase> {};

TEST_P(ThresholdTest, PassesLevelsFromTheThresholdUp) {
  HostObjects host;
  ::testing::internal::CaptureStdout();
  // Creation prints a text for each missing key, and several of these configurations lack some.
  // The capture keeps that out of the test's own output.
  Start(GetParam().config, host);
  ::testing::internal::GetCapturedStdout();
  // A message below the threshold also returns 0, so the return value does not tell whether it was
  // delivered; only the host's lines do.
  EXPECT_EQ(qzWriteDebug(log_, "d"), 0);
  EXPECT_EQ(qzWriteWarn(log_, "w"), 0);
  EXPECT_EQ(qzWriteError(log_, "e"), 0);
  EXPECT_EQ(qzWriteFatal(log_, "f"), 0);
  EXPECT_EQ(LevelsDelivered(host), GetParam().delivered);
}

// A level passes when it is at or above the threshold, so 5 silences even fatal. An empty loglevel
// counts as 0 and lets everything through, while a missing key, a missing or malformed file and a
// foreign root element all leave the default of 3. Blanks around the number are ignored.
INSTANTIATE_TEST_SUITE_P(
    Levels, ThresholdTest,
    ::testing::Values(ThresholdCase{"NoFile", "", {3, 4}},
                      ThresholdCase{"Zero", "<if-config><log><loglevel>0</loglevel></log></if-config>", {0, 2, 3, 4}},
                      ThresholdCase{"Two", "<if-config><log><loglevel> 2 </loglevel></log></if-config>", {2, 3, 4}},
                      ThresholdCase{"Five", "<if-config><log><loglevel>5</loglevel></log></if-config>", {}},
                      ThresholdCase{"EmptyValue", "<if-config><log><loglevel/></log></if-config>", {0, 2, 3, 4}},
                      ThresholdCase{"NoLevelKey", "<if-config><log/></if-config>", {3, 4}},
                      ThresholdCase{"NotWellFormed", "<if-config><log>", {3, 4}},
                      ThresholdCase{"OtherRoot", "<config><log><loglevel>0</loglevel></log></config>", {3, 4}}),
    [](const ::testing::TestParamInfo<ThresholdCase>& info) { return std::string(info.param.label); });

TEST_F(LoggerTest, HandsOneRecordToTheHostInOrder) {
  HostObjects host;
  Start(ConfigWithLevel("0"), host);
  // Forgets whatever Start caused, so the list below begins with the first call made for the
  // message itself.
  host.Clear();
  EXPECT_EQ(qzWriteError(log_, "[%s]%d行 %s", "CQrySQL::Execute", 3, "正常"), 0);
  EXPECT_THAT(host.calls(), ElementsAre("root.Lookup(cloud.dlog)", "NewRecord()", "SetText()", "ContextValue()",
                                        "SetContextValue(7)", "Submit(0,3)", "Release()"));
  ASSERT_EQ(host.log_lines().size(), 1u);
  EXPECT_EQ(host.log_lines()[0].text, "[CQrySQL::Execute]3行 正常");
  EXPECT_EQ(host.log_lines()[0].context, 7);
  // Release was called once in the list above; a count of 0 confirms that no other record was left
  // alive.
  EXPECT_EQ(host.live_records(), 0);

  host.Clear();
  qzWriteError(log_, "again");
  EXPECT_EQ(host.calls().front(), "NewRecord()") << "the log service is looked up once";
}

TEST_F(LoggerTest, DroppedMessageReachesNoRecord) {
  HostObjects host;
  Start(ConfigWithLevel("3"), host);
  host.Clear();
  EXPECT_EQ(qzWriteDebug(log_, "%s", "dropped"), 0);
  // The service is looked up even for a message that is then dropped, so the lookup comes before
  // the level check. What the check saves is the record and its formatting.
  EXPECT_THAT(host.calls(), ElementsAre("root.Lookup(cloud.dlog)"));
}

// The operators' figure, not the header's constant: the level of the file
// takes effect ten seconds after the last reading.
constexpr uint32_t kTenSecondsMs = 10000;

TEST_F(LoggerTest, LevelIsReloadedAfterTenSeconds) {
  HostObjects host;
  Start(ConfigWithLevel("3"), host);
  dir_.Write("if-config.xml", ConfigWithLevel("0"));
  // At 9999 ms the old level 3 still holds and the debug message is dropped. One more millisecond
  // makes the interval full, and the very call that notices this reads the file and already obeys
  // the new level 0.
  env_.Advance(kTenSecondsMs - 1);
  qzWriteDebug(log_, "before");
  env_.Advance(1);
  qzWriteDebug(log_, "at ten seconds");
  ASSERT_EQ(host.log_lines().size(), 1u);
  EXPECT_EQ(host.log_lines()[0].text, "at ten seconds");
}

// Each reading starts the ten seconds again, and a log section without its
// level key gives the default level 3.
TEST_F(LoggerTest, EachReloadStartsTheTenSecondsAgain) {
  HostObjects host;
  Start(ConfigWithLevel("3"), host);
  dir_.Write("if-config.xml", ConfigWithLevel("0"));
  env_.Advance(kTenSecondsMs);
  qzWriteDebug(log_, "read at ten seconds");
  dir_.Write("if-config.xml", "<if-config><log><peropen>0</peropen><testpath></testpath></log></if-config>");
  // The second interval counts from the reading at 10000, not from creation: at 19999 level 0 is
  // still in force, and at 20000 the file without a level key is read and gives 3.
  env_.Advance(kTenSecondsMs - 1);
  qzWriteDebug(log_, "level 0 kept");
  env_.Advance(1);
  qzWriteDebug(log_, "dropped at level 3");
  EXPECT_EQ(log_->logLevel(), 3);
  ASSERT_EQ(host.log_lines().size(), 2u);
  EXPECT_EQ(host.log_lines()[0].text, "read at ten seconds");
  EXPECT_EQ(host.log_lines()[1].text, "level 0 kept");
}

TEST_F(LoggerTest, DeletedFileSetsTheDefaultAndOtherRootKeepsTheLevel) {
  HostObjects host;
  Start(ConfigWithLevel("0"), host);
  // The 5 in this file must not be taken. A foreign root leaves the level in force, here 0,
  // whereas a file that is gone puts the level back to 3, as the second half shows.
  dir_.Write("if-config.xml", "<other><log><loglevel>5</loglevel></log></other>");
  env_.Advance(kTenSecondsMs);
  qzWriteDebug(log_, "kept level 0");
  EXPECT_EQ(log_->logLevel(), 0);

  std::remove(dir_.File("if-config.xml").c_str());
  env_.Advance(kTenSecondsMs);
  qzWriteDebug(log_, "dropped at level 3");
  EXPECT_EQ(log_->logLevel(), 3);
  ASSERT_EQ(host.log_lines().size(), 1u);
  EXPECT_EQ(host.log_lines()[0].text, "kept level 0");
}

TEST_F(LoggerTest, FindsTheFileWhateverTheCaseOfItsName) {
  HostObjects host;
  dir_.Write("IF-CONFIG.Xml", ConfigWithLevel("0"));
  Start("", host);
  // A file that was not found would have given 3, so the 0 proves that this one was read.
  EXPECT_EQ(log_->logLevel(), 0);
}

TEST_F(LoggerTest, LongMessageIsCutToTheArea) {
  HostObjects host;
  Start(ConfigWithLevel("0"), host);
  // With 100 characters too many, the text keeps kMessageAreaSize - 1 of them, as the last place
  // is needed for the terminating zero. The call still reports success.
  std::string huge(CQZLog::kMessageAreaSize + 100, 'm');
  EXPECT_EQ(qzWriteDebug(log_, "%s", huge.c_str()), 0);
  ASSERT_EQ(host.log_lines().size(), 1u);
  EXPECT_EQ(host.log_lines()[0].text, huge.substr(0, CQZLog::kMessageAreaSize - 1));
}

TEST_F(LoggerTest, MissingHostPiecesLoseTheMessage) {
  struct Case {
    const char* label;
    HostObjects::Settings settings;
  };
  HostObjects::Settings no_service;
  no_service.offer_log_service = false;
  HostObjects::Settings no_record;
  no_record.records_available = false;
  for (const Case& c : {Case{"no log service", no_service}, Case{"no record", no_record}}) {
    // The log service is looked up once per logger, so each case needs a fresh one; otherwise the
    // result of an earlier host could carry over.
    CQZLog::ResetForTesting();
    HostObjects host(c.settings);
    Start(ConfigWithLevel("0"), host);
    EXPECT_EQ(qzWriteFatal(log_, "lost"), -1) << c.label;
    EXPECT_TRUE(host.log_lines().empty()) << c.label;
  }
}

TEST_F(LoggerTest, NoContextReleasesTheRecord) {
  HostObjects host;
  Start(ConfigWithLevel("0"), host);
  // The host is taken in two parts, and here only the context goes missing. Since the record is
  // normally created before the context is asked for, giving up at that point could leak it; the
  // count of live records guards against that.
  SetHostObjects(static_cast<IKnown*>(host.root()), nullptr);
  EXPECT_EQ(qzWriteError(log_, "lost"), -1);
  EXPECT_TRUE(host.log_lines().empty());
  EXPECT_EQ(host.live_records(), 0);
}

TEST_F(LoggerTest, BeforeTheHostIsKnownNothingIsWrittenAnywhere) {
  dir_.Write("if-config.xml", ConfigWithLevel("0"));
  log_ = CQZLog::GetInstance();
  // Without a host, even a fatal message returns -1 and leaves no fallback file. That file is
  // written for a host call that throws, not for a host that is absent.
  EXPECT_EQ(qzWriteFatal(log_, "nowhere"), -1);
  EXPECT_EQ(qzWriteDebug(log_, "nowhere"), -1);
  EXPECT_FALSE(Env::Default()->FileExists(dir_.File("TevoError.log")));
}

TEST_F(LoggerTest, FailingCallIsReportedAtLevelFour) {
  HostObjects::Settings settings;
  std::atomic<int> texts{0};
  settings.on_set_text = [&](const char*) {
    // Only the first SetText throws. The warning is lost, but the report about it goes through the
    // same host and succeeds, so the single line has level 4 instead of 2.
    if (texts++ == 0) throw std::runtime_error("host failure");
  };
  HostObjects host(settings);
  Start(ConfigWithLevel("0"), host);
  qzWriteWarn(log_, "first fails");
  ASSERT_EQ(host.log_lines().size(), 1u);
  EXPECT_EQ(host.log_lines()[0].level, 4);
  EXPECT_EQ(host.log_lines()[0].text, "[qzWriteWarn]发生错误！");
}

TEST_F(LoggerTest, FailingFatalCallWritesTheFallbackLine) {
  HostObjects::Settings settings;
  // Here SetText throws each time, so the level 4 report fails as well and the fallback file is
  // the last resort.
  settings.on_set_text = [](const char*) { throw std::runtime_error("host failure"); };
  HostObjects host(settings);
  Start(ConfigWithLevel("0"), host);
#ifdef _WIN32
  const std::string fallback = "C:\\TevoError.log";
#else
  const std::string fallback = dir_.File("TevoError.log");
#endif
  // The file is appended to, so a leftover from an earlier run would put more than one line into
  // the comparison.
  std::remove(fallback.c_str());
  qzWriteDebug(log_, "fails, and so does its report");
  std::string line = testing::ReadBytes(fallback);
  // Removed at once, because on Windows it lies outside the temporary folder and nothing else
  // would clean it up.
  std::remove(fallback.c_str());
  // The 0 stands directly before the year, as in 02026-12-22. The dot does not match a line end
  // and the whole text must match, so exactly one line is accepted.
  EXPECT_TRUE(std::regex_match(line, std::regex("0\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d   (.+)\r\n")))
      << line;
  EXPECT_NE(line.find("写日志异常！"), std::string::npos);
}

TEST_F(LoggerTest, CreationReportsAnUnreadableFileOnStandardOutput) {
  HostObjects host;
  ::testing::internal::CaptureStdout();
  Start("", host);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[CQZLog::GetPerfomConfig]出现严重异常！[CQZLog::GetPerfomConfig]出现严重异常！");
}

// The two creation-time reads of the log section report each missing key on
// standard output, one text per read that finds its key missing.
struct CreationCase {
  const char* label;
  const char* config;
  int reports;
};

// GoogleTest calls this to print a parameter; without it the struct would be shown as raw bytes.
void PrintTo(const CreationCase& c, std::ostream* os) { *os << c.label; }

class CreationTest : public LoggerTest, public ::testing::WithParamInterface<CreationCase> {};

TEST_P(CreationTest, ReportsEachMissingLogKeyOnStandardOutput) {
  HostObjects host;
  ::testing::internal::CaptureStdout();
  Start(GetParam().config, host);
  std::string expected;
  for (int i = 0; i < GetParam().reports; ++i) expected += "[CQZLog::GetPerfomConfig]出现严重异常！";
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), expected);
}

// An empty testpath counts as present. The perfile key is needed only when peropen is 1, and a
// missing loglevel is not reported, as AllKeys has none and expects 0. LevelOnly lacks both
// peropen and testpath, hence 2.
INSTANTIATE_TEST_SUITE_P(
    Keys, CreationTest,
    ::testing::Values(
        CreationCase{"NoLogSection", "<if-config/>", 2},
        CreationCase{"LevelOnly", "<if-config><log><loglevel>0</loglevel></log></if-config>", 2},
        CreationCase{"NoTestPath", "<if-config><log><peropen>0</peropen></log></if-config>", 1},
        CreationCase{"NoPerOpen", "<if-config><log><testpath/></log></if-config>", 1},
        CreationCase{"PerOpenWithoutPerFile", "<if-config><log><peropen>1</peropen><testpath/></log></if-config>", 1},
        CreationCase{"AllKeys",
                     "<if-config><log><peropen>1</peropen><perfile>p</perfile><testpath>t</testpath></log></if-config>",
                     0},
        CreationCase{"PerOpenZeroNeedsNoPerFile", "<if-config><log><peropen>0</peropen><testpath/></log></if-config>",
                     0}),
    [](const ::testing::TestParamInfo<CreationCase>& info) { return std::string(info.param.label); });

TEST(WriteFileTest, AppendsOneLineAndSkipsAFileThatCannotOpen) {
  TempDir dir;
  std::string path = dir.File("fallback.log");
  CQZLog::WriteFile("0", "2026-12-22 10:00:00 ", "写日志异常！", path.c_str());
  CQZLog::WriteFile("a", "b", "c", path.c_str());
  // WriteFile puts two blanks before the text. The first stamp ends in a blank of its own, which
  // makes three, while the second line shows the plain form.
  EXPECT_EQ(testing::ReadBytes(path), "02026-12-22 10:00:00   写日志异常！\r\nab  c\r\n");
  CQZLog::WriteFile("a", "b", "c", dir.File("missing/fallback.log").c_str());
  EXPECT_FALSE(Env::Default()->FileExists(dir.File("missing")));
}

#ifndef _WIN32
TEST(WriteFileTest, FailedWriteIsReportedOnStandardOutput) {
  ::testing::internal::CaptureStdout();
  // This device opens normally and fails only when written to, so it reaches the error path behind
  // a successful open.
  CQZLog::WriteFile("0", "stamp ", "text", "/dev/full");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[CQZLog::WriteFile]出现严重异常！");
}
#endif

}  // namespace
}  // namespace brixa

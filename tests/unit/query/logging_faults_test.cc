// The logger under pressure as the query service meets it: host pieces that
// are missing or fail never change a reply, a last-resort line that cannot
// be written is given up, and a message is cut exactly at the logger's area.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "brixa/host_interfaces.h"
#include "host/harness/host_objects.h"
#include "log/log.h"
#include "query/interface_ctrl.h"
#include "scripted_query_test.h"

namespace brixa {
namespace {

using host::HostObjects;
using testing::kOneRowAnswer;
using testing::kOneRowReply;

const char kNoNameReply[] = "<DATAPACKET><ErrorMsg code=\"-1\" msg=\"传入报文格式有误，无查询名\"/></DATAPACKET>";

struct HostFault {
  const char* label;
  HostObjects::Settings settings;
  bool context;  // the host context is still there
};

void PrintTo(const HostFault& c, std::ostream* os) { *os << c.label; }

std::vector<HostFault> HostFaults() {
  HostObjects::Settings no_service;
  no_service.offer_log_service = false;
  HostObjects::Settings no_record;
  no_record.records_available = false;
  HostObjects::Settings failing;
  failing.on_set_text = [](const char*) { throw std::runtime_error("host failure"); };
  return {{"NoLogService", no_service, true},
          {"NoRecord", no_record, true},
          {"ContextGone", HostObjects::Settings(), false},
          {"EveryRecordFailsAndTheFallbackCannotOpen", failing, true}};
}

class HostFaultTest : public testing::ScriptedQueryTest, public ::testing::WithParamInterface<HostFault> {
 protected:
  // Where the last-resort line of the logger goes, blocked by a folder of
  // that name for the test.
  std::string FallbackPath() const {
#ifdef _WIN32
    return "C:\\TevoError.log";
#else
    return folder_.File("TevoError.log");
#endif
  }
  void SetUp() override {
    testing::ScriptedQueryTest::SetUp();
    std::filesystem::remove_all(FallbackPath());
    std::filesystem::create_directory(FallbackPath());
  }
  void TearDown() override {
    std::filesystem::remove_all(FallbackPath());
    testing::ScriptedQueryTest::TearDown();
  }
};

TEST_P(HostFaultTest, RepliesStayTheSameAndNothingIsLeftBehind) {
  HostObjects host(GetParam().settings);
  CQZLog::ResetForTesting();
  SetHostObjects(static_cast<IKnown*>(host.root()),
                 GetParam().context ? static_cast<HostContext*>(host.context()) : nullptr);
  EXPECT_EQ(ReplyToInstantQuery(kOneRowAnswer), kOneRowReply);
  EXPECT_EQ(CInterfaceCtrl::QueryData("<q queryCondition=\"x\"/>"), kNoNameReply);
  EXPECT_TRUE(host.log_lines().empty());
  EXPECT_TRUE(std::filesystem::is_empty(FallbackPath()));
}

INSTANTIATE_TEST_SUITE_P(Cases, HostFaultTest, ::testing::ValuesIn(HostFaults()),
                         [](const ::testing::TestParamInfo<HostFault>& info) { return std::string(info.param.label); });

class LoggerPressureTest : public testing::LoggedTest {};

// A record that the host handed out goes back to it also when one of the
// host's own operations throws while the message is written.
TEST_F(LoggerPressureTest, RecordIsReleasedWhenTheHostThrowsWhileWriting) {
  HostObjects::Settings failing;
  failing.on_set_text = [](const char*) { throw std::runtime_error("host failure"); };
  HostObjects host(failing);
  CQZLog::ResetForTesting();
  SetHostObjects(static_cast<IKnown*>(host.root()), static_cast<HostContext*>(host.context()));
  EXPECT_EQ(qzWriteError(CQZLog::GetInstance(), "%s", "lost"), -1);
  EXPECT_EQ(host.live_records(), 0);
}

TEST_F(LoggerPressureTest, MessageThatFillsTheAreaArrivesWholeAndOneByteMoreIsCut) {
  const std::string fills(CQZLog::kMessageAreaSize - 1, 'm');
  EXPECT_EQ(qzWriteError(CQZLog::GetInstance(), "%s", fills.c_str()), 0);
  EXPECT_EQ(qzWriteError(CQZLog::GetInstance(), "%s%s", fills.c_str(), "x"), 0);
  EXPECT_EQ(LogTexts(3), std::vector<std::string>(2, fills));
}

}  // namespace
}  // namespace brixa

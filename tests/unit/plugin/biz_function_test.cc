/*
 * Runs RunBizFunction against the harness's request, response and host objects, and checks the
 * order of the calls made on them, the reply and the log lines. The fixture writes the
 * configuration, resets the log and hands over the host objects before each test, then takes them
 * back afterwards. Its clock moves only when a handler advances it, so the logged times are exact.
 * The OnceGate tests stand apart from the fixture and check that the work runs once, whether eight
 * threads come together or the work throws.
 */
#include "plugin/biz_function.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/harness/host_objects.h"
#include "log/log.h"
#include "support/folder_env.h"
#include "support/temp_dir.h"

namespace brixa {
namespace {

using host::HostObjects;
using host::Request;
using host::Response;
using ::testing::ElementsAre;

class RunBizFunctionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("if-config.xml", "<if-config><log><loglevel>0</loglevel></log></if-config>");
    CQZLog::ResetForTesting();
    SetHostObjects(static_cast<IKnown*>(host_.root()), static_cast<HostContext*>(host_.context()));
  }
  void TearDown() override {
    // TearDown runs before the fixture's members are destroyed, so the pointers into host_ are
    // withdrawn while host_ still lives.
    SetHostObjects(nullptr, nullptr);
    CQZLog::ResetForTesting();
  }

  void Run(Request& request, const BizHandler& handler) {
    RunBizFunction("brixa_query", static_cast<RequestUnpacker*>(request.object()),
                   static_cast<ResponsePacker*>(response_.object()), handler, [] { return std::string("failed"); });
  }

  std::vector<std::string> LogTexts() {
    std::vector<std::string> texts;
    for (const auto& line : host_.log_lines()) texts.push_back(line.text);
    return texts;
  }

  // Declared before env_, which takes its path: members are built in the order of their
  // declaration.
  testing::TempDir dir_;
  // Just before the 32-bit count wraps.
  // The host's folder holds a configuration at debug level.
  testing::ManualClockEnv env_{dir_.path(), 0xFFFFFFFEu};
  // Holds a pointer to env_, so it is declared after it and destroyed before it.
  ScopedEnv scoped_env_{&env_};
  HostObjects host_;
  Response response_;
};

TEST_F(RunBizFunctionTest, PassesTheRequestAndWritesTheReply) {
  Request request("<q queryName=\"x\"/>", 12, -3);
  std::string seen;
  Run(request, [&](const std::string& in, std::string& out) {
    seen = in;
    out = "reply";
    // The count goes from 0xFFFFFFFE to 5; the 7 expected below is their difference modulo 2^32.
    env_.Advance(7);
    return 0;
  });
  EXPECT_EQ(seen, "<q queryName=\"x\"/>");
  EXPECT_THAT(request.calls(),
              ElementsAre("AtEnd()", "ReadText(in_param)", "ReadInt(corporationId)", "ReadInt(departmentId)"));
  // The width is the reply's length plus one: "reply" has 5 bytes, so 6.
  EXPECT_THAT(response_.calls(), ElementsAre("Begin()", "DefineField(out_param,S,6,4)", "PutText()"));
  EXPECT_EQ(response_.out_param(), "reply");
  // The handler took 7 ms, across the wrap of the clock.
  EXPECT_THAT(LogTexts(), ElementsAre("[brixa_query][公司id=12][部门id=-3]输入参数(in_param): <q queryName=\"x\"/>",
                                      "[brixa_query]输出参数(out_param): reply", "[brixa_query]执行时间: 7"));
}

// brixa-host call writes the reply from inside PutText, while the plug-in's
// text is valid, so that the host keeps no copy of a big reply.
TEST_F(RunBizFunctionTest, AResponseWithATextSinkGetsTheReplyAndKeepsNoCopy) {
  Request request("<q/>", 0, 0);
  std::vector<std::string> handed;
  Response sinking(true, [&](std::string_view text) { handed.emplace_back(text); });
  RunBizFunction("brixa_query", static_cast<RequestUnpacker*>(request.object()),
                 static_cast<ResponsePacker*>(sinking.object()),
                 [](const std::string&, std::string& out) {
                   out = "reply 甲";
                   return 0;
                 },
                 [] { return std::string("failed"); });
  EXPECT_THAT(handed, ElementsAre("reply 甲"));
  EXPECT_EQ(sinking.out_param(), "");
  // In GBK the reply is 6 ASCII bytes and a pair, 8 in all, so the width is 9.
  EXPECT_THAT(sinking.calls(), ElementsAre("Begin()", "DefineField(out_param,S,9,4)", "PutText()"));
}

TEST_F(RunBizFunctionTest, ReaderAtEndReadsNothingAndCallsNoHandler) {
  Request request("ignored", 1, 2, /*at_end=*/1);
  bool called = false;
  Run(request, [&](const std::string&, std::string&) {
    called = true;
    return 0;
  });
  EXPECT_FALSE(called);
  EXPECT_THAT(request.calls(), ElementsAre("AtEnd()"));
  // The reply is still written when nothing was read: an empty one, with width 0 + 1.
  EXPECT_THAT(response_.calls(), ElementsAre("Begin()", "DefineField(out_param,S,1,4)", "PutText()"));
  EXPECT_EQ(response_.out_param(), "");
  EXPECT_THAT(LogTexts(), ElementsAre("[brixa_query]输出参数(out_param): ", "[brixa_query]执行时间: 0"));
}

TEST_F(RunBizFunctionTest, WidthCountsTheBytesOfAGbkReply) {
  Request request("", 0, 0);
  Run(request, [](const std::string&, std::string& out) {
    out = "正常ok";
    return 0;
  });
  // Two pairs and two ASCII letters make 6 bytes, plus one gives 7; counted in UTF-8 it would be
  // 9.
  EXPECT_THAT(response_.calls(), ElementsAre("Begin()", "DefineField(out_param,S,7,4)", "PutText()"));
}

TEST_F(RunBizFunctionTest, HandlerThatThrowsLeavesTheFailureReply) {
  Request request("<q/>", 0, 0);
  Run(request, [](const std::string&, std::string& out) -> int32_t {
    // Set before the throw to show that a half-made reply is replaced by the failure text and not
    // sent.
    out = "half";
    throw std::runtime_error("below the wrapper");
  });
  EXPECT_EQ(response_.out_param(), "failed");
  EXPECT_THAT(response_.calls(), ElementsAre("Begin()", "DefineField(out_param,S,7,4)", "PutText()"));
}

// The work goes on until all eight callers have come to the gate, so seven
// of them arrive while it runs; each must return only after it has finished.
TEST(OnceGateTest, EightFirstCallersRunTheWorkOnceAndWaitForIt) {
  constexpr int kCallers = 8;
  OnceGate gate;
  std::mutex mutex;
  std::condition_variable arrival;
  int arrived = 0;
  int runs = 0;
  int arrived_when_finished = 0;
  bool finished = false;
  int returned_unfinished = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < kCallers; ++i) {
    threads.emplace_back([&] {
      {
        // The lock is left before gate.Run, since the work takes the same mutex and would
        // otherwise block on its own thread.
        std::lock_guard<std::mutex> guard(mutex);
        ++arrived;
        arrival.notify_all();
      }
      gate.Run([&] {
        std::unique_lock<std::mutex> guard(mutex);
        ++runs;
        // Waiting releases the mutex, which lets the later callers count themselves in; without
        // that the work would never end.
        arrival.wait(guard, [&] { return arrived == kCallers; });
        arrived_when_finished = arrived;
        finished = true;
      });
      std::lock_guard<std::mutex> guard(mutex);
      // Counts a caller that came back from the gate while the work was still running.
      if (!finished) ++returned_unfinished;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(arrived_when_finished, kCallers);
  EXPECT_EQ(returned_unfinished, 0);
  EXPECT_TRUE(gate.done());
}

TEST(OnceGateTest, WorkThatThrowsCountsAsDone) {
  OnceGate gate;
  int runs = 0;
  EXPECT_THROW(gate.Run([&] {
    ++runs;
    throw std::runtime_error("bootstrap failed");
  }),
               std::runtime_error);
  // The first run threw, yet the gate counts as passed: this work is skipped and runs stays 1.
  gate.Run([&] { ++runs; });
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace brixa

/*
 * Checks how a request's outcome is recorded and written out as an ErrorMsg element or a whole
 * DATAPACKET reply. The fixture tests set errors and read the text back on the thread that runs
 * them, starting from a reset status. The last test runs two threads whose steps are ordered by
 * promises, so that one reads its status after the other has failed.
 */
#include "query/request_status.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

namespace brixa {
namespace {

class RequestStatusTest : public ::testing::Test {
 protected:
  // These tests share one thread, so an error left by one of them would otherwise show up in the
  // next.
  void SetUp() override { ResetRequestStatus(); }
};

TEST_F(RequestStatusTest, NormalStatusElement) {
  EXPECT_EQ(BuildStatusElement(), "<ErrorMsg code=\"0\" msg=\"正常\"/>");
}

TEST_F(RequestStatusTest, LastErrorDecidesTheMessage) {
  SetRequestError("first");
  SetRequestError("查询失败，错误消息：ORA-00942");
  EXPECT_EQ(BuildStatusElement(), "<ErrorMsg code=\"-1\" msg=\"查询失败，错误消息：ORA-00942\"/>");
}

// Only '&', '<' and '"' are escaped: '>' and the apostrophe stay.
TEST_F(RequestStatusTest, FailureReplyEscapesTheMessageAndResets) {
  SetRequestError("不支持查询名：a\"b&c<d>e'f&amp;");
  EXPECT_EQ(BuildFailureReply(),
            "<DATAPACKET><ErrorMsg code=\"-1\" msg=\"不支持查询名：a&quot;b&amp;c&lt;d>e'f&amp;amp;\"/></DATAPACKET>");
  // The first call cleared the error, so a second call with no new error reports code 0.
  EXPECT_EQ(BuildFailureReply(), "<DATAPACKET><ErrorMsg code=\"0\" msg=\"正常\"/></DATAPACKET>");
}

// Two requests on two threads, interleaved step by step: each thread's
// failure stays in its own status.
TEST(RequestStatusThreadsTest, EachThreadHasItsOwnStatus) {
  std::promise<void> firstFailed;
  std::promise<void> secondFailed;
  std::string firstElement;
  std::string secondBefore;
  std::string secondElement;

  std::thread first([&] {
    RequestStatusScope request;
    SetRequestError("first failed");
    firstFailed.set_value();
    // By now the other thread has set its error too; a shared status would read "second failed"
    // here.
    secondFailed.get_future().wait();
    firstElement = BuildStatusElement();
  });
  std::thread second([&] {
    RequestStatusScope request;
    firstFailed.get_future().wait();
    secondBefore = BuildStatusElement();
    SetRequestError("second failed");
    secondFailed.set_value();
    secondElement = BuildStatusElement();
  });
  // Joining puts the threads' writes to the strings before the reads below.
  first.join();
  second.join();

  EXPECT_EQ(secondBefore, "<ErrorMsg code=\"0\" msg=\"正常\"/>");
  EXPECT_EQ(firstElement, "<ErrorMsg code=\"-1\" msg=\"first failed\"/>");
  EXPECT_EQ(secondElement, "<ErrorMsg code=\"-1\" msg=\"second failed\"/>");
  EXPECT_EQ(CurrentRequestStatus().code, kStatusNormal) << "nothing leaks outside the requests";
}

}  // namespace
}  // namespace brixa

// The time stamps of printed log records: UTC dates of the Gregorian
// calendar (leap years of every kind, before and after 1970) to the
// millisecond.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "host/cli/startup.h"

namespace brixa::host {
namespace {

struct Stamp {
  int64_t milliseconds_since_epoch;
  std::string text;
};

class TimeStampTest : public ::testing::TestWithParam<Stamp> {};

TEST_P(TimeStampTest, IsTheUtcTimeToTheMillisecond) {
  const std::chrono::system_clock::time_point time{std::chrono::milliseconds(GetParam().milliseconds_since_epoch)};
  EXPECT_EQ(TimeStamp(time), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Times, TimeStampTest,
                         ::testing::Values(Stamp{0, "1970-01-01T00:00:00.000Z "},
                                           Stamp{-1, "1969-12-31T23:59:59.999Z "},
                                           Stamp{951782400000, "2000-02-29T00:00:00.000Z "},
                                           Stamp{4107542399999, "2100-02-28T23:59:59.999Z "},
                                           Stamp{4107542400000, "2100-03-01T00:00:00.000Z "},
                                           Stamp{1798228683123, "2026-12-25T19:58:03.123Z "},
                                           Stamp{1709164800000, "2024-02-29T00:00:00.000Z "}));

}  // namespace
}  // namespace brixa::host

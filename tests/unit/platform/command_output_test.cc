/*
 * Chosen bytes take the place of a command's reads, to check how CommandOutput carries each one
 * into the caller's area.
 */
#include "platform/command_output.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace brixa {
namespace {

// Accept is told no length; the bytes must fit the read area.
void Read(CommandOutput& out, const std::string& bytes) {
  std::memcpy(out.read_area(), bytes.data(), bytes.size());
  out.Accept();
}

TEST(CommandOutputTest, LeavesAreaUntouchedUntilARead) {
  char area[8] = "keep";
  CommandOutput out(area, sizeof area);
  EXPECT_STREQ(area, "keep");
}

TEST(CommandOutputTest, ShortReadAfterLongKeepsTheLongTail) {
  char area[16] = {};
  CommandOutput out(area, sizeof area);
  Read(out, "abcdefgh");
  // XY replaces only ab, and no zero is written after it, so cdefgh stays.
  Read(out, "XY");
  EXPECT_STREQ(area, "XYcdefgh");
}

TEST(CommandOutputTest, CutsToAreaSizeLessOne) {
  char area[5];
  // With no zero beforehand, the comparison holds only if CommandOutput ends the text at area[4].
  std::memset(area, '#', sizeof area);
  CommandOutput out(area, sizeof area);
  Read(out, std::string(CommandOutput::kReadSize, 'z'));
  EXPECT_STREQ(area, "zzzz");
}

TEST(CommandOutputTest, FullReadStaysTerminatedInsideTheReadArea) {
  char area[2048];
  CommandOutput out(area, sizeof area);
  Read(out, std::string(CommandOutput::kReadSize, 'q'));
  EXPECT_EQ(std::strlen(area), CommandOutput::kReadSize);
}

}  // namespace
}  // namespace brixa

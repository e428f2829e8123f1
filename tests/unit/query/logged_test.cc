/*
 * Gives a test a new logger configured from a temporary folder and host objects that record its
 * lines, and detaches both afterwards.
 */
#include "logged_test.h"

#include "log/log.h"

namespace brixa::testing {

void LoggedTest::SetUp() {
  folder_.Write("if-config.xml",
                "<if-config><log><loglevel>0</loglevel><peropen>0</peropen><testpath></testpath></log></if-config>");
  CQZLog::ResetForTesting();
  SetHostObjects(static_cast<IKnown*>(host_.root()), static_cast<HostContext*>(host_.context()));
}

void LoggedTest::TearDown() {
  // host_ dies with the fixture, so the global pointers to it are cleared first.
  SetHostObjects(nullptr, nullptr);
  CQZLog::ResetForTesting();
}

std::vector<std::string> LoggedTest::LogTexts(int32_t level) const {
  std::vector<std::string> texts;
  for (const host::LogLine& line : host_.log_lines()) {
    if (line.level == level) texts.push_back(line.text);
  }
  return texts;
}

}  // namespace brixa::testing

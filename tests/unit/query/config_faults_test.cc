// if-config.xml at the parser's limits, read as the first request reads it:
// the logger's reads as it is made, then LoadDbConfig with its write-back,
// on a thread with a host's 1 MiB stack. A file nested past the bound or
// holding a reference to U+0000 is refused as not well-formed and left as it
// is, like a request or an answer; a rewrite keeps the texts it carries over.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "db/db_settings.h"
#include "log/log.h"
#include "datapacket/xml_document.h"
#include "scripted_query_test.h"
#include "support/temp_dir.h"

namespace brixa {
namespace {

const char kDb[] =
    "<db><dbname>orcl</dbname><username>u</username><password>tiger</password><encryptkey>k</encryptkey></db>";

// The root element is at depth 1; `other` is its second section.
std::string ConfigWith(const std::string& other) {
  return "<if-config><log><loglevel>0</loglevel><peropen>0</peropen><testpath/></log>" + std::string(kDb) + other +
         "</if-config>";
}

std::string NestedTo(int depth) {
  std::string text;
  for (int level = 2; level <= depth; ++level) text += "<x>";
  for (int level = 2; level <= depth; ++level) text += "</x>";
  return text;
}

// The logger made afresh and the settings loaded, on a host's stack.
int32_t LoadOnAHostStack(const std::string& path) {
  int32_t result = 1;
  testing::RunOnHostStack([&] {
    CQZLog::ResetForTesting();
    CQZLog::GetInstance();
    result = LoadDbConfig(path);
  });
  return result;
}

class ConfigFaultsTest : public testing::LoggedTest {};

TEST_F(ConfigFaultsTest, FileAtTheDepthLimitLoadsAndIsWrittenBack) {
  const std::string path = folder_.Write("if-config.xml", ConfigWith(NestedTo(kMaxXmlDepth)));
  EXPECT_EQ(LoadOnAHostStack(path), 0);
  EXPECT_EQ(DbSettings::GetInstance().password, "tiger");
  EXPECT_EQ(testing::ReadBytes(path).find("<password>tiger</password>"), std::string::npos);
}

// Run in a child process, so that a stack overflow fails this test alone.
TEST_F(ConfigFaultsTest, DeeperFilesAreRefusedAndLeftAsTheyAre) {
  for (int depth : {kMaxXmlDepth + 1, 10000, 100000}) {
    const std::string bytes = ConfigWith(NestedTo(depth));
    const std::string path = folder_.Write("if-config.xml", bytes);
    const auto refused_and_kept = [&] { return LoadOnAHostStack(path) == -1 && testing::ReadBytes(path) == bytes; };
    EXPECT_EXIT(testing::ExitRemovingTempDirs(refused_and_kept() ? 0 : 1), ::testing::ExitedWithCode(0), "")
        << depth << " levels";
  }
}

// Written back, the NUL byte would end the file for the next reader.
TEST_F(ConfigFaultsTest, ReferenceToNulIsRefusedAndTheFileLeftAsItIs) {
  for (const std::string& bytes : {ConfigWith("<note>a&#0;b</note>"), ConfigWith("<note a=\"&#x0;\"/>")}) {
    const std::string path = folder_.Write("if-config.xml", bytes);
    EXPECT_EQ(LoadOnAHostStack(path), -1) << bytes;
    EXPECT_EQ(testing::ReadBytes(path), bytes);
  }
}

// A file written on Windows ends its lines, and so the lines of a text, in
// CR LF. The rewrite that encrypts the password carries the key text over:
// were a CR added before each LF there, the next start would decrypt the
// password under another key.
TEST_F(ConfigFaultsTest, KeyTextOnLinesOfItsOwnSurvivesTheRewrite) {
  const std::string key = "\r\n\t\t\tkey1\r\n\t\t";
  const std::string path =
      folder_.Write("if-config.xml",
                    "<if-config>\r\n\t<db><dbname>orcl</dbname><username>u</username><password>tiger</password>"
                    "<encryptkey>" +
                        key + "</encryptkey></db>\r\n</if-config>\r\n");
  ASSERT_EQ(LoadOnAHostStack(path), 0);
  DbSettings::GetInstance() = DbSettings();
  EXPECT_EQ(LoadOnAHostStack(path), 0);
  EXPECT_EQ(DbSettings::GetInstance().encryptkey, key);
  EXPECT_EQ(DbSettings::GetInstance().password, "tiger");
}

}  // namespace
}  // namespace brixa

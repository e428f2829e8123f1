#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/command_output.h"
#include "platform/platform.h"
#include "support/programs.h"
#include "support/temp_dir.h"

namespace brixa {
namespace {

using testing::ReadBytes;
using testing::TempDir;
namespace fs = std::filesystem;

Env* env() { return Env::Default(); }

TEST(EnvFilesTest, CurrentDirectoryIsTheProcessFolder) {
  EXPECT_EQ(fs::path(env()->CurrentDirectory()), fs::current_path());
}

TEST(EnvFilesTest, TickCountDoesNotGoBack) {
  uint32_t first = env()->TickCount();
  uint32_t second = env()->TickCount();
  // The unsigned difference stays small even if the counter wraps between the two readings, while
  // a step back by 1 would give 4294967295 and fail.
  EXPECT_LE(static_cast<uint32_t>(second - first), 60000u);
}

TEST(EnvFilesTest, ExistsListCopyRenameRemove) {
  TempDir dir;
  std::string a = dir.Write("a.txt", "alpha\r\n\0beta");
  std::string b = dir.File("b.txt");
  EXPECT_TRUE(env()->FileExists(a));
  EXPECT_FALSE(env()->FileExists(b));

  ASSERT_TRUE(env()->CopyFileTo(a, b));
  EXPECT_EQ(ReadBytes(b), ReadBytes(a));
  EXPECT_FALSE(env()->CopyFileTo(dir.File("missing"), dir.File("c.txt")));

  std::vector<std::string> names = env()->ListDirectory(dir.path());
  // Sorted so that the test does not depend on the order of the listing. The comparison also shows
  // that the entries for the folder itself and its parent are left out.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_TRUE(env()->ListDirectory(dir.File("missing")).empty());

  // After the copy both files were equal; b gets a text of its own so that the rename can be seen
  // to replace the existing a.
  dir.Write("b.txt", "replaced");
  std::string reason;
  ASSERT_TRUE(env()->RenameFile(b, a, &reason)) << reason;
  EXPECT_EQ(ReadBytes(a), "replaced");
  EXPECT_FALSE(env()->FileExists(b));

  EXPECT_TRUE(env()->RemoveFile(a));
  EXPECT_FALSE(env()->FileExists(a));
  EXPECT_FALSE(env()->RemoveFile(a));
}

TEST(EnvFilesTest, NewFileBesideIsANewFileOfItsOwnEachTime) {
  TempDir dir;
  const std::string beside = dir.Write("cfg.xml", "<a/>");
  std::string first_path;
  std::string second_path;
  std::string reason;
  std::unique_ptr<WritableFile> first = env()->NewFileBeside(beside, &first_path, &reason);
  // Asked for while the first file is still open and empty, so the second call must pick another
  // name instead of reusing that one.
  std::unique_ptr<WritableFile> second = env()->NewFileBeside(beside, &second_path, &reason);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first_path, second_path);
  EXPECT_EQ(fs::path(first_path).parent_path(), fs::path(beside).parent_path());
  // A search from the end limited to position 0 is a test for a prefix: the new name is the full
  // old path, then the marker, then something of its own.
  EXPECT_EQ(first_path.rfind(beside + kNewFileMarker, 0), 0u) << first_path;
  EXPECT_TRUE(first->Append("line 1\r\n", &reason)) << reason;
  // The explicit length keeps the leading zero byte, which a plain literal would end at. The file
  // then holds 8 + 4 = 12 bytes.
  EXPECT_TRUE(first->Append(std::string("\0two", 4), &reason)) << reason;
  EXPECT_TRUE(first->Sync(&reason)) << reason;
  EXPECT_TRUE(first->Close(&reason)) << reason;
  EXPECT_TRUE(second->Close(&reason)) << reason;
  EXPECT_EQ(ReadBytes(first_path), std::string("line 1\r\n\0two", 12));
  EXPECT_EQ(ReadBytes(second_path), "");
  EXPECT_EQ(ReadBytes(beside), "<a/>");
  std::string unchanged = "unchanged";
  // On failure the path argument keeps its old value, so a caller cannot take it for the name of a
  // new file.
  EXPECT_EQ(env()->NewFileBeside(dir.File("no-such-folder/x"), &unchanged, nullptr), nullptr);
  EXPECT_EQ(unchanged, "unchanged");
}

TEST(EnvFilesTest, OpenForRewriteChangesNothingUntilWritten) {
  TempDir dir;
  const std::string path = dir.Write("cfg.xml", "old content that is longer");
  std::string reason;
  std::unique_ptr<WritableFile> file = env()->OpenForRewrite(path, &reason);
  ASSERT_NE(file, nullptr) << reason;
  EXPECT_EQ(ReadBytes(path), "old content that is longer");
  EXPECT_TRUE(file->Append("new", &reason)) << reason;
  EXPECT_EQ(ReadBytes(path), "new content that is longer");
  EXPECT_TRUE(file->Sync(&reason)) << reason;
  EXPECT_TRUE(file->Close(&reason)) << reason;
  EXPECT_EQ(ReadBytes(path), "new content that is longer");
  EXPECT_EQ(env()->OpenForRewrite(dir.File("missing.xml"), nullptr), nullptr);
  EXPECT_FALSE(env()->FileExists(dir.File("missing.xml")));
}

TEST(EnvFilesTest, ReserveFileSpaceGrowsAShorterFileWithBlanksAndKeepsItsBytes) {
  TempDir dir;
  const std::string path = dir.Write("cfg.xml", "old bytes");
  std::string reason;
  EXPECT_TRUE(env()->ReserveFileSpace(path, 4, &reason)) << reason;
  EXPECT_EQ(ReadBytes(path), "old bytes");
  EXPECT_TRUE(env()->ReserveFileSpace(path, 5000, &reason)) << reason;
  EXPECT_EQ(ReadBytes(path), "old bytes" + std::string(5000 - 9, ' '));
  EXPECT_FALSE(env()->ReserveFileSpace(dir.File("missing.xml"), 10, &reason));
  EXPECT_FALSE(reason.empty());
  EXPECT_FALSE(fs::exists(dir.File("missing.xml")));
}

TEST(EnvFilesTest, FileAgeSecondsFollowsTheLastWrite) {
  TempDir dir;
  const std::string path = dir.Write("cfg.xml", "<a/>");
  int64_t age = -1;
  ASSERT_TRUE(env()->FileAgeSeconds(path, &age));
  EXPECT_GE(age, 0);
  EXPECT_LT(age, 60);
  // Sets the last write back by 300 seconds. The lower bound of 299 allows for rounding, the upper
  // one of 360 for a slow machine.
  fs::last_write_time(path, fs::last_write_time(path) - std::chrono::minutes(5));
  ASSERT_TRUE(env()->FileAgeSeconds(path, &age));
  EXPECT_GE(age, 299);
  EXPECT_LT(age, 360);
  EXPECT_FALSE(env()->FileAgeSeconds(dir.File("missing.xml"), &age));
}

TEST(EnvFilesTest, ResolveLinksKeepsAPlainFileAndAnUnresolvablePath) {
  TempDir dir;
  const std::string path = dir.Write("cfg.xml", "x");
  // Compares the files and not the spelling of the paths, as the temporary folder may itself be
  // reached through a link.
  EXPECT_TRUE(fs::equivalent(env()->ResolveLinks(path), path));
  EXPECT_EQ(env()->ResolveLinks(dir.File("missing.xml")), dir.File("missing.xml"));
}

#ifndef _WIN32
TEST(EnvFilesTest, ResolveLinksFollowsEveryLink) {
  TempDir dir;
  const std::string target = dir.Write("real.xml", "x");
  fs::create_directory(dir.File("sub"));
  fs::create_symlink(target, dir.File("sub/first"));
  fs::create_symlink(dir.File("sub/first"), dir.File("second"));
  // The chain runs from second over sub/first to real.xml. The target is made canonical as well,
  // because links in the folder's own path are resolved too.
  EXPECT_EQ(env()->ResolveLinks(dir.File("second")), fs::canonical(target).string());
}
#endif

TEST(EnvFilesTest, CopyPermissionsCarriesReadOnly) {
  TempDir dir;
  std::string from = dir.Write("from", "x");
  std::string to = dir.Write("to", "y");
  fs::permissions(from, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  std::string reason;
  ASSERT_TRUE(env()->CopyPermissions(from, to, &reason)) << reason;
  EXPECT_EQ(fs::status(to).permissions() & fs::perms::owner_write, fs::perms::none);
  // Write permission is given back to both files so that the temporary folder can be removed;
  // Windows refuses to delete a read-only file.
  fs::permissions(to, fs::perms::owner_write, fs::perm_options::add);
  fs::permissions(from, fs::perms::owner_write, fs::perm_options::add);
}

// A file operation that fails says the system's reason: errno's text on
// POSIX, GetLastError's on Windows (never the bare number it falls back to).
TEST(EnvFilesTest, FailedFileOperationsGiveTheSystemsReason) {
  TempDir dir;
  const std::string missing = dir.File("missing.xml");
  const std::string present = dir.Write("present.xml", "<a/>");
  std::string unused;
  // Each entry fails because a file or folder does not exist, which is why one errno text fits
  // them all on POSIX. The existing file is the target of the last two, so its content can show
  // afterwards that a failed operation left it alone.
  const std::pair<const char*, std::function<bool(std::string*)>> cases[] = {
      {"OpenForRewrite", [&](std::string* reason) { return env()->OpenForRewrite(missing, reason) != nullptr; }},
      {"NewFileBeside",
       [&](std::string* reason) {
         return env()->NewFileBeside(dir.File("no-such-folder/x"), &unused, reason) != nullptr;
       }},
      {"CopyPermissions", [&](std::string* reason) { return env()->CopyPermissions(missing, present, reason); }},
      {"RenameFile", [&](std::string* reason) { return env()->RenameFile(missing, present, reason); }},
  };
  for (const auto& [name, operation] : cases) {
    SCOPED_TRACE(name);
    std::string reason;
    EXPECT_FALSE(operation(&reason));
#ifdef _WIN32
    EXPECT_FALSE(reason.empty());
    EXPECT_NE(reason.rfind("error ", 0), 0u) << reason;
#else
    EXPECT_EQ(reason, std::strerror(ENOENT));
#endif
    // The same failure once more without a place for the reason, which must be accepted.
    EXPECT_FALSE(operation(nullptr));
  }
  EXPECT_EQ(ReadBytes(present), "<a/>");
}

#ifndef _WIN32
// Every write to /dev/full fails as on a full disk.
TEST(EnvFilesTest, AFailedWriteGivesTheSystemsReason) {
  std::string reason;
  std::unique_ptr<WritableFile> file = env()->OpenForRewrite("/dev/full", &reason);
  ASSERT_NE(file, nullptr) << reason;
  // The error comes from Append itself and not from a later Sync or Close, so the bytes are handed
  // to the system at once.
  EXPECT_FALSE(file->Append("x", &reason));
  EXPECT_EQ(reason, std::strerror(ENOSPC));
}
#endif

TEST(EnvLibraryTest, LoadsAndFindsSymbols) {
#ifdef _WIN32
  const char* library = "kernel32.dll";
  const char* symbol = "GetTickCount";
#else
  const char* library = "libc.so.6";
  const char* symbol = "strlen";
#endif
  std::string error;
  void* handle = env()->LoadSharedLibrary(library, &error);
  ASSERT_NE(handle, nullptr) << error;
  EXPECT_NE(env()->FindSymbol(handle, symbol), nullptr);
  EXPECT_EQ(env()->FindSymbol(handle, "no_such_symbol_anywhere"), nullptr);
}

TEST(EnvLibraryTest, MissingLibraryGivesAReason) {
  std::string error;
  EXPECT_EQ(env()->LoadSharedLibrary("brixa-no-such-library", &error), nullptr);
  EXPECT_FALSE(error.empty());
}

class RunCommandTest : public ::testing::Test {
 protected:
  // Builds the command line for a helper program that prints long_bytes times x and then
  // short_text. An empty short_text leaves only a trailing blank, so no second argument is passed.
  std::string Writer(std::size_t long_bytes, const char* short_text) {
    return testing::ProgramPath("brixa_test_writer") + " " + std::to_string(long_bytes) + " " + short_text;
  }
  char area_[256] = {};
};

TEST_F(RunCommandTest, CapturesOutput) {
  ASSERT_EQ(env()->RunCommand(Writer(5, ""), area_, sizeof area_), 1);
  EXPECT_STREQ(area_, "xxxxx");
}

TEST_F(RunCommandTest, InterpreterComplaintArrivesAsOutput) {
  // The result is 1 because the interpreter did start; it says nothing about the command. The
  // complaint goes to standard error, so that stream has to be captured along with standard
  // output.
  ASSERT_EQ(env()->RunCommand("brixa-no-such-command", area_, sizeof area_), 1);
  EXPECT_GT(std::strlen(area_), 0u);
}

TEST_F(RunCommandTest, NoOutputLeavesTheAreaAsPrepared) {
  std::strcpy(area_, "prepared");
  ASSERT_EQ(env()->RunCommand(Writer(0, ""), area_, sizeof area_), 1);
  EXPECT_STREQ(area_, "prepared");
}

TEST_F(RunCommandTest, LongOutputIsCutToTheAreaLessOne) {
  ASSERT_EQ(env()->RunCommand(Writer(900, ""), area_, sizeof area_), 1);
  // Of 900 characters, 255 fit the area of 256 together with the terminating zero.
  EXPECT_EQ(std::string(area_), std::string(255, 'x'));
}

// The first read takes a whole read's worth of x's, the second the short text.
TEST_F(RunCommandTest, ShortReadAfterALongOneKeepsItsTail) {
  // Wide enough for a whole read and its zero, so that nothing is cut and the tail of the first
  // read can be seen in full.
  char area[2048] = {};
  ASSERT_EQ(env()->RunCommand(Writer(CommandOutput::kReadSize, "abc"), area, sizeof area), 1);
  EXPECT_EQ(std::string(area), "abc" + std::string(CommandOutput::kReadSize - 3, 'x'));
}

TEST_F(RunCommandTest, InterpreterThatCannotStartLeavesTheAreaAlone) {
  SetCommandInterpreterForTesting("brixa-no-such-interpreter");
  std::strcpy(area_, "prepared");
  int rc = env()->RunCommand("echo hello", area_, sizeof area_);
#ifdef _WIN32
  SetCommandInterpreterForTesting("Cmd.exe");
#else
  SetCommandInterpreterForTesting("/bin/sh");
#endif
  // The usual interpreter is back before this check. A result of 0 means that the interpreter
  // itself could not be started, unlike an unknown command, which gives 1.
  EXPECT_EQ(rc, 0);
  EXPECT_STREQ(area_, "prepared");
}

TEST(OracleHomeTest, ReadsTheMachineWideSetting) {
  std::string home;
#ifdef _WIN32
  char out[256] = {};
  const std::string key = "\"HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment\"";
  ASSERT_EQ(env()->RunCommand("reg add " + key + " /v ORACLE_HOME /d C:\\oracle\\client /f", out, sizeof out), 1);
  // RunCommand returns 1 even when reg refuses, for instance for want of rights, so its output is
  // shown if the value is not found.
  ASSERT_EQ(env()->ReadOracleHome(&home, 255), SettingRead::kFound) << out;
  EXPECT_EQ(home, "C:\\oracle\\client");
  EXPECT_EQ(env()->ReadOracleHome(&home, 5), SettingRead::kMissing);
  // The key belongs to the machine and not to the test, so the value is deleted again; this also
  // sets up the check for a missing one.
  ASSERT_EQ(env()->RunCommand("reg delete " + key + " /v ORACLE_HOME /f", out, sizeof out), 1);
  EXPECT_EQ(env()->ReadOracleHome(&home, 255), SettingRead::kMissing);
#else
  TempDir dir;
  std::string file = dir.Write("environment", "PATH=\"/usr/bin\"\nORACLE_HOME=\"/opt/oracle/client\"\n");
  SetMachineEnvironmentFileForTesting(file);
  ASSERT_EQ(env()->ReadOracleHome(&home, 255), SettingRead::kFound);
  EXPECT_EQ(home, "/opt/oracle/client");
  // The value has 18 characters and the limit is 5: a value that is too long counts as missing and
  // is not cut.
  EXPECT_EQ(env()->ReadOracleHome(&home, 5), SettingRead::kMissing);
  // Exactly 255 characters is still within the limit. The value also stands without quotes here,
  // and both forms are accepted.
  dir.Write("environment", "ORACLE_HOME=" + std::string(255, 'h') + "\n");
  ASSERT_EQ(env()->ReadOracleHome(&home, 255), SettingRead::kFound);
  EXPECT_EQ(home.size(), 255u);
  dir.Write("environment", "PATH=/usr/bin\n");
  EXPECT_EQ(env()->ReadOracleHome(&home, 255), SettingRead::kMissing);
  SetMachineEnvironmentFileForTesting(dir.File("no-such-file"));
  // A file that cannot be read is told apart from one that merely lacks the setting, which gives
  // kMissing.
  EXPECT_EQ(env()->ReadOracleHome(&home, 255), SettingRead::kUnavailable);
  SetMachineEnvironmentFileForTesting("/etc/environment");
#endif
}

}  // namespace
}  // namespace brixa

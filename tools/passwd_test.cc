// brixa-passwd run as a child program; what it prints is checked against the
// plug-in's cipher, which this test links too. Arguments and input are UTF-8;
// the GBK bytes they must become are written out by hand.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "brixa/version.h"
#include "config/cipher.h"
#include "support/programs.h"
#include "support/temp_dir.h"

namespace brixa {
namespace {

#ifdef _WIN32
// The program appends a line feed alone; on Windows the captured output ends in a carriage return
// and a line feed.
constexpr char kLineEnd[] = "\r\n";
// The trailing space separates the command from the file name appended to it.
constexpr char kCopyToPipe[] = "type ";
#else
constexpr char kLineEnd[] = "\n";
constexpr char kCopyToPipe[] = "cat ";
#endif

// Eight Chinese characters: 24 bytes in UTF-8, 16 in GBK.
constexpr char kLongestChinese[] = "数据库管理员密码";
// These are exactly 16 bytes, the longest password the cipher takes, so the case sits on the limit
// once converted; counted in UTF-8 it would be 24 and refused.
constexpr char kLongestChineseGbk[] = "\xca\xfd\xbe\xdd\xbf\xe2\xb9\xdc\xc0\xed\xd4\xb1\xc3\xdc\xc2\xeb";

using Outcome = testing::ShellResult;
using testing::Quoted;

std::string Line(const std::string& text) { return text + kLineEnd; }

// Makes the expected cipher text in this process with the linked cipher, from bytes already in
// GBK, so the program's own conversion is not part of the expectation. The array converts to a
// string up to its first zero byte.
std::string ExpectedCipher(std::string_view key, std::string_view gbk_password) {
  char area[kCipherAreaSize] = {};
  EXPECT_EQ(EncryptPassword(key, gbk_password, area), 0);
  return area;
}

// Runs the program through the shell and captures its exit status, output and complaints for
// comparison. The fixture's temporary directory holds the input file and is handed to the
// capturing call.
class PasswdTest : public ::testing::Test {
 protected:
  // The arguments join the command line as they are, so a test writes its own shell quoting, as
  // the empty key does.
  Outcome Passwd(const std::string& arguments) { return Execute(Program() + arguments); }

  // Runs the program with `input` arriving through a pipe.
  Outcome PasswdReading(const std::string& input, const std::string& arguments) {
    // Going through a file keeps line ends and non-ASCII bytes out of the shell's quoting.
    std::string file = dir_.Write("input.txt", input);
    return Execute(kCopyToPipe + Quoted(file) + " | " + Program() + arguments);
  }

  // Runs the program with `input` as its standard input file: the command
  // interpreter of Wine copies nothing of a file with a zero byte to a pipe.
  Outcome PasswdReadingFile(const std::string& input, const std::string& arguments) {
    std::string file = dir_.Write("input.txt", input);
    return Execute(Program() + arguments + " < " + Quoted(file));
  }

 private:
  static std::string Program() { return testing::ProgramPath("brixa-passwd") + " "; }

  Outcome Execute(const std::string& command) { return testing::RunShellCapturing(command, dir_); }

  testing::TempDir dir_;
};

// Each case pairs what is typed in UTF-8 with the GBK bytes the cipher must receive, so a missing
// conversion changes the cipher text and fails the comparison.
TEST_F(PasswdTest, EncryptsAsTheCipherDoesAndDecryptsBack) {
  struct Case {
    // Ends in a space when not empty, since the password or cipher text follows it directly.
    std::string key_option;
    // The default key stands here both when no key is given and when an empty one is, because the
    // program treats the two alike.
    std::string key_gbk;
    std::string password;
    std::string password_gbk;
  };
  const std::vector<Case> cases = {
      {"", std::string(DefaultEncryptKey()), "secret", "secret"},
      {"", std::string(DefaultEncryptKey()), kLongestChinese, kLongestChineseGbk},
      {"--key K3y-2024 ", "K3y-2024", "Abcdefghijklmnop", "Abcdefghijklmnop"},
      {"--key \"\" ", std::string(DefaultEncryptKey()), "x", "x"},
      {"--key 密钥 ", "\xc3\xdc\xd4\xbf", "secret", "secret"},
      {"--key k1 ", "k1", "密码", "\xc3\xdc\xc2\xeb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key_option + c.password);
    std::string cipher_text = ExpectedCipher(c.key_gbk, c.password_gbk);

    Outcome encrypted = Passwd("encrypt " + c.key_option + c.password);
    EXPECT_EQ(encrypted.status, 0);
    EXPECT_EQ(encrypted.out, Line(cipher_text));
    EXPECT_EQ(encrypted.err, "");

    // Decrypts the expected text, not the one just printed, so a failure in encrypting does not
    // also fail this half.
    Outcome decrypted = Passwd("decrypt " + c.key_option + cipher_text);
    EXPECT_EQ(decrypted.status, 0);
    EXPECT_EQ(decrypted.out, Line(c.password));
    EXPECT_EQ(decrypted.err, "");
  }
}

// The version flag ends parsing before the demand for a subcommand is checked.
TEST_F(PasswdTest, VersionIsTheProjectsAndNeedsNoCommand) {
  Outcome outcome = Passwd("--version");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, Line(std::string("brixa-passwd ") + BRIXA_VERSION));
  EXPECT_EQ(outcome.err, "");
}

// No prompt on a pipe, and the first line alone is the password.
TEST_F(PasswdTest, ReadsOneLineFromAPipe) {
  struct Case {
    std::string input;
    std::string arguments;
    std::string key_gbk;
    std::string password_gbk;
  };
  const std::string default_key(DefaultEncryptKey());
  // One carriage return before the line feed is dropped, and a last line without a line feed still
  // counts. A lone line feed is an empty password, which is encrypted; input with no bytes at all
  // is refused, as a case in the next test shows.
  const std::vector<Case> cases = {
      {"secret\n", "encrypt", default_key, "secret"},
      {"secret\r\n", "encrypt -", default_key, "secret"},
      {"secret", "encrypt", default_key, "secret"},
      {"first\nsecond\n", "encrypt", default_key, "first"},
      {"\n", "encrypt", default_key, ""},
      {"密码\n", "encrypt --key K -", "K", "\xc3\xdc\xc2\xeb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments + " reading " + c.input);
    Outcome outcome = PasswdReading(c.input, c.arguments);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, Line(ExpectedCipher(c.key_gbk, c.password_gbk)));
    EXPECT_EQ(outcome.err, "");
  }
}

// Refusals exit with 1, usage errors with 2.
TEST_F(PasswdTest, RefusesWithAReasonAndAFailingStatus) {
  struct Case {
    // True feeds the input as a file on standard input; false passes the arguments alone, and the
    // input is not used.
    bool from_input;
    std::string input;
    std::string arguments;
    // Matched right after the program's name, so the beginning of a message is enough.
    std::string reason;
    int exit_status;
  };
  // Well formed, so the case with a 16-byte key gets past the check of the cipher text's form and
  // reaches the cipher, which refuses the key. The form is checked before decrypting, which is why
  // the cases of wrong length need no key.
  const std::string digits_32 = ExpectedCipher("K", "secret");
  std::string lower_case = digits_32;
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF.
  for (char& c : lower_case) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Each limit is passed by the smallest step: 17 ASCII letters, or nine Chinese characters making
  // 18 bytes, against 16, and a key of 16 against 15. A lone 0x81 is the first half of a GBK pair
  // and does not convert, while the tab and the line feed convert and are then refused as control
  // bytes. The length 6 given for the last input keeps the bytes after the zero, where a plain
  // literal would stop at "ab".
  const std::vector<Case> cases = {
      {false, "", "encrypt abcdefghijklmnopq", "the password is 17 bytes long in GBK; at most 16 are allowed", 1},
      {false, "", "encrypt 数据库管理员的密码",
       "the password is 18 bytes long in GBK; at most 16 are allowed: the cipher holds 16 bytes, so a longer "
       "password cannot be stored encrypted (in if-config.xml one of 17 to 31 bytes stays in plain text, one of 32 "
       "or more is read as cipher text and fails)", 1},
      {false, "", "encrypt --key abcdefghijklmnop secret", "the key text is 16 bytes long in GBK; at most 15 are", 1},
      {false, "", "decrypt --key abcdefghijklmnop " + digits_32, "the key text is 16 bytes long in GBK", 1},
      {false, "", "decrypt " + digits_32.substr(1),
       "the cipher text is 31 bytes long; it must be 32 upper-case hexadecimal digits", 1},
      {false, "", "decrypt " + digits_32 + "0", "the cipher text is 33 bytes long", 1},
      {false, "", "decrypt --key K " + lower_case, "the cipher text is not 32 upper-case hexadecimal digits", 1},
      {false, "", "decrypt --key K " + digits_32.substr(1) + "G", "the cipher text is not 32 upper-case", 1},
      {false, "", "decrypt --key K " + ExpectedCipher("K", "\x81"), "the decrypted bytes are not GBK text", 1},
      {false, "", "decrypt --key K " + ExpectedCipher("K", "a\tb"), "the decrypted bytes are not GBK text without control bytes", 1},
      {false, "", "decrypt --key K " + ExpectedCipher("K", "a\nb"), "the decrypted bytes are not GBK text without control bytes", 1},
      {false, "", "encrypt --key \xff secret", "the key text is not valid UTF-8", 1},
      {true, "\xff\xfe\n", "encrypt", "the password is not valid UTF-8", 1},
      {true, "", "encrypt", "standard input holds no password line", 1},
      {true, std::string("ab\0cd\n", 6), "encrypt", "the password holds a zero byte", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    Outcome outcome = c.from_input ? PasswdReadingFile(c.input, c.arguments) : Passwd(c.arguments);
    EXPECT_EQ(outcome.status, c.exit_status);
    // A refusal leaves standard output empty, so a script that captures it cannot take a complaint
    // for a result.
    EXPECT_EQ(outcome.out, "");
    EXPECT_NE(outcome.err.find("brixa-passwd: " + c.reason), std::string::npos) << outcome.err;
  }
}

TEST_F(PasswdTest, UsageErrorsExitWithTwo) {
  struct Case {
    std::string arguments;
    std::string complaint;
  };
  // The password option takes one value, so of "a b c" the last two are left over. Where a
  // complaint is only a fragment, the rest of the wording is left open.
  const std::vector<Case> cases = {
      {"", "brixa-passwd: a command is required; commands: encrypt, decrypt"},
      {"other", "brixa-passwd: unknown command other; commands: encrypt, decrypt"},
      {"decrypt", "ciphertext is required"},
      {"encrypt --bogus", "--bogus"},
      {"encrypt a b c", "were not expected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    Outcome outcome = Passwd(c.arguments);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_NE(outcome.err.find(c.complaint), std::string::npos) << outcome.err;
  }
}

// Values are named after their options, without CLI11's type tags.
TEST_F(PasswdTest, HelpNamesValuesWithoutTypeTags) {
  // The help of a subcommand is asked for separately, since each one lists its own options.
  for (const std::string arguments : {"--help", "encrypt --help", "decrypt --help"}) {
    SCOPED_TRACE(arguments);
    Outcome outcome = Passwd(arguments);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_NE(outcome.out.find("Usage:"), std::string::npos);
    // The search is case-sensitive and most tags include a space, so ordinary lower-case words in
    // the help do not match.
    for (const char* tag : {" TEXT", "TEXT:", " INT", " UINT"}) EXPECT_EQ(outcome.out.find(tag), std::string::npos) << tag;
  }
  EXPECT_NE(Passwd("encrypt --help").out.find("--key KEY "), std::string::npos);
}

#ifdef _WIN32
// An argument that is not valid UTF-16 (a lone surrogate) has no UTF-8
// form: a usage error that names it.
TEST(PasswdArgumentsTest, AnArgumentThatIsNotUnicodeTextIsAUsageError) {
  testing::TempDir dir;
  const std::string err = dir.File("err.txt");
  // The interpreter strips the outermost pair of quotes from the command, which leaves those
  // around the error file in place.
  const std::string head = "\"" + testing::ProgramPath("brixa-passwd") + " encrypt a";
  const std::string tail = "z 2> " + Quoted(err) + "\"";
  // Widening byte by byte is exact for ASCII text. The surrogate lands between "a" and "z", inside
  // the second argument after "encrypt", which is the number the complaint must give.
  const std::wstring command = std::wstring(head.begin(), head.end()) + L'\xD800' + std::wstring(tail.begin(), tail.end());
  EXPECT_EQ(::_wsystem(command.c_str()), 2);
  EXPECT_NE(testing::ReadBytes(err).find("brixa-passwd: argument 2 is not valid Unicode text"), std::string::npos)
      << testing::ReadBytes(err);
}
#endif

// /dev/full: under Wine the command interpreter opens the host's device,
// whose writes fail as those to a full disk.
TEST(PasswdOutputTest, AnOutputThatCannotBeWrittenExitsWithOne) {
  // Both commands are tried because each names its own output in the complaint; the check below
  // stops at the words they share.
  for (const std::string& arguments : std::vector<std::string>{"encrypt secret", "decrypt --key K " + ExpectedCipher("K", "secret")}) {
    SCOPED_TRACE(arguments);
    testing::TempDir dir;
    // Standard output goes to the full device, so the complaint is sent to a file and read back
    // from there.
    const std::string err = dir.File("err.txt");
    EXPECT_EQ(testing::RunShell(testing::ProgramPath("brixa-passwd") + " " + arguments + " > /dev/full 2> " +
                                Quoted(err)),
              1);
    EXPECT_NE(testing::ReadBytes(err).find("brixa-passwd: cannot write the "), std::string::npos);
  }
}

}  // namespace
}  // namespace brixa

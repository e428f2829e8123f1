// brixa-passwd run as a child program; what it prints is checked against the
// plug-in's cipher, which this test links too. Arguments and input are UTF-8;
// the GBK bytes they must become are written out by hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "config/cipher.h"
#include "support/programs.h"
#include "support/temp_dir.h"

namespace brixa {
namespace {

#ifdef _WIN32
constexpr char kLineEnd[] = "\r\n";
constexpr char kCopyToPipe[] = "type ";
#else
constexpr char kLineEnd[] = "\n";
constexpr char kCopyToPipe[] = "cat ";
#endif

// Eight Chinese characters: 24 bytes in UTF-8, 16 in GBK.
constexpr char kLongestChinese[] = "数据库管理员密码";
constexpr char kLongestChineseGbk[] = "\xca\xfd\xbe\xdd\xbf\xe2\xb9\xdc\xc0\xed\xd4\xb1\xc3\xdc\xc2\xeb";

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string Line(const std::string& text) { return text + kLineEnd; }

std::string ExpectedCipher(std::string_view key, std::string_view gbk_password) {
  char area[kCipherAreaSize] = {};
  EXPECT_EQ(EncryptPassword(key, gbk_password, area), 0);
  return area;
}

class PasswdTest : public ::testing::Test {
 protected:
  Outcome Passwd(const std::string& arguments) { return Execute(Program() + arguments); }

  // Runs the program with `input` arriving through a pipe.
  Outcome PasswdReading(const std::string& input, const std::string& arguments) {
    std::string file = dir_.Write("input.txt", input);
    return Execute(kCopyToPipe + Quoted(file) + " | " + Program() + arguments);
  }

 private:
  static std::string Program() { return testing::ProgramPath("brixa-passwd") + " "; }

  Outcome Execute(const std::string& command) {
    std::string out = dir_.File("out.txt");
    std::string err = dir_.File("err.txt");
    int status = std::system((command + " > " + Quoted(out) + " 2> " + Quoted(err)).c_str());
    return {status, testing::ReadBytes(out), testing::ReadBytes(err)};
  }

  testing::TempDir dir_;
};

TEST_F(PasswdTest, EncryptsAsTheCipherDoesAndDecryptsBack) {
  struct Case {
    std::string key_option;
    std::string key_gbk;
    std::string password;
    std::string password_gbk;
  };
  const std::vector<Case> cases = {
      {"", std::string(DefaultEncryptKey()), "secret", "secret"},
      {"", std::string(DefaultEncryptKey()), kLongestChinese, kLongestChineseGbk},
      {"--key K3y-2024 ", "K3y-2024", "Abcdefghijklmnop", "Abcdefghijklmnop"},
      {"--key \"\" ", "", "x", "x"},
      {"--key 密钥 ", "\xc3\xdc\xd4\xbf", "secret", "secret"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key_option + c.password);
    std::string cipher_text = ExpectedCipher(c.key_gbk, c.password_gbk);

    Outcome encrypted = Passwd("encrypt " + c.key_option + c.password);
    EXPECT_EQ(encrypted.status, 0);
    EXPECT_EQ(encrypted.out, Line(cipher_text));
    EXPECT_EQ(encrypted.err, "");

    Outcome decrypted = Passwd("decrypt " + c.key_option + cipher_text);
    EXPECT_EQ(decrypted.status, 0);
    EXPECT_EQ(decrypted.out, Line(c.password));
    EXPECT_EQ(decrypted.err, "");
  }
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

TEST_F(PasswdTest, RefusesWithAReasonAndAFailingStatus) {
  struct Case {
    bool piped;
    std::string input;
    std::string arguments;
    std::string reason;
  };
  const std::string digits_32 = ExpectedCipher("K", "secret");
  std::vector<Case> cases = {
      {false, "", "encrypt abcdefghijklmnopq", "the password is 17 bytes long in GBK; at most 16 are allowed"},
      {false, "", "encrypt 数据库管理员的密码", "the password is 18 bytes long in GBK"},
      {false, "", "encrypt --key abcdefghijklmnop secret", "the key text is 16 bytes long in GBK; at most 15 are"},
      {false, "", "decrypt --key abcdefghijklmnop " + digits_32, "the key text is 16 bytes long in GBK"},
      {false, "", "decrypt " + digits_32.substr(1), "the cipher text has 31 characters; it must have exactly 32"},
      {false, "", "decrypt " + digits_32 + "0", "the cipher text has 33 characters"},
      {false, "", "decrypt --key K " + ExpectedCipher("K", "\x81"), "the decrypted bytes are not GBK text"},
      {false, "", "encrypt --key \xff secret", "the key text is not valid UTF-8"},
      {true, "\xff\xfe\n", "encrypt", "the password is not valid UTF-8"},
      {true, "", "encrypt", "standard input holds no password line"},
  };
#ifndef _WIN32
  // Wine's command interpreter passes on nothing of a file with a zero byte.
  cases.push_back({true, std::string("ab\0cd\n", 6), "encrypt", "the password holds a zero byte"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    Outcome outcome = c.piped ? PasswdReading(c.input, c.arguments) : Passwd(c.arguments);
    EXPECT_NE(outcome.status, 0);
    EXPECT_EQ(outcome.out, "");
    EXPECT_NE(outcome.err.find("brixa-passwd: " + c.reason), std::string::npos) << outcome.err;
  }
}

}  // namespace
}  // namespace brixa

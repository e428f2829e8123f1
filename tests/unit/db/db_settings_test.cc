#include "db/db_settings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "brixa/host_interfaces.h"
#include "config/cipher.h"
#include "host/harness/host_objects.h"
#include "log/log.h"
#include "platform/platform.h"
#include "support/folder_env.h"
#include "support/temp_dir.h"

namespace brixa {
namespace {

using host::HostObjects;
using testing::ReadBytes;
using testing::TempDir;

constexpr char kEncrypting[] = "[CQrySQL::Connect]回填密文密码";
constexpr char kStoringKey[] = "[CQrySQL::Connect]回填密钥";
constexpr char kCannotWrite[] = "[CQrySQL::Connect]打开文件流错误";
// The path of the file follows the colon, so a test appends it before comparing.
constexpr char kRewrittenInPlace[] = "[CQrySQL::Connect]配置文件所在文件夹不能新建文件，已在原文件上改写:";
constexpr char kCannotRead[] = "[CQrySQL::Connect]打开配置文件if-config.xml错误！";
// Reasons handed out by the environment below; the loader must carry them unchanged to the end of
// its error line.
constexpr char kNoSpace[] = "No space left on device";
constexpr char kDenied[] = "Permission denied";

// The error lines of a password the file keeps in plain text or cannot give.
std::string PlainTextKept(const std::string& path, std::size_t password_size) {
  // The size is the password's length in bytes. The limit is 16, so the shortest password that
  // gets this line has 17.
  return "[CQrySQL::Connect]" + path + "的密码长" + std::to_string(password_size) +
         "字节，超过16字节，不能加密，仍以明文保存在文件中，可被读取";
}
// The 16 is fixed in the text, so this fits only cases whose key has exactly 16 bytes, such as
// "sixteen bytes!!!".
std::string KeyTooLongToEncrypt(const std::string& path) {
  return "[CQrySQL::Connect]" + path + "的密钥长16字节，超过15字节，不能加密密码，密码仍以明文保存在文件中";
}
std::string KeyTooLongToDecrypt(const std::string& path) {
  return "[CQrySQL::Connect]" + path + "的密钥长16字节，超过15字节，不能解密密码，密码为空";
}
// Expected for a text of 32 bytes or more that is not exactly 32 upper-case hexadecimal digits,
// for example a valid cipher text with one more digit, size 33.
std::string NotACipherText(const std::string& path, std::size_t size) {
  return "[CQrySQL::Connect]" + path + "的密码长" + std::to_string(size) +
         "字节，32字节及以上按密文读取，但它不是32位大写十六进制的密文，解密得不到密码；明文密码最长16字节";
}
// The reason is the last part of the line and may itself be a phrase of the loader followed by the
// system's reason.
std::string NotRewritten(const std::string& path, const std::string& reason) {
  return "[CQrySQL::Connect]" + path + "未能改写，密码仍为明文:" + reason;
}

// The host runs in a temporary folder, where the logger finds its settings;
// writing the file can be refused, and so can new files in the folder.
class HostFolderEnv : public testing::FolderEnv {
 public:
  using FolderEnv::FolderEnv;
  // Refusal is a null file plus a reason, the reason only where the caller asked for one;
  // otherwise the call goes on to the wrapped environment.
  std::unique_ptr<WritableFile> OpenForRewrite(const std::string& path, std::string* reason) override {
    if (writable) return target()->OpenForRewrite(path, reason);
    if (reason != nullptr) *reason = kDenied;
    return nullptr;
  }
  // Refusing this takes away the route through a new file and leaves the loader only the original
  // file to write on.
  std::unique_ptr<WritableFile> NewFileBeside(const std::string& beside, std::string* path,
                                              std::string* reason) override {
    if (new_files) return target()->NewFileBeside(beside, path, reason);
    if (reason != nullptr) *reason = kNoSpace;
    return nullptr;
  }
  // Consulted for a rewrite in place: the space is asked for before the old content is touched, so
  // a refusal here must leave the file whole.
  bool ReserveFileSpace(const std::string& path, uint64_t length, std::string* reason) override {
    if (room) return target()->ReserveFileSpace(path, length, reason);
    *reason = kNoSpace;
    return false;
  }
  // All three start as true, so a test that sets none runs against the real folder. They are
  // independent: a test turns off just the step it wants to fail.
  bool writable = true;
  bool new_files = true;
  bool room = true;
};

// A host file with the logger passing every level, the db section's children
// as given, and a section of the host's own.
std::string HostFile(const std::string& db) {
  // The children go in verbatim, so a case can pass elements on one line, on several lines or with
  // some left out. Log level 0 matters: without it the info lines that the tests count could be
  // held back.
  return "<if-config>\n"
         "  <log><loglevel>0</loglevel><peropen>0</peropen><testpath/></log>\n"
         "  <db>\n" + db + "  </db>\n"
         "  <server port=\"9000\">main</server>\n"
         "</if-config>\n";
}

// The same file as the printer writes it, with the db children as lines.
std::string PrintedHostFile(const std::vector<std::string>& db) {
  // The printed form has CRLF line ends, one tab per level and an empty line at the end. Since
  // whole files are compared byte for byte, a change in the printer's layout shows up here first.
  std::string text =
      "<if-config>\r\n\t<log>\r\n\t\t<loglevel>0</loglevel>\r\n\t\t<peropen>0</peropen>\r\n"
      "\t\t<testpath/>\r\n\t</log>\r\n\t<db>\r\n";
  for (const std::string& line : db) text += "\t\t" + line + "\r\n";
  return text + "\t</db>\r\n\t<server port=\"9000\">main</server>\r\n</if-config>\r\n\r\n";
}

// The area starts zeroed and is returned as a C string, so the result ends at the first null byte.
// The check is an EXPECT because an ASSERT cannot be used in a function that returns a value.
std::string CipherText(const std::string& key, const std::string& password) {
  char area[kCipherAreaSize] = {};
  EXPECT_EQ(EncryptPassword(key, password, area), 0);
  return area;
}

// What the cipher makes of a text that it does not refuse.
std::string Decrypted(const std::string& key, const std::string& text) {
  // Takes the key first, while the cipher call takes the text first. The result may be meaningless
  // bytes; it serves as the expected value where the loader is to keep whatever the cipher
  // produced.
  char area[kCipherAreaSize] = {};
  EXPECT_EQ(DecryptPassword(text, key, area), 0);
  return area;
}

// Digits stay as they are, so only the letters of a hexadecimal text change and its length remains
// the same.
std::string LowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Nothing is escaped, so the text must not hold characters that are special in XML.
std::string Element(const std::string& name, const std::string& text) {
  return "<" + name + ">" + text + "</" + name + ">";
}

// Fixture that gives each test its own folder, environment and host. A test writes the file, sets
// the refusals it wants, calls Load and then compares settings, bytes and messages.
class DbSettingsTest : public ::testing::Test {
 protected:
  // The logger is reset first, so that nothing it kept from an earlier test, such as settings read
  // from another folder, reaches this one.
  void SetUp() override {
    CQZLog::ResetForTesting();
    SetHostObjects(static_cast<IKnown*>(host_.root()), static_cast<HostContext*>(host_.context()));
  }
  // The global host pointers must be cleared here, because host_ is destroyed right after and they
  // would otherwise dangle.
  void TearDown() override {
    SetHostObjects(nullptr, nullptr);
    CQZLog::ResetForTesting();
  }

  // One load from fresh settings, as a newly started process makes it.
  int32_t Load() {
    // Without this a value left by the previous load could pass for one read from the file.
    // Clearing the host's lines makes the counts below refer to this load alone.
    DbSettings::GetInstance() = DbSettings();
    host_.Clear();
    return LoadDbConfig(path_);
  }

  // Matches one level exactly and keeps the order of logging. The tests use 0 for info, 2 for
  // warnings, 3 for errors and 4 for fatal messages.
  std::vector<std::string> Messages(int32_t level) const {
    std::vector<std::string> texts;
    for (const auto& line : host_.log_lines()) {
      if (line.level == level) texts.push_back(line.text);
    }
    return texts;
  }

  const DbSettings& settings() const { return DbSettings::GetInstance(); }

  // The order of these members matters: the path and the environment are built from dir_, and
  // scoped_env_ holds a pointer to env_. Destruction runs backwards, so the folder goes last.
  TempDir dir_;
  std::string path_ = dir_.File("if-config.xml");
  HostFolderEnv env_{dir_.path()};
  ScopedEnv scoped_env_{&env_};
  HostObjects host_;
};

// A file that loads: what the settings hold after it, and the file's bytes
// afterwards (empty: left as it was) with the info lines of the rewrite. A
// second load finds the file as the first left it, keeps the same password
// and writes nothing. Each load gives the error lines.
struct LoadCase {
  // Shown in the failure trace, as all cases run inside one test.
  const char* label;
  std::string file;
  std::string password;
  std::string key;
  std::string rewritten;
  // Expected from the first load only; the second has nothing left to rewrite and must log none.
  std::vector<std::string> infos;
  std::vector<std::string> errors;
};

// A host file whose db section holds these children, around an element of
// the host's own.
std::string DbWith(const std::string& password, const std::string& key) {
  // The password stands in the middle on purpose. A rewrite takes the element out and appends it
  // at the end of the section, so the printed form shows it after timeout, and an encryptkey that
  // was replaced comes after it.
  return HostFile("    " + Element("dbname", "orcl") + "\n    " + Element("password", password) + "\n    " +
                  Element("username", "scott") + "\n    " + Element("encryptkey", key) +
                  "\n    <timeout>30</timeout>\n");
}

// Needs the path because the error lines name the file.
std::vector<LoadCase> LoadCases(const std::string& path) {
  const std::string default_key(DefaultEncryptKey());
  // 32 digits long; the cases below spoil it by one digit more, by lower case or by a key that is
  // too long.
  const std::string valid_cipher = CipherText("k", "pw");
  // Has a declaration and comments, which the printed form lacks, and several elements on one
  // line, which the printed form splits.
  const std::string comments_file =
      "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<!-- 主机配置 -->\n<if-config>\n"
      "  <log><loglevel>0</loglevel><peropen>0</peropen><testpath/></log>\n"
      "  <db>\n    <!-- 数据库 -->\n    <dbname>orcl</dbname><username>scott</username>\n"
      "    <password>pw</password><encryptkey>k</encryptkey>\n  </db>\n"
      "  <server port=\"9000\">main</server>\n</if-config>\n";
  // The lengths sit at the limits: 17 and 31 bytes are too long to encrypt yet still read as plain
  // text, while from 32 bytes a text is taken for a cipher text. At 33 and 40 bytes the password
  // ends up empty. At exactly 32 the cipher accepts the text, so the settings keep its output and
  // an error line is logged as well.
  return {
      {"a plain password is encrypted into the file", DbWith("tiger", "key1"), "tiger", "key1",
       PrintedHostFile({Element("dbname", "orcl"), Element("username", "scott"), Element("encryptkey", "key1"),
                        "<timeout>30</timeout>", Element("password", CipherText("key1", "tiger"))}),
       {kEncrypting}, {}},
      {"an empty key text is replaced by the default in the file", DbWith("tiger", ""), "tiger", default_key,
       PrintedHostFile({Element("dbname", "orcl"), Element("username", "scott"), "<timeout>30</timeout>",
                        Element("password", CipherText(default_key, "tiger")), Element("encryptkey", default_key)}),
       {kEncrypting, kStoringKey}, {}},
      {"a cipher text with an empty key reads with the default key",
       DbWith(CipherText(default_key, "scott's pw"), ""), "scott's pw", default_key, "", {}, {}},
      {"an empty password is plain text",
       HostFile("<dbname>orcl</dbname><username>scott</username><password/><encryptkey>k</encryptkey>"), "", "k",
       PrintedHostFile({Element("dbname", "orcl"), Element("username", "scott"), Element("encryptkey", "k"),
                        Element("password", CipherText("k", ""))}),
       {kEncrypting}, {}},
      {"the rewrite drops the declaration and comments and keeps the rest", comments_file, "pw", "k",
       PrintedHostFile({Element("dbname", "orcl"), Element("username", "scott"), Element("encryptkey", "k"),
                        Element("password", CipherText("k", "pw"))}),
       {kEncrypting}, {}},
      {"the root element may have any name",
       "<config><log><peropen>0</peropen><testpath/></log><db><dbname>orcl</dbname><username>scott</username>"
       "<password>pw</password><encryptkey>k</encryptkey></db></config>",
       "pw", "k",
       "<config>\r\n\t<log>\r\n\t\t<peropen>0</peropen>\r\n\t\t<testpath/>\r\n\t</log>\r\n\t<db>\r\n"
       "\t\t<dbname>orcl</dbname>\r\n\t\t<username>scott</username>\r\n\t\t<encryptkey>k</encryptkey>\r\n"
       "\t\t<password>" + CipherText("k", "pw") + "</password>\r\n\t</db>\r\n</config>\r\n\r\n",
       {kEncrypting}, {}},
      // Texts the cipher refuses leave the file as it is, and each load says so.
      {"a password too long to encrypt", DbWith(std::string(17, 'p'), "k"), std::string(17, 'p'), "k", "", {},
       {PlainTextKept(path, 17)}},
      {"a longer password too long to encrypt", DbWith(std::string(31, 'p'), "k"), std::string(31, 'p'), "k", "",
       {}, {PlainTextKept(path, 31)}},
      {"a key too long to encrypt with", DbWith("pw", "sixteen bytes!!!"), "pw", "sixteen bytes!!!", "", {},
       {KeyTooLongToEncrypt(path)}},
      {"a cipher text one digit too long", DbWith(valid_cipher + "0", "k"), "", "k", "", {},
       {NotACipherText(path, 33)}},
      {"a cipher text that does not decrypt", DbWith(std::string(40, 'A'), "k"), "", "k", "", {},
       {NotACipherText(path, 40)}},
      {"a plain password of 32 bytes", DbWith(std::string(32, 'p'), "k"), Decrypted("k", std::string(32, 'p')), "k",
       "", {},
       {NotACipherText(path, 32)}},
      {"a cipher text in lower case", DbWith(LowerCase(valid_cipher), "k"), Decrypted("k", LowerCase(valid_cipher)),
       "k", "", {},
       {NotACipherText(path, 32)}},
      {"a cipher text with a key too long", DbWith(valid_cipher, "sixteen bytes!!!"), "", "sixteen bytes!!!", "",
       {}, {KeyTooLongToDecrypt(path)}},
  };
}

// Runs the cases in one folder, each overwriting the file of the one before. A refused text is no
// failure of the load: it returns 0 and the problem shows only in the error lines.
TEST_F(DbSettingsTest, LoadsTheSettingsAndRewritesTheFileOnlyWhenItMust) {
  for (const LoadCase& c : LoadCases(path_)) {
    SCOPED_TRACE(c.label);
    dir_.Write("if-config.xml", c.file);
    ASSERT_EQ(Load(), 0);
    EXPECT_EQ(settings().dbname, "orcl");
    EXPECT_EQ(settings().username, "scott");
    EXPECT_EQ(settings().password, c.password);
    EXPECT_EQ(settings().encryptkey, c.key);
    // An empty expectation stands for the original text, byte for byte, including its line ends.
    const std::string after = c.rewritten.empty() ? c.file : c.rewritten;
    EXPECT_EQ(ReadBytes(path_), after);
    EXPECT_EQ(Messages(0), c.infos);
    EXPECT_EQ(Messages(3), c.errors);
    // The total catches lines at levels that are not compared above, such as a warning about a
    // rewrite in place.
    EXPECT_EQ(host_.log_lines().size(), c.infos.size() + c.errors.size());

    // The file is not written again in between, so this load reads the cipher text that the first
    // one stored and must decrypt it to the same password.
    ASSERT_EQ(Load(), 0);
    EXPECT_EQ(settings().password, c.password);
    EXPECT_EQ(ReadBytes(path_), after);
    EXPECT_EQ(Messages(3), c.errors);
    // Only error lines are left, which shows that no info line about encrypting came back.
    EXPECT_EQ(host_.log_lines().size(), c.errors.size());
  }
}

// Each file lacks a required key, has a name in the wrong case, has the section at the wrong depth
// or breaks off early. All of them end in the same single message.
TEST_F(DbSettingsTest, IncompleteFilesFailWithTheFatalMessage) {
  const std::string all_keys = "<dbname>d</dbname><username>u</username><password>p</password>"
                               "<encryptkey>k</encryptkey>";
  const std::string log = "<log><loglevel>0</loglevel><peropen>0</peropen><testpath/></log>";
  // The last case cuts the file at 100 bytes. The lines before the children take 86, so the text
  // ends inside the closing tag of dbname and is not well-formed.
  const std::string cases[] = {
      HostFile("<dbname>d</dbname><username>u</username><password>p</password>"),
      HostFile("<dbname>d</dbname><username>u</username><encryptkey>k</encryptkey>"),
      HostFile("<username>u</username><password>p</password><encryptkey>k</encryptkey>"),
      HostFile("<dbname>d</dbname><password>p</password><encryptkey>k</encryptkey>"),
      HostFile("<DBNAME>d</DBNAME><username>u</username><password>p</password><encryptkey>k</encryptkey>"),
      "<if-config>" + log + "<DB>" + all_keys + "</DB></if-config>",
      "<if-config>" + log + "<other><db>" + all_keys + "</db></other></if-config>",
      HostFile(all_keys).substr(0, 100),
  };
  for (const std::string& file : cases) {
    SCOPED_TRACE(file);
    dir_.Write("if-config.xml", file);
    EXPECT_EQ(Load(), -1);
    EXPECT_EQ(Messages(4), std::vector<std::string>{kCannotRead});
    // One line in all: the failed load must not also report on the plain password it may have
    // read.
    EXPECT_EQ(host_.log_lines().size(), 1u);
    // The plain password is still there, so a file that fails to load is not half converted.
    EXPECT_EQ(ReadBytes(path_), file);
  }
}

// Standard output is captured only to keep the test's own output quiet; its text is not checked.
TEST_F(DbSettingsTest, MissingFileFailsWithTheFatalMessage) {
  ::testing::internal::CaptureStdout();  // the logger's own complaint about the missing file
  EXPECT_EQ(Load(), -1);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(Messages(4), std::vector<std::string>{kCannotRead});
}

// The missing key is encryptkey. The load fails, yet the settings are not rolled back, so a caller
// must go by the return value and not by whether the fields are filled.
TEST_F(DbSettingsTest, TextsReadBeforeAMissingKeyStay) {
  dir_.Write("if-config.xml", HostFile("<dbname>d</dbname><username>u</username><password>p</password>"));
  EXPECT_EQ(Load(), -1);
  EXPECT_EQ(settings().dbname, "d");
  EXPECT_EQ(settings().username, "u");
  EXPECT_EQ(settings().password, "p");
}

// The empty key makes two changes, the encrypted password and the default key, and both are
// announced before the write is tried. New files are still allowed here, so a file that cannot be
// opened for writing is enough to fail the load.
TEST_F(DbSettingsTest, AWriteBackThatCannotHappenFailsAndLeavesTheFile) {
  dir_.Write("if-config.xml", DbWith("tiger", ""));
  const std::string original = ReadBytes(path_);
  env_.writable = false;
  EXPECT_EQ(Load(), -1);
  // The settings hold the usable plain password even though the load returns -1.
  EXPECT_EQ(settings().password, "tiger");
  EXPECT_EQ(ReadBytes(path_), original);
  // The general write failure is logged at info level; the reason for it comes separately at error
  // level. That makes three info lines and one error line, the four counted at the end.
  EXPECT_EQ(Messages(0), (std::vector<std::string>{kEncrypting, kStoringKey, kCannotWrite}));
  EXPECT_EQ(Messages(3), std::vector<std::string>{NotRewritten(path_, std::string("不能打开文件写入:") + kDenied)});
  EXPECT_EQ(host_.log_lines().size(), 4u);
}

// A full file system: no new file beside it, and no room to rewrite it in
// place. The file stays whole, and the reason is said at error level.
TEST_F(DbSettingsTest, ARewriteInPlaceWithoutRoomLeavesTheFileAndSaysWhy) {
  dir_.Write("if-config.xml", DbWith("tiger", "key1"));
  const std::string original = ReadBytes(path_);
  // writable stays true, so the file itself can be opened and the attempt gets as far as reserving
  // space, where it fails.
  env_.new_files = false;
  env_.room = false;
  EXPECT_EQ(Load(), -1);
  EXPECT_EQ(ReadBytes(path_), original);
  // The message gives the size of the whole new text, not just the growth, so it is taken from the
  // printed form the rewrite would have had.
  const std::size_t needed =
      PrintedHostFile({Element("dbname", "orcl"), Element("username", "scott"), Element("encryptkey", "key1"),
                       "<timeout>30</timeout>", Element("password", CipherText("key1", "tiger"))})
          .size();
  EXPECT_EQ(Messages(0), (std::vector<std::string>{kEncrypting, kCannotWrite}));
  EXPECT_EQ(Messages(3), std::vector<std::string>{NotRewritten(
                             path_, "在原文件上改写需要" + std::to_string(needed) + "字节，预留失败，文件未动:" + kNoSpace)});
}

// Same refusal of new files as in the test before, but with room: the load succeeds, the content
// equals that of a normal rewrite, and one warning names the file.
TEST_F(DbSettingsTest, AFolderWithoutNewFilesGetsTheFileRewrittenInPlaceAndSaysSo) {
  dir_.Write("if-config.xml", DbWith("tiger", "key1"));
  env_.new_files = false;
  ASSERT_EQ(Load(), 0);
  EXPECT_EQ(ReadBytes(path_), PrintedHostFile({Element("dbname", "orcl"), Element("username", "scott"),
                                               Element("encryptkey", "key1"), "<timeout>30</timeout>",
                                               Element("password", CipherText("key1", "tiger"))}));
  EXPECT_EQ(Messages(0), (std::vector<std::string>{kEncrypting}));
  EXPECT_EQ(Messages(2), (std::vector<std::string>{std::string(kRewrittenInPlace) + path_}));
}

// The budget keys beside the four: missing ones take their defaults, refused
// ones too, each with one error line naming the key; brixa-host info's
// reader of the file answers the same values.
struct BudgetCase {
  // One set of budget keys with the values both readers must give and the error lines of the
  // loader, in the order poolsize, timeout, maxrows, maxbytes.
  const char* label;
  std::string keys;
  DbBudgets budgets;
  std::vector<std::string> errors;
};

DbBudgets Budgets(int32_t poolsize, int32_t timeout, int64_t maxrows, int64_t maxbytes, int32_t templatecache = 0) {
  DbBudgets budgets;
  budgets.templatecache = templatecache;
  budgets.poolsize = poolsize;
  budgets.timeout = timeout;
  budgets.maxrows = maxrows;
  budgets.maxbytes = maxbytes;
  return budgets;
}

// The refused text is quoted as the file has it, so an empty element gives two quotes with nothing
// between them.
std::string Refused(const std::string& key, const std::string& text, const std::string& range, int64_t fallback) {
  return "[CQrySQL::Connect]数据库配置项" + key + "的值\"" + text + "\"不是" + range + "之间的十进制整数，改用默认值" +
         std::to_string(fallback);
}

std::vector<BudgetCase> BudgetCases() {
  const std::string any = "0到9223372036854775807";
  const std::string seconds = "0到2147483647";
  return {
      {"none given", "", Budgets(1, 0, 0, 0), {}},
      {"all given", "<poolsize>8</poolsize><timeout>30</timeout><maxrows>1000</maxrows><maxbytes>1048576</maxbytes>",
       Budgets(8, 30, 1000, 1048576), {}},
      {"white space around the digits", "<poolsize> 4\n</poolsize><maxrows>\t7 </maxrows>",
       Budgets(4, 0, 7, 0), {}},
      {"zeros switch the limits off", "<timeout>0</timeout><maxrows>0</maxrows><maxbytes>0</maxbytes>",
       Budgets(1, 0, 0, 0), {}},
      {"the largest values", "<poolsize>64</poolsize><timeout>2147483647</timeout>"
       "<maxrows>9223372036854775807</maxrows>",
       Budgets(64, 2147483647, INT64_MAX, 0), {}},
      {"templates kept for 5 seconds", "<templatecache>5</templatecache>", Budgets(1, 0, 0, 0, 5), {}},
      {"a template cache that is no number of seconds", "<templatecache>-5</templatecache><maxrows>9</maxrows>",
       Budgets(1, 0, 9, 0), {Refused("templatecache", "-5", seconds, 0)}},
      {"other keys are ignored", "<pool>9</pool><Poolsize>9</Poolsize>", Budgets(1, 0, 0, 0), {}},
      {"texts that are not decimal integers",
       "<poolsize>abc</poolsize><timeout>-1</timeout><maxrows>1.5</maxrows><maxbytes></maxbytes>",
       Budgets(1, 0, 0, 0),
       {Refused("poolsize", "abc", "1到64", 1), Refused("timeout", "-1", seconds, 0),
        Refused("maxrows", "1.5", any, 0), Refused("maxbytes", "", any, 0)}},
      {"values out of range",
       "<poolsize>0</poolsize><timeout>2147483648</timeout><maxrows>9223372036854775808</maxrows>"
       "<maxbytes>+5</maxbytes>",
       Budgets(1, 0, 0, 0),
       {Refused("poolsize", "0", "1到64", 1), Refused("timeout", "2147483648", seconds, 0),
        Refused("maxrows", "9223372036854775808", any, 0), Refused("maxbytes", "+5", any, 0)}},
      {"a pool too big, in GBK text", "<poolsize>65</poolsize><timeout>三十</timeout>",
       Budgets(1, 0, 0, 0), {Refused("poolsize", "65", "1到64", 1), Refused("timeout", "三十", seconds, 0)}},
  };
}

void ExpectBudgets(const DbBudgets& actual, const DbBudgets& expected) {
  EXPECT_EQ(actual.poolsize, expected.poolsize);
  EXPECT_EQ(actual.timeout, expected.timeout);
  EXPECT_EQ(actual.maxrows, expected.maxrows);
  EXPECT_EQ(actual.maxbytes, expected.maxbytes);
  EXPECT_EQ(actual.templatecache, expected.templatecache);
}

// A refused budget does not fail the load; the default takes its place and the other keys keep
// their values.
TEST_F(DbSettingsTest, ReadsTheBudgetsAndRefusesWhatIsNotADecimalInteger) {
  // The password is already a cipher text, so the load rewrites nothing and logs no info lines.
  // The error lines of the budgets are then the only ones to count.
  const std::string four = "<dbname>d</dbname><username>u</username><password>" + CipherText("k", "pw") +
                           "</password><encryptkey>k</encryptkey>";
  for (const BudgetCase& c : BudgetCases()) {
    SCOPED_TRACE(c.label);
    dir_.Write("if-config.xml", HostFile(four + c.keys));
    ASSERT_EQ(Load(), 0);
    ExpectBudgets(settings().budgets, c.budgets);
    EXPECT_EQ(Messages(3), c.errors);
    EXPECT_EQ(host_.log_lines().size(), c.errors.size());

    // The second reader gets the same file and returns its refusals in a list; only their number
    // is compared with the error lines.
    DbBudgets read;
    std::vector<RefusedBudget> refused;
    ASSERT_TRUE(ReadDbBudgetsFile(path_, &read, &refused));
    ExpectBudgets(read, c.budgets);
    EXPECT_EQ(refused.size(), c.errors.size());
  }
}

TEST_F(DbSettingsTest, TheBudgetsOfAFileWithoutDbAreTheDefaults) {
  dir_.Write("if-config.xml", "<if-config><log/></if-config>");
  // Filled with nines, a value that is not the default of any budget, so the check proves that the
  // reader overwrites the result even when it returns false.
  DbBudgets read = Budgets(9, 9, 9, 9);
  std::vector<RefusedBudget> refused;
  EXPECT_FALSE(ReadDbBudgetsFile(path_, &read, &refused));
  ExpectBudgets(read, DbBudgets::Defaults());
  // A missing file also gives false. Neither it nor a missing section counts as a refused value,
  // so the list stays empty after both calls.
  EXPECT_FALSE(ReadDbBudgetsFile(dir_.File("missing.xml"), &read, &refused));
  EXPECT_TRUE(refused.empty());
}

}  // namespace
}  // namespace brixa

// CQrySQL::Connect, the connection bootstrap of the first request: reads the
// db section of the host's if-config.xml, connects with the configured
// account, reports whether the Oracle server and the installed client are of
// one version, and reconnects under the privileged account that the database
// itself names in qzuserpassword.
//
// With a poolsize above 1 it then opens the further contexts of the pool with
// the account it ended on.
//
// Threads: runs on the first request's thread behind the plug-in's once-only
// gate and takes no lock of its own; its two statements take the bootstrap's
// context, the only one of the pool yet, inside Execute.
//
// Secrets: the privileged user name and password go to the query library's
// connect call and nowhere else. They are never logged, and the texts that
// hold them here (the answer, the name, the cipher text, the password and its
// area) are overwritten with zeros before Connect returns. The result set's
// own parsed copy of the answer is released with it, not overwritten.
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "config/cipher.h"
#include "config/config_file.h"
#include "db/db_settings.h"
#include "db/oracle_client.h"
#include "db/qry_sql.h"
#include "log/log.h"
#include "platform/platform.h"
#include "datapacket/result_set.h"

namespace brixa {
namespace {

constexpr char kServerVersionSql[] = "select VerSion from v$instance";
constexpr char kCredentialsSql[] =
    "select a.vc_user_name, a.vc_password from qzuserpassword a where a.l_user_type=5";
constexpr char kClientVersionCommand[] = "sqlplus -v";
constexpr std::size_t kCommandOutputSize = 256;
// Both versions are compared on their first eight bytes: 11.2.0.4.0 counts as 11.2.0.4.
constexpr std::size_t kVersionLength = 8;
// "SQL*Plus: Release 11.2.0.4.0 Production": the version follows the first
// space after the first ten bytes, which skips the one after "SQL*Plus:".
constexpr std::size_t kBannerSkip = 10;
constexpr char kSpace = ' ';

// Set after the first successful read of the db section and never cleared
// outside tests: a bootstrap run again after a failed query reuses DbSettings.
bool g_settings_read = false;

CQZLog* Log() { return CQZLog::GetInstance(); }

// Without the spaces (0x20 only) at both ends.
std::string TrimSpaces(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return std::string();
  return std::string(text.substr(first, text.find_last_not_of(kSpace) - first + 1));
}

// A missing cell reads as the empty text. An answer that ResultSet cannot
// load leaves it without a current row, so it reads like an empty answer.
std::string CellText(const ResultCell* cell) { return cell == nullptr ? std::string() : cell->value; }

// Volatile stores, so that the compiler cannot drop them as dead before the
// memory is released.
void Wipe(char* bytes, std::size_t size) {
  volatile char* target = bytes;
  for (std::size_t i = 0; i < size; ++i) target[i] = '\0';
}

// Also the bytes between the size and the capacity, where a shorter later
// value may have left part of an earlier one.
void Wipe(std::string& text) {
  text.resize(text.capacity());
  Wipe(text.data(), text.size());
  text.clear();
}

bool ReadSettingsOnce() {
  if (g_settings_read) return true;
  const std::string path = ConfigFilePath(Env::Current()->CurrentDirectory());
  qzWriteDebug(Log(), "从配置文件读取数据库配置:%s", path.c_str());
  if (LoadDbConfig(path) != 0) {
    qzWriteError(Log(), "[CQrySQL::Connect]读取数据库配置失败，配置文件:%s!", path.c_str());
    return false;
  }
  g_settings_read = true;
  return true;
}

// Field 0 of the version answer cut to kVersionLength bytes, logged as cut and
// answered without its outer spaces.
std::string ServerVersion(ResultSet& result) {
  const std::string version = CellText(result.CellAt(0)).substr(0, kVersionLength);
  qzWriteWarn(Log(), "[CQrySQL::Connect]数据库服务器的版本号为:%s", version.c_str());
  return TrimSpaces(version);
}

// The version in the banner of the installed sqlplus; empty when the banner
// has none, for example when there is no sqlplus and the command
// interpreter's complaint arrives instead.
std::string ClientVersion() {
  char output[kCommandOutputSize] = {};
  RunCommand(kClientVersionCommand, output, sizeof output);
  const std::string banner(output, std::find(output, output + sizeof output, '\0'));
  const std::size_t space = banner.find(kSpace, kBannerSkip);
  if (space == std::string::npos) {
    qzWriteWarn(Log(), "[CQrySQL::Connect]无法获取数据库的客户端版本可能没装sqlplus或未以管理员权限启动套利服服务器 %s",
                banner.c_str());
    return std::string();
  }
  const std::string version = TrimSpaces(std::string_view(banner).substr(space, kVersionLength + 1));
  qzWriteWarn(Log(), "[CQrySQL::Connect]数据库的客户端版本为:%s", version.c_str());
  return version;
}

// A difference is only reported: the bootstrap goes on either way.
void ReportVersionMatch(const std::string& server, const std::string& client) {
  if (server == client) {
    qzWriteWarn(Log(), "[CQrySQL::Connect]数据库前后台版本一致");
  } else {
    qzWriteError(Log(), "[CQrySQL::Connect]重要：数据库前后台版本不一致，继续运行会产生风险");
  }
}

// The privileged account for the length of the bootstrap: the credentials
// answer and what is read from it. Everything is wiped on destruction.
struct PrivilegedAccount {
  PrivilegedAccount() = default;
  PrivilegedAccount(const PrivilegedAccount&) = delete;
  PrivilegedAccount& operator=(const PrivilegedAccount&) = delete;
  ~PrivilegedAccount() {
    Wipe(answer);
    Wipe(user);
    Wipe(cipher_text);
    Wipe(password);
  }

  // The first row of the answer; a missing field gives the empty text, and
  // so does a cipher text that DecryptPassword refuses.
  void Read(ResultSet& result, const std::string& key) {
    result.Load(answer);
    user = CellText(result.CellByName("vc_user_name"));
    cipher_text = CellText(result.CellByName("vc_password"));
    char area[kCipherAreaSize] = {};
    DecryptPassword(cipher_text, key, area);
    password = area;
    Wipe(area, sizeof area);
  }

  std::string answer;
  std::string user;
  std::string cipher_text;
  std::string password;
};

// The bootstrap's steps on the bootstrap's context: 0 when it ends under the
// privileged account, read into *account; -1 when a query failed and the
// configured account's connection stays.
int32_t Bootstrap(CQrySQL* qry, const DbSettings& settings, PrivilegedAccount* account) {
  std::string error;
  qry->OpenContext(settings.dbname, settings.username, settings.password, &error);

  ResultSet result;
  std::string answer;
  if (qry->Execute(kServerVersionSql, &answer) != 0) {
    qzWriteError(Log(), "[CQrySQL::Connect]无法获取数据库服务器版本号%s!", answer.c_str());
    return -1;
  }
  result.Load(answer);
  const std::string server = ServerVersion(result);
  ReportVersionMatch(server, ClientVersion());

  if (qry->Execute(kCredentialsSql, &account->answer) != 0) {
    qzWriteError(Log(), "[CQrySQL::Connect]无法获取数据库大权限用户名和密码:%s!", account->answer.c_str());
    return -1;
  }
  account->Read(result, settings.encryptkey);
  qry->CloseContext();
  qry->OpenContext(settings.dbname, account->user, account->password, &error);
  return 0;
}

}  // namespace

int32_t CQrySQL::Connect() {
  if (contextIndex != -1) return 0;
  if (!ReadSettingsOnce()) return -1;
  const DbSettings& settings = DbSettings::GetInstance();
  PrivilegedAccount account;
  const int32_t result = Bootstrap(this, settings, &account);
  const bool privileged = result == 0;
  OpenFurtherContexts(settings.dbname, privileged ? account.user : settings.username,
                      privileged ? account.password : settings.password, settings.budgets.poolsize);
  return result;
}

void CQrySQL::ForgetSettingsForTesting() { g_settings_read = false; }

}  // namespace brixa

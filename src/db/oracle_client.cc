#include "db/oracle_client.h"

#include "log/log.h"
#include "platform/platform.h"

namespace brixa {

// Settings that cannot be opened at all give the empty text without a log
// line; only a missing or unreadable value is reported.
std::string GetOracleHome() {
  std::string home;
  switch (Env::Current()->ReadOracleHome(&home, kOracleHomeMaxBytes)) {
    case SettingRead::kFound:
      qzWriteDebug(CQZLog::GetInstance(), "ORACLE_HOME环境变量=%s", home.c_str());
      return home;
    case SettingRead::kMissing:
      qzWriteDebug(CQZLog::GetInstance(), "未配置ORACLE_HOME环境变量");
      return std::string();
    case SettingRead::kUnavailable:
      break;
  }
  return std::string();
}

int RunCommand(const std::string& command, char* output, std::size_t size) {
  return Env::Current()->RunCommand(command, output, size);
}

}  // namespace brixa

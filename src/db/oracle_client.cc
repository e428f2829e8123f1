#include "db/oracle_client.h"

#include "log/log.h"
#include "platform/platform.h"

namespace brixa {

std::string GetOracleHome() {
  std::string home;
  if (Env::Current()->ReadOracleHome(&home, kOracleHomeMaxBytes)) {
    qzWriteDebug(CQZLog::GetInstance(), "ORACLE_HOME环境变量=%s", home.c_str());
    return home;
  }
  qzWriteDebug(CQZLog::GetInstance(), "未配置ORACLE_HOME环境变量");
  return std::string();
}

int RunCommand(const std::string& command, char* output, std::size_t size) {
  return Env::Current()->RunCommand(command, output, size);
}

}  // namespace brixa

// The database settings of the db section of if-config.xml, loaded once by
// the connection bootstrap. A plain-text password found in the file is
// encrypted and written back, so that after the first start the file holds
// only cipher text.
#ifndef BRIXA_DB_DB_SETTINGS_H_
#define BRIXA_DB_DB_SETTINGS_H_

#include <cstdint>
#include <string>

#include "db/budgets.h"

namespace brixa {

// The process-wide settings: empty until LoadDbConfig fills them, then kept
// for the life of the process. Written only by LoadDbConfig, which runs one
// call at a time inside the connection bootstrap; read after it succeeded.
struct DbSettings {
  std::string dbname;
  std::string username;
  // The limited user's password, always in plain text after a load.
  std::string password;
  // The key text in use: the file's, or DefaultEncryptKey() when the file's is empty.
  std::string encryptkey;
  // The optional keys poolsize, timeout, maxrows, maxbytes and
  // templatecache; no limits until a load.
  DbBudgets budgets;

  static DbSettings& GetInstance();
};

// Reads the db section of the file at path into DbSettings::GetInstance():
// 0 when loaded, -1 when the file or one of the keys dbname, username,
// password and encryptkey is missing, or when the rewrite with the
// encrypted password could not be saved. A budget key whose value is refused
// is logged at error level and takes its default. The rewrite replaces the file
// whole or leaves it as it was. What keeps a password readable in the file
// (too long for the cipher, a file that cannot be rewritten) or leaves it
// empty (a text of cipher length that does not decrypt) is logged at error
// level too, at every load.
int32_t LoadDbConfig(const std::string& path);

}  // namespace brixa

#endif  // BRIXA_DB_DB_SETTINGS_H_

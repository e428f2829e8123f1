#include "db/db_settings.h"

#include "config/cipher.h"
#include "config/config_file.h"
#include "log/log.h"

namespace brixa {
namespace {

// The elements of db that a write-back replaces.
struct DbElements {
  XmlNode* db = nullptr;
  XmlNode* password = nullptr;
  XmlNode* encryptkey = nullptr;
};

// Stores the text of db's child `name` in *target and answers the child, or
// null when it is missing.
XmlNode* StoreText(const ConfigDocument& document, XmlNode* db, const char* name, std::string* target) {
  XmlNode* element = document.Child(db, name);
  if (element != nullptr) *target = ElementText(element);
  return element;
}

// Loads the file and stores the four texts in order; those stored before a
// missing element stay.
bool ReadDbSection(ConfigDocument& document, const std::string& path, DbSettings& settings, DbElements* found) {
  if (!document.Load(path)) return false;
  found->db = document.Child(document.FirstElement(), "db");
  if (StoreText(document, found->db, "dbname", &settings.dbname) == nullptr ||
      StoreText(document, found->db, "username", &settings.username) == nullptr) {
    return false;
  }
  found->password = StoreText(document, found->db, "password", &settings.password);
  if (found->password == nullptr) return false;
  found->encryptkey = StoreText(document, found->db, "encryptkey", &settings.encryptkey);
  return found->encryptkey != nullptr;
}

// A refused cipher text leaves the area, and so the password, empty.
void DecryptStoredPassword(DbSettings& settings) {
  char area[kCipherAreaSize] = {};
  DecryptPassword(settings.password, settings.encryptkey, area);
  settings.password = area;
}

// Replaces the plain-text password in the file by its cipher text, and an
// empty key text by the one in use. 0 also when the password cannot be
// encrypted: the file then stays as it is.
int32_t WriteBackCipherText(ConfigDocument& document, const std::string& path, const DbSettings& settings,
                            const DbElements& found, bool key_from_file_empty) {
  char area[kCipherAreaSize] = {};
  if (EncryptPassword(settings.encryptkey, settings.password, area) != 0) return 0;
  CQZLog* log = CQZLog::GetInstance();
  qzWriteDebug(log, "[CQrySQL::Connect]回填密文密码");
  document.MoveToEndWithText(found.db, found.password, area);
  if (key_from_file_empty) {
    qzWriteDebug(log, "[CQrySQL::Connect]回填密钥");
    document.MoveToEndWithText(found.db, found.encryptkey, settings.encryptkey);
  }
  switch (document.Save(path)) {
    case SaveResult::kFailed:
      qzWriteDebug(log, "[CQrySQL::Connect]打开文件流错误");
      return -1;
    case SaveResult::kRewrittenInPlace:
      qzWriteWarn(log, "[CQrySQL::Connect]配置文件所在文件夹不能新建文件，已在原文件上改写:%s", path.c_str());
      return 0;
    case SaveResult::kReplaced:
      break;
  }
  return 0;
}

}  // namespace

DbSettings& DbSettings::GetInstance() {
  static DbSettings settings;
  return settings;
}

int32_t LoadDbConfig(const std::string& path) {
  DbSettings& settings = DbSettings::GetInstance();
  ConfigDocument document;
  DbElements found;
  if (!ReadDbSection(document, path, settings, &found)) {
    qzWriteFatal(CQZLog::GetInstance(), "[CQrySQL::Connect]打开配置文件if-config.xml错误！");
    return -1;
  }
  const bool key_from_file_empty = settings.encryptkey.empty();
  if (key_from_file_empty) settings.encryptkey = std::string(DefaultEncryptKey());
  if (settings.password.size() >= kCipherTextLength) {
    DecryptStoredPassword(settings);
    return 0;
  }
  return WriteBackCipherText(document, path, settings, found, key_from_file_empty);
}

}  // namespace brixa

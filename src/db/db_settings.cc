#include "db/db_settings.h"

#include <algorithm>
#include <string>
#include <vector>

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

// The form the cipher writes: 32 upper-case hexadecimal digits.
bool IsStoredCipherText(const std::string& text) {
  return text.size() == kCipherTextLength && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
         });
}

// A refused cipher text leaves the area, and so the password, empty; a text
// that is not in the cipher's form decrypts to bytes that are no password.
// Either is said at error level, at every start.
void DecryptStoredPassword(const std::string& path, DbSettings& settings) {
  char area[kCipherAreaSize] = {};
  const bool decrypted = DecryptPassword(settings.password, settings.encryptkey, area) == 0;
  CQZLog* log = CQZLog::GetInstance();
  if (settings.encryptkey.size() > kMaxKeyTextLength) {
    qzWriteError(log, "[CQrySQL::Connect]%s的密钥长%u字节，超过15字节，不能解密密码，密码为空", path.c_str(),
                 static_cast<unsigned>(settings.encryptkey.size()));
  } else if (!decrypted || !IsStoredCipherText(settings.password)) {
    qzWriteError(log, "[CQrySQL::Connect]%s的密码长%u字节，32字节及以上按密文读取，但它不是32位大写十六进制的密文，"
                 "解密得不到密码；明文密码最长16字节", path.c_str(), static_cast<unsigned>(settings.password.size()));
  }
  settings.password = area;
}

// The cipher holds 16 bytes of password under a key text of 15: a longer
// one stays in plain text in the file, which is said at error level at
// every start.
void ReportPlainTextKept(const std::string& path, const DbSettings& settings) {
  CQZLog* log = CQZLog::GetInstance();
  if (settings.encryptkey.size() > kMaxKeyTextLength) {
    qzWriteError(log, "[CQrySQL::Connect]%s的密钥长%u字节，超过15字节，不能加密密码，密码仍以明文保存在文件中",
                 path.c_str(), static_cast<unsigned>(settings.encryptkey.size()));
  } else {
    qzWriteError(log, "[CQrySQL::Connect]%s的密码长%u字节，超过16字节，不能加密，仍以明文保存在文件中，可被读取",
                 path.c_str(), static_cast<unsigned>(settings.password.size()));
  }
}

// Replaces the plain-text password in the file by its cipher text, and an
// empty key text by the one in use. 0 also when the password cannot be
// encrypted: the file then stays as it is.
int32_t WriteBackCipherText(ConfigDocument& document, const std::string& path, const DbSettings& settings,
                            const DbElements& found, bool key_from_file_empty) {
  char area[kCipherAreaSize] = {};
  if (EncryptPassword(settings.encryptkey, settings.password, area) != 0) {
    ReportPlainTextKept(path, settings);
    return 0;
  }
  CQZLog* log = CQZLog::GetInstance();
  qzWriteDebug(log, "[CQrySQL::Connect]回填密文密码");
  document.MoveToEndWithText(found.db, found.password, area);
  if (key_from_file_empty) {
    qzWriteDebug(log, "[CQrySQL::Connect]回填密钥");
    document.MoveToEndWithText(found.db, found.encryptkey, settings.encryptkey);
  }
  std::string reason;
  switch (document.Save(path, &reason)) {
    case SaveResult::kFailed:
      qzWriteDebug(log, "[CQrySQL::Connect]打开文件流错误");
      qzWriteError(log, "[CQrySQL::Connect]%s未能改写，密码仍为明文:%s", path.c_str(), reason.c_str());
      return -1;
    case SaveResult::kRewrittenInPlace:
      qzWriteWarn(log, "[CQrySQL::Connect]配置文件所在文件夹不能新建文件，已在原文件上改写:%s", path.c_str());
      return 0;
    case SaveResult::kReplaced:
      break;
  }
  return 0;
}

void ReportRefused(const std::vector<RefusedBudget>& refused) {
  for (const RefusedBudget& budget : refused) {
    qzWriteError(CQZLog::GetInstance(), "[CQrySQL::Connect]数据库配置项%s的值\"%s\"不是%s到%s之间的十进制整数，改用默认值%s",
                 budget.key.c_str(), budget.text.c_str(), std::to_string(budget.lowest).c_str(),
                 std::to_string(budget.highest).c_str(), std::to_string(budget.fallback).c_str());
  }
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
  std::vector<RefusedBudget> refused;
  settings.budgets = ReadDbBudgets(document, found.db, &refused);
  ReportRefused(refused);
  const bool key_from_file_empty = settings.encryptkey.empty();
  if (key_from_file_empty) settings.encryptkey = std::string(DefaultEncryptKey());
  if (settings.password.size() >= kCipherTextLength) {
    DecryptStoredPassword(path, settings);
    return 0;
  }
  return WriteBackCipherText(document, path, settings, found, key_from_file_empty);
}

}  // namespace brixa

/*
 * Builds test inputs by plain concatenation, except the cipher text, which comes from the real
 * EncryptPassword.
 */
#include "support/fixtures.h"

#include "config/cipher.h"
#include "platform/platform.h"
#include "support/programs.h"

namespace brixa::testing {

std::string PluginPath() {
#ifdef _WIN32
  return OutputDirectory() + kPathSeparator + "brixa_query.dll";
#else
  return OutputDirectory() + kPathSeparator + "libbrixa_query.so";
#endif
}

std::string Packet(const std::vector<std::string>& fields, const std::vector<std::vector<std::string>>& rows) {
  std::string text = "<DATAPACKET><METADATA>";
  for (const auto& field : fields) text += "<FIELD attrname=\"" + field + "\" fieldtype=\"1\" WIDTH=\"20\"/>";
  text += "</METADATA><ROWDATA>";
  for (const auto& row : rows) {
    text += "<ROW";
    // A row may be shorter than the field list, but not longer, as fields[i] would be read past
    // its end.
    for (std::size_t i = 0; i < row.size(); ++i) text += " " + fields[i] + "=\"" + row[i] + "\"";
    text += "/>";
  }
  return text + "</ROWDATA></DATAPACKET>";
}

std::string CipherText(const std::string& key, const std::string& password) {
  // Zeroed first, so when EncryptPassword refuses its input and leaves the area untouched, the
  // answer is an empty string.
  char area[kCipherAreaSize] = {};
  EncryptPassword(key, password, area);
  return area;
}

}  // namespace brixa::testing

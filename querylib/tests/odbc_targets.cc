/*
 * Composes the ODBC names and logins that the test cases connect with. A SQLite name takes the
 * file's path in the form the driver can open, and a PostgreSQL target is the server's settings
 * rewritten as driver keywords. The overload without arguments reads the environment and hands its
 * values to the one with three, so a case can also aim at a server of its own. User and password
 * stay beside the connection string and are not written into it here.
 */
#include "odbc_targets.h"

#include <map>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#endif

#include "backends.h"

namespace brixa::querylib::testing {

#ifdef _WIN32
// Wine's kernel32 names the host's path of a Windows path; on Windows
// itself the function is missing and the path stays as it is.
std::string DriverPath(const std::string& path) {
  using UnixFileNameFn = char*(__cdecl*)(const wchar_t*);
  auto unix_file_name = reinterpret_cast<UnixFileNameFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  if (unix_file_name == nullptr) return path;
  // The length -1 makes the size count the terminating null, so the second call has room to write
  // it.
  const int size = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
  std::wstring wide(size, L'\0');
  MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide.data(), size);
  char* host = unix_file_name(wide.c_str());
  if (host == nullptr) return path;
  std::string result(host);
  // Wine allocates the answer on the process heap, so it is freed there, after `result` has copied
  // it.
  HeapFree(GetProcessHeap(), 0, host);
  return result;
}
#else
std::string DriverPath(const std::string& path) { return path; }
#endif

std::string SqliteOdbcName(const std::string& path) {
  return "odbc:DRIVER={SQLite3};Database=" + DriverPath(path) + ";StepAPI=1";
}

OdbcServer PostgresOdbcServer(const std::string& conninfo, const std::string& user, const std::string& password) {
  std::string text(conninfo);
  if (text.rfind("pg:", 0) == 0) text.erase(0, 3);
  std::map<std::string, std::string> settings;
  std::istringstream words(text);
  for (std::string word; words >> word;) {
    const std::size_t equals = word.find('=');
    // Only the first '=' splits a word; a word without one is passed over.
    if (equals != std::string::npos) settings[word.substr(0, equals)] = word.substr(equals + 1);
  }
  // A setting that the conninfo leaves out becomes an empty value, because operator[] adds the
  // missing key.
  return OdbcServer{"odbc:DRIVER={PostgreSQL ANSI};Server=" + settings["host"] + ";Port=" + settings["port"] +
                        ";Database=" + settings["dbname"] +
                        ";UseDeclareFetch=1;Fetch=1000;ConnSettings={set client_encoding to 'GBK'}",
                    user, password};
}

std::optional<OdbcServer> PostgresOdbcServer() {
  const std::optional<PostgresServer> server = PostgresFromEnvironment();
  if (!server) return std::nullopt;
  return PostgresOdbcServer(server->conninfo, server->user, server->password);
}

}  // namespace brixa::querylib::testing

// Env on Windows. Texts are byte strings in the system's ANSI code page, so
// every call is the A form.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/command_output.h"
#include "platform/platform.h"

namespace brixa {

const char kPathSeparator = '\\';
const char kQueryLibraryName[] = "qrydll.dll";

namespace {

// The key under HKEY_LOCAL_MACHINE where Windows keeps the machine-wide environment variables.
// ReadOracleHome looks there and not in this process's own environment.
constexpr char kEnvironmentKey[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
// The command line area: "Cmd.exe /C " and the command must fit with a NUL.
constexpr std::size_t kCommandLineSize = 1024;

Mutex g_settings_mutex;
std::string g_command_interpreter GUARDED_BY(g_settings_mutex) = "Cmd.exe";

std::string CommandInterpreter() {
  MutexLock guard(g_settings_mutex);
  return g_command_interpreter;
}

std::string LastErrorText() {
  // Read before any other system call, since a later one may overwrite the thread's last error.
  // ReserveFileSpace asks for the text before it closes its handle for the same reason.
  DWORD code = ::GetLastError();
  char* text = nullptr;
  DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  // When the system has no text for the code, the number is given: code 5 would read "error 5".
  // System texts end in a line break, which the loop below removes.
  std::string message = length > 0 ? std::string(text, length) : "error " + std::to_string(code);
  if (text != nullptr) ::LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  return message;
}

// False, with the text of GetLastError in *reason when reason is not null.
bool Failed(std::string* reason) {
  if (reason != nullptr) *reason = LastErrorText();
  return false;
}

// Writes all of `data` at the file's position; false on the first failure
// (GetLastError tells why).
bool WriteAll(HANDLE file, std::string_view data) {
  const char* next = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    DWORD written = 0;
    DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
    if (!::WriteFile(file, next, chunk, &written, nullptr) || written == 0) return false;
    next += written;
    left -= written;
  }
  return true;
}

class Win32WritableFile : public WritableFile {
 public:
  explicit Win32WritableFile(HANDLE file) : file_(file) {}
  ~Win32WritableFile() override {
    if (file_ != INVALID_HANDLE_VALUE) ::CloseHandle(file_);
  }
  bool Append(std::string_view data, std::string* reason) override {
    return WriteAll(file_, data) || Failed(reason);
  }
  bool Sync(std::string* reason) override { return ::FlushFileBuffers(file_) != 0 || Failed(reason); }
  bool Close(std::string* reason) override {
    HANDLE file = file_;
    file_ = INVALID_HANDLE_VALUE;
    return ::CloseHandle(file) != 0 || Failed(reason);
  }

 private:
  HANDLE file_;
};

// Starts the command with both output handles on `write_end`, the window
// hidden, standard input as this process has it.
bool StartCommand(const std::string& command, HANDLE write_end, PROCESS_INFORMATION* process) {
  std::string line = CommandInterpreter() + " /C " + command;
  // "Cmd.exe /C " takes 11 characters, so with the default interpreter a command may have up to
  // 1012. A longer one is refused and not cut short.
  if (line.size() >= kCommandLineSize) return false;
  char command_line[kCommandLineSize] = {};
  std::memcpy(command_line, line.data(), line.size());

  STARTUPINFOA startup;
  ::GetStartupInfoA(&startup);
  startup.dwFlags |= STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;
  // TRUE lets the child inherit handles, without which write_end would mean nothing to it. With no
  // application name given, the system takes the program from the first word of the line.
  return ::CreateProcessA(nullptr, command_line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                          process) != 0;
}

// Names of files made beside another: this process's id and a count, so that
// no two writers of one process or of two processes pick the same.
std::atomic<uint32_t> g_file_counter{0};
constexpr int kNewFileAttempts = 100;
// Another process may hold the file open for reading for a moment, which
// makes a replacing rename fail: it is tried again for up to a second.
constexpr int kRenameAttempts = 50;
constexpr DWORD kRenamePauseMs = 20;

// Both numbers are in hexadecimal: process 4660 with count 3 gives "1234-3" after the marker. The
// longest suffix has 17 characters, well within the area.
std::string FileNameBeside(const std::string& beside) {
  char suffix[40];
  std::snprintf(suffix, sizeof suffix, "%lx-%lx", static_cast<unsigned long>(::GetCurrentProcessId()),
                static_cast<unsigned long>(g_file_counter.fetch_add(1)));
  return beside + kNewFileMarker + suffix;
}

HANDLE OpenFile(const std::string& path, DWORD share, DWORD disposition) {
  return ::CreateFileA(path.c_str(), GENERIC_WRITE, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
// High 1 and low 5 give 4294967301.
int64_t FileTimeCount(const FILETIME& time) {
  return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

bool IsShareConflict(DWORD error) { return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION; }

// GetFinalPathNameByHandleA answers "\\?\C:\..." for a path on a drive.
std::string WithoutLongPathPrefix(const std::string& path) {
  constexpr char kPrefix[] = "\\\\?\\";
  constexpr std::size_t kPrefixSize = sizeof kPrefix - 1;
  // Turns "\\?\C:\data" into "C:\data". A network path such as "\\?\UNC\host\share" has an N where
  // the colon is expected and gives an empty text, which makes ResolveLinks keep the path it was
  // given. The size test comes before the index, so a short text is not read past its end.
  if (path.compare(0, kPrefixSize, kPrefix) != 0 || path.size() < kPrefixSize + 2 || path[kPrefixSize + 1] != ':') {
    return std::string();
  }
  return path.substr(kPrefixSize);
}

class Win32Env : public Env {
 public:
  std::string CurrentDirectory() override {
    // The first call answers the size with the NUL, the second the length without it: "C:\data"
    // needs 8 and then gives 7. A length not below the size means the directory changed to a
    // longer one in between, and the answer is empty.
    DWORD needed = ::GetCurrentDirectoryA(0, nullptr);
    if (needed == 0) return std::string();
    std::string dir(needed, '\0');
    DWORD length = ::GetCurrentDirectoryA(needed, &dir[0]);
    if (length == 0 || length >= needed) return std::string();
    dir.resize(length);
    return dir;
  }

  // Milliseconds in 32 bits, which start again from zero after about 49.7 days, so two readings
  // are compared by unsigned subtraction.
  uint32_t TickCount() override { return ::GetTickCount(); }

  bool FileExists(const std::string& path) override {
    // A directory has attributes too, so it also counts as existing.
    return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  std::vector<std::string> ListDirectory(const std::string& dir) override {
    std::vector<std::string> names;
    WIN32_FIND_DATAA entry;
    std::string pattern = (dir.empty() ? std::string(".") : dir) + "\\*";
    HANDLE search = ::FindFirstFileA(pattern.c_str(), &entry);
    // An empty list can therefore also mean that the directory could not be searched.
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
      if (std::strcmp(entry.cFileName, ".") != 0 && std::strcmp(entry.cFileName, "..") != 0) {
        names.emplace_back(entry.cFileName);
      }
    } while (::FindNextFileA(search, &entry));
    ::FindClose(search);
    return names;
  }

  bool CopyFileTo(const std::string& from, const std::string& to) override {
    return ::CopyFileA(from.c_str(), to.c_str(), FALSE) != 0;
  }

  // CREATE_NEW fails when the name exists, so each file is this writer's own.
  // After the last attempt the reason is that of a name already taken.
  std::unique_ptr<WritableFile> NewFileBeside(const std::string& beside, std::string* path,
                                              std::string* reason) override {
    for (int attempt = 0; attempt < kNewFileAttempts; ++attempt) {
      const std::string name = FileNameBeside(beside);
      // Share mode 0 keeps others from opening the file until this handle is closed.
      HANDLE file = OpenFile(name, 0, CREATE_NEW);
      if (file != INVALID_HANDLE_VALUE) {
        *path = name;
        return std::make_unique<Win32WritableFile>(file);
      }
      // Only a taken name is worth another try with the next count; other errors end the loop with
      // their own reason.
      if (::GetLastError() != ERROR_FILE_EXISTS) break;
    }
    Failed(reason);
    return nullptr;
  }

  std::unique_ptr<WritableFile> OpenForRewrite(const std::string& path, std::string* reason) override {
    // Shared for deletion too, so that the handle does not stop another
    // writer's rename over the file.
    HANDLE file = OpenFile(path, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE) {
      Failed(reason);
      return nullptr;
    }
    return std::make_unique<Win32WritableFile>(file);
  }

  bool ReserveFileSpace(const std::string& path, uint64_t length, std::string* reason) override {
    HANDLE file = OpenFile(path, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE) {
      *reason = LastErrorText();
      return false;
    }
    LARGE_INTEGER size;
    bool reserved = ::GetFileSizeEx(file, &size) != 0;
    if (reserved && static_cast<uint64_t>(size.QuadPart) < length) {
      const LARGE_INTEGER end{};
      const std::string blanks(length - static_cast<uint64_t>(size.QuadPart), ' ');
      reserved = ::SetFilePointerEx(file, end, nullptr, FILE_END) && WriteAll(file, blanks);
    }
    if (!reserved) *reason = LastErrorText();
    ::CloseHandle(file);
    return reserved;
  }

  // FILETIME counts 100-nanosecond intervals.
  bool FileAgeSeconds(const std::string& path, int64_t* seconds) override {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return false;
    // Whole seconds, the fraction dropped: 25000000 intervals give 2. A write time ahead of the
    // clock gives a negative age.
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    *seconds = (FileTimeCount(now) - FileTimeCount(data.ftLastWriteTime)) / 10000000;
    return true;
  }

  std::string ResolveLinks(const std::string& path) override {
    // Access 0 is enough to ask for the name, and the backup flag is what allows a directory to be
    // opened.
    HANDLE file = ::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return path;
    char resolved[MAX_PATH + 8] = {};
    DWORD length = ::GetFinalPathNameByHandleA(file, resolved, sizeof resolved, VOLUME_NAME_DOS);
    ::CloseHandle(file);
    // When the area is too small the call answers the size it needs, which the second test
    // catches.
    if (length == 0 || length >= sizeof resolved) return path;
    const std::string target = WithoutLongPathPrefix(std::string(resolved, length));
    return target.empty() ? path : target;
  }

  bool CopyPermissions(const std::string& from, const std::string& to, std::string* reason) override {
    DWORD attributes = ::GetFileAttributesA(from.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return Failed(reason);
    // The directory bit is masked out because it cannot be set through this call.
    return ::SetFileAttributesA(to.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_DIRECTORY}) != 0 || Failed(reason);
  }

  bool RenameFile(const std::string& from, const std::string& to, std::string* reason) override {
    for (int attempt = 1;; ++attempt) {
      if (::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
      // Fifty tries have 49 pauses of 20 ms between them, 980 ms in all. An error other than a
      // share conflict is reported at once.
      if (attempt == kRenameAttempts || !IsShareConflict(::GetLastError())) return Failed(reason);
      ::Sleep(kRenamePauseMs);
    }
  }

  bool RemoveFile(const std::string& path) override { return ::DeleteFileA(path.c_str()) != 0; }

  void* LoadSharedLibrary(const std::string& name, std::string* error) override {
    HMODULE module = ::LoadLibraryA(name.c_str());
    if (module == nullptr && error != nullptr) *error = LastErrorText();
    return reinterpret_cast<void*>(module);
  }

  void* FindSymbol(void* library, const char* name) override {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
  }

  int RunCommand(const std::string& command, char* output, std::size_t size) override {
    SECURITY_ATTRIBUTES inherit = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, &inherit, 0)) return 0;
    PROCESS_INFORMATION process = {};
    if (!StartCommand(command, write_end, &process)) {
      ::CloseHandle(read_end);
      ::CloseHandle(write_end);
      return 0;
    }
    ::CloseHandle(write_end);
    CommandOutput reader(output, size);
    DWORD got = 0;
    // The read ends once the last write handle of the pipe is closed. This process's own copy had
    // to be closed above, or ReadFile would go on waiting after the command had ended.
    while (::ReadFile(read_end, reader.read_area(), CommandOutput::kReadSize, &got, nullptr) && got > 0) {
      reader.Accept();
    }
    ::CloseHandle(read_end);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(process.hThread);
    // Says that the command was started and its output read; the exit code is not looked at.
    return 1;
  }

  SettingRead ReadOracleHome(std::string* value, std::size_t max_bytes) override {
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kEnvironmentKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
      return SettingRead::kUnavailable;
    }
    // One byte more than allowed, filled with zeros, since a registry text may be stored without
    // its NUL. With max_bytes 100, a text of 100 and its NUL fits, while 101 characters without
    // one fill the area and are rejected by the size test below.
    std::string area(max_bytes + 1, '\0');
    DWORD size = static_cast<DWORD>(area.size());
    LONG rc = ::RegQueryValueExA(key, "ORACLE_HOME", nullptr, nullptr, reinterpret_cast<BYTE*>(&area[0]), &size);
    ::RegCloseKey(key);
    const std::string text = area.c_str();
    if (rc != ERROR_SUCCESS || text.size() > max_bytes) return SettingRead::kMissing;
    *value = text;
    return SettingRead::kFound;
  }
};

}  // namespace

Env* Env::Default() {
  // Created on the first call, which the language makes thread-safe, and never deleted, so it
  // stays usable while other static objects are destroyed.
  static Env* env = new Win32Env;
  return env;
}

void SetCommandInterpreterForTesting(const std::string& path) {
  MutexLock guard(g_settings_mutex);
  g_command_interpreter = path;
}

// Builds the critical section in place inside storage_. The thread that holds it may lock it
// again, and each Lock needs its own Unlock.
RecursiveLock::RecursiveLock() {
  static_assert(sizeof(CRITICAL_SECTION) <= sizeof(storage_), "lock storage too small");
  ::InitializeCriticalSection(new (storage_) CRITICAL_SECTION);
}

RecursiveLock::~RecursiveLock() { ::DeleteCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_)); }

void RecursiveLock::Lock() { ::EnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_)); }

void RecursiveLock::Unlock() { ::LeaveCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_)); }

// An auto-reset event that starts unsignalled: one Park consumes the signal. An Unpark that comes
// before Park is kept, so that Park returns at once, but two in a row count as one.
Parker::Parker() : event_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
  if (event_ == nullptr) throw std::bad_alloc();
}

Parker::~Parker() { ::CloseHandle(event_); }

void Parker::Park() { ::WaitForSingleObject(event_, INFINITE); }

void Parker::Unpark() { ::SetEvent(event_); }

// False makes the ThreadSlot constructor switch to its Fallback map, and the destructor then does
// not call FreeSystemSlot.
bool ThreadSlot::MakeSystemSlot() {
  static_assert(sizeof(DWORD) == sizeof(key_), "thread slot index size");
  key_ = ::TlsAlloc();
  return key_ != TLS_OUT_OF_INDEXES;
}

void ThreadSlot::FreeSystemSlot() { ::TlsFree(key_); }

// A thread that has not set a value reads null, as the fallback map also answers.
void* ThreadSlot::SystemGet() const { return ::TlsGetValue(key_); }

void ThreadSlot::SystemSet(void* value) { ::TlsSetValue(key_, value); }

}  // namespace brixa

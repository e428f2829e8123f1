// Env on POSIX systems.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <linux/futex.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "platform/command_output.h"
#include "platform/platform.h"

// Handed to posix_spawn, so a command runs with the environment this process has at that moment.
extern char** environ;

namespace brixa {

const char kPathSeparator = '/';
const char kQueryLibraryName[] = "libqrydll.so";

namespace {

Mutex g_settings_mutex;
std::string g_environment_file GUARDED_BY(g_settings_mutex) = "/etc/environment";
std::string g_command_interpreter GUARDED_BY(g_settings_mutex) = "/bin/sh";

std::string MachineEnvironmentFile() {
  MutexLock guard(g_settings_mutex);
  return g_environment_file;
}

std::string CommandInterpreter() {
  MutexLock guard(g_settings_mutex);
  return g_command_interpreter;
}

// Retries a system call that was interrupted by a signal.
template <typename Call>
auto Retry(Call call) {
  // Fits only calls that answer -1 and set errno; posix_fallocate returns its error instead and so
  // has its own loop in ReserveFileSpace.
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

// One write may take fewer bytes than asked: of 10 bytes, a write of 6 moves data on by 6 and
// leaves size 4 for the next round. Size 0 succeeds without a call.
bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t written = Retry([&] { return ::write(fd, data, size); });
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// Writes blanks into fd from offset `from` up to `to` (nothing when `from`
// is past it).
bool AppendBlanks(int fd, off_t from, off_t to) {
  static const std::string kBlanks(4096, ' ');
  while (from < to) {
    const std::size_t size = static_cast<std::size_t>(std::min<off_t>(to - from, kBlanks.size()));
    ssize_t written = Retry([&] { return ::pwrite(fd, kBlanks.data(), size, from); });
    if (written <= 0) return false;
    from += written;
  }
  return true;
}

std::string SystemReason(int code) {
  char text[256] = {};
  // This needs the GNU strerror_r, which returns the text and may leave the buffer unused; the
  // result must come from the return value, not from `text`.
  return ::strerror_r(code, text, sizeof text);
}

// False, with the text of errno in *reason when reason is not null.
bool Failed(std::string* reason) {
  // errno is read only here, so call this directly after the failed call, before anything else can
  // change errno.
  if (reason != nullptr) *reason = SystemReason(errno);
  return false;
}

class PosixWritableFile : public WritableFile {
 public:
  explicit PosixWritableFile(int fd) : fd_(fd) {}
  ~PosixWritableFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Append(std::string_view data, std::string* reason) override {
    return WriteAll(fd_, data.data(), data.size()) || Failed(reason);
  }
  bool Sync(std::string* reason) override { return ::fsync(fd_) == 0 || Failed(reason); }
  bool Close(std::string* reason) override {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 || Failed(reason);
  }

 private:
  int fd_;
};

// Sets what the process may of the owner and the group: both (root), else
// the group alone (an owner that belongs to it), else neither.
void CopyOwnership(const struct stat& from, const std::string& to) {
  // An owner of -1 in the second call leaves the owner as it is. Neither result reaches
  // CopyPermissions, whose answer depends on stat and chmod alone.
  if (::chown(to.c_str(), from.st_uid, from.st_gid) == 0) return;
  ::chown(to.c_str(), static_cast<uid_t>(-1), from.st_gid);
}

// The value of NAME in a file of NAME=value lines, as pam_env reads
// /etc/environment: one pair of surrounding double quotes is removed.
bool FindAssignment(std::istream& in, const std::string& name, std::string* value) {
  std::string line;
  // The "=" keeps longer names out: ORACLE_HOME_OLD=x does not match ORACLE_HOME. The name must
  // start the line, so leading blanks or "export " prevent a match.
  const std::string prefix = name + "=";
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    std::string text = line.substr(prefix.size());
    // The size check keeps a lone quote from counting as both ends. "/opt/db" in quotes yields
    // /opt/db; a quote at one end only stays in the value.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
      text = text.substr(1, text.size() - 2);
    }
    *value = text;
    // The first matching line wins; later ones are not read.
    return true;
  }
  return false;
}

class PosixEnv : public Env {
 public:
  std::string CurrentDirectory() override {
    std::string dir(256, '\0');
    // ERANGE means the path did not fit, so the buffer doubles: 256, 512, 1024 and so on. Any
    // other error gives the empty string.
    while (::getcwd(&dir[0], dir.size()) == nullptr) {
      if (errno != ERANGE) return std::string();
      dir.resize(dir.size() * 2);
    }
    // Drops the NUL padding, which would otherwise count as part of the path.
    dir.resize(std::strlen(dir.c_str()));
    return dir;
  }

  uint32_t TickCount() override {
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    // The cast keeps the low 32 bits: 4294967301 ms becomes 5. Intervals stay right across the
    // wrap when subtracted as uint32_t.
    return static_cast<uint32_t>(ms);
  }

  bool FileExists(const std::string& path) override { return ::access(path.c_str(), F_OK) == 0; }

  std::vector<std::string> ListDirectory(const std::string& dir) override {
    std::vector<std::string> names;
    // opendir fails on an empty name, so an empty dir is taken as the current folder. Names come
    // in the order readdir gives them, unsorted.
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return names;
    while (struct dirent* entry = ::readdir(d)) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      names.emplace_back(entry->d_name);
    }
    ::closedir(d);
    return names;
  }

  bool CopyFileTo(const std::string& from, const std::string& to) override {
    int in = Retry([&] { return ::open(from.c_str(), O_RDONLY | O_CLOEXEC); });
    if (in < 0) return false;
    // The target is emptied on opening, so a copy that fails later leaves it cut short. Mode 0644,
    // less the umask, applies only when the file is created.
    int out = Retry([&] { return ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644); });
    bool ok = out >= 0;
    char buffer[65536];
    while (ok) {
      ssize_t got = Retry([&] { return ::read(in, buffer, sizeof buffer); });
      if (got == 0) break;
      ok = got > 0 && WriteAll(out, buffer, static_cast<std::size_t>(got));
    }
    ::close(in);
    // Some file systems report a failed write only at close, so its result counts towards success.
    if (out >= 0 && ::close(out) != 0) ok = false;
    return ok;
  }

  // mkostemp makes the name unique and creates the file with O_EXCL, mode 0600.
  std::unique_ptr<WritableFile> NewFileBeside(const std::string& beside, std::string* path,
                                              std::string* reason) override {
    // mkostemp needs the six X at the very end and overwrites them in place, so `name` holds the
    // real path afterwards.
    std::string name = beside + kNewFileMarker + "XXXXXX";
    int fd = Retry([&] { return ::mkostemp(&name[0], O_CLOEXEC); });
    if (fd < 0) {
      Failed(reason);
      return nullptr;
    }
    *path = name;
    return std::make_unique<PosixWritableFile>(fd);
  }

  std::unique_ptr<WritableFile> OpenForRewrite(const std::string& path, std::string* reason) override {
    // Without O_CREAT a missing file is an error, and without O_TRUNC the old bytes stay until
    // Append overwrites them or Truncate cuts them off.
    int fd = Retry([&] { return ::open(path.c_str(), O_WRONLY | O_CLOEXEC); });
    if (fd < 0) {
      Failed(reason);
      return nullptr;
    }
    return std::make_unique<PosixWritableFile>(fd);
  }

  bool ReserveFileSpace(const std::string& path, uint64_t length, std::string* reason) override {
    int fd = Retry([&] { return ::open(path.c_str(), O_WRONLY | O_CLOEXEC); });
    if (fd < 0) {
      *reason = SystemReason(errno);
      return false;
    }
    struct stat info;
    const bool reserved = ::fstat(fd, &info) == 0 && AppendBlanks(fd, info.st_size, static_cast<off_t>(length));
    if (!reserved) *reason = SystemReason(errno);
    ::close(fd);
    return reserved;
  }

  bool FileAgeSeconds(const std::string& path, int64_t* seconds) override {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return false;
    // The file system stamps with a finer clock than time()'s coarse one, so
    // a file written a moment ago can read as written in the next second.
    *seconds = std::max<int64_t>(0, static_cast<int64_t>(::time(nullptr)) - static_cast<int64_t>(info.st_mtime));
    return true;
  }

  std::string ResolveLinks(const std::string& path) override {
    // With a null buffer realpath allocates the result, which must be freed here. The path is also
    // made absolute, with "." and ".." removed.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return path;
    std::string target = resolved;
    std::free(resolved);
    return target;
  }

  // The owner first: changing it may clear the set-user-id and set-group-id bits.
  bool CopyPermissions(const std::string& from, const std::string& to, std::string* reason) override {
    struct stat info;
    if (::stat(from.c_str(), &info) != 0) return Failed(reason);
    CopyOwnership(info, to);
    // The mask drops the file type and keeps the permission, set-id and sticky bits: 0100644
    // becomes 0644.
    return ::chmod(to.c_str(), info.st_mode & 07777) == 0 || Failed(reason);
  }

  bool RenameFile(const std::string& from, const std::string& to, std::string* reason) override {
    // rename works only within one file system, so `from` has to be on the same one as `to`.
    return ::rename(from.c_str(), to.c_str()) == 0 || Failed(reason);
  }

  bool RemoveFile(const std::string& path) override { return ::unlink(path.c_str()) == 0; }

  void* LoadSharedLibrary(const std::string& name, std::string* error) override {
    // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL
    // keeps the library's symbols out of the lookups of libraries loaded later.
    void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr && error != nullptr) {
      // dlerror clears its message when read, so it is called once and the result kept.
      const char* reason = ::dlerror();
      *error = reason != nullptr ? reason : "dlopen failed";
    }
    return handle;
  }

  void* FindSymbol(void* library, const char* name) override { return ::dlsym(library, name); }

  int RunCommand(const std::string& command, char* output, std::size_t size) override {
    int fds[2];
    // Close-on-exec keeps both ends out of other programs the host starts meanwhile; an inherited
    // write end would hold the pipe open and delay the end of the output.
    if (::pipe2(fds, O_CLOEXEC) != 0) return 0;
    pid_t child = 0;
    if (!Spawn(command, fds[1], &child)) {
      ::close(fds[0]);
      ::close(fds[1]);
      return 0;
    }
    ::close(fds[1]);
    // The parent's write end has to be closed before this loop, or read would never report the
    // end. A background process the command leaves behind with the pipe open prolongs the loop
    // too.
    CommandOutput reader(output, size);
    while (Retry([&] { return ::read(fds[0], reader.read_area(), CommandOutput::kReadSize); }) > 0) {
      // After reads of "abcdef" and "xy" the caller's text is "xycdef".
      reader.Accept();
    }
    ::close(fds[0]);
    // The output has ended, so the command is done or about to be: reap it
    // so that no zombie is left behind in the host.
    Retry([&] { return ::waitpid(child, nullptr, 0); });
    // The exit status is not looked at: a command the shell cannot find also answers 1, while a
    // shell that cannot be started answers 0 above.
    return 1;
  }

  SettingRead ReadOracleHome(std::string* value, std::size_t max_bytes) override {
    // Opened afresh on each call, so an edited file takes effect without a restart.
    std::ifstream in(MachineEnvironmentFile(), std::ios::binary);
    if (!in) return SettingRead::kUnavailable;
    std::string text;
    if (!FindAssignment(in, "ORACLE_HOME", &text) || text.size() > max_bytes) return SettingRead::kMissing;
    *value = text;
    return SettingRead::kFound;
  }

 private:
  static bool Spawn(const std::string& command, int out_fd, pid_t* child) {
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0) return false;
    ::posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, out_fd, STDERR_FILENO);
    const std::string shell = CommandInterpreter();
    // The command is a single argument after -c, so the shell does all the splitting and quoting.
    char* const argv[] = {const_cast<char*>(shell.c_str()), const_cast<char*>("-c"),
                          const_cast<char*>(command.c_str()), nullptr};
    int rc = ::posix_spawn(child, shell.c_str(), &actions, nullptr, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns an error number, not -1 with errno.
    return rc == 0;
  }
};

}  // namespace

Env* Env::Default() {
  // Made once, even when threads race to the first call, and never deleted, so it can still be
  // used while static objects are destroyed at exit.
  static Env* env = new PosixEnv;
  return env;
}

void SetMachineEnvironmentFileForTesting(const std::string& path) {
  MutexLock guard(g_settings_mutex);
  g_environment_file = path;
}

void SetCommandInterpreterForTesting(const std::string& path) {
  MutexLock guard(g_settings_mutex);
  g_command_interpreter = path;
}

RecursiveLock::RecursiveLock() {
  // The header reserves raw bytes to stay free of pthread types; this stops the build where the
  // mutex would not fit in them.
  static_assert(sizeof(pthread_mutex_t) <= sizeof(storage_), "lock storage too small");
  pthread_mutexattr_t attributes;
  ::pthread_mutexattr_init(&attributes);
  ::pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  ::pthread_mutex_init(new (storage_) pthread_mutex_t, &attributes);
  ::pthread_mutexattr_destroy(&attributes);
}

RecursiveLock::~RecursiveLock() { ::pthread_mutex_destroy(reinterpret_cast<pthread_mutex_t*>(storage_)); }

void RecursiveLock::Lock() { ::pthread_mutex_lock(reinterpret_cast<pthread_mutex_t*>(storage_)); }

// Each Lock needs its own Unlock on the same thread: after two Locks, the first Unlock still keeps
// other threads out.
void RecursiveLock::Unlock() { ::pthread_mutex_unlock(reinterpret_cast<pthread_mutex_t*>(storage_)); }

namespace {

// The kernel sleeps only if the word still equals `expected`, checked in one step with going to
// sleep, so a change made just before is not missed.
void FutexWait(std::atomic<int32_t>* word, int32_t expected) {
  ::syscall(SYS_futex, reinterpret_cast<int32_t*>(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void FutexWakeOne(std::atomic<int32_t>* word) {
  ::syscall(SYS_futex, reinterpret_cast<int32_t*>(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace

Parker::Parker() = default;

Parker::~Parker() = default;

void Parker::Park() {
  int32_t state = state_.load();
  for (;;) {
    if (state == 1) {
      // On failure the exchange reloads `state`, and the loop decides again from the new value.
      if (state_.compare_exchange_weak(state, 0)) return;
    } else if (state == 0) {
      // Announces the sleep before sleeping. If Unpark stores 1 between this and FutexWait, the
      // word is no longer -1, the wait returns at once and the next round takes the permit.
      if (!state_.compare_exchange_weak(state, -1)) continue;
      state = -1;
    } else {
      FutexWait(&state_, -1);
      state = state_.load();
    }
  }
}

void Parker::Unpark() {
  // Only an old value of -1 means a sleeper, so other cases cost no system call. Two Unparks in a
  // row leave 1, hence one permit.
  if (state_.exchange(1) == -1) FutexWakeOne(&state_);
}

bool ThreadSlot::MakeSystemSlot() {
  static_assert(sizeof(pthread_key_t) == sizeof(key_), "thread slot key size");
  pthread_key_t key;
  // Fails when the process has used up its keys. The null destructor means that nothing is done to
  // a thread's value when it ends.
  if (::pthread_key_create(&key, nullptr) != 0) return false;
  key_ = key;
  return true;
}

void ThreadSlot::FreeSystemSlot() { ::pthread_key_delete(key_); }

void* ThreadSlot::SystemGet() const { return ::pthread_getspecific(key_); }

void ThreadSlot::SystemSet(void* value) { ::pthread_setspecific(key_, value); }

}  // namespace brixa

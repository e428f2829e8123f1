// The operating system as the plug-in sees it: files, shared libraries,
// the command runner, machine-wide settings, locks and thread slots. What
// only the programs use (terminal echo, stop signals, changing folder,
// charset conversion) is their own seam, process/process.h, which the plug-in
// never links. CMake compiles posix.cc or win32.cc; they are the only files
// of the plug-in that include system headers. Elsewhere in the tree only
// these do, each for a reason of its own:
// - querylib/system_library_posix.cc: the query library's loader of the
//   database client libraries (dlopen), on POSIX.
// - querylib/odbc_connection.cc: the ODBC headers, which need windows.h
//   on Windows for their types.
// - process/posix.cc, process/win32.cc and the files process/process.h
//   lists: the programs' side.
// - tests (tests/, host/tests/, querylib/tests/) and bench/: what their
//   fixtures need (child processes, a small mounted file system, sockets
//   that listen, peak memory); never linked into a product.
//
// Env is an interface so that tests can wrap the real one (EnvWrapper) and
// inject faults or fake clocks. The plug-in reaches it through Env::Current(),
// which is the platform's own Env unless a test has installed another with
// ScopedEnv. Every Env operation is safe to call from any thread.
#ifndef BRIXA_PLATFORM_PLATFORM_H_
#define BRIXA_PLATFORM_PLATFORM_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "brixa/thread_annotations.h"

namespace brixa {

// The separator between folders in a path: '\' on Windows, '/' elsewhere.
extern const char kPathSeparator;
// The bare file name of the query library, found by the usual library search.
extern const char kQueryLibraryName[];
// What follows the name of the file `beside` in the name of every file that
// Env::NewFileBeside makes, before the part that makes it unique: a writer
// that was killed leaves a file of that name, which a later one can tell as
// a file of its kind.
extern const char kNewFileMarker[];

// The file operations that a caller reports answer false with the system's
// reason (the text of errno on POSIX, of GetLastError on Windows) in
// *reason, when reason is not null; *reason is untouched on success.

// A file opened for writing, positioned at its start. Each operation answers
// true on success; after a failure the file is in an unknown state. Owned by
// one thread at a time.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // Writes all of `data` at the current position and moves past it.
  virtual bool Append(std::string_view data, std::string* reason) = 0;
  // Flushes the file's data to the storage device.
  virtual bool Sync(std::string* reason) = 0;
  virtual bool Close(std::string* reason) = 0;
};

// What reading a machine-wide setting found.
enum class SettingRead {
  kFound,        // the value, within the size asked for
  kMissing,      // no such value, or a longer one
  kUnavailable,  // the settings themselves cannot be opened
};

class Env {
 public:
  virtual ~Env() = default;

  // The platform's own Env; lives for the whole process.
  static Env* Default();
  // The Env in use: the one a ScopedEnv installed, else Default().
  static Env* Current();

  // The process's current working folder; empty if it cannot be read.
  virtual std::string CurrentDirectory() = 0;
  // A monotonic millisecond count that wraps modulo 2^32.
  virtual uint32_t TickCount() = 0;
  // Milliseconds of a monotonic clock that does not wrap (std::chrono's
  // steady clock on every platform), from an arbitrary start.
  virtual int64_t SteadyMilliseconds();

  virtual bool FileExists(const std::string& path) = 0;
  // The names of the entries of a folder (without "." and ".."), or an empty
  // list if it cannot be read.
  virtual std::vector<std::string> ListDirectory(const std::string& dir) = 0;
  // Copies the bytes of one file over another, creating it when missing.
  virtual bool CopyFileTo(const std::string& from, const std::string& to) = 0;
  // Creates a new file in the folder of the file `beside`, named `beside`,
  // kNewFileMarker and a part that no other thread or process gets (the
  // file is created exclusively), readable
  // and writable by its owner alone, and stores its path in *path. Null, with
  // the reason, when the folder allows no new file.
  virtual std::unique_ptr<WritableFile> NewFileBeside(const std::string& beside, std::string* path,
                                                      std::string* reason) = 0;
  // Opens the existing file at path for writing from its start, without
  // changing it. Null, with the reason, when it does not exist or may not be
  // written.
  virtual std::unique_ptr<WritableFile> OpenForRewrite(const std::string& path, std::string* reason) = 0;
  // Makes sure the existing file at path holds room for `length` bytes from
  // its start, so that writing that many bytes over it cannot run out of
  // space half-way: a shorter file grows with blanks (spaces) written after
  // its old end, which a text that allows trailing white space (XML after
  // its root element) reads as before. Its bytes stay as they were; a file
  // of `length` bytes or more is not touched. False, with the system's
  // reason in *reason, when the room cannot be had (the file may then have
  // grown by some blanks).
  virtual bool ReserveFileSpace(const std::string& path, uint64_t length, std::string* reason) = 0;
  // The seconds since the file was last written, by the wall clock; false
  // when the file cannot be looked at.
  virtual bool FileAgeSeconds(const std::string& path, int64_t* seconds) = 0;
  // The file that path names, with symbolic links followed; path itself when
  // it names no link or cannot be resolved.
  virtual std::string ResolveLinks(const std::string& path) = 0;
  // Gives `to` the access rights of `from`, and on POSIX its owner and group
  // as far as the process may set them (root may set both, an owner its own
  // groups). False, with the reason, when the access rights could not be
  // given.
  virtual bool CopyPermissions(const std::string& from, const std::string& to, std::string* reason) = 0;
  // Moves `from` over `to` in one step, replacing `to` if it exists.
  virtual bool RenameFile(const std::string& from, const std::string& to, std::string* reason) = 0;
  virtual bool RemoveFile(const std::string& path) = 0;

  // Loads a shared library by name (the usual library search applies).
  // Returns an opaque handle, or null with the system's reason in *error.
  // Libraries are never unloaded.
  virtual void* LoadSharedLibrary(const std::string& name, std::string* error) = 0;
  // The address of an exported symbol, or null.
  virtual void* FindSymbol(void* library, const char* name) = 0;

  // Runs `command` through the command interpreter (Cmd.exe /C on Windows,
  // /bin/sh -c elsewhere) with standard output and standard error captured
  // through a pipe, and reads the output to its end. Each successful read of
  // at most 1024 bytes replaces the text of `output` (cut to size - 1 bytes
  // and NUL-terminated); bytes of a longer earlier read that the new one does
  // not cover stay in the read area and so in the text. Answers 1 when the
  // command was started and read to the end, 0 when the pipe or the process
  // could not be made (then `output` is untouched). Does not wait for the
  // process to end.
  virtual int RunCommand(const std::string& command, char* output, std::size_t size) = 0;

  // Reads ORACLE_HOME from the machine-wide settings: the registry key of the
  // session manager's environment on Windows, the machine-wide environment
  // file elsewhere. At most max_bytes bytes; a longer value counts as
  // missing. *value is set only when the value is found.
  virtual SettingRead ReadOracleHome(std::string* value, std::size_t max_bytes) = 0;
};

// Forwards every call to another Env; tests derive from it and override the
// calls they want to fail or fake.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env* target) : target_(target) {}
  Env* target() const { return target_; }

  std::string CurrentDirectory() override { return target_->CurrentDirectory(); }
  uint32_t TickCount() override { return target_->TickCount(); }
  int64_t SteadyMilliseconds() override { return target_->SteadyMilliseconds(); }
  bool FileExists(const std::string& path) override { return target_->FileExists(path); }
  std::vector<std::string> ListDirectory(const std::string& dir) override {
    return target_->ListDirectory(dir);
  }
  bool CopyFileTo(const std::string& from, const std::string& to) override {
    return target_->CopyFileTo(from, to);
  }
  std::unique_ptr<WritableFile> NewFileBeside(const std::string& beside, std::string* path,
                                              std::string* reason) override {
    return target_->NewFileBeside(beside, path, reason);
  }
  std::unique_ptr<WritableFile> OpenForRewrite(const std::string& path, std::string* reason) override {
    return target_->OpenForRewrite(path, reason);
  }
  bool ReserveFileSpace(const std::string& path, uint64_t length, std::string* reason) override {
    return target_->ReserveFileSpace(path, length, reason);
  }
  bool FileAgeSeconds(const std::string& path, int64_t* seconds) override {
    return target_->FileAgeSeconds(path, seconds);
  }
  std::string ResolveLinks(const std::string& path) override { return target_->ResolveLinks(path); }
  bool CopyPermissions(const std::string& from, const std::string& to, std::string* reason) override {
    return target_->CopyPermissions(from, to, reason);
  }
  bool RenameFile(const std::string& from, const std::string& to, std::string* reason) override {
    return target_->RenameFile(from, to, reason);
  }
  bool RemoveFile(const std::string& path) override { return target_->RemoveFile(path); }
  void* LoadSharedLibrary(const std::string& name, std::string* error) override {
    return target_->LoadSharedLibrary(name, error);
  }
  void* FindSymbol(void* library, const char* name) override {
    return target_->FindSymbol(library, name);
  }
  int RunCommand(const std::string& command, char* output, std::size_t size) override {
    return target_->RunCommand(command, output, size);
  }
  SettingRead ReadOracleHome(std::string* value, std::size_t max_bytes) override {
    return target_->ReadOracleHome(value, max_bytes);
  }

 private:
  Env* target_;
};

// Installs an Env as Env::Current() for the life of the object. For tests:
// install it before the code under test runs and while no other thread uses
// the Env.
class ScopedEnv {
 public:
  explicit ScopedEnv(Env* env);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  Env* previous_;
};

// A re-entrant lock: a critical section on Windows, a recursive mutex
// elsewhere. Never copied or moved.
class CAPABILITY("mutex") RecursiveLock {
 public:
  RecursiveLock();
  ~RecursiveLock();
  RecursiveLock(const RecursiveLock&) = delete;
  RecursiveLock& operator=(const RecursiveLock&) = delete;
  void Lock() ACQUIRE();
  void Unlock() RELEASE();

 private:
  alignas(8) unsigned char storage_[64];
};

// A binary semaphore for one waiting thread: Park returns once a permit is
// there, taking it; Unpark leaves a permit (at most one) and wakes the parked
// thread. One system call on each side when the thread really sleeps: a
// futex word on Linux, an auto-reset event on Windows. Park may also return
// without an Unpark meant for it (a late one of an earlier user, or a
// spurious wake), so its caller checks its own condition in a loop. Unpark
// may be called from any thread, also after the parked thread has gone on.
// Never copied or moved.
class Parker {
 public:
  Parker();
  ~Parker();
  Parker(const Parker&) = delete;
  Parker& operator=(const Parker&) = delete;
  void Park();
  void Unpark();

 private:
  std::atomic<int32_t> state_{0};  // Linux: 1 a permit, 0 none, -1 a thread asleep
  void* event_ = nullptr;          // Windows: the event
};

// One pointer per thread: a TLS index on Windows, a pthread key elsewhere.
// (A C++ thread_local in a DLL built by mingw-w64 uses emulated TLS, whose
// clean-up can hang the host's process at exit.) When the process has no
// system slot left (a host loads many libraries), the values are kept by
// thread id under a lock instead: slower, still one value per thread. Every
// thread's value starts null; nothing is freed for it when the thread ends,
// so a thread sets null when it is done with its value.
class ThreadSlot {
 public:
  ThreadSlot();
  ~ThreadSlot();
  ThreadSlot(const ThreadSlot&) = delete;
  ThreadSlot& operator=(const ThreadSlot&) = delete;
  void* Get() const;
  void Set(void* value);

 private:
  struct Fallback;
  // The system's slot, in posix.cc and win32.cc; false when none is left.
  bool MakeSystemSlot();
  void FreeSystemSlot();
  void* SystemGet() const;
  void SystemSet(void* value);

  uint32_t key_ = 0;
  std::unique_ptr<Fallback> fallback_;  // only without a system slot
};

class SCOPED_CAPABILITY LockGuard {
 public:
  explicit LockGuard(RecursiveLock& lock) ACQUIRE(lock) : lock_(lock) { lock_.Lock(); }
  ~LockGuard() RELEASE() { lock_.Unlock(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  RecursiveLock& lock_;
};

#ifndef _WIN32
// Where the POSIX Env reads ORACLE_HOME; "/etc/environment" unless a test
// points it elsewhere. Windows reads the registry instead.
void SetMachineEnvironmentFileForTesting(const std::string& path);
#endif
// The command interpreter of RunCommand: "/bin/sh" or "Cmd.exe" unless a test
// names one that cannot be started.
void SetCommandInterpreterForTesting(const std::string& path);

}  // namespace brixa

#endif  // BRIXA_PLATFORM_PLATFORM_H_

// The process services on POSIX systems.
#include <fcntl.h>
#include <iconv.h>
#include <limits.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <string_view>
#include <vector>

#include "process/process.h"
#include "process/text_runs.h"

namespace brixa {

std::vector<std::string> Utf8Arguments(int argc, char** argv, std::string*) {
  return std::vector<std::string>(argv, argv + argc);
}

std::string SystemPath(const std::string& utf8) { return utf8; }

std::string ExecutableDirectory() {
  char path[PATH_MAX];
  ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return ".";
  std::string file(path, static_cast<std::size_t>(length));
  return file.substr(0, file.find_last_of('/'));
}

bool ChangeDirectory(const std::string& dir) { return ::chdir(dir.c_str()) == 0; }

std::FILE* DetachStandardOutput() {
  std::fflush(stdout);
  int kept = ::dup(STDOUT_FILENO);
  if (kept < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return nullptr;
  return ::fdopen(kept, "wb");
}

namespace {

// Where a conversion writes: a buffer of pieces, each handed to the sink
// when it is full and at the end.
template <typename Sink>
class PieceWriter {
 public:
  explicit PieceWriter(Sink& sink) : sink_(sink) {}
  // Long runs go to the sink as they stand, without a copy.
  void Put(const char* bytes, std::size_t size) {
    if (size >= sizeof piece_ / 16) {
      Flush();
      sink_(std::string_view(bytes, size));
      return;
    }
    while (size > 0) {
      const std::size_t taken = std::min(size, sizeof piece_ - used_);
      std::memcpy(piece_ + used_, bytes, taken);
      used_ += taken;
      bytes += taken;
      size -= taken;
      if (used_ == sizeof piece_) Flush();
    }
  }
  // Converts one run straight into the buffer; false when the run is not
  // valid in the converter's source character set.
  bool PutConverted(iconv_t converter, const char* run, std::size_t size) {
    char* source = const_cast<char*>(run);
    while (size > 0) {
      if (used_ == sizeof piece_) Flush();
      char* target = piece_ + used_;
      std::size_t room = sizeof piece_ - used_;
      const std::size_t done = ::iconv(converter, &source, &size, &target, &room);
      used_ = sizeof piece_ - room;
      if (done == static_cast<std::size_t>(-1) && errno != E2BIG) return false;
      if (done == static_cast<std::size_t>(-1)) Flush();
    }
    return true;
  }
  void Flush() {
    if (used_ > 0) sink_(std::string_view(piece_, used_));
    used_ = 0;
  }

 private:
  Sink& sink_;
  char piece_[64 * 1024];
  std::size_t used_ = 0;
};

// The conversion of `in`, handed to `sink` piece by piece; false, after some
// pieces perhaps, when `in` is not valid in `from`.
template <typename Sink>
bool ConvertPieces(const char* from, const char* to, std::string_view in, Sink sink) {
  iconv_t converter = ::iconv_open(to, from);
  if (converter == reinterpret_cast<iconv_t>(-1)) return false;
  const bool gbk_pairs = std::strcmp(from, "GBK") == 0;
  auto writer = std::make_unique<PieceWriter<Sink>>(sink);
  const char* end = in.data() + in.size();
  bool ok = true;
  for (const char* p = in.data(); p < end && ok;) {
    const char* ascii = AsciiRunEnd(p, end);
    writer->Put(p, static_cast<std::size_t>(ascii - p));
    const char* other = OtherRunEnd(ascii, end, gbk_pairs);
    ok = writer->PutConverted(converter, ascii, static_cast<std::size_t>(other - ascii));
    p = other;
  }
  if (ok) writer->Flush();
  ::iconv_close(converter);
  return ok;
}

}  // namespace

bool ConvertText(const char* from, const char* to, const std::string& in, std::string* out) {
  std::string result;
  result.reserve(in.size() + in.size() / 4 + 16);
  if (!ConvertPieces(from, to, in, [&result](std::string_view piece) { result.append(piece); })) return false;
  *out = std::move(result);
  return true;
}

struct GbkToUtf8::Converter {
  iconv_t descriptor = ::iconv_open("UTF-8", "GBK");
};

GbkToUtf8::GbkToUtf8() : converter_(std::make_unique<Converter>()) {}

GbkToUtf8::~GbkToUtf8() {
  if (converter_->descriptor != reinterpret_cast<iconv_t>(-1)) ::iconv_close(converter_->descriptor);
}

bool GbkToUtf8::AppendRun(const char* begin, const char* end, std::string* utf8) {
  if (converter_->descriptor == reinterpret_cast<iconv_t>(-1)) return false;
  // A GBK byte becomes at most two bytes of UTF-8: a pair three.
  std::size_t size = static_cast<std::size_t>(end - begin);
  const std::size_t kept = utf8->size();
  utf8->resize(kept + 2 * size);
  char* source = const_cast<char*>(begin);
  char* target = &(*utf8)[kept];
  std::size_t room = 2 * size;
  const bool converted = ::iconv(converter_->descriptor, &source, &size, &target, &room) != static_cast<std::size_t>(-1);
  ::iconv(converter_->descriptor, nullptr, nullptr, nullptr, nullptr);
  utf8->resize(utf8->size() - room);
  return converted;
}

bool ReadLineWithoutEcho(const std::string& prompt, std::string* line) {
  termios saved;
  if (::tcgetattr(STDIN_FILENO, &saved) != 0) return false;
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  std::fputs(prompt.c_str(), stderr);
  std::fflush(stderr);
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  bool read = static_cast<bool>(std::getline(std::cin, *line));
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  std::fputc('\n', stderr);
  return read;
}

bool IsTerminalOrFile(std::FILE* stream) {
  const int descriptor = ::fileno(stream);
  struct stat status;
  return ::isatty(descriptor) == 1 || (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode));
}

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

namespace {

sigset_t StopSignals() {
  sigset_t signals;
  ::sigemptyset(&signals);
  ::sigaddset(&signals, SIGINT);
  ::sigaddset(&signals, SIGTERM);
  ::sigaddset(&signals, SIGHUP);
  return signals;
}

}  // namespace

// The stop and reload signals stay blocked in every thread and pending
// until sigwait takes one.
void InterceptStopRequests() {
  sigset_t signals = StopSignals();
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

ProcessRequest WaitForStopRequest() {
  sigset_t signals = StopSignals();
  int taken = 0;
  ::sigwait(&signals, &taken);
  return taken == SIGHUP ? ProcessRequest::kReload : ProcessRequest::kStop;
}

void RequestStop() { ::kill(::getpid(), SIGTERM); }

long long RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? -1 : static_cast<long long>(limit.rlim_cur);
}

void MapLargeBlocksAlone(std::size_t bytes) {
#if defined(__GLIBC__)
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(std::min<std::size_t>(bytes, INT_MAX)));
#else
  (void)bytes;
#endif
}

// dup2 replaces the descriptor under the FILE in one step, so a writer on
// another thread writes to the old file or the new one, never to none.
bool ReopenForAppend(std::FILE* file, const std::string& path, std::string* problem) {
  const int opened = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (opened < 0) {
    *problem = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  std::fflush(file);
  const bool moved = ::dup2(opened, ::fileno(file)) >= 0;
  if (!moved) *problem = "cannot reopen " + path + ": " + std::strerror(errno);
  ::close(opened);
  return moved;
}

}  // namespace brixa

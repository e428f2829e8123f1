// The programs' own seam to the operating system: the process services of
// brixa-host and brixa-passwd, never linked by the plug-in, which the host
// server loads into its own process (the plug-in's seam is
// platform/platform.h). CMake compiles posix.cc or win32.cc; they and the
// files listed here are the only ones of the programs that include system
// headers:
// - host/cli/stdout_pipe_posix.cc, stdout_pipe_win32.cc: the pipe that
//   carries the plug-in's standard output, on descriptors and handles.
// - host/serve/http_engine.cc, tls_context.h, tls_context.cc: the serve
//   module's sockets and TLS through Boost.Asio and OpenSSL, which bring the
//   system's socket headers with them; Linux only.
// Every function is safe to call from any thread unless it says otherwise.
#ifndef BRIXA_PROCESS_PROCESS_H_
#define BRIXA_PROCESS_PROCESS_H_

#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace brixa {

// The program's arguments as UTF-8, the program's name first: on POSIX argv
// as it came (the bytes the terminal or script gave); on Windows the wide
// command line (GetCommandLineW, CommandLineToArgvW) converted, since argv
// there holds the ANSI code page's stand-ins ("?" for a character it lacks).
// Empty, with the reason in *refusal, when an argument is not valid UTF-16
// (a lone surrogate).
std::vector<std::string> Utf8Arguments(int argc, char** argv, std::string* refusal);
// A path given as UTF-8 in the form that the system's byte-string calls
// (fopen, the A functions of Windows) take: the ANSI code page's on
// Windows, where a character it lacks stays as UTF-8 and the path is not
// found; the path itself elsewhere.
std::string SystemPath(const std::string& utf8);

// The folder of the running program.
std::string ExecutableDirectory();
// Makes `dir` the process's current folder.
bool ChangeDirectory(const std::string& dir);
// Keeps the original standard output for the caller and points descriptor 1
// at standard error, so that whatever else writes to standard output lands
// on standard error. Null if the descriptors cannot be duplicated.
std::FILE* DetachStandardOutput();
// Converts text between the character sets "UTF-8" and "GBK". False when the
// input holds bytes that are not valid in `from`, or a character that `to`
// has no form for.
bool ConvertText(const char* from, const char* to, const std::string& in, std::string* out);
// GBK as UTF-8 whatever it holds, handed to `write` in pieces of at most
// 64 KiB of GBK each, so that the whole converted text is never in memory
// at once: each byte that starts no GBK character, and each pair that names
// none, becomes U+FFFD, and the characters between them convert in bulk.
// True when nothing was replaced.
bool ConvertGbkMarkingFaults(std::string_view gbk, const std::function<void(std::string_view)>& write);
// GBK as UTF-8 for many short texts one after the other (the values of a
// reply): each Append converts as ConvertGbkMarkingFaults does, with one
// converter kept for the object's life instead of one for each text. Texts
// of ASCII alone are copied without a call of the converter. One thread at
// a time.
class GbkToUtf8 {
 public:
  GbkToUtf8();
  ~GbkToUtf8();
  GbkToUtf8(const GbkToUtf8&) = delete;
  GbkToUtf8& operator=(const GbkToUtf8&) = delete;

  // Appends `gbk` converted to *utf8; false when something became U+FFFD.
  bool Append(std::string_view gbk, std::string* utf8);

 private:
  // Appends whole GBK characters converted; false, *utf8 then unspecified
  // past its old end, when the converter refuses them. The OS's part.
  bool AppendRun(const char* begin, const char* end, std::string* utf8);

  struct Converter;
  std::unique_ptr<Converter> converter_;
};
// When standard input is a terminal, writes `prompt` to standard error and
// reads one line typed there with the echo of typed characters off; answers
// true with the line as UTF-8, without its line end. Answers false when
// standard input is not a terminal (then nothing is read) or ends before a
// line.
bool ReadLineWithoutEcho(const std::string& prompt, std::string* line);

// True when `stream` writes to a terminal or a regular file (on Windows a
// character device, the console among them, or a disk file), not to a
// pipe.
bool IsTerminalOrFile(std::FILE* stream);
// True when standard error is a terminal (a console on Windows).
bool StandardErrorIsTerminal();
// Stop requests: SIGINT and SIGTERM on POSIX, Ctrl+C and Ctrl+Break on
// Windows; reload requests: SIGHUP on POSIX (Windows has none). After
// InterceptStopRequests neither ends the process: each ends a
// WaitForStopRequest. Call it before the process starts any thread: on
// POSIX the threads started later inherit the blocked signals.
void InterceptStopRequests();
enum class ProcessRequest { kStop, kReload };
// Blocks until a request arrives, or has arrived since the interception or
// the last return, and tells which.
ProcessRequest WaitForStopRequest();
// Makes a stop request from inside the process.
void RequestStop();
// Points `file`, open for writing, at `path` opened for appending (created
// when missing), as log rotation wants: what was buffered goes to the old
// file first, and every writer keeps the same FILE. False with the reason
// when `path` cannot be opened; `file` is unchanged then.
bool ReopenForAppend(std::FILE* file, const std::string& path, std::string* problem);

// Raises the soft limit of the process's open descriptors to its hard
// limit, for a server whose every connection takes one. The soft limit in
// force afterwards, or -1 where there is none to raise (Windows) or it
// cannot be read.
long long RaiseDescriptorLimit();
// Memory blocks of at least `bytes` are mapped each for itself and given
// back to the system when freed (glibc's mmap threshold, fixed at `bytes`
// instead of rising with the blocks freed), so that what a burst of large
// requests took comes back after it. Nothing where the C library has no
// such setting (Windows).
void MapLargeBlocksAlone(std::size_t bytes);

}  // namespace brixa

#endif  // BRIXA_PROCESS_PROCESS_H_

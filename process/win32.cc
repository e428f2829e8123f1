// The process services on Windows. Texts are byte strings in the system's
// ANSI code page, so every call is the A form; the command line alone is
// read wide and handed to the programs as UTF-8, as on Linux.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "process/process.h"

namespace brixa {

namespace {

// UTF-16 as UTF-8; false for text that is not valid UTF-16 (a lone
// surrogate).
bool Utf8FromWide(std::wstring_view wide, std::string* text) {
  text->clear();
  // The conversion call answers 0 for a length of 0, which would look like a failure below.
  if (wide.empty()) return true;
  const int size = static_cast<int>(wide.size());
  // The first call only measures, the second fills. With an explicit size no terminating NUL is
  // counted, so the string gets exactly the text's length.
  int length = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size, nullptr, 0, nullptr, nullptr);
  if (length == 0) return false;
  text->resize(static_cast<std::size_t>(length));
  ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size, &(*text)[0], length, nullptr, nullptr);
  return true;
}

// Text in `code_page` as UTF-16, or empty.
std::wstring WideFrom(UINT code_page, const std::string& text) {
  // Empty text and text invalid in `code_page` both give an empty result; a caller that must tell
  // them apart has to check the input itself.
  const int size = static_cast<int>(text.size());
  int length = ::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  if (length > 0) ::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, text.data(), size, &wide[0], length);
  return wide;
}

}  // namespace

// argc and argv go unused, so the count of the answer comes from the system's own splitting of the
// command line.
std::vector<std::string> Utf8Arguments(int, char**, std::string* refusal) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) {
    *refusal = "the command line cannot be read";
    return {};
  }
  std::vector<std::string> arguments(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    if (!Utf8FromWide(wide[i], &arguments[static_cast<std::size_t>(i)])) {
      *refusal = "argument " + std::to_string(i) + " is not valid Unicode text (a lone UTF-16 surrogate)";
      // The arguments converted so far are dropped, because an empty list is the sign of refusal.
      // Leaving the loop with break, not return, still reaches LocalFree, which releases the whole
      // array in one call.
      arguments.clear();
      break;
    }
  }
  ::LocalFree(wide);
  return arguments;
}

std::string SystemPath(const std::string& utf8) {
  const std::wstring wide = WideFrom(CP_UTF8, utf8);
  BOOL defaulted = FALSE;
  const int size = static_cast<int>(wide.size());
  // Without the no-best-fit flag a lacking character could turn into a similar one, and the path
  // could name a different file.
  int length = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size, nullptr, 0, nullptr, &defaulted);
  // An empty `wide` covers both an empty path and invalid UTF-8; each comes back unchanged.
  if (wide.empty() || length == 0 || defaulted) return utf8;
  std::string path(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size, &path[0], length, nullptr, nullptr);
  return path;
}

std::string ExecutableDirectory() {
  char path[MAX_PATH];
  DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  // A length of MAX_PATH means the name was cut off, so the current folder stands in for it.
  if (length == 0 || length >= MAX_PATH) return ".";
  std::string file(path, length);
  return file.substr(0, file.find_last_of("\\/"));
}

bool ChangeDirectory(const std::string& dir) { return ::SetCurrentDirectoryA(dir.c_str()) != 0; }

std::FILE* DetachStandardOutput() {
  // Text still buffered must reach the original output before descriptor 1 changes its target.
  std::fflush(stdout);
  // The copy must come first: _dup2 closes what descriptor 1 referred to.
  int kept = ::_dup(1);
  if (kept < 0 || ::_dup2(2, 1) < 0) return nullptr;
  ::_setmode(kept, _O_BINARY);
  // The stream takes over the descriptor, so closing it closes both. Binary mode keeps "\n" from
  // being written as "\r\n".
  return ::_fdopen(kept, "wb");
}

namespace {

// 936 is the Windows code page for GBK; every name but "UTF-8" selects it.
UINT CodePage(const char* charset) { return std::strcmp(charset, "UTF-8") == 0 ? CP_UTF8 : 936; }

}  // namespace

bool ConvertText(const char* from, const char* to, const std::string& in, std::string* out) {
  // The API reports 0 for empty input, the same value as for invalid bytes, so empty text is
  // settled here.
  if (in.empty()) {
    out->clear();
    return true;
  }
  // Windows has no direct call between two byte character sets, so the text goes through UTF-16,
  // measured and then filled on each leg.
  int wide_length = ::MultiByteToWideChar(CodePage(from), MB_ERR_INVALID_CHARS, in.data(),
                                          static_cast<int>(in.size()), nullptr, 0);
  if (wide_length == 0) return false;
  std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
  ::MultiByteToWideChar(CodePage(from), MB_ERR_INVALID_CHARS, in.data(), static_cast<int>(in.size()), &wide[0],
                        wide_length);
  // A character that GBK lacks would become a default character silently (a
  // best fit or '?'); it is a failure instead. Conversions to UTF-8 take no
  // such check.
  const UINT code_page = CodePage(to);
  // For CP_UTF8 the API refuses both this flag and a pointer for the default-character report;
  // passing either would make the conversion fail.
  const DWORD flags = code_page == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL defaulted = FALSE;
  BOOL* defaulted_check = code_page == CP_UTF8 ? nullptr : &defaulted;
  int length = ::WideCharToMultiByte(code_page, flags, wide.data(), wide_length, nullptr, 0, nullptr, defaulted_check);
  // `out` is still untouched here, so a failed conversion leaves the caller's text as it was.
  if (defaulted) return false;
  std::string result(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(code_page, flags, wide.data(), wide_length, &result[0], length, nullptr, nullptr);
  *out = std::move(result);
  return true;
}

// Windows' conversion has no descriptor to keep: each run converts on its
// own.
struct GbkToUtf8::Converter {};

GbkToUtf8::GbkToUtf8() : converter_(std::make_unique<Converter>()) {}

GbkToUtf8::~GbkToUtf8() = default;

bool GbkToUtf8::AppendRun(const char* begin, const char* end, std::string* utf8) {
  std::string converted;
  if (!ConvertText("GBK", "UTF-8", std::string(begin, end), &converted)) return false;
  utf8->append(converted);
  return true;
}

namespace {

// One line typed at the console, without its line end; false at its end.
bool ReadConsoleLine(HANDLE input, std::wstring* line) {
  wchar_t typed = 0;
  DWORD got = 0;
  // Reading one unit at a time leaves whatever follows the line in the console's buffer. Enter
  // arrives as "\r\n": the first is dropped, the second ends the line.
  while (::ReadConsoleW(input, &typed, 1, &got, nullptr) && got == 1) {
    if (typed == L'\n') return true;
    if (typed != L'\r') line->push_back(typed);
  }
  return false;
}


}  // namespace

bool ReadLineWithoutEcho(const std::string& prompt, std::string* line) {
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  // The call fails for a pipe or a file, so it serves as the terminal test and also fetches the
  // mode to restore later.
  if (!::GetConsoleMode(input, &mode)) return false;
  std::fputs(prompt.c_str(), stderr);
  std::fflush(stderr);
  ::SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  std::wstring wide;
  // The result is held back so that the old mode returns even when the read fails; otherwise the
  // console would stay without echo.
  bool read = ReadConsoleLine(input, &wide);
  ::SetConsoleMode(input, mode);
  // The typed Enter was not echoed, so the cursor still stands behind the prompt.
  std::fputc('\n', stderr);
  return read && Utf8FromWide(wide, line);
}

bool IsTerminalOrFile(std::FILE* stream) {
  const DWORD type = ::GetFileType(reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream))));
  // The null device counts as a character device too, so output sent to NUL gives true.
  return type == FILE_TYPE_DISK || type == FILE_TYPE_CHAR;
}

bool StandardErrorIsTerminal() { return ::_isatty(::_fileno(stderr)) != 0; }

namespace {

// Set by a stop request; manual reset, so it stays set once made.
HANDLE g_stop_event = nullptr;

// The system calls this on a thread of its own, so it only sets the event that the waiting thread
// watches. FALSE passes other events, such as the closing of the console, to the next handler.
BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  ::SetEvent(g_stop_event);
  return TRUE;
}

}  // namespace

void InterceptStopRequests() {
  // The event must exist before the handler is registered, since a Ctrl+C may arrive at once.
  // WaitForStopRequest and RequestStop use the same handle, so this has to run before them.
  g_stop_event = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ::SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
}

ProcessRequest WaitForStopRequest() {
  ::WaitForSingleObject(g_stop_event, INFINITE);
  return ProcessRequest::kStop;
}

void RequestStop() { ::SetEvent(g_stop_event); }

// Windows bounds handles by memory, not by a limit of the process.
long long RaiseDescriptorLimit() { return -1; }

void MapLargeBlocksAlone(std::size_t) {}

bool ReopenForAppend(std::FILE* file, const std::string& path, std::string* problem) {
  // The permission bits matter only when the call creates the file.
  const int opened = ::_open(path.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (opened < 0) {
    *problem = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  std::fflush(file);
  // Unlike dup2 on POSIX, _dup2 answers 0 for success, not the new descriptor. The FILE then has
  // its own duplicate, so `opened` can be closed either way.
  const bool moved = ::_dup2(opened, ::_fileno(file)) == 0;
  // The message is built before _close, which could overwrite errno.
  if (!moved) *problem = "cannot reopen " + path + ": " + std::strerror(errno);
  ::_close(opened);
  return moved;
}

}  // namespace brixa

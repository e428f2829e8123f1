// The process services on Windows. Texts are byte strings in the system's
// ANSI code page, so every call is the A form.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "process/process.h"

namespace brixa {

std::string ExecutableDirectory() {
  char path[MAX_PATH];
  DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return ".";
  std::string file(path, length);
  return file.substr(0, file.find_last_of("\\/"));
}

bool ChangeDirectory(const std::string& dir) { return ::SetCurrentDirectoryA(dir.c_str()) != 0; }

std::FILE* DetachStandardOutput() {
  std::fflush(stdout);
  int kept = ::_dup(1);
  if (kept < 0 || ::_dup2(2, 1) < 0) return nullptr;
  ::_setmode(kept, _O_BINARY);
  return ::_fdopen(kept, "wb");
}

namespace {

UINT CodePage(const char* charset) { return std::strcmp(charset, "UTF-8") == 0 ? CP_UTF8 : 936; }

}  // namespace

bool ConvertText(const char* from, const char* to, const std::string& in, std::string* out) {
  if (in.empty()) {
    out->clear();
    return true;
  }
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
  const DWORD flags = code_page == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL defaulted = FALSE;
  BOOL* defaulted_check = code_page == CP_UTF8 ? nullptr : &defaulted;
  int length = ::WideCharToMultiByte(code_page, flags, wide.data(), wide_length, nullptr, 0, nullptr, defaulted_check);
  if (defaulted) return false;
  std::string result(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(code_page, flags, wide.data(), wide_length, &result[0], length, nullptr, nullptr);
  *out = std::move(result);
  return true;
}

namespace {

// One line typed at the console, without its line end; false at its end.
bool ReadConsoleLine(HANDLE input, std::wstring* line) {
  wchar_t typed = 0;
  DWORD got = 0;
  while (::ReadConsoleW(input, &typed, 1, &got, nullptr) && got == 1) {
    if (typed == L'\n') return true;
    if (typed != L'\r') line->push_back(typed);
  }
  return false;
}

std::string Utf8FromWide(const std::wstring& wide) {
  int length = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                     nullptr);
  std::string text(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &text[0], length, nullptr, nullptr);
  return text;
}

}  // namespace

bool ReadLineWithoutEcho(const std::string& prompt, std::string* line) {
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (!::GetConsoleMode(input, &mode)) return false;
  std::fputs(prompt.c_str(), stderr);
  std::fflush(stderr);
  ::SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  std::wstring wide;
  bool read = ReadConsoleLine(input, &wide);
  ::SetConsoleMode(input, mode);
  std::fputc('\n', stderr);
  if (read) *line = Utf8FromWide(wide);
  return read;
}

bool StandardErrorIsTerminal() { return ::_isatty(::_fileno(stderr)) != 0; }

namespace {

// Set by a stop request; manual reset, so it stays set once made.
HANDLE g_stop_event = nullptr;

BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  ::SetEvent(g_stop_event);
  return TRUE;
}

}  // namespace

void InterceptStopRequests() {
  g_stop_event = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ::SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
}

ProcessRequest WaitForStopRequest() {
  ::WaitForSingleObject(g_stop_event, INFINITE);
  return ProcessRequest::kStop;
}

void RequestStop() { ::SetEvent(g_stop_event); }

bool ReopenForAppend(std::FILE* file, const std::string& path, std::string* problem) {
  const int opened = ::_open(path.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (opened < 0) {
    *problem = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  std::fflush(file);
  const bool moved = ::_dup2(opened, ::_fileno(file)) == 0;
  if (!moved) *problem = "cannot reopen " + path + ": " + std::strerror(errno);
  ::_close(opened);
  return moved;
}

}  // namespace brixa

/*
 * Lets the process read its own standard output on Windows through a named pipe in message mode.
 * Redirect hands the writing end to descriptor 1 and keeps the reading end for ReadText, which
 * blocks until a message arrives or the last writer is gone. Restore brings that about by moving
 * descriptor 1 to standard error.
 */
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

#include "host/cli/stdout_pipe.h"

namespace brixa::host {
namespace {

HANDLE ReadEnd(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

// A message pipe of this process alone: one message per write.
HANDLE CreateMessagePipe(HANDLE* write_end) {
  const std::string name = "\\\\.\\pipe\\brixa-host-stdout-" + std::to_string(::GetCurrentProcessId());
  // The process id keeps the names of two running hosts apart, and FIRST_PIPE_INSTANCE makes the
  // call fail when the name is already in use.
  HANDLE read_end = ::CreateNamedPipeA(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                       PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 0, 64 * 1024, 0,
                                       nullptr);
  if (read_end == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
  *write_end = ::CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (*write_end == INVALID_HANDLE_VALUE) {
    ::CloseHandle(read_end);
    return INVALID_HANDLE_VALUE;
  }
  return read_end;
}

// Points descriptor 1 and the process's standard output handle at `fd`.
bool SetStandardOutput(int fd) {
  // Microsoft's _dup2 answers 0 on success, not the new descriptor as POSIX does.
  if (::_dup2(fd, 1) != 0) return false;
  ::SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(::_get_osfhandle(1)));
  return true;
}

}  // namespace

StandardOutputPipe::~StandardOutputPipe() {
  if (read_end_ != -1) ::CloseHandle(ReadEnd(read_end_));
}

bool StandardOutputPipe::Redirect() {
  std::fflush(stdout);
  HANDLE write_end = INVALID_HANDLE_VALUE;
  HANDLE read_end = CreateMessagePipe(&write_end);
  if (read_end == INVALID_HANDLE_VALUE) return false;
  // The descriptor owns write_end from here; descriptor 1 gets a copy.
  const int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(write_end), _O_BINARY | _O_WRONLY);
  const bool redirected = fd >= 0 && SetStandardOutput(fd);
  // Descriptor 1 must hold the only copy here; with this one open, Restore would not end the
  // reads.
  if (fd >= 0) ::_close(fd);
  if (!redirected) {
    // With a descriptor made, _close has already closed the handle.
    if (fd < 0) ::CloseHandle(write_end);
    ::CloseHandle(read_end);
    return false;
  }
  ::_setmode(1, _O_BINARY);
  read_end_ = reinterpret_cast<std::intptr_t>(read_end);
  return true;
}

bool StandardOutputPipe::ReadText(std::string* text) {
  text->clear();
  char buffer[4096];
  for (;;) {
    DWORD got = 0;
    // A message of 10000 bytes takes three reads, of 4096, 4096 and 1808 bytes, and is returned as
    // one text.
    const bool whole = ::ReadFile(ReadEnd(read_end_), buffer, sizeof buffer, &got, nullptr) != 0;
    text->append(buffer, got);
    if (whole) return true;
    // ERROR_MORE_DATA: the rest of the same message follows.
    if (::GetLastError() != ERROR_MORE_DATA) return !text->empty();
  }
}

void StandardOutputPipe::Restore() {
  std::fflush(stdout);
  SetStandardOutput(2);
}

}  // namespace brixa::host

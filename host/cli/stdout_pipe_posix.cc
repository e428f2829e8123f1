#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "host/cli/stdout_pipe.h"

namespace brixa::host {

StandardOutputPipe::~StandardOutputPipe() {
  if (read_end_ >= 0) ::close(static_cast<int>(read_end_));
}

bool StandardOutputPipe::Redirect() {
  std::fflush(stdout);
  int ends[2];
  // O_DIRECT makes a packet pipe: one read answers one write.
  if (::pipe2(ends, O_DIRECT | O_CLOEXEC) != 0 && ::pipe2(ends, O_CLOEXEC) != 0) return false;
  if (::dup2(ends[1], STDOUT_FILENO) < 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    return false;
  }
  ::close(ends[1]);
  read_end_ = ends[0];
  return true;
}

bool StandardOutputPipe::ReadText(std::string* text) {
  // PIPE_BUF holds the largest packet; a smaller buffer would lose the rest
  // of one.
  char buffer[PIPE_BUF];
  ssize_t got;
  do {
    got = ::read(static_cast<int>(read_end_), buffer, sizeof buffer);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return false;
  text->assign(buffer, static_cast<std::size_t>(got));
  return true;
}

void StandardOutputPipe::Restore() {
  std::fflush(stdout);
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
}

}  // namespace brixa::host

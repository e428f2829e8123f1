// Descriptor 1 of the process, and C stdio's stdout with it, redirected into
// a pipe that the process reads itself: how brixa-host gets hold of what the
// plug-in writes on standard output. The pipe keeps the boundaries of writes
// (a packet pipe on Linux, a message pipe on Windows), so each flush of the
// plug-in's stdout arrives as one text; on Linux a write longer than a
// packet (4096 bytes) arrives in packet-sized pieces.
//
// The OS's side of this is in stdout_pipe_posix.cc and stdout_pipe_win32.cc.
#ifndef BRIXA_HOST_CLI_STDOUT_PIPE_H_
#define BRIXA_HOST_CLI_STDOUT_PIPE_H_

#include <cstdint>
#include <string>

namespace brixa::host {

// Threading: Redirect and Restore from one thread at a time; ReadText from
// one other thread, while Restore may run.
class StandardOutputPipe {
 public:
  StandardOutputPipe() = default;
  // Closes the reading end.
  ~StandardOutputPipe();
  StandardOutputPipe(const StandardOutputPipe&) = delete;
  StandardOutputPipe& operator=(const StandardOutputPipe&) = delete;

  // Flushes stdout and points descriptor 1 at a new pipe's writing end.
  // False when the pipe cannot be made; descriptor 1 is then unchanged.
  bool Redirect();
  // The next text written to descriptor 1; false once Restore has closed
  // the writing end and everything written before has been read.
  bool ReadText(std::string* text);
  // Flushes stdout and points descriptor 1 at standard error again, which
  // closes the pipe's writing end (unless a child process still holds a
  // copy of it).
  void Restore();

 private:
  // The reading end: a descriptor on POSIX, a HANDLE on Windows.
  std::intptr_t read_end_ = -1;
};

}  // namespace brixa::host

#endif  // BRIXA_HOST_CLI_STDOUT_PIPE_H_

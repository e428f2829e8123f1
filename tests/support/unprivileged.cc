/*
 * As root, forks a child that runs the body and sends its answer back through a pipe; otherwise
 * calls the body directly. Changes the body makes to variables in the child do not reach the
 * parent.
 */
#include "support/unprivileged.h"

#ifndef _WIN32
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace brixa::testing {

#ifdef _WIN32

std::string RunUnprivileged(const std::string&, const std::function<std::string()>& body) { return body(); }

#else

namespace {

constexpr uid_t kNobody = 65534;

// In the child: gives up root's rights for good, then runs the body and
// writes its answer to the pipe. Never returns.
[[noreturn]] void RunAsNobody(const std::string& folder, const std::function<std::string()>& body, int pipe_out) {
  std::string answer;
  // The order matters: chown, setgroups and setgid need root's rights, which setuid gives up.
  if (chown(folder.c_str(), kNobody, kNobody) != 0 || setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 ||
      setuid(kNobody) != 0 || geteuid() == 0) {
    answer = "could not become the user nobody";
  } else {
    answer = body();
  }
  const char* at = answer.data();
  std::size_t left = answer.size();
  while (left > 0) {
    // A pipe may take only part of a long answer, so the loop goes on from where the last write
    // stopped.
    const ssize_t written = write(pipe_out, at, left);
    if (written <= 0) break;
    at += written;
    left -= static_cast<std::size_t>(written);
  }
  // Unlike exit, skips the exit handlers and the output buffers copied from the parent, which
  // would otherwise be flushed twice.
  _exit(0);
}

}  // namespace

std::string RunUnprivileged(const std::string& folder, const std::function<std::string()>& body) {
  if (geteuid() != 0) return body();
  int ends[2];
  if (pipe(ends) != 0) return "no pipe";
  const pid_t child = fork();
  if (child < 0) return "no child process";
  if (child == 0) {
    close(ends[0]);
    RunAsNobody(folder, body, ends[1]);
  }
  // While the parent holds a write end, read never reports the end of the data. Reading comes
  // before waitpid because a child blocked on a full pipe would never exit.
  close(ends[1]);
  std::string answer;
  char buffer[256];
  ssize_t got;
  while ((got = read(ends[0], buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<std::size_t>(got));
  close(ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child process did not end normally";
  return answer;
}

#endif

}  // namespace brixa::testing

// brixa_peak_memory: runs one command and writes its wall time and peak
// resident memory as JSON to a file:
//
//   brixa_peak_memory RESULT.json COMMAND [ARGUMENT...]
//
// The command inherits standard input, output and error. Peak memory is the
// child's maximum resident set size from wait4. Measured from this small
// program rather than from the bench script: a child's peak includes what it
// inherited at fork before exec, which for a Python parent is the whole
// interpreter. Exits with the command's status (127 when it cannot start).
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: brixa_peak_memory RESULT.json COMMAND [ARGUMENT...]\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  pid_t child = 0;
  if (posix_spawnp(&child, argv[2], nullptr, nullptr, argv + 2, environ) != 0) {
    std::perror(argv[2]);
    return 127;
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) {
    std::perror("wait4");
    return 127;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::FILE* result = std::fopen(argv[1], "w");
  if (result == nullptr) {
    std::perror(argv[1]);
    return 127;
  }
  std::fprintf(result, "{\"seconds\": %.6f, \"max_rss_bytes\": %ld}\n", seconds, usage.ru_maxrss * 1024L);
  std::fclose(result);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

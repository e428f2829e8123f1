// A test program whose output arrives in known pieces: `writer LONG MS SHORT`
// writes LONG bytes 'x', waits MS milliseconds, then writes the text SHORT
// (none when it is left out).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string block(static_cast<std::size_t>(std::atoi(argv[1])), 'x');
  std::fwrite(block.data(), 1, block.size(), stdout);
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
  if (argc > 3) std::fputs(argv[3], stdout);
  std::fflush(stdout);
  return 0;
}

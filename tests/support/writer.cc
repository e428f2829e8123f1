// A test program whose output arrives in known pieces: `writer LONG SHORT`
// writes LONG bytes 'x' in one write, then the text SHORT in a second one
// (none when it is left out). A reader that reads at most LONG bytes at a
// time therefore gets the x's alone in its first read, however the two
// programs are scheduled.
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string block(static_cast<std::size_t>(std::atoi(argv[1])), 'x');
  // One buffer larger than the block, so that the flush is a single write.
  static char buffer[1 << 16];
  if (block.size() >= sizeof buffer || std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer) != 0) return 2;
  std::fwrite(block.data(), 1, block.size(), stdout);
  std::fflush(stdout);
  if (argc > 2) std::fputs(argv[2], stdout);
  std::fflush(stdout);
  return 0;
}

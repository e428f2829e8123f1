// The reading rule of RunCommand, shared by both platforms: the output of a
// command arrives in reads of at most 1024 bytes into one read area that is
// zero-filled once, and after each read the text in that area replaces the
// caller's output text. A short read that follows a long one therefore leaves
// the tail of the long one behind its own bytes.
#ifndef BRIXA_PLATFORM_COMMAND_OUTPUT_H_
#define BRIXA_PLATFORM_COMMAND_OUTPUT_H_

#include <cstddef>

namespace brixa {

class CommandOutput {
 public:
  static constexpr std::size_t kReadSize = 1024;

  // `output` and `size` are the caller's area; it is left untouched until the
  // first read arrives. size 0 is never written.
  CommandOutput(char* output, std::size_t size);
  CommandOutput(const CommandOutput&) = delete;
  CommandOutput& operator=(const CommandOutput&) = delete;

  // Where the next read goes, at most kReadSize bytes.
  char* read_area() { return area_; }
  // Takes the text of the read area after a successful read.
  void Accept();

 private:
  char* output_;
  std::size_t size_;
  char area_[kReadSize + 1] = {};
};

}  // namespace brixa

#endif  // BRIXA_PLATFORM_COMMAND_OUTPUT_H_

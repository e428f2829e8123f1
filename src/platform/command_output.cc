/*
 * After each read, copies the read area's text up to its first NUL to the caller: size 8 keeps 7
 * characters.
 */
#include "platform/command_output.h"

#include <cstring>

namespace brixa {

CommandOutput::CommandOutput(char* output, std::size_t size) : output_(output), size_(size) {}

void CommandOutput::Accept() {
  if (size_ == 0) return;
  std::size_t length = std::strlen(area_);
  if (length > size_ - 1) length = size_ - 1;
  std::memcpy(output_, area_, length);
  output_[length] = '\0';
}

}  // namespace brixa

/*
 * Steps through a chunked body as a state machine: size line, data, the CR LF after it, and the
 * next size line, until a size of zero leads to the trailer and its blank line. All progress is
 * kept in members, so a body may be cut between calls at any byte. A refusal or the end stops the
 * scan for good, since neither state is ever left.
 */
#include "host/serve/chunk_lines.h"

#include <algorithm>

namespace brixa::host {
namespace {

int HexDigit(char byte) {
  if (byte >= '0' && byte <= '9') return byte - '0';
  if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
  if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
  return -1;
}

}  // namespace

std::size_t ChunkLines::Scan(std::string_view bytes) {
  std::size_t read = 0;
  while (read < bytes.size() && part_ != Part::kDone && !refused()) {
    if (part_ == Part::kData) {
      // Compared in 64 bits before narrowing, since a chunk may be larger than size_t holds.
      std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(data_left_, bytes.size() - read));
      read += step;
      data_left_ -= step;
      if (data_left_ == 0) part_ = Part::kDataEnd;
      continue;
    }
    char byte = bytes[read++];
    if (part_ == Part::kDataEnd) {
      if (byte != (data_end_bytes_ == 0 ? '\r' : '\n')) {
        Refuse(400, "a chunk's data does not end in CR LF");
      } else if (++data_end_bytes_ == 2) {
        data_end_bytes_ = 0;
        part_ = Part::kSizeLine;
      }
      continue;
    }
    TakeLineByte(byte);
  }
  return read;
}

bool ChunkLines::TakeLineByte(char byte) {
  char before = last_byte_;
  last_byte_ = byte;
  ++line_length_;
  if (byte == '\n') {
    if (before != '\r') return Refuse(400, "a line of the chunked body does not end in CR LF");
    return EndLine();
  }
  bool trailer = part_ == Part::kTrailerLine;
  if (line_length_ > line_bytes_) {
    return Refuse(trailer ? 431 : 400, std::string(trailer ? "a trailer line" : "a chunk line") + " is longer than " +
                                           std::to_string(line_bytes_) + " bytes");
  }
  if (!trailer && in_size_) {
    int digit = HexDigit(byte);
    // The first byte that is no hex digit, such as the CR or the start of an extension, ends the
    // size: "1A;x" gives 1, then 26.
    in_size_ = digit >= 0;
    // A size too large to hold is the parser's to refuse; it stays non-zero.
    if (in_size_) size_ = size_ > (UINT64_MAX >> 4) ? UINT64_MAX : (size_ << 4) | static_cast<std::uint64_t>(digit);
  }
  return true;
}

bool ChunkLines::EndLine() {
  std::size_t length = line_length_;
  line_length_ = 0;
  last_byte_ = 0;
  if (part_ == Part::kTrailerLine) {
    // The length counts the CR LF, so 2 means an empty line.
    if (length == 2) {
      part_ = Part::kDone;  // the blank line that ends the body
    } else if (++trailer_fields_ > fields_) {
      return Refuse(431, "the trailer has more than " + std::to_string(fields_) + " fields");
    }
    return true;
  }
  part_ = size_ == 0 ? Part::kTrailerLine : Part::kData;
  data_left_ = size_;
  size_ = 0;
  in_size_ = true;
  return true;
}

bool ChunkLines::Refuse(int status, std::string reason) {
  status_ = status;
  reason_ = std::move(reason);
  return false;
}

}  // namespace brixa::host

// The lines of a chunked request body, held to the head's limits as they
// arrive and before Beast's parser reads them: every chunk line and trailer
// line ends in CR LF (a bare LF is refused at once, where the parser would
// wait for a CR LF that may never come), no line is longer than the line
// limit, and the trailer has no more fields than a head may. The chunk
// sizes are read only to step over the data; the parser judges the rest of
// the grammar and refuses what is malformed.
//
// Threading: one belongs to one request reader.
#ifndef BRIXA_HOST_SERVE_CHUNK_LINES_H_
#define BRIXA_HOST_SERVE_CHUNK_LINES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brixa::host {

class ChunkLines {
 public:
  ChunkLines(std::size_t line_bytes, std::size_t fields) : line_bytes_(line_bytes), fields_(fields) {}

  // Reads the next bytes of the body; how many it read: all of them, or
  // fewer once the body ended (the rest is the next request's) or the body
  // is refused (refused() then holds).
  std::size_t Scan(std::string_view bytes);

  bool refused() const { return status_ != 0; }
  int status() const { return status_; }
  const std::string& reason() const { return reason_; }

 private:
  enum class Part { kSizeLine, kData, kDataEnd, kTrailerLine, kDone };

  // One byte of a chunk line or trailer line; false after a refusal.
  bool TakeLineByte(char byte);
  bool EndLine();
  bool Refuse(int status, std::string reason);

  const std::size_t line_bytes_;
  const std::size_t fields_;
  Part part_ = Part::kSizeLine;
  std::size_t line_length_ = 0;
  char last_byte_ = 0;
  bool in_size_ = true;             // the size's hex digits are still being read
  std::uint64_t size_ = 0;          // of the chunk whose line is read
  std::uint64_t data_left_ = 0;     // bytes of the chunk's data still to come
  std::size_t data_end_bytes_ = 0;  // of the CR LF after the data
  std::size_t trailer_fields_ = 0;
  int status_ = 0;
  std::string reason_;
};

}  // namespace brixa::host

#endif  // BRIXA_HOST_SERVE_CHUNK_LINES_H_

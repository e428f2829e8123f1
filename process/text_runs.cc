#include "process/text_runs.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace brixa {

const char* AsciiRunEnd(const char* p, const char* end) {
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  for (uint64_t word; end - p >= 8; p += 8) {
    std::memcpy(&word, p, 8);
    if ((word & kHighBits) != 0) break;
  }
  while (p < end && static_cast<unsigned char>(*p) < 0x80) ++p;
  return p;
}

const char* OtherRunEnd(const char* p, const char* end, bool gbkPairs) {
  constexpr std::ptrdiff_t kShortAsciiRun = 32;
  while (p < end) {
    while (p < end && static_cast<unsigned char>(*p) >= 0x80) p += gbkPairs && end - p >= 2 ? 2 : 1;
    const char* ascii = AsciiRunEnd(p, end);
    if (ascii == end || ascii - p >= kShortAsciiRun) break;
    p = ascii;
  }
  return p;
}

}  // namespace brixa

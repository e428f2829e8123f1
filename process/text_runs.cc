#include "process/text_runs.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "process/process.h"

namespace brixa {
namespace {

// The piece size of ConvertGbkMarkingFaults.
constexpr std::size_t kMarkingPieceBytes = 64 * 1024;

constexpr char kReplacementCharacter[] = "\xEF\xBF\xBD";

using Writer = std::function<void(std::string_view)>;

// Converts whole GBK characters, from `begin` to `end`, in one call; where
// the converter refuses them (a pair that names no character), halves them
// at a character boundary until each refused pair stands alone as U+FFFD.
// True when nothing was replaced.
bool ConvertCharactersMarking(const char* begin, const char* end, const Writer& write) {
  std::string utf8;
  if (ConvertText("GBK", "UTF-8", std::string(begin, end), &utf8)) {
    write(utf8);
    return true;
  }
  if (begin + GbkCharacterLength(begin, end) == end) {
    write(kReplacementCharacter);
    return false;
  }
  const char* middle = PieceEnd(begin, end, true, std::max<std::size_t>((end - begin) / 2, 4));
  if (middle == end) middle = begin + GbkCharacterLength(begin, end);
  const bool first = ConvertCharactersMarking(begin, middle, write);
  return ConvertCharactersMarking(middle, end, write) && first;
}

// The end of the whole characters that start at p, at most `most` bytes.
const char* CharactersEnd(const char* p, const char* end, std::size_t most) {
  const char* limit = PieceEnd(p, end, true, most);
  while (p < limit) {
    p = AsciiRunEnd(p, limit);
    if (p == limit) break;
    const std::size_t length = GbkCharacterLength(p, end);
    if (length == 0) break;
    p += length;
  }
  return p;
}

}  // namespace

bool ConvertGbkMarkingFaults(std::string_view gbk, const std::function<void(std::string_view)>& write) {
  bool lossless = true;
  const char* end = gbk.data() + gbk.size();
  for (const char* p = gbk.data(); p < end;) {
    const char* characters = CharactersEnd(p, end, kMarkingPieceBytes);
    if (characters > p) lossless = ConvertCharactersMarking(p, characters, write) && lossless;
    p = characters;
    if (p < end && GbkCharacterLength(p, end) == 0) {
      write(kReplacementCharacter);
      lossless = false;
      ++p;
    }
  }
  return lossless;
}

const char* AsciiRunEnd(const char* p, const char* end) {
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  for (uint64_t word; end - p >= 8; p += 8) {
    std::memcpy(&word, p, 8);
    if ((word & kHighBits) != 0) break;
  }
  while (p < end && static_cast<unsigned char>(*p) < 0x80) ++p;
  return p;
}

std::size_t GbkCharacterLength(const char* p, const char* end) {
  const auto lead = static_cast<unsigned char>(*p);
  if (lead <= 0x80) return 1;
  if (lead == 0xFF || end - p < 2) return 0;
  const auto trail = static_cast<unsigned char>(p[1]);
  return trail >= 0x40 && trail <= 0xFE && trail != 0x7F ? 2 : 0;
}

const char* PieceEnd(const char* p, const char* end, bool gbk, std::size_t most) {
  if (static_cast<std::size_t>(end - p) <= most) return end;
  const char* limit = p + most;
  if (!gbk) {
    // A UTF-8 character starts at any byte that is no continuation byte.
    while ((static_cast<unsigned char>(*limit) & 0xC0) == 0x80 && limit > p + 1) --limit;
    return limit;
  }
  // A GBK pair's second byte may look like a lead byte: the boundaries are
  // known only from the start.
  while (p < limit) {
    const char* next = AsciiRunEnd(p, limit);
    if (next == limit) return limit;
    const std::size_t length = GbkCharacterLength(next, end);
    if (next + (length > 0 ? length : 1) > limit) return next;
    p = next + (length > 0 ? length : 1);
  }
  return p;
}

const char* OtherRunEnd(const char* p, const char* end, bool gbk_pairs) {
  constexpr std::ptrdiff_t kShortAsciiRun = 32;
  while (p < end) {
    while (p < end && static_cast<unsigned char>(*p) >= 0x80) {
      const std::size_t length = gbk_pairs ? GbkCharacterLength(p, end) : 1;
      p += length > 0 ? length : 1;
    }
    const char* ascii = AsciiRunEnd(p, end);
    if (ascii == end || ascii - p >= kShortAsciiRun) break;
    p = ascii;
  }
  return p;
}

}  // namespace brixa

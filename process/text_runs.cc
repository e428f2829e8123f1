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

// Appends whole GBK characters, from `begin` to `end`, converted to *out.
using RunConverter = std::function<bool(const char* begin, const char* end, std::string* out)>;

// Converts whole GBK characters in one call; where the converter refuses
// them (a pair that names no character), halves them at a character
// boundary until each refused pair stands alone as U+FFFD. True when
// nothing was replaced.
bool AppendMarking(const char* begin, const char* end, const RunConverter& convert, std::string* out) {
  const std::size_t kept = out->size();
  if (convert(begin, end, out)) return true;
  out->resize(kept);
  if (begin + GbkCharacterLength(begin, end) == end) {
    out->append(kReplacementCharacter);
    return false;
  }
  const char* middle = PieceEnd(begin, end, true, std::max<std::size_t>((end - begin) / 2, 4));
  if (middle == end) middle = begin + GbkCharacterLength(begin, end);
  const bool first = AppendMarking(begin, middle, convert, out);
  return AppendMarking(middle, end, convert, out) && first;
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

// `gbk` converted onto *out in pieces of at most kMarkingPieceBytes of GBK,
// each byte that starts no character as U+FFFD; `piece_done`, when given,
// takes *out after each piece. True when nothing was replaced.
bool AppendMarkingFaults(std::string_view gbk, const RunConverter& convert, std::string* out,
                         const std::function<void(std::string*)>& piece_done) {
  bool lossless = true;
  const char* end = gbk.data() + gbk.size();
  for (const char* p = gbk.data(); p < end;) {
    const char* characters = CharactersEnd(p, end, kMarkingPieceBytes);
    if (characters > p) lossless = AppendMarking(p, characters, convert, out) && lossless;
    p = characters;
    if (p < end && GbkCharacterLength(p, end) == 0) {
      out->append(kReplacementCharacter);
      lossless = false;
      ++p;
    }
    if (piece_done) piece_done(out);
  }
  return lossless;
}

}  // namespace

bool ConvertGbkMarkingFaults(std::string_view gbk, const std::function<void(std::string_view)>& write) {
  const RunConverter convert = [](const char* begin, const char* end, std::string* out) {
    std::string utf8;
    if (!ConvertText("GBK", "UTF-8", std::string(begin, end), &utf8)) return false;
    out->append(utf8);
    return true;
  };
  std::string piece;
  return AppendMarkingFaults(gbk, convert, &piece, [&write](std::string* converted) {
    write(*converted);
    converted->clear();
  });
}

bool GbkToUtf8::Append(std::string_view gbk, std::string* utf8) {
  const char* end = gbk.data() + gbk.size();
  if (AsciiRunEnd(gbk.data(), end) == end) {
    utf8->append(gbk);
    return true;
  }
  const RunConverter convert = [this](const char* begin, const char* stop, std::string* out) {
    return AppendRun(begin, stop, out);
  };
  return AppendMarkingFaults(gbk, convert, utf8, nullptr);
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

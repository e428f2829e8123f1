#include "datapacket/answer_rows.h"

#include <rapidxml/rapidxml.hpp>

#include <array>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "brixa/xml_escape.h"

namespace brixa {
namespace {

// RapidXml's own character classes, so that rows read as the parser reads
// them.
using Tables = rapidxml::internal::lookup_tables<0>;
constexpr unsigned char kNotADigit = 0xFF;

bool IsNameByte(char c) { return Tables::lookup_attribute_name[static_cast<unsigned char>(c)] != 0; }

// The bytes that end a run of a value that stands as it is: its closing
// quotation mark, the start of a reference, '<' (escaped in a reply) and NUL.
constexpr std::array<bool, 256> MakeValueStops() {
  std::array<bool, 256> stops{};
  stops['"'] = stops['&'] = stops['<'] = stops['\0'] = true;
  return stops;
}
constexpr std::array<bool, 256> kValueStops = MakeValueStops();

// The first value stop in [p, end), or end. Sixteen bytes at a time where
// SSE2 is there (every x86-64 CPU, and every 32-bit one the Windows build
// supports); most values are shorter, and then the loop below does it.
const char* FindValueStop(const char* p, const char* end) {
#ifdef __SSE2__
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i ampersand = _mm_set1_epi8('&');
  const __m128i less = _mm_set1_epi8('<');
  const __m128i nul = _mm_setzero_si128();
  for (; end - p >= 16; p += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, ampersand)),
                                      _mm_or_si128(_mm_cmpeq_epi8(bytes, less), _mm_cmpeq_epi8(bytes, nul)));
    const int mask = _mm_movemask_epi8(hits);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
  }
#endif
  while (p < end && !kValueStops[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

bool StartsWith(const char* p, const char* end, std::string_view text) {
  return static_cast<std::size_t>(end - p) >= text.size() && std::memcmp(p, text.data(), text.size()) == 0;
}

// A character reference just past "&#" or "&#x": up to six digits of its
// base, a code from 1 to 127 and ';'. RapidXml takes the hexadecimal letters
// in both forms; a decimal reference with one is not read here.
bool ReadCharacterReference(const char*& p, const char* end, bool hexadecimal, char* byte) {
  constexpr int kMaxDigits = 6;
  const unsigned base = hexadecimal ? 16 : 10;
  unsigned code = 0;
  int digits = 0;
  for (; p < end; ++p, ++digits) {
    const unsigned char digit = Tables::lookup_digits[static_cast<unsigned char>(*p)];
    if (digit == kNotADigit) break;
    if (digit >= base || digits == kMaxDigits) return false;
    code = code * base + digit;
  }
  if (p == end || *p != ';' || code == 0 || code > 127) return false;
  ++p;
  *byte = static_cast<char>(code);
  return true;
}

// The reference at p ('&'): the byte it stands for, p moved past it. False
// for a reference of another form, which the parser may read otherwise.
bool ReadReference(const char*& p, const char* end, char* byte) {
  for (const xml_escape::Entity& entity : xml_escape::kEntities) {
    if (StartsWith(p, end, entity.reference)) {
      p += entity.reference.size();
      *byte = entity.byte;
      return true;
    }
  }
  const bool hexadecimal = StartsWith(p, end, "&#x");
  if (!hexadecimal && !StartsWith(p, end, "&#")) return false;
  p += hexadecimal ? 3 : 2;
  return ReadCharacterReference(p, end, hexadecimal, byte);
}

}  // namespace

bool IsXmlWhiteSpace(char c) { return Tables::lookup_whitespace[static_cast<unsigned char>(c)] != 0; }

bool AnswerRowReader::Fail() {
  failed_ = true;
  inRow_ = false;
  return false;
}

void AnswerRowReader::SkipWhiteSpace() {
  while (at_ < end_ && IsXmlWhiteSpace(*at_)) ++at_;
}

bool AnswerRowReader::NextRow() {
  AnswerValue skipped;
  while (NextValue(&skipped)) {
  }
  if (failed_) return false;
  SkipWhiteSpace();
  if (at_ == end_) return false;
  const std::size_t tag = element_.size() + 1;
  if (static_cast<std::size_t>(end_ - at_) <= tag || *at_ != '<' || !StartsWith(at_ + 1, end_, element_) ||
      !(IsXmlWhiteSpace(at_[tag]) || at_[tag] == '/')) {
    return Fail();
  }
  at_ += tag;
  inRow_ = true;
  position_ = 0;
  ++rowsStarted_;
  return true;
}

bool AnswerRowReader::NextValue(AnswerValue* value) {
  if (!inRow_) return false;
  if (position_ < prefixes_.size() && TakeKnownPrefix(prefixes_[position_], value)) {
    ++position_;
    return ReadValueText(value);
  }
  const char* prefix = at_;
  SkipWhiteSpace();
  if (at_ == end_) return Fail();
  if (*at_ == '/') {
    if (!StartsWith(at_, end_, "/>")) return Fail();
    at_ += 2;
    inRow_ = false;
    return false;
  }
  const char* name = at_;
  while (at_ < end_ && IsNameByte(*at_)) ++at_;
  if (at_ == name) return Fail();
  value->name = std::string_view(name, static_cast<std::size_t>(at_ - name));
  SkipWhiteSpace();
  if (at_ == end_ || *at_ != '=') return Fail();
  ++at_;
  SkipWhiteSpace();
  if (at_ == end_ || *at_ != '"') return Fail();
  ++at_;
  if (rowsStarted_ > 1) KeepPrefix(prefix, name, value->name.size());
  return ReadValueText(value);
}

// The same bytes before a value read the same way: the name they hold, and
// the value starting after them.
bool AnswerRowReader::TakeKnownPrefix(const Prefix& prefix, AnswerValue* value) {
  if (!StartsWith(at_, end_, prefix.bytes)) return false;
  value->name = std::string_view(at_ + prefix.nameAt, prefix.nameSize);
  at_ += prefix.bytes.size();
  return true;
}

void AnswerRowReader::KeepPrefix(const char* start, const char* name, std::size_t nameSize) {
  constexpr std::size_t kUsualFields = 16;
  if (prefixes_.capacity() == 0) prefixes_.reserve(kUsualFields);
  if (position_ >= prefixes_.size()) prefixes_.resize(position_ + 1);
  Prefix& prefix = prefixes_[position_++];
  prefix.bytes = std::string_view(start, static_cast<std::size_t>(at_ - start));
  prefix.nameAt = static_cast<std::size_t>(name - start);
  prefix.nameSize = nameSize;
}

bool AnswerRowReader::ReadValueText(AnswerValue* value) {
  const char* start = at_;
  const char* stop = FindValueStop(start, end_);
  if (stop == end_ || *stop != '"') return ReadReferencedValue(start, value);
  value->text = std::string_view(start, static_cast<std::size_t>(stop - start));
  value->needsEscape = false;
  at_ = stop + 1;
  return true;
}

bool AnswerRowReader::ReadReferencedValue(const char* start, AnswerValue* value) {
  decoded_.clear();
  for (const char* p = start;;) {
    const char* stop = FindValueStop(p, end_);
    if (stop == end_ || *stop == '\0') return Fail();
    decoded_.append(p, static_cast<std::size_t>(stop - p));
    if (*stop == '"') {
      at_ = stop + 1;
      break;
    }
    p = stop;
    char byte = '<';
    if (*p == '<') {
      ++p;
    } else if (!ReadReference(p, end_, &byte)) {
      return Fail();
    }
    decoded_.push_back(byte);
  }
  value->text = decoded_;
  value->needsEscape = true;
  return true;
}

}  // namespace brixa

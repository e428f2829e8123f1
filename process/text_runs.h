// Where the runs of a text lie for a conversion between UTF-8 and GBK: the
// ASCII runs, which read the same in both and are copied as they are, and
// the runs between them that the converter takes. Plain text logic, shared by
// the process services' OS files.
#ifndef BRIXA_PROCESS_TEXT_RUNS_H_
#define BRIXA_PROCESS_TEXT_RUNS_H_

#include <cstddef>

namespace brixa {

// The length of the GBK character at p: 1 for ASCII and for 0x80 (the euro
// sign), 2 for a lead byte from 0x81 to 0xFE and a second byte from 0x40 to
// 0xFE but 0x7F; 0 where none starts (0xFF, a lead byte without its second
// byte). Whether a pair names a character only a converter knows.
std::size_t GbkCharacterLength(const char* p, const char* end);

// The end of the piece that starts at p: at most `most` bytes (at least 4)
// and never inside a character of UTF-8 or, when `gbk` is set, of GBK. A
// byte that starts no character is a character of its own here.
const char* PieceEnd(const char* p, const char* end, bool gbk, std::size_t most);

// Bytes below 0x80 stand for the same characters in UTF-8 and in GBK, so
// runs of them are copied as they are and iconv converts only the runs
// between them. Replies are mostly such bytes. The end of the ASCII run that
// starts at p.
const char* AsciiRunEnd(const char* p, const char* end);

// The run for iconv that starts at p: bytes from 0x80 on, with the ASCII runs
// between them that are too short to be worth a call of their own. In GBK a
// byte from 0x81 on leads a pair whose second byte may be below 0x80: the
// pair stays in the run; 0x80 stands alone.
const char* OtherRunEnd(const char* p, const char* end, bool gbk_pairs);

}  // namespace brixa

#endif  // BRIXA_PROCESS_TEXT_RUNS_H_

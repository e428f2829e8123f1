// The texts the library hands to its callers (answers and messages of
// fetchSql), and the error areas the callers hand in.
//
// Every text handed out is recorded until deleteP releases it, so a text is
// freed exactly once: releasing it again, or releasing a pointer that never
// came from here, is refused. Safe on any thread.
#ifndef BRIXA_QUERYLIB_TEXTS_H_
#define BRIXA_QUERYLIB_TEXTS_H_

#include <cstdint>
#include <string_view>

namespace brixa::querylib {

// Takes a text allocated with std::malloc and records it as handed out.
char* HandOut(char* text);
// A NUL-terminated copy of `bytes`, handed out.
char* HandOutCopy(std::string_view bytes);
// Frees a handed-out text; false, and nothing freed, for any other pointer.
bool Release(char* text);

// Copies as much of `message` as fits into an area of `size` bytes, NUL
// included; a null area or a size below 1 is left alone.
void CopyToArea(std::string_view message, char* area, int32_t size) noexcept;

}  // namespace brixa::querylib

#endif  // BRIXA_QUERYLIB_TEXTS_H_

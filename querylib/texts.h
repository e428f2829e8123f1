// The texts the library hands to its callers (answers and messages of
// fetchSql), and the error areas the callers hand in.
//
// Every text handed out is recorded until deleteP releases it, so a text is
// freed exactly once: releasing it again, or releasing a pointer that never
// came from here, is refused. The memory of the last big text released is
// kept for the next big answer (see TakeSpareBlock). Safe on any thread.
#ifndef BRIXA_QUERYLIB_TEXTS_H_
#define BRIXA_QUERYLIB_TEXTS_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace brixa::querylib {

// Memory from std::malloc, `capacity` bytes, and the text in it, `offset`
// bytes from its start.
struct Block {
  char* text = nullptr;
  std::size_t capacity = 0;
  std::size_t offset = 0;

  char* memory() const { return text - offset; }
};

// Takes a NUL-terminated text at the start of a block and records it as
// handed out.
char* HandOut(Block block);
// A NUL-terminated copy of `bytes`, handed out.
char* HandOutCopy(std::string_view bytes);
// Frees a handed-out text; false, and nothing freed, for any other pointer.
bool Release(char* text);
// A block of at least `size` bytes, the memory of a big text released
// earlier, or an empty block when none is kept or `size` is small: the
// writer of a big answer grows into memory in use already instead of fresh
// pages of the system, which cost more than the writing (each answer of
// many rows would fault its pages in and give them back). The caller owns
// the block.
Block TakeSpareBlock(std::size_t size);

// Copies as much of `message` as fits into an area of `size` bytes, NUL
// included; a null area or a size below 1 is left alone.
void CopyToArea(std::string_view message, char* area, int32_t size) noexcept;

}  // namespace brixa::querylib

#endif  // BRIXA_QUERYLIB_TEXTS_H_

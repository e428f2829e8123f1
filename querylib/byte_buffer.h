// A growable byte buffer in malloc'd memory, so that a finished answer can be
// handed to the caller as it is, without a copy, and later freed by deleteP.
// It doubles while small and grows by a quarter once big (byte_buffer.cc).
// A buffer that grows big takes the spare block of texts.h when one is kept.
// Not thread-safe: one buffer belongs to one statement run.
#ifndef BRIXA_QUERYLIB_BYTE_BUFFER_H_
#define BRIXA_QUERYLIB_BYTE_BUFFER_H_

#include <cstddef>
#include <cstring>
#include <string_view>

#include "texts.h"

namespace brixa::querylib {

class ByteBuffer {
 public:
  explicit ByteBuffer(std::size_t capacity);
  ~ByteBuffer();
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  std::size_t size() const { return size_; }
  std::string_view view() const { return std::string_view(data_, size_); }
  // Forgets the content and keeps the memory.
  void Clear() { size_ = 0; }
  // Room for `capacity` bytes in all, also after Release.
  void ReserveTotal(std::size_t capacity) {
    if (capacity_ < capacity) Grow(capacity - size_);
  }
  void Append(const char* bytes, std::size_t count) {
    if (count == 0) return;
    Reserve(count);
    std::memcpy(data_ + size_, bytes, count);
    size_ += count;
  }
  void Append(std::string_view bytes) { Append(bytes.data(), bytes.size()); }
  void Push(char byte) {
    Reserve(1);
    data_[size_++] = byte;
  }
  // Room for at most `count` more bytes, written from the pointer returned;
  // Commit(end) then keeps what was written before `end`: one check of the
  // room for a whole value instead of one per piece.
  char* Claim(std::size_t count) {
    Reserve(count);
    return data_ + size_;
  }
  void Commit(const char* end) { size_ = static_cast<std::size_t>(end - data_); }
  // Room for `count` bytes kept at the end, to be written later by WriteAt.
  void Skip(std::size_t count) {
    Reserve(count);
    size_ += count;
  }
  // Writes `bytes` over content from `offset` on (within the content).
  void WriteAt(std::size_t offset, std::string_view bytes) { std::memcpy(data_ + offset, bytes.data(), bytes.size()); }
  // Hands the block of the NUL-terminated content from `from` on to the
  // caller, who frees its memory with std::free; the buffer is empty and
  // without memory afterwards.
  Block Release(std::size_t from = 0);

 private:
  // Makes room for `extra` more bytes; throws std::bad_alloc when memory ends.
  void Reserve(std::size_t extra) {
    if (capacity_ - size_ < extra) Grow(extra);
  }
  void Grow(std::size_t extra);

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace brixa::querylib

#endif  // BRIXA_QUERYLIB_BYTE_BUFFER_H_

#include "byte_buffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace brixa::querylib {
namespace {

// Capacity doubles up to kDoublingLimit and then grows by a quarter: a
// 32-bit process finds no room for the double of an answer of some hundred
// megabytes while the old block is still held (256 MiB to 512 MiB fails
// there). The smaller steps cost more moves of a big block; the C library
// moves blocks that big by remapping their pages where it can.
constexpr std::size_t kDoublingLimit = 64 << 20;

std::size_t NextCapacity(std::size_t capacity, std::size_t needed) {
  if (needed < capacity) throw std::bad_alloc();  // size + extra wrapped around
  const std::size_t step = capacity < kDoublingLimit ? capacity : capacity / 4;
  const std::size_t grown = capacity + step;
  return grown > needed && grown > capacity ? grown : needed;
}

}  // namespace

ByteBuffer::ByteBuffer(std::size_t capacity) { Grow(capacity); }

ByteBuffer::~ByteBuffer() { std::free(data_); }

void ByteBuffer::Grow(std::size_t extra) {
  const std::size_t wanted = NextCapacity(capacity_, size_ + extra);
  const Block spare = TakeSpareBlock(wanted);
  if (spare.text != nullptr) {
    if (size_ != 0) std::memcpy(spare.text, data_, size_);
    std::free(data_);
    data_ = spare.text;
    capacity_ = spare.capacity;
    return;
  }
  void* grown = std::realloc(data_, wanted);
  if (grown == nullptr) throw std::bad_alloc();
  data_ = static_cast<char*>(grown);
  capacity_ = wanted;
}

Block ByteBuffer::Release(std::size_t from) {
  Push('\0');
  const Block block{data_ + from, capacity_, from};
  data_ = nullptr;
  size_ = capacity_ = 0;
  return block;
}

}  // namespace brixa::querylib

#include "byte_buffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace brixa::querylib {

ByteBuffer::ByteBuffer(std::size_t capacity) { Grow(capacity); }

ByteBuffer::~ByteBuffer() { std::free(data_); }

void ByteBuffer::Grow(std::size_t extra) {
  std::size_t wanted = capacity_ * 2 > size_ + extra ? capacity_ * 2 : size_ + extra;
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

void ByteBuffer::Prepend(std::string_view bytes) {
  Reserve(bytes.size());
  std::memmove(data_ + bytes.size(), data_, size_);
  std::memcpy(data_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

Block ByteBuffer::Release() {
  Push('\0');
  const Block block{data_, capacity_};
  data_ = nullptr;
  size_ = capacity_ = 0;
  return block;
}

}  // namespace brixa::querylib

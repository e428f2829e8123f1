#include "texts.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>
#include <utility>

#include "brixa/thread_annotations.h"

namespace brixa::querylib {
namespace {

// Blocks from kMinSpareBytes to kMaxSpareBytes are kept when released:
// smaller ones come and go through malloc cheaply, bigger ones are not held
// on to.
constexpr std::size_t kMinSpareBytes = 1 << 20;
constexpr std::size_t kMaxSpareBytes = 64 << 20;

class HandedOutTexts {
 public:
  void Add(Block block) {
    MutexLock guard(lock_);
    texts_.emplace(block.text, block);
  }
  // The block of a handed-out text, forgotten; an empty block for any other
  // pointer.
  Block Remove(char* text) {
    MutexLock guard(lock_);
    const auto found = texts_.find(text);
    if (found == texts_.end()) return {};
    const Block block = found->second;
    texts_.erase(found);
    return block;
  }
  // Keeps `block` as the spare; the block to free: the spare before, or
  // `block` itself when it is not kept.
  Block Keep(Block block) {
    if (block.capacity < kMinSpareBytes || block.capacity > kMaxSpareBytes) return block;
    MutexLock guard(lock_);
    return std::exchange(spare_, Block{block.memory(), block.capacity});
  }
  Block TakeSpare(std::size_t size) {
    if (size < kMinSpareBytes) return {};
    MutexLock guard(lock_);
    return spare_.capacity >= size ? std::exchange(spare_, Block{}) : Block{};
  }

 private:
  Mutex lock_;
  std::unordered_map<char*, Block> texts_ GUARDED_BY(lock_);  // text -> its block
  Block spare_ GUARDED_BY(lock_);  // its text at the start of its memory
};

// Never destroyed, like the contexts: a caller may release a text late.
HandedOutTexts& Texts() {
  static HandedOutTexts* texts = new HandedOutTexts;
  return *texts;
}

}  // namespace

char* HandOut(Block block) {
  try {
    Texts().Add(block);
  } catch (...) {
    std::free(block.memory());
    throw;
  }
  return block.text;
}

char* HandOutCopy(std::string_view bytes) {
  auto* text = static_cast<char*>(std::malloc(bytes.size() + 1));
  if (text == nullptr) throw std::bad_alloc();
  std::memcpy(text, bytes.data(), bytes.size());
  text[bytes.size()] = '\0';
  return HandOut(Block{text, bytes.size() + 1});
}

bool Release(char* text) {
  if (text == nullptr) return false;
  const Block released = Texts().Remove(text);
  if (released.text == nullptr) return false;
  std::free(Texts().Keep(released).memory());
  return true;
}

Block TakeSpareBlock(std::size_t size) { return Texts().TakeSpare(size); }

void CopyToArea(std::string_view message, char* area, int32_t size) noexcept {
  if (area == nullptr || size < 1) return;
  const std::size_t count = message.size() < static_cast<std::size_t>(size) ? message.size() : size - 1;
  std::memcpy(area, message.data(), count);
  area[count] = '\0';
}

}  // namespace brixa::querylib

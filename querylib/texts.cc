#include "texts.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

namespace brixa::querylib {
namespace {

class HandedOutTexts {
 public:
  void Add(char* text) {
    std::lock_guard<std::mutex> guard(lock_);
    texts_.insert(text);
  }
  bool Remove(char* text) {
    std::lock_guard<std::mutex> guard(lock_);
    return texts_.erase(text) == 1;
  }

 private:
  std::mutex lock_;
  std::unordered_set<char*> texts_;
};

// Never destroyed, like the contexts: a caller may release a text late.
HandedOutTexts& Texts() {
  static HandedOutTexts* texts = new HandedOutTexts;
  return *texts;
}

}  // namespace

char* HandOut(char* text) {
  try {
    Texts().Add(text);
  } catch (...) {
    std::free(text);
    throw;
  }
  return text;
}

char* HandOutCopy(std::string_view bytes) {
  auto* text = static_cast<char*>(std::malloc(bytes.size() + 1));
  if (text == nullptr) throw std::bad_alloc();
  std::memcpy(text, bytes.data(), bytes.size());
  text[bytes.size()] = '\0';
  return HandOut(text);
}

bool Release(char* text) {
  if (text == nullptr || !Texts().Remove(text)) return false;
  std::free(text);
  return true;
}

void CopyToArea(std::string_view message, char* area, int32_t size) noexcept {
  if (area == nullptr || size < 1) return;
  const std::size_t count = message.size() < static_cast<std::size_t>(size) ? message.size() : size - 1;
  std::memcpy(area, message.data(), count);
  area[count] = '\0';
}

}  // namespace brixa::querylib

// The platform-independent part of ThreadSlot: the values kept by thread id
// when the system has no slot left.
#include <thread>
#include <unordered_map>

#include "platform/platform.h"

namespace brixa {

struct ThreadSlot::Fallback {
  Mutex mutex;
  std::unordered_map<std::thread::id, void*> values GUARDED_BY(mutex);  // no entry for null
};

ThreadSlot::ThreadSlot() {
  if (!MakeSystemSlot()) fallback_ = std::make_unique<Fallback>();
}

ThreadSlot::~ThreadSlot() {
  if (fallback_ == nullptr) FreeSystemSlot();
}

void* ThreadSlot::Get() const {
  if (fallback_ == nullptr) return SystemGet();
  MutexLock guard(fallback_->mutex);
  const auto found = fallback_->values.find(std::this_thread::get_id());
  return found != fallback_->values.end() ? found->second : nullptr;
}

void ThreadSlot::Set(void* value) {
  if (fallback_ == nullptr) return SystemSet(value);
  MutexLock guard(fallback_->mutex);
  if (value == nullptr) {
    fallback_->values.erase(std::this_thread::get_id());
  } else {
    fallback_->values[std::this_thread::get_id()] = value;
  }
}

}  // namespace brixa

#include "contexts.h"

#include "brixa/thread_annotations.h"

#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace brixa::querylib {
namespace {

struct Context {
  Context(ConnectSettings connect_settings, std::unique_ptr<Connection> open_connection)
      : settings(std::move(connect_settings)), connection(std::move(open_connection)) {}

  const ConnectSettings settings;
  Mutex lock;
  std::unique_ptr<Connection> connection GUARDED_BY(lock);  // null while not connected
  Limits limits GUARDED_BY(lock);
  // The writer of every run, its memory kept from one run to the next.
  AnswerWriter packet GUARDED_BY(lock);
};

class ContextTable {
 public:
  int32_t Add(std::shared_ptr<Context> context) {
    MutexLock guard(lock_);
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      if (slots_[i] == nullptr) {
        slots_[i] = std::move(context);
        return static_cast<int32_t>(i);
      }
    }
    slots_.push_back(std::move(context));
    return static_cast<int32_t>(slots_.size() - 1);
  }

  std::shared_ptr<Context> Find(int32_t index) {
    MutexLock guard(lock_);
    return Holds(index) ? slots_[index] : nullptr;
  }

  std::shared_ptr<Context> Remove(int32_t index) {
    MutexLock guard(lock_);
    return Holds(index) ? std::move(slots_[index]) : nullptr;
  }

 private:
  bool Holds(int32_t index) const REQUIRES(lock_) {
    return index >= 0 && static_cast<std::size_t>(index) < slots_.size();
  }

  Mutex lock_;
  std::vector<std::shared_ptr<Context>> slots_ GUARDED_BY(lock_);
};

// Made on first use and never destroyed: threads of the host may still call
// in while the process runs its exit handlers.
ContextTable& Table() {
  static ContextTable* table = new ContextTable;
  return *table;
}

Outcome NotConnected(int32_t index) {
  return Failure(kNotConnected, "context " + std::to_string(index) + " is not connected");
}

// Runs a statement into a packet bound by the limits. A packet that stops
// the run (a budget passed, memory ran out) leaves the connection to be
// brought back; what the packet held is freed before the caller hands out
// the message.
Outcome RunWithin(Connection& connection, const char* sql, const Limits& limits, AnswerWriter& packet,
                  Block* answer) {
  try {
    packet.Restart(limits);
    Outcome outcome = connection.Run(sql, limits.timeout_seconds, packet);
    if (outcome.ok()) *answer = packet.Finish();
    return outcome;
  } catch (AnswerStopped& stopped) {
    connection.Abandon();
    return std::move(stopped.outcome);
  } catch (const std::bad_alloc&) {
    connection.Abandon();
    return AnswerOutOfMemory(packet.row_count());
  }
}

}  // namespace

Outcome OpenContext(const ConnectSettings& settings, int32_t* index) {
  Outcome failure;
  std::unique_ptr<Connection> connection = OpenConnection(settings, &failure);
  if (connection == nullptr) return failure;
  *index = Table().Add(std::make_shared<Context>(settings, std::move(connection)));
  return {};
}

Outcome RunOnContext(int32_t index, const char* sql, Block* answer) {
  const std::shared_ptr<Context> context = Table().Find(index);
  if (context == nullptr) return NotConnected(index);
  MutexLock guard(context->lock);
  if (context->connection == nullptr) return NotConnected(index);
  return RunWithin(*context->connection, sql, context->limits, context->packet, answer);
}

Outcome RelinkContext(int32_t index) {
  const std::shared_ptr<Context> context = Table().Find(index);
  if (context == nullptr) return NotConnected(index);
  MutexLock guard(context->lock);
  // The old connection goes first: a SQLite file or a server slot is free
  // again before the new one is opened.
  context->connection.reset();
  Outcome failure;
  context->connection = OpenConnection(context->settings, &failure);
  if (context->connection == nullptr) return Failure(kNotConnected, std::move(failure.message));
  return {};
}

Outcome SetContextLimits(int32_t index, const Limits& limits) {
  const std::shared_ptr<Context> context = Table().Find(index);
  if (context == nullptr) return NotConnected(index);
  MutexLock guard(context->lock);
  context->limits = limits;
  return {};
}

Outcome CloseContext(int32_t index) {
  const std::shared_ptr<Context> context = Table().Remove(index);
  if (context == nullptr) return NotConnected(index);
  MutexLock guard(context->lock);
  context->connection.reset();
  return {};
}

}  // namespace brixa::querylib

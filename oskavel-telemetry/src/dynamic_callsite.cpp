// Interned callsites for run-time targets.
#include "oskavel-telemetry/src/dynamic_callsite.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>

#include "npu-utils/src/mutex.h"
#include "oskavel-telemetry/src/callsite.h"

namespace oskavel_telemetry {
namespace {

constexpr std::string_view kMessageField[] = {"message"};

struct Interned {
  std::string target;
  Callsite callsite;
  Interned(std::string t, Level level)
      : target(std::move(t)),
        callsite(Metadata{"event", target, level, Kind::Event, kMessageField, "", 0}) {}
};

class Table {
 public:
  Callsite& get(Level level, std::string_view target) {
    // Call sites mostly name their target by a literal, asked on every
    // request: recent lookups, found by the text's address and checked
    // against the interned text (the address may hold other text by now),
    // spare the shared lock every thread writes and the map's comparisons.
    // The slots are shared by all threads (a thread-local one would cost a
    // lookup call of its own in this position-independent library).
    std::atomic<Interned*>& recent = recent_[slot(level, target)];
    Interned* entry = recent.load(std::memory_order_acquire);
    if (entry != nullptr && entry->callsite.metadata().level == level && entry->target == target)
      return entry->callsite;
    entry = &find_or_make(level, target);
    recent.store(entry, std::memory_order_release);
    return entry->callsite;
  }

 private:
  static constexpr std::size_t kRecent = 64;
  static std::size_t slot(Level level, std::string_view target) {
    const auto at = reinterpret_cast<std::uintptr_t>(target.data());
    return ((at >> 3) ^ (at >> 9) ^ static_cast<std::size_t>(level)) % kRecent;
  }

  Interned& find_or_make(Level level, std::string_view target) {
    {
      npu_utils::SharedLock lock(mutex_);
      if (auto it = index_.find({level, target}); it != index_.end()) return *it->second;
    }
    npu_utils::MutexLock lock(mutex_);
    if (auto it = index_.find({level, target}); it != index_.end()) return *it->second;
    Interned& made = entries_.emplace_back(std::string(target), level);
    index_.emplace(std::pair<Level, std::string_view>{level, made.target}, &made);
    return made;
  }

  // Entries live as long as the process.
  std::array<std::atomic<Interned*>, kRecent> recent_{};
  npu_utils::SharedMutex mutex_;
  std::deque<Interned> entries_ GUARDED_BY(mutex_);  // stable addresses
  std::map<std::pair<Level, std::string_view>, Interned*, std::less<>> index_ GUARDED_BY(mutex_);
};

Table& table() {
  static Table* t = new Table();  // outlives every static destructor
  return *t;
}

bool level_possible(Level level) {
  return static_cast<std::uint8_t>(level) <=
         detail::max_event_level.load(std::memory_order_relaxed);
}

}  // namespace

bool detail::target_enabled(Level level, std::string_view target) {
  return level_possible(level) && event_callsite_enabled(table().get(level, target));
}

void log_event(Level level, std::string_view target, std::string_view message) {
  if (!level_possible(level)) return;
  Callsite& callsite = table().get(level, target);
  if (!event_callsite_enabled(callsite)) return;
  const FieldValue values[] = {FieldValue::display(std::string(message))};
  dispatch_event(callsite, values);
}

}  // namespace oskavel_telemetry

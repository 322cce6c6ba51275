// Interned callsites for run-time targets.
#include "oskavel-telemetry/src/dynamic_callsite.h"

#include <deque>
#include <map>
#include <shared_mutex>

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
    {
      std::shared_lock lock(mutex_);
      if (auto it = index_.find({level, target}); it != index_.end()) return it->second->callsite;
    }
    std::unique_lock lock(mutex_);
    if (auto it = index_.find({level, target}); it != index_.end()) return it->second->callsite;
    Interned& made = entries_.emplace_back(std::string(target), level);
    index_.emplace(std::pair<Level, std::string_view>{level, made.target}, &made);
    return made.callsite;
  }

 private:
  std::shared_mutex mutex_;
  std::deque<Interned> entries_;  // stable addresses
  std::map<std::pair<Level, std::string_view>, Interned*, std::less<>> index_;
};

Table& table() {
  static Table* t = new Table();  // outlives every static destructor
  return *t;
}

bool level_possible(Level level) {
  return static_cast<std::uint8_t>(level) <= detail::max_level.load(std::memory_order_relaxed);
}

}  // namespace

bool log_enabled(Level level, std::string_view target) {
  return level_possible(level) && callsite_enabled(table().get(level, target));
}

void log_event(Level level, std::string_view target, std::string_view message) {
  if (!level_possible(level)) return;
  Callsite& callsite = table().get(level, target);
  if (!callsite_enabled(callsite)) return;
  const FieldValue values[] = {FieldValue::display(std::string(message))};
  dispatch_event(callsite, values);
}

}  // namespace oskavel_telemetry

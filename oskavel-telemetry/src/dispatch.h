// Which subscriber receives events and spans: a process-wide one, set once
// (the first caller wins), or, for tests, one scoped to the calling thread.
// Also the cached answers every callsite consults before building anything.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "oskavel-telemetry/src/subscriber.h"

namespace oskavel_telemetry {

// Makes `subscriber` the process-wide default; false (and nothing changes)
// when one is set already. It is kept for the life of the process.
bool set_global_default(std::shared_ptr<Subscriber> subscriber);
bool has_global_default();

// The calling thread's subscriber: its scoped one, else the process-wide one,
// else none (null: everything is disabled).
Subscriber* current_subscriber();

// Makes a subscriber the calling thread's default until destroyed. Spans made
// under it must close before it ends.
class [[nodiscard]] ScopedDispatch {
 public:
  explicit ScopedDispatch(std::shared_ptr<Subscriber> subscriber);
  ~ScopedDispatch();
  ScopedDispatch(const ScopedDispatch&) = delete;
  ScopedDispatch& operator=(const ScopedDispatch&) = delete;

 private:
  std::shared_ptr<Subscriber> subscriber_;
  Subscriber* previous_;
};

// Makes a subscriber the default of every thread without a scoped one, in
// place of the process-wide default, until destroyed (tests that watch other
// threads). Not nested across threads: one at a time.
class [[nodiscard]] ProcessScopedDispatch {
 public:
  explicit ProcessScopedDispatch(std::shared_ptr<Subscriber> subscriber);
  ~ProcessScopedDispatch();
  ProcessScopedDispatch(const ProcessScopedDispatch&) = delete;
  ProcessScopedDispatch& operator=(const ProcessScopedDispatch&) = delete;

 private:
  std::shared_ptr<Subscriber> subscriber_;
  Subscriber* previous_;
};

// Drops every callsite's cached interest and recomputes the level ceiling;
// called whenever what subscribers want may have changed (layers added or
// removed, a default set, a scoped dispatcher begun or ended).
void rebuild_interest_cache();

namespace detail {
// The most verbose level any subscriber may want (a `LevelFilter` value).
extern std::atomic<std::uint8_t> max_level;
// The same for events only, at most `max_level`: a profile wants spans of
// every level and no events, so under one the log checks still end at the
// log's level.
extern std::atomic<std::uint8_t> max_event_level;
// Advanced by `rebuild_interest_cache`; cached interests of older epochs are stale.
extern std::atomic<std::uint64_t> interest_epoch;
Interest compute_interest(const Metadata& metadata);
// Marks the calling thread as inside a subscriber callback for its lifetime.
class DispatchScope {
 public:
  DispatchScope();
  ~DispatchScope();
  DispatchScope(const DispatchScope&) = delete;
  DispatchScope& operator=(const DispatchScope&) = delete;

 private:
  bool previous_;
};
}  // namespace detail

}  // namespace oskavel_telemetry

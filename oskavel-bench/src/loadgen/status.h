// The load generator's books (`LoadgenStatus`: outstanding ids, counters,
// the run's instants, its active time), the pacing rule of each workload
// (`Pacer`) and the status text. Plain logic over a status and an instant,
// so tests drive it on a fake clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "oskavel-bench/src/config/load_config.h"

namespace oskavel_bench {

// The ids submitted and not yet completed. The load generator numbers its
// works from 0 and they complete about in order, so the ids in flight lie in
// a short window: a bit each there, and no allocation per id once the
// window's words are in place (a ring that keeps its room as the window
// moves). Any other id (one below the window, or far above it) is kept in a
// set, so every id behaves as in a set.
class OutstandingIds {
 public:
  // False when `id` is outstanding already.
  bool insert(std::uint64_t id);
  // False when `id` is not outstanding.
  bool erase(std::uint64_t id);
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

 private:
  // Words beyond the window's end that an id may open (a gap of zeros).
  static constexpr std::uint64_t kMostNewWords = 1024;
  std::uint64_t* word_of(std::uint64_t id);

  // Word `i` of the window (0 its first); the window is not empty.
  std::uint64_t& word(std::size_t i) { return ring_[(head_ + i) & (ring_.size() - 1)]; }
  // Room for `words` words, the window's kept in order.
  void grow(std::size_t words);

  std::uint64_t first_word_ = 0;     // the id / 64 of the window's first word
  std::vector<std::uint64_t> ring_;  // bit id % 64 of word id / 64; a power of two long
  std::size_t head_ = 0;             // where the window's first word is in ring_
  std::size_t words_ = 0;            // the window's length
  std::unordered_set<std::uint64_t> others_;
  std::size_t count_ = 0;
};

struct LoadgenStatus {
  OutstandingIds work_queue;  // submitted, not completed
  std::optional<Instant> begin;
  std::optional<Instant> end;
  std::optional<Instant> active_since;  // absent while idle
  Duration active_duration;             // of the finished active periods
  std::uint64_t submitted = 0;
  std::uint64_t completed = 0;
  std::uint64_t failed = 0;

  // A duplicate id stops with "assertion failed: self.work_queue.insert(id)".
  void submit(std::uint64_t id);
  // An id not outstanding stops with "assertion failed: self.work_queue.remove(&id)".
  void complete(std::uint64_t id, bool success);
  // now - begin (begin must be set).
  Duration elapsed(Instant now) const;
  // Adds the open active period, if any, to the active time and closes it.
  void end_active_period(Instant now);

  // "Loadgen did not begin yet", "Loadgen did not end yet", or eight items
  // each on a line of its own (the text begins with a line feed).
  std::string text() const;
};

struct PacingDecision {
  enum class Kind : std::uint8_t { Proceed, WaitCompletion, Sleep };
  Kind kind = Kind::Proceed;
  Duration sleep;  // Sleep

  static PacingDecision proceed() { return {Kind::Proceed, {}}; }
  static PacingDecision wait_completion() { return {Kind::WaitCompletion, {}}; }
  static PacingDecision sleep_for(Duration d) { return {Kind::Sleep, d}; }
  friend bool operator==(const PacingDecision&, const PacingDecision&) = default;
};

// The pacing of one workload; keeps no state of its own.
class Pacer {
 public:
  explicit Pacer(WorkloadConfig config) : config_(config) {}
  PacingDecision next_action(const LoadgenStatus& status, Instant now) const;

 private:
  WorkloadConfig config_;
};

}  // namespace oskavel_bench

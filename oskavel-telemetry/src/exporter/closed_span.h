// A closed span as the export layer queues it: what the span's record needs,
// copied on the closing thread into a few cache lines taken from that
// thread's pool. The span's node then goes back to its own pool at once:
// its lines (about eleven with the fields) stay on the thread that makes
// the next span there, instead of travelling to the export thread and back.
// Only a node whose fields keep a subject alive is held until the export.
// The export thread reads only these (and a held node's subjects, for an
// exporter that keeps its records) and returns them to their threads' pools
// in runs.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "oskavel-telemetry/src/field.h"
#include "oskavel-telemetry/src/span_node.h"
#include "oskavel-telemetry/src/thread_pools.h"
#include "oskavel-telemetry/src/thread_state.h"

namespace oskavel_telemetry {

namespace detail {
struct ThreadState;
}

// The categories an exporter writes, with what it decided for the static
// texts it saw last: most spans' category is a static text, known again by
// its place, which closing threads then look up in one load.
class CategorySet {
 public:
  explicit CategorySet(std::vector<std::string> names) : names_(std::move(names)) {}
  CategorySet(const CategorySet&) = delete;
  CategorySet& operator=(const CategorySet&) = delete;

  bool admits(std::string_view category) const {
    return std::find(names_.begin(), names_.end(), category) != names_.end();
  }
  bool admits(StaticText category) const {
    const auto at = reinterpret_cast<std::uintptr_t>(category.text.data());
    const std::size_t size = category.text.size();
    // One word: a thread reads an entry whole, whoever wrote it. (A place
    // past 48 bits or a length past 14 would not fit in it.)
    const std::uint64_t held = seen_[slot(at)].load(std::memory_order_relaxed);
    if ((held & ~kAdmitted) == key(at, size) && (at >> 48) == 0 && size < kLongest) [[likely]]
      return (held & kAdmitted) != 0;
    return look_up(category);
  }
  const std::vector<std::string>& names() const { return names_; }

 private:
  static constexpr std::size_t kSeen = 16;
  static constexpr std::size_t kLongest = std::size_t{1} << 14;
  // An entry: the text's place and length, a set bit 0 (an empty entry
  // is 0) and the answer in bit 1.
  static constexpr std::uint64_t kAdmitted = 2;
  static std::uint64_t key(std::uintptr_t at, std::size_t size) {
    return (std::uint64_t{at} << 16) | (std::uint64_t{size} << 2) | 1;
  }
  static std::size_t slot(std::uintptr_t at) { return ((at >> 3) ^ (at >> 11)) % kSeen; }
  // Looks the text up and remembers the answer when it fits.
  [[gnu::noinline]] bool look_up(StaticText category) const {
    const auto at = reinterpret_cast<std::uintptr_t>(category.text.data());
    const std::size_t size = category.text.size();
    const bool admitted = admits(category.text);
    if ((at >> 48) == 0 && size < kLongest)
      seen_[slot(at)].store(key(at, size) | (admitted ? kAdmitted : 0), std::memory_order_relaxed);
    return admitted;
  }

  std::vector<std::string> names_;
  mutable std::array<std::atomic<std::uint64_t>, kSeen> seen_{};
};

// Whether the closed `span`'s category is among `categories` (as a
// category filter reads its record: the last "cat" field decides, a span
// without one passes).
bool in_categories(const SpanNode& span, const CategorySet& categories);

// The members are in the order of their cache lines: the first is the one
// the export thread writes (the pool's link, the node it lets go), the next
// ones hold the rest of the header and the first fields.
class alignas(64) ClosedSpan {
 public:
  // Deferred texts held in the span's own lines; any more are other values.
  static constexpr std::size_t kDeferred = 2;
  // Fields held in the span's own lines; more go to a list of their own.
  static constexpr std::size_t kInlineFields = 5;

  // The link of the pool the span is in (or is returned to).
  ClosedSpan* next = nullptr;

 private:
  // The pool the span returns to.
  void* home_ = nullptr;
  // The node of a span whose deferred texts keep their subjects, held until
  // the export is done: the subjects stay with it. A copy here would count
  // a reference on a line the subject's other users write (a model's graph:
  // every run's threads), twice on the closing thread.
  SpanNode* held_ = nullptr;

 public:
  const Metadata* metadata = nullptr;
  std::uint64_t span_id = 0;
  std::uint64_t parent_span_id = 0;
  std::uint64_t thread_number = 0;
  SystemTime start;
  SystemTime end;
  u128 trace_id = 0;
  std::shared_ptr<const std::string> thread_name;

  // Copies what the record of the closed `span` needs, its end at `end`;
  // holds the node when its fields keep a subject alive. With `categories`,
  // false when the span's category is not among them (as a category filter
  // reads its record: the last "cat" field decides, a span without one
  // passes), looked at on the way through the fields.
  bool fill(SpanNode& span, SystemTime end, const CategorySet* categories = nullptr);
  std::size_t field_count() const { return field_count_; }
  // Field `i` (below `field_count()`).
  const CompactField& field(std::size_t i) const {
    return i < kInlineFields ? inline_[i] : more_[i - kInlineFields];
  }
  // The value of a field of kind `Other` (a deferred text there keeps
  // nothing alive).
  const FieldValue& other(const CompactField& field) const { return others_[field.value.other]; }
  // The text of a field of kind `Deferred`, which keeps nothing alive.
  const DeferredText& deferred(const CompactField& field) const {
    return deferred_[field.value.other];
  }
  // The subject that keeps field `i`'s deferred text alive, if any: the
  // held node's.
  const std::shared_ptr<const void>* subject_of(std::size_t i) const;
  // The held node, now the caller's to let go (null when none).
  SpanNode* take_held() { return std::exchange(held_, nullptr); }

 private:
  friend ClosedSpan* take_closed_span(detail::ThreadState& state);
  friend ClosedSpan* take_new_closed_span(detail::ThreadState& state);
  friend void put_back_closed_span(ClosedSpan* span, detail::ThreadState& state);
  friend void give_back_all(std::span<ClosedSpan* const> spans);

  // The fields of kind `Other` of the node's copied into `inline_` and
  // `more_`, made the span's own.
  void copy_others(const SpanNode& span);

  std::uint32_t field_count_ = 0;
  // Whether the lists below hold anything: an empty one is not read.
  bool has_others_ = false;
  bool has_more_ = false;
  CompactField inline_[kInlineFields];
  // Their `keep` is always null.
  DeferredText deferred_[kDeferred];
  std::vector<FieldValue> others_;
  std::vector<CompactField> more_;
};

namespace detail {
// A thread's pool of closed spans (`ThreadState::closed_span_pool`).
struct ClosedSpanPool {
  // Returned on any thread (the export thread). On a line of its own: the
  // owner's spares below are written for every span.
  alignas(64) ReturnedItems<ClosedSpan> returned;
  alignas(64) ClosedSpan* spare = nullptr;
  std::ptrdiff_t spare_count = 0;
  ClosedSpanPool* next_idle = nullptr;
};
}  // namespace detail

// A closed span from the calling thread's pool (whose record `state` is),
// in whatever state its last use left it (`fill` sets it whole). In line
// when the pool has a spare.
inline ClosedSpan* take_closed_span(detail::ThreadState& state);
ClosedSpan* take_new_closed_span(detail::ThreadState& state);
// A closed span just taken, not queued after all, back to the pool (its
// node let go).
void put_back_closed_span(ClosedSpan* span, detail::ThreadState& state);
// Back to their pools, from any thread: those of one pool in a row go in
// one step.
void give_back_all(std::span<ClosedSpan* const> spans);
// The spare closed spans of the calling thread's pool, with those returned
// to it and not yet taken (tests).
std::size_t spare_closed_span_count();

inline ClosedSpan* take_closed_span(detail::ThreadState& state) {
  auto* pool = static_cast<detail::ClosedSpanPool*>(state.closed_span_pool);
  if (pool == nullptr || pool->spare == nullptr) [[unlikely]]
    return take_new_closed_span(state);
  ClosedSpan* span = pool->spare;
  pool->spare = span->next;
  --pool->spare_count;
  // The next spare has left this core's caches (the export thread read
  // it last, and hundreds of spans were queued since): its lines are asked
  // for now, for writing, so the next close finds them here. The header's
  // and those of five fields and a deferred text are enough for most.
  if (pool->spare != nullptr) warm_lines<true>(pool->spare, 5 * 64);
  return span;
}

}  // namespace oskavel_telemetry

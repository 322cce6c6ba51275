// A closed span as the export layer queues it: what the span's record needs,
// copied on the closing thread into a few cache lines, the next record of
// that thread's queue for the layer (export_queue.h). The span's node then
// goes back to its own pool at once: its lines (about eleven with the
// fields) stay on the thread that makes the next span there, instead of
// travelling to the export thread and back. Only a node whose fields keep a
// subject alive is held until the export. The export thread reads only
// these (and a held node's subjects, for an exporter that keeps its
// records) and writes none of them.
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

// The members are in the order of their cache lines: the first holds the
// header a span always writes, the next ones the rest of it and the first
// fields.
class alignas(64) ClosedSpan {
 public:
  // Deferred texts held in the span's own lines; any more are other values.
  static constexpr std::size_t kDeferred = 2;
  // Fields held in the span's own lines; more go to a list of their own.
  static constexpr std::size_t kInlineFields = 5;

 private:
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

 private:
  std::uint32_t field_count_ = 0;
  // Whether the lists at the end hold anything: an empty one is not read.
  bool has_others_ = false;
  bool has_more_ = false;

 public:
  u128 trace_id = 0;
  std::shared_ptr<const std::string> thread_name;

  // Copies what the record of the closed `span` needs, its end at `end`;
  // holds the node when its fields keep a subject alive. With
  // `may_take_hold`, a node held by the closing thread alone keeps the
  // count: its hold becomes the span's, and true says so (the thread then
  // lets go of none, and touches the node no more once the span is queued).
  bool fill(SpanNode& span, SystemTime end, bool may_take_hold = false);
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
  // The held node (null when none), for its one let-go once the span is
  // exported or dropped: the next `fill` writes over it.
  SpanNode* held() const { return held_; }

 private:
  // The fields of kind `Other` of the node's copied into `inline_` and
  // `more_`, made the span's own.
  void copy_others(const SpanNode& span);

  CompactField inline_[kInlineFields];
  // Their `keep` is always null.
  DeferredText deferred_[kDeferred];
  std::vector<FieldValue> others_;
  std::vector<CompactField> more_;
};

// The records written at least once in the calling thread's queues that
// hold no queued span now (tests): they serve its next spans.
std::size_t spare_closed_span_count();

}  // namespace oskavel_telemetry

// The record of one live span: what layers read and what outlives the span
// handles until the span closes. Its fields, times, ids and the filter state
// of the layers all live here, so no callback needs a per-span map. Nodes are
// recycled: a spent one goes back to the pool of the thread that made it,
// from whatever thread lets it go, and keeps its field list's buffer. The
// thread that made it clears its header when it takes it again; the values
// beside the fields are destroyed by the thread that lets the node go, which
// has their lines, so a node let go elsewhere (the last hold of another
// thread) brings back few lines its new span reads before writing them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "npu-utils/src/mutex.h"
#include "oskavel-telemetry/src/field.h"
#include "oskavel-telemetry/src/metadata.h"
#include "oskavel-telemetry/src/thread_pools.h"
#include "oskavel-telemetry/src/thread_state.h"

namespace oskavel_telemetry {

class Subscriber;
class SpanNode;
namespace detail {
struct ThreadState;
struct NodePool;
// Takes the nodes returned to `pool` among its spares, unless it holds such
// spares already, and asks for the first one's lines.
void warm_returned_spares(NodePool& pool);
}  // namespace detail
using SystemTime = std::chrono::system_clock::time_point;

// Asks for the cache lines of `size` bytes at `at` to be read (or, with
// `kForWrite`, written) soon: spans move between threads' cores, and a
// thread that takes one would otherwise wait for each line in turn.
template <bool kForWrite = false>
inline void warm_lines(const void* at, std::size_t size) {
  const char* p = static_cast<const char*>(at);
  for (std::size_t offset = 0; offset < size; offset += 64) {
#if defined(__x86_64__)
    // The compiler's write prefetch is a read prefetch on the baseline
    // target: the line then comes shared, and the first store still waits
    // for the other core to give it up. Where it is not known the
    // instruction does nothing.
    if constexpr (kForWrite) {
      asm volatile("prefetchw %0" : : "m"(*(p + offset)));
      continue;
    }
#endif
    __builtin_prefetch(p + offset, kForWrite ? 1 : 0);
  }
}

// All 128 bits set: a span or event that names no layers reaches every layer.
inline constexpr u128 kAllTargetLayers = ~u128{0};

class SpanNode {
 public:
  const Metadata* metadata = nullptr;
  Subscriber* owner = nullptr;
  // Unique in the process: never 0, never reused (each thread hands out
  // blocks of one process-wide count, so ids of different threads do not
  // follow the order the spans were made in).
  std::uint64_t id = 0;
  u128 trace_id = 0;
  // The enclosing span, kept alive by this one while it is open (it closes
  // after its children); null once this span has closed.
  SpanNode* parent = nullptr;
  // The enclosing span's id (0 for a root): read after the close too.
  std::uint64_t parent_span_id = 0;
  SystemTime start;
  std::uint64_t thread_number = 0;
  std::shared_ptr<const std::string> thread_name;

  // Bit i set: the collector's layer slot i refused the span.
  std::uint64_t slot_rejections = 0;
  // The dynamic registry's record: the filter decisions of its filtered
  // layers (a set bit refused) and the layers the span addresses.
  std::uint64_t dynamic_filter_map = 0;
  u128 target_layers = kAllTargetLayers;
  // Whether entering and leaving the span is told to its owner. The
  // collector decides when it makes the span, from what the layers seeing it
  // want then: a layer that wants the calls, added while a span made without
  // them is open, gets neither call of that span (not one without the other).
  bool tells_enter_exit = true;

  std::atomic<std::uint32_t> refs{1};
  // When the span closed, as the first export layer that sees it saw it
  // (zero before): a second one writes the same end.
  SystemTime closed_at{};

  // Fields in order: the callsite's, then those recorded later (a recorded
  // name that exists already replaces its value).
  std::vector<Field> fields() const {
    npu_utils::MutexLock lock(mutex_);
    std::vector<Field> out;
    out.reserve(field_count_);
    for (std::uint32_t i = 0; i < field_count_; ++i) out.push_back(field_at(i));
    return out;
  }
  // Calls `f` on each field in order, under the node's lock.
  template <typename F>
  void visit_fields(F&& f) const {
    npu_utils::MutexLock lock(mutex_);
    for (std::uint32_t i = 0; i < field_count_; ++i) {
      const Field field = field_at(i);
      f(field);
    }
  }
  std::size_t field_count() const {
    npu_utils::MutexLock lock(mutex_);
    return field_count_;
  }
  std::vector<std::uint64_t> follows() const {
    npu_utils::MutexLock lock(mutex_);
    return follows_;
  }
  std::optional<SystemTime> explicit_end() const {
    npu_utils::MutexLock lock(mutex_);
    return end_;
  }
  // The same for a closed span, without the lock: no handle is left to
  // record into it, so its fields and end no longer change (which the
  // lock analysis cannot know: these, and the functions on a node no span
  // holds yet or any more, are left out of it). Fields of kind `Other` are
  // in `closed_other`; the node holds no other kind (a deferred text is one
  // of them).
  std::size_t closed_field_count() const NO_THREAD_SAFETY_ANALYSIS { return field_count_; }
  // The first `kInlineFields` fields (or fewer), in one piece.
  const CompactField* closed_inline_fields() const NO_THREAD_SAFETY_ANALYSIS { return inline_; }
  const CompactField& closed_field(std::size_t i) const NO_THREAD_SAFETY_ANALYSIS {
    return i < kInlineFields ? inline_[i] : more_[i - kInlineFields];
  }
  // Whether any field is of kind `Other`.
  bool has_other_fields() const NO_THREAD_SAFETY_ANALYSIS { return !others_.empty(); }
  const FieldValue& closed_other(const CompactField& field) const NO_THREAD_SAFETY_ANALYSIS {
    return others_[field.value.other];
  }
  // The subject that keeps field `i`'s deferred text alive, if any.
  const std::shared_ptr<const void>* closed_subject(std::size_t i) const;
  const std::optional<SystemTime>& closed_end() const NO_THREAD_SAFETY_ANALYSIS { return end_; }
  std::uint64_t parent_id() const { return parent_span_id; }
  // Whether a field may keep a subject alive (a deferred text's `keep`).
  bool keeps_subjects() const NO_THREAD_SAFETY_ANALYSIS { return keeps_subjects_; }

  // Fields held in the node's own lines; more go to a list of their own.
  static constexpr std::size_t kInlineFields = 6;

  void record(std::string_view name, FieldValue value);
  void add_follows(std::uint64_t id);
  void set_end(SystemTime end);
  // Sets the fields of a node not yet handed out to `names` with `values`
  // (moved from).
  void assign_fields(std::span<const std::string_view> names,
                     std::span<FieldValue> values) NO_THREAD_SAFETY_ANALYSIS;
  // The same from values in their fields' form.
  void assign_fields(const SpanValues& values) NO_THREAD_SAFETY_ANALYSIS;

 private:
  friend SpanNode* make_span_node(detail::ThreadState& state);
  friend SpanNode* take_span_node(detail::ThreadState& state);
  friend SpanNode* take_new_span_node(detail::ThreadState& state);
  friend void let_go(SpanNode* node);
  friend void let_go(SpanNode* node, detail::ThreadState& state);
  friend void let_go_all(std::span<SpanNode* const> nodes);
  friend void detail::warm_returned_spares(detail::NodePool& pool);
  // Asks for the lines of `next`, the spare node to be taken after the one
  // being taken, without reading it.
  static void warm_next_spare(const SpanNode* next);
  // Back to a fresh node's state, the lists' buffers kept (on the thread
  // that takes it again): the header (the members a new span sets, up to
  // `tells_enter_exit`) and the rest.
  void clear_header();
  void clear_contents() NO_THREAD_SAFETY_ANALYSIS;
  [[gnu::noinline]] void clear_lists() NO_THREAD_SAFETY_ANALYSIS;
  // What the fields keep alive (a deferred text's subject, a model's graph)
  // goes when the span is spent, not when the node is next taken.
  void drop_subjects() NO_THREAD_SAFETY_ANALYSIS;
  // The same for a node going back to another thread's pool, with all its
  // lists cleared: their lines are in this thread's cache, and the thread
  // that takes the node again then reads none of them.
  void spend_for_return() NO_THREAD_SAFETY_ANALYSIS;

 public:
  // Who still reads the closed span: its owner until its close has told every
  // layer, and each layer that keeps it past its close. The last to let go
  // returns it (`let_go`). Beside the pool link: the two words the last
  // holder writes share one line.
  alignas(16) std::atomic<std::uint32_t> holds{1};

 private:
  SpanNode* next_free_ = nullptr;
  // The pool the node returns to.
  void* home_ = nullptr;
  // Guards what is recorded into an open span, from any thread.
  mutable npu_utils::Mutex mutex_;
  std::uint32_t field_count_ GUARDED_BY(mutex_) = 0;
  // Whether a field may keep a subject alive: letting a span go that keeps
  // none reads none of its fields again.
  bool keeps_subjects_ GUARDED_BY(mutex_) = false;
  CompactField inline_[kInlineFields] GUARDED_BY(mutex_);
  std::vector<CompactField> more_ GUARDED_BY(mutex_);
  // The values of the fields of kind `Other`.
  std::vector<FieldValue> others_ GUARDED_BY(mutex_);
  std::vector<std::uint64_t> follows_ GUARDED_BY(mutex_);
  std::optional<SystemTime> end_ GUARDED_BY(mutex_);

  CompactField& field_slot(std::size_t i) REQUIRES(mutex_) {
    return i < kInlineFields ? inline_[i] : more_[i - kInlineFields];
  }
  // A new last field's place.
  CompactField& new_field_slot() REQUIRES(mutex_) {
    const std::size_t i = field_count_++;
    if (i < kInlineFields) [[likely]]
      return inline_[i];
    return more_.emplace_back();
  }
  // The values of the fields of kind `Other` from `others` (moved from),
  // into the node's own list (empty before), each at the place its field
  // names.
  void take_others(std::span<FieldValue> others) NO_THREAD_SAFETY_ANALYSIS;
  // Sets `into` to `value` (moved from), kept among the other values when
  // it is held there.
  void set_field(CompactField& into, std::string_view name, FieldValue&& value) REQUIRES(mutex_);
  Field field_at(std::size_t i) const REQUIRES(mutex_) {
    const CompactField& field = closed_field(i);
    if (field.kind == CompactField::Kind::Other) return Field{field.name(), closed_other(field)};
    return Field{field.name(), field.held_value()};
  }
};

namespace detail {
// A thread's pool of span nodes (`ThreadState::node_pool`).
struct NodePool {
  // Nodes let go on any thread. On a line of its own: the owner's spares
  // below are written for every span, the export thread writes this line
  // as it gives nodes back.
  alignas(64) ReturnedItems<SpanNode> returned;
  // The owner's spare nodes: those let go on this thread, their lines
  // still in its caches, and those that came back from other threads,
  // whose lines are asked for as they are taken. Their count (the nodes of
  // a push in progress counted or not) covers both.
  alignas(64) SpanNode* spare = nullptr;
  SpanNode* returned_spare = nullptr;
  std::ptrdiff_t spare_count = 0;
  NodePool* next_idle = nullptr;
};
}  // namespace detail

// A fresh node from the calling thread's pool (one hold, one reference).
SpanNode* make_span_node();
// The same, for the thread whose record `state` is (the calling one).
SpanNode* make_span_node(detail::ThreadState& state);
// The same with only the members a new span does not set made fresh: the
// caller sets every member up to `tells_enter_exit`. In line when the pool
// has a spare let go on this thread; else one returned to it, or a new node.
inline SpanNode* take_span_node(detail::ThreadState& state);
SpanNode* take_new_span_node(detail::ThreadState& state);
// The spare nodes of the calling thread's pool, with those returned to it
// and not yet taken, as the pool counts them (tests).
std::size_t spare_node_count();
// Drops one hold of a closed span; the last one returns it to its pool.
void let_go(SpanNode* node);
// The same on the thread whose record `state` is: a node of that thread's
// own pool goes straight back among its spares.
void let_go(SpanNode* node, detail::ThreadState& state);
// The same for each of `nodes` (an export batch): the spans going back to
// one pool go in one step.
void let_go_all(std::span<SpanNode* const> nodes);

inline void SpanNode::clear_contents() {
  refs.store(1, std::memory_order_relaxed);
  holds.store(1, std::memory_order_relaxed);
  closed_at = SystemTime{};
  // The fields held in place have nothing to end; the lists beside them
  // are read only when they were used.
  field_count_ = 0;
  if (!more_.empty() || !others_.empty() || follows_.capacity() != 0) [[unlikely]]
    clear_lists();
  end_.reset();
  keeps_subjects_ = false;
}

// A node that came back from another thread, which read it last, has left
// this thread's caches: taking it would wait for its lines. Taking one such
// node (or the last of the spares let go here, before the first such one)
// asks for the lines of the next one, which are at hand when the next span
// is made. Reading the next one's members to ask for more would wait for
// its lines at once.
inline void SpanNode::warm_next_spare(const SpanNode* next) {
  if (next != nullptr) warm_lines<true>(next, sizeof(SpanNode));
}

inline SpanNode* take_span_node(detail::ThreadState& state) {
  auto* pool = static_cast<detail::NodePool*>(state.node_pool);
  if (pool == nullptr || pool->spare == nullptr) [[unlikely]]
    return take_new_span_node(state);
  // Let go on this thread: its lines are at hand, and so are the next's.
  SpanNode* node = pool->spare;
  pool->spare = node->next_free_;
  --pool->spare_count;
  // The last one: the spares that came back from other threads are next.
  if (pool->spare == nullptr) [[unlikely]]
    warm_returned_spares(*pool);
  node->clear_contents();
  node->next_free_ = nullptr;
  return node;
}

inline void SpanNode::set_field(CompactField& into, std::string_view name, FieldValue&& value) {
  if (into.set(name, value)) [[likely]]
    return;
  if (const DeferredText* text = value.get_if<DeferredText>(); text && text->keep)
    keeps_subjects_ = true;
  into.name_data = name.data();
  into.name_size = static_cast<std::uint32_t>(name.size());
  into.kind = CompactField::Kind::Other;
  into.value.other = others_.size();
  others_.push_back(std::move(value));
}

inline void SpanNode::record(std::string_view name, FieldValue value) {
  npu_utils::MutexLock lock(mutex_);
  for (std::uint32_t i = 0; i < field_count_; ++i) {
    CompactField& field = field_slot(i);
    if (field.name() != name) continue;
    // Another value in the place of one: the others keep their places (a
    // value held in the field itself leaves its place unused).
    if (field.kind == CompactField::Kind::Other && !CompactField::fits(value)) {
      if (const DeferredText* text = value.get_if<DeferredText>(); text && text->keep)
        keeps_subjects_ = true;
      others_[field.value.other] = std::move(value);
      return;
    }
    set_field(field, name, std::move(value));
    return;
  }
  set_field(new_field_slot(), name, std::move(value));
}

inline void SpanNode::assign_fields(std::span<const std::string_view> names,
                                    std::span<FieldValue> values) {
  // A fresh node no other thread has seen yet: no lock. Numbers and static
  // texts are copied in place; any other value is moved once, into the
  // list of others.
  const std::size_t n = values.size();
  if (n > kInlineFields) [[unlikely]] {
    for (std::size_t i = 0; i < n; ++i) set_field(new_field_slot(), names[i], std::move(values[i]));
    return;
  }
  field_count_ = static_cast<std::uint32_t>(n);
  for (std::size_t i = 0; i < n; ++i) {
    CompactField& into = inline_[i];
    if (!into.set(names[i], values[i])) [[unlikely]]
      set_field(into, names[i], std::move(values[i]));
  }
}

inline void SpanNode::assign_fields(const SpanValues& values) {
  // Copied as they are; the other values are then taken one by one.
  const std::size_t n = values.fields.size();
  if (n > kInlineFields) [[unlikely]] {
    for (const CompactField& field : values.fields) new_field_slot() = field;
  } else {
    field_count_ = static_cast<std::uint32_t>(n);
    for (std::size_t i = 0; i < n; ++i) inline_[i] = values.fields[i];
  }
  if (!values.others.empty()) [[unlikely]]
    take_others(values.others);
}

inline void SpanNode::add_follows(std::uint64_t id) {
  npu_utils::MutexLock lock(mutex_);
  follows_.push_back(id);
}

inline void SpanNode::set_end(SystemTime end) {
  npu_utils::MutexLock lock(mutex_);
  end_ = end;
}

}  // namespace oskavel_telemetry

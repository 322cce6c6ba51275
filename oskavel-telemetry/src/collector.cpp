// The collector: span records, per-layer filtering and forwarding.
#include "oskavel-telemetry/src/collector.h"

#include <algorithm>
#include <atomic>
#include <random>
#include <typeinfo>
#include <utility>

#include "oskavel-telemetry/src/callsite.h"
#include "oskavel-telemetry/src/dispatch.h"
#include "oskavel-telemetry/src/dynamic_registry/registry.h"
#include "oskavel-telemetry/src/span.h"
#include "oskavel-telemetry/src/span_clock.h"
#include "oskavel-telemetry/src/span_close.h"
#include "oskavel-telemetry/src/thread_state.h"

namespace oskavel_telemetry {
namespace {

// Span ids: each thread takes a block of the process-wide count at a time.
// One count taken span by span was a cache line every thread making spans
// wrote in turn: in a profiled blocking run, waiting for it was about three
// quarters of the time the caller's thread spent in `new_span`.
constexpr std::uint64_t kSpanIdBlock = 128;
std::atomic<std::uint64_t> next_span_ids{1};

std::uint64_t take_span_id(detail::ThreadState& state) {
  if (state.next_span_id == state.span_ids_end) {
    state.next_span_id = next_span_ids.fetch_add(kSpanIdBlock, std::memory_order_relaxed);
    state.span_ids_end = state.next_span_id + kSpanIdBlock;
  }
  return state.next_span_id++;
}

// The tighter of two level bounds, either of which may be absent (no bound).
std::optional<LevelFilter> narrower(std::optional<LevelFilter> a, std::optional<LevelFilter> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

Interest combine(std::optional<Interest> acc, Interest next) {
  if (!acc) return next;
  if (*acc == next) return next;
  return Interest::Sometimes;
}

// The sequence's step (odd: the count visits every 64-bit word before it
// comes back) and its output function, a bijection of 64-bit words that
// maps only 0 to 0 (splitmix64).
constexpr std::uint64_t kTraceIdStep = 0x9e3779b97f4a7c15;
constexpr std::uint64_t mix_trace_word(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
  z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
  return z ^ (z >> 31);
}

[[gnu::noinline]] void seed_trace_ids(detail::ThreadState& state) {
  std::random_device device;
  state.trace_ids = (std::uint64_t{device()} << 32) | device();
  state.trace_ids_seeded = true;
}

}  // namespace

Filter Filter::level(LevelFilter level) {
  return Filter([level](const Metadata& m) { return admits(level, m.level); }, level);
}

Filter Filter::target_is(std::string target) {
  return Filter([t = std::move(target)](const Metadata& m) { return m.target == t; });
}

Filter Filter::target_is_not(std::string target) {
  return Filter([t = std::move(target)](const Metadata& m) { return m.target != t; });
}

u128 random_trace_id(detail::ThreadState& state) {
  if (!state.trace_ids_seeded) [[unlikely]]
    seed_trace_ids(state);
  // Two steps an id: the high words of one thread's ids are the outputs of
  // distinct counts, so its ids never repeat, and the two words come from
  // counts a step apart, so they are never both 0.
  const std::uint64_t high = mix_trace_word(state.trace_ids += kTraceIdStep);
  const std::uint64_t low = mix_trace_word(state.trace_ids += kTraceIdStep);
  return (u128{high} << 64) | low;
}

npu_utils::Result<std::shared_ptr<Collector>> Collector::create(
    std::vector<Slot> slots, std::shared_ptr<const Filter> global_filter) {
  if (slots.size() > 64) return npu_utils::fail("a collector holds at most 64 layers");
  for (const Slot& slot : slots) {
    if (auto attached = slot.layer->on_attach(); !attached)
      return std::unexpected(attached.error());
  }
  return std::shared_ptr<Collector>(new Collector(std::move(slots), std::move(global_filter)));
}

Collector::Collector(std::vector<Slot> slots, std::shared_ptr<const Filter> global_filter)
    : slots_(std::move(slots)),
      global_filter_(std::move(global_filter)),
      all_slots_(slots_.size() == 64 ? ~std::uint64_t{0}
                                     : (std::uint64_t{1} << slots_.size()) - 1) {
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (auto* registry = dynamic_cast<DynamicRegistry*>(slots_[i].layer.get())) {
      registry_ = registry;
      registry_bit_ = std::uint64_t{1} << i;
      break;
    }
  }
}

Interest Collector::register_callsite(const Metadata& metadata) {
  if (global_filter_ && !global_filter_->accepts(metadata)) return Interest::Never;
  std::optional<Interest> acc;
  bool any_accepted = false;
  bool all_always = true;
  for (const Slot& slot : slots_) {
    const bool accepted = !slot.filter || slot.filter->accepts(metadata);
    const Interest interest = accepted ? slot.layer->register_callsite(metadata) : Interest::Never;
    if (accepted) {
      any_accepted = true;
      all_always = all_always && interest == Interest::Always;
    }
    acc = combine(acc, interest);
  }
  // A filter's decision is fixed per callsite and the refusing layer takes no
  // part in `enabled`: when every other layer is always interested, nothing
  // is left to ask on each use.
  if (any_accepted && all_always) return Interest::Always;
  return acc.value_or(Interest::Never);
}

bool Collector::enabled(const Metadata& metadata) {
  if (global_filter_ && !global_filter_->accepts(metadata)) return false;
  // A layer without a filter of its own speaks for the whole collector; a
  // filtered one only for itself. Filtered layers are asked even after a yes:
  // they record their decision for the callsite now.
  bool any = false;
  for (const Slot& slot : slots_) {
    if (slot.filter) {
      if (slot.filter->accepts(metadata) && slot.layer->enabled(metadata)) any = true;
    } else {
      if (!slot.layer->enabled(metadata)) return false;
      any = true;
    }
  }
  return any;
}

template <typename Hint>
std::optional<LevelFilter> Collector::widest_hint(Hint&& hint) const {
  // A slot wants at most what both its filter and its layer allow; the
  // collector at most the widest slot, cut by its own filter. No bound stays
  // no bound (the caller then checks every level).
  LevelFilter widest = LevelFilter::Off;
  bool bounded = true;
  for (const Slot& slot : slots_) {
    std::optional<LevelFilter> wanted = hint(*slot.layer);
    if (slot.filter) wanted = narrower(wanted, slot.filter->max_level_hint());
    if (!wanted) {
      bounded = false;
      break;
    }
    widest = std::max(widest, *wanted);
  }
  const auto own = bounded ? std::optional<LevelFilter>(widest) : std::nullopt;
  if (global_filter_) return narrower(own, global_filter_->max_level_hint());
  return own;
}

std::optional<LevelFilter> Collector::max_level_hint() const {
  return widest_hint([](const Layer& layer) { return layer.max_level_hint(); });
}

std::optional<LevelFilter> Collector::max_event_level_hint() const {
  return widest_hint([](const Layer& layer) { return layer.max_event_level_hint(); });
}

std::uint64_t Collector::filter_rejections(const Metadata& metadata) const {
  std::uint64_t rejections = 0;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].filter && !slots_[i].filter->accepts(metadata))
      rejections |= std::uint64_t{1} << i;
  }
  return rejections;
}

SpanNode* Collector::new_span(const Callsite& callsite, const SpanValues& values,
                              const SpanOptions& options, detail::ThreadState& state) {
  return make_span(callsite, values, options, state);
}

Span new_span(detail::ThreadState& state, const Callsite& callsite, const SpanValues& values,
              const SpanOptions& options) {
  Subscriber* subscriber = detail::current_subscriber(state);
  if (subscriber == nullptr) return Span();
  detail::DispatchingOn scope(state);
  // The only subscriber there is, in line.
  if (typeid(*subscriber) == typeid(Collector)) [[likely]]
    return Span(static_cast<Collector*>(subscriber)->make_span(callsite, values, options, state));
  return Span(subscriber->new_span(callsite, values, options, state));
}

inline SpanNode* Collector::make_span(const Callsite& callsite, const SpanValues& values,
                                      const SpanOptions& options, detail::ThreadState& state) {
  const Metadata& metadata = callsite.metadata();
  // Each member of the node's header is set here once (none is cleared
  // before).
  SpanNode* node = take_span_node(state);
  node->metadata = &metadata;
  node->owner = this;
  node->id = take_span_id(state);
  SpanNode* parent = nullptr;
  switch (options.parent_kind) {
    case SpanOptions::ParentKind::Current:
      parent = detail::current_span_node(state);
      break;
    case SpanOptions::ParentKind::Explicit:
      if (options.parent != nullptr) parent = const_cast<SpanNode*>(options.parent->node());
      break;
    case SpanOptions::ParentKind::None:
      break;
  }
  if (parent != nullptr && parent->owner != this) parent = nullptr;
  if (parent != nullptr) {
    // The thread's current span held by its guard alone: that reference is
    // this thread's, so no other thread changes the count meanwhile and the
    // child's is stored without a locked step. (A handle given as the parent
    // may be read by other threads making children of it at the same time.)
    if (options.parent_kind == SpanOptions::ParentKind::Current &&
        parent->refs.load(std::memory_order_acquire) == 1) {
      parent->refs.store(2, std::memory_order_relaxed);
    } else {
      parent->refs.fetch_add(1, std::memory_order_relaxed);
    }
    node->parent = parent;
    node->parent_span_id = parent->id;
    node->trace_id = parent->trace_id;
  } else {
    node->parent = nullptr;
    node->parent_span_id = 0;
    node->trace_id = random_trace_id(state);
  }
  node->start = options.start.value_or(SpanClock::now());
  if (options.end) node->set_end(*options.end);
  node->thread_number = detail::thread_number(state);
  node->thread_name = detail::thread_name(state);
  node->assign_fields(values);
  node->dynamic_filter_map = 0;
  node->target_layers = kAllTargetLayers;
  // The filters' decisions are fixed per callsite: the process-wide
  // collector keeps them with the callsite instead of asking every filter
  // on every span. Others (thread-scoped ones, in tests) may share the
  // callsite and ask each time.
  if (slots_.size() <= 16 && this == detail::global_subscriber.load(std::memory_order_relaxed)) {
    node->slot_rejections = callsite.global_decision(
        [&] { return static_cast<std::uint16_t>(filter_rejections(metadata)); });
  } else {
    node->slot_rejections = filter_rejections(metadata);
  }
  if ((~node->slot_rejections & all_slots_) == registry_bit_ && registry_bit_ != 0) [[likely]] {
    // The registry has something to do only for a callsite that names its
    // layers or for layers that decide per use or want new spans.
    const unsigned wanted = registry_->wanted_calls();
    if (names_target_layers(metadata) || (wanted & (kEnabledCall | kNewSpanCall)) != 0)
      registry_->on_new_span(*node);
    node->tells_enter_exit = (wanted & kEnterExitCalls) != 0;
    return node;
  }
  bool enter_exit = false;
  each_seeing(*node, [&](Layer& layer) {
    layer.on_new_span(*node);
    enter_exit = enter_exit || (layer.wanted_calls() & kEnterExitCalls) != 0;
  });
  // Most spans go to layers that act on closes only: entering and leaving
  // them then takes no call into the collector and the registry.
  node->tells_enter_exit = enter_exit;
  return node;
}

void Collector::record(SpanNode& span, std::string_view name, const FieldValue& value) {
  each_seeing(span, [&](Layer& layer) { layer.on_record(span, name, value); });
}

void Collector::follows_from(SpanNode& span, SpanNode& follows) {
  for (std::size_t i = 0; i < slots_.size(); ++i)
    if (slot_sees(span, i) && slot_sees(follows, i))
      slots_[i].layer->on_follows_from(span, follows);
}

void Collector::event(const Event& event) {
  const Metadata& metadata = *event.metadata;
  std::uint64_t rejections = 0;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].filter && !slots_[i].filter->accepts(metadata)) {
      rejections |= std::uint64_t{1} << i;
    } else if (!slots_[i].layer->event_enabled(event)) {
      return;
    }
  }
  for (std::size_t i = 0; i < slots_.size(); ++i)
    if ((rejections & (std::uint64_t{1} << i)) == 0) slots_[i].layer->on_event(event);
}

void Collector::enter(SpanNode& span) {
  each_seeing(span, [&](Layer& layer) { layer.on_enter(span); });
}

void Collector::exit(SpanNode& span) {
  each_seeing(span, [&](Layer& layer) { layer.on_exit(span); });
}

void Collector::close(SpanNode* span, detail::ThreadState& state) {
  close_span(span, state);
}

namespace detail {

namespace {

// Whether the reference let go was the last. A single one is the caller's
// own: taking another needs one, so no other thread can add one meanwhile,
// and the span closes without a locked step (the usual case: a span held by
// its guard alone). Whoever let go before synchronizes with the load.
bool last_reference(SpanNode* node) {
  return node->refs.load(std::memory_order_acquire) == 1 ||
         node->refs.fetch_sub(1, std::memory_order_acq_rel) == 1;
}

void close_node(SpanNode* node, ThreadState& state) {
  DispatchingOn scope(state);
  // The only subscriber there is, in line.
  if (typeid(*node->owner) == typeid(Collector)) [[likely]] {
    static_cast<Collector*>(node->owner)->close_span(node, state);
  } else {
    node->owner->close(node, state);
  }
}

}  // namespace

void release(SpanNode* node) {
  if (node == nullptr) return;
  if (last_reference(node)) close_node(node, thread_state());
}

void release(SpanNode* node, ThreadState& state) {
  if (node == nullptr) return;
  if (last_reference(node)) close_node(node, state);
}

namespace {

void release_parent(SpanNode* parent, ThreadState& state) {
  if (parent == nullptr) return;
  // The thread's current span held by its guard and by the child closing
  // here alone: both references are this thread's, so no other thread
  // changes the count meanwhile and the child's goes without a locked step
  // (as it came, see `make_span`).
  if (parent == current_span_node(state) && parent->refs.load(std::memory_order_relaxed) == 2) {
    parent->refs.store(1, std::memory_order_relaxed);
    return;
  }
  release(parent, state);
}

}  // namespace

}  // namespace detail

inline void Collector::close_span(SpanNode* span, detail::ThreadState& state) {
  if ((~span->slot_rejections & all_slots_) == registry_bit_ && registry_bit_ != 0) [[likely]] {
    if (!registry_->close_current(*span, state)) registry_->on_close_with(*span, state);
  } else {
    each_seeing(*span, [&](Layer& layer) { layer.on_close_with(*span, state); });
  }
  // The parent closes when its children have, whoever still reads this span.
  SpanNode* parent = std::exchange(span->parent, nullptr);
  // Queued last: the export thread may let the node go from then on.
  if (!detail::queue_pending_close(state, *span)) let_go(span, state);
  detail::release_parent(parent, state);
}

const void* Collector::downcast(TypeKey key) const {
  if (key == type_key<Collector>()) return this;
  for (const Slot& slot : slots_)
    if (const void* found = slot.layer->downcast(key)) return found;
  return nullptr;
}

}  // namespace oskavel_telemetry

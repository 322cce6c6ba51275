// The subscriber: a span registry (ids, parents, the span records) with an
// ordered list of layers, each behind an optional filter of its own, and an
// optional filter for the whole collector.
#pragma once

#include <bit>
#include <memory>
#include <vector>

#include "npu-utils/src/error.h"
#include "oskavel-telemetry/src/layer.h"
#include "oskavel-telemetry/src/subscriber.h"

namespace oskavel_telemetry {

class DynamicRegistry;

class Collector final : public Subscriber {
 public:
  struct Slot {
    std::shared_ptr<Layer> layer;
    std::shared_ptr<const Filter> filter;  // null: the layer sees everything
  };

  // At most 64 slots. `global_filter` disables a callsite for every layer.
  static npu_utils::Result<std::shared_ptr<Collector>> create(
      std::vector<Slot> slots, std::shared_ptr<const Filter> global_filter = nullptr);

  Interest register_callsite(const Metadata& metadata) override;
  bool enabled(const Metadata& metadata) override;
  std::optional<LevelFilter> max_level_hint() const override;
  std::optional<LevelFilter> max_event_level_hint() const override;
  SpanNode* new_span(const Callsite& callsite, const SpanValues& values, const SpanOptions& options,
                     detail::ThreadState& state) override;
  void record(SpanNode& span, std::string_view name, const FieldValue& value) override;
  void follows_from(SpanNode& span, SpanNode& follows) override;
  void event(const Event& event) override;
  void enter(SpanNode& span) override;
  void exit(SpanNode& span) override;
  void close(SpanNode* span, detail::ThreadState& state) override;
  const void* downcast(TypeKey key) const override;

  // The work of `new_span` and `close`, in line where a span macro's span
  // is made and where the last reference to a span goes.
  [[gnu::always_inline]] inline SpanNode* make_span(const Callsite& callsite,
                                                    const SpanValues& values,
                                                    const SpanOptions& options,
                                                    detail::ThreadState& state);
  [[gnu::always_inline]] inline void close_span(SpanNode* span, detail::ThreadState& state);

  // Whether the layer in `slot` sees the span (its filter accepted it).
  static bool slot_sees(const SpanNode& span, std::size_t slot) {
    return (span.slot_rejections & (std::uint64_t{1} << slot)) == 0;
  }
  const std::vector<Slot>& slots() const { return slots_; }

 private:
  Collector(std::vector<Slot> slots, std::shared_ptr<const Filter> global_filter);

  // The bound of `hint` over the slots (see max_level_hint).
  template <typename Hint>
  std::optional<LevelFilter> widest_hint(Hint&& hint) const;

  // Bit i set: slot i's filter refuses the callsite.
  std::uint64_t filter_rejections(const Metadata& metadata) const;

  // The layers that see the span, in slot order: a walk over the set bits
  // (every span is entered, left and closed through here).
  template <typename F>
  void each_seeing(const SpanNode& span, F&& f) {
    const Slot* slots = slots_.data();
    for (std::uint64_t seen = ~span.slot_rejections & all_slots_; seen != 0; seen &= seen - 1)
      f(*slots[std::countr_zero(seen)].layer);
  }

  std::vector<Slot> slots_;
  std::shared_ptr<const Filter> global_filter_;
  // One bit for each slot.
  std::uint64_t all_slots_;
  // The first slot's layer that is a layer registry, and its bit (0: none).
  // A span that it alone sees (a profile's, past the log's filter) is made
  // and closed through it with no walk over the slots and no virtual call.
  DynamicRegistry* registry_ = nullptr;
  std::uint64_t registry_bit_ = 0;
};

// A fresh trace id for a root span made on the thread whose record `state` is:
// never 0, never one the thread handed out before, and from a sequence seeded
// at random once per thread, so other threads' ids differ too.
u128 random_trace_id(detail::ThreadState& state);

}  // namespace oskavel_telemetry

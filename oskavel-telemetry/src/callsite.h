// A static callsite: the metadata of one event or span in the code, with the
// subscriber's interest in it cached until layers change. Checking a disabled
// callsite costs two relaxed loads and no call.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "oskavel-telemetry/src/dispatch.h"
#include "oskavel-telemetry/src/metadata.h"

namespace oskavel_telemetry {

class Span;

class Callsite {
 public:
  constexpr explicit Callsite(Metadata metadata) : metadata_(metadata) {}
  Callsite(const Callsite&) = delete;
  Callsite& operator=(const Callsite&) = delete;

  const Metadata& metadata() const { return metadata_; }

  Interest interest() {
    const std::uint64_t epoch = detail::interest_epoch.load(std::memory_order_acquire);
    const std::uint64_t state = state_.load(std::memory_order_relaxed);
    if ((state >> 2) == epoch) return static_cast<Interest>(state & 3);
    const Interest interest = detail::compute_interest(metadata_);
    state_.store((epoch << 2) | static_cast<std::uint64_t>(interest), std::memory_order_relaxed);
    return interest;
  }

  // A decision of the process-wide subscriber about this callsite (which of
  // its layers' filters refuse it), of at most 16 bits: `decide()` is asked
  // once per interest epoch, so the decision is made again whenever what
  // subscribers want may have changed.
  template <typename F>
  std::uint16_t global_decision(F&& decide) const {
    const std::uint64_t epoch = detail::interest_epoch.load(std::memory_order_acquire);
    const std::uint64_t held = decision_.load(std::memory_order_relaxed);
    if ((held >> 16) == epoch) return static_cast<std::uint16_t>(held);
    const std::uint16_t made = decide();
    decision_.store((epoch << 16) | made, std::memory_order_relaxed);
    return made;
  }

 private:
  Metadata metadata_;
  // (epoch << 2) | interest; epoch 0 never occurs, so 0 means "not yet asked".
  std::atomic<std::uint64_t> state_{0};
  // (epoch << 16) | decision, 0 before the first.
  mutable std::atomic<std::uint64_t> decision_{0};
};

namespace detail {
struct ThreadState;
// The calling thread's record when the callsite is enabled on it, else null.
ThreadState* enabled_on_thread(const Metadata& metadata, Interest interest);
}  // namespace detail

// The whole test before a span is built: the thread's record, which making
// the span then needs (one lookup instead of two), or null when the callsite
// is disabled.
inline detail::ThreadState* span_callsite_enabled(Callsite& callsite) {
  if (static_cast<std::uint8_t>(callsite.metadata().level) >
      detail::max_level.load(std::memory_order_relaxed))
    return nullptr;
  const Interest interest = callsite.interest();
  if (interest == Interest::Never) return nullptr;
  return detail::enabled_on_thread(callsite.metadata(), interest);
}

// The same test before an event is built.
inline bool event_callsite_enabled(Callsite& callsite) {
  if (static_cast<std::uint8_t>(callsite.metadata().level) >
      detail::max_event_level.load(std::memory_order_relaxed))
    return false;
  const Interest interest = callsite.interest();
  if (interest == Interest::Never) return false;
  return detail::enabled_on_thread(callsite.metadata(), interest) != nullptr;
}

// The test of a callsite of either kind.
inline bool callsite_enabled(Callsite& callsite) {
  return callsite.metadata().kind == Kind::Event ? event_callsite_enabled(callsite)
                                                 : span_callsite_enabled(callsite) != nullptr;
}

// Hands an enabled event to the current subscriber.
void dispatch_event(const Callsite& callsite, std::span<const FieldValue> values);

}  // namespace oskavel_telemetry

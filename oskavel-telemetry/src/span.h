// Span handles: a span is open while a handle to it exists (copies share it),
// entered on a thread through a guard, and closed when the last handle and
// the last child are gone. A disabled span is a handle to nothing.
#pragma once

#include <span>
#include <string_view>
#include <utility>

#include "oskavel-telemetry/src/callsite.h"
#include "oskavel-telemetry/src/field.h"
#include "oskavel-telemetry/src/span_node.h"
#include "oskavel-telemetry/src/subscriber.h"

namespace oskavel_telemetry {

class Entered;

namespace detail {
// Drops one reference; the last one closes the span.
void release(SpanNode* node);
// The same on the thread whose record `state` is (the calling one).
void release(SpanNode* node, ThreadState& state);
}  // namespace detail

// A disabled span's handle and guard cost a test of their pointer: no call.
class Span {
 public:
  Span() = default;
  // Adopts a node holding one reference.
  explicit Span(SpanNode* node) : node_(node) {}
  Span(const Span& other);
  Span(Span&& other) noexcept : node_(std::exchange(other.node_, nullptr)) {}
  Span& operator=(Span other) noexcept {
    std::swap(node_, other.node_);
    return *this;
  }
  ~Span() {
    if (node_ != nullptr) detail::release(node_);
  }

  bool is_disabled() const { return node_ == nullptr; }
  // The span id (never 0), or 0 for a disabled span.
  std::uint64_t id() const { return node_ != nullptr ? node_->id : 0; }
  const SpanNode* node() const { return node_; }

  // Makes this the calling thread's current span until the guard ends.
  [[nodiscard]] Entered enter() const&;  // defined below Entered
  // The same, the guard taking this handle's share in the span over (the
  // handle is left disabled): entering and leaving count no reference, and
  // the span closes as the guard ends unless something else still holds it.
  // For a span made only to be entered: `std::move(span).enter()`.
  [[nodiscard]] Entered enter() &&;
  template <typename T>
  void record(std::string_view name, T&& value) const {
    if (node_ != nullptr) record_value(name, to_field_value(std::forward<T>(value)));
  }
  void follows_from(const Span& other) const;
  // Takes `end` instead of the closing time as the span's end.
  void set_end_time(SystemTime end) const;

  // The calling thread's current span (disabled when there is none).
  static Span current();

 private:
  void record_value(std::string_view name, FieldValue value) const;
  // `counted`: the guard takes a reference of its own.
  Entered enter_enabled(bool counted) const;
  SpanNode* node_ = nullptr;
};

// The span stays current on the entering thread until this guard ends, which
// must happen on that same thread.
class [[nodiscard]] Entered {
 public:
  Entered(SpanNode* node, std::uint64_t thread) : node_(node), thread_(thread) {}
  Entered(Entered&& other) noexcept
      : node_(std::exchange(other.node_, nullptr)), thread_(other.thread_) {}
  Entered(const Entered&) = delete;
  Entered& operator=(const Entered&) = delete;
  Entered& operator=(Entered&&) = delete;
  // Leaves the span now. On another thread than the entering one this stops
  // with an invariant violation and changes nothing (the guard stays armed).
  void exit() {
    if (node_ != nullptr) exit_enabled();
  }
  ~Entered() {
    if (node_ != nullptr) drop_enabled();
  }

 private:
  void exit_enabled();
  // The destructor's exit, which cannot throw.
  void drop_enabled() noexcept;
  SpanNode* node_;
  std::uint64_t thread_;
};

inline Entered Span::enter() const& {
  if (node_ == nullptr) return Entered(nullptr, 0);
  return enter_enabled(true);
}

inline Entered Span::enter() && {
  if (node_ == nullptr) return Entered(nullptr, 0);
  Entered entered = enter_enabled(false);
  node_ = nullptr;
  return entered;
}

// Builds an enabled span at `callsite` through the current subscriber, its
// fields named as the callsite's (`values` moved from).
Span new_span(const Callsite& callsite, std::span<FieldValue> values, const SpanOptions& options);
// The same on the thread whose record `state` is (the calling one), from
// values in their fields' form (the span macros').
Span new_span(detail::ThreadState& state, const Callsite& callsite, const SpanValues& values,
              const SpanOptions& options);

namespace detail {
// Top of the calling thread's stack of entered spans, or null.
SpanNode* current_span_node();
}  // namespace detail

}  // namespace oskavel_telemetry

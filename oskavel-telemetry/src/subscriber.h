// What a dispatcher sends events and spans to. The collector (a span registry
// with layers) is the one real subscriber; the interface keeps dispatch apart
// from it.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "oskavel-telemetry/src/field.h"
#include "oskavel-telemetry/src/level.h"
#include "oskavel-telemetry/src/metadata.h"
#include "oskavel-telemetry/src/span_node.h"

namespace oskavel_telemetry {

class Callsite;
class Span;
namespace detail {
struct ThreadState;
}

// One event as layers see it: its callsite, its values in the callsite's field
// order (the first is the message), and its contextual parent span.
struct Event {
  const Metadata* metadata;
  std::span<const FieldValue> values;
  const SpanNode* parent;
};

// How a new span finds its parent and its times.
struct SpanOptions {
  enum class ParentKind { Current, Explicit, None };
  ParentKind parent_kind = ParentKind::Current;
  const Span* parent = nullptr;
  std::optional<SystemTime> start;
  std::optional<SystemTime> end;

  // A span without a parent, whatever span is current.
  static SpanOptions root() { return SpanOptions{ParentKind::None, nullptr, {}, {}}; }
  // A span whose parent is `parent` (none when it is disabled).
  static SpanOptions child_of(const Span& parent) {
    return SpanOptions{ParentKind::Explicit, &parent, {}, {}};
  }
  SpanOptions starting_at(SystemTime t) && {
    start = t;
    return std::move(*this);
  }
  SpanOptions ending_at(SystemTime t) && {
    end = t;
    return std::move(*this);
  }
};

class Subscriber {
 public:
  virtual ~Subscriber() = default;
  virtual Interest register_callsite(const Metadata& metadata) = 0;
  virtual bool enabled(const Metadata& metadata) = 0;
  virtual std::optional<LevelFilter> max_level_hint() const { return std::nullopt; }
  // The same for events alone (at most `max_level_hint`).
  virtual std::optional<LevelFilter> max_event_level_hint() const { return max_level_hint(); }
  // Returns a node holding one reference, or null when the span is refused.
  // `state` is the calling thread's record, which the caller has found.
  virtual SpanNode* new_span(const Callsite& callsite, const SpanValues& values,
                             const SpanOptions& options, detail::ThreadState& state) = 0;
  virtual void record(SpanNode& span, std::string_view name, const FieldValue& value) = 0;
  virtual void follows_from(SpanNode& span, SpanNode& follows) = 0;
  virtual void event(const Event& event) = 0;
  virtual void enter(SpanNode& span) = 0;
  virtual void exit(SpanNode& span) = 0;
  // The last reference is gone: notify, release the parent, free the node.
  // `state` is the calling thread's record.
  virtual void close(SpanNode* span, detail::ThreadState& state) = 0;
  // The object of the given type inside this subscriber, if it holds one.
  virtual const void* downcast(TypeKey key) const = 0;
};

}  // namespace oskavel_telemetry

// The layer interface: what a collector (and the dynamic registry) tells each
// of its layers, and the filters that decide per layer what it sees.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "npu-utils/src/error.h"
#include "oskavel-telemetry/src/metadata.h"
#include "oskavel-telemetry/src/subscriber.h"

namespace oskavel_telemetry {

class DynamicRegistry;
using LayerId = std::size_t;

// The calls made on every use of a callsite or span that a layer may act on.
inline constexpr unsigned kEnabledCall = 1;
inline constexpr unsigned kEnterExitCalls = 2;
inline constexpr unsigned kNewSpanCall = 4;

class Layer {
 public:
  virtual ~Layer() = default;

  // Called when a collector takes the layer as one of its fixed layers.
  virtual npu_utils::Result<void> on_attach() { return {}; }
  virtual Interest register_callsite(const Metadata&) { return Interest::Always; }
  virtual bool enabled(const Metadata&) { return true; }
  virtual void on_new_span(SpanNode&) {}
  virtual void on_record(SpanNode&, std::string_view /*name*/, const FieldValue&) {}
  virtual void on_follows_from(SpanNode&, SpanNode& /*follows*/) {}
  virtual bool event_enabled(const Event&) { return true; }
  virtual void on_event(const Event&) {}
  virtual void on_enter(SpanNode&) {}
  virtual void on_exit(SpanNode&) {}
  virtual void on_close(SpanNode&) {}
  // The same with the calling thread's record, which the collector has found
  // (a layer that walks layers of its own uses it).
  virtual void on_close_with(SpanNode& span, detail::ThreadState&) { on_close(span); }
  virtual std::optional<LevelFilter> max_level_hint() const { return std::nullopt; }
  // The same for events alone (at most `max_level_hint`).
  virtual std::optional<LevelFilter> max_event_level_hint() const { return max_level_hint(); }
  // Type query: the object of that type inside this layer (itself included).
  virtual const void* downcast(TypeKey) const { return nullptr; }

  // Dynamic layers: called by the registry when the layer is added under an id.
  virtual npu_utils::Result<void> on_register_dynamic(DynamicRegistry&, LayerId) { return {}; }
  // Dynamic layers: the layer was taken out of the registry; finish its work
  // (drain, write, join) before returning.
  virtual void on_remove() {}
  // The recording switch that pausing and resuming flip, if the layer has one.
  virtual std::atomic<bool>* recording_switch() { return nullptr; }
  // Which of `kEnabledCall`, `kEnterExitCalls` and `kNewSpanCall` the layer
  // acts on: a dynamic registry skips the calls none of its layers wants. By
  // default a layer gets them all.
  virtual unsigned wanted_calls() const { return kEnabledCall | kEnterExitCalls | kNewSpanCall; }
};

// A static decision per callsite: which targets and levels a layer sees.
class Filter {
 public:
  explicit Filter(std::function<bool(const Metadata&)> accepts,
                  std::optional<LevelFilter> max_level = std::nullopt)
      : accepts_(std::move(accepts)), max_level_(max_level) {}
  bool accepts(const Metadata& metadata) const { return accepts_(metadata); }
  std::optional<LevelFilter> max_level_hint() const { return max_level_; }

  // Admits a callsite whose level is at most `level`.
  static Filter level(LevelFilter level);
  // Admits a callsite whose target is exactly `target`.
  static Filter target_is(std::string target);
  // Admits a callsite whose target is not `target`.
  static Filter target_is_not(std::string target);

 private:
  std::function<bool(const Metadata&)> accepts_;
  std::optional<LevelFilter> max_level_;
};

}  // namespace oskavel_telemetry

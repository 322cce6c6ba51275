// `dynamic_registry::Filtered`: gives one dynamic layer a filter of its own.
// Its enabled check records the filter's decision in the thread's enabled map
// and always answers yes, so other layers are unaffected; the inner layer then
// sees only what the filter accepted, and only while its recording switch is on.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "oskavel-telemetry/src/layer.h"

namespace oskavel_telemetry::dynamic_registry {

// Announces, in type queries, that a layer filters for itself.
struct PerLayerFilterMarker {};
// The filter that accepts exactly the target "telemetry".
struct TelemetryTargetFilter {
  bool operator()(const Metadata& metadata) const { return metadata.target == "telemetry"; }
};
// A filter given as a predicate.
using FunctionFilter = std::function<bool(const Metadata&)>;

class Filtered final : public Layer {
 public:
  Filtered(std::shared_ptr<Layer> inner, FunctionFilter filter, TypeKey filter_type);
  static std::shared_ptr<Filtered> telemetry_target(std::shared_ptr<Layer> inner);

  npu_utils::Result<void> on_attach() override;
  Interest register_callsite(const Metadata& metadata) override;
  bool enabled(const Metadata& metadata) override;
  void on_new_span(SpanNode& span) override;
  void on_record(SpanNode& span, std::string_view name, const FieldValue& value) override;
  void on_follows_from(SpanNode& span, SpanNode& follows) override;
  bool event_enabled(const Event&) override { return true; }
  void on_event(const Event& event) override;
  void on_enter(SpanNode& span) override;
  void on_exit(SpanNode& span) override;
  void on_close(SpanNode& span) override;
  const void* downcast(TypeKey key) const override;
  npu_utils::Result<void> on_register_dynamic(DynamicRegistry& registry, LayerId id) override;
  void on_remove() override { inner_->on_remove(); }
  std::atomic<bool>* recording_switch() override { return switch_; }
  // Its enabled check records the filter's decision.
  unsigned wanted_calls() const override { return kEnabledCall | inner_->wanted_calls(); }

 private:
  std::uint64_t bit() const;
  bool recording() const { return switch_->load(std::memory_order_relaxed); }
  bool accepted(const SpanNode& span) const;

  std::shared_ptr<Layer> inner_;
  FunctionFilter filter_;
  TypeKey filter_type_;
  std::optional<std::uint64_t> id_;
  std::atomic<bool> own_switch_{true};
  std::atomic<bool>* switch_;
};

}  // namespace oskavel_telemetry::dynamic_registry

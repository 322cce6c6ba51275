// The per-layer filter wrapper of dynamic layers.
#include "oskavel-telemetry/src/dynamic_registry/filtered.h"

#include "npu-utils/src/invariant.h"
#include "oskavel-telemetry/src/dynamic_registry/filter_state.h"
#include "oskavel-telemetry/src/dynamic_registry/registry.h"

namespace oskavel_telemetry::dynamic_registry {

Filtered::Filtered(std::shared_ptr<Layer> inner, FunctionFilter filter, TypeKey filter_type)
    : inner_(std::move(inner)), filter_(std::move(filter)), filter_type_(filter_type) {
  // Asked through inner_, since the parameter has been moved from. Sharing the inner layer's
  // switch lets a pause through the registry reach the inner layer too; the pointer stays valid
  // because inner_ keeps that layer alive.
  std::atomic<bool>* inner_switch = inner_->recording_switch();
  switch_ = inner_switch != nullptr ? inner_switch : &own_switch_;
}

std::shared_ptr<Filtered> Filtered::telemetry_target(std::shared_ptr<Layer> inner) {
  return std::make_shared<Filtered>(std::move(inner), TelemetryTargetFilter{},
                                    type_key<TelemetryTargetFilter>());
}

// Fails when attached as a fixed layer: the filter id that bit() needs comes only from
// on_register_dynamic.
npu_utils::Result<void> Filtered::on_attach() {
  return npu_utils::fail("`dynamic_registry::Filtered` only can be used as a dynamic layer");
}

std::uint64_t Filtered::bit() const {
  if (!id_) npu_utils::invariant_failed("a filtered dynamic layer has no filter id yet");
  return *id_;
}

// Reads the copy of the map kept in the span, because the thread's map is cleared once the new
// span has been told. With bit 4, a span map of 4 means refused and 3 means accepted.
bool Filtered::accepted(const SpanNode& span) const {
  return FilterMap::is_enabled(span.dynamic_filter_map, bit()) && recording();
}

// The filter's real answer goes into the thread's interest accumulator, while the returned Always
// keeps this layer from ruling out the callsite for others. The registry still makes it Sometimes,
// since wanted_calls includes the enabled check.
Interest Filtered::register_callsite(const Metadata& metadata) {
  const bool accepts = filter_(metadata);
  thread_interest() =
      accumulate_interest(thread_interest(), accepts ? Interest::Always : Interest::Never);
  if (accepts && recording()) inner_->register_callsite(metadata);
  return Interest::Always;
}

// A refusal is only a set bit; returning false would end the registry's walk and refuse the
// callsite for every layer.
bool Filtered::enabled(const Metadata& metadata) {
  FilterMap::set(thread_enabled_map(), bit(), filter_(metadata));
  return true;
}

void Filtered::on_new_span(SpanNode& span) {
  std::uint64_t& map = thread_enabled_map();
  if (FilterMap::is_enabled(map, bit())) {
    if (recording()) inner_->on_new_span(span);
  } else {
    // Consumed: the next callsite starts from a clean bit.
    map &= ~bit();
  }
}

// An event keeps no copy of the map, so the decision is read straight from the thread's map.
void Filtered::on_event(const Event& event) {
  std::uint64_t& map = thread_enabled_map();
  if (FilterMap::is_enabled(map, bit())) {
    if (recording()) inner_->on_event(event);
  } else {
    map &= ~bit();
  }
}

void Filtered::on_record(SpanNode& span, std::string_view name, const FieldValue& value) {
  if (accepted(span)) inner_->on_record(span, name, value);
}

// Both spans must have passed the filter, or the inner layer would be handed a span it was not
// shown at creation.
void Filtered::on_follows_from(SpanNode& span, SpanNode& follows) {
  if (accepted(span) && FilterMap::is_enabled(follows.dynamic_filter_map, bit()))
    inner_->on_follows_from(span, follows);
}

void Filtered::on_enter(SpanNode& span) {
  if (accepted(span)) inner_->on_enter(span);
}

void Filtered::on_exit(SpanNode& span) {
  if (accepted(span)) inner_->on_exit(span);
}

void Filtered::on_close(SpanNode& span) {
  if (accepted(span)) inner_->on_close(span);
}

const void* Filtered::downcast(TypeKey key) const {
  if (key == type_key<Filtered>()) return this;
  if (key == filter_type_) return &filter_;
  if (key == type_key<PerLayerFilterMarker>()) return this;
  return inner_->downcast(key);
}

// Runs inside DynamicRegistry::add_layer. The check comes first so that a second registration
// takes no filter id. The id is kept after removal, so the same object cannot be added again.
npu_utils::Result<void> Filtered::on_register_dynamic(DynamicRegistry& registry, LayerId id) {
  if (id_)
    return npu_utils::fail(
        "assertion failed: self.id.replace(dyn_registry.register_filter(layer_id)).is_none()");
  id_ = TRY(registry.register_filter(id));
  return {};
}

}  // namespace oskavel_telemetry::dynamic_registry

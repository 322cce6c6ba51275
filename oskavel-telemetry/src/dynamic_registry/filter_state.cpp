// Filter bits, enabled maps, interest accumulation and target sets.
#include "oskavel-telemetry/src/dynamic_registry/filter_state.h"

#include "npu-utils/src/invariant.h"
#include "oskavel-telemetry/src/thread_state.h"

namespace oskavel_telemetry::dynamic_registry {

// The range check comes before the shift because shifting a 64-bit value by 64 or more is
// undefined. Id 3 gives 8, and id 63 gives the top bit.
npu_utils::Result<std::uint64_t> filter_bit(std::size_t id) {
  if (id >= MAX_NUM_FILTERS) return npu_utils::fail("filter IDs should not be greater than 64");
  return std::uint64_t{1} << id;
}

// Zero is refused along with the top bit: doubling either gives 0, a mask that addresses no
// filter.
npu_utils::Result<std::uint64_t> next_filter_bit(std::uint64_t bit) {
  if (bit == 0 || (bit & (std::uint64_t{1} << 63)) != 0)
    return npu_utils::fail("filter IDs should not be greater than 64");
  return bit << 1;
}

std::uint64_t& thread_enabled_map() {
  return detail::thread_state().filter_state.enabled_map;
}

// The first answer is taken as it is. After Always, a differing answer gives Sometimes, so Always
// followed by Never ends as Sometimes.
Interest accumulate_interest(std::optional<Interest> current, Interest next) {
  if (!current) return next;
  switch (*current) {
    case Interest::Always:
      return next == Interest::Always ? Interest::Always : Interest::Sometimes;
    case Interest::Sometimes:
      return Interest::Sometimes;
    case Interest::Never:
      return Interest::Never;
  }
  return Interest::Sometimes;
}

std::optional<Interest>& thread_interest() {
  return detail::thread_state().filter_state.interest;
}

void layer_id_out_of_range() {
  npu_utils::invariant_failed("assertion failed: layer_id.0 < MAX_NUM_DYNAMIC_LAYERS");
}

void TargetLayersVisitor::record(std::string_view name, const FieldValue& value) {
  if (name != "target_layers") return;
  if (const auto* v = value.get_if<std::uint64_t>()) {
    if (filter)
      npu_utils::invariant_failed("assertion failed: self.filter.replace(value as u128).is_none()");
    filter = u128{*v};
  } else if (const auto* w = value.get_if<u128>()) {
    if (filter)
      npu_utils::invariant_failed("assertion failed: self.filter.replace(value).is_none()");
    filter = *w;
  }
}

// An empty result means no set was named, which callers turn into every layer. A named set of 0 is
// different: it addresses no layer.
std::optional<u128> target_layers_of(std::span<const std::string_view> names,
                                     std::span<const FieldValue> values) {
  TargetLayersVisitor visitor;
  // Names and values pair by position, and the shorter span ends the loop, so an unpaired entry is
  // ignored.
  for (std::size_t i = 0; i < values.size() && i < names.size(); ++i)
    visitor.record(names[i], values[i]);
  return visitor.filter;
}

}  // namespace oskavel_telemetry::dynamic_registry

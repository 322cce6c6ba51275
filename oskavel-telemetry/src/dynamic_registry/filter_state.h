// The per-thread filter state of the dynamic layers: filter bits, the enabled
// map (a set bit: that filter refused the callsite being processed on this
// thread), the interest accumulator, and the 128-bit sets of layer ids that a
// span or event addresses through its "target_layers" field.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "npu-utils/src/error.h"
#include "oskavel-telemetry/src/field.h"
#include "oskavel-telemetry/src/metadata.h"

namespace oskavel_telemetry::dynamic_registry {

inline constexpr std::size_t MAX_NUM_DYNAMIC_LAYERS = 128;
inline constexpr std::size_t MAX_NUM_FILTERS = 64;

// 1 << id; an id of 64 or more is "filter IDs should not be greater than 64".
npu_utils::Result<std::uint64_t> filter_bit(std::size_t id);
// The bit after `bit` (2 * bit), with the same error past the top bit.
npu_utils::Result<std::uint64_t> next_filter_bit(std::uint64_t bit);

// The calling thread's enabled map.
std::uint64_t& thread_enabled_map();
// An enabled map, addressed by a filter's bit.
struct FilterMap {
  // Clears `bit` when the filter accepted, sets it when it refused.
  static void set(std::uint64_t& map, std::uint64_t bit, bool enabled) {
    map = enabled ? (map & ~bit) : (map | bit);
  }
  static bool is_enabled(std::uint64_t map, std::uint64_t bit) { return (map & bit) == 0; }
};

// The interest accumulator: current value (none yet) combined with a new one.
Interest accumulate_interest(std::optional<Interest> current, Interest next);
std::optional<Interest>& thread_interest();

[[noreturn]] void layer_id_out_of_range();
// The 128-bit set of layer ids a span or event addresses. In line: the
// registry asks it for each layer a span passes.
struct TargetLayerSet {
  // Every layer: a span or event that names none.
  static bool is_all(u128 set) { return set == ~u128{0}; }
  // Whether the set addresses `layer_id`; stops on an id of 128 or more.
  static bool contains(u128 set, std::size_t layer_id) {
    if (layer_id >= MAX_NUM_DYNAMIC_LAYERS) [[unlikely]]
      layer_id_out_of_range();
    return ((set >> layer_id) & 1) != 0;
  }
};

// Keeps the target set of a "target_layers" field among the values it is
// shown: an unsigned 64-bit value widened, an unsigned 128-bit value as it
// is; other names and kinds are ignored. A second value stops with the
// assertion text.
struct TargetLayersVisitor {
  std::optional<u128> filter;
  void record(std::string_view name, const FieldValue& value);
};

// The visitor run over `names`/`values`: the set named, or nothing.
std::optional<u128> target_layers_of(std::span<const std::string_view> names,
                                     std::span<const FieldValue> values);

}  // namespace oskavel_telemetry::dynamic_registry

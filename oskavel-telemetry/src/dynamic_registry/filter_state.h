// The per-thread filter state of the dynamic layers: filter bits, the enabled
// map (a set bit: that filter refused the callsite being processed on this
// thread), the interest accumulator, and the 128-bit sets of layer ids that a
// span or event addresses through its "target_layers" field.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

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
// Clears `bit` when the filter accepted, sets it when it refused.
inline void set_decision(std::uint64_t& map, std::uint64_t bit, bool accepted) {
  map = accepted ? (map & ~bit) : (map | bit);
}
inline bool is_enabled(std::uint64_t map, std::uint64_t bit) {
  return (map & bit) == 0;
}

// The interest accumulator: current value (none yet) combined with a new one.
Interest accumulate_interest(std::optional<Interest> current, Interest next);
std::optional<Interest>& thread_interest();

[[noreturn]] void layer_id_out_of_range();
// Whether the target set addresses `layer_id`; stops on an id of 128 or more.
// In line: the registry asks it for each layer a span that names its layers
// passes.
inline bool target_contains(u128 set, std::size_t layer_id) {
  if (layer_id >= MAX_NUM_DYNAMIC_LAYERS) [[unlikely]]
    layer_id_out_of_range();
  return ((set >> layer_id) & 1) != 0;
}

// The target set named by a "target_layers" field among `names`/`values`: an
// unsigned 64-bit value widened, an unsigned 128-bit value as it is; other
// kinds are ignored. A second value stops with the assertion text.
std::optional<u128> target_layers_of(std::span<const std::string_view> names,
                                     std::span<const FieldValue> values);

}  // namespace oskavel_telemetry::dynamic_registry

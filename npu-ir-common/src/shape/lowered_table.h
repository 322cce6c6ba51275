// `LoweredTableShape`: the device layout of a lookup table spread over the
// chip's table ports and slices, its validated constructor, and the axis
// map a table of a given volume and channel count is laid out over.
#pragma once

#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "npu-ir-common/src/axis/axis_size_map.h"
#include "npu-utils/src/error.h"

namespace npu_ir_common {

struct LoweredTableShape {
  AxisSizeMap axis_size_map;  // No, Wo, H, W when built by create()

  // The map No=no, Wo=wo, H=h, W=w after validate(); its error unchanged.
  [[nodiscard]] static npu_utils::Result<LoweredTableShape> create(std::uint64_t no,
                                                                   std::uint64_t wo,
                                                                   std::uint64_t h,
                                                                   std::uint64_t w);
  // No and Wo must be present and powers of two (else the error's message is
  // the shape's printed form) with No x Wo equal to the chip's num_slices
  // ("invalid partition layout ({} x {}) for table, should be same as {}").
  [[nodiscard]] npu_utils::Result<void> validate() const;

  friend bool operator==(const LoweredTableShape&, const LoweredTableShape&) = default;
};

// The map W, Ho, H, Co, C, Wo, N, No over which a table of `table_volume`
// entries, `channels` of which are spread over the chip's table ports and
// slices, is laid out. A zero divisor fails with "attempt to divide by zero";
// channels or entries that the layout would drop are refused.
[[nodiscard]] npu_utils::Result<AxisSizeMap> lowered_table_axis_size_map(std::uint64_t table_volume,
                                                                         std::uint64_t channels);

// "B_<map>" (the prefix of biases).
std::string to_string(const LoweredTableShape& s);
// "LoweredTableShape { axis_size_map: ... }".
void debug_fmt(npu_utils::Formatter& f, const LoweredTableShape& s);

}  // namespace npu_ir_common

template <>
struct fmt::formatter<npu_ir_common::LoweredTableShape> : fmt::formatter<std::string_view> {
  auto format(const npu_ir_common::LoweredTableShape& s, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(npu_ir_common::to_string(s), ctx);
  }
};

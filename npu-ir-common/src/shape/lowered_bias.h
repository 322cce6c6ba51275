// `LoweredBiasShape`: the device layout of the biases added after a
// convolution, with its original width and group counts.
#pragma once

#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "npu-ir-common/src/axis/axis_size_map.h"
#include "npu-utils/src/error.h"

namespace npu_ir_common {

struct LoweredBiasShape {
  AxisSizeMap axis_size_map;  // W, C, Ho and Wo are read below
  std::uint64_t original_width = 0;
  std::uint64_t original_group = 0;
  std::uint64_t original_group_channels = 0;
  bool broadcasted = false;

  // original_group rounded up to a power of two (0 and 1 give 1); a count
  // past 2^63, which has none, stops the operation.
  std::uint64_t group_partitions() const;
  // The same for records read from a compiled program: a count past 2^63 is
  // "original_group ({}) cannot be rounded up to a power of two".
  [[nodiscard]] npu_utils::Result<std::uint64_t> try_group_partitions() const;
  // The sizes of W, C, Ho, Wo and H; an absent axis stops the operation.
  std::uint64_t slice_width() const { return axis_size_map[Axis::Width]; }
  std::uint64_t channel() const { return axis_size_map[Axis::Channel]; }
  std::uint64_t height_outer() const { return axis_size_map[Axis::HeightOuter]; }
  std::uint64_t width_outer() const { return axis_size_map[Axis::WidthOuter]; }
  std::uint64_t height() const { return axis_size_map[Axis::Height]; }

  // For records read from a compiled program: the group count's error of
  // try_group_partitions, then "axis {} does not exist." for the first of W,
  // C, Ho, Wo that the map lacks.
  [[nodiscard]] npu_utils::Result<void> check_record() const;

  friend bool operator==(const LoweredBiasShape&, const LoweredBiasShape&) = default;
};

// "B_<map>".
std::string to_string(const LoweredBiasShape& s);
// "LoweredBiasShape { axis_size_map: ..., original_width: 1, original_group: 1,
// original_group_channels: 64, broadcasted: false }".
void debug_fmt(npu_utils::Formatter& f, const LoweredBiasShape& s);

}  // namespace npu_ir_common

template <>
struct fmt::formatter<npu_ir_common::LoweredBiasShape> : fmt::formatter<std::string_view> {
  auto format(const npu_ir_common::LoweredBiasShape& s, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(npu_ir_common::to_string(s), ctx);
  }
};

// `LoweredFilterShape`: the device layout of convolution weights, with the
// counts the filter lowering sets, the partition and broadcast queries, and
// the unlowered (original) shape the layout stands for.
#pragma once

#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "npu-ir-common/src/axis/axis_size_map.h"
#include "npu-utils/src/error.h"

namespace npu_ir_common {

enum class FilterLayout : std::uint8_t { BatchPartitioned = 0, ChannelPartitioned = 1 };

// In a filter shape N counts the filters (output channels) and C the input
// channels of each filter. Fields in declaration (and encoded) order; the
// ones the queries below do not read are carried for the filter lowering.
struct LoweredFilterShape {
  AxisSizeMap axis_size_map;  // holds at least Co and No
  FilterLayout filter_layout = FilterLayout::BatchPartitioned;
  std::uint64_t reg_slices = 0;
  std::uint64_t reg_slice_out_slices = 0;
  std::uint64_t reg_slice_out_slice_batch = 0;
  std::uint64_t dpe_slice_original_batch = 0;
  std::uint64_t dpe_slice_channel_outer = 0;
  std::uint64_t dpe_slice_channel_inner = 0;
  std::uint64_t dpe_slice_height = 0;
  std::uint64_t dpe_slice_width = 0;
  std::uint64_t width_dilation = 0;
  std::uint64_t original_groups = 0;
  std::uint64_t original_groups_join = 0;
  std::uint64_t original_groups_fork = 0;
  bool hw_broadcasted = false;
  bool dp_channel_last = false;
  bool batch_last = false;
  bool height_reuse = false;
  std::uint64_t last_dim_packer_inner_size = 0;
  std::uint64_t reg_slice_out_slice_diag_broadcasted = 0;

  // The sizes of HeightOuter, ChannelOuter, BatchOuter and WidthOuter in
  // axis_size_map, or "axis {} does not exist." (records come from compiled
  // programs).
  [[nodiscard]] npu_utils::Result<std::uint64_t> height_outer() const {
    return axis_size_map.size(Axis::HeightOuter);
  }
  [[nodiscard]] npu_utils::Result<std::uint64_t> channel_outer() const {
    return axis_size_map.size(Axis::ChannelOuter);
  }
  [[nodiscard]] npu_utils::Result<std::uint64_t> batch_outer() const {
    return axis_size_map.size(Axis::BatchOuter);
  }
  [[nodiscard]] npu_utils::Result<std::uint64_t> width_outer() const {
    return axis_size_map.size(Axis::WidthOuter);
  }

  // The group counts rounded up to a power of two (0 and 1 give 1).
  std::uint64_t group_partitions() const;
  std::uint64_t group_join_partitions() const;
  std::uint64_t group_fork_partitions() const;
  // With batch_last: ceil(reg_slice_out_slice_batch / mac_width), else 1.
  std::uint64_t batch_partitions() const;
  // With batch_last: the batch aligned to mac_width divided by the
  // partitions; else reg_slice_out_slice_batch.
  std::uint64_t batch_per_partition() const;
  // reg_slice_out_slice_batch, with batch_last aligned to mac_width.
  std::uint64_t aligned_batch() const;
  // dpe_slice_channel_inner, with dp_channel_last aligned to the smaller of
  // its power of two and mac_width.
  std::uint64_t aligned_inner_channel() const;
  // d = the diagonal broadcast count (0 counts as 1); H x W x d of the
  // original shape when hw_broadcasted, else d.
  std::uint64_t broadcast_factor() const;
  // channel outer x inner (aligned when dp_channel_last) x height x width,
  // divided by the broadcast factor (a remainder stops the operation rather
  // than dropping weights).
  std::uint64_t dpe_slice_volume() const;
  // For records read from a compiled program: whether the queries above can
  // answer (supported layout, Co and No present, non-zero partitions and
  // broadcast factor, an exact slice volume); the first failure otherwise.
  // The queries stop with the same texts.
  [[nodiscard]] npu_utils::Result<void> check_record() const;

  // The filter before lowering. Errors: "{} ({}) cannot be rounded up to a
  // power of two" for a group count past 2^63, "not implemented: not
  // supported yet" for a channel-partitioned batch-last filter without
  // dp_channel_last, "axis Co does not exist." / "axis No does not exist."
  // for a map without them. For records read from a compiled program.
  [[nodiscard]] npu_utils::Result<AxisSizeMap> try_original_shape() const;
  // The same where the caller knows the filter is supported: a failure stops
  // the operation with the same text.
  AxisSizeMap original_shape() const;
  AxisSet original_axes() const { return original_shape().axes(); }

  friend bool operator==(const LoweredFilterShape&, const LoweredFilterShape&) = default;
};

// "F_<map>\n<original shape>\nreg_slices: <n>"; a filter whose original
// shape cannot be formed shows the reason on the middle line.
std::string to_string(const LoweredFilterShape& s);
void debug_fmt(npu_utils::Formatter& f, FilterLayout l);
// "LoweredFilterShape { axis_size_map: ..., filter_layout: ..., ... }", all
// twenty fields in order.
void debug_fmt(npu_utils::Formatter& f, const LoweredFilterShape& s);

}  // namespace npu_ir_common

template <>
struct fmt::formatter<npu_ir_common::LoweredFilterShape> : fmt::formatter<std::string_view> {
  auto format(const npu_ir_common::LoweredFilterShape& s, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(npu_ir_common::to_string(s), ctx);
  }
};

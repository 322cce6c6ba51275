// `LoweredActivationShape`: the device layout of an activation, partitioned
// over the chip's slices (N, Ho, Co and optionally Go first), then the
// in-slice axes with the last one padded to the multiply-accumulate width.
// Validated construction, size and alignment queries, folding of group
// partitions, unlowering to a labeled shape and the lowering plan.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "npu-ir-common/src/axis/axis_operation.h"
#include "npu-ir-common/src/axis/axis_size_map.h"
#include "npu-ir-common/src/axis/axis_tag_size.h"
#include "npu-ir-common/src/shape/labeled_shape.h"
#include "npu-utils/src/error.h"

namespace npu_ir_common {

class BufferShape;

class LoweredActivationShape {
 public:
  LoweredActivationShape() = default;

  // The validated shape: partition_ndim of at least 3 ("lowered activation
  // shape should have three or more partitions"), N, Ho and Co present and
  // powers of two, N x Ho x Co x Go equal to the chip's num_slices. The last
  // axis is aligned to the chip's mac_width, read now. Validation errors are
  // wrapped in a context holding the shape's printed form.
  [[nodiscard]] static npu_utils::Result<LoweredActivationShape> create(
      AxisSizeMap axis_size_map, std::uint64_t partition_ndim);
  [[nodiscard]] static npu_utils::Result<LoweredActivationShape> new_n_ho_co_h_c_w(
      std::uint64_t n, std::uint64_t ho, std::uint64_t co, std::uint64_t h, std::uint64_t c,
      std::uint64_t w);
  [[nodiscard]] static npu_utils::Result<LoweredActivationShape> new_n_ho_co_h_w_c(
      std::uint64_t n, std::uint64_t ho, std::uint64_t co, std::uint64_t h, std::uint64_t w,
      std::uint64_t c);
  // The record as read back from a compiled program: nothing is checked here
  // (check_record() and validate() do that).
  static LoweredActivationShape from_fields(AxisSizeMap axis_size_map, std::uint64_t partition_ndim,
                                            std::uint64_t last_dim_alignment);

  // The partition check of create().
  [[nodiscard]] npu_utils::Result<void> validate() const;
  // The record invariants the size queries rely on, for records that come
  // from outside: a non-empty map, a non-zero alignment and partition_ndim
  // within the map.
  [[nodiscard]] npu_utils::Result<void> check_record() const;

  const AxisSizeMap& axis_size_map() const { return axis_size_map_; }
  std::uint64_t partition_ndim() const { return partition_ndim_; }
  std::uint64_t last_dim_alignment() const { return last_dim_alignment_; }

  AxisSet axes() const { return axis_size_map_.axes(); }
  // The axes from position partition_ndim on (empty when there are none).
  AxisSet in_slice_axes() const;
  // The axis at position partition_ndim (absent: the operation stops).
  Axis first_in_slice_axis() const;
  bool is_n_ho_co_h_c_w() const;
  bool is_n_ho_co_h_w_c() const;
  bool is_n_ho_co_c_w_h() const;
  bool is_n_co_ho_c_h_w() const;
  // The axis of the last entry (an empty map stops the operation).
  Axis last_axis() const;
  bool is_last_axis(Axis a) const { return last_axis() == a; }
  bool has_group_outer() const { return axis_size_map_.contains(Axis::GroupOuter); }

  std::optional<std::uint64_t> axis_size(Axis a) const;
  // The size, rounded up to the alignment when `a` is the last axis.
  std::optional<std::uint64_t> aligned_axis_size(Axis a) const;
  // The stopping queries below treat an absent axis as a broken invariant.
  std::uint64_t aligned_channel() const;
  std::uint64_t aligned_width() const;
  std::uint64_t slice_batch() const { return axis_size_map_[Axis::Batch]; }
  std::uint64_t slice_height() const { return axis_size_map_[Axis::Height]; }
  std::uint64_t slice_width() const { return axis_size_map_[Axis::Width]; }
  std::uint64_t slice_channel() const { return axis_size_map_[Axis::Channel]; }
  // Co x C and Ho x H: the whole channel count and height (no alignment).
  std::uint64_t channel() const;
  std::uint64_t height() const;
  // Go, or 1 without it.
  std::uint64_t group_outer() const;
  std::uint64_t second_axis_size() const { return axis_size_map_.size_at(1); }
  std::uint64_t last_partition_size() const;
  std::uint64_t last_axis_size() const;
  std::uint64_t last_axis_padding() const;
  // max(last size rounded up to a power of two, the chip's sram_access_width).
  std::uint64_t padded_last_axis_size() const;
  // The aligned sizes of the in-slice axes, in order.
  std::vector<std::uint64_t> in_slice_sizes() const;

  // Folds Go into Co (Co x Go, Go removed, one partition fewer); nothing
  // changes without Go.
  void remove_group_outer();
  // The labeled shape before lowering: N, H, W, G, C with Go, else N, H, W, C;
  // sizes N, Ho x H, W, (Go,) Co x C.
  LabeledShape to_grouped_labeled_shape() const;
  // The buffer-shape form: partition axes tagged by their plain letter with
  // the plain axis's size as stride, in-slice axes, and the last axis as the
  // tail aligned to last_dim_alignment.
  BufferShape to_buffer_shape() const;
  // The axis operations (Pad C, Pad H, Split H, Split C, [Pad G], Permute)
  // that turn the dense labeled layout `original` into this layout.
  [[nodiscard]] npu_utils::Result<AxisOperations> lowering_plan(const AxisSizeMap& original) const;

  friend bool operator==(const LoweredActivationShape&, const LoweredActivationShape&) = default;

 private:
  AxisSizeMap axis_size_map_;
  std::uint64_t partition_ndim_ = 0;
  std::uint64_t last_dim_alignment_ = 0;
};

// "A_[NxHoxCoxHxWxC] 1x4x2x8x16x32(32)".
std::string to_string(const LoweredActivationShape& s);
// "LoweredActivationShape { axis_size_map: AxisSizeMap { inner: {...} },
// partition_ndim: 3, last_dim_alignment: 32 }".
void debug_fmt(npu_utils::Formatter& f, const LoweredActivationShape& s);

}  // namespace npu_ir_common

template <>
struct fmt::formatter<npu_ir_common::LoweredActivationShape> : fmt::formatter<std::string_view> {
  auto format(const npu_ir_common::LoweredActivationShape& s, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(npu_ir_common::to_string(s), ctx);
  }
};

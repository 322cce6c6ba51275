// Lowered activation shapes: construction against the chip configuration,
// size queries and conversions. The lowering plan and the buffer-shape form
// live in their own files.
#include "npu-ir-common/src/shape/lowered_activation.h"

#include "npu-utils/src/align.h"

#include <algorithm>
#include <bit>

#include "npu-config/src/global_config.h"
#include "npu-ir-common/src/shape/static_tables.h"
#include "npu-utils/src/invariant.h"

namespace npu_ir_common {

namespace {
std::uint64_t mul_or_stop(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) {
    npu_utils::invariant_failed("attempt to multiply with overflow");
  }
  return out;
}

// s rounded up to a multiple of a; stops on a zero alignment and on a result
// past the 64-bit range (rather than wrapping to a small size).
std::uint64_t align_size(std::uint64_t s, std::uint64_t a) {
  auto r = npu_utils::checked_align_up(s, a);
  if (!r) npu_utils::invariant_failed(r.error().to_string());
  return *r;
}
}  // namespace

npu_utils::Result<LoweredActivationShape> LoweredActivationShape::create(
    AxisSizeMap axis_size_map, std::uint64_t partition_ndim) {
  if (partition_ndim <= 2) {
    return npu_utils::fail("lowered activation shape should have three or more partitions");
  }
  LoweredActivationShape s =
      from_fields(std::move(axis_size_map), partition_ndim, npu_config::global_config().mac_width);
  if (auto ok = s.validate(); !ok)
    return std::unexpected(std::move(ok.error()).context(to_string(s)));
  return s;
}

npu_utils::Result<LoweredActivationShape> LoweredActivationShape::new_n_ho_co_h_c_w(
    std::uint64_t n, std::uint64_t ho, std::uint64_t co, std::uint64_t h, std::uint64_t c,
    std::uint64_t w) {
  return create(AxisSizeMap::from_pairs({{Axis::Batch, n},
                                         {Axis::HeightOuter, ho},
                                         {Axis::ChannelOuter, co},
                                         {Axis::Height, h},
                                         {Axis::Channel, c},
                                         {Axis::Width, w}}),
                3);
}

npu_utils::Result<LoweredActivationShape> LoweredActivationShape::new_n_ho_co_h_w_c(
    std::uint64_t n, std::uint64_t ho, std::uint64_t co, std::uint64_t h, std::uint64_t w,
    std::uint64_t c) {
  return create(AxisSizeMap::from_pairs({{Axis::Batch, n},
                                         {Axis::HeightOuter, ho},
                                         {Axis::ChannelOuter, co},
                                         {Axis::Height, h},
                                         {Axis::Width, w},
                                         {Axis::Channel, c}}),
                3);
}

LoweredActivationShape LoweredActivationShape::from_fields(AxisSizeMap axis_size_map,
                                                           std::uint64_t partition_ndim,
                                                           std::uint64_t last_dim_alignment) {
  LoweredActivationShape s;
  s.axis_size_map_ = std::move(axis_size_map);
  s.partition_ndim_ = partition_ndim;
  s.last_dim_alignment_ = last_dim_alignment;
  return s;
}

npu_utils::Result<void> LoweredActivationShape::validate() const {
  std::uint64_t sizes[3] = {};
  const Axis partitions[3] = {Axis::Batch, Axis::HeightOuter, Axis::ChannelOuter};
  for (int i = 0; i < 3; ++i) {
    auto s = axis_size_map_.size(partitions[i]);
    if (!s) return npu_utils::fail("{} axis is not found", partitions[i]);
    sizes[i] = *s;
  }
  const auto [n, ho, co] = sizes;
  const std::uint64_t go = group_outer();
  if (!std::has_single_bit(n)) {
    return npu_utils::fail("The expected batch axis should be a power of 2, but {}, {}", n,
                           to_string(*this));
  }
  if (!std::has_single_bit(ho)) {
    return npu_utils::fail("The expected outer_partitions axis should be a power of 2, but {}, {}",
                           ho, to_string(*this));
  }
  if (!std::has_single_bit(co)) {
    return npu_utils::fail("The expected inner_partitions axis should be a power of 2, but {}, {}",
                           co, to_string(*this));
  }
  const std::uint64_t num_slices = npu_config::global_config().num_slices;
  std::uint64_t product = 0;
  const bool overflow = __builtin_mul_overflow(n, ho, &product) ||
                        __builtin_mul_overflow(product, co, &product) ||
                        __builtin_mul_overflow(product, go, &product);
  if (overflow || product != num_slices) {
    return npu_utils::fail(
        "partitions size({}x{}x{}x{}) of lowered activation({}) should be same as {}", n, ho, co,
        go, to_string(*this), num_slices);
  }
  return {};
}

npu_utils::Result<void> LoweredActivationShape::check_record() const {
  if (axis_size_map_.empty()) {
    return npu_utils::fail("lowered activation shape({}) has no axes", to_string(*this));
  }
  if (last_dim_alignment_ == 0) {
    return npu_utils::fail("lowered activation shape({}) has a zero last_dim_alignment",
                           to_string(*this));
  }
  if (partition_ndim_ > axis_size_map_.len()) {
    return npu_utils::fail("lowered activation shape({}) has {} partitions but {} axes",
                           to_string(*this), partition_ndim_, axis_size_map_.len());
  }
  return {};
}

AxisSet LoweredActivationShape::in_slice_axes() const {
  AxisSet out;
  for (std::size_t i = partition_ndim_; i < axis_size_map_.len(); ++i) {
    out.insert(axis_size_map_.axis_at(i));
  }
  return out;
}

Axis LoweredActivationShape::first_in_slice_axis() const {
  return axis_size_map_.axis_at(partition_ndim_);
}

bool LoweredActivationShape::is_n_ho_co_h_c_w() const {
  return axes() == N_HO_CO_H_C_W_AXES();
}
bool LoweredActivationShape::is_n_ho_co_h_w_c() const {
  return axes() == N_HO_CO_H_W_C_AXES();
}
bool LoweredActivationShape::is_n_ho_co_c_w_h() const {
  return axes() == N_HO_CO_C_W_H_AXES();
}
bool LoweredActivationShape::is_n_co_ho_c_h_w() const {
  return axes() == N_CO_HO_C_H_W_AXES();
}

Axis LoweredActivationShape::last_axis() const {
  NPU_ENSURE(!axis_size_map_.empty(), "assertion failed: !self.axis_size_map.is_empty()");
  return axis_size_map_.axis_at(axis_size_map_.len() - 1);
}

std::optional<std::uint64_t> LoweredActivationShape::axis_size(Axis a) const {
  if (!axis_size_map_.contains(a)) return std::nullopt;
  return axis_size_map_[a];
}

std::optional<std::uint64_t> LoweredActivationShape::aligned_axis_size(Axis a) const {
  if (last_axis() == a) return align_size(axis_size_map_[a], last_dim_alignment_);
  return axis_size(a);
}

std::uint64_t LoweredActivationShape::aligned_channel() const {
  std::optional<std::uint64_t> s = aligned_axis_size(Axis::Channel);
  if (!s) npu_utils::invariant_failed("axis C does not exist.");
  return *s;
}

std::uint64_t LoweredActivationShape::aligned_width() const {
  std::optional<std::uint64_t> s = aligned_axis_size(Axis::Width);
  if (!s) npu_utils::invariant_failed("axis W does not exist.");
  return *s;
}

std::uint64_t LoweredActivationShape::channel() const {
  return mul_or_stop(axis_size_map_[Axis::ChannelOuter], axis_size_map_[Axis::Channel]);
}

std::uint64_t LoweredActivationShape::height() const {
  return mul_or_stop(axis_size_map_[Axis::HeightOuter], axis_size_map_[Axis::Height]);
}

std::uint64_t LoweredActivationShape::group_outer() const {
  return axis_size(Axis::GroupOuter).value_or(1);
}

std::uint64_t LoweredActivationShape::last_partition_size() const {
  NPU_ENSURE(partition_ndim_ != 0, "attempt to subtract with overflow");
  return axis_size_map_.size_at(partition_ndim_ - 1);
}

std::uint64_t LoweredActivationShape::last_axis_size() const {
  return axis_size_map_[last_axis()];
}

std::uint64_t LoweredActivationShape::last_axis_padding() const {
  const std::uint64_t s = last_axis_size();
  return align_size(s, last_dim_alignment_) - s;
}

std::uint64_t LoweredActivationShape::padded_last_axis_size() const {
  return std::max<std::uint64_t>(npu_utils::round_up_to_power_of_two(last_axis_size()),
                                 npu_config::global_config().sram_access_width);
}

std::vector<std::uint64_t> LoweredActivationShape::in_slice_sizes() const {
  std::vector<std::uint64_t> out;
  for (std::size_t i = partition_ndim_; i < axis_size_map_.len(); ++i) {
    out.push_back(*aligned_axis_size(axis_size_map_.axis_at(i)));
  }
  return out;
}

void LoweredActivationShape::remove_group_outer() {
  if (!has_group_outer()) return;
  // Every check before the first change, so a stop leaves the shape as it was.
  const std::uint64_t folded = mul_or_stop(axis_size_map_[Axis::ChannelOuter], group_outer());
  NPU_ENSURE(partition_ndim_ != 0, "attempt to subtract with overflow");
  axis_size_map_[Axis::ChannelOuter] = folded;
  axis_size_map_.remove(Axis::GroupOuter);
  partition_ndim_ -= 1;
}

LabeledShape LoweredActivationShape::to_grouped_labeled_shape() const {
  const AxisSizeMap& m = axis_size_map_;
  if (has_group_outer()) {
    const std::uint64_t sizes[] = {m[Axis::Batch], height(), m[Axis::Width], m[Axis::GroupOuter],
                                   channel()};
    return {AxisSizeMap::from_axes_and_sizes(NHWGC_AXES(), sizes)};
  }
  const std::uint64_t sizes[] = {m[Axis::Batch], height(), m[Axis::Width], channel()};
  return {AxisSizeMap::from_axes_and_sizes(NHWC_AXES(), sizes)};
}

std::string to_string(const LoweredActivationShape& s) {
  return fmt::format("A_{}({})", s.axis_size_map(), s.last_dim_alignment());
}

void debug_fmt(npu_utils::Formatter& f, const LoweredActivationShape& s) {
  npu_utils::DebugStruct(f, "LoweredActivationShape")
      .field("axis_size_map", s.axis_size_map())
      .field("partition_ndim", s.partition_ndim())
      .field("last_dim_alignment", s.last_dim_alignment())
      .finish();
}

}  // namespace npu_ir_common

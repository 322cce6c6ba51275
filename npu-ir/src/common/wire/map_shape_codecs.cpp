// Wire codecs of the shape kinds built on an axis-size map: labeled shapes
// and the lowered activation, filter, bias and table layouts. Filter, bias
// and table records are taken as they are (their record checks run where
// they are used); a lowered activation must have the structure every one of
// its queries indexes and divides by.
#include <cstdint>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "npu-ir/src/common/wire/wire_define.h"

using namespace std::string_view_literals;
namespace common = npu_ir_common;

namespace npu_ir::codec {

template <>
struct Layout<common::FilterLayout> {
  static constexpr std::string_view name = "FilterLayout";
  static constexpr std::array variants = {"BatchPartitioned"sv, "ChannelPartitioned"sv};
};

template <>
struct Layout<common::LabeledShape> {
  using S = common::LabeledShape;
  static constexpr std::string_view name = "LabeledShape";
  static constexpr auto fields =
      std::tuple{field("axis_size_map", &S::axis_size_map),
                 field("filter_hw_broadcasted", &S::filter_hw_broadcasted),
                 field("filter_diag_broadcasted", &S::filter_diag_broadcasted)};
};

template <>
struct Layout<common::LoweredFilterShape> {
  using S = common::LoweredFilterShape;
  static constexpr std::string_view name = "LoweredFilterShape";
  static constexpr auto fields = std::tuple{
      field("axis_size_map", &S::axis_size_map),
      field("filter_layout", &S::filter_layout),
      field("reg_slices", &S::reg_slices),
      field("reg_slice_out_slices", &S::reg_slice_out_slices),
      field("reg_slice_out_slice_batch", &S::reg_slice_out_slice_batch),
      field("dpe_slice_original_batch", &S::dpe_slice_original_batch),
      field("dpe_slice_channel_outer", &S::dpe_slice_channel_outer),
      field("dpe_slice_channel_inner", &S::dpe_slice_channel_inner),
      field("dpe_slice_height", &S::dpe_slice_height),
      field("dpe_slice_width", &S::dpe_slice_width),
      field("width_dilation", &S::width_dilation),
      field("original_groups", &S::original_groups),
      field("original_groups_join", &S::original_groups_join),
      field("original_groups_fork", &S::original_groups_fork),
      field("hw_broadcasted", &S::hw_broadcasted),
      field("dp_channel_last", &S::dp_channel_last),
      field("batch_last", &S::batch_last),
      field("height_reuse", &S::height_reuse),
      field("last_dim_packer_inner_size", &S::last_dim_packer_inner_size),
      field("reg_slice_out_slice_diag_broadcasted", &S::reg_slice_out_slice_diag_broadcasted)};
};
static_assert(std::tuple_size_v<decltype(Layout<common::LoweredFilterShape>::fields)> == 20);

template <>
struct Layout<common::LoweredBiasShape> {
  using S = common::LoweredBiasShape;
  static constexpr std::string_view name = "LoweredBiasShape";
  static constexpr auto fields = std::tuple{
      field("axis_size_map", &S::axis_size_map), field("original_width", &S::original_width),
      field("original_group", &S::original_group),
      field("original_group_channels", &S::original_group_channels),
      field("broadcasted", &S::broadcasted)};
};

// Its one field alone: the axis-size map.
template <>
struct Layout<common::LoweredTableShape> {
  static constexpr std::string_view name = "LoweredTableShape";
  static constexpr auto fields =
      std::tuple{field("axis_size_map", &common::LoweredTableShape::axis_size_map)};
};

}  // namespace npu_ir::codec

NPU_WIRE_DEFINE_FROM_LAYOUT(npu_ir_common::FilterLayout)
NPU_WIRE_DEFINE_FROM_LAYOUT(npu_ir_common::LabeledShape)
NPU_WIRE_DEFINE_FROM_LAYOUT(npu_ir_common::LoweredFilterShape)
NPU_WIRE_DEFINE_FROM_LAYOUT(npu_ir_common::LoweredBiasShape)
NPU_WIRE_DEFINE_FROM_LAYOUT(npu_ir_common::LoweredTableShape)

// LoweredActivationShape: axis_size_map, partition_ndim, last_dim_alignment.
// Its queries index the map at partition_ndim and divide by the alignment,
// so a record without axes, with a zero alignment or with more partitions
// than axes (which no compiler writes) is refused here rather than stopping
// a later query.
npu_ir::codec::DecodeResult<common::LoweredActivationShape>
npu_ir::codec::Codec<common::LoweredActivationShape>::read(Reader& r) {
  common::AxisSizeMap map = TRY(codec::read<common::AxisSizeMap>(r));
  const std::uint64_t partition_ndim = TRY(r.read_fixed<std::uint64_t>());
  const std::uint64_t alignment = TRY(r.read_fixed<std::uint64_t>());
  if (map.empty()) {
    return std::unexpected(invalid_value_error(
        0, Expectation::text("a lowered activation shape with at least one axis")));
  }
  if (alignment == 0) {
    return std::unexpected(
        invalid_value_error(0, Expectation::text("a non-zero last_dim_alignment")));
  }
  if (partition_ndim > map.len()) {
    return std::unexpected(invalid_value_error(
        partition_ndim, Expectation::text_and_number("a partition count of at most", map.len())));
  }
  return common::LoweredActivationShape::from_fields(std::move(map), partition_ndim, alignment);
}
void npu_ir::codec::Codec<common::LoweredActivationShape>::write(
    Writer& w, const common::LoweredActivationShape& v) {
  codec::write(w, v.axis_size_map());
  w.put_fixed(v.partition_ndim());
  w.put_fixed(v.last_dim_alignment());
}
NPU_WIRE_DEFINE_DEBUG_AND_EQUAL(npu_ir_common::LoweredActivationShape)

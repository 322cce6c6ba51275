// Wire codecs of the shape kinds built on an axis-size map: labeled shapes
// and the lowered activation, filter, bias and table layouts. Decoded
// records are taken as they are; their own record checks run where they are
// used.
#include <cstdint>
#include <string_view>
#include <utility>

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
struct Layout<common::LoweredActivationShape> {
  using S = common::LoweredActivationShape;
  static constexpr std::string_view name = "LoweredActivationShape";
  static constexpr auto fields =
      std::tuple{field("axis_size_map", &S::axis_size_map),
                 field("partition_ndim", &S::partition_ndim),
                 field("last_dim_alignment", &S::last_dim_alignment)};
  static S make(common::AxisSizeMap map, std::uint64_t partition_ndim,
                std::uint64_t last_dim_alignment) {
    return S::from_fields(std::move(map), partition_ndim, last_dim_alignment);
  }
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
  static constexpr auto fields =
      std::tuple{field("axis_size_map", &S::axis_size_map),
                 field("original_width", &S::original_width),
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
NPU_WIRE_DEFINE_FROM_LAYOUT(npu_ir_common::LoweredActivationShape)
NPU_WIRE_DEFINE_FROM_LAYOUT(npu_ir_common::LoweredFilterShape)
NPU_WIRE_DEFINE_FROM_LAYOUT(npu_ir_common::LoweredBiasShape)
NPU_WIRE_DEFINE_FROM_LAYOUT(npu_ir_common::LoweredTableShape)

// ImageToColumn: the zero-padded input's sliding windows unfolded by
// npu-alu's gather, moved as elements of their width.
#include <limits>

#include "npu-alu/src/tensor/conv_operands.h"
#include "npu-executor-common/src/operator/calculate/data_movement/element_block.h"
#include "npu-executor-common/src/operator/calculate/rearrange/rearrange_arms.h"
#include "npu-ir-common/src/buffer/buffer_view.h"
#include "npu-ir-common/src/shape/static_tables.h"

namespace npu_executor {

namespace nd = npu_utils::nd;
using npu_ir::OperatorOption;
using npu_ir_common::Buffer;
using npu_ir_common::PadRequest;
using npu_ir_common::Tensor;
using npu_ir_common::TensorMap;
using npu_utils::Result;

namespace {

Result<std::int64_t> signed_amount(std::uint64_t amount) {
  if (amount > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return npu_utils::fail("padding of {} elements does not fit a signed 64-bit count", amount);
  return static_cast<std::int64_t>(amount);
}

// The gather over elements read as the signed integer of their width.
template <typename C>
Result<Buffer> unfold_as(const ElementBlock& block, const npu_alu::ImageToColumn& geometry) {
  const std::size_t len = block.layout.len();
  const nd::View<C> view = TRY(nd::View<C>::from_layout(
      std::span(reinterpret_cast<const C*>(block.base), len), block.layout));
  return npu_ir_common::buffer_from_array(TRY(npu_alu::image_to_column_gather<C>(view, geometry)));
}

}  // namespace

Result<Buffer> calculate_image_to_column(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::ImageToColumn>(option);
  Tensor copy = *TRY(tensors.get(op.input));
  TRY(copy.convert_to_shape(npu_ir_common::NCHW_AXES()));
  const npu_ir_common::LabeledShape plain = *TRY(copy.shape().as_labeled());
  const auto& kernel = op.filter_shape.axis_size_map;
  const std::uint64_t kh = TRY(kernel.height());
  const std::uint64_t kw = TRY(kernel.width());
  const std::uint64_t kn = TRY(kernel.batch());
  // The window arithmetic refuses zero strides and kernels and windows
  // larger than the padded input.
  const npu_ir_common::LabeledShape windows =
      TRY(plain.window_output_shape({kh, kw}, kn, op.stride, op.padding, op.dilation));
  const std::array<PadRequest, 2> pads = {
      PadRequest{TRY(signed_amount(op.padding.top)),
                 TRY(npu_ir_common::AxisIndex::from_position(2)),
                 TRY(signed_amount(op.padding.bottom))},
      PadRequest{TRY(signed_amount(op.padding.left)),
                 TRY(npu_ir_common::AxisIndex::from_position(3)),
                 TRY(signed_amount(op.padding.right))}};
  TRY(copy.pad(pads, npu_ir_common::PadValue::Zero));

  const npu_alu::ImageToColumn geometry{kh,
                                        kw,
                                        op.stride.height,
                                        op.stride.width,
                                        op.dilation.height,
                                        op.dilation.width,
                                        TRY(windows.axis_size_map.height()),
                                        TRY(windows.axis_size_map.width())};
  const ElementBlock block = TRY(aligned_block(copy));
  switch (block.width) {
    case 1:
      return unfold_as<std::int8_t>(block, geometry);
    case 2:
      return unfold_as<std::int16_t>(block, geometry);
    case 4:
      return unfold_as<std::int32_t>(block, geometry);
    case 8:
      return unfold_as<std::int64_t>(block, geometry);
    default:
      return npu_utils::fail("no image-to-column for elements of {} bytes", block.width);
  }
}

}  // namespace npu_executor

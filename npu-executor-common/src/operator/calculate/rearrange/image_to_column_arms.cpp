// ImageToColumn: the zero-padded input's sliding windows gathered once, as
// elements of their width.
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

// C[n][c][kh][kw][oh][ow] = P[n][c][oh sh + kh dh][ow sw + kw dw] over the
// padded input P (N, C, H, W; `bytes` long), its elements seen as T of
// their width: the gather only moves bytes.
template <typename T>
Result<Buffer> gathered_columns(const ElementBlock& block, std::size_t bytes,
                                const npu_alu::ImageToColumn& windows) {
  const std::span<const T> storage(reinterpret_cast<const T*>(block.base), bytes / sizeof(T));
  const nd::View<T> padded = TRY(nd::View<T>::from_layout(storage, block.layout));
  return Buffer::from_array(TRY(npu_alu::image_to_column_gather(padded, windows)));
}

Result<Buffer> image_to_column(const ElementBlock& block, std::size_t bytes,
                               const npu_alu::ImageToColumn& windows) {
  switch (block.width) {
    case 1:
      return gathered_columns<std::uint8_t>(block, bytes, windows);
    case 2:
      return gathered_columns<std::int16_t>(block, bytes, windows);
    case 4:
      return gathered_columns<std::int32_t>(block, bytes, windows);
    default:
      return gathered_columns<std::int64_t>(block, bytes, windows);
  }
}

}  // namespace

Result<Buffer> calculate_image_to_column(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::ImageToColumn>(option);
  Tensor copy = *TRY(tensors.get(op.input));
  TRY(copy.convert_to_shape(npu_ir_common::NCHW_AXES()));
  const std::array<PadRequest, 2> pads = {
      PadRequest{TRY(signed_padding(op.padding.top)),
                 TRY(npu_ir_common::AxisIndex::from_position(2)),
                 TRY(signed_padding(op.padding.bottom))},
      PadRequest{TRY(signed_padding(op.padding.left)),
                 TRY(npu_ir_common::AxisIndex::from_position(3)),
                 TRY(signed_padding(op.padding.right))}};
  const auto& pad = op.padding;
  if (pad.top != 0 || pad.bottom != 0 || pad.left != 0 || pad.right != 0)
    TRY(copy.pad(pads, npu_ir_common::PadValue::Zero));
  const npu_ir_common::LabeledShape padded = *TRY(copy.shape().as_labeled());
  const auto& kernel = op.filter_shape.axis_size_map;
  const std::uint64_t kh = TRY(kernel.height());
  const std::uint64_t kw = TRY(kernel.width());
  const std::uint64_t kn = TRY(kernel.batch());
  // The windows over the padded image: the window arithmetic refuses zero
  // strides and kernels and windows larger than the padded input.
  const npu_ir_common::LabeledShape windows = TRY(padded.window_output_shape(
      {kh, kw}, kn, op.stride, npu_ir_common::Padding::uniform(0), op.dilation));

  const npu_alu::ImageToColumn geometry{kh,
                                        kw,
                                        op.stride.height,
                                        op.stride.width,
                                        op.dilation.height,
                                        op.dilation.width,
                                        TRY(windows.axis_size_map.height()),
                                        TRY(windows.axis_size_map.width())};
  return image_to_column(TRY(aligned_block(copy)), static_cast<std::size_t>(copy.buffer().len()),
                         geometry);
}

}  // namespace npu_executor

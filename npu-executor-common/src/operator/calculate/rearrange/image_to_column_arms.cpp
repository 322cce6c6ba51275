// ImageToColumn: the zero-padded input's sliding windows seen as one
// strided layout and copied once, as elements of their width.
#include <limits>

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

// C[n][c][kh][kw][oh][ow] = P[n][c][oh sh + kh dh][ow sw + kw dw]: one
// strided layout over the padded input P (N, C, H, W; `bytes` long), copied
// once.
Result<Buffer> image_to_column(ElementBlock block, std::size_t bytes, std::uint64_t kh,
                               std::uint64_t kw, std::uint64_t oh, std::uint64_t ow,
                               const npu_ir_common::HeightWidth& stride,
                               const npu_ir_common::HeightWidth& dilation) {
  const auto strides = block.layout.strides();
  const auto shape = block.layout.shape();
  const std::array<std::size_t, 6> sizes = {shape[0], shape[1], kh, kw, oh, ow};
  const auto step = [](std::uint64_t v) { return static_cast<std::ptrdiff_t>(v); };
  const std::array<std::ptrdiff_t, 6> steps = {strides[0],
                                               strides[1],
                                               strides[2] * step(dilation.height),
                                               strides[3] * step(dilation.width),
                                               strides[2] * step(stride.height),
                                               strides[3] * step(stride.width)};
  block.layout = nd::Layout::strided(sizes, steps, block.layout.offset());
  TRY(block.layout.check_fits(bytes / block.width));
  return copy_out(block);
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

  return image_to_column(TRY(aligned_block(copy)), static_cast<std::size_t>(copy.buffer().len()),
                         kh, kw, TRY(windows.axis_size_map.height()),
                         TRY(windows.axis_size_map.width()), op.stride, op.dilation);
}

}  // namespace npu_executor

// FullyConnected: a 1 x 1 convolution of its tensors reshaped into
// N, H, W, C; the clipping is the entry's.
#include "npu-executor-common/src/operator/calculate/convolution/convolution_arms.h"
#include "npu-executor-common/src/operator/calculate/matmul/matmul_arms.h"

namespace npu_executor {

using npu_ir::OperatorOption;
using npu_ir_common::Buffer;
using npu_ir_common::ElementKind;
using npu_ir_common::LabeledShape;
using npu_ir_common::Tensor;
using npu_ir_common::TensorMap;
using npu_ir_common::TensorShape;
using npu_utils::Result;

namespace {

// [s0, 1, 1, s1] of a tensor's first two sizes.
Result<void> reshape_two_sizes(Tensor& t, const char* what) {
  // A rank below two is refused before s[0] and s[1] are read. Later sizes are not carried into
  // the new shape, so a filter [10, 8] becomes [10, 1, 1, 8].
  const std::vector<std::uint64_t> s = t.shape().sizes();
  if (s.size() < 2)
    return npu_utils::fail("the {} of FullyConnected has {} axes, not at least 2", what, s.size());
  return t.reshape(TensorShape::from_nhwc_array({s[0], 1, 1, s[1]}));
}

}  // namespace

// Works on local Tensor objects, because the reshapes below must not change the shapes held in the
// map.
Result<Buffer> calculate_fully_connected(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::FullyConnected>(option);
  Tensor input = *TRY(tensors.get(op.input));
  Tensor filter = *TRY(tensors.get(op.filter));
  Tensor bias = *TRY(tensors.get(op.bias));
  Tensor output = *TRY(tensors.get(op.output));

  const std::vector<std::uint64_t> in_sizes = input.shape().sizes();
  if (in_sizes.empty()) return npu_utils::fail("the input of FullyConnected has no axes");
  const std::uint64_t channels = in_sizes.back();
  // The channel count divides the volume below, so a last size of 0 has to stop here.
  if (channels == 0) return npu_utils::fail("attempt to divide by zero");
  // All axes before the last fold into the batch: an input [2, 3, 8] has volume 48 and becomes [6,
  // 1, 1, 8], which pairs with an output whose first size is 6.
  TRY(input.reshape(TensorShape::from_nhwc_array({input.volume() / channels, 1, 1, channels})));
  TRY(reshape_two_sizes(filter, "filter"));
  // The bias keeps its sizes and only gets a labeled shape built from them.
  TRY(bias.reshape(TensorShape(TRY(LabeledShape::from_dims(bias.shape().sizes())))));
  TRY(reshape_two_sizes(output, "output"));

  const ElementKind in = input.element_type().kind(), w = filter.element_type().kind();
  const ElementKind b = bias.element_type().kind(), out = output.element_type().kind();
  if (in == ElementKind::Float32 && w == in && b == in && out == in)
    return calculate_conv2d(input, filter, bias, output, Conv2dWindow{});
  // Only kinds are compared, so a Uint8 input with an Int8 filter falls through to the error, as
  // does an 8-bit input whose bias is not Int32.
  if ((in == ElementKind::Uint8 || in == ElementKind::Int8) && w == in && out == in &&
      b == ElementKind::Int32)
    return conv2d_array(input, filter, bias, output, Conv2dWindow{});
  return npu_utils::fail("not implemented: FullyConnected");
}

}  // namespace npu_executor

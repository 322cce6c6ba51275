// LowLevelLayerNormalization and LowLevelSoftmax2: normalisations over the
// axes of a projection that carry one axis of the unlowered shape, computed
// in f32 with the group sums and maxima formed as the device's vector engine
// forms them (tail_contract).
#include <cmath>
#include <span>
#include <vector>

#include "npu-alu/src/kernels/conversion_maps.h"
#include "npu-alu/src/kernels/float_maps.h"
#include "npu-executor-common/src/operator/calculate/normalization/normalization_arms.h"
#include "npu-executor-common/src/operator/calculate/normalization/tail_contract.h"
#include "npu-utils/src/numbers/bf16.h"

namespace npu_executor {

using npu_ir::OperatorOption;
using npu_ir_common::Buffer;
using npu_ir_common::ElementKind;
using npu_ir_common::ProjectionShape;
using npu_ir_common::TaggedShape;
using npu_ir_common::Tensor;
using npu_ir_common::TensorMap;
using npu_utils::Result;
using npu_utils::nd::Array;

namespace {

// The input and output of a low-level normalisation, the projection that
// lays the input out, and the positions of the reduced axes in it.
struct ReducedProjection {
  const Tensor* input;
  Tensor output;
  const ProjectionShape* shape;
  std::vector<std::size_t> axes;
  std::uint64_t count = 1;  // Elements per group.
};

// The positions, counted from `first`, of the entries that carry `tag`: its
// label, or one continuing it (the parts of a split axis), with any stride;
// an untagged `tag` is carried by none.
std::vector<std::size_t> axis_tag_positions(std::span<const npu_ir_common::AxisTagSize> entries,
                                            std::size_t first, const npu_ir_common::AxisTag& tag) {
  std::vector<std::size_t> positions;
  for (std::size_t k = 0; k < entries.size(); ++k)
    if (tag.is_ancestor_of(entries[k].tag)) positions.push_back(first + k);
  return positions;
}

// The product of the sizes of the entries at `positions` (1 for none).
std::uint64_t strided_axis_size_product(std::span<const std::size_t> positions,
                                        std::span<const npu_ir_common::AxisTagSize> entries) {
  std::uint64_t product = 1;
  for (const std::size_t k : positions) product *= entries[k].size;
  return product;
}

Result<ReducedProjection> reduced_projection(const TensorMap& tensors,
                                             npu_ir_common::TensorIndex input,
                                             npu_ir_common::TensorIndex output,
                                             const TaggedShape& original, std::uint64_t axis,
                                             std::string_view kind) {
  ReducedProjection r{TRY(tensors.get(input)), *TRY(tensors.get(output)), nullptr, {}, 1};
  if (axis >= original.ndim())
    return npu_utils::fail("{} reduces axis {} of an original shape of {} axes", kind, axis,
                           original.ndim());
  r.shape = TRY(r.input->shape().as_projection());
  const npu_ir_common::AxisTag& tag = original.axes()[axis].tag;
  const std::vector<npu_ir_common::AxisTagSize> layout = r.shape->to_buffer_shape().axes();
  r.axes = axis_tag_positions(layout, 0, tag);
  r.count = strided_axis_size_product(r.axes, layout);
  return r;
}

// The input's values as f32: dequantised (and rounded), copied, or widened
// from bf16 with every NaN and subnormal made canonical as the device reads
// them.
Result<Array<float>> f32_values(const Tensor& input) {
  const auto& type = input.element_type();
  if (type.is_quantized()) return npu_alu::narrow_f64_to_f32(TRY(input.to_f64_array()).view());
  if (type.kind() == ElementKind::Float32) return input.to_array<float>();
  if (type.kind() == ElementKind::Bfloat16)
    return npu_alu::widen_bf16_to_f32_canonical(TRY(input.view<npu_utils::bf16>()));
  return npu_utils::fail("not implemented: {} is not yet supported", type.name());
}

// y written into the output: Int8 quantised with the output's parameters,
// anything unquantised as f32 (another element type fails in the write).
Result<Buffer> write_output(Tensor output, const Array<float>& y) {
  const auto& type = output.element_type();
  if (type.is_quantized()) {
    if (type.kind() == ElementKind::Uint8)
      return npu_utils::fail("the low-level normalisations quantise to Int8, not {}", type.name());
    if (type.kind() != ElementKind::Int8 || !type.is_per_tensor_quantized())
      return npu_utils::fail("not supported element type({})", type.name());
    const auto [zero_point, scale] = type.zero_point_and_scale();
    TRY(output.assign_array(npu_alu::quantize_to_i8(y.view(), scale, zero_point)));
  } else {
    TRY(output.assign_array(y));
  }
  return output.buffer();
}

// a[k] = op(a[k], b[k]) over two arrays of one shape.
template <typename Op>
Array<float> zip_with(Array<float> a, const Array<float>& b, Op op) {
  const std::span<const float> y = b.as_span();
  std::span<float> x = a.as_mut_span();
  for (std::size_t k = 0; k < x.size(); ++k) x[k] = op(x[k], y[k]);
  return a;
}

}  // namespace

Result<Buffer> calculate_low_level_layer_normalization(const OperatorOption& option,
                                                       const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::LowLevelLayerNormalization>(option);
  ReducedProjection r =
      TRY(reduced_projection(tensors, op.input, op.output, op.original_shape,
                             op.original_reduce_start_axis, "LowLevelLayerNormalization"));
  const float n = static_cast<float>(r.count);
  const Array<float> x = TRY(f32_values(*r.input));
  const Array<float> mean =
      TRY(tail_contract(*r.shape, npu_alu::divide_by_count(x.view(), n), r.axes, TailFold::Sum));
  const Array<float> centred = zip_with(x, mean, [](float v, float m) { return v - m; });
  const Array<float> var =
      TRY(tail_contract(*r.shape, npu_alu::square_divide_by_count(centred.view(), n),
                        std::move(r.axes), TailFold::Sum));
  const Array<float> s = npu_alu::add_epsilon_sqrt(var.view(), op.epsilon);
  return write_output(std::move(r.output),
                      zip_with(centred, s, [](float d, float root) { return d / root; }));
}

Result<Buffer> calculate_low_level_softmax2(const OperatorOption& option,
                                            const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::LowLevelSoftmax2>(option);
  ReducedProjection r = TRY(reduced_projection(tensors, op.input, op.output, op.original_shape,
                                               op.original_reduce_axis, "LowLevelSoftmax2"));
  const Array<float> x = TRY(f32_values(*r.input));
  const Array<float> max = TRY(tail_contract(*r.shape, x, r.axes, TailFold::Max));
  // The maximum is of x itself, taken before the scaling by beta.
  const Array<float> u = zip_with(npu_alu::scale_by_beta(x.view(), op.beta), max,
                                  [](float v, float m) { return v - m; });
  const Array<float> e = npu_alu::exponential(u.view());
  const Array<float> sum = TRY(tail_contract(*r.shape, e, std::move(r.axes), TailFold::Sum));
  return write_output(std::move(r.output),
                      zip_with(e, sum, [](float v, float t) { return v / t; }));
}

}  // namespace npu_executor

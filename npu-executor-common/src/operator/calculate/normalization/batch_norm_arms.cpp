// BatchNormalization: every channel normalised with its stored statistics,
// the channel axis moved last for the calculation and back after it.
#include <cmath>
#include <vector>

#include "npu-alu/src/kernels/float_maps.h"
#include "npu-executor-common/src/operator/calculate/normalization/normalization_arms.h"
#include "npu-ir-common/src/buffer/buffer_view.h"
#include "npu-ir-common/src/shape/static_tables.h"
#include "npu-utils/src/ndarray/row_major_vec.h"
#include "npu-utils/src/numbers/bf16.h"

namespace npu_executor {

using npu_ir::OperatorOption;
using npu_ir_common::Axis;
using npu_ir_common::Buffer;
using npu_ir_common::ElementKind;
using npu_ir_common::Tensor;
using npu_ir_common::TensorMap;
using npu_utils::bf16;
using npu_utils::Result;
using npu_utils::nd::Array;
using npu_utils::nd::into_row_major_vec;
using npu_utils::nd::to_row_major_vec;
using npu_utils::nd::View;

namespace {

// The channel count and the permutations to channel-last and back (empty
// for fewer than two axes).
struct ChannelLayout {
  // Stays 1 for an input of fewer than two axes, so each parameter must then hold a single value,
  // which is applied to every element.
  std::size_t channels = 1;
  // Entry k names the source axis that becomes axis k. For four unlabelled axes, forward is {0, 2,
  // 3, 1} and back is {0, 3, 1, 2}. Callers test for empty and then skip the permutation.
  std::vector<std::uint64_t> forward, back;
};

// A labelled shape finds its channel axis by label, wherever it stands; an unlabelled one takes
// axis 1 as the channel. The rank test comes first, so a labelled shape of one axis also gets the
// default layout.
Result<ChannelLayout> channel_layout(const Tensor& input) {
  const auto& shape = input.shape();
  const std::vector<std::uint64_t> sizes = shape.unaligned_sizes();
  const std::size_t n = sizes.size();
  ChannelLayout out;
  if (n < 2) return out;
  if (shape.is_labeled()) {
    const auto& map = *TRY(shape.checked_axis_size_map());
    out.channels = TRY(map.size(Axis::Channel));
    const auto axes = map.axes();
    // The two calls swap their arguments, so that `back` undoes `forward`.
    const auto to = TRY(npu_ir_common::check_compatible(axes, npu_ir_common::NHWC_AXES()));
    const auto from = TRY(npu_ir_common::check_compatible(npu_ir_common::NHWC_AXES(), axes));
    out.forward.assign(to.begin(), to.end());
    out.back.assign(from.begin(), from.end());
    return out;
  }
  out.channels = sizes[1];
  out.forward.push_back(0);
  for (std::size_t k = 2; k < n; ++k) out.forward.push_back(k);
  out.forward.push_back(1);
  // The channel now sits at n - 1 and goes back to position 1, while the axes after it were each
  // shifted down by one. With n = 2 both permutations are {0, 1} and nothing moves.
  out.back = {0, n - 1};
  for (std::size_t k = 1; k + 1 < n; ++k) out.back.push_back(k);
  return out;
}

// One parameter tensor as exactly `c` values of T (any shape of that count).
template <typename T>
Result<std::vector<T>> channel_values(const Tensor& t, std::size_t c) {
  const View<T> v = TRY(t.aligned_view<T>());
  const std::array<std::size_t, 1> shape{c};
  return to_row_major_vec(TRY(v.into_shape(shape)));
}

// The 8-bit path reads its parameters as f64, where channel_values reads them directly as T.
Result<std::vector<double>> channel_values_f64(const Tensor& t, std::size_t c) {
  const Array<double> a = TRY(t.to_f64_array());
  const std::array<std::size_t, 1> shape{c};
  return to_row_major_vec(TRY(a.view().into_shape(shape)));
}

// sqrt(var + epsilon) per channel, rounded as the element type's root map.
template <typename T>
npu_utils::nd::Storage<T> denominators(const std::vector<T>& variance, float epsilon) {
  const std::array<std::size_t, 1> shape{variance.size()};
  // The result is dereferenced unchecked: the shape is built from the vector's own size, so the
  // counts agree.
  const View<T> v = *View<T>::from_shape(std::span<const T>(variance), shape);
  return into_row_major_vec(npu_alu::add_epsilon_sqrt(v, epsilon));
}

// The runs of C values are walked C at a time: none of 0 values.
Result<void> check_run_length(std::size_t c) {
  // With c == 0 the loop in normalize_runs would never advance, since `at` grows by c, so this
  // check has to come before that call.
  if (c == 0) return npu_utils::fail("chunks cannot have a size of zero");
  return {};
}

// Runs of C values, each value normalised by its position in the run;
// subtract, divide, multiply, add, each rounded to T.
template <typename T>
void normalize_runs(std::span<T> x, std::span<const T> mean, std::span<const T> d,
                    std::span<const T> scale, std::span<const T> bias) {
  // The run length comes from `mean`; the other three spans are indexed by the same k and must be
  // at least as long.
  const std::size_t c = mean.size();
  // With C = 3 and six values, runs start at 0 and 3, and x[4] uses the statistics of channel 1.
  // For x = 10, mean 2, d 4, scale 3 and bias 1 the result is (10 - 2) / 4 * 3 + 1 = 7.
  for (std::size_t at = 0; at + c <= x.size(); at += c)
    for (std::size_t k = 0; k < c; ++k)
      x[at + k] = ((x[at + k] - mean[k]) / d[k]) * scale[k] + bias[k];
}

// The f32 and bf16 instances: the values back in the input's axis order.
template <typename T>
Result<Buffer> batch_normalize_float(const Tensor& permuted, const Tensor& scale,
                                     const Tensor& bias, const Tensor& mean, const Tensor& var,
                                     float epsilon, const ChannelLayout& layout) {
  const std::size_t c = layout.channels;
  const std::vector<T> sc = TRY(channel_values<T>(scale, c));
  const std::vector<T> bi = TRY(channel_values<T>(bias, c));
  const std::vector<T> me = TRY(channel_values<T>(mean, c));
  const std::vector<T> va = TRY(channel_values<T>(var, c));
  const auto d = denominators<T>(va, epsilon);
  // The values must already be channel-last here, because normalize_runs expects the C channels of
  // one position to be adjacent.
  Array<T> x = TRY(permuted.to_array<T>());
  TRY(check_run_length(c));
  normalize_runs<T>(x.as_mut_span(), me, d, sc, bi);
  // No permutation was applied on the way in, so the array becomes the buffer as it stands.
  if (layout.back.empty()) return npu_ir_common::Buffer::from_array(std::move(x));
  const std::vector<std::size_t> back(layout.back.begin(), layout.back.end());
  return Buffer::from_vec(to_row_major_vec(x.view().permuted_axes(back)));
}

// Calculates in f64 and leaves the conversion to the output's element type to assign_f64_array.
// `output` is a by-value copy that supplies that type and receives the result.
Result<Buffer> batch_normalize_quantized(Tensor permuted, Tensor output, const Tensor& scale,
                                         const Tensor& bias, const Tensor& mean, const Tensor& var,
                                         float epsilon, const ChannelLayout& layout) {
  const std::size_t c = layout.channels;
  const std::vector<double> sc = TRY(channel_values_f64(scale, c));
  const std::vector<double> bi = TRY(channel_values_f64(bias, c));
  const std::vector<double> me = TRY(channel_values_f64(mean, c));
  const std::vector<double> va = TRY(channel_values_f64(var, c));
  const auto d = denominators<double>(va, epsilon);
  Array<double> x = TRY(permuted.to_f64_array());
  TRY(check_run_length(c));
  normalize_runs<double>(x.as_mut_span(), me, d, sc, bi);
  // The shape must be channel-last before the assignment, to match the axes of x. The permutation
  // was derived from the input, so the output has to share its axis order.
  if (!layout.forward.empty()) TRY(output.shape_mut().permute(layout.forward));
  TRY(output.assign_f64_array(std::move(x)));
  // Done after the assignment, so that the new values move back along with the shape.
  if (!layout.back.empty()) TRY(output.permute(layout.back));
  return output.buffer();
}

}  // namespace

// Looks up the tensors, rejects unsupported element types, moves the channel last, then hands over
// to the float or the 8-bit routine, each of which restores the axis order itself.
Result<Buffer> calculate_batch_normalization(const OperatorOption& option,
                                             const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::BatchNormalization>(option);
  const Tensor* input = TRY(tensors.get(op.input));
  const Tensor* scale = TRY(tensors.get(op.scale));
  const Tensor* bias = TRY(tensors.get(op.bias));
  const Tensor* mean = TRY(tensors.get(op.mean));
  const Tensor* var = TRY(tensors.get(op.var));
  const Tensor* output = TRY(tensors.get(op.output));
  const ElementKind in = input->element_type().kind();
  const ElementKind out = output->element_type().kind();
  // Input and output must be of the same kind: Int8 to Uint8 is refused although each is supported
  // alone.
  const bool served = in == out && (in == ElementKind::Float32 || in == ElementKind::Bfloat16 ||
                                    in == ElementKind::Uint8 || in == ElementKind::Int8);
  if (!served) return npu_utils::fail("not implemented: calcualte BatchNormalization");
  const ChannelLayout layout = TRY(channel_layout(*input));
  // Permutes a copy, leaving the tensor held by the map in its own order.
  Tensor permuted = *input;
  if (!layout.forward.empty()) TRY(permuted.permute(layout.forward));
  switch (in) {
    case ElementKind::Float32:
      return batch_normalize_float<float>(permuted, *scale, *bias, *mean, *var, op.epsilon, layout);
    case ElementKind::Bfloat16:
      return batch_normalize_float<bf16>(permuted, *scale, *bias, *mean, *var, op.epsilon, layout);
    // Only Uint8 and Int8 get here, as `served` has turned away every other kind. A kind added to
    // that test needs its own case unless it belongs on the f64 path.
    default:
      return batch_normalize_quantized(std::move(permuted), *output, *scale, *bias, *mean, *var,
                                       op.epsilon, layout);
  }
}

}  // namespace npu_executor

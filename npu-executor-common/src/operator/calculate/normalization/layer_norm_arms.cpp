// LayerNormalization: groups of the trailing axes normalised in f32 (8-bit
// values dequantised first) or in bf16 arithmetic.
#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "npu-alu/src/kernels/conversion_maps.h"
#include "npu-executor-common/src/operator/calculate/normalization/normalization_arms.h"
#include "npu-utils/src/ndarray/row_major_vec.h"
#include "npu-utils/src/numbers/bf16.h"
#include "npu-utils/src/printed.h"

namespace npu_executor {

using npu_ir::OperatorOption;
using npu_ir_common::Buffer;
using npu_ir_common::ElementKind;
using npu_ir_common::Tensor;
using npu_ir_common::TensorMap;
using npu_utils::bf16;
using npu_utils::Result;
using npu_utils::nd::Array;
using npu_utils::nd::Storage;
using npu_utils::nd::View;

namespace {

// `values` (f64) broadcast to the normalised shape and narrowed, in
// row-major order.
template <typename T>
Result<Storage<T>> broadcast_parameter(const Tensor& tensor, std::span<const std::size_t> shape,
                                       Array<T> (*narrow)(const View<double>&)) {
  const Array<double> values = TRY(tensor.to_f64_array());
  return npu_utils::nd::into_row_major_vec(narrow(TRY(values.view().broadcast_to(shape))));
}

// The sums of squares and of values of `count` groups of `n` elements
// each, every sum from +0 in element order. The groups advance in lockstep,
// so their independent chains overlap; no sum changes its order.
constexpr std::size_t kLockstepGroups = 4;
template <std::size_t Count>
void group_sums(const float* x, std::size_t n, float* s2, float* s1) {
  float a2[Count] = {}, a1[Count] = {};
  for (std::size_t k = 0; k < n; ++k)
    for (std::size_t g = 0; g < Count; ++g) {
      const float v = x[g * n + k];
      a2[g] += v * v;
      a1[g] += v;
    }
  for (std::size_t g = 0; g < Count; ++g) s2[g] = a2[g], s1[g] = a1[g];
}

// One lane's elements from its mean and denominator: ((x - mean) / d) x
// scale + bias, four f32 operations in this order, each rounded. `y` may be
// `x`. Raw pointers: the loop vectorises without the spans' index checks.
inline void layer_norm_apply(const float* x, float* y, std::size_t n, const float* scale,
                             const float* bias, float mean, float d) {
  for (std::size_t k = 0; k < n; ++k) y[k] = ((x[k] - mean) / d) * scale[k] + bias[k];
}

// The same in bf16, in place: each of the four operations rounded to bf16.
void layer_norm_apply(std::span<bf16> x, std::span<const bf16> scale, std::span<const bf16> bias,
                      bf16 mean, bf16 d) {
  for (std::size_t k = 0; k < x.size(); ++k) x[k] = (((x[k] - mean) / d) * scale[k]) + bias[k];
}

// Groups in f32, each operation rounded: the mean from the sum, the variance
// as E[x^2] - mean^2, then ((x - mean) / d) x scale + bias per element.
// `out` may be `in`: a group is written only after its sums are taken.
void layer_normalize_groups(std::span<const float> in, std::span<float> out, std::size_t n,
                            std::span<const float> scale, std::span<const float> bias,
                            float epsilon) {
  if (n == 0) return;
  const float nf = static_cast<float>(n);
  const std::size_t groups = in.size() / n;
  for (std::size_t first = 0; first < groups; first += kLockstepGroups) {
    const std::size_t count = std::min(kLockstepGroups, groups - first);
    float s2[kLockstepGroups], s1[kLockstepGroups];
    if (count == kLockstepGroups) {
      group_sums<kLockstepGroups>(in.data() + first * n, n, s2, s1);
    } else {
      for (std::size_t g = 0; g < count; ++g)
        group_sums<1>(in.data() + (first + g) * n, n, s2 + g, s1 + g);
    }
    for (std::size_t g = 0; g < count; ++g) {
      const float mean = s1[g] / nf;
      const float d = std::sqrt(((s2[g] / nf) - mean * mean) + epsilon);
      layer_norm_apply(in.data() + (first + g) * n, out.data() + (first + g) * n, n, scale.data(),
                       bias.data(), mean, d);
    }
  }
}

void layer_normalize_group_bf16(std::span<bf16> group, std::span<const bf16> scale,
                                std::span<const bf16> bias, bf16 n, bf16 epsilon) {
  float s1 = 0.0f, s2 = 0.0f;
  for (const bf16 x : group) {
    s1 += x.to_f32();
    s2 += (x * x).to_f32();
  }
  const bf16 mean = bf16::from_f32(s1) / n;
  const bf16 m2 = bf16::from_f32(s2) / n;
  const bf16 d = bf16::from_f32(std::sqrt(((m2 - mean * mean) + epsilon).to_f32()));
  layer_norm_apply(group, scale, bias, mean, d);
}

// Runs `normalize` over every group of `n` elements of `values`.
template <typename T, typename Normalize>
void for_each_group(std::span<T> values, std::size_t n, Normalize normalize) {
  if (n == 0) return;
  for (std::size_t at = 0; at + n <= values.size(); at += n)
    normalize(std::span<T>(values.data() + at, n));
}

}  // namespace

Result<Buffer> calculate_layer_normalization(const OperatorOption& option,
                                             const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::LayerNormalization>(option);
  const Tensor input = *TRY(tensors.get(op.input));
  Tensor output = *TRY(tensors.get(op.output));
  const Tensor* scale = TRY(tensors.get(op.scale));
  const Tensor* bias = TRY(tensors.get(op.bias));
  const std::vector<std::uint64_t> sizes = input.shape().sizes();
  if (op.axis > sizes.size())
    return npu_utils::fail("LayerNormalization axis {} is beyond the input's {} axes", op.axis,
                           sizes.size());
  const std::vector<std::size_t> normalized(sizes.begin() + static_cast<std::ptrdiff_t>(op.axis),
                                            sizes.end());
  std::size_t n = 1;
  for (const std::size_t s : normalized) n *= s;
  const ElementKind in = input.element_type().kind();
  const ElementKind out = output.element_type().kind();
  const bool f32_path = in == out && (in == ElementKind::Float32 || in == ElementKind::Uint8 ||
                                      in == ElementKind::Int8);
  if (in == out && in == ElementKind::Bfloat16) {
    const Storage<bf16> sc =
        TRY(broadcast_parameter(*scale, normalized, npu_alu::narrow_f64_to_bf16));
    const Storage<bf16> bi =
        TRY(broadcast_parameter(*bias, normalized, npu_alu::narrow_f64_to_bf16));
    Storage<bf16> x = npu_utils::nd::into_row_major_vec(TRY(input.to_array<bf16>()));
    const bf16 nb = bf16::from_f32(static_cast<float>(n));
    const bf16 e = bf16::from_f32(op.epsilon);
    for_each_group(std::span<bf16>(x), n,
                   [&](std::span<bf16> g) { layer_normalize_group_bf16(g, sc, bi, nb, e); });
    return Buffer::from_vec(std::move(x));
  }
  if (!f32_path)
    return npu_utils::fail("not implemented: ({}, {})", npu_utils::debug(input.element_type()),
                           npu_utils::debug(output.element_type()));
  const Storage<float> sc =
      TRY(broadcast_parameter(*scale, normalized, npu_alu::narrow_f64_to_f32));
  const Storage<float> bi = TRY(broadcast_parameter(*bias, normalized, npu_alu::narrow_f64_to_f32));
  if (in == ElementKind::Float32) {
    // Read in place and written once into a buffer of the pooled blocks: a
    // fresh copy of a large input costs more in page faults than the
    // arithmetic.
    const View<float> view = TRY(input.view<float>());
    std::optional<Array<float>> copy;
    std::span<const float> x;
    if (auto contiguous = view.as_contiguous_span()) {
      x = *contiguous;
    } else {
      copy = view.to_owned();
      x = copy->as_span();
    }
    if (x.empty()) return Buffer();
    Buffer result = TRY(Buffer::alloc_for_overwrite(x.size_bytes()));
    layer_normalize_groups(x, result.as_typed_mut_slice<float>(), n, sc, bi, op.epsilon);
    return result;
  }
  const Array<double> d = TRY(input.to_f64_array());
  Array<float> x = npu_alu::narrow_f64_to_f32(d.view()).into_standard_layout();
  layer_normalize_groups(x.as_span(), x.as_mut_span(), n, sc, bi, op.epsilon);
  const std::vector<std::uint64_t> out_sizes = input.shape().unaligned_sizes();
  const std::vector<std::size_t> shape(out_sizes.begin(), out_sizes.end());
  TRY(output.assign_f64_array(TRY(npu_alu::widen_f32_to_f64(x.view()).into_shape(shape))));
  return output.buffer();
}

}  // namespace npu_executor

// Softmax: the model's softmax along one axis, moved last for the rows and
// back. Float rows are expf(x beta) over their sum, with no maximum taken
// off (as the device computes it); 8-bit rows go through the device's table
// softmax at scale 2^-F and are requantised into the output.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <span>
#include <vector>

#include "npu-alu/src/erf_values.h"
#include "npu-alu/src/kernels/conversion_maps.h"
#include "npu-alu/src/kernels/float_maps.h"
#include "npu-alu/src/quantization/softmax.h"
#include "npu-executor-common/src/operator/calculate/requantize.h"
#include "npu-executor-common/src/operator/calculate/softmax/softmax_arms.h"
#include "npu-ir-common/src/buffer/buffer_view.h"
#include "npu-utils/src/numbers/bf16.h"
#include "npu-utils/src/parallel/parallel_parts.h"
#include "npu-utils/src/permutation.h"

namespace npu_executor {

using npu_ir::OperatorOption;
using npu_ir_common::Buffer;
using npu_ir_common::ElementKind;
using npu_ir_common::ElementType;
using npu_ir_common::Tensor;
using npu_ir_common::TensorMap;
using npu_utils::bf16;
using npu_utils::Result;
using npu_utils::nd::Array;
using npu_utils::nd::View;

namespace {

constexpr double kUnbounded = std::numeric_limits<double>::infinity();

// Every row of `n` consecutive values divided by its sum, added in order
// from +0 (n is not 0). Four rows' sums run side by side, each in its own
// order: the additions of one row wait on each other, those of four rows
// do not.
void normalize_softmax_rows(std::span<float> values, std::size_t n) {
  const auto divide = [n](float* row, float sum) {
    for (std::size_t k = 0; k < n; ++k) row[k] /= sum;
  };
  std::size_t at = 0;
  for (; at + 4 * n <= values.size(); at += 4 * n) {
    float* r0 = values.data() + at;
    float *r1 = r0 + n, *r2 = r1 + n, *r3 = r2 + n;
    float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
    for (std::size_t k = 0; k < n; ++k) {
      s0 += r0[k];
      s1 += r1[k];
      s2 += r2[k];
      s3 += r3[k];
    }
    divide(r0, s0);
    divide(r1, s1);
    divide(r2, s2);
    divide(r3, s3);
  }
  for (; at < values.size(); at += n) {
    float sum = 0.0f;
    for (std::size_t k = 0; k < n; ++k) sum += values[at + k];
    divide(values.data() + at, sum);
  }
}

// The exponentials' rows are the runs of their last axis, laid out
// row-major.
Result<void> normalize_last_axis(Array<float>& e) {
  const std::size_t n = e.ndim() == 0 ? 1 : e.shape()[e.ndim() - 1];
  if (n == 0) return npu_utils::fail("chunks cannot have a size of zero");
  normalize_softmax_rows(e.as_mut_span(), n);
  return {};
}

// Runs of rows of at least this many values go to separate threads (long
// enough that a hand-off to another thread pays).
constexpr std::size_t kSoftmaxRun = 16384;

// expf(x beta) of every value of `in`, each row of `n` divided by its sum
// added in order from +0, written to `out`: the arithmetic of
// scaled_exponential and normalize_softmax_rows, in blocks of rows.
void softmax_rows(std::span<const float> in, std::span<float> out, std::size_t n, float beta) {
  const std::size_t block = std::max<std::size_t>(1, 4096 / n) * n;
  for (std::size_t at = 0; at < in.size(); at += block) {
    const std::size_t count = std::min(block, in.size() - at);
    float* row = out.data() + at;
    const float* x = in.data() + at;
    for (std::size_t k = 0; k < count; ++k) row[k] = x[k] * beta;
    npu_alu::exp_in_place(std::span(row, count));
    normalize_softmax_rows(std::span(row, count), n);
  }
}

// The softmax of dense rows of `n` in runs of whole rows on the
// data-parallel pool (two runs a thread): each row's result is its own, so
// the runs change no byte. A speech encoder's attention softmax is 13.5 M
// values (6 x 1500 rows of 1500).
Result<Buffer> softmax_of_dense_rows(std::span<const float> in, std::size_t n, float beta) {
  if (n == 0) return npu_utils::fail("chunks cannot have a size of zero");
  if (in.empty()) return Buffer();
  Buffer result = TRY(Buffer::alloc_for_overwrite(in.size() * sizeof(float)));
  const std::span<float> out = result.as_typed_mut_slice<float>();
  npu_utils::for_each_part(in.size(), n, kSoftmaxRun, [&](std::size_t first, std::size_t end) {
    softmax_rows(in.subspan(first, end - first), out.subspan(first, end - first), n, beta);
  });
  return result;
}

// The rows of a plain f32 tensor as they lie, with the softmax axis last,
// where moving it there leaves every element in place (only axes of size 1
// follow it): no copies in and out. None otherwise.
std::optional<View<float>> rows_as_they_lie(const Tensor& input,
                                            std::span<const std::uint64_t> swap) {
  const npu_ir_common::TensorShape& shape = input.shape();
  if (!(shape.is_labeled() || shape.is_unlabeled()) || !shape.is_compact()) return std::nullopt;
  const std::vector<std::uint64_t> sizes = shape.sizes();
  std::vector<std::size_t> moved(sizes.size());
  for (std::size_t k = 0; k < sizes.size(); ++k) moved[k] = sizes[swap[k]];
  for (std::size_t k = swap.empty() ? 0 : swap.back() + 1; k < sizes.size(); ++k)
    if (sizes[k] != 1) return std::nullopt;
  auto view = input.aligned_view<float>();
  if (!view || !view->is_standard_layout()) return std::nullopt;
  auto rows = view->into_shape(moved);
  if (!rows) return std::nullopt;
  return *rows;
}

template <typename T>
Buffer restored(const Array<T>& values, std::span<const std::size_t> perm) {
  return npu_ir_common::Buffer::from_array(values.view().permuted_axes(perm).to_owned());
}

// The table softmax of the permuted 8-bit rows, in the input's axis order,
// and the fraction bits F of its 2^-F scale.
template <typename T>
Result<std::pair<Array<T>, std::uint64_t>> table_rows(const Tensor& permuted, float beta,
                                                      std::span<const std::size_t> perm) {
  const ElementType& type = permuted.element_type();
  if (!type.is_per_tensor_quantized())
    return npu_utils::fail("Softmax needs a per-tensor quantised input, not {}", type.name());
  TRY(type.try_quantization_range());
  const std::vector<std::uint64_t> sizes = permuted.shape().sizes();
  const std::uint64_t bits = type.softmax_shift(sizes.back());
  const std::vector<std::int32_t> table = npu_alu::softmax_exponent_table(type.scale(), beta);
  const View<std::int32_t> entries =
      TRY(View<std::int32_t>::from_shape(std::span<const std::int32_t>(table), {table.size()}));
  const Array<T> rows =
      TRY(npu_alu::quantized_softmax<T>(TRY(permuted.to_aligned_array<T>()), entries, bits, 0));
  return std::pair{rows.view().permuted_axes(perm).to_owned(), bits};
}

}  // namespace

Result<Buffer> calculate_softmax(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::Softmax>(option);
  const Tensor* input = TRY(tensors.get(op.input));
  const Tensor* output = TRY(tensors.get(op.output));
  const std::size_t ndim = input->shape().ndim();
  if (op.axis >= ndim)
    return npu_utils::fail("Softmax axis {} is beyond the input's {} axes", op.axis, ndim);
  // The softmax axis and the last change places; the same swap undoes it.
  std::vector<std::size_t> perm = npu_utils::axis_range(ndim);
  std::swap(perm[ndim - 1], perm[op.axis]);
  const std::vector<std::uint64_t> swap(perm.begin(), perm.end());
  Tensor permuted = *input;
  const ElementKind in = input->element_type().kind();
  const ElementKind out = output->element_type().kind();
  if (in != out) return npu_utils::fail("not implemented: Softmax");
  switch (in) {
    case ElementKind::Float32: {
      if (auto rows = rows_as_they_lie(*input, swap)) {
        const std::size_t n = rows->ndim() == 0 ? 1 : rows->shape()[rows->ndim() - 1];
        if (auto values = rows->as_contiguous_span())
          return softmax_of_dense_rows(*values, n, op.beta);
      }
      TRY(permuted.permute(swap));
      Array<float> e = npu_alu::scaled_exponential(TRY(permuted.aligned_view<float>()), op.beta);
      TRY(normalize_last_axis(e));
      return restored(e, perm);
    }
    case ElementKind::Bfloat16: {
      TRY(permuted.permute(swap));
      Array<float> e = npu_alu::scaled_exponential(TRY(permuted.aligned_view<bf16>()), op.beta);
      TRY(normalize_last_axis(e));
      return restored(npu_alu::narrow_f32_to_bf16(e.view()), perm);
    }
    case ElementKind::Uint8: {
      TRY(permuted.permute(swap));
      const auto [rows, bits] = TRY(table_rows<std::uint8_t>(permuted, op.beta, perm));
      // The rows at scale 2^-F, zero point 0, requantised into the output.
      Tensor staged = *output;
      if (!staged.element_type().is_per_tensor_quantized())
        return npu_utils::fail("Softmax needs a per-tensor quantised output, not {}",
                               staged.element_type().name());
      ElementType type = staged.element_type();
      type.set_min_max(0.0, 255.0 * std::pow(2.0, -static_cast<double>(bits)));
      staged.set_element_type(std::move(type));
      TRY(staged.assign_array(rows));
      return requantize_tensor(staged, *output, -kUnbounded, kUnbounded);
    }
    case ElementKind::Int8: {
      TRY(permuted.permute(swap));
      const auto [rows, bits] = TRY(table_rows<std::int8_t>(permuted, op.beta, perm));
      // The rows at scale 2^-F, zero point -128, requantised into the output.
      const ElementType staged = TRY(
          ElementType::int8_from_min_max(0.0, 255.0 * std::pow(2.0, -static_cast<double>(bits))));
      return requantize_array(rows.view(), staged, output->element_type(), -kUnbounded, kUnbounded);
    }
    default:
      return npu_utils::fail("not implemented: Softmax");
  }
}

}  // namespace npu_executor

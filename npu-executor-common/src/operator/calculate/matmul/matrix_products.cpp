// The two matrix-product routes, the rules that choose between them, and
// the MatMul arm.
#include <array>
#include <bit>
#include <optional>
#include <type_traits>
#include <vector>

#include "npu-alu/src/alu/matrix_product.h"
#include "npu-executor-common/src/operator/calculate/convolution/convolution_arms.h"
#include "npu-executor-common/src/operator/calculate/matmul/matmul_arms.h"
#include "npu-ir-common/src/shape/static_tables.h"
#include "npu-utils/src/ndarray/shape_error.h"
#include "npu-utils/src/numbers/bf16.h"
#include "npu-utils/src/printed.h"

namespace npu_executor {

using npu_ir::OperatorOption;
using npu_ir_common::Buffer;
using npu_ir_common::ElementKind;
using npu_ir_common::ElementType;
using npu_ir_common::LabeledShape;
using npu_ir_common::Tensor;
using npu_ir_common::TensorMap;
using npu_ir_common::TensorShape;
using npu_utils::Result;
namespace nd = npu_utils::nd;

namespace {

constexpr const char* kNotAsPacked = "a weight held packed is read otherwise than as it was packed";

// The first size of a shape; a shape without axes has none.
Result<std::uint64_t> first_size(const TensorShape& shape, const char* what) {
  if (shape.ndim() == 0) return npu_utils::fail("the {} of a matrix product has no axes", what);
  return shape.index(0);
}

// A size list as the texts show it: [2, 3, 4].
std::string sizes_text(std::span<const std::size_t> sizes) {
  return fmt::format("[{}]", fmt::join(sizes, ", "));
}

template <typename T>
Result<Buffer> batched_products(const Tensor& lhs, const Tensor& rhs, bool rhs_transposed) {
  const nd::View<T> a = TRY(lhs.aligned_view<T>());
  nd::View<T> b = TRY(rhs.aligned_view<T>());
  if (rhs_transposed) {
    if (b.ndim() != 2) return npu_utils::fail("a transposed rhs of {} axes, not 2", b.ndim());
    b = b.permuted_axes({1, 0});
  }
  if (a.ndim() < 2 || b.ndim() < 2)
    return npu_utils::fail(
        "a batched matrix product needs operands of at least two axes, not {} and {}", a.ndim(),
        b.ndim());
  // The batch sizes, right-aligned: equal, or 1 against anything.
  const std::size_t a_batch = a.ndim() - 2, b_batch = b.ndim() - 2;
  const std::size_t rank = std::max(a_batch, b_batch);
  std::vector<std::size_t> batch(rank);
  std::vector<std::ptrdiff_t> a_step(rank, 0), b_step(rank, 0);
  for (std::size_t i = 0; i < rank; ++i) {
    const std::size_t sa = i + a_batch >= rank ? a.shape()[i + a_batch - rank] : 1;
    const std::size_t sb = i + b_batch >= rank ? b.shape()[i + b_batch - rank] : 1;
    if (sa != sb && sa != 1 && sb != 1)
      return npu_utils::fail("incompatible shapes: {}, {}", sizes_text(a.shape()),
                             sizes_text(b.shape()));
    batch[i] = sa == 1 ? sb : sa;
    if (sa != 1) a_step[i] = a.strides()[i + a_batch - rank];
    if (sb != 1) b_step[i] = b.strides()[i + b_batch - rank];
  }
  // Each operand's batches must be the common ones: a size of 1 may only
  // meet a size of 1, as the flattening to [P, m, k] and [P, k, n] holds
  // each operand's own data and repeats none of it.
  std::size_t count = 1, a_count = 1, b_count = 1;
  for (const std::size_t s : batch) count *= s;
  for (std::size_t i = 0; i < a_batch; ++i) a_count *= a.shape()[i];
  for (std::size_t i = 0; i < b_batch; ++i) b_count *= b.shape()[i];
  if (a_count != count || b_count != count)
    return nd::fail_shape(nd::ShapeErrorKind::IncompatibleShape);
  const std::size_t m = a.shape()[a.ndim() - 2], k = a.shape()[a.ndim() - 1];
  const std::size_t k_rhs = b.shape()[b.ndim() - 2], n = b.shape()[b.ndim() - 1];
  if (k != k_rhs)
    return npu_utils::fail("operands of \"bij,bjk->bik\" disagree on the size of j: {} and {}", k,
                           k_rhs);

  // One pair of matrix offsets per batch index, in row-major order.
  std::vector<std::ptrdiff_t> a_offsets, b_offsets;
  a_offsets.reserve(count);
  b_offsets.reserve(count);
  std::vector<std::size_t> index(rank, 0);
  for (std::size_t p = 0; p < count; ++p) {
    std::ptrdiff_t oa = 0, ob = 0;
    for (std::size_t i = 0; i < rank; ++i) {
      oa += static_cast<std::ptrdiff_t>(index[i]) * a_step[i];
      ob += static_cast<std::ptrdiff_t>(index[i]) * b_step[i];
    }
    a_offsets.push_back(oa);
    b_offsets.push_back(ob);
    for (std::size_t i = rank; i-- > 0;) {
      if (++index[i] < batch[i]) break;
      index[i] = 0;
    }
  }
  const auto matrix = [](const nd::View<T>& v) {
    const std::size_t r = v.ndim();
    return npu_alu::alu::MatrixOperand<T>{v.storage_base() + v.offset(), v.strides()[r - 2],
                                          v.strides()[r - 1]};
  };
  // A weight held packed: one matrix, read by every product.
  const float* panels = nullptr;
  if (rhs.buffer().is_packed()) {
    if constexpr (std::is_same_v<T, float>)
      if (b_count == 1) panels = TRY(packed_product_b(rhs, matrix(b), {m, k, n}));
    if (panels == nullptr) return npu_utils::fail("{}", kNotAsPacked);
  }
  // Every element is written: no zero fill of a result that can be large
  // (a long sequence's attention scores), in reused storage.
  Buffer out = TRY(Buffer::alloc_for_overwrite(count * m * n * sizeof(T)));
  const std::vector<T> zeros(n, T{});
  npu_alu::alu::ordered_matrix_products<T>(matrix(a), a_offsets, matrix(b), b_offsets, zeros,
                                           {m, k, n}, out.as_typed_mut_slice<T>().data(), panels);
  return out;
}

bool same_kind(const Tensor& a, const Tensor& b) {
  return a.element_type().kind() == b.element_type().kind();
}

// What a packing depends on besides the bytes: where b starts in them, its
// strides and its k x n (not the rows of a).
std::array<std::int64_t, 6> product_b_key(std::int64_t at, std::int64_t row_stride,
                                          std::int64_t col_stride, std::uint64_t k,
                                          std::uint64_t n) {
  return {
      -1, at, row_stride, col_stride, static_cast<std::int64_t>(k), static_cast<std::int64_t>(n)};
}

const Tensor* float_tensor(const TensorMap& tensors, npu_ir_common::TensorIndex i) {
  const auto t = tensors.get(i);
  if (!t || (*t)->element_type().kind() != ElementKind::Float32) return nullptr;
  return *t;
}

// k x n as the weight's last two sizes, or its first two taken the other
// way; none for a weight of another axis count or with sizes before those
// two other than 1. Its panels take exactly its own floats.
std::optional<ProductWeight> weight_as_b(const Tensor& w, bool transposed, bool batches) {
  const std::vector<std::uint64_t> sizes = w.shape().sizes();
  if (sizes.size() < 2 || (!batches && sizes.size() != 2)) return std::nullopt;
  for (std::size_t i = 0; i + 2 < sizes.size(); ++i)
    if (sizes[i] != 1) return std::nullopt;
  const std::uint64_t rows = sizes[sizes.size() - 2], cols = sizes.back();
  ProductWeight how{.row_stride = transposed ? 1 : static_cast<std::int64_t>(cols),
                    .col_stride = transposed ? static_cast<std::int64_t>(cols) : 1,
                    .k = transposed ? cols : rows,
                    .n = transposed ? rows : cols};
  if (how.k == 0 || how.n == 0) return std::nullopt;
  return how;
}

}  // namespace

std::optional<ProductWeight> product_weight(const OperatorOption& option,
                                            npu_ir_common::TensorIndex t,
                                            const TensorMap& tensors) {
  if (const auto* op = option.get_if<npu_ir::op::MatMul>()) {
    if (op->rhs != t || op->lhs == t || op->output == t) return std::nullopt;
    const Tensor* w = float_tensor(tensors, op->rhs);
    if (!w || !float_tensor(tensors, op->lhs) || !float_tensor(tensors, op->output))
      return std::nullopt;
    return weight_as_b(*w, false, true);
  }
  if (const auto* op = option.get_if<npu_ir::op::Gemm>()) {
    if (op->rhs != t || op->lhs == t || op->bias == t || op->output == t) return std::nullopt;
    const Tensor* w = float_tensor(tensors, op->rhs);
    if (!w || !float_tensor(tensors, op->lhs) || !float_tensor(tensors, op->bias) ||
        !float_tensor(tensors, op->output))
      return std::nullopt;
    return weight_as_b(*w, op->trans_b, false);
  }
  return std::nullopt;
}

Result<Buffer> packed_product_weight(const Tensor& weight, ProductWeight how) {
  const nd::View<float> v = TRY(weight.aligned_view<float>());
  if (!v.is_standard_layout() || v.len() != how.k * how.n)
    return npu_utils::fail("a weight of {} elements packed as {} x {}", v.len(), how.k, how.n);
  const float* data = v.storage_base() + v.offset();
  // Every b(k, j) within the elements.
  const auto last = static_cast<std::int64_t>(how.k - 1) * how.row_stride +
                    static_cast<std::int64_t>(how.n - 1) * how.col_stride;
  if (how.row_stride < 0 || how.col_stride < 0 || last >= static_cast<std::int64_t>(v.len()))
    return npu_utils::fail("a weight of {} elements packed as {} x {}", v.len(), how.k, how.n);
  // Packed on the pool (as a product of many rows would).
  const npu_alu::alu::ProductShape shape{std::size_t{1} << 10, how.k, how.n};
  Buffer packed = TRY(Buffer::alloc_for_overwrite(how.k * how.n * sizeof(float)));
  float* panels = packed.as_typed_mut_slice<float>().data();
  npu_alu::alu::pack_product_b({data, how.row_stride, how.col_stride}, shape, panels);
  packed.mark_packed();
  const auto key = product_b_key(0, how.row_stride, how.col_stride, how.k, how.n);
  // The panels are the storage's own bytes: kept without an owner of
  // their own (the storage outlives what it keeps).
  (void)packed.derived(key, [&]() -> std::shared_ptr<const void> {
    return std::shared_ptr<const void>(std::shared_ptr<const void>(), panels);
  });
  return packed;
}

Result<const float*> packed_product_b(const Tensor& tensor, npu_alu::alu::MatrixOperand<float> b,
                                      npu_alu::alu::ProductShape shape) {
  const Buffer& buffer = tensor.buffer();
  if (!buffer.is_packed()) return nullptr;
  const auto at = reinterpret_cast<const std::byte*>(b.data) - buffer.data();
  const auto key = product_b_key(at, b.row_stride, b.col_stride, shape.k, shape.n);
  const std::shared_ptr<const void> panels =
      buffer.derived(key, [] { return std::shared_ptr<const void>(); });
  if (!panels) return npu_utils::fail("{}", kNotAsPacked);
  return static_cast<const float*>(panels.get());
}

Result<ProductRoute> matmul_route(const TensorShape& lhs, const TensorShape& rhs) {
  const std::vector<std::uint64_t> r = rhs.sizes();
  for (std::size_t i = 0; i + 2 < r.size(); ++i)
    if (r[i] != 1) return ProductRoute::Batched;
  if (!std::has_single_bit(TRY(first_size(lhs, "lhs")))) return ProductRoute::Batched;
  if (lhs.ndim() > npu_ir_common::NHWC_NDIM() || rhs.ndim() > npu_ir_common::NHWC_NDIM())
    return ProductRoute::Batched;
  return ProductRoute::Convolution;
}

Result<ProductRoute> gemm_route(const TensorShape& output) {
  return std::has_single_bit(TRY(first_size(output, "output"))) ? ProductRoute::Convolution
                                                                : ProductRoute::Batched;
}

Result<Buffer> matmul_as_conv2d(const Tensor& lhs, const Tensor& rhs, const Tensor& output,
                                bool rhs_transposed) {
  Tensor input = lhs;
  TRY(first_size(lhs.shape(), "lhs"));
  const auto in_sizes = lhs.shape().sizes_expanded_to(npu_ir_common::NHWC_NDIM(), false);
  TRY(input.reshape(TensorShape(TRY(LabeledShape::from_sizes(in_sizes)))));

  if (rhs.shape().ndim() < 2)
    return npu_utils::fail("the rhs of a matrix product has {} axes, not at least 2",
                           rhs.shape().ndim());
  const std::uint64_t k = rhs.shape().size_from_last(rhs_transposed ? 0 : 1);
  const std::uint64_t n = rhs.shape().size_from_last(rhs_transposed ? 1 : 0);
  Tensor filter = rhs;
  // Labeled C, H, W, N (or N, H, W, C as a transposed rhs lies): the
  // convolution reads it in N, H, W, C order in place (re-laying the data
  // out first would give the same values).
  TRY(filter.reshape(TensorShape(rhs_transposed ? LabeledShape::from_nhwc_array({n, 1, 1, k})
                                                : LabeledShape::new_4d_alt({k, 1, 1, n}))));

  const ElementType bias_type = TRY(ElementType::bias_type(lhs.element_type(), rhs.element_type()));
  const TensorShape bias_shape = LabeledShape::new_1d(n);
  const std::optional<std::uint64_t> bias_bytes = bias_shape.checked_size_in_bytes(bias_type);
  if (!bias_bytes) return npu_utils::fail("a bias of {} elements does not fit 64 bits", n);
  // Zero bytes are the zero of every bias type (created directly: a
  // per-channel Int32 type has no single zero for Tensor::zeros).
  const Tensor bias = TRY(
      Tensor::create(bias_shape, bias_type, Buffer::from_vec(std::vector<std::byte>(*bias_bytes))));

  Tensor out = output;
  TRY(first_size(output.shape(), "output"));
  const auto out_sizes = output.shape().sizes_expanded_to(npu_ir_common::NHWC_NDIM(), false);
  TRY(out.reshape(TRY(TensorShape::from_nhwc_sizes(out_sizes))));

  switch (lhs.element_type().kind()) {
    case ElementKind::Uint8:
    case ElementKind::Int8:
      return conv2d_array(input, filter, bias, out, Conv2dWindow{});
    default:
      return calculate_conv2d(input, filter, bias, out, Conv2dWindow{});
  }
}

Result<Buffer> batched_matmul(const Tensor& lhs, const Tensor& rhs, bool rhs_transposed) {
  if (lhs.element_type().kind() == ElementKind::Bfloat16)
    return batched_products<npu_utils::bf16>(lhs, rhs, rhs_transposed);
  return batched_products<float>(lhs, rhs, rhs_transposed);
}

Result<Buffer> calculate_matmul(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::MatMul>(option);
  const Tensor* lhs = TRY(tensors.get(op.lhs));
  const Tensor* rhs = TRY(tensors.get(op.rhs));
  const Tensor* output = TRY(tensors.get(op.output));
  const ProductRoute route = TRY(matmul_route(lhs->shape(), rhs->shape()));
  if (!same_kind(*lhs, *rhs) || !same_kind(*lhs, *output))
    return npu_utils::fail(
        "incompatible element types: ({}, {}, {})", npu_utils::debug(lhs->element_type()),
        npu_utils::debug(rhs->element_type()), npu_utils::debug(output->element_type()));
  switch (lhs->element_type().kind()) {
    case ElementKind::Float32:
    case ElementKind::Bfloat16:
      if (route == ProductRoute::Convolution) return matmul_as_conv2d(*lhs, *rhs, *output);
      break;
    case ElementKind::Uint8:
    case ElementKind::Int8:
      if (route == ProductRoute::Convolution) return matmul_as_conv2d(*lhs, *rhs, *output);
      return npu_utils::fail(
          "not yet implemented: TODO: implement calculation of non conv convertible MatMul");
    default:
      return npu_utils::fail(
          "incompatible element types: ({}, {}, {})", npu_utils::debug(lhs->element_type()),
          npu_utils::debug(rhs->element_type()), npu_utils::debug(output->element_type()));
  }
  // The batched bytes must fill the declared output exactly.
  Tensor result = *output;
  TRY(result.set_buffer(TRY(batched_matmul(*lhs, *rhs))));
  return result.buffer();
}

}  // namespace npu_executor

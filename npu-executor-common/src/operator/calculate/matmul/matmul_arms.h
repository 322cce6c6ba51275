// The matrix-product family: MatMul and Gemm, each over one of two product
// routes (a 1 x 1 convolution through the Conv2d bodies, or batched
// products with broadcast batch axes), and FullyConnected as a 1 x 1
// convolution of reshaped tensors.
#pragma once

#include <cstdint>
#include <optional>

#include "npu-alu/src/alu/matrix_product.h"
#include "npu-executor-common/src/operator/calculate/calculate.h"
#include "npu-ir/src/common/operator/kinds/convolution.h"

namespace npu_executor {

// Which body computes a matrix product.
enum class ProductRoute : std::uint8_t { Convolution, Batched };

// MatMul's rule, in this order: a rhs with a batch (a size before its last
// two other than 1) is batched; else an lhs whose first size is not a power
// of two (0 is not) is batched; else an lhs or rhs of more than four axes is
// batched; else the convolution. An lhs without axes is an error.
[[nodiscard]] npu_utils::Result<ProductRoute> matmul_route(const npu_ir_common::TensorShape& lhs,
                                                           const npu_ir_common::TensorShape& rhs);
// Gemm's rule: the convolution when the output's first size is a power of
// two, else batched. An output without axes is an error.
[[nodiscard]] npu_utils::Result<ProductRoute> gemm_route(const npu_ir_common::TensorShape& output);

// matrix_products.cpp. The product as a 1 x 1 convolution (f32, bf16, u8,
// i8): the lhs padded to four sizes by 1s after its first ([M, K] as
// [M, 1, 1, K]), the rhs's last two sizes as a filter of N x 1 x 1 x K, a
// zero bias, the output padded as the lhs; u8 and i8 requantise into the
// output. The Conv2d bodies' results, unchanged. With `rhs_transposed` the
// rhs holds the product's rhs transposed ([N, K], a Gemm's transB): its
// last two sizes are the filter's N and K as they lie, read in place.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> matmul_as_conv2d(
    const npu_ir_common::Tensor& lhs, const npu_ir_common::Tensor& rhs,
    const npu_ir_common::Tensor& output, bool rhs_transposed = false);
// The products "bij,bjk->bik" of f32 or bf16 operands of at least two axes
// whose batch axes (all but the last two) broadcast right-aligned, data
// repeated ("incompatible shapes: {}, {}" otherwise); the [P, M, N] result
// row-major. Every output is one accumulator from 0 adding its products in
// increasing j, each product and sum rounded to the element type. With
// `rhs_transposed` a two-axis rhs holds the product's rhs transposed, read
// through its strides (not copied: a weight held packed stays so).
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> batched_matmul(
    const npu_ir_common::Tensor& lhs, const npu_ir_common::Tensor& rhs,
    bool rhs_transposed = false);
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_matmul(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);

// gemm.cpp. alpha x op(A) x op(B) + beta x C for f32 or bf16 tensors (alpha
// and beta already of the element type): the transposes (two-axis operands
// only), the product through `route`, then alpha times it, beta times C and
// their sum (C broadcast to the output's sizes), each rounded to the element
// type. beta 0 still multiplies: a NaN or infinity in C gives NaN.
template <typename T>
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> gemm_product(
    const npu_ir_common::Tensor& lhs, const npu_ir_common::Tensor& rhs,
    const npu_ir_common::Tensor& bias, const npu_ir_common::Tensor& output, bool trans_a, T alpha,
    T beta, bool trans_b, ProductRoute route);
// The same for u8 or i8 tensors: A, B and C dequantised into f32 tensors,
// gemm_product<float>, the result quantised into the output.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_gemm(
    const npu_ir_common::Tensor& lhs, const npu_ir_common::Tensor& rhs,
    const npu_ir_common::Tensor& bias, const npu_ir_common::Tensor& output, bool trans_a,
    float alpha, float beta, bool trans_b, ProductRoute route);
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_gemm(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);

// How an f32 product reads a weight as its b: b(k, j) at k x row_stride +
// j x col_stride elements into the weight's row-major elements, for k <
// `k` and j < `n`.
struct ProductWeight {
  std::int64_t row_stride = 0;
  std::int64_t col_stride = 0;
  std::uint64_t k = 0;
  std::uint64_t n = 0;
  friend bool operator==(const ProductWeight&, const ProductWeight&) = default;
};

// matrix_products.cpp. How `option` reads tensor `t` when it reads it only
// as the b of an f32 product (a MatMul's rhs without batches, a Gemm's),
// packed into as many floats as it has; else none. A program constant that
// only such operators read, all as one b, may be held packed instead of as
// it is (packed_product_weight).
std::optional<ProductWeight> product_weight(const npu_ir::OperatorOption& option,
                                            npu_ir_common::TensorIndex t,
                                            const npu_ir_common::TensorMap& tensors);
// An f32 weight packed as its products read it as `how` (rows of any
// count), in new storage marked packed, which they read on every call
// instead of packing b again. Any other reader refuses it.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> packed_product_weight(
    const npu_ir_common::Tensor& weight, ProductWeight how);
// The panels of a b held packed, read as `b` by a product of `shape`; null
// for a b held as its elements. An error for storage packed for another
// layout or size, or for a product that cannot read panels.
[[nodiscard]] npu_utils::Result<const float*> packed_product_b(const npu_ir_common::Tensor& tensor,
                                                               npu_alu::alu::MatrixOperand<float> b,
                                                               npu_alu::alu::ProductShape shape);

// fully_connected.cpp. The input as [volume / C, 1, 1, C] (C its last
// size), the filter [s0, s1] as [s0, 1, 1, s1], the output [o0, o1] as
// [o0, 1, 1, o1]; f32 through the float convolution, u8 and i8 with an
// Int32 bias through the quantised one.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_fully_connected(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);

}  // namespace npu_executor

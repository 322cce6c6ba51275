// Quantised element-wise add, subtract, multiply and divide of two 8-bit
// tensors broadcast to their common shape: one element rule per operation
// (three product rules, one per chip family), results in row-major order.
#pragma once

#include <cstdint>

#include "npu-alu/src/architecture.h"
#include "npu-alu/src/requant_params.h"
#include "npu-utils/src/error.h"
#include "npu-utils/src/ndarray/array.h"
#include "npu-utils/src/ndarray/view.h"

namespace npu_alu {

// The element rules on widened elements, before clamping to the output.
// lhs x 2^19 + M(rhs x 2^20, rhs factor), rescaled to the output (shifts wrap).
std::int32_t sum_element(const SumRequantParams& p, std::int32_t lhs, std::int32_t rhs);
// The product rescaled by the Q31 multiplier and shift.
std::int32_t fixed_point_product(const ProductRequantParams& p, std::int32_t lhs, std::int32_t rhs);
// The same multiplier and shift applied in single precision, halves away
// from zero, saturated to i32.
std::int32_t emulated_product(const ProductRequantParams& p, std::int32_t lhs, std::int32_t rhs);
// The real factor, rounded to single precision, applied in single precision.
std::int32_t real_product(const ProductRescale& p, std::int32_t lhs, std::int32_t rhs);
// The quotient through the divisor's fixed-point reciprocal. A divisor at its
// zero point saturates: i32 max for a positive dividend, i32 min otherwise
// (0 / 0 included); the typed kernels map those to their type's bounds.
std::int32_t quotient_element(const ProductRequantParams& p, std::int32_t lhs, std::int32_t rhs);

// Which product rule a chip kind computes: the first generation and its
// revision the fixed-point rule, kind 3 the emulated rule, the second
// generation the real-factor rule.
enum class ProductRule : std::uint8_t { FixedPoint, Emulated, Real };
ProductRule product_rule_for(ArchitectureKind kind);

// The operations. In is std::uint8_t or std::int8_t; Out is In, or
// std::int32_t for i8 operands (add, subtract, multiply). Shapes without a
// common shape fail with "incompatible shapes: {}, {}".
template <typename In, typename Out>
[[nodiscard]] npu_utils::Result<npu_utils::nd::Array<Out>> quantized_add(
    const SumRequantParams& params, npu_utils::nd::View<In> lhs, npu_utils::nd::View<In> rhs);
template <typename In, typename Out>
[[nodiscard]] npu_utils::Result<npu_utils::nd::Array<Out>> quantized_sub(
    const SumRequantParams& params, npu_utils::nd::View<In> lhs, npu_utils::nd::View<In> rhs);
// The fixed-point or the emulated rule (Real is refused: it needs a
// ProductRescale record).
template <typename In, typename Out>
[[nodiscard]] npu_utils::Result<npu_utils::nd::Array<Out>> quantized_mul(
    const ProductRequantParams& params, npu_utils::nd::View<In> lhs, npu_utils::nd::View<In> rhs,
    ProductRule rule);
template <typename In, typename Out>
[[nodiscard]] npu_utils::Result<npu_utils::nd::Array<Out>> quantized_mul(
    const ProductRescale& params, npu_utils::nd::View<In> lhs, npu_utils::nd::View<In> rhs);
// lhs divided by rhs; Out is In.
template <typename In>
[[nodiscard]] npu_utils::Result<npu_utils::nd::Array<In>> quantized_div(
    const ProductRequantParams& params, npu_utils::nd::View<In> lhs, npu_utils::nd::View<In> rhs);

}  // namespace npu_alu

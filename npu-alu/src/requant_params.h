// The requantisation records that quantised kernels read per element: the
// per-channel record of convolutions, the one-input record, the product and
// quotient records with a Q31 factor, the product record with a real factor,
// and the record of quantised addition and subtraction. Each factor is formed
// in f64 in a fixed order and then turned into a Q31 multiplier and shift.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "npu-alu/src/fixed_point.h"
#include "npu-utils/src/error.h"

namespace npu_ir_common {
class ElementType;
}

namespace npu_alu {

// Per-output-channel requantisation of a convolution: (multiplier[c],
// left_shift[c]) stands for input_scale x weight_scale[c] / output_scale.
struct ConvRequantParams {
  // The slice of a partitioned convolution that this copy serves; only
  // printed in the kernels' traces.
  std::size_t slice_index = 0;
  std::vector<std::int32_t> multiplier;
  std::vector<std::int8_t> left_shift;
  // Filter zero points as given: one per output channel or one in all.
  std::vector<std::int32_t> filter_offsets;
  std::int32_t input_offset = 0;
  std::int32_t output_offset = 0;

  // For each weight scale w in order: p = w x input_scale, which must not be
  // negative or NaN ("assertion failed: input_product_scale >= 0."), then
  // quantize_multiplier(p / output_scale) (its failures passed on).
  [[nodiscard]] static npu_utils::Result<ConvRequantParams> create(
      std::span<const double> weight_scales, std::int32_t input_offset,
      std::vector<std::int32_t> filter_offsets, std::int32_t output_offset, double input_scale,
      double output_scale);
  // The same record for another slice; the lists are moved, not copied.
  ConvRequantParams with_slice_index(std::size_t index) &&;

  friend bool operator==(const ConvRequantParams&, const ConvRequantParams&) = default;
};

// One-input operators: the pair stands for input_scale / output_scale.
struct RequantParams {
  std::int32_t input_offset = 0;
  std::int32_t output_offset = 0;
  std::int32_t multiplier = 0;
  std::int8_t shift = 0;

  [[nodiscard]] static npu_utils::Result<RequantParams> create(std::int32_t input_offset,
                                                               std::int32_t output_offset,
                                                               double input_scale,
                                                               double output_scale);
  friend bool operator==(const RequantParams&, const RequantParams&) = default;
};

// Two-input operators with a Q31 factor: lhs_scale x rhs_scale / output_scale
// for a product, lhs_scale / (rhs_scale x output_scale) for a quotient.
struct ProductRequantParams {
  std::int32_t lhs_offset = 0;
  std::int32_t rhs_offset = 0;
  std::int32_t output_offset = 0;
  std::int32_t multiplier = 0;
  std::int8_t shift = 0;

  [[nodiscard]] static npu_utils::Result<ProductRequantParams> create(
      std::int32_t lhs_offset, std::int32_t rhs_offset, std::int32_t output_offset,
      double lhs_scale, double rhs_scale, double output_scale);
  [[nodiscard]] static npu_utils::Result<ProductRequantParams> new_quotient(
      std::int32_t lhs_offset, std::int32_t rhs_offset, std::int32_t output_offset,
      double lhs_scale, double rhs_scale, double output_scale);
  friend bool operator==(const ProductRequantParams&, const ProductRequantParams&) = default;
};

// Two-input product with the real factor lhs_scale x rhs_scale / output_scale,
// kept unrounded.
struct ProductRescale {
  double factor = 0;
  std::int32_t lhs_offset = 0;
  std::int32_t rhs_offset = 0;
  std::int32_t output_offset = 0;

  static ProductRescale create(std::int32_t lhs_offset, std::int32_t rhs_offset,
                               std::int32_t output_offset, double lhs_scale, double rhs_scale,
                               double output_scale);
  friend bool operator==(const ProductRescale&, const ProductRescale&) = default;
};

// Quantised addition and subtraction, lhs being the operand with the larger
// scale: the rhs factor rhs_scale / (2 lhs_scale) (negated for a
// subtraction), the output factor 2 lhs_scale / (output_scale x 2^20)
// (negated for a swapped subtraction), and a headroom shift of 20.
struct SumRequantParams {
  std::int32_t rhs_multiplier = 0;
  std::int32_t output_multiplier = 0;
  std::int32_t lhs_offset = 0;
  std::int32_t rhs_offset = 0;
  std::int32_t output_offset = 0;
  std::int8_t rhs_shift = 0;
  std::int8_t output_shift = 0;
  std::uint8_t left_shift = 20;

  // lhs + rhs. Fails with "`lhs_scale({})` should be greater than or equal to
  // `rhs_scale({})`." unless lhs_scale >= rhs_scale (NaN fails too), and
  // with the failures of quantize_multiplier.
  [[nodiscard]] static npu_utils::Result<SumRequantParams> new_add(
      std::int32_t lhs_offset, std::int32_t rhs_offset, std::int32_t output_offset,
      double lhs_scale, double rhs_scale, double output_scale);
  // The operator's first operand minus its second; `swapped` tells that the
  // second operand (the larger scale) came in as lhs.
  [[nodiscard]] static npu_utils::Result<SumRequantParams> new_sub(
      std::int32_t lhs_offset, std::int32_t rhs_offset, std::int32_t output_offset, bool swapped,
      double lhs_scale, double rhs_scale, double output_scale);
  friend bool operator==(const SumRequantParams&, const SumRequantParams&) = default;
};

// The records of a quantised binary operator from its operands' and
// output's per-tensor element types. Addition and subtraction put the
// operand with the strictly larger scale first (`swapped` when that is the
// second one); multiplication keeps the order. A type that is not per-tensor
// quantised is an error.
struct SumOperands {
  SumRequantParams params;
  bool swapped = false;
};
[[nodiscard]] npu_utils::Result<SumOperands> quantized_add_params(
    const npu_ir_common::ElementType& lhs, const npu_ir_common::ElementType& rhs,
    const npu_ir_common::ElementType& output);
[[nodiscard]] npu_utils::Result<SumOperands> quantized_sub_params(
    const npu_ir_common::ElementType& lhs, const npu_ir_common::ElementType& rhs,
    const npu_ir_common::ElementType& output);
[[nodiscard]] npu_utils::Result<ProductRequantParams> quantized_mul_params(
    const npu_ir_common::ElementType& lhs, const npu_ir_common::ElementType& rhs,
    const npu_ir_common::ElementType& output);
// The product with the real factor (the second chip generation's rule).
[[nodiscard]] npu_utils::Result<ProductRescale> quantized_mul_rescale(
    const npu_ir_common::ElementType& lhs, const npu_ir_common::ElementType& rhs,
    const npu_ir_common::ElementType& output);
// The quotient lhs / rhs.
[[nodiscard]] npu_utils::Result<ProductRequantParams> quantized_div_params(
    const npu_ir_common::ElementType& lhs, const npu_ir_common::ElementType& rhs,
    const npu_ir_common::ElementType& output);

}  // namespace npu_alu

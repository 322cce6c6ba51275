// Builders of the requantisation records: the factor in f64, in the stated
// order, then its Q31 multiplier.
#include "npu-alu/src/requant_params.h"

#include <utility>

#include "npu-ir-common/src/element_type.h"
#include "npu-utils/src/printed.h"

namespace npu_alu {

using npu_utils::Result;

// Builds the two per-channel lists in step, so index c addresses the same output channel in both.
// The first channel that fails ends the build with its error. No weight scales give empty lists,
// and slice_index keeps its default of 0.
Result<ConvRequantParams> ConvRequantParams::create(std::span<const double> weight_scales,
                                                    std::int32_t input_offset,
                                                    std::vector<std::int32_t> filter_offsets,
                                                    std::int32_t output_offset, double input_scale,
                                                    double output_scale) {
  ConvRequantParams params;
  params.multiplier.reserve(weight_scales.size());
  params.left_shift.reserve(weight_scales.size());
  for (const double w : weight_scales) {
    // The product is formed before the division; another grouping can round differently in f64 and
    // so change the multiplier. With w = 0.5, an input scale of 0.5 and an output scale of 0.125,
    // the factor is 0.25 / 0.125 = 2.
    const double product = w * input_scale;
    // Written as a negated comparison so that NaN fails too; a product of zero passes.
    if (!(product >= 0)) return npu_utils::fail("assertion failed: input_product_scale >= 0.");
    const QuantizedMultiplier m = TRY(try_quantize_multiplier(product / output_scale));
    params.multiplier.push_back(m.multiplier);
    params.left_shift.push_back(m.shift);
  }
  // The filter offsets are taken over without comparing their count with that of the weight
  // scales.
  params.filter_offsets = std::move(filter_offsets);
  params.input_offset = input_offset;
  params.output_offset = output_offset;
  return params;
}

// Callable only on an rvalue, because it empties the record it is called on. A caller that serves
// several slices has to copy the record before each call but the last.
ConvRequantParams ConvRequantParams::with_slice_index(std::size_t index) && {
  ConvRequantParams moved = std::move(*this);
  moved.slice_index = index;
  return moved;
}

// An input scale of 0.5 and an output scale of 0.25 give the factor 2: one input step is worth two
// output steps.
Result<RequantParams> RequantParams::create(std::int32_t input_offset, std::int32_t output_offset,
                                            double input_scale, double output_scale) {
  const QuantizedMultiplier m = TRY(try_quantize_multiplier(input_scale / output_scale));
  return RequantParams{input_offset, output_offset, m.multiplier, m.shift};
}

Result<ProductRequantParams> ProductRequantParams::create(std::int32_t lhs_offset,
                                                          std::int32_t rhs_offset,
                                                          std::int32_t output_offset,
                                                          double lhs_scale, double rhs_scale,
                                                          double output_scale) {
  const QuantizedMultiplier m =
      TRY(try_quantize_multiplier((lhs_scale * rhs_scale) / output_scale));
  // The braces fill the fields in declaration order. The three offsets share one type, so
  // reordering them in the struct would mix them up without a compile error.
  return ProductRequantParams{lhs_offset, rhs_offset, output_offset, m.multiplier, m.shift};
}

// With lhs = lhs_scale x a and rhs = rhs_scale x b, the output is (a / b) x lhs_scale / (rhs_scale
// x output_scale). Scales 0.5, 0.25 and 0.5 give 0.5 / 0.125 = 4.
Result<ProductRequantParams> ProductRequantParams::new_quotient(std::int32_t lhs_offset,
                                                                std::int32_t rhs_offset,
                                                                std::int32_t output_offset,
                                                                double lhs_scale, double rhs_scale,
                                                                double output_scale) {
  const QuantizedMultiplier m =
      TRY(try_quantize_multiplier(lhs_scale / (rhs_scale * output_scale)));
  return ProductRequantParams{lhs_offset, rhs_offset, output_offset, m.multiplier, m.shift};
}

// Returns a plain record, not a Result, since no Q31 conversion takes place that could fail. The
// factor comes first in the braces, ahead of the offsets, as in the struct.
ProductRescale ProductRescale::create(std::int32_t lhs_offset, std::int32_t rhs_offset,
                                      std::int32_t output_offset, double lhs_scale,
                                      double rhs_scale, double output_scale) {
  return ProductRescale{(lhs_scale * rhs_scale) / output_scale, lhs_offset, rhs_offset,
                        output_offset};
}

namespace {

// With positive scales this order keeps the rhs factor r / (2 l) at one half or less in magnitude.
// Equal scales pass, and the negated comparison makes a NaN on either side fail.
Result<void> check_scale_order(double lhs_scale, double rhs_scale) {
  if (!(lhs_scale >= rhs_scale)) {
    return npu_utils::fail("`lhs_scale({})` should be greater than or equal to `rhs_scale({})`.",
                           npu_utils::display_f64(lhs_scale), npu_utils::display_f64(rhs_scale));
  }
  return {};
}

// The record from the signed factors: the lhs one (l, whose double is the
// intermediate unit) and the rhs one (r).
Result<SumRequantParams> sum_params(std::int32_t lhs_offset, std::int32_t rhs_offset,
                                    std::int32_t output_offset, double l, double r,
                                    double output_scale) {
  // The sum l a + r b is rewritten as twice x (a / 2 + b x r / twice). With l = 0.5, r = 0.25 and
  // an output scale of 0.5, twice is 1, the rhs factor 0.25 and the output factor 2^-19. For a = 4
  // and b = 8 the element rule gives 4 x 2^19 + 8 x 2^20 x 0.25 = 2^22, rescaled to 8, which is
  // 4.0 at the output scale.
  const double twice = l + l;
  const QuantizedMultiplier rhs = TRY(try_quantize_multiplier(r / twice));
  // 1048576 is 2^20 and undoes the headroom shift, so it must change together with left_shift
  // below.
  const QuantizedMultiplier out = TRY(try_quantize_multiplier(twice / (output_scale * 1048576.0)));
  SumRequantParams p;
  p.rhs_multiplier = rhs.multiplier;
  p.rhs_shift = rhs.shift;
  p.output_multiplier = out.multiplier;
  p.output_shift = out.shift;
  p.lhs_offset = lhs_offset;
  p.rhs_offset = rhs_offset;
  p.output_offset = output_offset;
  p.left_shift = 20;
  return p;
}

}  // namespace

Result<SumRequantParams> SumRequantParams::new_add(std::int32_t lhs_offset, std::int32_t rhs_offset,
                                                   std::int32_t output_offset, double lhs_scale,
                                                   double rhs_scale, double output_scale) {
  TRY(check_scale_order(lhs_scale, rhs_scale));
  return sum_params(lhs_offset, rhs_offset, output_offset, lhs_scale, rhs_scale, output_scale);
}

Result<SumRequantParams> SumRequantParams::new_sub(std::int32_t lhs_offset, std::int32_t rhs_offset,
                                                   std::int32_t output_offset, bool swapped,
                                                   double lhs_scale, double rhs_scale,
                                                   double output_scale) {
  // The check comes before the signs are applied, as it compares the scales themselves and not the
  // signed factors.
  TRY(check_scale_order(lhs_scale, rhs_scale));
  // The operand that is subtracted gets the minus sign. The rhs factor r / (2 l) is negative
  // either way, and only the sign of the output factor depends on `swapped`. Example: 8 at scale
  // 0.25 minus 2 at scale 0.5 is swapped, so l = -0.5 and r = 0.25. With an output scale of 0.5
  // the factors are -0.25 and -2^-19, and (2 x 2^19 - 8 x 2^18) x -2^-19 = 2, which is 1.0.
  const double l = swapped ? -lhs_scale : lhs_scale;
  const double r = swapped ? rhs_scale : -rhs_scale;
  return sum_params(lhs_offset, rhs_offset, output_offset, l, r, output_scale);
}

namespace {

struct ZeroPointScale {
  std::int32_t zero_point;
  double scale;
};

// The type is tested before its zero point and scale are read, so the builders below report an
// unsuitable type as an error naming it.
Result<ZeroPointScale> per_tensor(const npu_ir_common::ElementType& type) {
  if (!type.is_per_tensor_quantized()) {
    return npu_utils::fail("a quantised binary operation needs per-tensor quantised types, got {}",
                           type.name());
  }
  const auto [zero_point, scale] = type.zero_point_and_scale();
  return ZeroPointScale{zero_point, scale};
}

// Shared by addition and subtraction. The offsets in the record follow the swapped order, so the
// caller has to exchange the two tensors as well whenever `swapped` is set.
Result<SumOperands> sum_operands(const npu_ir_common::ElementType& lhs,
                                 const npu_ir_common::ElementType& rhs,
                                 const npu_ir_common::ElementType& output, bool subtract) {
  ZeroPointScale a = TRY(per_tensor(lhs));
  ZeroPointScale b = TRY(per_tensor(rhs));
  const ZeroPointScale out = TRY(per_tensor(output));
  // Strictly smaller, so equal scales keep their order. A NaN scale compares false here and is
  // then refused by the scale-order check.
  const bool swapped = a.scale < b.scale;
  // Zero point and scale move as a pair; exchanging the scales alone would apply each offset to
  // the wrong operand.
  if (swapped) std::swap(a, b);
  SumRequantParams params =
      subtract ? TRY(SumRequantParams::new_sub(a.zero_point, b.zero_point, out.zero_point, swapped,
                                               a.scale, b.scale, out.scale))
               : TRY(SumRequantParams::new_add(a.zero_point, b.zero_point, out.zero_point, a.scale,
                                               b.scale, out.scale));
  return SumOperands{params, swapped};
}

}  // namespace

Result<SumOperands> quantized_add_params(const npu_ir_common::ElementType& lhs,
                                         const npu_ir_common::ElementType& rhs,
                                         const npu_ir_common::ElementType& output) {
  return sum_operands(lhs, rhs, output, false);
}

// The record already carries the sign of a swapped subtraction, so the caller exchanges the
// operands but must not negate the result.
Result<SumOperands> quantized_sub_params(const npu_ir_common::ElementType& lhs,
                                         const npu_ir_common::ElementType& rhs,
                                         const npu_ir_common::ElementType& output) {
  return sum_operands(lhs, rhs, output, true);
}

// No operand exchange is needed, since the product of the scales is the same in either order.
// Types are examined as lhs, rhs, output, and the first unsuitable one decides the error.
Result<ProductRequantParams> quantized_mul_params(const npu_ir_common::ElementType& lhs,
                                                  const npu_ir_common::ElementType& rhs,
                                                  const npu_ir_common::ElementType& output) {
  const ZeroPointScale a = TRY(per_tensor(lhs));
  const ZeroPointScale b = TRY(per_tensor(rhs));
  const ZeroPointScale out = TRY(per_tensor(output));
  return ProductRequantParams::create(a.zero_point, b.zero_point, out.zero_point, a.scale, b.scale,
                                      out.scale);
}

// Fails only for a type that is not per-tensor quantised, because building the real factor has no
// failure of its own.
Result<ProductRescale> quantized_mul_rescale(const npu_ir_common::ElementType& lhs,
                                             const npu_ir_common::ElementType& rhs,
                                             const npu_ir_common::ElementType& output) {
  const ZeroPointScale a = TRY(per_tensor(lhs));
  const ZeroPointScale b = TRY(per_tensor(rhs));
  const ZeroPointScale out = TRY(per_tensor(output));
  return ProductRescale::create(a.zero_point, b.zero_point, out.zero_point, a.scale, b.scale,
                                out.scale);
}

// The operand order is kept whatever the scales are, as exchanging them would give the inverse
// quotient.
Result<ProductRequantParams> quantized_div_params(const npu_ir_common::ElementType& lhs,
                                                  const npu_ir_common::ElementType& rhs,
                                                  const npu_ir_common::ElementType& output) {
  const ZeroPointScale a = TRY(per_tensor(lhs));
  const ZeroPointScale b = TRY(per_tensor(rhs));
  const ZeroPointScale out = TRY(per_tensor(output));
  return ProductRequantParams::new_quotient(a.zero_point, b.zero_point, out.zero_point, a.scale,
                                            b.scale, out.scale);
}

}  // namespace npu_alu

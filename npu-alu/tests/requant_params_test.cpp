/*
 * Tests the records that turn floating-point scales into integer multipliers and shifts for
 * convolution, rescaling, products, quotients and sums. A factor is stored as multiplier / 2^31 x
 * 2^shift, and the scales are mostly powers of two so that the expected integers are exact. The
 * tests also pin which error a bad factor produces, and how addition and subtraction of two
 * element types order their operands before the sum record is built.
 */
#include "npu-alu/src/requant_params.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "npu-ir-common/src/element_type.h"

namespace npu_alu {
namespace {

TEST(ConvRequantParams, PerChannelMultipliers) {
  const double weights[] = {0.25, 0.5, 0.0};
  // A channel's factor is input scale x weight scale / output scale. 0.5 x 0.25 / 0.125 = 1,
  // stored as one half with shift 1; the second channel gives 2, hence shift 2; a zero weight
  // scale gives zero for both.
  auto p = ConvRequantParams::create(weights, 3, {1, 2, 3}, -7, 0.5, 0.125);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->multiplier, (std::vector<std::int32_t>{1073741824, 1073741824, 0}));
  EXPECT_EQ(p->left_shift, (std::vector<std::int8_t>{1, 2, 0}));
  EXPECT_EQ(p->filter_offsets, (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_EQ(p->input_offset, 3);
  EXPECT_EQ(p->output_offset, -7);
  EXPECT_EQ(p->slice_index, 0u);
  const auto* before = p->multiplier.data();
  // Called on an rvalue, so the vectors are handed over and the buffer address noted above must
  // survive. p should not be read after this.
  ConvRequantParams sliced = std::move(*p).with_slice_index(5);
  EXPECT_EQ(sliced.slice_index, 5u);
  EXPECT_EQ(sliced.multiplier.data(), before);  // moved, not copied
  // No channels is valid input and gives empty vectors, not an error.
  auto empty = ConvRequantParams::create({}, 0, {}, 0, 1.0, 1.0);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->multiplier.empty() && empty->left_shift.empty());
}

TEST(ConvRequantParams, NegativeOrNaNProductsAndUnrepresentableFactorsAreErrors) {
  // One bad channel fails the whole record, even though the first channel here is valid.
  const double negative[] = {0.5, -1.0};
  EXPECT_EQ(ConvRequantParams::create(negative, 0, {}, 0, 0.5, 1.0).error().message(),
            "assertion failed: input_product_scale >= 0.");
  // Any ordered comparison with NaN is false, so NaN fails the same check as a negative product.
  const double nan[] = {std::numeric_limits<double>::quiet_NaN()};
  EXPECT_EQ(ConvRequantParams::create(nan, 0, {}, 0, 0.5, 1.0).error().message(),
            "assertion failed: input_product_scale >= 0.");
  // Dividing by an output scale of zero gives infinity, which passes the sign check and is stopped
  // by the bound on the mantissa.
  const double one[] = {1.0};
  EXPECT_EQ(ConvRequantParams::create(one, 0, {}, 0, 1.0, 0.0).error().message(),
            "assertion failed: q <= (1 << 31)");
  // 1e100 / 1e-100 = 1e200 is finite but would need a shift of 665, far outside the int8_t range
  // of left_shift.
  EXPECT_EQ(ConvRequantParams::create(one, 0, {}, 0, 1e100, 1e-100).error().message(),
            "called `Result::unwrap()` on an `Err` value");
}

TEST(RequantRecords, FactorsInTheirOrder) {
  // 0.02 / 0.01 = 2, stored as one half with shift 2.
  const auto r = RequantParams::create(3, -5, 0.02, 0.01).value();
  EXPECT_EQ(r, (RequantParams{3, -5, 1073741824, 2}));
  const auto product = ProductRequantParams::create(1, 2, 3, 1.0, 2.0, 0.25).value();
  EXPECT_EQ(product, (ProductRequantParams{1, 2, 3, 1073741824, 4}));  // 8.0
  // The quotient divides by both the right and the output scale: 1 / (2 x 0.25) = 2, where the
  // product above gives 1 x 2 / 0.25 = 8.
  const auto quotient = ProductRequantParams::new_quotient(1, 2, 3, 1.0, 2.0, 0.25).value();
  EXPECT_EQ(quotient, (ProductRequantParams{1, 2, 3, 1073741824, 2}));  // 2.0
  const auto rescale = ProductRescale::create(4, 5, 6, 0.1, 0.2, 0.3);
  // Exact comparison of doubles: another grouping of the same operations could round differently
  // in the last bit.
  EXPECT_EQ(rescale.factor, (0.1 * 0.2) / 0.3);
  EXPECT_EQ(rescale.lhs_offset, 4);
  EXPECT_EQ(rescale.output_offset, 6);
  // NaN and infinite factors are errors, whichever record they reach.
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(RequantParams::create(0, 0, nan, 1.0).error().message(), kNanFactor);
  // NaN also arises from ordinary-looking scales: 0 / 0 here, infinity x 0 and 0 / 0 in the
  // product and quotient below.
  EXPECT_EQ(RequantParams::create(0, 0, 0.0, 0.0).error().message(), kNanFactor);
  EXPECT_EQ(ProductRequantParams::create(0, 0, 0, inf, 0.0, 1.0).error().message(), kNanFactor);
  EXPECT_EQ(ProductRequantParams::new_quotient(0, 0, 0, 0.0, 0.0, 1.0).error().message(),
            kNanFactor);
  EXPECT_EQ(SumRequantParams::new_add(0, 0, 0, 0.5, 0.5, nan).error().message(), kNanFactor);
  // 1 / 0 is infinity and not NaN, so these cases check only that creation fails, not the message.
  EXPECT_FALSE(RequantParams::create(0, 0, 1.0, 0.0).has_value());
  EXPECT_FALSE(RequantParams::create(0, 0, inf, 1.0).has_value());
  EXPECT_FALSE(RequantParams::create(0, 0, -inf, 1.0).has_value());
}

TEST(SumRequantParams, AddAndSubtract) {
  const auto add = SumRequantParams::new_add(1, 2, 3, 0.5, 0.5, 0.25).value();
  // The right operand is scaled against twice the left scale: 0.5 / (2 x 0.5) = 1/2, which needs
  // no shift.
  EXPECT_EQ(add.rhs_multiplier, 1 << 30);  // exactly one half
  EXPECT_EQ(add.rhs_shift, 0);
  // 2 x 0.5 / (0.25 x 2^20) = 2^-18
  EXPECT_EQ(add.output_multiplier, 1 << 30);
  EXPECT_EQ(add.output_shift, -17);
  EXPECT_EQ(add.left_shift, 20);
  EXPECT_EQ(add.lhs_offset, 1);
  EXPECT_EQ(add.rhs_offset, 2);
  EXPECT_EQ(add.output_offset, 3);

  const auto sub = SumRequantParams::new_sub(1, 2, 3, false, 0.5, 0.25, 0.25).value();
  // Subtraction is an addition with a negated right multiplier. The magnitude 0.25 is one half
  // with shift -1.
  EXPECT_EQ(sub.rhs_multiplier, -(1 << 30));  // -0.25 / 1.0
  EXPECT_EQ(sub.rhs_shift, -1);
  EXPECT_GT(sub.output_multiplier, 0);
  // With swapped operands the record computes the difference the wrong way round, and a negative
  // output multiplier turns it back: a - b = -(b - a). The right multiplier and both shifts stay
  // as they were.
  const auto swapped = SumRequantParams::new_sub(1, 2, 3, true, 0.5, 0.25, 0.25).value();
  EXPECT_EQ(swapped.rhs_multiplier, -(1 << 30));
  EXPECT_EQ(swapped.rhs_shift, -1);
  EXPECT_EQ(swapped.output_multiplier, -sub.output_multiplier);
  EXPECT_EQ(swapped.output_shift, sub.output_shift);

  // The left scale must be the larger or equal one; callers have to order the operands first, as
  // the element-type functions below do.
  EXPECT_EQ(SumRequantParams::new_add(0, 0, 0, 0.25, 0.5, 1.0).error().message(),
            "`lhs_scale(0.25)` should be greater than or equal to `rhs_scale(0.5)`.");
  EXPECT_EQ(SumRequantParams::new_sub(0, 0, 0, false, std::nan(""), 0.5, 1.0).error().message(),
            "`lhs_scale(NaN)` should be greater than or equal to `rhs_scale(0.5)`.");
}

TEST(BinaryOperatorParams, FromElementTypes) {
  using npu_ir_common::ElementType;
  const ElementType small = ElementType::int8_from_scale(4, 0.5).value();
  const ElementType large = ElementType::int8_from_scale(-6, 1.0).value();
  const ElementType out = ElementType::int8_from_scale(1, 0.25).value();
  // The left operand has the smaller scale, so the operands trade places, and their offsets move
  // with their scales: -6 comes first, then 4.
  const auto add = quantized_add_params(small, large, out).value();
  EXPECT_TRUE(add.swapped);
  EXPECT_EQ(add.params, SumRequantParams::new_add(-6, 4, 1, 1.0, 0.5, 0.25).value());
  const auto sub = quantized_sub_params(small, large, out).value();
  EXPECT_TRUE(sub.swapped);
  // Subtraction is not symmetric, so the swap must also be passed on to new_sub; for addition,
  // reordering the arguments is enough.
  EXPECT_EQ(sub.params, SumRequantParams::new_sub(-6, 4, 1, true, 1.0, 0.5, 0.25).value());
  EXPECT_FALSE(quantized_sub_params(large, small, out).value().swapped);
  EXPECT_FALSE(quantized_add_params(large, large, out).value().swapped);  // equal: order kept
  // A product has no ordering requirement, so offsets and scales keep the order of the call.
  EXPECT_EQ(quantized_mul_params(small, large, out).value(),
            ProductRequantParams::create(4, -6, 1, 0.5, 1.0, 0.25).value());
  EXPECT_FALSE(quantized_mul_params(small, ElementType(npu_ir_common::ElementKind::Float32), out));
}

}  // namespace
}  // namespace npu_alu

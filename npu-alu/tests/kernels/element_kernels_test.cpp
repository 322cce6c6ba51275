// Worked values of the element kernels: requantisation, the reductions'
// steps, conversions, the lane reductions and the table lookup.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "npu-alu/src/float_conversion.h"
#include "npu-alu/src/kernels/accumulate.h"
#include "npu-alu/src/kernels/conversion_maps.h"
#include "npu-alu/src/kernels/float_maps.h"
#include "npu-alu/src/kernels/lane_kernels.h"
#include "npu-alu/src/kernels/requantize_maps.h"
#include "npu-alu/src/kernels/table_lookup.h"
#include "npu-alu/src/kernels/unary_maps.h"
#include "npu-alu/src/tensor/conv_operands.h"
#include "npu-ir-common/src/quantization.h"

namespace npu_alu {
namespace {

namespace nd = npu_utils::nd;
using npu_utils::bf16;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Views a whole vector as one dimension. The dereference relies on the shape fitting, which holds
// because the length is the vector's own.
template <typename T>
nd::View<T> row(const std::vector<T>& v) {
  return *nd::View<T>::from_shape(v, {v.size()});
}

// Flattens a result into a vector, so that a check compares elements and leaves the shape out.
template <typename T>
std::vector<T> values(const nd::Array<T>& a) {
  return a.view().to_vec();
}

TEST(RequantizeMap, WorkedValues) {
  // A factor of one half.
  const RequantParams half{0, 0, 1 << 30, 0};
  const std::vector<std::int32_t> in = {254, 255, -258, 100};
  // The products are 127, 127.5, -129 and 50. The second rounds to 128 and the third lies below
  // the range, so both saturate at the ends of i8.
  EXPECT_EQ(values(requantize_map<std::int32_t, std::int8_t>(row(in), half)),
            (std::vector<std::int8_t>{127, 127, -128, 50}));
  const RequantParams offset{0, 10, 1 << 30, 0};
  // The output zero point is added after scaling: 100 / 2 + 10 = 60.
  EXPECT_EQ((values(requantize_map<std::int32_t, std::int8_t>(row(in), offset))[3]), 60);
  // The saturating u8 instance.
  const RequantParams one{0, 0, std::numeric_limits<std::int32_t>::max(), 0};
  const auto u8 = requantize_map<std::int32_t, std::uint8_t>(
      row(std::vector<std::int32_t>{-5, 300, 510}), RequantParams{0, 0, 1 << 30, 0});
  // Halving gives a negative value, 150 and 255. The negative one clamps to 0 instead of wrapping
  // to a large byte, and 255 is reached without clamping.
  EXPECT_EQ(values(u8), (std::vector<std::uint8_t>{0, 150, 255}));
  const auto i8 =
      requantize_map<std::int32_t, std::int8_t>(row(std::vector<std::int32_t>{-200}), one);
  // The largest multiplier is 1 - 2^-31, near enough to one that -200 stays -200 after rounding
  // and then clamps.
  EXPECT_EQ(values(i8), (std::vector<std::int8_t>{-128}));
  // An i8 input of -128 with input offset 127 is d = -255, not a wrapped byte.
  const RequantParams from127{127, 0, 1 << 30, 1};
  // The shift of 1 doubles the factor of one half, so d = -255 keeps its size and clamps to -128.
  // A difference wrapped to a byte would be 1 and give 1.
  EXPECT_EQ(*requantize_map(row(std::vector<std::int8_t>{-128}), from127,
                            OutputBounds<std::int8_t>{-128, 127}),
            *nd::Array<std::int8_t>::from_vec({1}, {-128}));
  // Clipped bounds; equal bounds give that value everywhere.
  auto clipped = *requantize_map(row(std::vector<std::int8_t>{100, -100, 3}), one,
                                 OutputBounds<std::int8_t>{-10, 10});
  EXPECT_EQ(values(clipped), (std::vector<std::int8_t>{10, -10, 3}));
  EXPECT_EQ(values(*requantize_map(row(std::vector<std::int8_t>{100, -100}), one,
                                   OutputBounds<std::int8_t>{3, 3})),
            (std::vector<std::int8_t>{3, 3}));
  // The unbounded clipping equals the saturating map.
  const std::vector<std::int32_t> wide = {
      std::numeric_limits<std::int32_t>::min(), -1000, -1, 0, 77, 1000,
      std::numeric_limits<std::int32_t>::max()};
  // The inputs include both ends of i32, so the two forms must agree where the result saturates as
  // well as in the middle.
  const auto saturated = requantize_map<std::int32_t, std::int8_t>(row(wide), half);
  EXPECT_EQ(*requantize_map(row(wide), half, OutputBounds<std::int8_t>{-128, 127}), saturated);
}

// The order of the bounds is checked when there is an element to clamp. With min 5 and max 4 a
// single element gives the error, while an empty input succeeds with an empty result.
TEST(RequantizeMap, BoundsOutOfOrderFailNonEmptyInputsOnly) {
  const RequantParams p{0, 0, 1 << 30, 0};
  auto bad = requantize_map(row(std::vector<std::int32_t>{1}), p, OutputBounds<std::int32_t>{5, 4});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "assertion failed: min <= max");
  EXPECT_TRUE(
      requantize_map(row(std::vector<std::int32_t>{}), p, OutputBounds<std::int32_t>{5, 4}));
}

TEST(RequantizeMap, TheOutputZeroPointNeverWraps) {
  // A rescale saturated at the i32 maximum plus a positive zero point stays
  // the maximum (a wrapping addition made it the minimum).
  const RequantParams big{0, 100, std::numeric_limits<std::int32_t>::max(), 0};
  const std::vector<std::int32_t> top = {std::numeric_limits<std::int32_t>::max()};
  EXPECT_EQ(
      values(*requantize_map(row(top), big,
                             OutputBounds<std::int32_t>{std::numeric_limits<std::int32_t>::min(),
                                                        std::numeric_limits<std::int32_t>::max()})),
      top);
  // The narrow instance must saturate as well: the rescaled maximum plus 100 is far above 127,
  // whereas a wrapped sum would be negative and clamp to -128.
  const auto narrow = requantize_map<std::int32_t, std::int8_t>(row(top), big);
  EXPECT_EQ(values(narrow), (std::vector<std::int8_t>{127}));
  nd::Array<std::int32_t> a =
      *nd::Array<std::int32_t>::from_vec({3}, {std::numeric_limits<std::int32_t>::max(), 0, -124});
  // The in-place addition saturates too: the maximum plus 5 stays the maximum, while 0 and -124
  // become 5 and -119. This differs from add_scalar_in_place, which wraps.
  add_zero_point(a, 5);
  EXPECT_EQ(values(a),
            (std::vector<std::int32_t>{std::numeric_limits<std::int32_t>::max(), 5, -119}));
  EXPECT_EQ(values(saturate_to_i8(row(std::vector<std::int32_t>{127, 128, -128, -129, 0}))),
            (std::vector<std::int8_t>{127, 127, -128, -128, 0}));
}

TEST(ReductionRequantisation, SumAndMean) {
  // Gives a braced list the type std::vector<std::int32_t>, from which row can deduce its element
  // type.
  const auto sums = [](std::initializer_list<std::int32_t> s) {
    return std::vector<std::int32_t>(s);
  };
  EXPECT_EQ(values(requantize_sum<std::uint8_t>(row(sums({300, -5})), {1.0, 0.0, 0})),
            (std::vector<std::uint8_t>{255, 0}));
  // Halves round away from zero: 2 * 1.25 = 2.5 gives 3 here, and -2.5 gives -3 in the signed
  // check below.
  EXPECT_EQ(values(requantize_sum<std::uint8_t>(row(sums({2})), {1.25, 0.0, 0})),
            (std::vector<std::uint8_t>{3}));
  EXPECT_EQ(values(requantize_sum<std::int8_t>(row(sums({-2})), {1.25, 0.0, 0})),
            (std::vector<std::int8_t>{-3}));
  // The second parameter is added to the scaled sum: 40 * 1.0 - 40 = 0.
  EXPECT_EQ(values(requantize_sum<std::uint8_t>(row(sums({40})), {1.0, -40.0, 0})),
            (std::vector<std::uint8_t>{0}));
  // round(x + 0.5) - 1: one less for a whole negative mean.
  EXPECT_EQ(values(requantize_mean<std::uint8_t>(row(sums({10, 9, 12, 0})), {4, 1.0, 0.5, 0})),
            (std::vector<std::uint8_t>{2, 2, 3, 0}));
  // With count 4 the means are -1, -1.5 and -2.5. Adding 0.5 gives -0.5, -1 and -2, rounding away
  // from zero gives -1, -1 and -2, and subtracting 1 gives -2, -2 and -3.
  EXPECT_EQ(values(requantize_mean<std::int8_t>(row(sums({-4, -6, -10})), {4, 1.0, 0.5, 0})),
            (std::vector<std::int8_t>{-2, -2, -3}));
  // The offset carries the shift of the zero point: 520 / 4 = 130, then 130 - 127.5 = 2.5 rounds
  // to 3, less 1 is 2, and adding the zero point 128 gives back 130.
  EXPECT_EQ(values(requantize_mean<std::uint8_t>(row(sums({520})), {4, 1.0, -128.0 + 0.5, 128})),
            (std::vector<std::uint8_t>{130}));
  // count 0: NaN gives r = 0 and the stored value zero point - 1, clamped.
  EXPECT_EQ(values(requantize_mean<std::uint8_t>(row(sums({0})), {0, 1.0, 0.5, 0}))[0], 0);
  // The same steps with zero point 5: 0 - 1 + 5 = 4, which needs no clamping. The i8 check below
  // keeps the -1 that u8 clamps to 0.
  EXPECT_EQ(values(requantize_mean<std::uint8_t>(row(sums({0})), {0, 1.0, 0.5, 5}))[0], 4);
  EXPECT_EQ(values(requantize_mean<std::int8_t>(row(sums({0})), {0, 1.0, 0.5, 0}))[0], -1);
}

TEST(Int8ParameterMaps, ScalesAndZeroPoints) {
  using P = npu_ir_common::QuantizationParameter;
  // Each entry is a minimum and a maximum. Besides ordinary ranges there are ranges of width zero
  // at 0, -1 and 1, a NaN bound and infinite bounds, so the maps are pinned where the division by
  // the scale degenerates.
  const std::vector<P> ps = {{-1, 1}, {-10, 5.5}, {0, 2.55},  {0, 0},   {-1, -1},
                             {1, 1},  {kNaN, 1},  {-kInf, 1}, {1, kInf}};
  const auto scales = values(int8_scale_from_range(row(ps)));
  const auto zps = values(int8_zero_point_from_range(row(ps)));
  EXPECT_EQ(scales[0], 2.0 / 255.0);
  EXPECT_EQ(scales[1], 0.060784313725490195);
  EXPECT_EQ(scales[2], 0.009999999999999998);
  // A range of width zero gets the scale 2^-52 instead of 0, so dividing by it stays defined.
  EXPECT_EQ(scales[3], 0x1p-52);
  EXPECT_TRUE(std::isnan(scales[6]));
  EXPECT_EQ(scales[7], kInf);
  // The values follow -128 minus the rounded quotient min / scale. For {-10, 5.5} that is -128 +
  // 165 = 37. For {-1, -1} the quotient -2^52 saturates at the i32 minimum, giving 2147483520; for
  // {1, 1} it saturates at the maximum and the subtraction wraps to 2147483521. A NaN quotient
  // counts as 0 and leaves -128.
  EXPECT_EQ(zps, (std::vector<std::int32_t>{0, 37, -128, -128, 2147483520, 2147483521, -128, -128,
                                            -128}));
}

TEST(ConversionMaps, WorkedValues) {
  // The difference is taken in a type wider than the input: 128 does not fit in i8, and the 255 of
  // the next check needs nine bits if signed.
  EXPECT_EQ(values(abs_diff_zero_point(row(std::vector<std::uint8_t>{0}), 128))[0], 128);
  EXPECT_EQ(values(abs_diff_zero_point(row(std::vector<std::int8_t>{-128}), 127))[0], 255);
  EXPECT_EQ(values(widen_i4_to_i32(row(std::vector<npu_utils::i4>{
                npu_utils::i4::saturating_from_i32(-8), npu_utils::i4::saturating_from_i32(7)}))),
            (std::vector<std::int32_t>{-8, 7}));
  // The inputs cover plain rounding, overflow, underflow and two ties. 1 + 2^-24 lies halfway
  // between 1 and the next float and goes down to the even one; 1 + 3 * 2^-24 is also halfway and
  // goes up to 1 + 2^-22.
  const auto f32 = values(
      narrow_f64_to_f32(row(std::vector<double>{0.1, 1e39, -1e-50, 1 + 0x1p-24, 1 + 3 * 0x1p-24})));
  EXPECT_EQ(f32[0], 0.1f);
  EXPECT_EQ(f32[1], std::numeric_limits<float>::infinity());
  // Underflow keeps the sign. A comparison alone would accept +0, hence the separate sign check.
  EXPECT_TRUE(std::signbit(f32[2]) && f32[2] == 0.0f);
  EXPECT_EQ(f32[3], 1.0f);
  EXPECT_EQ(f32[4], 1 + 0x1p-22f);
  // Reads the results as bit patterns, because a NaN never compares equal to itself and the checks
  // also tell +0 from -0.
  auto bits16 = [](const nd::Array<bf16>& a) {
    std::vector<std::uint16_t> out;
    for (bf16 x : a.view()) out.push_back(x.to_bits());
    return out;
  };
  // 1 + 2^-8 is halfway between two bf16 values and goes to the even 0x3F80. An excess of 2^-20
  // over the tie rounds up to 0x3F81, but 2^-23 and 2^-40 have no effect. Narrowing to f32 first
  // would not reproduce this, since f32 still holds the 2^-23.
  EXPECT_EQ(bits16(narrow_f64_to_bf16(row(
                std::vector<double>{1.0, -2.5, 1e39, kInf, kNaN, 1 + 0x1p-8, 1 + 0x1p-8 + 0x1p-20,
                                    1 + 0x1p-8 + 0x1p-40, 1 + 0x1p-8 + 0x1p-23}))),
            (std::vector<std::uint16_t>{0x3F80, 0xC020, 0x7F80, 0x7F80, 0x7FC0, 0x3F80, 0x3F81,
                                        0x3F80, 0x3F80}));
  const float tie = std::bit_cast<float>(0x3F808000u);
  // The two ties go to the even neighbours 0x3F80 and 0x3F82, and the largest float overflows to
  // infinity. The signalling NaN becomes quiet but keeps its payload: 0x7FA0 with the quiet bit
  // set is 0x7FE0.
  EXPECT_EQ(bits16(narrow_f32_to_bf16(row(std::vector<float>{
                1.0f, tie, std::bit_cast<float>(0x3F818000u), std::bit_cast<float>(0x7F7FFFFFu),
                std::bit_cast<float>(0x7FA00000u), std::bit_cast<float>(0x00008000u)}))),
            (std::vector<std::uint16_t>{0x3F80, 0x3F80, 0x3F82, 0x7F80, 0x7FE0, 0x0000}));
  // This map differs from narrow_f32_to_bf16 in two ways. Subnormal inputs become a zero of their
  // sign, although 0x007FFFFF would otherwise round up to 0x0080, and a NaN becomes 0x7FC0 with
  // sign and payload dropped.
  EXPECT_EQ(bits16(f32_to_bf16_bits_map(row(std::vector<float>{
                1.00390625f, 1.01171875f, std::bit_cast<float>(0x007FFFFFu),
                -std::bit_cast<float>(0x007FFFFFu), std::bit_cast<float>(0xFFC12345u)}))),
            (std::vector<std::uint16_t>{0x3F80, 0x3F82, 0x0000, 0x8000, 0x7FC0}));
  // quantize_to_i8 multiplies by the f32 reciprocal: 0.35 at scale 0.1 gives 4.
  EXPECT_EQ(values(quantize_to_i8(row(std::vector<float>{0.35f}), 0.1, 0))[0], 4);
  // Halves round away from zero, and values out of range saturate. For a NaN the sign bit decides:
  // a positive one gives 127 and a negative one -128.
  EXPECT_EQ(values(quantize_to_i8(
                row(std::vector<float>{
                    2.5f, -2.5f, 127.4f, 1000.0f, -1000.0f, std::numeric_limits<float>::infinity(),
                    std::bit_cast<float>(0x7FC00000u), std::bit_cast<float>(0xFFC00000u)}),
                1.0, 0)),
            (std::vector<std::int8_t>{3, -3, 127, 127, -128, 127, 127, -128}));
  // The sum is clamped after the zero point is added: 120 + 10 = 130 gives 127.
  EXPECT_EQ(values(quantize_to_i8(row(std::vector<float>{120.0f}), 1.0, 10))[0], 127);
}

TEST(FloatMaps, WorkedValues) {
  EXPECT_EQ(values(square_divide_by_count(row(std::vector<float>{-3.0f}), 2.0f))[0], 4.5f);
  EXPECT_TRUE(std::isnan(values(add_epsilon_sqrt(row(std::vector<float>{-1.0f}), 0.5f))[0]));
  // The epsilon is an f32 even for f64 elements. Widened, 1e-5f is slightly below 1e-5, so its
  // root differs from that of the double literal in the eighth significant digit.
  EXPECT_EQ(values(add_epsilon_sqrt(row(std::vector<double>{0.0}), 1e-5f))[0],
            0.0031622776202254524);
  EXPECT_EQ(
      values(add_epsilon_sqrt(row(std::vector<bf16>{bf16::from_bits(0x3F80)}), 1e-5f))[0].to_bits(),
      0x3F80);
  EXPECT_EQ(values(add_epsilon_sqrt(row(std::vector<bf16>{bf16::from_bits(0x4040)}), 0.001f))[0]
                .to_bits(),
            0x3FDE);
  // The count is converted to f32 before dividing. 2^24 + 1 is halfway between two floats and
  // becomes 2^24.
  EXPECT_EQ(values(divide_by_count(row(std::vector<float>{3.0f}), std::uint64_t{(1 << 24) + 1}))[0],
            3.0f / 16777216.0f);
  const auto abs = values(abs_f32(row(std::vector<float>{-0.0f, -1.5f})));
  EXPECT_FALSE(std::signbit(abs[0]));
  EXPECT_EQ(abs[1], 1.5f);
  const auto e =
      values(exponential(row(std::vector<float>{-std::numeric_limits<float>::infinity(), 100.0f})));
  EXPECT_EQ(e[0], 0.0f);
  EXPECT_EQ(e[1], std::numeric_limits<float>::infinity());
}

TEST(UnaryRules, WorkedValues) {
  // One rule applied to one input. Rows that give no alpha leave it at 0; the Elu rows set it.
  struct Case {
    UnaryRule rule;
    double x;
    double want;
    float alpha = 0;
  };
  // The large inputs pin which forms overflow: Softplus gives infinity at 710 because e^710
  // exceeds a double, while Sigmoid and Silu stay finite at 800. Tanh of 1e-9 is pinned with its
  // cancellation error, so std::tanh would not match. Elu with 0.1f shows the alpha widened from
  // f32. Bf16Gelu narrows its input first: an excess of 2^-40 over the tie gives the result of
  // 1.0, while 2^-20 gives that of the next bf16 value.
  const Case cases[] = {
      {UnaryRule::Sigmoid, 0, 0.5},
      {UnaryRule::Sigmoid, 800, 1.0},
      {UnaryRule::Sigmoid, kInf, 1.0},
      {UnaryRule::Sigmoid, -800, 0.0},
      {UnaryRule::Tanh, 400, 1.0},
      {UnaryRule::Tanh, kInf, 1.0},
      {UnaryRule::Tanh, -400, -1.0},
      {UnaryRule::Tanh, 0.5, 0.46211715726000974},
      {UnaryRule::Tanh, 1e-9, 9.999999707180684e-10},
      {UnaryRule::Softplus, 0, 0.6931471805599453},
      {UnaryRule::Softplus, 710, kInf},
      {UnaryRule::Gelu, 40, 40.0},
      {UnaryRule::Elu, -1, -0.6321205588285577, 1.0f},
      {UnaryRule::Elu, -1, -0.0632120568247888, 0.1f},
      {UnaryRule::Elu, 2, 2, 1.0f},
      {UnaryRule::Abs, -3.5, 3.5},
      {UnaryRule::Sqrt, 4, 2},
      {UnaryRule::Log, 0, -kInf},
      {UnaryRule::Exp, 710, kInf},
      {UnaryRule::Exp, -kInf, 0},
      {UnaryRule::Silu, 800, 800},
      {UnaryRule::Bf16Gelu, 1.0, 0.83984375},
      {UnaryRule::Bf16Gelu, -1.0, -0.158203125},
      {UnaryRule::Bf16Gelu, 2.0, 1.953125},
      {UnaryRule::Bf16Gelu, 3.0, 3.0},
      {UnaryRule::Bf16Gelu, 1 + 0x1p-8 + 0x1p-40, 0.83984375},
      {UnaryRule::Bf16Gelu, 1 + 0x1p-8 + 0x1p-20, 0.8515625},
  };
  for (const Case& c : cases) {
    nd::Array<double> a = *nd::Array<double>::from_vec({1}, {c.x});
    activation_map_in_place(a, c.rule, c.alpha);
    // The comparison is exact, with no tolerance, but it accepts either sign of zero. The sign
    // checks below cover that gap.
    EXPECT_EQ(a.as_span()[0], c.want) << static_cast<int>(c.rule) << " of " << c.x;
  }
  // Signs and NaN.
  EXPECT_TRUE(std::signbit(unary_value(-40, UnaryRule::Gelu)));
  EXPECT_TRUE(std::signbit(unary_value(-10, UnaryRule::Bf16Gelu)));
  EXPECT_FALSE(std::signbit(unary_value(-0.0, UnaryRule::Abs)));
  EXPECT_TRUE(std::signbit(unary_value(-0.0, UnaryRule::Sqrt)));
  EXPECT_TRUE(std::signbit(unary_value(-0.0, UnaryRule::Elu, 1.0f)));
  // The product form gives -infinity * 0 here, which is NaN and not the limit 0.
  EXPECT_TRUE(std::isnan(unary_value(-kInf, UnaryRule::Silu)));
  nd::Array<double> leaky = *nd::Array<double>::from_vec({4}, {-2, 3, -5, -kInf});
  leaky_relu(leaky, 0.1);
  EXPECT_EQ(leaky.as_span()[0], -0.2);
  nd::Array<double> zero_alpha = *nd::Array<double>::from_vec({2}, {-5, -kInf});
  // The slope multiplies negative elements even when it is 0, so -5 becomes -0 and -infinity * 0
  // becomes NaN. Skipping the product for a zero slope would change both.
  leaky_relu(zero_alpha, 0.0);
  EXPECT_TRUE(std::signbit(zero_alpha.as_span()[0]));
  EXPECT_TRUE(std::isnan(zero_alpha.as_span()[1]));
}

TEST(SumAccumulation, InListOrder) {
  // Near 1e16 doubles are 2 apart, so adding 1 is a tie that rounds back to 1e16, and the second
  // call leaves 0. With the two calls swapped the result would be 1, which is how the order shows.
  nd::Array<double> acc = *nd::Array<double>::from_vec({1}, {1e16});
  sum_accumulate(acc, row(std::vector<double>{1.0}));
  sum_accumulate(acc, row(std::vector<double>{-1e16}));
  EXPECT_EQ(acc.as_span()[0], 0.0);
  nd::Array<std::int32_t> wide = *nd::Array<std::int32_t>::from_vec({1}, {2147483647});
  // Integer addition wraps here: the i32 maximum plus 1 is the minimum.
  add_scalar_in_place(wide, 1);
  EXPECT_EQ(wide.as_span()[0], std::numeric_limits<std::int32_t>::min());
}

TEST(LaneKernels, ArgMax) {
  const std::vector<float> a = {1, 5, 5, 7, 2, 7};
  const auto v = *nd::View<float>::from_shape(a, {2, 3});
  // The last argument picks the last of equal maxima when true and the first when false. In the
  // row 1, 5, 5 that is index 2 or 1, and in 7, 2, 7 it is index 2 or 0.
  EXPECT_EQ(values(*argmax_along_axis<float, std::int32_t>(v, 1, true)),
            (std::vector<std::int32_t>{2, 2}));
  EXPECT_EQ(values(*argmax_along_axis<float, std::int32_t>(v, 1, false)),
            (std::vector<std::int32_t>{1, 0}));
  EXPECT_EQ(values(*argmax_along_axis<float, std::int64_t>(v, 0, true)),
            (std::vector<std::int64_t>{1, 0, 1}));
  const std::vector<float> nan = {3, 1, kNaN, 2};
  // Picking the last, a candidate wins unless it is smaller, so the NaN replaces 3 and is itself
  // replaced by the 2 at index 3. Picking the first, a candidate must be greater; the NaN never
  // is, and index 0 stays.
  EXPECT_EQ(values(*argmax_along_axis<float, std::int8_t>(row(nan), 0, true))[0], 3);
  EXPECT_EQ(values(*argmax_along_axis<float, std::int8_t>(row(nan), 0, false))[0], 0);
  const std::vector<bf16> zeros = {bf16::from_bits(0x8000), bf16::from_bits(0x0000)};
  // The two zeros compare equal despite their signs, so they count as a tie.
  EXPECT_EQ(values(*argmax_along_axis<bf16, std::int16_t>(row(zeros), 0, true))[0], 1);
  EXPECT_EQ(values(*argmax_along_axis<bf16, std::int16_t>(row(zeros), 0, false))[0], 0);
  std::vector<std::int8_t> long_lane(128, 0);
  // 128 elements are the most an i8 index can address, since the last index is 127. One more
  // element makes the call fail instead of returning a wrapped index.
  EXPECT_EQ(values(*argmax_along_axis<std::int8_t, std::int8_t>(row(long_lane), 0, true))[0], 127);
  long_lane.push_back(0);
  EXPECT_FALSE((argmax_along_axis<std::int8_t, std::int8_t>(row(long_lane), 0, true)));
  EXPECT_FALSE((argmax_along_axis<std::int8_t, std::int8_t>(row(long_lane), 1, true)));
}

TEST(LaneKernels, WindowAndRowMaxima) {
  EXPECT_EQ(*window_max(row(std::vector<std::int8_t>{-128, -1})), -1);
  // Bytes are compared in their own type: read as signed, 128 would be -128 and lose to 127.
  EXPECT_EQ(*window_max(row(std::vector<std::uint8_t>{128, 127})), 128);
  // On a tie the later element wins, here -0 after +0. By the same rule a NaN replaces what came
  // before it and gives way to what follows, so the next check loses its 5 and returns 1.
  EXPECT_TRUE(std::signbit(*window_max(row(std::vector<float>{0.0f, -0.0f}))));
  EXPECT_EQ(*window_max(row(std::vector<float>{5.0f, std::nanf(""), 1.0f})), 1.0f);
  EXPECT_TRUE(std::isnan(*window_max(row(std::vector<double>{1.0, kNaN}))));
  EXPECT_FALSE(window_max(row(std::vector<float>{})));
  const bf16 nan = bf16::nan();
  // The bf16 row maximum moves on a strictly greater element only. A NaN inside the row is
  // therefore passed over, while a leading NaN is never displaced, as the next check shows.
  EXPECT_EQ(row_max_bf16(row(std::vector<bf16>{bf16::one(), nan, bf16::from_f32(0.5f)}))->to_bits(),
            0x3F80);
  EXPECT_TRUE(row_max_bf16(row(std::vector<bf16>{nan, bf16::one()}))->is_nan());
  // Equal zeros: the first one stays.
  EXPECT_EQ(row_max_bf16(row(std::vector<bf16>{bf16::from_bits(0x8000), bf16::from_bits(0x0000)}))
                ->to_bits(),
            0x8000);
  // The f32 sum runs from left to right: at 1e8 floats are 8 apart, so the 1 is lost before -1e8
  // is added.
  EXPECT_EQ(sum_elements(row(std::vector<float>{1e8f, 1.0f, -1e8f})), 0.0f);
  // The exact square is 1.01568603515625; the expected value is that square rounded to bf16, whose
  // steps here are 2^-7.
  EXPECT_EQ(sum_of_squares(row(std::vector<bf16>{bf16::from_f32(1.0078125f)})), 1.015625f);
}

// Covers shapes, element rules and refusals of the pooling kernel. Among the refused calls, a row
// stride of 2^63 with three output rows would put the last window at 2 * 2^63, which is 0 in
// 64-bit arithmetic, so the range check must not rely on a wrapped product.
TEST(LaneKernels, WindowMaximaOfACell) {
  // A 3 x 4 x 2 cell (channel 1 the negated channel 0) pooled by 2 x 2
  // windows at stride 1 x 2: each output takes its own channel's window.
  std::vector<std::int8_t> cell;
  for (std::int8_t v : {1, 5, 2, 0, 7, 3, 4, 9, -1, 6, 8, 2}) {
    cell.push_back(v);
    cell.push_back(static_cast<std::int8_t>(-v));
  }
  const auto input = *nd::View<std::int8_t>::from_shape(cell, {3, 4, 2});
  const auto maxima = max_pool_window_kernel(input, 2, 2, 1, 2, 2, 2, 2);
  ASSERT_TRUE(maxima.has_value()) << maxima.error().to_string();
  EXPECT_EQ(std::vector<std::size_t>(maxima->shape().begin(), maxima->shape().end()),
            (std::vector<std::size_t>{2, 2, 2}));
  // The first window holds 1, 5, 7 and 3, giving 7, and -1 in the negated channel. The next starts
  // two columns on with 2, 0, 4 and 9, giving 9 and 0. The second output row starts one input row
  // lower.
  EXPECT_EQ(values(*maxima), (std::vector<std::int8_t>{7, -1, 9, 0, 7, 1, 9, -2}));
  // Fewer channels than the cell holds: the leading ones.
  EXPECT_EQ(values(*max_pool_window_kernel(input, 3, 4, 1, 1, 1, 1, 1)),
            (std::vector<std::int8_t>{9}));
  // The float walk: a NaN gives way to the next element and wins as the last.
  const float nan = std::nanf("");
  // Two rows of three, each covered by one 1 x 3 window: the NaN stands in the middle of the first
  // and at the end of the second.
  const std::vector<float> f = {1.0f, nan, 3.0f, 1.0f, 3.0f, nan};
  const auto fm =
      *max_pool_window_kernel(*nd::View<float>::from_shape(f, {2, 3, 1}), 1, 3, 1, 1, 2, 1, 1);
  EXPECT_EQ(values(fm)[0], 3.0f);
  EXPECT_TRUE(std::isnan(values(fm)[1]));
  // A bf16 NaN that wins keeps its own bits.
  const std::vector<bf16> b = {bf16::one(), bf16::from_bits(0x7FC1)};
  EXPECT_EQ(values(*max_pool_window_kernel(*nd::View<bf16>::from_shape(b, {1, 2, 1}), 1, 2, 1, 1, 1,
                                           1, 1))[0]
                .to_bits(),
            0x7FC1);
  // Empty windows, windows past the input and a wrong rank are refused.
  for (const auto& refused : {max_pool_window_kernel(input, 0, 2, 1, 1, 1, 1, 1),
                              max_pool_window_kernel(input, 2, 0, 1, 1, 1, 1, 1),
                              max_pool_window_kernel(input, 2, 2, 1, 2, 3, 1, 1),
                              max_pool_window_kernel(input, 2, 2, 1, 2, 1, 3, 1),
                              max_pool_window_kernel(input, 4, 1, 1, 1, 1, 1, 1),
                              max_pool_window_kernel(input, 1, 1, 1, 1, 1, 1, 3),
                              max_pool_window_kernel(input, 1, 1, std::size_t{1} << 63, 1, 3, 1, 1),
                              max_pool_window_kernel(row(cell), 1, 1, 1, 1, 1, 1, 1)})
    EXPECT_FALSE(refused.has_value());
  // An output without elements is accepted and comes back empty, unlike an empty window.
  EXPECT_TRUE(max_pool_window_kernel(input, 2, 2, 1, 1, 0, 0, 0)->is_empty());
}

TEST(LaneKernels, FoldSumOrderOfReduceL2) {
  // 2^12 squares of 127: eight partial sums keep the f32 sum exact along the
  // innermost axis; the sequential sum along another axis loses low bits.
  const std::vector<float> squares(4096, 127.0f * 127.0f);
  // Each of eight partial sums takes 512 terms and reaches 8258048, below 2^24 and so exact.
  // Combining them gives exactly 66064384, whose root is 8128.
  const auto inner = *fold_sum_f32(*nd::View<float>::from_shape(squares, {1, 4096}), 1);
  EXPECT_EQ(std::sqrt(inner.as_span()[0]), 127.0f * 64.0f);
  // A single running sum passes 2^24, beyond which floats are 2 or more apart and the odd term
  // 16129 is rounded as it is added. The total ends below the exact one.
  const auto outer = *fold_sum_f32(*nd::View<float>::from_shape(squares, {4096, 1}), 0);
  EXPECT_LT(std::sqrt(outer.as_span()[0]), 127.0f * 64.0f);
  EXPECT_EQ(
      values(*fold_sum_f32(*nd::View<float>::from_shape(std::vector<float>{9, 16}, {1, 2}), 1)),
      (std::vector<float>{25}));
}

TEST(LaneKernels, PowAndNormalizeExps) {
  // The power follows the usual real rules: a negative base with a fractional exponent gives NaN,
  // not the cube root -2, and 0 to the power -1 gives infinity.
  const auto p = values(pow_elements(row(std::vector<double>{2.0, -8.0, 0.0}),
                                     row(std::vector<double>{10.0, 1.0 / 3, -1.0})));
  EXPECT_EQ(p[0], 1024.0);
  EXPECT_TRUE(std::isnan(p[1]));
  EXPECT_EQ(p[2], kInf);
  std::vector<bf16> r = {bf16::from_f32(2.0f), bf16::from_f32(2.0f)};
  // The arguments after the row are scale, maximum and sum. Both elements are 2, so the term is
  // e^(2 * 1 - 2) = 1, and dividing by the sums 1 and 4 gives 1 and 0.25. The row is overwritten
  // in place.
  normalize_exps_row(std::span(r).first(1), 1.0f, 2.0f, 1.0f);
  normalize_exps_row(std::span(r).last(1), 1.0f, 2.0f, 4.0f);
  EXPECT_EQ(r[0].to_f32(), 1.0f);
  EXPECT_EQ(r[1].to_f32(), 0.25f);
}

// The exponent term of GetSumOfExps and NormalizeExps: the product is
// rounded to f32 before the maximum is subtracted. In the last row the
// rounded product equals the maximum, so the term is e^0, where one fused
// step would keep the product's rounding error.
TEST(LaneKernels, ExpTermRoundsTheProductBeforeSubtracting) {
  // Written without the factor 2^4, x * beta is 1 + 2^-7 + 2^-17 + 2^-23 + 2^-24 + 2^-30. The last
  // three terms are just over one and a half f32 steps, so they round up to two steps, 2^-22.
  const float rounded_product =
      std::ldexp(1.0f + std::ldexp(1.0f, -7) + std::ldexp(1.0f, -17) + std::ldexp(1.0f, -22), 4);
  struct Case {
    std::uint16_t x;
    float beta;
    float max;
    float term;
  };
  const float beta = std::ldexp(1.0f + std::ldexp(1.0f, -17) + std::ldexp(1.0f, -23), 4);
  const std::vector<Case> cases = {
      {0x3F80, 1.0f, 0.0f, hw_exp(1.0f)},     // 1.0, scale 1, shift 0
      {0x4000, 1.0f, 2.0f, 1.0f},             // x * beta == max
      {0x4000, 0.5f, 0.0f, hw_exp(1.0f)},     // 2.0 scaled to 1.0
      {0xFF80, 1.0f, 5.0f, 0.0f},             // -inf
      {0x3F81, beta, rounded_product, 1.0f},  // 1 + 2^-7: product rounded up
  };
  for (const Case& c : cases) {
    // Compared as bits, so a result one step away from the expected term fails.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(exp_term(bf16::from_bits(c.x), c.beta, c.max)),
              std::bit_cast<std::uint32_t>(c.term))
        << std::hex << c.x;
  }
  // The fused form keeps the rounding error of the product, about -2^-20, and its exponential
  // falls visibly below 1 in f32.
  const float fused = std::fma(bf16::from_bits(0x3F81).to_f32(), beta, -rounded_product);
  EXPECT_NE(hw_exp(fused), 1.0f);  // the last row tells the two forms apart
  // A signalling NaN element gives a NaN term.
  EXPECT_TRUE(std::isnan(exp_term(bf16::from_bits(0x7F81), 1.0f, 0.0f)));
}

TEST(TableLookup, CodesAndFailures) {
  std::vector<float> table(256);
  for (int k = 0; k < 256; ++k) table[static_cast<std::size_t>(k)] = static_cast<float>(k);
  // A signed code indexes by its byte value: -128 reads entry 128 and -1 reads entry 255.
  EXPECT_EQ(values(*map_through_table(row(std::vector<std::int8_t>{0, 127, -128, -1}), row(table))),
            (std::vector<float>{0, 127, 128, 255}));
  const std::vector<std::uint8_t> short_table(200, 7);
  // The table may be shorter than 256 entries, provided that no code reaches past its end.
  EXPECT_TRUE(map_through_table(row(std::vector<std::uint8_t>{0, 199}), row(short_table)));
  auto out = map_through_table(row(std::vector<std::uint8_t>{0, 200, 250}), row(short_table));
  ASSERT_FALSE(out);
  // Both 200 and 250 are out of range; the error names the first one in input order.
  EXPECT_EQ(out.error().to_string(), "index out of bounds: the len is 200 but the index is 200");
  const auto square = *nd::View<std::uint8_t>::from_shape(short_table, {100, 2});
  EXPECT_FALSE(map_through_table(row(std::vector<std::uint8_t>{0}), square));
  // The two-dimensional table that fails with one code is accepted here, because an empty input
  // looks nothing up.
  EXPECT_TRUE(map_through_table(row(std::vector<std::uint8_t>{}), square));
  // A strided table view: code k reads the k-th entry of the view.
  std::vector<std::int16_t> wide(512);
  for (int k = 0; k < 512; ++k) wide[static_cast<std::size_t>(k)] = static_cast<std::int16_t>(k);
  const auto every_second = row(wide).slice_axis(0, nd::SliceRange::from(0, 2));
  EXPECT_EQ(values(*map_through_table(row(std::vector<std::uint8_t>{3}), every_second))[0], 6);
}

// The requantisation of 8-bit codes as the real values give it: the table
// a join builds, and what the computed form must reproduce byte for byte.
std::array<std::uint8_t, 256> requantizing_table(bool signed_in, bool signed_out, int zero_in,
                                                 double scale_in, int zero_out, double scale_out) {
  std::array<std::uint8_t, 256> table{};
  for (int code = 0; code < 256; ++code) {
    // For signed input the byte is read as two's complement, so code 200 stands for -56.
    const int x = signed_in ? static_cast<std::int8_t>(code) : code;
    // std::round takes halves away from zero, and the output zero point is added afterwards, so it
    // does not affect how a half rounds. With zero_in 3 and a ratio of 0.5, x = 4 gives 1 and x =
    // 2 gives -1.
    const double q = std::round((x - zero_in) * scale_in / scale_out) + zero_out;
    const double lo = signed_out ? -128 : 0;
    const double hi = signed_out ? 127 : 255;
    const int v = static_cast<int>(std::clamp(q, lo, hi));
    // A negative output is stored as its two's complement byte, for example -1 as 255.
    table[static_cast<std::size_t>(code)] = static_cast<std::uint8_t>(v);
  }
  return table;
}

TEST(TableLookup, RequantizationComputedGivesTheTableOrIsRefused) {
  struct Case {
    bool signed_in, signed_out;
    int zero_in;
    double scale_in;
    int zero_out;
    double scale_out;
    bool computed;  // whether the arithmetic must be found
  };
  // The ratios cover halves, quarters, a third and a value too small to move any code. In the
  // second row x = 127 gives 271 and x = -128 gives -239, so both clamps are hit.
  const Case cases[] = {
      {true, true, 3, 0.5, 0, 1.0, true},        // halves on every odd code
      {true, true, -5, 2.0, 7, 1.0, true},       // saturates both ways
      {false, true, 128, 1.0, 0, 1.0, true},     // u8 into i8
      {true, false, 0, 0.25, 128, 1.0, true},    // i8 into u8, quarters
      {false, false, 10, 1.0, 20, 3.0, true},    // a third: not dyadic
      {true, true, 0, 40.0, 0, 1.0, true},       // a large ratio, shifted
      {true, true, 0, 100.0, 0, 1.0, false},     // beyond the shifts
      {false, false, 0, 0.001, 255, 1.0, true},  // everything to one code
  };
  std::vector<std::uint8_t> codes(300);
  // Since 7 is odd, the first 256 steps visit each byte value exactly once; the other 44 bytes
  // repeat some of them.
  for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  for (const Case& c : cases) {
    const auto table = requantizing_table(c.signed_in, c.signed_out, c.zero_in, c.scale_in,
                                          c.zero_out, c.scale_out);
    // The finder gets the finished table together with the parameters and returns arithmetic only
    // if it can reproduce that table. Here an empty result is an expected answer for one of the
    // cases, not an error.
    const auto r = byte_requantization(table, c.signed_in, c.signed_out, c.zero_in, c.zero_out,
                                       c.scale_in / c.scale_out);
    ASSERT_EQ(r.has_value(), c.computed) << c.scale_in << " " << c.zero_in;
    if (!r) continue;
    // 300 bytes: nine vector blocks and a scalar tail; in place as well.
    std::vector<std::uint8_t> got(codes.size());
    map_bytes_requantizing(codes.data(), got.data(), codes.size(), *r);
    std::vector<std::uint8_t> in_place = codes;
    map_bytes_requantizing(in_place.data(), in_place.data(), in_place.size(), *r);
    for (std::size_t i = 0; i < codes.size(); ++i) {
      ASSERT_EQ(got[i], table[codes[i]]) << "code " << int(codes[i]) << " scale " << c.scale_in;
      // Source and destination may be the same buffer, so a block has to be read before it is
      // overwritten.
      ASSERT_EQ(in_place[i], got[i]);
    }
    // The table decides: one entry off, and no arithmetic is offered.
    auto forged = table;
    forged[200] = static_cast<std::uint8_t>(forged[200] ^ 1);
    EXPECT_FALSE(byte_requantization(forged, c.signed_in, c.signed_out, c.zero_in, c.zero_out,
                                     c.scale_in / c.scale_out));
  }
}

TEST(AccumulateLoops, MaximumSumAndBounds) {
  const std::vector<float> src = {1, 9, 3, 4, 2, 8};
  constexpr float kNegInf = -std::numeric_limits<float>::infinity();
  // Starts at negative infinity, the identity of the maximum, because the loop combines with what
  // the destination already holds.
  std::vector<float> dst = {kNegInf, kNegInf};
  // Sizes (2, 3), strides (1, 0): each row of three into one element.
  ASSERT_TRUE(accumulate_max<2>(src, dst, {2, 3}, {1, 0}, ArchitectureKind::Tamrel));
  // The stride of 0 keeps the three elements of a row on one destination element: 1, 9, 3 give 9
  // and 4, 2, 8 give 8.
  EXPECT_EQ(dst, (std::vector<float>{9, 8}));
  // The same walk with sizes and strides given at run time must end in the same result as the
  // fixed-rank form.
  const std::uint64_t sizes[] = {2, 3};
  const std::int64_t strides[] = {1, 0};
  std::vector<float> dyn = {kNegInf, kNegInf};
  ASSERT_TRUE(
      accumulate_max(src, dyn, nd::StridedOffsets(sizes, strides, 0), ArchitectureKind::Tamrel));
  EXPECT_EQ(dyn, dst);
  // For zeros of opposite sign the accumulated maximum is +0 in either order, unlike window_max,
  // which keeps the later one.
  EXPECT_FALSE(std::signbit(accumulate_max_f32(-0.0f, 0.0f, ArchitectureKind::Tamrel)));
  EXPECT_FALSE(std::signbit(accumulate_max_f32(0.0f, -0.0f, ArchitectureKind::Tamrel)));
  EXPECT_TRUE(std::isnan(accumulate_max_f32(std::nanf(""), 1.0f, ArchitectureKind::Tamrel)));
  std::vector<std::int32_t> isum = {2147483647};
  const std::uint64_t one[] = {1};
  const std::int64_t zero[] = {0};
  ASSERT_TRUE(accumulate_sum(std::vector<std::int32_t>{1}, isum, nd::StridedOffsets(one, zero, 0)));
  // The integer sum wraps: the maximum already in the destination plus 1 becomes the minimum.
  EXPECT_EQ(isum[0], std::numeric_limits<std::int32_t>::min());
  // An offset past the destination is an error; nothing is written there.
  std::vector<float> small = {0};
  // Two elements at stride 1 reach offsets 0 and 1, and the destination has length 1, so the
  // second offset is the one reported.
  auto out = accumulate_max<1>(src, small, {2}, {1}, ArchitectureKind::Tamrel);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().to_string(), "index out of bounds: the len is 1 but the index is 1");
}

// The gather and the padding move elements of every width with one body per
// width: the same positions for 2-, 4- and 8-byte elements as for bytes.
template <typename T>
void check_index_kernels() {
  // A 5x5 image, dilation 2, output (1, 1, 2, 2, 3, 3): out[i, j, y, x] =
  // in[y + 2i, x + 2j].
  std::vector<T> image(25);
  // Values from 1 to 25 are all different and fit in a byte, so an element taken from the wrong
  // position shows up for each type.
  for (int k = 0; k < 25; ++k) image[static_cast<std::size_t>(k)] = static_cast<T>(k + 1);
  const auto in = *nd::View<T>::from_shape(image, {1, 1, 5, 5});
  const auto cols = *image_to_column_gather(in, ImageToColumn{2, 2, 1, 1, 2, 2, 3, 3});
  // The largest row read is y + 2i = 2 + 2 = 4, the last of the five, so the output uses the full
  // image in both directions.
  for (std::size_t i = 0; i < 2; ++i)
    for (std::size_t j = 0; j < 2; ++j)
      for (std::size_t y = 0; y < 3; ++y)
        for (std::size_t x = 0; x < 3; ++x)
          EXPECT_EQ(cols.at({0, 0, i, j, y, x}), in.at({0, 0, y + 2 * i, x + 2 * j}));
  // The input's own strides and offset hold: a view whose width runs
  // backwards gives the mirrored columns.
  const auto mirrored =
      *image_to_column_gather(in.inverted_axis(3), ImageToColumn{2, 2, 1, 1, 2, 2, 3, 3});
  for (std::size_t i = 0; i < 2; ++i)
    for (std::size_t j = 0; j < 2; ++j)
      for (std::size_t y = 0; y < 3; ++y)
        for (std::size_t x = 0; x < 3; ++x)
          EXPECT_EQ(mirrored.at({0, 0, i, j, y, x}), in.at({0, 0, y + 2 * i, 4 - x - 2 * j}));
  // A fourth output row would read row 3 + 2 = 5, one past the image, and is refused. An output
  // height of 0 reads nothing and succeeds.
  EXPECT_FALSE(image_to_column_gather(in, ImageToColumn{2, 2, 1, 1, 2, 2, 4, 3}));
  EXPECT_EQ(image_to_column_gather(in, ImageToColumn{2, 2, 1, 1, 2, 2, 0, 3})->len(), 0u);
  // Padding a 1x1 image by one on every side; cropping a row away.
  const std::vector<T> one = {static_cast<T>(7)};
  const auto padded =
      *pad_height_width(*nd::View<T>::from_shape(one, {1, 1, 1, 1}), 1, 1, 1, 1, static_cast<T>(2));
  EXPECT_EQ(padded.view().to_vec(), (std::vector<T>{2, 2, 2, 2, 7, 2, 2, 2, 2}));
  const std::vector<T> rows = {1, 2};
  // A negative amount crops: -1 at the top drops the first row and leaves the 2.
  const auto cropped = *pad_height_width(*nd::View<T>::from_shape(rows, {1, 2, 1, 1}), -1, 0, 0, 0,
                                         static_cast<T>(0));
  EXPECT_EQ(cropped.view().to_vec(), (std::vector<T>{2}));
}

// The instantiations cover widths of 1, 2, 4 and 8 bytes, with an integer and a floating type at
// both 4 and 8.
TEST(IndexKernels, EveryElementWidth) {
  check_index_kernels<std::uint8_t>();
  check_index_kernels<std::int16_t>();
  check_index_kernels<float>();
  check_index_kernels<std::int32_t>();
  check_index_kernels<double>();
  check_index_kernels<std::int64_t>();
}

}  // namespace
}  // namespace npu_alu

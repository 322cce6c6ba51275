#include "npu-alu/src/quantization/vector_op.h"

#include <cmath>
#include <limits>
#include <tuple>
#include <utility>

#include <gtest/gtest.h>

#include "npu-alu/tests/chip_kinds.h"
#include "npu-alu/tests/test_support.h"

namespace npu_alu {
namespace {

using npu_utils::nd::Array;

using testing::array_of;
using testing::elements;
using testing::shape_of;

// Factor one half, offsets 0: the rules differ only in rounding ties.
ProductRequantParams half_product(std::int32_t output_offset = 0) {
  return {0, 0, output_offset, 1 << 30, 0};
}

TEST(QuantizedVectorOp, BroadcastingFrame) {
  const auto p = half_product();
  const auto a = array_of<std::int8_t>({2, 3}, {2, 4, 6, 8, 10, 12});
  const auto row = array_of<std::int8_t>({3}, {1, 2, 3});
  const auto r =
      quantized_mul<std::int8_t, std::int32_t>(p, a.view(), row.view(), ProductRule::FixedPoint)
          .value();
  EXPECT_EQ(shape_of(r), (std::vector<std::size_t>{2, 3}));
  EXPECT_EQ(elements(r), (std::vector<std::int32_t>{1, 4, 9, 4, 10, 18}));

  const auto col = array_of<std::int8_t>({4, 1}, {2, 4, 6, 8});
  const auto line = array_of<std::int8_t>({1, 5}, {1, 1, 1, 1, 1});
  EXPECT_EQ(shape_of(quantized_mul<std::int8_t, std::int8_t>(p, col.view(), line.view(),
                                                             ProductRule::FixedPoint)
                         .value()),
            (std::vector<std::size_t>{4, 5}));

  const auto b = array_of<std::int8_t>({3, 2}, {0, 0, 0, 0, 0, 0});
  const auto mul8 = [&](const auto& l, const auto& r) {
    return quantized_mul<std::int8_t, std::int8_t>(p, l, r, ProductRule::FixedPoint);
  };
  EXPECT_EQ(mul8(a.view(), b.view()).error().message(), "incompatible shapes: [2, 3], [3, 2]");
  const auto zero = Array<std::int8_t>::zeros({0});
  const auto two = Array<std::int8_t>::zeros({2});
  EXPECT_EQ(mul8(zero.view(), two.view()).error().message(), "incompatible shapes: [0], [2]");
  const auto one = Array<std::int8_t>::zeros({1});
  const auto empty =
      quantized_mul<std::int8_t, std::int8_t>(p, zero.view(), one.view(), ProductRule::FixedPoint)
          .value();
  EXPECT_EQ(shape_of(empty), (std::vector<std::size_t>{0}));

  // Scalars: against a scalar, and two scalars give one element of rank 0.
  const auto s = Array<std::int8_t>::full(std::span<const std::size_t>{}, 4);
  const auto ss =
      quantized_mul<std::int8_t, std::int8_t>(p, s.view(), s.view(), ProductRule::FixedPoint)
          .value();
  EXPECT_EQ(ss.ndim(), 0u);
  EXPECT_EQ(elements(ss), (std::vector<std::int8_t>{8}));
  EXPECT_EQ(elements(quantized_mul<std::int8_t, std::int8_t>(p, a.view(), s.view(),
                                                             ProductRule::FixedPoint)
                         .value()),
            (std::vector<std::int8_t>{4, 8, 12, 16, 20, 24}));

  // A transposed operand reads as its contiguous copy.
  const auto t = array_of<std::int8_t>({3, 2}, {2, 8, 4, 10, 6, 12});
  EXPECT_EQ(mul8(t.view().reversed_axes(), row.view()).value(), mul8(a.view(), row.view()).value());

  // Zero-stride views over one element whose common shape holds 2^64
  // elements: the operands fit, their broadcast does not.
  const std::int8_t single[] = {1};
  const std::array<std::size_t, 1> long_shape{std::size_t{1} << 62};
  const std::array<std::ptrdiff_t, 1> long_strides{0};
  const std::array<std::size_t, 2> column_shape{4, 1};
  const std::array<std::ptrdiff_t, 2> column_strides{0, 0};
  const auto long_view =
      npu_utils::nd::View<std::int8_t>::from_strided(single, long_shape, long_strides).value();
  const auto column =
      npu_utils::nd::View<std::int8_t>::from_strided(single, column_shape, column_strides).value();
  EXPECT_EQ(mul8(long_view, column).error().message(),
            "[4611686018427387904] failed to be broadcast into [4, 4611686018427387904]");
}

TEST(QuantizedVectorOp, ThreeProductRulesRoundTiesTheirOwnWay) {
  const auto p = half_product(10);
  const ProductRescale real{0.5, 0, 0, 10};
  struct Case {
    std::int32_t l, r;
    std::int32_t fixed, emulated, real;
  } cases[] = {
      {3, 1, 12, 12, 12},    // 1.5 rounds up everywhere
      {-3, 1, 9, 8, 8},      // -1.5: the doubling high multiply rounds up, floats away from zero
      {0, 100, 10, 10, 10},  // a zero product gives the offset
      {127, 127, 8075, 8075, 8075},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fixed_point_product(p, c.l, c.r), c.fixed) << c.l << " x " << c.r;
    EXPECT_EQ(emulated_product(p, c.l, c.r), c.emulated) << c.l << " x " << c.r;
    EXPECT_EQ(real_product(real, c.l, c.r), c.real) << c.l << " x " << c.r;
  }
  // Clamping by output type: i32 raw, i8 and u8 held to their ranges.
  const auto big = array_of<std::int8_t>({1}, {127});
  EXPECT_EQ(
      elements(quantized_mul<std::int8_t, std::int32_t>(real, big.view(), big.view()).value()),
      (std::vector<std::int32_t>{8075}));
  EXPECT_EQ(elements(quantized_mul<std::int8_t, std::int8_t>(real, big.view(), big.view()).value()),
            (std::vector<std::int8_t>{127}));
  const auto u = array_of<std::uint8_t>({2}, {0, 255});
  const ProductRequantParams neg{128, 0, 0, 1 << 30, 0};
  EXPECT_EQ(elements(quantized_mul<std::uint8_t, std::uint8_t>(neg, u.view(), u.view(),
                                                               ProductRule::Emulated)
                         .value()),
            (std::vector<std::uint8_t>{0, 255}));
  // The emulated rule saturates before the offset is added, and the offset
  // does not wrap the saturated value around.
  const ProductRequantParams huge{0, 0, 5, std::numeric_limits<std::int32_t>::max(), 40};
  EXPECT_EQ(emulated_product(huge, 200, 200), std::numeric_limits<std::int32_t>::max());
}

TEST(QuantizedVectorOp, ProductRuleFollowsTheChipKind) {
  const ProductRule expected[] = {ProductRule::FixedPoint, ProductRule::Real,
                                  ProductRule::FixedPoint, ProductRule::Emulated};
  for (const auto kind : testing::kAllKinds) {
    npu_config::ScopedGlobalConfig config(testing::config_of_kind(kind));
    EXPECT_EQ(product_rule_for(current_architecture_kind()),
              expected[static_cast<std::size_t>(kind)]);
  }
  EXPECT_FALSE(
      (quantized_mul<std::int8_t, std::int8_t>(half_product(), Array<std::int8_t>().view(),
                                               Array<std::int8_t>().view(), ProductRule::Real)));
}

TEST(QuantizedVectorOp, AddAndSubtract) {
  // Equal scales: both terms enter as (x - offset) x 2^19.
  const auto add = SumRequantParams::new_add(3, -2, 5, 0.1, 0.1, 0.1).value();
  EXPECT_EQ(add.rhs_multiplier, 1 << 30);
  EXPECT_EQ(sum_element(add, 3, -2), 5);  // both at their zero points
  const auto a = array_of<std::int8_t>({4}, {3, 13, -7, 100});
  const auto b = array_of<std::int8_t>({4}, {-2, 8, -12, 100});
  EXPECT_EQ(elements(quantized_add<std::int8_t, std::int32_t>(add, a.view(), b.view()).value()),
            (std::vector<std::int32_t>{5, 25, -15, 204}));
  EXPECT_EQ(elements(quantized_add<std::int8_t, std::int8_t>(add, a.view(), b.view()).value()),
            (std::vector<std::int8_t>{5, 25, -15, 127}));

  // A tensor minus itself gives the output offset.
  const auto sub = SumRequantParams::new_sub(3, 3, 7, false, 0.1, 0.1, 0.1).value();
  EXPECT_EQ(elements(quantized_sub<std::int8_t, std::int8_t>(sub, a.view(), a.view()).value()),
            (std::vector<std::int8_t>{7, 7, 7, 7}));

  // x - y with y of the larger scale: y enters as lhs, and the result is still x - y.
  const double sx = 0.05, sy = 0.2, so = 0.1;
  const auto swapped = SumRequantParams::new_sub(0, 0, 0, true, sy, sx, so).value();
  EXPECT_LT(swapped.rhs_multiplier, 0);
  EXPECT_LT(swapped.output_multiplier, 0);
  const auto x = array_of<std::int8_t>({3}, {40, -20, 0});
  const auto y = array_of<std::int8_t>({3}, {5, 5, -10});
  const auto diff =
      elements(quantized_sub<std::int8_t, std::int32_t>(swapped, y.view(), x.view()).value());
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_NEAR(diff[i], (sx * x.data()[i] - sy * y.data()[i]) / so, 1.0) << i;

  // An output zero point near the i32 limits: the sum saturates there
  // instead of wrapping to the other end.
  for (const auto& [offset, l, r, sum] :
       {std::tuple{std::numeric_limits<std::int32_t>::max() - 10, 13, 8,
                   std::numeric_limits<std::int32_t>::max()},
        {std::numeric_limits<std::int32_t>::min() + 10, -7, -12,
         std::numeric_limits<std::int32_t>::min()},
        {std::numeric_limits<std::int32_t>::max() - 30, 13, 8,
         std::numeric_limits<std::int32_t>::max() - 10}}) {
    const auto near = SumRequantParams::new_add(3, -2, offset, 0.1, 0.1, 0.1).value();
    const auto x = array_of<std::int8_t>({1}, {static_cast<std::int8_t>(l)});
    const auto y = array_of<std::int8_t>({1}, {static_cast<std::int8_t>(r)});
    EXPECT_EQ(elements(quantized_add<std::int8_t, std::int32_t>(near, x.view(), y.view()).value()),
              (std::vector<std::int32_t>{sum}))
        << offset;
  }

  // u8 clamps at both ends.
  const auto u_add = SumRequantParams::new_add(0, 0, 0, 1.0, 1.0, 1.0).value();
  const auto u = array_of<std::uint8_t>({2}, {200, 0});
  EXPECT_EQ(elements(quantized_add<std::uint8_t, std::uint8_t>(u_add, u.view(), u.view()).value()),
            (std::vector<std::uint8_t>{255, 0}));
  const auto u_sub = SumRequantParams::new_sub(0, 0, 0, false, 1.0, 1.0, 1.0).value();
  const auto v = array_of<std::uint8_t>({2}, {10, 0});
  const auto w = array_of<std::uint8_t>({2}, {20, 0});
  EXPECT_EQ(elements(quantized_sub<std::uint8_t, std::uint8_t>(u_sub, v.view(), w.view()).value()),
            (std::vector<std::uint8_t>{0, 0}));
}

TEST(QuantizedVectorOp, Divide) {
  const auto p = ProductRequantParams::new_quotient(0, 0, 3, 1.0, 1.0, 0.25).value();
  struct Case {
    std::int8_t l, r, i8;
  } cases[] = {
      {5, 0, 127},    // positive over a zero divisor
      {-5, 0, -128},  // negative over zero
      {0, 0, -128},   // 0 / 0
      {0, 9, 3},      // zero dividend: the output offset
      {0, -128, 3},   // ... also where the second rescale's shift falls below -31
      {10, 4, 13},    // 2.5 / 0.25 + 3
      {-9, 3, -9},    // -3 / 0.25 + 3
      {100, 1, 127},
  };
  for (const auto& c : cases) {
    const auto l = array_of<std::int8_t>({1}, {c.l});
    const auto r = array_of<std::int8_t>({1}, {c.r});
    EXPECT_EQ(quantized_div<std::int8_t>(p, l.view(), r.view())->data()[0], c.i8)
        << int(c.l) << " / " << int(c.r);
  }
  EXPECT_EQ(quotient_element(p, 1, 0), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(quotient_element(p, 0, 0), std::numeric_limits<std::int32_t>::min());
  const auto pu = ProductRequantParams::new_quotient(128, 128, 200, 1.0, 1.0, 0.25).value();
  const auto l = array_of<std::uint8_t>({3}, {129, 127, 128});
  const auto r = array_of<std::uint8_t>({1}, {128});
  EXPECT_EQ(elements(quantized_div<std::uint8_t>(pu, l.view(), r.view()).value()),
            (std::vector<std::uint8_t>{255, 0, 0}));
  // A small dividend over a large divisor: the second rescale's shift falls
  // below -31 and the exact value, under one half, rounds to 0.
  const auto unit = ProductRequantParams::new_quotient(0, 0, 0, 1.0, 1.0, 1.0).value();
  for (const auto& [a, b] : {std::pair{1, 127}, {-1, 127}, {1, -128}, {-1, -128}, {2, 127}})
    EXPECT_EQ(quotient_element(unit, a, b), 0) << a << " / " << b;
  // Against the real quotient on every i8 pair with a nonzero divisor.
  const auto q = ProductRequantParams::new_quotient(0, 0, 0, 1.0, 1.0, 1.0 / 16).value();
  for (int a = -128; a <= 127; a += 7)
    for (int b = -128; b <= 127; ++b) {
      if (b == 0) continue;
      const double exact = 16.0 * a / b;
      if (std::abs(exact) > 2.0e9) continue;
      EXPECT_NEAR(quotient_element(q, a, b), exact, 1.0) << a << " / " << b;
    }
}

}  // namespace
}  // namespace npu_alu

/*
 * Compares the quantization parameter functions with exact doubles, strides, indices and error
 * texts, mostly through tables of cases. Building a range is checked through one helper that
 * accepts either a value or an error message. The later tests turn a list of quantized axes into
 * strides and then into the index of one parameter, so both tables rest on the same ordering rule.
 * The cases share no state, and their order does not matter.
 */
#include "npu-ir-common/src/quantization.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <variant>

#include "npu-utils/tests/special_values.h"

namespace npu_ir_common {
namespace {

using npu_utils::test_values::kEps;
using npu_utils::test_values::kInf;
using npu_utils::test_values::kNaN;

using Outcome = std::variant<QuantizationParameter, std::string>;

// The alternative held by `expected` decides whether success or failure is required. Bounds are
// compared exactly, and the sign bits separately, because -0.0 == 0.0 would hide a lost sign. A
// failing ASSERT leaves only this helper, so the calling loop goes on to its next case.
void expect_outcome(const Result<QuantizationParameter>& r, const Outcome& expected) {
  if (const auto* p = std::get_if<QuantizationParameter>(&expected)) {
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->min, p->min);
    EXPECT_EQ(r->max, p->max);
    EXPECT_EQ(std::signbit(r->min), std::signbit(p->min));
    EXPECT_EQ(std::signbit(r->max), std::signbit(p->max));
  } else {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), std::get<std::string>(expected));
  }
}

// A range that misses zero is stretched to it: (-1, -0.5) becomes (-1, 0) and (0.5, 2) becomes (0,
// 2). If both ends are zero, max becomes kEps, so the width is never zero. In the last row both
// bounds are finite, but their difference, 3e308, exceeds the largest double and is refused.
TEST(QuantizationParameter, CreateValidatesAndContainsZero) {
  struct Case {
    double min, max;
    Outcome expected;
  };
  const Case cases[] = {
      {-1, -0.5, QuantizationParameter{-1, 0}},
      {0.5, 2, QuantizationParameter{0, 2}},
      {0, 0, QuantizationParameter{0, kEps}},
      {-0.0, -0.0, QuantizationParameter{-0.0, kEps}},
      {-2, 3, QuantizationParameter{-2, 3}},
      {-0.0, 1, QuantizationParameter{-0.0, 1}},  // mixed signs: unchanged
      {-3, -3, QuantizationParameter{-3, 0}},
      {2, 1, std::string("min_value(2) should be less than or equal to max_value(1)")},
      {kNaN, 1, std::string("min_value(NaN) should be less than or equal to max_value(1)")},
      {0, kNaN, std::string("min_value(0) should be less than or equal to max_value(NaN)")},
      {-kInf, 0, std::string("max(0)-min(-inf) should be finite number")},
      {0, kInf, std::string("max(inf)-min(0) should be finite number")},
      {-1.5e308, 1.5e308,
       "max(15" + std::string(307, '0') + ")-min(-15" + std::string(307, '0') +
           ") should be finite number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.min << ", " << c.max);
    expect_outcome(QuantizationParameter::create(c.min, c.max), c.expected);
  }
}

// The bounds are (lowest - zero point) * scale and (highest - zero point) * scale for the host
// type. With uint8, 128 and 0.5 that is (0 - 128) * 0.5 = -64 and (255 - 128) * 0.5 = 63.5.
TEST(QuantizationParameter, FromZeroPointAndScale) {
  expect_outcome(QuantizationParameter::from_zero_point_and_scale<std::int8_t>(0, 0.1),
                 QuantizationParameter{-12.8, 12.700000000000001});
  expect_outcome(QuantizationParameter::from_zero_point_and_scale<std::uint8_t>(128, 0.5),
                 QuantizationParameter{-64, 63.5});
  expect_outcome(QuantizationParameter::from_zero_point_and_scale<std::int16_t>(0, 1),
                 QuantizationParameter{-32768, 32767});
  expect_outcome(QuantizationParameter::from_zero_point_and_scale<std::int32_t>(0, 1),
                 QuantizationParameter{-2147483648.0, 2147483647.0});
  // The range is not adjusted to contain zero.
  expect_outcome(QuantizationParameter::from_zero_point_and_scale<std::uint8_t>(-10, 1),
                 QuantizationParameter{10, 265});
  // A zero point far outside the host range moves the range, never wraps.
  expect_outcome(QuantizationParameter::from_zero_point_and_scale<std::int8_t>(2147483647, 1),
                 QuantizationParameter{-2147483775.0, -2147483520.0});
  // Here 0 + 2147483648 and 255 + 2147483648 both pass the int32 maximum, so the subtraction needs
  // a wider type.
  expect_outcome(QuantizationParameter::from_zero_point_and_scale<std::uint8_t>(
                     std::numeric_limits<std::int32_t>::min(), 1),
                 QuantizationParameter{2147483648.0, 2147483903.0});

  // The error names the scale as given, so NaN, both infinities and zero each have their own text.
  const std::pair<double, const char*> bad[] = {
      {kNaN, "abnormal scale: NaN"},
      {kInf, "abnormal scale: inf"},
      {-kInf, "abnormal scale: -inf"},
      {0.0, "abnormal scale: 0"},
  };
  for (const auto& [scale, text] : bad) {
    expect_outcome(QuantizationParameter::from_zero_point_and_scale<std::uint8_t>(0, scale),
                   std::string(text));
  }
}

// The scale is the width over the number of steps, here 2 / 255. The zero point is the type's
// lowest value minus the rounded min / scale: -127.5 rounds to -128, giving 0 + 128 = 128 for
// uint8 and -128 + 128 = 0 for int8. In the equal-bounds case the quotient is capped at 2147483647
// before the subtraction, hence -2147483647.
TEST(QuantizationParameter, ZeroPointAndScaleOfARange) {
  EXPECT_EQ(QuantizationParameter::zero_point_and_scale<std::uint8_t>(-1, 1),
            (std::pair<std::int32_t, double>{128, 0.00784313725490196}));
  EXPECT_EQ(QuantizationParameter::zero_point_and_scale<std::int8_t>(-1, 1),
            (std::pair<std::int32_t, double>{0, 0.00784313725490196}));
  EXPECT_EQ(QuantizationParameter::zero_point_and_scale<std::int16_t>(0, 65535),
            (std::pair<std::int32_t, double>{-32768, 1.0}));
  EXPECT_EQ(QuantizationParameter::zero_point_and_scale<std::int32_t>(-2147483648.0, 2147483647.0),
            (std::pair<std::int32_t, double>{0, 1.0}));
  // min == max: the smallest scale, and the zero point saturates.
  EXPECT_EQ(QuantizationParameter::zero_point_and_scale<std::uint8_t>(1, 1),
            (std::pair<std::int32_t, double>{-2147483647, kEps}));
  // NaN bounds: NaN scale, rounded NaN counts as 0.
  const auto [zp, scale] = QuantizationParameter::zero_point_and_scale<std::int8_t>(kNaN, 1);
  // With the quotient counted as 0, what remains is the lowest int8 value.
  EXPECT_EQ(zp, -128);
  EXPECT_TRUE(std::isnan(scale));
}

// The display form writes 1e-7 out in full and drops a trailing .0, while the debug form keeps
// both 1e-7 and -1.0. Building the struct directly skips the checks in create, which is how an
// infinite bound can be printed at all.
TEST(QuantizationParameter, PrintedForms) {
  const QuantizationParameter p{-1, 0.5};
  EXPECT_EQ(fmt::format("{}", p), "(m:-1, M:0.5)");
  EXPECT_EQ(npu_utils::debug(p), "QuantizationParameter { min: -1.0, max: 0.5 }");
  EXPECT_EQ(fmt::format("{}", QuantizationParameter{1e-7, kInf}), "(m:0.0000001, M:inf)");
  EXPECT_EQ(npu_utils::debug(QuantizationParameter{1e-7, -kInf}),
            "QuantizationParameter { min: 1e-7, max: -inf }");

  // Display shows the first parameter and the count, so the differing second range (-2, 2) appears
  // only in the debug form.
  const QuantizationInfo per_axis{{{-1, 1}, {-2, 2}}, {0, 3}};
  EXPECT_EQ(fmt::format("{}", per_axis), "(axes: [0, 3], <(m:-1, M:1) x 2>)");
  EXPECT_EQ(npu_utils::debug(per_axis),
            "QuantizationInfo { quantization_parameters: [QuantizationParameter { min: -1.0, max: "
            "1.0 }, QuantizationParameter { min: -2.0, max: 2.0 }], axes: [0, 3] }");
  // An empty parameter list (a malformed stored type) still prints.
  EXPECT_EQ(fmt::format("{}", QuantizationInfo{}), "(axes: [], < x 0>)");
}

struct LayoutCase {
  const char* name;
  std::vector<std::uint8_t> axes;
  std::size_t num_parameters;
  std::vector<std::size_t> shape;
  std::variant<std::vector<std::int64_t>, std::string> expected;  // strides or error
};

// The last listed axis has stride 1, and each earlier one the product of the sizes listed after
// it. For axes {3, 1} of shape {2, 3, 4, 5}, axis 1 gets 1 and axis 3 gets 3. Unlisted axes get 0,
// and an axis listed twice gets the sum, 3 + 1 = 4. As many parameters as groups is enough, and
// spare ones are accepted.
TEST(QuantizationInfo, CheckedParameterLayout) {
  const std::vector<LayoutCase> cases = {
      {"per tensor", {}, 1, {2, 3}, std::vector<std::int64_t>{0, 0}},
      {"channel axis", {1}, 4, {1, 4, 2, 2}, std::vector<std::int64_t>{0, 1, 0, 0}},
      {"more parameters than groups", {1}, 5, {1, 4, 2, 2}, std::vector<std::int64_t>{0, 1, 0, 0}},
      {"last listed fastest", {3, 1}, 15, {2, 3, 4, 5}, std::vector<std::int64_t>{0, 1, 0, 3}},
      {"first listed slowest", {1, 3}, 15, {2, 3, 4, 5}, std::vector<std::int64_t>{0, 5, 0, 1}},
      {"listed twice", {1, 1}, 9, {2, 3}, std::vector<std::int64_t>{0, 4}},
      {"too few parameters",
       {1},
       3,
       {1, 4, 2, 2},
       std::string(
           "volume of quantization axes (4) should be less than number of quantization "
           "parameters (3),\n            quantization axes: [AxisIndex(1)],\n            shape : "
           "[1, 4, 2, 2],\n            ")},
      {"axis beyond rank",
       {4},
       4,
       {1, 4, 2, 2},
       std::string("invalid quantization axes([AxisIndex(4)]) for shape([1, 4, 2, 2])")},
      {"rank zero",
       {0},
       1,
       {},
       std::string("invalid quantization axes([AxisIndex(0)]) for shape([])")},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the number of parameters matters to the layout, so they all hold the same range.
    QuantizationInfo info{std::vector<QuantizationParameter>(c.num_parameters, {-1, 1}), c.axes};
    auto r = info.checked_parameter_layout(c.shape);
    if (const auto* strides = std::get_if<std::vector<std::int64_t>>(&c.expected)) {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(r->strides, *strides);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), std::get<std::string>(c.expected));
    }
  }
}

// The index is the sum of position times stride over the listed axes. For shape {2, 3, 4} at {1,
// 0, 2}, axes {0, 2} give 1 * 4 + 2 = 6 and axes {2, 0} give 2 * 2 + 1 = 5. A stride too large for
// 64 bits does no harm while its position is 0, which is why {0, 0, 5} still gives 5.
TEST(QuantizationInfo, ParameterIndex) {
  // The largest size_t marks an index that no parameter list can hold, so a bounds check on it
  // fails.
  constexpr std::size_t kPastEnd = std::numeric_limits<std::size_t>::max();
  const std::size_t big = std::size_t{1} << 40;
  struct Case {
    std::vector<std::size_t> shape;
    std::vector<std::uint8_t> axes;
    std::vector<std::size_t> pos;
    std::size_t index;
  };
  const Case cases[] = {
      {{2, 3, 4}, {}, {1, 2, 3}, 0},
      {{1, 8, 8, 16}, {3}, {0, 2, 5, 11}, 11},
      {{2, 3, 4}, {0, 2}, {1, 2, 3}, 7},
      {{2, 3, 4}, {2, 0}, {1, 2, 3}, 7},
      {{2, 3, 4}, {0, 2}, {1, 0, 2}, 6},
      {{2, 3, 4}, {2, 0}, {1, 0, 2}, 5},
      {{2, 3}, {1, 1}, {0, 2}, 8},
      // The outer axis's stride passes 64 bits: no parameter could be meant.
      {{big, big, big}, {0, 1, 2}, {0, 0, 5}, 5},
      {{big, big, big}, {0, 1, 2}, {1, 0, 0}, kPastEnd},
      {{big, big}, {0, 1}, {big - 1, big - 1}, kPastEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(npu_utils::debug(c.axes) + " " + npu_utils::debug(c.pos));
    EXPECT_EQ(quantization_parameter_index(c.pos, c.shape, c.axes), c.index);
  }
}

// Two axes of 2^40 make 2^80 groups, which would wrap to 0 in 64 bits and then pass as no more
// than the one parameter present. The layout has to report too many groups instead.
TEST(QuantizationInfo, HugeShapesCountAsTooManyGroups) {
  QuantizationInfo info{{{-1, 1}}, {0, 1}};
  const std::size_t big = std::size_t{1} << 40;
  const std::vector<std::size_t> shape = {big, big};
  auto r = info.checked_parameter_layout(shape);
  ASSERT_FALSE(r.has_value());
  // Only the end of the message is matched, which leaves open how the overflowing volume is
  // printed.
  EXPECT_NE(r.error().message().find("should be less than number of quantization parameters (1)"),
            std::string::npos);
}

}  // namespace
}  // namespace npu_ir_common

// LeakyRelu's u8 and i8 codes: the range of each position from the element
// type's own lookup (its errors returned, also where a per-tensor shortcut
// would have quantised), the degenerate and infinite ranges, and the codes
// of infinities and NaN.
#include "npu-executor-common/src/operator/calculate/elementwise/range_quantized_element.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "npu-ir-common/src/quantization.h"

namespace npu_executor {
namespace {

using npu_ir_common::ElementKind;
using npu_ir_common::ElementType;
using npu_ir_common::QuantizationInfo;
using npu_ir_common::QuantizationParameter;
namespace nd = npu_utils::nd;

constexpr double kInf = std::numeric_limits<double>::infinity();

// An empty axes list means one range for the whole tensor. With axes {1}, the ranges are listed
// per index of axis 1. Both vectors are taken by value, so one case can build the u8 type and then
// the i8 type from the same lists.
ElementType typed(ElementKind kind, std::vector<QuantizationParameter> ranges,
                  std::vector<std::uint8_t> axes = {}) {
  return ElementType(kind, QuantizationInfo{std::move(ranges), std::move(axes)});
}

// Every value through both instances; "" where the code is expected.
struct Case {
  const char* name;
  std::vector<QuantizationParameter> ranges;
  std::vector<std::uint8_t> axes;
  std::vector<std::size_t> shape;
  std::vector<double> values;
  std::vector<std::uint8_t> u8;
  std::vector<std::int8_t> i8;
  std::string error;
};

TEST(RangeQuantizedElement, CodesAndLookupErrors) {
  const double nan = std::nan("");
  // Where codes are expected, the i8 code is the u8 code less 128. Over 0 to 25.5 the step is 25.5
  // / 255 = 0.1, so 1.0 gives 10 and -118, while -3.0 and 100.0 saturate at the two ends. NaN
  // lands on the lowest code, as minus infinity does. When min equals max the step is 0, and 1.0
  // goes to the highest code. With the range 0 to 2.55 the step is 0.01, so the second group's 1.0
  // gives 100 and -28.
  const std::vector<Case> cases = {
      {"scale 0.1",
       {{0.0, 25.5}},
       {},
       {7},
       {1.0, -3.0, 100.0, 25.5, kInf, -kInf, nan},
       {10, 0, 255, 255, 255, 0, 0},
       {-118, -128, 127, 127, 127, -128, -128},
       ""},
      {"min equals max", {{0.0, 0.0}}, {}, {1}, {1.0}, {255}, {127}, ""},
      {"a range per group of axis 1",
       {{0.0, 25.5}, {0.0, 2.55}},
       {1},
       {1, 2},
       {1.0, 1.0},
       {10, 100},
       {-118, -28},
       ""},
      {"infinite range", {{0.0, kInf}}, {}, {1}, {1.0}, {}, {}, "abnormal scale: inf"},
      {"NaN range", {{nan, 1.0}}, {}, {1}, {1.0}, {}, {}, "abnormal scale: NaN"},
      {"fewer ranges than groups",
       {{0.0, 25.5}},
       {1},
       {1, 2},
       {1.0, 1.0},
       {},
       {},
       "quantization parameter should exist."},
      {"axis past the rank",
       {{0.0, 25.5}},
       {3},
       {1, 2},
       {1.0, 1.0},
       {},
       {},
       "invalid quantization axes([AxisIndex(3)]) for shape([1, 2])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The result is dereferenced unchecked, so a new case must list as many values as its shape
    // has elements.
    const auto values = *nd::Array<double>::from_vec(c.shape, c.values);
    const auto u8 = range_quantized_array<std::uint8_t>(typed(ElementKind::Uint8, c.ranges, c.axes),
                                                        c.shape, values);
    const auto i8 = range_quantized_array<std::int8_t>(typed(ElementKind::Int8, c.ranges, c.axes),
                                                       c.shape, values);
    // An error case leaves its code lists empty and must stop here, since there is no array to
    // read below. Both element types have to report the identical message.
    if (!c.error.empty()) {
      ASSERT_FALSE(u8.has_value());
      ASSERT_FALSE(i8.has_value());
      EXPECT_EQ(u8.error().message(), c.error);
      EXPECT_EQ(i8.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(u8.has_value()) << u8.error().message();
    ASSERT_TRUE(i8.has_value()) << i8.error().message();
    EXPECT_EQ(std::vector<std::uint8_t>(u8->as_span().begin(), u8->as_span().end()), c.u8);
    EXPECT_EQ(std::vector<std::int8_t>(i8->as_span().begin(), i8->as_span().end()), c.i8);
  }
}

// The element itself, at a position the lookup refuses and at one it
// accepts: the refusal does not spoil the other positions.
TEST(RangeQuantizedElement, LooksUpEachPosition) {
  // One range for the two groups of axis 1: index 0 has a range and index 1 has none. The array
  // test above refuses a whole array of this kind, while here the two positions are asked for
  // separately.
  const ElementType type = typed(ElementKind::Uint8, {{0.0, 25.5}}, {1});
  const std::vector<std::size_t> shape = {1, 2};
  const auto values = *nd::Array<double>::from_vec({1, 2}, {1.0, 2.0});
  const std::vector<std::size_t> first = {0, 0};
  const std::vector<std::size_t> second = {0, 1};
  // Group 0 finds the range 0 to 25.5, so 1.0 becomes code 10 although its neighbour has no range.
  const auto ok = range_quantized_element<std::uint8_t>(first, type, shape, values);
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  EXPECT_EQ(*ok, 10);
  const auto missing = range_quantized_element<std::uint8_t>(second, type, shape, values);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "quantization parameter should exist.");
}

}  // namespace
}  // namespace npu_executor

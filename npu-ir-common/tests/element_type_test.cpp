/*
 * Pins down the element types: their fixed order, names, sizes and printed forms, and the
 * arithmetic that links a quantisation range to a scale and a zero point. A quantised type carries
 * a list of min/max parameters and a list of axes. Scales and zero points are worked out from
 * those parameters, and the constructors that take a scale go the other way. An empty axis list
 * with one parameter describes the whole tensor, while listed axes choose a parameter by position.
 * Queries that need a single parameter stop or return an error when the count differs, so both
 * outcomes are tested, and the buffer type names are checked at the end.
 */
#include "npu-ir-common/src/element_type.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <variant>

#include "npu-ir-common/src/buffer_type.h"
#include "npu-ir-common/tests/stop_text.h"
#include "npu-utils/src/invariant.h"
#include "npu-utils/src/ndarray/view.h"
#include "npu-utils/tests/special_values.h"

namespace npu_ir_common {
namespace {

using npu_utils::test_values::kEps;
using npu_utils::test_values::kInf;
using npu_utils::test_values::kNaN;

using testing::stop_text;

// Leaving out the axes gives a per-tensor type. Passing an axis makes it per-axis even with a
// single parameter, which later tests use to trigger the per-tensor assertions.
ElementType quantized(ElementKind kind, std::vector<QuantizationParameter> params,
                      std::vector<std::uint8_t> axes = {}) {
  return ElementType(kind, QuantizationInfo{std::move(params), std::move(axes)});
}

ElementType u8(double min, double max) {
  return quantized(ElementKind::Uint8, {{min, max}});
}
ElementType i8(double min, double max) {
  return quantized(ElementKind::Int8, {{min, max}});
}

TEST(ElementKind, FixedOrderNamesAndSizes) {
  // The position of a row is part of the test: row i must be the kind with index i, so reordering
  // the rows or the kinds makes the loop fail.
  struct Row {
    ElementKind kind;
    const char* name;
    const char* variant;
    bool quantized;
    std::size_t size, bits;
  };
  const Row rows[] = {
      {ElementKind::Float32, "f32", "Float32", false, 4, 32},
      {ElementKind::Uint8, "u8", "Uint8", true, 1, 8},
      {ElementKind::Int8, "i8", "Int8", true, 1, 8},
      {ElementKind::Int32, "i32", "Int32", true, 4, 32},
      {ElementKind::Int64, "i64", "Int64", false, 8, 64},
      {ElementKind::Bfloat16, "bf16", "Bfloat16", false, 2, 16},
      {ElementKind::Bool, "bool", "Bool", false, 1, 8},
      {ElementKind::Int4, "i4", "Int4", true, 1, 4},
      {ElementKind::Int4Decoded, "i4_decoded", "Int4Decoded", true, 1, 8},
      {ElementKind::Float8e4m3, "f8_e4", "Float8e4m3", false, 1, 8},
      {ElementKind::Float8e5m2, "f8_e5", "Float8e5m2", false, 1, 8},
      {ElementKind::DoubleInt4, "double_i4", "DoubleInt4", true, 1, 8},
      {ElementKind::Int16, "i16", "Int16", true, 2, 16},
      {ElementKind::Float16, "f16", "Float16", false, 2, 16},
      {ElementKind::Float64, "f64", "Float64", false, 8, 64},
  };
  // Ties the table to the number of kinds, so a kind added without a row is noticed here before
  // the loop runs.
  ASSERT_EQ(std::size(rows), kElementKindCount);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(r.name);
    EXPECT_EQ(element_kind_from_index(i), r.kind);
    // A quantised kind cannot be built without parameters and the others refuse them, so the
    // table's flag decides which constructor is used.
    const ElementType t = r.quantized ? quantized(r.kind, {{-1, 1}}) : ElementType(r.kind);
    EXPECT_EQ(t.variant_index(), i);
    EXPECT_EQ(t.name(), r.name);
    EXPECT_EQ(element_kind_variant_name(r.kind), r.variant);
    EXPECT_EQ(t.is_quantized(), r.quantized);
    EXPECT_EQ(t.size(), r.size);
    EXPECT_EQ(t.bit_width(), r.bits);
    EXPECT_EQ(t.values_per_element(), r.kind == ElementKind::DoubleInt4 ? 2u : 1u);
    // Quantised types print their parameters as well as the name, so their text is compared in
    // PrintedForms instead.
    if (!r.quantized) {
      EXPECT_EQ(fmt::format("{}", t), r.name);
      EXPECT_EQ(npu_utils::debug(t), r.variant);
    }
  }
  // Fifteen kinds have indices 0 to 14, so 15 is the first index without a kind. The lookup
  // answers with an empty optional, whereas constructing a type from that value stops.
  EXPECT_EQ(element_kind_from_index(15), std::nullopt);
}

TEST(ElementKind, QuantisedKindsNeedParameters) {
  EXPECT_EQ(stop_text([] { ElementType t(ElementKind::Uint8); }),
            "Uint8 needs quantization parameters");
  EXPECT_EQ(stop_text([] { quantized(ElementKind::Float32, {{-1, 1}}); }),
            "Float32 takes no quantization parameters");
  EXPECT_EQ(stop_text([] { ElementType t(static_cast<ElementKind>(15)); }),
            "invalid element kind 15");
}

TEST(ElementType, ConstructorsFromAScale) {
  using Ctor = Result<ElementType> (*)(std::int32_t, double);
  struct Case {
    const char* name;
    Ctor ctor;
    std::int32_t zero_point;
    double scale;
    // Holds the parameter expected on success or the message expected on failure. The loop uses
    // whichever one is set to decide if the call should have worked.
    std::variant<QuantizationParameter, std::string> expected;
  };
  // The range comes from (lowest - zero point) x scale and (highest - zero point) x scale. For u8
  // with zero point 128 and scale 0.5 that is (0 - 128) x 0.5 = -64 and (255 - 128) x 0.5 = 63.5.
  // The decoded i4 row gives -8 - 2 = -10 and 7 - 2 = 5. Bounds are compared exactly, so 127 x 0.1
  // appears with its rounding as 12.700000000000001. Negative zero counts as zero but keeps its
  // sign in the message.
  const Case cases[] = {
      {"u8 zero scale", &ElementType::uint8_from_scale, 0, 0.0,
       std::string("scale(0) should not be zero")},
      {"u8 negative zero scale", &ElementType::uint8_from_scale, 0, -0.0,
       std::string("scale(-0) should not be zero")},
      {"u8 NaN scale", &ElementType::uint8_from_scale, 0, kNaN, std::string("abnormal scale: NaN")},
      {"i8 infinite scale", &ElementType::int8_from_scale, 0, kInf,
       std::string("abnormal scale: inf")},
      {"i8", &ElementType::int8_from_scale, 0, 0.1,
       QuantizationParameter{-12.8, 12.700000000000001}},
      {"u8", &ElementType::uint8_from_scale, 128, 0.5, QuantizationParameter{-64, 63.5}},
      {"i4", &ElementType::int4_from_scale, 0, 0.5, QuantizationParameter{-4, 3.5}},
      {"i4 decoded", &ElementType::int4_decoded_from_scale, 2, 1, QuantizationParameter{-10, 5}},
      {"double i4", &ElementType::double_int4_from_scale, -8, 1, QuantizationParameter{0, 15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.ctor(c.zero_point, c.scale);
    if (const auto* p = std::get_if<QuantizationParameter>(&c.expected)) {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_TRUE(r->is_per_tensor_quantized());
      EXPECT_EQ(r->quantization_info()->quantization_parameters,
                std::vector<QuantizationParameter>{*p});
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), std::get<std::string>(c.expected));
    }
  }
  // The table compares parameters and not kinds. The three four-bit constructors share one value
  // range, so a mix-up between them would show up here alone.
  EXPECT_EQ(ElementType::int4_from_scale(0, 1)->kind(), ElementKind::Int4);
  EXPECT_EQ(ElementType::int4_decoded_from_scale(0, 1)->kind(), ElementKind::Int4Decoded);
  EXPECT_EQ(ElementType::double_int4_from_scale(0, 1)->kind(), ElementKind::DoubleInt4);

  auto i8 = ElementType::int8_from_scale(0, 0.1);
  // The scale survives the trip through min and max: 12.8 + 12.700000000000001 divided by 255
  // steps is 0.1 again.
  EXPECT_EQ(i8->scale(), 0.1);
  EXPECT_EQ(i8->zero_point(), 0);

  auto i32 = ElementType::int32_from_scale(0.5);
  ASSERT_TRUE(i32);
  // The bounds are -2^31 x 0.5 and (2^31 - 1) x 0.5. Doubles hold both exactly, so they can be
  // compared with ==.
  EXPECT_EQ(i32->quantization_range(), (std::pair<double, double>{-1073741824.0, 1073741823.5}));
  EXPECT_EQ(i32->zero_point(), 0);
  EXPECT_EQ(ElementType::int32_from_scale(0).error().message(), "scale(0) should not be zero");
  EXPECT_EQ(ElementType::int32_unit_scale(), *ElementType::int32_from_scale(1.0));
  EXPECT_EQ(ElementType::int32_unit_scale().scale(), 1.0);
}

TEST(ElementType, PerAxisInt32FromScales) {
  const std::vector<double> scales = {0.5, 2.0};
  auto t = ElementType::int32_per_axis_from_scales(scales, 3);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->kind(), ElementKind::Int32);
  EXPECT_TRUE(t->is_per_axis_quantized());
  EXPECT_FALSE(t->is_per_tensor_quantized());
  // The second argument becomes the one listed axis, and the parameters follow the order of the
  // scales. Each has zero point 0, as in the per-tensor form.
  EXPECT_EQ(t->quantization_info()->axes, std::vector<std::uint8_t>{3});
  EXPECT_EQ(t->scales(), scales);
  EXPECT_EQ(t->zero_points(), (std::vector<std::int32_t>{0, 0}));

  EXPECT_EQ(
      ElementType::int32_per_axis_from_scales(std::vector<double>{0.5, 0.0}, 0).error().message(),
      "scales([0.5, 0.0]) should not be zero");
  // With two unusable scales in the list, the message names the first one, the infinity, and not
  // the NaN after it. The zero-scale message above prints the whole list instead.
  EXPECT_EQ(ElementType::int32_per_axis_from_scales(std::vector<double>{0.5, kInf, kNaN}, 0)
                .error()
                .message(),
            "abnormal scale: inf");
}

TEST(ElementType, Int8FromMinMax) {
  auto t = ElementType::int8_from_min_max(-1, -0.5);
  ASSERT_TRUE(t);
  // The range is widened to contain zero, so (-1, -0.5) becomes (-1, 0). Real zero then has a
  // place among the quantised values.
  EXPECT_EQ(t->quantization_range(), (std::pair<double, double>{-1, 0}));
  EXPECT_EQ(ElementType::int8_from_min_max(2, 1).error().message(),
            "min_value(2) should be less than or equal to max_value(1)");
  // A range so narrow that its scale underflows to zero.
  EXPECT_EQ(ElementType::int8_from_min_max(0, 5e-324).error().message(), "abnormal scales: [0.0]");
}

TEST(ElementType, ScalesAndZeroPoints) {
  struct Case {
    const char* name;
    ElementType type;
    double scale;
    std::int32_t zero_point;
  };
  // The scale is (max - min) over the number of steps, and the zero point is the kind's lowest
  // value minus the rounded min / scale. For u8 over (-1, 1) the scale is 2 / 255 and min / scale
  // = -127.5 rounds away from zero to -128, which gives 0 + 128 = 128. For i8 the same step gives
  // -128 + 128 = 0. When min equals max the scale is kEps and not zero, and the zero point ends at
  // 0 - 2147483647.
  const Case cases[] = {
      {"u8 over (-1, 1)", u8(-1, 1), 0.00784313725490196, 128},
      {"i8 over (-1, 1)", i8(-1, 1), 0.00784313725490196, 0},
      {"i4 over (-1, 1)", quantized(ElementKind::Int4, {{-1, 1}}), 2.0 / 15, 0},
      {"i16", quantized(ElementKind::Int16, {{0, 65535}}), 1, -32768},
      {"i32", quantized(ElementKind::Int32, {{-2147483648.0, 2147483647.0}}), 1, 0},
      {"min == max", u8(0.5, 0.5), kEps, -2147483647},
      {"f32", ElementType::float32(), 1, 0},
      {"i64", ElementType::int64(), 1, 0},
      {"bf16", ElementType::bfloat16(), 1, 0},
      {"bool", ElementType::boolean(), 1, 0},
      {"f16", ElementType::float16(), 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.type.scale(), c.scale);
    EXPECT_EQ(c.type.zero_point(), c.zero_point);
    // The combined query returns the zero point first and must agree with the two separate ones.
    // The plural forms return the same values as lists of one.
    EXPECT_EQ(c.type.zero_point_and_scale(),
              (std::pair<std::int32_t, double>{c.zero_point, c.scale}));
    EXPECT_EQ(c.type.scales(), std::vector<double>{c.scale});
    EXPECT_EQ(c.type.zero_points(), std::vector<std::int32_t>{c.zero_point});
  }
  // NaN does not compare equal to itself, so the float64 scale cannot sit in the table and is
  // checked with isnan.
  EXPECT_TRUE(std::isnan(ElementType::float64().scale()));
  EXPECT_EQ(ElementType::float64().zero_point(), -2147483648);
  EXPECT_TRUE(std::isnan(u8(kNaN, 1).scale()));

  // The two 8-bit float kinds answer zero point queries with 0, but asking for their scales or
  // ranges stops.
  EXPECT_EQ(ElementType::float8e4m3().zero_point(), 0);
  EXPECT_EQ(ElementType::float8e5m2().zero_points(), std::vector<std::int32_t>{0});
  EXPECT_EQ(stop_text([] { (void)ElementType::float8e4m3().scale(); }), "not yet implemented");
  EXPECT_EQ(stop_text([] { (void)ElementType::float8e5m2().scales(); }), "not yet implemented");
  EXPECT_EQ(stop_text([] { (void)ElementType::float8e4m3().quantization_ranges(); }),
            "not yet implemented");

  // Per-axis types answer per parameter; the single-value queries stop.
  const ElementType per_axis = quantized(ElementKind::Int8, {{-1, 1}, {-2, 2}}, {0});
  EXPECT_EQ(per_axis.zero_points(), (std::vector<std::int32_t>{0, 0}));
  EXPECT_EQ(per_axis.scales().size(), 2u);
  // The left value is the number of parameters found and the right one is the single parameter
  // required. The four queries below share this text because each needs exactly one.
  const std::string two_vs_one = "assertion failed: `(left == right)`\n  left: `2`,\n right: `1`";
  EXPECT_EQ(stop_text([&] { (void)per_axis.scale(); }), two_vs_one);
  EXPECT_EQ(stop_text([&] { (void)per_axis.zero_point(); }), two_vs_one);
  EXPECT_EQ(stop_text([&] { (void)per_axis.zero_point_and_scale(); }), two_vs_one);
  EXPECT_EQ(stop_text([&] { (void)per_axis.quantization_range(); }), two_vs_one);
  // With an empty parameter list the plural queries return empty lists, while the single-value
  // query stops with a count of 0.
  const ElementType empty = quantized(ElementKind::Uint8, {});
  EXPECT_EQ(empty.scales(), std::vector<double>{});
  EXPECT_EQ(empty.zero_points(), std::vector<std::int32_t>{});
  EXPECT_EQ(stop_text([&] { (void)empty.scale(); }),
            "assertion failed: `(left == right)`\n  left: `0`,\n right: `1`");
}

TEST(ElementType, Ranges) {
  using Range = std::pair<double, double>;
  EXPECT_EQ(ElementType::float32().quantization_range(), (Range{-kInf, kInf}));
  EXPECT_EQ(ElementType::float64().quantization_ranges(), (std::vector<Range>{{-kInf, kInf}}));
  // The largest i64 is 2^63 - 1, which a double cannot hold, so the upper bound is the rounded
  // value 2^63.
  EXPECT_EQ(ElementType::int64().quantization_range(),
            (Range{-9223372036854775808.0, 9223372036854775808.0}));
  EXPECT_EQ(ElementType::boolean().quantization_range(), (Range{0, 1}));
  EXPECT_EQ(u8(-1, 1).try_quantization_range(), (Range{-1, 1}));
  const ElementType per_axis = quantized(ElementKind::Int8, {{-1, 1}, {-2, 2}}, {0});
  EXPECT_EQ(per_axis.quantization_ranges(), (std::vector<Range>{{-1, 1}, {-2, 2}}));
  // The `try_` form reports a wrong parameter count as an error where `quantization_range` stops.
  // Too many and too few parameters give the same message with their own count.
  EXPECT_EQ(per_axis.try_quantization_range().error().message(),
            "length of quantization parameter (2) should match 1");
  EXPECT_EQ(quantized(ElementKind::Int8, {}).try_quantization_range().error().message(),
            "length of quantization parameter (0) should match 1");
}

TEST(ElementType, BiasType) {
  const ElementType u8_in = u8(-1, 1);                                 // scale 2/255
  const ElementType u8_w = quantized(ElementKind::Uint8, {{0, 255}});  // scale 1
  const ElementType i8_w = quantized(ElementKind::Int8, {{-128, 127}});
  // Over 255 steps these ranges have the scales 255 / 255 = 1, 510 / 255 = 2 and 255 / 255 = 1.
  // The middle one differs so that a mix-up in parameter order is visible.
  const ElementType i8_axis =
      quantized(ElementKind::Int8, {{-128, 127}, {-256, 254}, {0, 255}}, {1});
  const double s = 2.0 / 255;

  EXPECT_EQ(ElementType::bias_type(ElementType::float32(), ElementType::float32()),
            ElementType::float32());
  EXPECT_EQ(ElementType::bias_type(ElementType::bfloat16(), ElementType::bfloat16()),
            ElementType::bfloat16());
  // A bias is added to products of input and weight, so its scale is the product of theirs, here 2
  // / 255 x 1. It is an i32 with zero point 0.
  EXPECT_EQ(ElementType::bias_type(u8_in, u8_w), ElementType::int32_from_scale(s * 1.0));
  EXPECT_EQ(ElementType::bias_type(i8(-1, 1), i8_w), ElementType::int32_from_scale(s * 1.0));

  auto per_axis = ElementType::bias_type(i8(-1, 1), i8_axis);
  ASSERT_TRUE(per_axis);
  EXPECT_EQ(per_axis->kind(), ElementKind::Int32);
  EXPECT_EQ(per_axis->quantization_info()->num_parameters(), 3u);
  EXPECT_EQ(per_axis->quantization_info()->axes, std::vector<std::uint8_t>{0});  // always axis 0
  // One bias scale per weight parameter, in the weight's order: 1, 2 and 1 times the input scale.
  // The weight's parameters lie along axis 1, but the bias numbers them along axis 0.
  EXPECT_EQ(per_axis->scales(), (std::vector<double>{1.0 * s, 2.0 * s, 1.0 * s}));
  // A u8 input is accepted with a per-axis i8 weight. It gives the same bias type as the i8 input
  // because both inputs cover (-1, 1) and so have the scale 2 / 255.
  EXPECT_EQ(ElementType::bias_type(u8_in, i8_axis), per_axis);

  struct Bad {
    ElementType input, weight;
  };
  // The refused pairs are a u8 input with a per-tensor i8 weight, two different float kinds, an i8
  // input with a u8 weight, an input that is itself per-axis, and two i64 types. The first differs
  // from the accepted u8 case above just in the weight having no axes.
  const Bad bad[] = {
      {u8_in, i8_w},
      {ElementType::float32(), ElementType::bfloat16()},
      {i8(-1, 1), u8_w},
      {quantized(ElementKind::Int8, {{-1, 1}}, {0}), i8_w},
      {ElementType::int64(), ElementType::int64()},
  };
  for (const Bad& b : bad) {
    auto r = ElementType::bias_type(b.input, b.weight);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              fmt::format("Error: cannot create bias type from {} & {}", b.input, b.weight));
  }
  // Spelled out in full because the loop builds its expected text with the same formatter and
  // would not notice a change in how the types print.
  EXPECT_EQ(ElementType::bias_type(u8_in, i8_w).error().message(),
            "Error: cannot create bias type from u8\n(axes: [], <(m:-1, M:1) x 1>)\n"
            "(s: 0.00784313725490196, o: 128) x 1 & i8\n(axes: [], <(m:-128, M:127) x 1>)\n"
            "(s: 1, o: 0) x 1");
  // An operand with several parameters where one scale is needed stops.
  EXPECT_EQ(stop_text([&] {
              (void)ElementType::bias_type(u8_in,
                                           quantized(ElementKind::Uint8, {{0, 1}, {0, 2}}, {0}));
            }),
            "assertion failed: `(left == right)`\n  left: `2`,\n right: `1`");
}

TEST(ElementType, ParameterAt) {
  const ElementType per_axis = quantized(ElementKind::Int8, {{-1, 1}, {-2, 2}}, {1});
  const std::vector<std::size_t> shape = {3, 4};
  using Pos = std::vector<std::size_t>;
  struct Case {
    ElementType type;
    Pos pos;
    std::variant<QuantizationParameter, std::string> expected;
  };
  // The coordinate along the listed axis picks the parameter, so {0, 1} reads index 1 of axis 1.
  // Position {0, 2} lies inside the 3 x 4 shape but has no third parameter, while {0, 4} lies
  // outside the shape and gets the position error. Kinds without parameters answer with their
  // value range. They check the position too, and for float8e5m2 that check comes before the
  // unimplemented range, as its two rows show.
  const Case cases[] = {
      {per_axis, {2, 0}, QuantizationParameter{-1, 1}},
      {per_axis, {0, 1}, QuantizationParameter{-2, 2}},
      {per_axis, {0, 2}, std::string("quantization parameter should exist.")},
      {per_axis, {0, 4}, std::string("invalid pos([0, 4]) in shape([3, 4])")},
      {per_axis, {3, 0}, std::string("invalid pos([3, 0]) in shape([3, 4])")},
      {per_axis, {0}, std::string("the length of shape and pos should be equal.")},
      {quantized(ElementKind::Int8, {{-1, 1}}, {2}),
       {0, 0},
       std::string("invalid quantization axes([AxisIndex(2)]) for shape([3, 4])")},
      {u8(-1, 1), {2, 3}, QuantizationParameter{-1, 1}},
      {ElementType::float32(), {0, 0}, QuantizationParameter{-kInf, kInf}},
      {ElementType::float16(), {0, 0}, QuantizationParameter{-kInf, kInf}},
      {ElementType::int64(),
       {0, 0},
       QuantizationParameter{-9223372036854775808.0, 9223372036854775808.0}},
      {ElementType::boolean(), {1, 1}, QuantizationParameter{0, 1}},
      {ElementType::boolean(), {1, 9}, std::string("invalid pos([1, 9]) in shape([3, 4])")},
      {ElementType::float8e4m3(), {0, 0}, std::string("not yet implemented")},
      {ElementType::float8e5m2(), {2, 3}, std::string("not yet implemented")},
      {ElementType::float8e5m2(), {2, 4}, std::string("invalid pos([2, 4]) in shape([3, 4])")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.type.name() << " " << npu_utils::debug(c.pos));
    auto r = c.type.quantization_parameter_at(shape, c.pos);
    if (const auto* p = std::get_if<QuantizationParameter>(&c.expected)) {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(*r, *p);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), std::get<std::string>(c.expected));
    }
  }
}

TEST(ElementType, SetMinMax) {
  ElementType t = u8(-1, 1);
  // The new range is widened to contain zero as well, so 0.5 becomes 0.
  t.set_min_max(0.5, 2);
  EXPECT_EQ(t.quantization_range(), (std::pair<double, double>{0, 2}));
  EXPECT_EQ(stop_text([&] { t.set_min_max(2, 1); }),
            "min_value(2) should be less than or equal to max_value(1)");
  // The refused call left the range from the previous call in place, so the order of min and max
  // is checked before anything is stored.
  EXPECT_EQ(t.quantization_range(), (std::pair<double, double>{0, 2}));
  // One parameter but a listed axis: the assertion looks at more than the parameter count.
  ElementType per_axis = quantized(ElementKind::Int8, {{-1, 1}}, {0});
  EXPECT_EQ(stop_text([&] { per_axis.set_min_max(-1, 1); }),
            "assertion failed: self.is_per_tensor_quantized()");
  ElementType f = ElementType::float32();
  EXPECT_EQ(stop_text([&] { f.set_min_max(-1, 1); }),
            "assertion failed: self.is_per_tensor_quantized()");
}

TEST(ElementType, SetZeroPoint) {
  ElementType t = u8(-1, 1);
  // Kept from before the change, because setting the zero point moves the range and must leave the
  // scale alone. With zero point 0 the u8 range starts at 0 and ends 255 steps later.
  const double s = t.scale();
  ASSERT_TRUE(t.set_zero_point(0));
  EXPECT_EQ(t.quantization_range(), (std::pair<double, double>{0, 255 * s}));
  EXPECT_EQ(t.zero_point(), 0);
  EXPECT_EQ(t.scale(), s);

  ElementType i16 = quantized(ElementKind::Int16, {{0, 65535}});
  // The scale is 65535 / 65535 = 1, so zero point 0 puts the range on the i16 limits themselves.
  ASSERT_TRUE(i16.set_zero_point(0));
  EXPECT_EQ(i16.quantization_range(), (std::pair<double, double>{-32768, 32767}));

  ElementType i4 = quantized(ElementKind::Int4, {{-1, 1}});
  // The lowest i4 value is -8. Making it the zero point moves min to 0, and max lies 15 steps of 2
  // / 15 above it.
  ASSERT_TRUE(i4.set_zero_point(-8));
  EXPECT_EQ(i4.quantization_range(), (std::pair<double, double>{0, 15 * (2.0 / 15)}));
  ElementType di4 = quantized(ElementKind::DoubleInt4, {{0, 15}});
  ASSERT_TRUE(di4.set_zero_point(0));
  EXPECT_EQ(di4.quantization_range(), (std::pair<double, double>{-8, 7}));

  // A scale that underflowed to zero: an error, and nothing changes.
  for (ElementKind kind : {ElementKind::Uint8, ElementKind::Int4Decoded}) {
    // 5e-324 is the smallest positive double. Divided by 255 or by 15 steps it rounds to zero, and
    // no range can be rebuilt from a scale of zero.
    ElementType tiny = quantized(kind, {{0, 5e-324}});
    // The copy lets the whole type be compared after the failure, so a partly updated range would
    // be caught.
    const ElementType before = tiny;
    auto r = tiny.set_zero_point(3);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "abnormal scale: 0");
    EXPECT_EQ(tiny, before);
  }

  ElementType i32 = quantized(ElementKind::Int32, {{-1, 1}});
  // Int32 does not support moving the zero point. The stop text is the debug form of the type
  // itself.
  EXPECT_EQ(stop_text([&] { (void)i32.set_zero_point(0); }), npu_utils::debug(i32));
  ElementType per_axis = quantized(ElementKind::Uint8, {{-1, 1}}, {0});
  EXPECT_EQ(stop_text([&] { (void)per_axis.set_zero_point(0); }),
            "assertion failed: self.is_per_tensor_quantized()");
}

TEST(ElementType, SoftmaxShift) {
  // With a count of 1 the x of the formula below is 0, the logarithm is log2(1) = 0, and the base
  // value 8 remains.
  EXPECT_EQ(u8(-1, 1).softmax_shift(1), 8u);
  // e = exp(-2), x = 255: floor(8 + log2(255 e + 1)) = 13.
  EXPECT_EQ(u8(-1, 1).softmax_shift(256), 13u);
  EXPECT_EQ(quantized(ElementKind::Int16, {{-1, 1}}).softmax_shift(1), 8u);
  // Here e is exp(-200), so small that even 999 times it adds nothing to the 1 inside the
  // logarithm, and the result stays 8.
  EXPECT_EQ(quantized(ElementKind::DoubleInt4, {{-100, 100}}).softmax_shift(1000), 8u);
  const ElementType i32 = quantized(ElementKind::Int32, {{-1, 1}});
  EXPECT_EQ(
      stop_text([&] { (void)i32.softmax_shift(4); }),
      "Invalid element type(i32\n(axes: [], <(m:-1, M:1) x 1>)\n(s: 0.0000000004656612874161595, "
      "o: 0) x 1)");
  EXPECT_EQ(stop_text([] { (void)ElementType::float32().softmax_shift(4); }),
            "Invalid element type(f32)");
}

TEST(ElementType, Sizes) {
  const ElementType int4 = quantized(ElementKind::Int4, {{-1, 1}});
  struct Case {
    ElementType type;
    std::size_t elements, bytes;
  };
  // An i4 takes half a byte and an odd count rounds up: 3 elements need 2 bytes. The decoded form
  // uses a full byte per value. DoubleInt4 also takes one byte per element, although each element
  // holds two values.
  const Case cases[] = {
      {int4, 3, 2},
      {int4, 0, 0},
      {int4, 4, 2},
      {quantized(ElementKind::Int4Decoded, {{-1, 1}}), 3, 3},
      {quantized(ElementKind::DoubleInt4, {{-1, 1}}), 3, 3},
      {ElementType::float32(), 3, 12},
      {quantized(ElementKind::Int32, {{-1, 1}}), 3, 12},
      {ElementType::int64(), 3, 24},
      {ElementType::float64(), 3, 24},
      {ElementType::bfloat16(), 3, 6},
      {ElementType::float16(), 3, 6},
      {quantized(ElementKind::Int16, {{-1, 1}}), 3, 6},
      {ElementType::boolean(), 3, 3},
      {ElementType::float8e4m3(), 3, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.type.bytes_for_elements(c.elements), c.bytes) << c.type.name();
  }
  // The largest count is odd, so the result is half of it plus one. Adding 1 before halving would
  // wrap to zero.
  EXPECT_EQ(int4.bytes_for_elements(std::numeric_limits<std::size_t>::max()),
            std::numeric_limits<std::size_t>::max() / 2 + 1);

  EXPECT_EQ(int4.elements_in_bytes(3), 6u);
  EXPECT_EQ(ElementType::int64().elements_in_bytes(16), 2u);
  EXPECT_EQ(quantized(ElementKind::Int16, {{-1, 1}}).elements_in_bytes(4), 2u);
  EXPECT_EQ(ElementType::boolean().elements_in_bytes(3), 3u);
  // Three bytes are 24 bits, and 24 modulo 16 leaves the 8 shown on the left. A byte count has to
  // be a whole number of elements.
  EXPECT_EQ(stop_text([] { (void)quantized(ElementKind::Int16, {{-1, 1}}).elements_in_bytes(3); }),
            "assertion failed: `(left == right)`\n  left: `8`,\n right: `0`");
  EXPECT_NE(stop_text([] { (void)ElementType::int64().elements_in_bytes(12); }), "<no stop>");

  // Counts whose bits or bytes leave 64 bits stop instead of wrapping.
  constexpr std::size_t k63 = std::size_t{1} << 63;
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  // As bits, 2^63 bytes would be 2^66 and leave 64 bits. The answer itself, 2^60, is representable
  // and must be returned without a stop.
  EXPECT_EQ(ElementType::int64().elements_in_bytes(k63), k63 / 8);
  EXPECT_EQ(ElementType::float32().elements_in_bytes(kMax - 3), kMax / 4);
  EXPECT_EQ(ElementType::boolean().elements_in_bytes(kMax), kMax);
  // The largest i4 case that still fits is (2^63 - 1) x 2 = 2^64 - 2. One byte more gives 2^64,
  // which stops.
  EXPECT_EQ(int4.elements_in_bytes(k63 - 1), kMax - 1);
  EXPECT_EQ(stop_text([&] { (void)int4.elements_in_bytes(k63); }),
            "attempt to multiply with overflow");
  // Each of the three calls below asks for exactly 2^64 bytes: 2^61 x 8, 2^62 x 4 and 2^63 x 2.
  // That is the first size that no longer fits.
  constexpr std::size_t kHuge = std::size_t{1} << 62;
  EXPECT_EQ(stop_text([] { (void)ElementType::int64().bytes_for_elements(kHuge / 2); }),
            "attempt to multiply with overflow");
  EXPECT_EQ(stop_text([] { (void)ElementType::float32().bytes_for_elements(kHuge); }),
            "attempt to multiply with overflow");
  EXPECT_EQ(stop_text([] { (void)ElementType::float16().bytes_for_elements(2 * kHuge); }),
            "attempt to multiply with overflow");
  // One element below the limit passes. In the expected value 4 x kHuge wraps to 0 in unsigned
  // arithmetic, and subtracting 2 gives 2^64 - 2, the true byte count.
  EXPECT_EQ(ElementType::float16().bytes_for_elements(2 * kHuge - 1), 4 * kHuge - 2);
}

TEST(ElementType, ToDecoded) {
  const ElementType int4 = quantized(ElementKind::Int4, {{-1, 1}, {-2, 2}}, {0});
  const ElementType decoded = int4.to_decoded();
  EXPECT_EQ(decoded.kind(), ElementKind::Int4Decoded);
  // Decoding changes the kind and carries the parameters and axes over unchanged. Decoding twice
  // equals decoding once, and kinds other than i4 come back as they are.
  EXPECT_EQ(decoded.quantization_info(), int4.quantization_info());
  EXPECT_EQ(decoded.to_decoded(), decoded);
  EXPECT_EQ(u8(-1, 1).to_decoded(), u8(-1, 1));
  EXPECT_EQ(ElementType::float32().to_decoded(), ElementType::float32());
}

TEST(ElementType, PrintedForms) {
  const ElementType t = u8(-1, 1);
  EXPECT_EQ(fmt::format("{}", t),
            "u8\n(axes: [], <(m:-1, M:1) x 1>)\n(s: 0.00784313725490196, o: 128) x 1");
  EXPECT_EQ(npu_utils::debug(t),
            "Uint8 { quantization_info: QuantizationInfo { quantization_parameters: "
            "[QuantizationParameter { min: -1.0, max: 1.0 }], axes: [] } }");
  // The display form prints the first parameter with its scale and zero point, followed by the
  // count, so the (-2, 2) range is missing from it. The debug form lists both. The forms also
  // write small numbers differently, 0.0000001 against 1e-7. The zero point is -128 + 255 = 127,
  // because -0.5 over the scale is just short of -255 and rounds to it.
  const ElementType per_axis = quantized(ElementKind::Int8, {{-0.5, 1e-7}, {-2, 2}}, {0, 2});
  EXPECT_EQ(fmt::format("{}", per_axis),
            "i8\n(axes: [0, 2], <(m:-0.5, M:0.0000001) x 2>)\n(s: 0.0019607847058823527, o: "
            "127) x 2");
  EXPECT_EQ(npu_utils::debug(per_axis),
            "Int8 { quantization_info: QuantizationInfo { quantization_parameters: "
            "[QuantizationParameter { min: -0.5, max: 1e-7 }, QuantizationParameter { min: -2.0, "
            "max: 2.0 }], axes: [0, 2] } }");
  EXPECT_EQ(npu_utils::debug_alt(ElementType::float16()), "Float16");
  // Without parameters the places for the range, scale and zero point stay blank and the count is
  // 0. Printing such a type must not stop, although asking for its single scale does.
  EXPECT_EQ(fmt::format("{}", quantized(ElementKind::Int4Decoded, {})),
            "i4_decoded\n(axes: [], < x 0>)\n(s: , o: ) x 0");
}

TEST(ElementType, Int4ScaleAndZeroPoint) {
  // scale 2/15; min / scale = -7.5 rounds away from zero to -8.
  const ElementType t = quantized(ElementKind::Int4, {{-1, 1}});
  EXPECT_EQ(t.scale(), 2.0 / 15);
  EXPECT_EQ(t.zero_point(), 0);
  // The i4 range runs from -8 to 7, so zero point 0 and scale 0.5 give -4 and 3.5. For di4 below,
  // zero point 1 and scale 1 give -8 - 1 = -9 and 7 - 1 = 6.
  auto p = QuantizationParameter::from_zero_point_and_scale<npu_utils::i4>(0, 0.5);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (QuantizationParameter{-4, 3.5}));
  auto d = QuantizationParameter::from_zero_point_and_scale<npu_utils::di4>(1, 1);
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, (QuantizationParameter{-9, 6}));
  EXPECT_EQ(QuantizationParameter::zero_point_and_scale<npu_utils::i4>(-1, 1),
            (std::pair<std::int32_t, double>{0, 2.0 / 15}));
}

TEST(ElementType, TypedZeroPoints) {
  // Builds a type whose zero point is known in advance. The scale is fixed at 0.5, and the result
  // is dereferenced unchecked, so it suits combinations that are known to succeed.
  auto with_zero_point = [](ElementKind kind, std::int32_t z) {
    return quantized(kind, {*QuantizationParameter::from_zero_point_and_scale_in(
                               quant_range_of_kind(kind), z, 0.5)});
  };
  const ElementType u8_128 = with_zero_point(ElementKind::Uint8, 128);
  // The host type need not match the kind. The value 128 fits u8 and the wider signed types but is
  // one above the i8 limit of 127, so the i8 request stops.
  EXPECT_EQ(u8_128.typed_zero_point<std::uint8_t>(), 128);
  EXPECT_EQ(u8_128.typed_zero_point<std::int16_t>(), 128);
  EXPECT_EQ(u8_128.typed_zero_point<std::int32_t>(), 128);
  EXPECT_EQ(u8_128.typed_zero_point<std::int64_t>(), 128);
  EXPECT_EQ(stop_text([&] { (void)u8_128.typed_zero_point<std::int8_t>(); }),
            "zero point(128) out of the range of i8");

  const ElementType i8_neg = with_zero_point(ElementKind::Int8, -100);
  EXPECT_EQ(i8_neg.typed_zero_point<std::int8_t>(), -100);
  EXPECT_EQ(i8_neg.typed_zero_point<std::int64_t>(), -100);  // sign-extended
  EXPECT_EQ(stop_text([&] { (void)i8_neg.typed_zero_point<std::uint8_t>(); }),
            "zero point(-100) out of the range of u8");

  const ElementType i16 = with_zero_point(ElementKind::Int16, -32768);
  EXPECT_EQ(i16.typed_zero_point<std::int16_t>(), -32768);
  // A zero point may lie outside its own kind's range: 40000 is no u8 value, yet the type can be
  // built. It is the request for an i16 that stops, since 40000 is above 32767.
  const ElementType far = with_zero_point(ElementKind::Uint8, 40000);
  EXPECT_EQ(stop_text([&] { (void)far.typed_zero_point<std::int16_t>(); }),
            "zero point(40000) out of the range of i16");

  // 4-bit hosts clamp; di4 repeats the value in both halves.
  EXPECT_EQ(with_zero_point(ElementKind::Int4, -20).typed_zero_point<npu_utils::i4>(),
            npu_utils::i4::min_value());
  EXPECT_EQ(with_zero_point(ElementKind::Int4, 3).typed_zero_point<npu_utils::i4>().value(), 3);
  // The value 9 clamps to 7, and 7 in both halves of the byte is 0x77.
  EXPECT_EQ(
      with_zero_point(ElementKind::DoubleInt4, 9).typed_zero_point<npu_utils::di4>().to_bits(),
      0x77);
  // As a four-bit two's complement number -3 is 1101, or 0xD, which is repeated in both halves.
  EXPECT_EQ(
      with_zero_point(ElementKind::DoubleInt4, -3).typed_zero_point<npu_utils::di4>().to_bits(),
      0xDD);

  // The flag makes the call return the host type's minimum in place of the zero point. The minimum
  // is written as a subtraction because 2147483648 does not fit an int literal.
  EXPECT_EQ(u8_128.typed_zero_point_or_min<std::int32_t>(true), -2147483647 - 1);
  EXPECT_EQ(u8_128.typed_zero_point_or_min<std::int32_t>(false), 128);
  EXPECT_EQ(u8_128.typed_zero_point_or_min<std::int64_t>(true),
            std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(u8_128.typed_zero_point_or_min<std::int64_t>(false), 128);

  // Non-quantised kinds use their constant zero point.
  EXPECT_EQ(ElementType::float32().typed_zero_point<std::int32_t>(), 0);
  EXPECT_EQ(ElementType::float64().typed_zero_point<std::int64_t>(), -2147483648);

  // With no parameter there is no zero point to convert. The flagged form with false stops in the
  // same way, since it then needs the zero point too.
  const ElementType empty = quantized(ElementKind::Uint8, {});
  EXPECT_EQ(stop_text([&] { (void)empty.typed_zero_point<std::uint8_t>(); }),
            "Uint8 has no quantization parameter");
  EXPECT_EQ(stop_text([&] { (void)empty.typed_zero_point_or_min<std::int32_t>(false); }),
            "Uint8 has no quantization parameter");

  // The checked form gives the same values, and the refusals as errors.
  EXPECT_EQ(i8_neg.try_typed_zero_point<std::uint8_t>().error().message(),
            "zero point(-100) out of the range of u8");
  EXPECT_EQ(far.try_typed_zero_point<std::int16_t>().error().message(),
            "zero point(40000) out of the range of i16");
  EXPECT_EQ(empty.try_typed_zero_point<std::int32_t>().error().message(),
            "Uint8 has no quantization parameter");
  // The checked form also returns values at the very edge of the host type, here the i16 minimum.
  EXPECT_EQ(i16.try_typed_zero_point<std::int16_t>().value(), -32768);
  EXPECT_EQ(with_zero_point(ElementKind::DoubleInt4, 9)
                .try_typed_zero_point<npu_utils::di4>()
                .value()
                .to_bits(),
            0x77);
}

TEST(ElementType, NegativeInfinities) {
  // Bit patterns are compared to make sure of a true infinity: the sign bit and the exponent bits
  // set, and the fraction bits zero. A large negative finite number would fail.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(neg_infinity<float>()), 0xFF800000u);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(neg_infinity<double>()), 0xFFF0000000000000u);
  EXPECT_EQ(neg_infinity<npu_utils::bf16>().to_bits(), 0xFF80);
  EXPECT_EQ(neg_infinity<npu_utils::f16>().to_bits(), 0xFC00);
  EXPECT_EQ(neg_infinity<npu_utils::f8_e5>().to_bits(), 0xFC);
}

// The parameter index each tensor position reads through a view.
std::vector<double> mins_through(const npu_utils::nd::View<QuantizationParameter>& view) {
  // Walks the view in row-major order and keeps each min. The tests below mostly give each
  // parameter its own min, so the list shows which parameter every position read.
  std::vector<double> out;
  for (const QuantizationParameter& p : view) out.push_back(p.min);
  return out;
}

TEST(ElementType, ParameterViewBroadcastsWithoutCopying) {
  std::vector<QuantizationParameter> params;
  for (int i = 0; i < 4; ++i) params.push_back({-1.0 - i, 1.0 + i});
  const ElementType t = quantized(ElementKind::Int8, params, {1});
  const std::vector<std::size_t> shape = {1, 4, 2, 2};

  // With false the view has the tensor's full shape. Axis 1 steps through the parameters and the
  // other axes have stride 0, so moving along them reads the same parameter again.
  auto full = t.quantization_parameter_view(shape, false);
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ(std::vector<std::size_t>(full->shape().begin(), full->shape().end()), shape);
  EXPECT_EQ(std::vector<std::ptrdiff_t>(full->strides().begin(), full->strides().end()),
            (std::vector<std::ptrdiff_t>{0, 1, 0, 0}));
  // The view points straight at the type's own parameter list. Nothing is copied, so the type has
  // to outlive the view.
  EXPECT_EQ(full->storage_base(), t.quantization_info()->quantization_parameters.data());
  EXPECT_EQ(full->at({0, 2, 1, 0}).min, -3.0);
  // Each of the four parameters covers the 2 x 2 positions of the last two axes, so each min
  // appears four times in a row.
  EXPECT_EQ(mins_through(*full),
            (std::vector<double>{-1, -1, -1, -1, -2, -2, -2, -2, -3, -3, -3, -3, -4, -4, -4, -4}));

  // With true the axes that are not listed shrink to length 1, and each parameter is visited once.
  auto collapsed = t.quantization_parameter_view(shape, true);
  ASSERT_TRUE(collapsed);
  EXPECT_EQ(std::vector<std::size_t>(collapsed->shape().begin(), collapsed->shape().end()),
            (std::vector<std::size_t>{1, 4, 1, 1}));
  EXPECT_EQ(mins_through(*collapsed), (std::vector<double>{-1, -2, -3, -4}));

  // Two listed axes: the last listed varies fastest.
  std::vector<QuantizationParameter> twelve;
  for (int i = 0; i < 12; ++i) twelve.push_back({-1.0 * i, 1.0});
  // The axes are listed as 3, then 1. Axis 1 comes last and gets stride 1, and axis 3 gets stride
  // 3, the length of axis 1. Sorting the axes would swap these roles and read the wrong
  // parameters.
  const ElementType two_axes = quantized(ElementKind::Int8, twelve, {3, 1});
  auto v = two_axes.quantization_parameter_view(std::vector<std::size_t>{1, 3, 1, 4}, true);
  ASSERT_TRUE(v);
  EXPECT_EQ(std::vector<std::ptrdiff_t>(v->strides().begin(), v->strides().end()),
            (std::vector<std::ptrdiff_t>{0, 1, 0, 3}));
  EXPECT_EQ(v->at({0, 2, 0, 1}).min, -5.0);  // 2 x 1 + 1 x 3

  // A per-tensor type broadcasts its one parameter everywhere.
  const ElementType per_tensor = u8(-1, 1);
  auto p = per_tensor.quantization_parameter_view(std::vector<std::size_t>{2, 3}, false);
  ASSERT_TRUE(p);
  EXPECT_EQ(mins_through(*p), std::vector<double>(6, -1.0));
  // Collapsing a per-tensor type keeps the rank and sets both lengths to 1, because no axis is
  // listed.
  auto pc = per_tensor.quantization_parameter_view(std::vector<std::size_t>{2, 3}, true);
  EXPECT_EQ(std::vector<std::size_t>(pc->shape().begin(), pc->shape().end()),
            (std::vector<std::size_t>{1, 1}));
}

TEST(ElementType, ParameterViewErrors) {
  // Axis 1 has length 4 but there are three parameters, so the last index would read past the end
  // of the list.
  const ElementType three = quantized(ElementKind::Int8, {{-1, 1}, {-1, 1}, {-1, 1}}, {1});
  const std::vector<std::size_t> shape = {1, 4, 2, 2};
  EXPECT_EQ(three.quantization_parameter_view(shape, false).error().message(),
            "volume of quantization axes (4) should be less than number of quantization "
            "parameters (3),\n            quantization axes: [AxisIndex(1)],\n            shape : "
            "[1, 4, 2, "
            "2],\n            ");
  // A shape of rank 4 has axes 0 to 3, so 4 is the first invalid one. It is refused even in the
  // collapsed form.
  const ElementType beyond = quantized(ElementKind::Int8, {{-1, 1}}, {4});
  EXPECT_EQ(beyond.quantization_parameter_view(shape, true).error().message(),
            "invalid quantization axes([AxisIndex(4)]) for shape([1, 4, 2, 2])");
  EXPECT_EQ(ElementType::float32().quantization_parameter_view(shape, false).error().message(),
            "quantization info does not exist");
}

TEST(BufferType, NamesAndForms) {
  struct Row {
    BufferType t;
    const char* display;
    const char* debug;
  };
  const Row rows[] = {
      {BufferType::Dram, "dram", "Dram"}, {BufferType::Tcm, "tcm", "Tcm"},
      {BufferType::Sram, "sram", "Sram"}, {BufferType::Trf, "trf", "Trf"},
      {BufferType::Vrf, "vrf", "Vrf"},    {BufferType::Acc, "acc", "Acc"},
      {BufferType::VAcc, "vacc", "VAcc"},
  };
  // The position in the table, the lookup by index and the enum's numeric value must agree, so
  // moving a row or an enumerator fails here.
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(buffer_type_from_index(i), rows[i].t);
    EXPECT_EQ(static_cast<std::size_t>(rows[i].t), i);
    EXPECT_EQ(fmt::format("{}", rows[i].t), rows[i].display);
    EXPECT_EQ(npu_utils::debug(rows[i].t), rows[i].debug);
  }
  // Seven types use the indices 0 to 6, and the next index gives an empty optional.
  EXPECT_EQ(buffer_type_from_index(7), std::nullopt);
  EXPECT_EQ(npu_utils::debug(std::optional<BufferType>(BufferType::Sram)), "Some(Sram)");
}

}  // namespace
}  // namespace npu_ir_common

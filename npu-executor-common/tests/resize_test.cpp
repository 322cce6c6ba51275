// Resize through the execution entry (from the record and decoded): nearest
// neighbour against ONNX Runtime's Resize byte for byte in every coordinate
// transformation and rounding they share, bilinear on f32 within a relative
// 1e-6, the quantised bilinear within one step of dequantise, interpolate,
// quantise, the worked examples, and the refusals.
#include <gtest/gtest.h>

#include <cmath>

#include "npu-executor-common/src/operator/calculate/calculate.h"
#include "npu-executor-common/tests/support/onnx_oracle.h"
#include "npu-executor-common/tests/support/operator_runner.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-ir/src/common/operator/kinds/data_movement.h"

namespace npu_executor::testing {
namespace {

using npu_ir::CoordinateTransformationMode;
using npu_ir::NearestMode;
using npu_ir::ResizeMode;
namespace op = npu_ir::op;

// The record names tensor 0 as input and tensor 1 as output, so callers hand map_of the input
// first and the declared output second. Tests of the linear mode still have to pass some nearest
// mode, because the record carries both settings.
op::Resize resize_of(std::vector<float> scales, ResizeMode mode, CoordinateTransformationMode ct,
                     NearestMode nearest) {
  op::Resize r;
  r.input = ix(0);
  r.output = ix(1);
  r.scales = std::move(scales);
  r.mode = mode;
  r.coordinate_transformation_mode = ct;
  r.nearest_mode = nearest;
  return r;
}

// The length is read before v is moved. Inside the call the order of evaluating the arguments is
// not fixed, so a size taken there could come from a vector that has already been emptied.
Tensor f32_values(std::vector<float> v) {
  const std::uint64_t n = v.size();
  return tensor_of(unlabeled({n}), ElementType::float32(), std::move(v));
}

// Each entry pairs the enum value that goes into our record with the attribute string the ONNX
// node takes, so both sides of a comparison run the same transformation. TfCropAndResize is left
// out here because Resize refuses it, as the Refusals test checks.
const std::vector<std::pair<CoordinateTransformationMode, std::string>> kTransforms = {
    {CoordinateTransformationMode::HalfPixel, "half_pixel"},
    {CoordinateTransformationMode::PytorchHalfPixel, "pytorch_half_pixel"},
    {CoordinateTransformationMode::AlignCorners, "align_corners"},
    {CoordinateTransformationMode::Asymmetric, "asymmetric"},
};

// ONNX sizes each output axis as floor(size * scale). The product is taken in double, so the float
// scale enters at its exact value: 4 at 1.5 gives 6, and 4 at 0.25 gives 1.
std::uint64_t scaled(std::uint64_t n, float s) {
  return static_cast<std::uint64_t>(std::floor(static_cast<double>(n) * s));
}

// Three element types, seven scale sets, four transformations and four roundings make 336
// combinations, each run once through ONNX Runtime and once through run_operator.
TEST(ResizeArms, NearestMatchesOnnxRuntime) {
  const std::vector<std::pair<NearestMode, std::string>> roundings = {
      {NearestMode::RoundPreferFloor, "round_prefer_floor"},
      {NearestMode::RoundPreferCeil, "round_prefer_ceil"},
      {NearestMode::Floor, "floor"},
      {NearestMode::Ceil, "ceil"},
  };
  // Scales whose source coordinates are exact in f32.
  const std::vector<std::vector<float>> scales = {{1, 1, 2, 2}, {1, 1, 0.5, 0.5}, {1, 1, 4, 0.25},
                                                  {1, 2, 1, 2}, {2, 1, 1.5, 1},   {1, 1, 2, 4},
                                                  {1, 1, 4, 1}};
  for (const ElementType& type : {ElementType::float32(), qu8(3, 0.5), qi8(-2, 0.25)})
    for (const auto& s : scales)
      for (const auto& [ct, ct_name] : kTransforms)
        for (const auto& [rounding, rounding_name] : roundings) {
          // No axis has size 1, so scales on the first two axes also have distinct slices to
          // repeat. For example {2, 1, 1.5, 1} turns [2, 2, 4, 4] into [4, 2, 6, 4].
          const Tensor input = patterned(unlabeled({2, 2, 4, 4}), type);
          const Tensor output = declared(
              unlabeled({scaled(2, s[0]), scaled(2, s[1]), scaled(4, s[2]), scaled(4, s[3])}),
              type);
          // ONNX Resize takes its inputs by position as X, roi, scales, sizes. The entry with an
          // empty name holds the place of the omitted roi, so that scales arrives third.
          OnnxNode node{"Resize",
                        {{"x", input}, {"", Tensor()}, {"scales", f32_values(s), true}},
                        {{"mode", std::string("nearest")},
                         {"coordinate_transformation_mode", ct_name},
                         {"nearest_mode", rounding_name}},
                        type};
          const auto theirs = run_onnx_node(node);
          // A failed ASSERT leaves the whole test, not just this combination, which keeps the
          // dereference of theirs below valid. The byte comparison further down is an EXPECT, so
          // one mismatch does not hide later ones.
          ASSERT_TRUE(theirs) << theirs.error().to_string();
          const auto ours = run_operator(resize_of(s, ResizeMode::Nearest, ct, rounding),
                                         map_of({input, output}));
          ASSERT_TRUE(ours) << ours.error().to_string();
          // Nearest only copies elements and both tensors share one type, so no arithmetic can
          // excuse a difference and the bytes must be equal. The message prints just the last two
          // scales, which are enough to tell the seven sets apart.
          EXPECT_EQ(bytes_of(*ours), *theirs) << display_string(type) << " " << ct_name << " "
                                              << rounding_name << " " << s[2] << "x" << s[3];
        }
}

TEST(ResizeArms, NearestOfInexactScalesMatchesOnnxRuntime) {
  // Sizes whose scales are no binary fractions: ONNX Runtime maps the
  // positions in float, and a double coordinate (4.5 / 0.3f - 0.5 on either
  // side of 14.5, 100 to 224 asymmetric) picked the other neighbour.
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> sizes = {
      {3, 5}, {3, 7}, {5, 3}, {7, 3}, {6, 10}, {10, 6}, {100, 224}, {224, 100}, {13, 29}};
  const std::vector<std::pair<NearestMode, std::string>> roundings = {
      {NearestMode::RoundPreferFloor, "round_prefer_floor"},
      {NearestMode::RoundPreferCeil, "round_prefer_ceil"},
      {NearestMode::Floor, "floor"},
      {NearestMode::Ceil, "ceil"},
  };
  for (const auto& [in, out] : sizes)
    for (const auto& [ct, ct_name] : kTransforms)
      for (const auto& [rounding, rounding_name] : roundings) {
        // Only axis 2 is resized. The last axis keeps its size of 2, so each chosen row moves as a
        // pair of neighbouring values.
        const Tensor input = patterned(unlabeled({1, 1, in, 2}), ElementType::float32());
        const Tensor output = declared(unlabeled({1, 1, out, 2}), ElementType::float32());
        const auto i = static_cast<std::int64_t>(in), o = static_cast<std::int64_t>(out);
        // Roi and scales are both left out and the output size comes fourth. A scale could miss
        // the wanted size: 5 / 3 in float is slightly below the true ratio, so floor(3 * scale)
        // would give 4 rows instead of 5.
        OnnxNode node{"Resize",
                      {{"x", input},
                       {"", Tensor()},
                       {"", Tensor()},
                       {"sizes", i64_values({1, 1, o, 2}), true}},
                      {{"mode", std::string("nearest")},
                       {"coordinate_transformation_mode", ct_name},
                       {"nearest_mode", rounding_name}}};
        const auto theirs = run_onnx_node(node);
        ASSERT_TRUE(theirs) << theirs.error().to_string();
        // Both sizes become float before the division, since integer division would turn 5 / 3
        // into 1. Our record has only scales, so it gets the float quotient while the ONNX node
        // gets the sizes.
        const std::vector<float> s = {1, 1, static_cast<float>(o) / static_cast<float>(i), 1};
        const auto ours =
            run_operator(resize_of(s, ResizeMode::Nearest, ct, rounding), map_of({input, output}));
        ASSERT_TRUE(ours) << ours.error().to_string();
        EXPECT_EQ(bytes_of(*ours), *theirs)
            << ct_name << " " << rounding_name << " " << in << " to " << out;
      }
  // Scales that leave the sizes as they are (floor(9 x 1.1) = 9): ONNX
  // Runtime copies the input.
  const Tensor input = patterned(unlabeled({1, 1, 9, 3}), ElementType::float32());
  // The expected bytes are the input's own, with no oracle run. Mapping positions would give
  // something else: asymmetric at 1.1 sends row 8 to 8 / 1.1 = 7.27, which rounds to row 7,
  // whereas a copy keeps row 8. The last axis also stays, as floor(3 x 1.2) = 3.
  for (const auto& [ct, ct_name] : kTransforms) {
    const auto ours = run_operator(
        resize_of({1, 1, 1.1f, 1.2f}, ResizeMode::Nearest, ct, NearestMode::RoundPreferCeil),
        map_of({input, declared(input.shape(), input.element_type())}));
    ASSERT_TRUE(ours) << ours.error().to_string();
    EXPECT_EQ(bytes_of(*ours), bytes_of(input.buffer())) << ct_name;
  }
}

TEST(ResizeArms, LinearMatchesOnnxRuntimeWithinRounding) {
  // The first two scales are 1 in each set because linear mode refuses to scale the batch or
  // channel axis. On the 4 by 6 input these sets give 8 by 12, 2 by 12 and 12 by 9.
  const std::vector<std::vector<float>> scales = {{1, 1, 2, 2}, {1, 1, 0.5, 2}, {1, 1, 3, 1.5}};
  for (const auto& s : scales)
    for (const auto& [ct, ct_name] : kTransforms) {
      const Tensor input = patterned(unlabeled({1, 2, 4, 6}), ElementType::float32());
      const Tensor output =
          declared(unlabeled({1, 2, scaled(4, s[2]), scaled(6, s[3])}), ElementType::float32());
      // The node gets no nearest_mode, which has no meaning for linear interpolation in ONNX. Our
      // record below still has to fill that field.
      OnnxNode node{"Resize",
                    {{"x", input}, {"", Tensor()}, {"scales", f32_values(s), true}},
                    {{"mode", std::string("linear")}, {"coordinate_transformation_mode", ct_name}}};
      const auto theirs = run_onnx_node(node);
      ASSERT_TRUE(theirs) << theirs.error().to_string();
      const auto ours =
          run_operator(resize_of(s, ResizeMode::Linear, ct, NearestMode::RoundPreferFloor),
                       map_of({input, output}));
      ASSERT_TRUE(ours) << ours.error().to_string();
      const std::vector<float> a = values_of<float>(*ours);
      // The oracle returns raw bytes, four to a float. They are copied into a float vector,
      // because reading them through a cast pointer would break the aliasing rules.
      std::vector<float> b(theirs->size() / 4);
      std::memcpy(b.data(), theirs->data(), theirs->size());
      // This has to stop the test on a mismatch, since the loop below runs to the size of a and
      // indexes b with the same counter.
      ASSERT_EQ(a.size(), b.size());
      // The tolerance is relative above magnitude 1 and absolute below it: a reference of 50
      // allows 5e-5, one of 0.2 allows 1e-6. A purely relative bound would shrink to nothing near
      // zero.
      for (std::size_t i = 0; i < a.size(); ++i)
        EXPECT_NEAR(a[i], b[i], 1e-6 * std::max(1.0f, std::fabs(b[i]))) << ct_name << " at " << i;
    }
}

TEST(ResizeArms, WorkedExamples) {
  // Asymmetric, scale 2 on 3 elements: coordinates 0, 0.5, ..., 2.5.
  const Tensor three =
      tensor_of(unlabeled({1, 1, 1, 3}), ElementType::float32(), std::vector<float>{10, 11, 12});
  const Tensor six = declared(unlabeled({1, 1, 1, 6}), ElementType::float32());
  const std::vector<float> s = {1, 1, 1, 2};
  // The halves go down here, so the coordinates 0, 0.5, 1, 1.5, 2, 2.5 pick elements 0, 0, 1, 1,
  // 2, 2.
  const auto floor =
      run_operator(resize_of(s, ResizeMode::Nearest, CoordinateTransformationMode::Asymmetric,
                             NearestMode::RoundPreferFloor),
                   map_of({three, six}));
  ASSERT_TRUE(floor);
  EXPECT_EQ(values_of<float>(*floor), (std::vector<float>{10, 10, 11, 11, 12, 12}));
  // The same halves go up, picking 0, 1, 1, 2, 2 and then 3 for coordinate 2.5. Element 3 does not
  // exist, so the index is held at the last one and 12 appears three times.
  const auto ceil =
      run_operator(resize_of(s, ResizeMode::Nearest, CoordinateTransformationMode::Asymmetric,
                             NearestMode::RoundPreferCeil),
                   map_of({three, six}));
  ASSERT_TRUE(ceil);
  EXPECT_EQ(values_of<float>(*ceil), (std::vector<float>{10, 11, 11, 12, 12, 12}));
  // Bilinear at ratios 0.5 on [[1, 2], [3, 4]]: 2.5 in the middle.
  const Tensor square =
      tensor_of(unlabeled({1, 1, 2, 2}), ElementType::float32(), std::vector<float>{1, 2, 3, 4});
  // The single output position maps to (0 + 0.5) / 0.5 - 0.5 = 0.5 on both axes, so the four
  // values weigh a quarter each: (1 + 2 + 3 + 4) / 4 = 2.5.
  const auto middle =
      run_operator(resize_of({1, 1, 0.5, 0.5}, ResizeMode::Linear,
                             CoordinateTransformationMode::HalfPixel, NearestMode::Floor),
                   map_of({square, declared(unlabeled({1, 1, 1, 1}), ElementType::float32())}));
  ASSERT_TRUE(middle) << middle.error().to_string();
  EXPECT_EQ(values_of<float>(*middle), (std::vector<float>{2.5f}));
  // Align corners onto one position takes coordinate 0.
  const auto corner =
      run_operator(resize_of({1, 1, 1, 0.5}, ResizeMode::Nearest,
                             CoordinateTransformationMode::AlignCorners, NearestMode::Ceil),
                   map_of({three, declared(unlabeled({1, 1, 1, 1}), ElementType::float32())}));
  ASSERT_TRUE(corner) << corner.error().to_string();
  EXPECT_EQ(values_of<float>(*corner), (std::vector<float>{10}));
  // A bfloat16 element is the f64 sum rounded to nearest, ties to even:
  // align corners from [1, 1 + 2^-7] onto five positions weighs the first
  // 1, 0.75, 0.5, 0.25 and 0 (the middle sum is a tie, the fourth rounds up).
  const std::vector<npu_utils::bf16> ends = {npu_utils::bf16::from_bits(0x3F80),
                                             npu_utils::bf16::from_bits(0x3F81)};
  // Two elements at scale 2.5 make five positions, at coordinates 0, 0.25, 0.5, 0.75 and 1.
  const auto rounded =
      run_operator(resize_of({1, 1, 1, 2.5}, ResizeMode::Linear,
                             CoordinateTransformationMode::AlignCorners, NearestMode::Floor),
                   map_of({tensor_of(unlabeled({1, 1, 1, 2}), ElementType::bfloat16(), ends),
                           declared(unlabeled({1, 1, 1, 5}), ElementType::bfloat16())}));
  ASSERT_TRUE(rounded) << rounded.error().to_string();
  // The elements are read as raw 16-bit codes, because the two ends are neighbouring bfloat16
  // values and differ by one code. The second sum lies a quarter of a step above 1 and rounds
  // down; the tie goes to 0x3F80, whose last bit is even.
  EXPECT_EQ(values_of<std::uint16_t>(*rounded),
            (std::vector<std::uint16_t>{0x3F80, 0x3F80, 0x3F80, 0x3F81, 0x3F81}));
}

// The reference here is our own f32 path, not ONNX Runtime. LinearMatchesOnnxRuntimeWithinRounding
// ties that path to the oracle, so a fault there can make this test misleading.
TEST(ResizeArms, QuantisedLinearIsWithinOneStepOfRealInterpolation) {
  for (const ElementType& type : {qu8(100, 0.1), qi8(-7, 0.05)}) {
    const Tensor input = patterned(unlabeled({1, 2, 3, 5}), type);
    const Tensor output = declared(unlabeled({1, 2, 6, 10}), type);
    const auto ours =
        run_operator(resize_of({1, 1, 2, 2}, ResizeMode::Linear,
                               CoordinateTransformationMode::HalfPixel, NearestMode::Floor),
                     map_of({input, output}));
    ASSERT_TRUE(ours) << ours.error().to_string();
    // The same through f32 values of the dequantised input, quantised again.
    const auto real = input.to_f64_array();
    ASSERT_TRUE(real);
    // Building the vector from the f64 view narrows each value to float, so the reference run sees
    // the dequantised input at f32 precision.
    std::vector<float> dequantised(real->view().begin(), real->view().end());
    const Tensor as_float = tensor_of(unlabeled({1, 2, 3, 5}), ElementType::float32(), dequantised);
    const auto reference = run_operator(
        resize_of({1, 1, 2, 2}, ResizeMode::Linear, CoordinateTransformationMode::HalfPixel,
                  NearestMode::Floor),
        map_of({as_float, declared(unlabeled({1, 2, 6, 10}), ElementType::float32())}));
    ASSERT_TRUE(reference);
    const auto [zp, scale] = type.zero_point_and_scale();
    const std::vector<float> r = values_of<float>(*reference);
    // The loop holds one unsigned and one signed type, and the output bytes must be read with the
    // matching one: the byte 0xF9 is 249 as u8 but -7 as i8.
    const bool unsigned_type = type.kind() == npu_ir_common::ElementKind::Uint8;
    for (std::size_t i = 0; i < r.size(); ++i) {
      // With zero point 100 and scale 0.1, a real value of 2.34 gives round(23.4) + 100 = 123, so
      // the codes 122 to 124 are accepted.
      const double q = std::round(r[i] / scale) + zp;
      const double got = unsigned_type ? double(values_of<std::uint8_t>(*ours)[i])
                                       : double(values_of<std::int8_t>(*ours)[i]);
      EXPECT_LE(std::fabs(got - q), 1.0) << display_string(type) << " at " << i;
    }
  }
}

TEST(ResizeArms, Refusals) {
  // Several cases share this pair although the output's first size of 2 does not fit their scales.
  // The expected texts still name the scale, mode or rank at fault, so those refusals must come
  // ahead of any complaint about the output's size.
  const Tensor f = zeros_of(unlabeled({1, 1, 2, 2}), ElementType::float32());
  const Tensor out = declared(unlabeled({2, 1, 4, 4}), ElementType::float32());
  // The tensors are listed as input then output, the order resize_of fixes. The text is the entire
  // message and not a fragment, so rewording a refusal means changing it here too.
  struct Case {
    op::Resize record;
    std::vector<Tensor> tensors;
    std::string text;
  };
  const auto hp = CoordinateTransformationMode::HalfPixel;
  // The two ratio cases can be followed by hand. Asymmetric at 0.5 sends column 1 to 1 / 0.5 = 2,
  // while the only input column is 0. Half pixel at -1 sends row 0 to 0.5 / -1 - 0.5 = -1, above
  // the first row. In the last case axis 2 has no element that an output row could copy.
  const std::vector<Case> cases = {
      {resize_of({1, 1, 2, 2}, ResizeMode::Cubic, hp, NearestMode::Floor),
       {f, out},
       "calculate_resize not implemented"},
      {resize_of({2, 1, 2, 2}, ResizeMode::Linear, hp, NearestMode::Floor),
       {f, out},
       "Resize can not calculate batch wise scale"},
      {resize_of({1, 2, 2, 2}, ResizeMode::Linear, hp, NearestMode::Floor),
       {f, out},
       "Resize can not calculate channel wise scale"},
      {resize_of({1, 1, 2}, ResizeMode::Nearest, hp, NearestMode::Floor),
       {f, out},
       "scales should have 4 dimensions"},
      {resize_of({1, 1, 2, 2}, ResizeMode::Nearest, hp, NearestMode::Floor),
       {zeros_of(unlabeled({2, 2}), ElementType::float32()), out},
       "input should have 4 dimensions"},
      {resize_of({1, 1, 2, 2}, ResizeMode::Nearest, CoordinateTransformationMode::TfCropAndResize,
                 NearestMode::Floor),
       {f, out},
       "not supported coordinate_transformation_mode"},
      {resize_of({1, 1, 2, 2}, ResizeMode::Nearest, hp, NearestMode::Floor),
       {zeros_of(unlabeled({1, 1, 2, 2}), qi32(1.0)), declared(unlabeled({1, 1, 4, 4}), qi32(1.0))},
       "Resize does not support this element type i32\n(axes: [], <(m:-2147483648, M:2147483647) x "
       "1>)\n(s: 1, o: 0) x 1"},
      // A record's scale that does not fit the sizes: one input column
      // stretched by 2 reads coordinate 2 against neighbour 0.
      {resize_of({1, 1, 1, 0.5}, ResizeMode::Linear, CoordinateTransformationMode::Asymmetric,
                 NearestMode::Floor),
       {zeros_of(unlabeled({1, 1, 1, 1}), ElementType::float32()),
        declared(unlabeled({1, 1, 1, 4}), ElementType::float32())},
       "assertion failed: 0.0 < x_ratio && x_ratio <= 1.0"},
      // A negative scale puts the first row at -1, at or before the first
      // neighbour's own lower neighbour.
      {resize_of({1, 1, -1, 1}, ResizeMode::Linear, CoordinateTransformationMode::HalfPixel,
                 NearestMode::Floor),
       {zeros_of(unlabeled({1, 1, 2, 2}), ElementType::float32()),
        declared(unlabeled({1, 1, 2, 2}), ElementType::float32())},
       "assertion failed: 0.0 < y_ratio && y_ratio <= 1.0"},
      {resize_of({1, 1, 2, 1}, ResizeMode::Nearest, hp, NearestMode::Floor),
       {zeros_of(unlabeled({1, 1, 0, 2}), ElementType::float32()),
        declared(unlabeled({1, 1, 2, 2}), ElementType::float32())},
       "Resize reads axis 2 of size 0 for an output of 2"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(error_text(run_operator(c.record, map_of(c.tensors))), c.text);
}

}  // namespace
}  // namespace npu_executor::testing

// The normalisation arms through the execution entry: the float forms
// against ONNX Runtime, the 8-bit and bf16 forms against the rounding they
// state, and the refusals.
#include <gtest/gtest.h>

#include <cmath>

#include "npu-executor-common/tests/support/onnx_oracle.h"
#include "npu-executor-common/tests/support/operator_runner.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-ir-common/src/shape/lowered_activation.h"
#include "npu-ir/src/common/operator/kinds/reduction.h"
#include "npu-utils/src/numbers/bf16.h"

namespace npu_executor::testing {
namespace {

using npu_utils::bf16;
namespace op = npu_ir::op;

// Compares element by element with an absolute tolerance, so large values get no extra slack, and
// a NaN on either side fails. The oracle's result arrives as raw bytes and is copied into floats
// before use, so `theirs` must hold whole f32 values. A size mismatch ends this helper but not the
// calling test, because a fatal assertion returns just from the function it stands in.
void expect_near_bytes(const Buffer& ours, const std::vector<std::byte>& theirs, float tolerance) {
  const auto o = values_of<float>(ours);
  std::vector<float> t(theirs.size() / sizeof(float));
  std::memcpy(t.data(), theirs.data(), theirs.size());
  ASSERT_EQ(o.size(), t.size());
  for (std::size_t i = 0; i < o.size(); ++i) EXPECT_NEAR(o[i], t[i], tolerance) << i;
}

// Axis 1 of [2, 3, 8] makes two groups of 24 values, each with its own mean and variance. The
// scale has the full normalised shape [3, 8], while the bias of [8] has to be broadcast over the 3
// rows.
TEST(NormalizationLayer, MatchesOnnxRuntimeWithinTolerance) {
  const ElementType f32 = ElementType::float32();
  const Tensor x = tensor_of(unlabeled({2, 3, 8}), f32, uniform_floats(48, 1));
  const Tensor scale = tensor_of(unlabeled({3, 8}), f32, uniform_floats(24, 2));
  const Tensor bias = tensor_of(unlabeled({8}), f32, uniform_floats(8, 3));
  const auto ours = run_operator(op::LayerNormalization{ix(0), ix(1), ix(2), ix(3), 1, 1e-5f},
                                 map_of({x, scale, bias, declared(unlabeled({2, 3, 8}), f32)}));
  ASSERT_TRUE(ours.has_value()) << error_text(ours);
  // ONNX Runtime wants scale and bias of the normalised shape.
  std::vector<float> wide_bias;
  // Three copies of the 8 bias values, back to back, are the row-major [3, 8] tensor in which each
  // row is the same bias. That equals what broadcasting [8] gives on our side.
  for (int k = 0; k < 3; ++k)
    for (float b : values_of<float>(bias.buffer())) wide_bias.push_back(b);
  const auto theirs =
      run_onnx_node({"LayerNormalization",
                     {{"x", x}, {"s", scale}, {"b", tensor_of(unlabeled({3, 8}), f32, wide_bias)}},
                     {{"axis", std::int64_t{1}}, {"epsilon", 1e-5f}},
                     f32,
                     17});
  ASSERT_TRUE(theirs.has_value()) << theirs.error().message();
  expect_near_bytes(*ours, *theirs, 1e-4f);
}

TEST(NormalizationLayer, EdgesAndOtherTypes) {
  const ElementType f32 = ElementType::float32();
  // The record's indices are positions in the map: input, scale and bias at 0 to 2 and the output
  // at 3. Epsilon is fixed at 1e-5, which the worked numbers below rely on.
  const auto run = [](const Tensor& x, const Tensor& s, const Tensor& b, const Tensor& out,
                      std::uint64_t axis) {
    return run_operator(op::LayerNormalization{ix(0), ix(1), ix(2), ix(3), axis, 1e-5f},
                        map_of({x, s, b, out}));
  };
  // axis = ndim: every element is its own group and becomes the bias.
  const Tensor x = tensor_of(unlabeled({2, 2}), f32, std::vector<float>{1, -7, 3.5f, 100});
  const Tensor two = tensor_of(unlabeled({1}), f32, std::vector<float>{2});
  const Tensor half = tensor_of(unlabeled({1}), f32, std::vector<float>{0.5f});
  // With no axes left to normalise, the scale and bias are scalars of shape []. Each x minus its
  // own mean is 0, and epsilon keeps the divisor at sqrt(1e-5) instead of 0, so the result is 0 x
  // 2 + 0.5 = 0.5 even for 100.
  const auto own = run(x, tensor_of(unlabeled({}), f32, std::vector<float>{2}),
                       tensor_of(unlabeled({}), f32, std::vector<float>{0.5f}),
                       declared(unlabeled({2, 2}), f32), 2);
  ASSERT_TRUE(own.has_value()) << error_text(own);
  EXPECT_EQ(values_of<float>(*own), (std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f}));
  // The bound is exclusive of ndim: axis 2 was accepted just above for the same input, and 3 is
  // the first value refused.
  EXPECT_EQ(error_text(run(x, two, half, declared(unlabeled({2, 2}), f32), 3)),
            "LayerNormalization axis 3 is beyond the input's 2 axes");
  // Axis 1 of [2, 2] leaves the normalised shape [2]. A scale of 3 values cannot be stretched to
  // it, whereas the one-element bias can.
  EXPECT_EQ(error_text(run(x, tensor_of(unlabeled({3}), f32, std::vector<float>(3)), half,
                           declared(unlabeled({2, 2}), f32), 1)),
            "cannot broadcast an array of shape [3] to shape [2]");
  // Int8: f32 arithmetic on the dequantised values, quantised into the output.
  const auto q = run(tensor_of(unlabeled({1, 2}), qi8(0, 0.5), std::vector<std::int8_t>{2, 6}), two,
                     half, declared(unlabeled({1, 2}), qi8(0, 0.1)), 1);
  // The stored 2 and 6 are 1 and 3 at scale 0.5. In the output's steps of 0.1 the results are
  // about -14.9999 and 24.9999, so the expected -15 and 25 also show that the quantisation rounds
  // to nearest; truncation would give -14 and 24.
  ASSERT_TRUE(q.has_value()) << error_text(q);
  // (1, 3): mean 2, d = sqrt(1 + 1e-5); (-1, 1) / d x 2 + 0.5 = (-1.49999, 2.49999).
  EXPECT_EQ(values_of<std::int8_t>(*q), (std::vector<std::int8_t>{-15, 25}));
  // bf16: every step rounded to bf16.
  const auto bf = [](float v) { return bf16::from_f32(v); };
  const ElementType b16 = ElementType::bfloat16();
  const auto b = run(tensor_of(unlabeled({1, 2}), b16, std::vector<bf16>{bf(1), bf(3)}),
                     tensor_of(unlabeled({1}), b16, std::vector<bf16>{bf(2)}),
                     tensor_of(unlabeled({1}), b16, std::vector<bf16>{bf(0.5f)}),
                     declared(unlabeled({1, 2}), b16), 1);
  ASSERT_TRUE(b.has_value()) << error_text(b);
  // Near 1 the step of bf16 is 1/128, so 1 + 1e-5 rounds back to 1 and the divisor is exactly 1.
  // The results are then -1 x 2 + 0.5 = -1.5 and 1 x 2 + 0.5 = 2.5, which is why exact equality is
  // right here and not the -1.49999 of the int8 case.
  const auto bv = values_of<bf16>(*b);
  EXPECT_EQ(bv[0].to_f32(), -1.5f);
  EXPECT_EQ(bv[1].to_f32(), 2.5f);
  // A float input with a bf16 output is refused although each type works when input and output
  // share it. The message gives the pair, input type first.
  EXPECT_EQ(error_text(run(x, two, half, declared(unlabeled({2, 2}), b16), 1)),
            "not implemented: (Float32, Bfloat16)");
}

// The input has no axis labels, so axis 1 is taken as the channels, as in ONNX: 3 channels, and 3
// values in each of the four parameter tensors.
TEST(NormalizationBatch, MatchesOnnxRuntimeOnNchw) {
  const ElementType f32 = ElementType::float32();
  const Tensor x = tensor_of(unlabeled({2, 3, 2, 2}), f32, uniform_floats(24, 4));
  const Tensor scale = tensor_of(unlabeled({3}), f32, uniform_floats(3, 5));
  const Tensor bias = tensor_of(unlabeled({3}), f32, uniform_floats(3, 6));
  const Tensor mean = tensor_of(unlabeled({3}), f32, uniform_floats(3, 7));
  // The variance is the one parameter drawn with explicit bounds, 0.1 and 2.0, since it goes under
  // a square root and then divides.
  const Tensor var = tensor_of(unlabeled({3}), f32, uniform_floats(3, 8, 0.1f, 2.0f));
  const auto ours =
      run_operator(op::BatchNormalization{ix(0), ix(1), ix(2), ix(3), ix(4), ix(5), 1e-5f},
                   map_of({x, scale, bias, mean, var, declared(unlabeled({2, 3, 2, 2}), f32)}));
  ASSERT_TRUE(ours.has_value()) << error_text(ours);
  const auto theirs = run_onnx_node({"BatchNormalization",
                                     {{"x", x}, {"s", scale}, {"b", bias}, {"m", mean}, {"v", var}},
                                     {{"epsilon", 1e-5f}},
                                     f32,
                                     15});
  ASSERT_TRUE(theirs.has_value()) << theirs.error().message();
  expect_near_bytes(*ours, *theirs, 1e-5f);
}

TEST(NormalizationBatch, ChannelsTypesAndRefusals) {
  const ElementType f32 = ElementType::float32();
  // The tensors must come in the order input, scale, bias, mean, variance, output, because the
  // record refers to them by position. Epsilon is 0, so each result is (x - mean) / sqrt(var) x
  // scale + bias and small whole numbers can be compared exactly.
  const auto run = [](std::vector<Tensor> t) {
    return run_operator(op::BatchNormalization{ix(0), ix(1), ix(2), ix(3), ix(4), ix(5), 0.0f},
                        map_of(std::move(t)));
  };
  const auto one = [](ElementType t, float v) {
    return tensor_of(unlabeled({1}), std::move(t), std::vector<float>{v});
  };
  // A labeled NHWC input normalises along its Channel axis.
  const Tensor nhwc_x = tensor_of(nhwc(1, 1, 2, 2), f32, std::vector<float>{1, 10, 3, 30});
  // Channel 0 of the input holds 1 and 3, channel 1 holds 10 and 30. With these values as the
  // means and a variance of 1, the result is 0, 0, 2, 20. Taking axis 1 as in the unlabeled case
  // would find one channel there, and two parameters would not fit.
  const Tensor two = tensor_of(unlabeled({2}), f32, std::vector<float>{1, 10});
  const Tensor ones = tensor_of(unlabeled({2}), f32, std::vector<float>{1, 1});
  const Tensor zeros = tensor_of(unlabeled({2}), f32, std::vector<float>{0, 0});
  const auto labeled = run({nhwc_x, ones, zeros, two, ones, declared(nhwc(1, 1, 2, 2), f32)});
  ASSERT_TRUE(labeled.has_value()) << error_text(labeled);
  EXPECT_EQ(values_of<float>(*labeled), (std::vector<float>{0, 0, 2, 20}));
  // Parameters of another count than the channels are refused.
  const auto wrong = run({tensor_of(unlabeled({3}), f32, std::vector<float>{1, 2, 3}), two, two,
                          two, two, declared(unlabeled({3}), f32)});
  // An unlabeled input with a single axis counts as one channel holding all its values, as the
  // int8 case below shows with shape [2] and one-element parameters. Two parameters therefore do
  // not fit shape [3].
  EXPECT_EQ(error_text(wrong), "ShapeError/IncompatibleShape: incompatible shapes");
  // Int8: f64 arithmetic on dequantised values, quantised into the output.
  const ElementType i8 = qi8(0, 0.5);
  // The parameters stay f32 while the data is quantised. The stored 2 and 10 are 1 and 5 at scale
  // 0.5, and both belong to the one channel with mean 1 and variance 4.
  const auto q =
      run({tensor_of(unlabeled({2}), i8, std::vector<std::int8_t>{2, 10}), one(f32, 3), one(f32, 1),
           one(f32, 1), one(f32, 4), declared(unlabeled({2}), qi8(0, 0.25))});
  ASSERT_TRUE(q.has_value()) << error_text(q);
  // (1, 5): (0, 2) x 3 + 1 = (1, 7) at scale 0.25.
  EXPECT_EQ(values_of<std::int8_t>(*q), (std::vector<std::int8_t>{4, 28}));
  // Bfloat16: epsilon below the resolution of var is lost in the rounded
  // sum, so 32 / sqrt(256 + 0.5) is 32 / 16 (f32 would give 1.998).
  const ElementType b16 = ElementType::bfloat16();
  // The shape follows from the number of values. The values passed below are exact in bf16, so
  // rounding happens in the operator and not in the test data.
  const auto b16_of = [&](std::vector<float> v) {
    std::vector<bf16> b;
    for (const float f : v) b.push_back(bf16::from_f32(f));
    return tensor_of(unlabeled({v.size()}), b16, b);
  };
  // Called directly because `run` fixes epsilon at 0. At 256 the step of bf16 is 2, so 256.5
  // rounds to 256 and its root is 16, giving 32 / 16 = 2 and -48 / 16 = -3.
  const auto halved =
      run_operator(op::BatchNormalization{ix(0), ix(1), ix(2), ix(3), ix(4), ix(5), 0.5f},
                   map_of({b16_of({32, -48}), b16_of({1}), b16_of({0}), b16_of({0}), b16_of({256}),
                           declared(unlabeled({2}), b16)}));
  ASSERT_TRUE(halved.has_value()) << error_text(halved);
  EXPECT_EQ(values_of<bf16>(*halved)[0].to_f32(), 2.0f);
  EXPECT_EQ(values_of<bf16>(*halved)[1].to_f32(), -3.0f);
  // No channels: the runs of 0 values are refused once the parameters fit.
  const Tensor none = zeros_of(unlabeled({0}), f32);
  // Axis 1 of [2, 0, 3] has size 0 and so do the parameters, so the shape check that refused
  // `wrong` passes and the split into runs is what fails.
  EXPECT_EQ(error_text(run({zeros_of(unlabeled({2, 0, 3}), f32), none, none, none, none,
                            declared(unlabeled({2, 0, 3}), f32)})),
            "chunks cannot have a size of zero");
  const ElementType i32 = qi32(1.0);
  // One-element parameters fit an input of shape [2], so the element type is the cause of the
  // refusal. Messages are compared letter for letter, so their spelling is part of what these
  // tests pin.
  EXPECT_EQ(error_text(run({zeros_of(unlabeled({2}), i32), one(f32, 1), one(f32, 1), one(f32, 1),
                            one(f32, 1), declared(unlabeled({2}), i32)})),
            "not implemented: calcualte BatchNormalization");
  EXPECT_EQ(error_text(run({zeros_of(unlabeled({2}), f32), one(f32, 1), one(f32, 1), one(f32, 1),
                            one(f32, 1), declared(unlabeled({2}), ElementType::bfloat16())})),
            "not implemented: calcualte BatchNormalization");
}

// One ONNX operator with an attribute p covers both of our records. Axis 0 normalises columns,
// whose values lie 4 apart in memory, and axis 1 normalises contiguous rows.
TEST(NormalizationLp, MatchesOnnxRuntimeAlongEachAxis) {
  const ElementType f32 = ElementType::float32();
  const Tensor x = tensor_of(unlabeled({3, 4}), f32, uniform_floats(12, 9));
  for (const int p : {1, 2})
    for (const std::uint64_t axis : {0u, 1u}) {
      // Both branches are wrapped explicitly because the two records are distinct types, and a
      // conditional expression needs one common type.
      const npu_ir::OperatorOption rec =
          p == 1 ? npu_ir::OperatorOption(op::L1Normalization{ix(0), ix(1), axis})
                 : npu_ir::OperatorOption(op::L2Normalization{ix(0), ix(1), axis});
      const auto ours = run_operator(rec, map_of({x, declared(unlabeled({3, 4}), f32)}));
      ASSERT_TRUE(ours.has_value()) << error_text(ours);
      const auto theirs =
          run_onnx_node({"LpNormalization",
                         {{"x", x}},
                         {{"axis", static_cast<std::int64_t>(axis)}, {"p", std::int64_t{p}}}});
      ASSERT_TRUE(theirs.has_value()) << theirs.error().message();
      expect_near_bytes(*ours, *theirs, 1e-6f);
    }
}

TEST(NormalizationLp, EdgesQuantisedRowsAndRefusals) {
  const ElementType f32 = ElementType::float32();
  const auto l2 = [](const Tensor& x, const Tensor& out, std::uint64_t axis) {
    return run_operator(op::L2Normalization{ix(0), ix(1), axis}, map_of({x, out}));
  };
  const auto l1 = [](const Tensor& x, const Tensor& out, std::uint64_t axis) {
    return run_operator(op::L1Normalization{ix(0), ix(1), axis}, map_of({x, out}));
  };
  // No epsilon: an all-zero row is 0 / 0.
  const auto zero = l2(tensor_of(unlabeled({1, 2}), f32, std::vector<float>{0, 0}),
                       declared(unlabeled({1, 2}), f32), 1);
  ASSERT_TRUE(zero.has_value()) << error_text(zero);
  // NaN compares unequal to itself, so the result has to be tested with isnan and not against an
  // expected value.
  EXPECT_TRUE(std::isnan(values_of<float>(*zero)[0]));
  EXPECT_EQ(error_text(l2(tensor_of(unlabeled({2, 0}), f32, std::vector<float>{}),
                          declared(unlabeled({2, 0}), f32), 1)),
            "chunks cannot have a size of zero");
  // Here an axis equal to the number of axes is refused, unlike in LayerNormalization, where it
  // makes each element its own group.
  EXPECT_EQ(error_text(l1(zeros_of(unlabeled({2}), f32), declared(unlabeled({2}), f32), 1)),
            "normalization axis 1 is beyond the input's 1 axes");
  // Int8 rows in integer arithmetic: within one step of x / |x| x 128.
  const ElementType i8 = qi8(0, 0.1);
  // The rows have norms 5 and 13, so 3 / 5 x 128 = 76.8 and 12 / 13 x 128 = 118.15. The input
  // scale of 0.1 cancels in the quotient and does not appear in the expected values.
  const std::vector<std::int8_t> v{3, -4, 12, 5};
  const auto q =
      l2(tensor_of(unlabeled({2, 2}), i8, v), declared(unlabeled({2, 2}), qi8(0, 1.0 / 128)), 1);
  ASSERT_TRUE(q.has_value()) << error_text(q);
  const auto g = values_of<std::int8_t>(*q);
  const double expected[] = {76.8, -102.4, 118.15, 49.23};
  // A full step of slack accepts rounding to either neighbour, for instance 76 or 77 for 76.8.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_LE(std::abs(g[i] - expected[i]), 1.0) << i;
  const ElementType b16 = ElementType::bfloat16();
  // The wording depends on both operator and type: L1 answers bf16 without "calculate" but i32
  // with it, and L2 answers bf16 with it. Merging these messages would break the checks.
  EXPECT_EQ(error_text(l1(zeros_of(unlabeled({2}), b16), declared(unlabeled({2}), b16), 0)),
            "not implemented: L1Normalization");
  EXPECT_EQ(error_text(l2(zeros_of(unlabeled({2}), b16), declared(unlabeled({2}), b16), 0)),
            "not implemented: calculate L2Normalization");
  EXPECT_EQ(
      error_text(l1(zeros_of(unlabeled({2}), qi32(1.0)), declared(unlabeled({2}), qi32(1.0)), 0)),
      "not implemented: calculate L1Normalization");
}

}  // namespace
}  // namespace npu_executor::testing

namespace npu_executor::testing {
namespace {

// Lowered, normalised on the device layout and unlowered: the labeled
// L2Normalization over the channel axis, for both 8-bit types.
TEST(NormalizationLowLevelL2, LoweredRunUnloweredEqualsTheLabeledOperator) {
  // Channels last in each slice (3 of them, aligned to the chip's width), so
  // the alignment slots must come back as zeros.
  const TensorShape plain = nhwc(1, 8, 2, 24);
  // The height of 8 is split into 8 outer by 1 inner and the 24 channels into 8 slices of 3, so
  // both shapes describe the same 384 values (1 x 8 x 2 x 24).
  const TensorShape lowered =
      *npu_ir_common::LoweredActivationShape::new_n_ho_co_h_w_c(1, 8, 8, 1, 2, 3);
  std::vector<std::int8_t> values(384);
  // Yields values from -125 to 125; as 251 is prime, any 251 in a row are distinct. The
  // subtraction is unsigned and wraps below zero, and the narrowing cast restores the sign: i = 0
  // gives 11 - 125 = -114.
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<std::int8_t>((i * 37 + 11) % 251 - 125);
  for (const ElementType& type : {qi8(-3, 0.1), qu8(7, 0.1)}) {
    Tensor dense =
        type.kind() == npu_ir_common::ElementKind::Int8
            ? tensor_of(plain, type, values)
            : tensor_of(plain, type, std::vector<std::uint8_t>(values.begin(), values.end()));
    // A normalised value lies between -1 and 1, so a step of 1/128 uses the whole 8-bit range. The
    // unsigned type needs zero point 128 to represent negatives: -1 is stored as 0 and 0 as 128.
    const ElementType out_type =
        type.kind() == npu_ir_common::ElementKind::Int8 ? qi8(0, 1.0 / 128) : qu8(128, 1.0 / 128);
    const auto labeled = run_operator(op::L2Normalization{ix(0), ix(1), 3},
                                      map_of({dense, declared(plain, out_type)}));
    ASSERT_TRUE(labeled.has_value()) << error_text(labeled);
    const Tensor low = lowered_from(dense, lowered);
    // The map holds one input and one output, so the first four index fields all point at the
    // input and the fifth at the output.
    const auto device =
        run_operator(op::LowLevelL2Normalization{ix(0), ix(0), ix(0), ix(0), ix(1), {}},
                     map_of({low, declared(lowered, out_type)}));
    ASSERT_TRUE(device.has_value()) << error_text(device);
    // The device result is still in the lowered layout, so it is wrapped with that shape and
    // unlowered in place before comparing. The bytes must then match exactly, with no tolerance
    // between the two routes.
    Tensor back = *Tensor::create(lowered, out_type, *device);
    ASSERT_TRUE(back.unlower_activation(plain).has_value());
    EXPECT_EQ(bytes_of(back.buffer()), bytes_of(*labeled)) << type.name();
  }
}

TEST(NormalizationLowLevelL2, RefusesOtherTypesAndPlainShapes) {
  const ElementType b16 = ElementType::bfloat16();
  // The shapes here are plain as well, yet the message is about the operator, so the type refusal
  // comes before the layout one.
  EXPECT_EQ(error_text(run_operator(
                op::LowLevelL2Normalization{ix(0), ix(0), ix(0), ix(0), ix(1), {}},
                map_of({zeros_of(nhwc(1, 1, 1, 2), b16), declared(nhwc(1, 1, 1, 2), b16)}))),
            "not implemented: LowLevelL2Normalization");
  // With i8, a type the operator accepts, the plain NHWC shape is what gets refused. The check
  // covers just the end of the message and prints the full text on failure.
  const auto plain =
      run_operator(op::LowLevelL2Normalization{ix(0), ix(0), ix(0), ix(0), ix(1), {}},
                   map_of({tensor_of(nhwc(1, 1, 1, 2), qi8(0, 1.0), std::vector<std::int8_t>{1, 2}),
                           declared(nhwc(1, 1, 1, 2), qi8(0, 1.0))}));
  EXPECT_TRUE(error_text(plain).ends_with("should be a lowered activation.")) << error_text(plain);
}

}  // namespace
}  // namespace npu_executor::testing

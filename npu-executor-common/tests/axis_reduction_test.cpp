// The axis reductions through the execution entry: ReduceL1, ReduceL2 and
// ReduceSum against ONNX Runtime and the 8-bit worked values; ArgMax against
// ONNX Runtime with both tie rules; TopOne's direct path against its general
// path and ArgMax; the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "npu-executor-common/tests/support/onnx_oracle.h"
#include "npu-executor-common/tests/support/operator_runner.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-ir-common/src/shape/lowered_activation.h"
#include "npu-ir/src/common/operator/kinds/reduction.h"
#include "npu-utils/src/numbers/bf16.h"

namespace npu_executor::testing {
namespace {

using npu_ir_common::AxisIndex;
using npu_utils::bf16;
namespace op = npu_ir::op;

// Runs one operator at a time over a two-entry map and checks the returned buffer or the error
// text. The helpers fix the map's layout: the input at index 0 and a declared receiver, which
// names the result's element type, at index 1. Float results are held against the same node in
// ONNX Runtime, eight-bit ones against hand-worked codes or a sum in double, and TopOne against
// ArgMax on the plain tensor. Random inputs come from fixed seeds, and a result is asserted
// present before its values are read.
enum class Reduce { L1, L2, Sum };

// Keeps the given order and any duplicates, which the out-of-order and repeated-axis cases depend
// on.
std::vector<AxisIndex> axes_of(std::initializer_list<std::uint8_t> positions) {
  std::vector<AxisIndex> axes;
  for (const std::uint8_t p : positions) axes.emplace_back(p);
  return axes;
}

// The three operators take the same fields, so only the option's type differs between the arms.
// The receiver passes through the map as a declaration; the result is read from the returned
// buffer.
npu_utils::Result<Buffer> run_reduce(Reduce kind, const Tensor& input, const Tensor& output,
                                     std::vector<AxisIndex> axes) {
  npu_ir::OperatorOption option;
  switch (kind) {
    case Reduce::L1:
      option = op::ReduceL1{ix(0), ix(1), std::move(axes)};
      break;
    case Reduce::L2:
      option = op::ReduceL2{ix(0), ix(1), std::move(axes)};
      break;
    case Reduce::Sum:
      option = op::ReduceSum{ix(0), ix(1), std::move(axes)};
      break;
  }
  return run_operator(option, map_of({input, output}));
}

// The strings are ONNX operator names and select the node that the reference run executes, so they
// must match the ONNX spelling exactly.
const char* onnx_name(Reduce kind) {
  return kind == Reduce::L1 ? "ReduceL1" : kind == Reduce::L2 ? "ReduceL2" : "ReduceSum";
}

// Copies the bytes instead of casting the pointer, which avoids aliasing and alignment trouble.
// The byte count must be a multiple of four, as the copy uses the full count while the vector is
// sized in whole floats.
std::vector<float> floats_of_bytes(const std::vector<std::byte>& bytes) {
  std::vector<float> v(bytes.size() / sizeof(float));
  std::memcpy(v.data(), bytes.data(), bytes.size());
  return v;
}

TEST(AxisReduction, FloatFormsMatchOnnxRuntime) {
  const ElementType f32 = ElementType::float32();
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> small(-9, 9);
  std::uniform_real_distribution<float> real(-4, 4);
  // Sixty values fill the {3, 4, 5} input used below.
  std::vector<float> whole(60), fraction(60);
  for (float& v : whole) v = static_cast<float>(small(gen));
  for (float& v : fraction) v = real(gen);
  struct Case {
    std::initializer_list<std::uint8_t> axes;
    std::initializer_list<std::uint64_t> kept;
  };
  // Each case pairs the reduced axes with the receiver's shape, where a reduced axis stays with
  // size 1. Reducing axes 0 and 2 of {3, 4, 5} leaves {1, 4, 1}, each result folding 3 * 5 = 15
  // values. The last case lists all three axes out of order.
  const Case cases[] = {{{1}, {3, 1, 5}}, {{0, 2}, {1, 4, 1}}, {{2, 0, 1}, {1, 1, 1}}};
  for (const Reduce kind : {Reduce::L1, Reduce::L2, Reduce::Sum})
    for (const Case& c : cases)
      for (const bool exact : {true, false}) {
        SCOPED_TRACE(::testing::Message() << onnx_name(kind) << " exact " << exact);
        const Tensor x = tensor_of(unlabeled({3, 4, 5}), f32, exact ? whole : fraction);
        std::vector<std::int64_t> onnx_axes(c.axes.begin(), c.axes.end());
        const auto ours = run_reduce(kind, x, declared(unlabeled(c.kept), f32), axes_of(c.axes));
        ASSERT_TRUE(ours.has_value()) << error_text(ours);
        // The axes travel as a second input tensor of the node, not as an attribute the way
        // ArgMax's axis does further down.
        const auto theirs = run_onnx_node(
            {onnx_name(kind), {{"x", x}, {"axes", i64_values(onnx_axes), true}}, {}, f32, 18});
        ASSERT_TRUE(theirs.has_value()) << theirs.error().message();
        // Small integers sum exactly in any order (the L2 root is correctly
        // rounded); other values within the reordering's rounding.
        if (exact) {
          // Whole values reach at most 9 in magnitude, so 60 of them give at most 540 for L1 and
          // 60 * 81 = 4860 for the sum of squares. Both are far below 2^24, up to which a float
          // holds every integer, so bytes can be compared.
          EXPECT_EQ(bytes_of(*ours), *theirs);
        } else {
          const auto o = values_of<float>(*ours);
          const auto t = floats_of_bytes(*theirs);
          ASSERT_EQ(o.size(), t.size());
          // The tolerance is relative to the reference: a result of 50 may differ by 0.0005.
          for (std::size_t i = 0; i < o.size(); ++i)
            EXPECT_NEAR(o[i], t[i], 1e-5f * std::abs(t[i]));
        }
      }
}

TEST(AxisReduction, FloatEdgeCases) {
  const ElementType f32 = ElementType::float32();
  // 3e19 is itself a valid float, but its square, 9e38, exceeds the largest float of about 3.4e38.
  // That one element therefore separates L1, which stays finite, from L2.
  const Tensor x = tensor_of(unlabeled({2, 2}), f32, std::vector<float>{-1, 2, 3e19f, -4});
  // No axes: element-wise magnitude and root of the square (which
  // overflows); a repeated axis sums a size-1 axis again.
  const auto l1 = run_reduce(Reduce::L1, x, declared(unlabeled({2, 2}), f32), {});
  ASSERT_TRUE(l1.has_value()) << error_text(l1);
  EXPECT_EQ(values_of<float>(*l1), (std::vector<float>{1, 2, 3e19f, 4}));
  const auto l2 = run_reduce(Reduce::L2, x, declared(unlabeled({2, 2}), f32), {});
  ASSERT_TRUE(l2.has_value()) << error_text(l2);
  EXPECT_EQ(values_of<float>(*l2)[2], std::numeric_limits<float>::infinity());
  // The first pass over axis 1 gives 1 + 2 = 3 and 3e19 + 4, and the second finds one element per
  // row and changes nothing. Adding 4 to 3e19 is lost to float rounding, and the expected value is
  // computed in float too, so exact equality holds.
  const auto twice = run_reduce(Reduce::L1, x, declared(unlabeled({2, 1}), f32), axes_of({1, 1}));
  ASSERT_TRUE(twice.has_value()) << error_text(twice);
  EXPECT_EQ(values_of<float>(*twice), (std::vector<float>{3, 3e19f + 4}));
}

// Each expected code is the real result divided by the output scale, plus the output zero point,
// then clamped to the type's range. The inputs are small enough to follow by hand.
TEST(AxisReduction, EightBitWorkedValues) {
  // ReduceL1 about zero point 128 at equal scales: |130 - 128| + |126 - 128|
  // = 4, plus the output zero point 5.
  const auto l1 = run_reduce(
      Reduce::L1, tensor_of(unlabeled({2}), qu8(128, 0.5), std::vector<std::uint8_t>{130, 126}),
      declared(unlabeled({1}), qu8(5, 0.5)), axes_of({0}));
  ASSERT_TRUE(l1.has_value()) << error_text(l1);
  EXPECT_EQ(values_of<std::uint8_t>(*l1), (std::vector<std::uint8_t>{9}));
  // Int8 -128 at zero point 0 contributes 128; halved by the scales.
  const auto l1s = run_reduce(
      Reduce::L1, tensor_of(unlabeled({2}), qi8(0, 1.0), std::vector<std::int8_t>{-128, 2}),
      declared(unlabeled({1}), qi8(-100, 2.0)), axes_of({0}));
  // The magnitudes add to 128 + 2 = 130, the scales halve that to 65, and -100 + 65 = -35. An
  // absolute value taken in Int8 could not hold 128, so this input catches a magnitude computed
  // before widening.
  ASSERT_TRUE(l1s.has_value()) << error_text(l1s);
  EXPECT_EQ(values_of<std::int8_t>(*l1s), (std::vector<std::int8_t>{-35}));
  // ReduceSum: 10 + 20 + 30 + 40 less four input zero points 10.
  const auto sum = run_reduce(
      Reduce::Sum,
      tensor_of(unlabeled({1, 4}), qu8(10, 0.25), std::vector<std::uint8_t>{10, 20, 30, 40}),
      declared(unlabeled({1, 1}), qu8(0, 0.25)), axes_of({1}));
  // 100 - 4 * 10 = 60 at equal scales. Taking the zero point off only once would give 90.
  ASSERT_TRUE(sum.has_value()) << error_text(sum);
  EXPECT_EQ(values_of<std::uint8_t>(*sum), (std::vector<std::uint8_t>{60}));
  // Beyond the Int8 range: clamped.
  const auto clamped =
      run_reduce(Reduce::Sum,
                 tensor_of(unlabeled({4}), qi8(0, 1.0), std::vector<std::int8_t>{100, 100, -1, 0}),
                 declared(unlabeled({1}), qi8(0, 1.0)), axes_of({0}));
  // The sum is 100 + 100 - 1 + 0 = 199, which becomes 127. An eight-bit accumulator would wrap to
  // -57 instead, so the case also shows that the sum is held in a wider type.
  ASSERT_TRUE(clamped.has_value()) << error_text(clamped);
  EXPECT_EQ(values_of<std::int8_t>(*clamped), (std::vector<std::int8_t>{127}));
  // ReduceL2 quantises the real norm: (6, 8) at scale 0.5 -> 5, at output
  // scale 0.1 and zero point -3: 47.
  const auto l2 =
      run_reduce(Reduce::L2, tensor_of(unlabeled({2}), qi8(0, 0.5), std::vector<std::int8_t>{6, 8}),
                 declared(unlabeled({1}), qi8(-3, 0.1)), axes_of({0}));
  // The real inputs are 3 and 4, their norm is 5, and 5 / 0.1 - 3 = 47.
  ASSERT_TRUE(l2.has_value()) << error_text(l2);
  EXPECT_EQ(values_of<std::int8_t>(*l2), (std::vector<std::int8_t>{47}));
}

TEST(AxisReduction, EightBitSumsStayWithinOneStepOfTheRealSum) {
  std::mt19937 gen(3);
  std::uniform_int_distribution<int> code(-128, 127);
  std::vector<std::int8_t> v(24);
  for (auto& c : v) c = static_cast<std::int8_t>(code(gen));
  // The scale ratio 0.02 / 0.3 is 1/15, which has no exact binary form, so the rescaling may round
  // differently from the double computation below. That is why one step of difference is accepted.
  const ElementType in = qi8(7, 0.02), out = qi8(-5, 0.3);
  const auto got = run_reduce(Reduce::Sum, tensor_of(unlabeled({2, 3, 4}), in, v),
                              declared(unlabeled({2, 1, 1}), out), axes_of({1, 2}));
  ASSERT_TRUE(got.has_value()) << error_text(got);
  const auto codes = values_of<std::int8_t>(*got);
  for (std::size_t b = 0; b < 2; ++b) {
    double real = 0;
    // Batch b starts at element 12 * b, since axes 1 and 2 together hold 3 * 4 = 12 values. The
    // input zero point 7 comes off every element, not once per sum.
    for (std::size_t k = 0; k < 12; ++k) real += (v[b * 12 + k] - 7) * 0.02;
    // Twelve codes of -128 would give -32.4, or code -113, and twelve of 127 would give 28.8, or
    // code 91. The clamp therefore never takes effect with these scales, and the comparison tests
    // the sum itself.
    const double expected = std::clamp(std::round(real / 0.3) - 5, -128.0, 127.0);
    EXPECT_NEAR(codes[b], expected, 1.0) << b;
  }
}

// Whole messages are compared, so a change of wording in the operator must be made here as well.
TEST(AxisReduction, Refusals) {
  const Tensor b16 = tensor_of(unlabeled({2}), ElementType::bfloat16(), std::vector<bf16>(2));
  const Tensor f32 = tensor_of(unlabeled({2}), ElementType::float32(), std::vector<float>{1, 2});
  EXPECT_EQ(error_text(run_reduce(Reduce::L1, b16, declared(unlabeled({1}), b16.element_type()),
                                  axes_of({0}))),
            "not implemented: ReduceL1");
  EXPECT_EQ(error_text(run_reduce(Reduce::L2, b16, declared(unlabeled({1}), b16.element_type()),
                                  axes_of({0}))),
            "not implemented: ReduceL2");
  // Float32 input is accepted when the receiver is Float32 too; here the pair of types is what is
  // refused, and the message names both.
  EXPECT_EQ(error_text(run_reduce(Reduce::Sum, f32,
                                  declared(unlabeled({1}), ElementType::bfloat16()), axes_of({0}))),
            "not implemented: (Float32, Bfloat16)");
  // Axis 0 is valid and axis 1 is not, so one good entry does not let the list through.
  EXPECT_EQ(error_text(run_reduce(Reduce::Sum, f32, declared(unlabeled({1}), f32.element_type()),
                                  axes_of({0, 1}))),
            "ReduceSum reduces axis 1 of an input with 1 axes");
}

// ArgMax of the tensor at 0 into the one at 1.
npu_utils::Result<Buffer> run_argmax(const Tensor& input, const Tensor& output, std::uint64_t axis,
                                     bool last) {
  // The receiver's element type selects the width of the returned indexes, and `last` selects the
  // last of equal maxima over the first.
  return run_operator(op::ArgMax{ix(0), ix(1), axis, last}, map_of({input, output}));
}

TEST(ArgMax, MatchesOnnxRuntimeOnEveryAxisWithBothTieRules) {
  // Values 0..3 make many ties.
  std::mt19937 gen(11);
  std::uniform_int_distribution<int> small(0, 3);
  std::vector<float> v(60);
  for (float& x : v) x = static_cast<float>(small(gen));
  const Tensor x = tensor_of(unlabeled({3, 4, 5}), ElementType::float32(), v);
  // ONNX's ArgMax returns Int64 indexes, so the receiver must use the same type for the bytes to
  // be comparable.
  const ElementType i64 = ElementType::int64();
  for (std::uint64_t axis = 0; axis < 3; ++axis)
    for (const bool last : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "axis " << axis << " last " << last);
      // The receiver is declared with one element although axis 0 of {3, 4, 5} yields 20 indexes.
      // The comparison thus relies on the result being sized from the input and the axis.
      const auto ours = run_argmax(x, declared(unlabeled({1}), i64), axis, last);
      ASSERT_TRUE(ours.has_value()) << error_text(ours);
      const auto theirs = run_onnx_node(
          {"ArgMax",
           {{"x", x}},
           {{"axis", static_cast<std::int64_t>(axis)}, {"select_last_index", std::int64_t{last}}},
           i64});
      ASSERT_TRUE(theirs.has_value()) << theirs.error().message();
      EXPECT_EQ(bytes_of(*ours), *theirs);
    }
}

TEST(ArgMax, IndexWidthsInputTypesAndNaN) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Tensor lanes = tensor_of(unlabeled({2, 4}), ElementType::float32(),
                                 std::vector<float>{1, 3, 3, 2, 1, nan, 0, 0});
  // NaN replaces the best and is replaced by the next element scanned.
  const auto first = run_argmax(lanes, declared(unlabeled({2}), qi8(0, 1.0)), 1, false);
  ASSERT_TRUE(first.has_value()) << error_text(first);
  // The first lane has its maximum 3 at positions 1 and 2, so the first is 1. For the second lane,
  // index 0 fits a scan from the end: 0 at position 3, the equal 0 at 2, NaN at 1, then 1 at 0
  // replaces the NaN. A forward scan would have ended on position 2.
  EXPECT_EQ(values_of<std::int8_t>(*first), (std::vector<std::int8_t>{1, 0}));
  const auto last = run_argmax(lanes, declared(unlabeled({2}), qi32(1.0)), 1, true);
  ASSERT_TRUE(last.has_value()) << error_text(last);
  // Scanning forward with later ties winning, the second lane goes 1, NaN, 0, 0 and ends on
  // position 3. In the first lane the later 3 is at position 2.
  EXPECT_EQ(values_of<std::int32_t>(*last), (std::vector<std::int32_t>{2, 3}));
  const auto i8 =
      run_argmax(tensor_of(unlabeled({3}), qi8(0, 1.0), std::vector<std::int8_t>{-5, 7, -128}),
                 declared(unlabeled({1}), qi32(1.0)), 0, false);
  ASSERT_TRUE(i8.has_value()) << error_text(i8);
  // Read as unsigned bytes, -5 would be 251 and win at position 0, so index 1 shows a signed
  // comparison.
  EXPECT_EQ(values_of<std::int32_t>(*i8), (std::vector<std::int32_t>{1}));
  const auto b16 = run_argmax(
      tensor_of(unlabeled({3}), ElementType::bfloat16(),
                std::vector<bf16>{bf16::from_f32(-2), bf16::from_f32(0.5f), bf16::from_f32(0.25f)}),
      declared(unlabeled({1}), ElementType::int64()), 0, false);
  ASSERT_TRUE(b16.has_value()) << error_text(b16);
  // The sign bit of -2 would make it the largest if raw bits were compared as unsigned; by value,
  // 0.5 at position 1 wins.
  EXPECT_EQ(values_of<std::int64_t>(*b16), (std::vector<std::int64_t>{1}));
  // 128 positions fit Int8 indexes, 129 do not.
  const auto fits =
      run_argmax(tensor_of(unlabeled({128}), ElementType::float32(), std::vector<float>(128)),
                 declared(unlabeled({1}), qi8(0, 1.0)), 0, false);
  // The highest possible index is 127, Int8's maximum. Only acceptance is checked here, not the
  // index returned.
  EXPECT_TRUE(fits.has_value()) << error_text(fits);
}

TEST(ArgMax, Refusals) {
  const Tensor f32 = tensor_of(unlabeled({2}), ElementType::float32(), std::vector<float>{1, 2});
  // Int32 serves as an index type above but is refused as an input; the next check is the reverse,
  // with Float32 a valid input but not an index type.
  EXPECT_EQ(
      error_text(run_argmax(tensor_of(unlabeled({2}), qi32(1.0), std::vector<std::int32_t>{1, 2}),
                            declared(unlabeled({1}), ElementType::int64()), 0, false)),
      "not implemented: argmax calculate with input i32");
  EXPECT_EQ(error_text(run_argmax(f32, declared(unlabeled({1}), ElementType::float32()), 0, false)),
            "not implemented: argmax calculate with output f32");
  // All 129 values are equal, so the first maximum would be index 0, which fits Int8. The refusal
  // therefore comes from the axis size, not from the index found.
  EXPECT_EQ(error_text(run_argmax(
                tensor_of(unlabeled({129}), ElementType::float32(), std::vector<float>(129)),
                declared(unlabeled({1}), qi8(0, 1.0)), 0, false)),
            "argmax axis size(129) can't be converted into i8");
  EXPECT_EQ(error_text(run_argmax(f32, declared(unlabeled({1}), ElementType::int64()), 1, false)),
            "ArgMax axis 1 is beyond the input's 1 axes");
}

// TopOne over the lowered form of `plain` (N, 1, 1, C), its padding slots
// holding the zero point 127 so that only the channel limit keeps them out.
npu_utils::Result<Buffer> run_top_one(const Tensor& plain, const TensorShape& lowered, bool last) {
  // TopOne needs the shape from before the lowering, because the lowered one has more channel
  // slots than real channels. A plain tensor without a labelled shape ends the helper with that
  // error.
  const auto original = plain.shape().as_labeled();
  if (!original) return std::unexpected(original.error());
  return run_operator(
      op::TopOne{ix(0), ix(1), **original, 3, last},
      map_of({lowered_from(plain, lowered),
              declared(unlabeled({plain.shape().sizes()[0]}), ElementType::int64())}));
}

TEST(TopOne, DirectPathMatchesArgMaxOnBothLayouts) {
  std::mt19937 gen(5);
  // Codes stop at 126, leaving 127 to the padding slots. If a padding slot were scanned it would
  // beat every real channel and give an index of 10 or more.
  std::uniform_int_distribution<int> code(-128, 126);
  std::vector<std::int8_t> v(20);
  for (auto& c : v) c = static_cast<std::int8_t>(code(gen));
  // The second batch starts at element 10, so the equal values sit in its channels 3 and 7.
  v[13] = v[17];  // a tie in the second batch
  const Tensor plain = tensor_of(nhwc(2, 1, 1, 10), qi8(127, 1.0), v);
  // ArgMax over the plain tensor does not depend on the lowered layout, so one reference serves
  // both layouts.
  const auto reference =
      run_argmax(plain, declared(unlabeled({2}), ElementType::int64()), 3, false);
  ASSERT_TRUE(reference.has_value()) << error_text(reference);
  // Both layouts give each batch 32 channel slots for 10 channels, leaving 22 slots of padding,
  // and differ in the order of their inner axes.
  const TensorShape layouts[] = {
      lowered_nhocohcw(2, 1, 32, 1, 1, 1),
      *npu_ir_common::LoweredActivationShape::new_n_ho_co_h_w_c(2, 1, 32, 1, 1, 1)};
  for (const TensorShape& lowered : layouts) {
    SCOPED_TRACE(npu_ir_common::to_string(lowered));
    const auto direct = run_top_one(plain, lowered, false);
    ASSERT_TRUE(direct.has_value()) << error_text(direct);
    EXPECT_EQ(values_of<std::int64_t>(*direct), values_of<std::int64_t>(*reference));
    // The last of equal maxima goes the general way.
    const auto general = run_top_one(plain, lowered, true);
    // This reference uses the last-of-equals rule too, as the earlier one would disagree wherever
    // a maximum is tied.
    const auto last = run_argmax(plain, declared(unlabeled({2}), ElementType::int64()), 3, true);
    ASSERT_TRUE(general.has_value()) << error_text(general);
    EXPECT_EQ(values_of<std::int64_t>(*general), values_of<std::int64_t>(*last));
  }
}

TEST(TopOne, RefusesAnInputThatIsNotLowered) {
  const Tensor plain = tensor_of(nhwc(1, 1, 1, 2), qi8(0, 1.0), std::vector<std::int8_t>{1, 2});
  // The operator gets the input's own labelled shape and a matching receiver, so the plain layout
  // is the only thing left to refuse.
  const auto got = run_operator(op::TopOne{ix(0), ix(1), **plain.shape().as_labeled(), 3, false},
                                map_of({plain, declared(unlabeled({1}), ElementType::int64())}));
  // Only a fragment of the message is required, and the full text is printed when it is absent.
  EXPECT_NE(error_text(got).find("should be a lowered activation"), std::string::npos)
      << error_text(got);
}

}  // namespace
}  // namespace npu_executor::testing

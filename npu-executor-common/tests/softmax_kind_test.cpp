// Softmax through the execution entry: the float form against ONNX Runtime
// and against the f32 steps with beta, bf16 rounded per operation, the 8-bit
// forms against QuantizedSoftmax and the real softmax, the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "npu-alu/src/quantization/softmax.h"
#include "npu-executor-common/tests/support/onnx_oracle.h"
#include "npu-executor-common/tests/support/operator_runner.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-ir/src/common/operator/kinds/reduction.h"
#include "npu-utils/src/numbers/bf16.h"

namespace npu_executor::testing {
namespace {

namespace op = npu_ir::op;
using npu_utils::bf16;

// The record takes beta before axis, while this helper takes axis before beta. A call with the two
// swapped would still compile, because the numbers convert silently.
npu_utils::Result<Buffer> run_softmax(const Tensor& input, const Tensor& output, std::uint64_t axis,
                                      float beta) {
  return run_operator(op::Softmax{ix(0), ix(1), beta, axis}, map_of({input, output}));
}

TEST(SoftmaxKind, FloatMatchesOnnxRuntimeOnEveryAxis) {
  const ElementType f32 = ElementType::float32();
  // The three sizes differ, so normalising along the wrong axis cannot pass by symmetry. Inputs
  // between -4 and 4 keep every exponential finite.
  const Tensor x = tensor_of(unlabeled({2, 3, 5}), f32, uniform_floats(30, 1, -4, 4));
  for (std::uint64_t axis = 0; axis < 3; ++axis) {
    SCOPED_TRACE(axis);
    const auto ours = run_softmax(x, declared(unlabeled({2, 3, 5}), f32), axis, 1.0f);
    ASSERT_TRUE(ours.has_value()) << error_text(ours);
    const auto theirs =
        run_onnx_node({"Softmax", {{"x", x}}, {{"axis", static_cast<std::int64_t>(axis)}}});
    ASSERT_TRUE(theirs.has_value()) << theirs.error().message();
    std::vector<float> t(theirs->size() / sizeof(float));
    std::memcpy(t.data(), theirs->data(), theirs->size());
    const auto o = values_of<float>(*ours);
    ASSERT_EQ(o.size(), t.size());
    // Softmax results lie between 0 and 1, so a fixed tolerance is enough. Bytes are not compared
    // because the two implementations may round the exponentials and sums differently.
    for (std::size_t k = 0; k < o.size(); ++k) EXPECT_NEAR(o[k], t[k], 1e-6f) << k;
  }
}

// Rows along the last axis, or followed by axes of size 1 only, are taken
// as they lie; the same values with the axis moved first (moved last again
// inside and back after) give the same bytes, NaN, infinities, signed zeros
// and overflowing rows among them.
TEST(SoftmaxKind, FloatRowsAsTheyLieGiveWhatTheMovedAxisGives) {
  const ElementType f32 = ElementType::float32();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> v = uniform_floats(60, 3, -6, 6);
  // With five values to a row, the special ones fall into rows 0, 1, 2, 4 and 6 of twelve, and the
  // other rows stay ordinary. The 100 overflows the float exponential at beta 1 but not at beta
  // 0.5, where exp(50) is finite; 1e-40 is subnormal.
  v[1] = std::numeric_limits<float>::quiet_NaN();
  v[7] = inf;
  v[12] = -inf;
  v[13] = -0.0f;
  v[20] = 100.0f;
  v[33] = 1e-40f;
  // v as [3, 4, 5] and transposed to [5, 4, 3].
  std::vector<float> t(60);
  // Element [a, b, c] of v lands at [c, b, a] of t. For example v[7] is [0, 1, 2] and goes to t[(2
  // * 4 + 1) * 3 + 0] = t[27]. A row that was contiguous in v is now spread out with a stride of
  // 12.
  for (std::size_t a = 0; a < 3; ++a)
    for (std::size_t b = 0; b < 4; ++b)
      for (std::size_t c = 0; c < 5; ++c) t[(c * 4 + b) * 3 + a] = v[(a * 4 + b) * 5 + c];
  for (const float beta : {1.0f, 0.5f}) {
    SCOPED_TRACE(beta);
    const auto last = run_softmax(tensor_of(unlabeled({3, 4, 5}), f32, v),
                                  declared(unlabeled({3, 4, 5}), f32), 2, beta);
    ASSERT_TRUE(last.has_value()) << error_text(last);
    const auto labeled_last = run_softmax(tensor_of(labeled("NHWC", {1, 3, 4, 5}), f32, v),
                                          declared(labeled("NHWC", {1, 3, 4, 5}), f32), 3, beta);
    ASSERT_TRUE(labeled_last.has_value()) << error_text(labeled_last);
    const auto trailing_ones = run_softmax(tensor_of(unlabeled({3, 4, 5, 1, 1}), f32, v),
                                           declared(unlabeled({3, 4, 5, 1, 1}), f32), 2, beta);
    ASSERT_TRUE(trailing_ones.has_value()) << error_text(trailing_ones);
    const auto moved = run_softmax(tensor_of(unlabeled({5, 4, 3}), f32, t),
                                   declared(unlabeled({5, 4, 3}), f32), 0, beta);
    ASSERT_TRUE(moved.has_value()) << error_text(moved);
    const std::vector<float> m = values_of<float>(*moved);
    std::vector<float> back(60);
    // This is the inverse of the transposition above, putting the moved result back in the order
    // of v so that one expected buffer serves all three layouts.
    for (std::size_t a = 0; a < 3; ++a)
      for (std::size_t b = 0; b < 4; ++b)
        for (std::size_t c = 0; c < 5; ++c) back[(a * 4 + b) * 5 + c] = m[(c * 4 + b) * 3 + a];
    // Bytes are compared because NaN is unequal to itself as a float, and because 0 and -0 would
    // otherwise count as equal.
    EXPECT_EQ(bytes_of(*last), bytes_of_values(back));
    EXPECT_EQ(bytes_of(*labeled_last), bytes_of_values(back));
    EXPECT_EQ(bytes_of(*trailing_ones), bytes_of_values(back));
  }
}

TEST(SoftmaxKind, FloatStepsWithBetaAndNoMaximumTakenOff) {
  const ElementType f32 = ElementType::float32();
  // These eight values feed only the bf16 part at the end; the loop over shapes draws its own
  // inputs.
  const std::vector<float> v = uniform_floats(8, 2, -4, 4);
  // Rows of 4; and 7 rows of 37 (rows summed four at a time and one by one,
  // values in vectors and one by one) holding values past expf's guarded
  // range and a NaN.
  const struct {
    std::size_t rows, n;
  } shapes[] = {{2, 4}, {7, 37}};
  for (const auto [rows, n] : shapes) {
    SCOPED_TRACE(n);
    std::vector<float> x = uniform_floats(rows * n, 2, -4, 4);
    // The indexes fit only the 7 by 37 shape and fall into rows 0, 1, 2 and 4. After beta 0.5 the
    // exponents are -100 and -95, which give subnormal results, and 90, which overflows to
    // infinity and makes its own quotient NaN.
    if (n > 4) {
      x[5] = -200.0f;
      x[40] = 180.0f;
      x[100] = std::numeric_limits<float>::quiet_NaN();
      x[150] = -190.0f;
    }
    const auto ours = run_softmax(tensor_of(unlabeled({rows, n}), f32, x),
                                  declared(unlabeled({rows, n}), f32), 1, 0.5f);
    ASSERT_TRUE(ours.has_value()) << error_text(ours);
    std::vector<float> expected(rows * n);
    for (std::size_t row = 0; row < rows; ++row) {
      // The sum runs from left to right in float. Float addition depends on order, so an
      // implementation that regroups the terms within a row can differ in the last bit and fail
      // the byte comparison. The first loop stores the bare exponentials, and the second divides
      // them by the finished sum.
      float sum = 0;
      for (std::size_t k = 0; k < n; ++k)
        sum += expected[row * n + k] = std::exp(x[row * n + k] * 0.5f);
      for (std::size_t k = 0; k < n; ++k) expected[row * n + k] /= sum;
    }
    EXPECT_EQ(bytes_of(*ours), bytes_of_values(expected));
  }
  // expf overflows to infinity: the row becomes NaN where it does.
  const auto big = run_softmax(tensor_of(unlabeled({2}), f32, std::vector<float>{100, 0}),
                               declared(unlabeled({2}), f32), 0, 1.0f);
  ASSERT_TRUE(big.has_value()) << error_text(big);
  EXPECT_TRUE(std::isnan(values_of<float>(*big)[0]));
  // bf16: widened exactly, the f32 steps, rounded once at the end.
  std::vector<bf16> b(8);
  for (std::size_t k = 0; k < 8; ++k) b[k] = bf16::from_f32(v[k]);
  const auto half = run_softmax(tensor_of(unlabeled({4, 2}), ElementType::bfloat16(), b),
                                declared(unlabeled({4, 2}), ElementType::bfloat16()), 0, 1.0f);
  ASSERT_TRUE(half.has_value()) << error_text(half);
  std::vector<bf16> want(8);
  // Axis 0 of a [4, 2] tensor is normalised, so each column forms a group with a stride of 2.
  // Exponentials and sum stay in f32 and only the quotient is rounded to bf16; rounding earlier
  // could change the final bits.
  for (std::size_t col = 0; col < 2; ++col) {
    float e[4], sum = 0;
    for (std::size_t r = 0; r < 4; ++r) sum += e[r] = std::exp(b[r * 2 + col].to_f32() * 1.0f);
    for (std::size_t r = 0; r < 4; ++r) want[r * 2 + col] = bf16::from_f32(e[r] / sum);
  }
  EXPECT_EQ(bytes_of(*half), bytes_of_values(want));
}

// Softmax of a [1, 1, 2, 5] 8-bit tensor into `out` along the last axis.
template <typename T>
std::vector<T> quantized_softmax_of(const ElementType& in, const ElementType& out,
                                    const std::vector<T>& codes) {
  const auto got =
      run_softmax(tensor_of(nhwc(1, 1, 2, 5), in, codes), declared(nhwc(1, 1, 2, 5), out), 3, 1.0f);
  // ASSERT cannot be used in a function that returns a value, so a failure is recorded here and an
  // empty vector is returned. Callers that index the result need to check its size first.
  EXPECT_TRUE(got.has_value()) << error_text(got);
  return got ? values_of<T>(*got) : std::vector<T>{};
}

TEST(SoftmaxKind, EightBitAtTheTableScaleEqualsQuantizedSoftmax) {
  // Both lists describe the same real inputs, since subtracting the zero point 128 from the first
  // gives the second. The last five are equal, so that row is uniform.
  const std::vector<std::uint8_t> u{120, 130, 140, 128, 100, 128, 128, 128, 128, 128};
  const std::vector<std::int8_t> s{-8, 2, 12, 0, -28, 0, 0, 0, 0, 0};
  const ElementType u8 = qu8(128, 0.05), i8 = qi8(0, 0.05);
  const std::vector<std::int32_t> table = npu_alu::softmax_exponent_table(0.05, 1.0f);
  // The table has to be built for the input's scale and beta, here 0.05 and 1. The output is
  // declared with the input's type, unlike the Softmax runs, so only the raw codes can be compared
  // and not the values they stand for.
  const auto table_softmax = [&](const Tensor& x) {
    const auto r = run_operator(op::QuantizedSoftmax{ix(0), ix(1), ix(2)},
                                map_of({x, tensor_of(unlabeled({256}), qi32(1.0), table),
                                        declared(x.shape(), x.element_type())}));
    EXPECT_TRUE(r.has_value()) << error_text(r);
    return bytes_of(*r);
  };
  // Five values over this range give F = 8: scale 1/256, zero point 0 (u8)
  // or -128 (i8).
  ElementType u_out = qu8(0, 1.0);
  u_out.set_min_max(0, 255.0 / 256);
  const ElementType i_out = *ElementType::int8_from_min_max(0, 255.0 / 256);
  EXPECT_EQ(bytes_of_values(quantized_softmax_of(u8, u_out, u)),
            table_softmax(tensor_of(nhwc(1, 1, 2, 5), u8, u)));
  EXPECT_EQ(bytes_of_values(quantized_softmax_of(i8, i_out, s)),
            table_softmax(tensor_of(nhwc(1, 1, 2, 5), i8, s)));
}

TEST(SoftmaxKind, EightBitStaysNearTheRealSoftmax) {
  const std::vector<std::int8_t> s{-8, 2, 12, 0, -28, 40, -40, 5, 5, 5};
  // This type spans -0.112 to 0.908, which holds the largest expected probability of about 0.65,
  // so no result saturates.
  const ElementType out = qi8(-100, 0.004);
  const auto got = quantized_softmax_of(qi8(0, 0.05), out, s);
  ASSERT_EQ(got.size(), 10u);
  for (std::size_t row = 0; row < 2; ++row) {
    double sum = 0;
    for (std::size_t k = 0; k < 5; ++k) sum += std::exp(0.05 * s[row * 5 + k]);
    for (std::size_t k = 0; k < 5; ++k) {
      const double real = std::exp(0.05 * s[row * 5 + k]) / sum;
      // Adding 100 removes the zero point before scaling: code 62 reads as 162 * 0.004 = 0.648.
      // The allowance is one output step plus 1/256, just under 0.008 in total.
      EXPECT_NEAR((got[row * 5 + k] + 100) * 0.004, real, 0.004 + 1.0 / 256) << row << " " << k;
    }
  }
}

TEST(SoftmaxKind, Refusals) {
  const Tensor i32 = tensor_of(unlabeled({2}), qi32(1.0), std::vector<std::int32_t>{1, 2});
  EXPECT_EQ(error_text(run_softmax(i32, declared(unlabeled({2}), qi32(1.0)), 0, 1.0f)),
            "not implemented: Softmax");
  // Float input is supported, but the declared output must have the same type: f32 into bf16 is
  // refused with the same text as an i32 input.
  const Tensor f = tensor_of(unlabeled({2}), ElementType::float32(), std::vector<float>{1, 2});
  EXPECT_EQ(error_text(run_softmax(f, declared(unlabeled({2}), ElementType::bfloat16()), 0, 1.0f)),
            "not implemented: Softmax");
  // Axes count from 0, so a tensor with one axis accepts only axis 0, and 1 is the first value
  // past the end.
  EXPECT_EQ(error_text(run_softmax(f, declared(unlabeled({2}), ElementType::float32()), 1, 1.0f)),
            "Softmax axis 1 is beyond the input's 1 axes");
}

}  // namespace
}  // namespace npu_executor::testing

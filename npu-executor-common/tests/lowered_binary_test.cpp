// The Int32 paths of Add and Sub, and the low-level binary kinds: lowered,
// run and unlowered against Add, Sub and Mul on the plain tensors, with and
// without a broadcast operand.
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "npu-executor-common/tests/support/operator_runner.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-ir-common/src/shape/lowered_activation.h"
#include "npu-ir/src/common/operator/kinds/elementwise.h"

namespace npu_executor::testing {
namespace {

namespace op = npu_ir::op;
using I32 = std::vector<std::int32_t>;

template <typename K>
npu_utils::Result<Buffer> run_binary(const Tensor& lhs, const Tensor& rhs, const Tensor& output) {
  return run_operator(K{ix(0), ix(1), ix(2)}, map_of({lhs, rhs, output}));
}

TEST(Int32Binary, SaturatesThenRescalesFromTheFirstOperand) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  // Saturated, not wrapped, then halved by the scales 0.5 / 1.
  const auto sum = run_binary<op::Add>(tensor_of(unlabeled({2}), qi32(0.5), I32{kMax, 5}),
                                       tensor_of(unlabeled({2}), qi32(1.0), I32{1, -7}),
                                       declared(unlabeled({2}), qi32(1.0)));
  ASSERT_TRUE(sum.has_value()) << error_text(sum);
  EXPECT_EQ(values_of<std::int32_t>(*sum), (I32{1 << 30, -1}));
  const auto difference = run_binary<op::Sub>(tensor_of(unlabeled({2}), qi32(0.5), I32{kMin, 5}),
                                              tensor_of(unlabeled({2}), qi32(1.0), I32{1, -7}),
                                              declared(unlabeled({2}), qi32(1.0)));
  ASSERT_TRUE(difference.has_value()) << error_text(difference);
  EXPECT_EQ(values_of<std::int32_t>(*difference), (I32{-(1 << 30), 6}));
  // Into Int8: the stored integers combine as they are (the second scale
  // plays no part), broadcast to the output, then rescale by 0.5 / 1 and
  // take the zero point 3.
  const auto narrowed = run_binary<op::Add>(
      tensor_of(unlabeled({2, 2}), qi32(0.5), I32{100, -50, 300, 0}),
      tensor_of(unlabeled({2}), qi32(8.0), I32{20, 10}), declared(unlabeled({2, 2}), qi8(3, 1.0)));
  ASSERT_TRUE(narrowed.has_value()) << error_text(narrowed);
  EXPECT_EQ(values_of<std::int8_t>(*narrowed), (std::vector<std::int8_t>{63, -17, 127, 8}));
  // Mul and Div have no Int32 path.
  const Tensor one = tensor_of(unlabeled({1}), qi32(1.0), I32{1});
  EXPECT_EQ(error_text(run_binary<op::Mul>(one, one, declared(unlabeled({1}), qi32(1.0)))),
            "not implemented: Mul");
  EXPECT_EQ(error_text(run_binary<op::Div>(one, one, declared(unlabeled({1}), qi32(1.0)))),
            "not implemented: Div");
}

// N x Ho x Co = 64 slices: two slices of two rows, 32 blocks of one
// channel.
TensorShape lowered_of(std::uint64_t height, std::uint64_t width) {
  return lowered_nhocohcw(1, 2, 32, (height + 1) / 2, 1, width);
}

template <typename T>
std::vector<T> random_codes(std::size_t n, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> d(-60, 60);
  std::vector<T> v(n);
  for (T& x : v) x = static_cast<T>(d(gen));
  return v;
}

template <typename Plain, typename Lowered>
void expect_lowered_equals_plain(const Tensor& lhs, const Tensor& rhs, const ElementType& out) {
  const npu_ir_common::LabeledShape& ls = **lhs.shape().as_labeled();
  const npu_ir_common::LabeledShape& rs = **rhs.shape().as_labeled();
  const auto plain = run_binary<Plain>(lhs, rhs, declared(lhs.shape(), out));
  ASSERT_TRUE(plain.has_value()) << error_text(plain);
  const TensorShape lowered = lowered_of(ls.sizes()[1], ls.sizes()[2]);
  const TensorShape lowered_rhs = lowered_of(rs.sizes()[1], rs.sizes()[2]);
  const auto ours = run_operator(
      Lowered{ix(0), ix(1), ix(2), ls, rs, ls},
      map_of({lowered_from(lhs, lowered), lowered_from(rhs, lowered_rhs), declared(lowered, out)}));
  ASSERT_TRUE(ours.has_value()) << error_text(ours);
  Tensor back = declared(lowered, out);
  ASSERT_TRUE(back.set_buffer(*ours).has_value());
  const auto unlowered = back.unlower_activation(lhs.shape());
  ASSERT_TRUE(unlowered.has_value()) << unlowered.error().message();
  EXPECT_EQ(bytes_of(back.buffer()), bytes_of(*plain));
}

TEST(LowLevelBinary, LoweredRunUnloweredEqualsThePlainKind) {
  const ElementType a = qi8(2, 0.05), b = qi8(-3, 0.08), out = qi8(1, 0.1);
  const Tensor lhs = tensor_of(nhwc(1, 4, 3, 8), a, random_codes<std::int8_t>(96, 1));
  const Tensor rhs = tensor_of(nhwc(1, 4, 3, 8), b, random_codes<std::int8_t>(96, 2));
  // A per-channel operand broadcast over the height and the width, and one
  // broadcast over the height only: Mul reads aligned views, so it cannot
  // stretch the lowered last axis.
  const Tensor row = tensor_of(nhwc(1, 1, 1, 8), b, random_codes<std::int8_t>(8, 3));
  const Tensor plane = tensor_of(nhwc(1, 1, 3, 8), b, random_codes<std::int8_t>(24, 5));
  for (const Tensor* r : {&rhs, &row, &plane}) {
    SCOPED_TRACE(npu_ir_common::to_string(r->shape()));
    expect_lowered_equals_plain<op::Add, op::LowLevelAdd>(lhs, *r, out);
    expect_lowered_equals_plain<op::Sub, op::LowLevelSub>(lhs, *r, out);
    if (r != &row) expect_lowered_equals_plain<op::Mul, op::LowLevelMul>(lhs, *r, out);
  }
}

TEST(LowLevelBinary, BroadcastOperandsOfEveryAddAndSubTypeMatchThePlainKind) {
  // The Int32 operands (into Int32 and Int8) and Float32 into Bfloat16 are
  // narrowed along their broadcast axes like the 8-bit ones: the stored
  // operand holds the lowering's replicas, which do not line up with the
  // output's rows. Widths of 3 leave the lowered last axis padded.
  struct Types {
    ElementType lhs, rhs, out;
    bool sub;  // Float32 into Bfloat16 has no Sub
  };
  const std::vector<Types> rows = {
      {qi32(0.5), qi32(0.5), qi32(1.0), true},
      {qi32(0.5), qi32(0.5), qi8(3, 1.0), true},
      {ElementType::float32(), ElementType::float32(), ElementType::bfloat16(), false},
  };
  auto operand = [](const TensorShape& shape, const ElementType& type, std::size_t n,
                    std::uint32_t seed) {
    const std::vector<std::int32_t> codes = random_codes<std::int32_t>(n, seed);
    if (type.kind() == npu_ir_common::ElementKind::Int32) return tensor_of(shape, type, codes);
    std::vector<float> f(codes.begin(), codes.end());
    for (float& x : f) x *= 0.37f;
    return tensor_of(shape, type, f);
  };
  for (const Types& t : rows)
    for (const std::uint64_t width : {32, 3}) {
      const Tensor lhs = operand(nhwc(1, 4, width, 8), t.lhs, 32 * width, 11);
      const Tensor plane = operand(nhwc(1, 1, width, 8), t.rhs, 8 * width, 12);
      const Tensor row = operand(nhwc(1, 1, 1, 8), t.rhs, 8, 13);
      const Tensor full = operand(nhwc(1, 4, width, 8), t.rhs, 32 * width, 14);
      for (const Tensor* r : {&full, &plane, &row}) {
        SCOPED_TRACE(npu_ir_common::display_string(t.out) + " " +
                     npu_ir_common::to_string(r->shape()));
        expect_lowered_equals_plain<op::Add, op::LowLevelAdd>(lhs, *r, t.out);
        if (t.sub) expect_lowered_equals_plain<op::Sub, op::LowLevelSub>(lhs, *r, t.out);
      }
    }
}

TEST(LowLevelBinary, Int8SumsIntoInt32AndRefusals) {
  const TensorShape lowered = lowered_of(2, 1);
  const auto original = npu_ir_common::LabeledShape::from_nhwc_array({1, 2, 1, 8});
  const Tensor x = lowered_from(
      tensor_of(nhwc(1, 2, 1, 8), qi8(0, 1.0), random_codes<std::int8_t>(16, 4)), lowered);
  const auto low = run_operator(op::LowLevelAdd{ix(0), ix(1), ix(2), original, original, original},
                                map_of({x, x, declared(lowered, qi32(1.0))}));
  EXPECT_TRUE(low.has_value()) << error_text(low);
  EXPECT_EQ(error_text(run_binary<op::Add>(x, x, declared(lowered, qi32(1.0)))),
            "not implemented: Add");
  const Tensor f = lowered_from(
      tensor_of(nhwc(1, 2, 1, 8), ElementType::float32(), std::vector<float>(16)), lowered);
  EXPECT_EQ(
      error_text(run_operator(op::LowLevelSub{ix(0), ix(1), ix(2), original, original, original},
                              map_of({f, f, declared(lowered, ElementType::bfloat16())}))),
      "not implemented: LowLevelSub");
}

}  // namespace
}  // namespace npu_executor::testing

// The element-wise arms through the execution entry: the float forms against
// ONNX Runtime, bf16 rounding, the quantised paths' worked values under each
// chip kind and against a one-step bound, Pow and LeakyRelu, and the
// refusals of unsupported type triples.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "npu-alu/src/kernels/unary_maps.h"
#include "npu-alu/tests/chip_kinds.h"
#include "npu-executor-common/tests/support/onnx_oracle.h"
#include "npu-executor-common/tests/support/operator_runner.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-ir/src/common/operator/kinds/elementwise.h"
#include "npu-utils/src/numbers/bf16.h"

namespace npu_executor::testing {
namespace {

using npu_ir::OperatorOption;
using npu_utils::bf16;
namespace op = npu_ir::op;

enum class Arith { Add, Sub, Mul, Div };

OperatorOption binary_record(Arith a, TensorIndex l, TensorIndex r, TensorIndex o) {
  switch (a) {
    case Arith::Add:
      return op::Add{l, r, o};
    case Arith::Sub:
      return op::Sub{l, r, o};
    case Arith::Mul:
      return op::Mul{l, r, o};
    case Arith::Div:
      return op::Div{l, r, o};
  }
  return op::Add{l, r, o};
}

const char* onnx_name(Arith a) {
  constexpr const char* names[] = {"Add", "Sub", "Mul", "Div"};
  return names[static_cast<int>(a)];
}

// lhs, rhs, output at 0, 1, 2.
npu_utils::Result<Buffer> run_binary(Arith a, const Tensor& l, const Tensor& r, const Tensor& out) {
  return run_operator(binary_record(a, ix(0), ix(1), ix(2)), map_of({l, r, out}));
}

std::uint64_t count_of(std::initializer_list<std::uint64_t> s) {
  std::uint64_t n = 1;
  for (auto x : s) n *= x;
  return n;
}

struct BroadcastCase {
  std::initializer_list<std::uint64_t> lhs, rhs, out;
};

// The walk drops axes of size 1 and merges axes both operands step through
// as one: rows over trailing ones (a softmax's row maximum), ones between
// axes that then merge or must not, and repeated rows; long results go in
// parts, each from its first row's offsets.
TEST(ElementwiseFloat, BroadcastingMatchesOnnxRuntimeBitForBit) {
  const BroadcastCase cases[] = {
      {{2, 3}, {2, 3}, {2, 3}},
      {{3}, {2, 3}, {2, 3}},
      {{2, 1}, {1, 3}, {2, 3}},
      {{1}, {2, 2, 4}, {2, 2, 4}},
      {{2, 1, 4}, {3, 1}, {2, 3, 4}},
      {{6, 5, 1}, {6, 1, 1}, {6, 5, 1}},
      {{2, 3, 4, 5}, {1, 1, 1, 5}, {2, 3, 4, 5}},
      {{2, 3, 4, 1}, {2, 3, 1, 1}, {2, 3, 4, 1}},
      {{1, 4, 1, 3}, {2, 1, 1, 3}, {2, 4, 1, 3}},
      {{2, 1, 3}, {2, 1, 1}, {2, 1, 3}},
      {{3, 1, 4, 1}, {1, 2, 4, 1}, {3, 2, 4, 1}},
      {{1, 1, 1}, {4, 1, 3}, {4, 1, 3}},
      // Long enough to be computed in parts: rows of the walk, one row.
      {{12, 64, 97}, {1, 1, 97}, {12, 64, 97}},
      {{3, 1, 101}, {3, 230, 1}, {3, 230, 101}},
      {{200, 400}, {200, 400}, {200, 400}},
  };
  std::uint32_t seed = 1;
  for (const Arith a : {Arith::Add, Arith::Sub, Arith::Mul, Arith::Div}) {
    for (const auto& c : cases) {
      const Tensor l = tensor_of(unlabeled(c.lhs), ElementType::float32(),
                                 uniform_floats(count_of(c.lhs), seed++, -4, 4));
      const Tensor r = tensor_of(unlabeled(c.rhs), ElementType::float32(),
                                 uniform_floats(count_of(c.rhs), seed++, -4, 4));
      const auto ours = run_binary(a, l, r, declared(unlabeled(c.out), ElementType::float32()));
      ASSERT_TRUE(ours.has_value()) << onnx_name(a) << ": " << error_text(ours);
      const auto theirs = run_onnx_node({onnx_name(a), {{"a", l}, {"b", r}}});
      ASSERT_TRUE(theirs.has_value()) << theirs.error().message();
      EXPECT_EQ(bytes_of(*ours), *theirs) << onnx_name(a);
    }
  }
}

TEST(ElementwiseFloat, OutputSizesDecideAndOperandsBroadcastOneSided) {
  const ElementType f32 = ElementType::float32();
  // An operand with more axes than the output, or a size that is neither
  // the output's nor 1, is refused naming both shapes.
  const auto wider = run_binary(
      Arith::Add, tensor_of(unlabeled({2, 3}), f32, std::vector<float>(6)),
      tensor_of(unlabeled({3}), f32, std::vector<float>(3)), declared(unlabeled({3}), f32));
  EXPECT_EQ(error_text(wider), "cannot broadcast an array of shape [2, 3] to shape [3]");
  const auto mismatch = run_binary(
      Arith::Mul, tensor_of(unlabeled({4}), f32, std::vector<float>(4)),
      tensor_of(unlabeled({3}), f32, std::vector<float>(3)), declared(unlabeled({2, 3}), f32));
  EXPECT_EQ(error_text(mismatch), "cannot broadcast an array of shape [4] to shape [2, 3]");
  // Division by zero follows IEEE; no element operation runs for no elements.
  const auto div = run_binary(Arith::Div, tensor_of(unlabeled({2}), f32, std::vector<float>{1, 0}),
                              tensor_of(unlabeled({1}), f32, std::vector<float>{0}),
                              declared(unlabeled({2}), f32));
  ASSERT_TRUE(div.has_value()) << error_text(div);
  const auto q = values_of<float>(*div);
  EXPECT_TRUE(std::isinf(q[0]) && q[0] > 0);
  EXPECT_TRUE(std::isnan(q[1]));
  const auto empty = run_binary(Arith::Add, tensor_of(unlabeled({0, 3}), f32, std::vector<float>{}),
                                tensor_of(unlabeled({3}), f32, std::vector<float>(3)),
                                declared(unlabeled({0, 3}), f32));
  ASSERT_TRUE(empty.has_value()) << error_text(empty);
  EXPECT_EQ(empty->len(), 0u);
}

// Dense operands of the output's sizes or of one element are calculated as
// one row; the same values under strided row-major shapes (which the
// broadcast walk takes) must give the same bytes, for a float and a bf16
// output, with NaN, infinities, signed zeros and subnormals among them.
TEST(ElementwiseFloat, OneRowOperandsGiveWhatTheBroadcastWalkGives) {
  const ElementType f32 = ElementType::float32();
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> specials = {nan, inf, -inf, 0.0f, -0.0f, 1e-40f, -3.5f, 2.25f};
  struct Case {
    TensorShape lhs, rhs, out;
  };
  const Case cases[] = {
      {unlabeled({2, 8}), unlabeled({2, 8}), unlabeled({2, 8})},
      {labeled("HW", {2, 8}), unlabeled({}), unlabeled({2, 8})},
      {unlabeled({}), labeled("HW", {2, 8}), labeled("HW", {2, 8})},
      {unlabeled({1, 1}), unlabeled({2, 8}), unlabeled({2, 8})},
      {unlabeled({16}), unlabeled({1}), unlabeled({16})},
      {unlabeled({}), unlabeled({}), unlabeled({})},
      {unlabeled({1}), unlabeled({0, 4}), unlabeled({0, 4})},
      {unlabeled({256, 300}), unlabeled({}), unlabeled({256, 300})},
  };
  std::uint32_t seed = 7;
  auto values_for = [&](const TensorShape& shape) {
    std::vector<float> v = uniform_floats(shape.volume(), seed++, -4, 4);
    for (std::size_t k = 0; k < v.size() && k < specials.size(); ++k)
      if ((k + seed) % 3 == 0) v[k] = specials[(k + seed) % specials.size()];
    return v;
  };
  // The same sizes laid out row-major as a strided shape, which the walk takes.
  auto strided = [](const TensorShape& shape) -> TensorShape {
    const std::vector<std::uint64_t> sizes = shape.sizes();
    return npu_ir_common::StridedShape::contiguous(sizes);
  };
  for (const ElementType& out_type : {f32, ElementType::bfloat16()}) {
    for (const Arith a : {Arith::Add, Arith::Sub, Arith::Mul, Arith::Div}) {
      if (out_type != f32 && a != Arith::Add) continue;  // bf16 from f32: Add alone
      for (const auto& c : cases) {
        const std::vector<float> lv = values_for(c.lhs), rv = values_for(c.rhs);
        const auto row = run_binary(a, tensor_of(c.lhs, f32, lv), tensor_of(c.rhs, f32, rv),
                                    declared(c.out, out_type));
        ASSERT_TRUE(row.has_value()) << onnx_name(a) << ": " << error_text(row);
        const auto walked =
            run_binary(a, tensor_of(strided(c.lhs), f32, lv), tensor_of(strided(c.rhs), f32, rv),
                       declared(strided(c.out), out_type));
        ASSERT_TRUE(walked.has_value()) << onnx_name(a) << ": " << error_text(walked);
        EXPECT_EQ(row->len(), c.out.volume() * out_type.size()) << onnx_name(a);
        EXPECT_EQ(bytes_of(*row), bytes_of(*walked)) << onnx_name(a);
      }
    }
  }
  // A one-element operand with more axes than the output is still refused.
  const auto wider = run_binary(Arith::Mul, tensor_of(unlabeled({4}), f32, std::vector<float>(4)),
                                tensor_of(unlabeled({1, 1, 1}), f32, std::vector<float>{0.5f}),
                                declared(unlabeled({4}), f32));
  EXPECT_EQ(error_text(wider), "cannot broadcast an array of shape [1, 1, 1] to shape [4]");
}

TEST(ElementwiseFloat, Bfloat16RoundsEachResultToNearestEven) {
  const ElementType b16 = ElementType::bfloat16();
  const float tiny = std::ldexp(1.0f, -8);
  const auto bf = [](float x) { return bf16::from_f32(x); };
  // 1 + 2^-8 lies halfway and rounds to the even 1.0; 1 + 3 x 2^-8 rounds up.
  const auto sum =
      run_binary(Arith::Add, tensor_of(unlabeled({2}), b16, std::vector<bf16>{bf(1.0f), bf(1.0f)}),
                 tensor_of(unlabeled({2}), b16, std::vector<bf16>{bf(tiny), bf(3 * tiny)}),
                 declared(unlabeled({2}), b16));
  ASSERT_TRUE(sum.has_value()) << error_text(sum);
  const auto s = values_of<bf16>(*sum);
  EXPECT_EQ(s[0].to_f32(), 1.0f);
  EXPECT_EQ(s[1].to_f32(), 1.015625f);
  // f32 operands into a bf16 output: the exact f32 sum rounded once.
  const auto wide = run_binary(
      Arith::Add, tensor_of(unlabeled({1}), ElementType::float32(), std::vector<float>{1.0f}),
      tensor_of(unlabeled({1}), ElementType::float32(), std::vector<float>{tiny}),
      declared(unlabeled({1}), b16));
  ASSERT_TRUE(wide.has_value()) << error_text(wide);
  EXPECT_EQ(values_of<bf16>(*wide)[0].to_f32(), 1.0f);
  // Every operation against f32 arithmetic rounded once.
  const std::vector<float> xs = uniform_floats(8, 7, -4, 4), ys = uniform_floats(8, 8, -4, 4);
  std::vector<bf16> lb, rb;
  for (std::size_t i = 0; i < 8; ++i) lb.push_back(bf(xs[i])), rb.push_back(bf(ys[i]));
  for (const Arith a : {Arith::Add, Arith::Sub, Arith::Mul, Arith::Div}) {
    const auto got = run_binary(a, tensor_of(unlabeled({8}), b16, lb),
                                tensor_of(unlabeled({8}), b16, rb), declared(unlabeled({8}), b16));
    ASSERT_TRUE(got.has_value()) << error_text(got);
    const auto g = values_of<bf16>(*got);
    for (std::size_t i = 0; i < 8; ++i) {
      const float x = lb[i].to_f32(), y = rb[i].to_f32();
      const float f = a == Arith::Add   ? x + y
                      : a == Arith::Sub ? x - y
                      : a == Arith::Mul ? x * y
                                        : x / y;
      EXPECT_EQ(g[i].to_bits(), bf(f).to_bits()) << onnx_name(a) << " " << i;
    }
  }
}

// One tensor of one element.
template <typename T>
Tensor scalar(ElementType type, T value) {
  return tensor_of(unlabeled({1}), std::move(type), std::vector<T>{value});
}

TEST(ElementwiseQuantized, WorkedValues) {
  // Add: the larger scale first; t = 8388608, u = 2097152, v = 7340032.
  const auto add =
      run_binary(Arith::Add, scalar<std::uint8_t>(qu8(0, 0.5), 10),
                 scalar<std::uint8_t>(qu8(0, 0.25), 8), declared(unlabeled({1}), qu8(0, 1.0)));
  ASSERT_TRUE(add.has_value()) << error_text(add);
  EXPECT_EQ(values_of<std::uint8_t>(*add), std::vector<std::uint8_t>{7});
  // Sub with the larger scale second: 2.0 - 5.0 = -3, clamped to 0 for u8.
  const auto sub8 =
      run_binary(Arith::Sub, scalar<std::int8_t>(qi8(0, 0.25), 8),
                 scalar<std::int8_t>(qi8(0, 0.5), 10), declared(unlabeled({1}), qi8(0, 1.0)));
  ASSERT_TRUE(sub8.has_value()) << error_text(sub8);
  EXPECT_EQ(values_of<std::int8_t>(*sub8), std::vector<std::int8_t>{-3});
  const auto subu =
      run_binary(Arith::Sub, scalar<std::uint8_t>(qu8(0, 0.25), 8),
                 scalar<std::uint8_t>(qu8(0, 0.5), 10), declared(unlabeled({1}), qu8(0, 1.0)));
  ASSERT_TRUE(subu.has_value()) << error_text(subu);
  EXPECT_EQ(values_of<std::uint8_t>(*subu), std::vector<std::uint8_t>{0});
  // Int8 operands into an Int32 output are not clamped.
  const auto wide =
      run_binary(Arith::Mul, scalar<std::int8_t>(qi8(0, 1.0), 100),
                 scalar<std::int8_t>(qi8(0, 1.0), 100), declared(unlabeled({1}), qi32(1.0)));
  ASSERT_TRUE(wide.has_value()) << error_text(wide);
  EXPECT_EQ(values_of<std::int32_t>(*wide), std::vector<std::int32_t>{10000});
  // Quantised operands broadcast together.
  const auto outer = run_binary(
      Arith::Add, tensor_of(unlabeled({2, 1}), qu8(0, 1.0), std::vector<std::uint8_t>{1, 2}),
      tensor_of(unlabeled({1, 3}), qu8(0, 1.0), std::vector<std::uint8_t>{10, 20, 30}),
      declared(unlabeled({2, 3}), qu8(0, 1.0)));
  ASSERT_TRUE(outer.has_value()) << error_text(outer);
  EXPECT_EQ(values_of<std::uint8_t>(*outer), (std::vector<std::uint8_t>{11, 21, 31, 12, 22, 32}));
  const auto apart = run_binary(
      Arith::Add, tensor_of(unlabeled({2}), qu8(0, 1.0), std::vector<std::uint8_t>{1, 2}),
      tensor_of(unlabeled({3}), qu8(0, 1.0), std::vector<std::uint8_t>{1, 2, 3}),
      declared(unlabeled({3}), qu8(0, 1.0)));
  EXPECT_EQ(error_text(apart), "incompatible shapes: [2], [3]");
}

TEST(ElementwiseQuantized, ProductUnderEveryChipKind) {
  for (const auto kind : npu_alu::testing::kAllKinds) {
    npu_config::ScopedGlobalConfig chip(npu_alu::testing::config_of_kind(kind));
    // 2.0 x 3.0 = 6 with multiplier 0.25; 1 x 2 = 0.5 rounds away from zero.
    const auto got = run_binary(
        Arith::Mul, tensor_of(unlabeled({2}), qu8(0, 0.5), std::vector<std::uint8_t>{4, 1}),
        tensor_of(unlabeled({2}), qu8(0, 0.5), std::vector<std::uint8_t>{6, 2}),
        declared(unlabeled({2}), qu8(0, 1.0)));
    ASSERT_TRUE(got.has_value()) << error_text(got);
    EXPECT_EQ(values_of<std::uint8_t>(*got), (std::vector<std::uint8_t>{6, 1}))
        << static_cast<int>(kind);
  }
}

TEST(ElementwiseQuantized, QuotientEdges) {
  const auto div = [](ElementType t, std::vector<std::int8_t> n, std::vector<std::int8_t> d) {
    const std::uint64_t len = n.size();
    return run_binary(Arith::Div, tensor_of(unlabeled({len}), t, std::move(n)),
                      tensor_of(unlabeled({len}), t, std::move(d)), declared(unlabeled({len}), t));
  };
  // 6 / 3 = 2; a zero divisor saturates by the numerator's sign (0 / 0 the
  // smallest value); 1 / 8 at unit scales rounds to the zero point, as does
  // a numerator at its zero point over a large divisor.
  const auto i8 = div(qi8(0, 1.0), {6, 5, 0, -5, 1, 0}, {3, 0, 0, 0, 8, 100});
  ASSERT_TRUE(i8.has_value()) << error_text(i8);
  EXPECT_EQ(values_of<std::int8_t>(*i8), (std::vector<std::int8_t>{2, 127, -128, -128, 0, 0}));
  const auto u8 = run_binary(
      Arith::Div, tensor_of(unlabeled({3}), qu8(0, 1.0), std::vector<std::uint8_t>{6, 5, 0}),
      tensor_of(unlabeled({3}), qu8(0, 1.0), std::vector<std::uint8_t>{3, 0, 0}),
      declared(unlabeled({3}), qu8(0, 1.0)));
  ASSERT_TRUE(u8.has_value()) << error_text(u8);
  EXPECT_EQ(values_of<std::uint8_t>(*u8), (std::vector<std::uint8_t>{2, 255, 0}));
}

// Dequantised f64 arithmetic quantised once is within one step of ours.
TEST(ElementwiseQuantized, WithinOneStepOfTheRealResult) {
  const ElementType lt = qi8(3, 0.05), rt = qi8(-7, 0.03), ot = qi8(1, 0.08);
  std::mt19937 gen(11);
  std::uniform_int_distribution<int> d(-128, 127);
  std::vector<std::int8_t> lv(64), rv(64);
  for (auto& x : lv) x = static_cast<std::int8_t>(d(gen));
  for (auto& x : rv) x = static_cast<std::int8_t>(d(gen));
  for (std::int8_t& x : rv)
    if (x == -7) x = -6;  // keep the divisor off its zero point
  for (const Arith a : {Arith::Add, Arith::Sub, Arith::Mul, Arith::Div}) {
    const auto got = run_binary(a, tensor_of(unlabeled({64}), lt, lv),
                                tensor_of(unlabeled({64}), rt, rv), declared(unlabeled({64}), ot));
    ASSERT_TRUE(got.has_value()) << error_text(got);
    const auto g = values_of<std::int8_t>(*got);
    for (std::size_t i = 0; i < 64; ++i) {
      const double x = (lv[i] - 3) * 0.05, y = (rv[i] + 7) * 0.03;
      const double f = a == Arith::Add   ? x + y
                       : a == Arith::Sub ? x - y
                       : a == Arith::Mul ? x * y
                                         : x / y;
      const double q = std::clamp(std::round(f / 0.08) + 1, -128.0, 127.0);
      EXPECT_LE(std::abs(g[i] - q), 1.0) << onnx_name(a) << " " << i << ": " << f;
    }
  }
}

TEST(ElementwiseRefusals, UnsupportedTypeTriplesNameTheKind) {
  const ElementType f32 = ElementType::float32(), b16 = ElementType::bfloat16(),
                    i64 = ElementType::int64(), i8 = qi8(0, 1.0), u8 = qu8(0, 1.0), i32 = qi32(1.0);
  struct Row {
    Arith a;
    ElementType l, r, o;
    const char* text;
  };
  const Row rows[] = {
      {Arith::Sub, f32, f32, b16, "not implemented: Sub"},
      {Arith::Mul, f32, f32, b16, "not implemented: Mul"},
      {Arith::Div, f32, f32, b16, "not implemented: Div"},
      {Arith::Add, i8, i8, i32, "not implemented: Add"},
      {Arith::Div, i8, i8, i32, "not implemented: Div"},
      {Arith::Mul, i32, i32, i32, "not implemented: Mul"},
      {Arith::Add, i64, i64, i64, "not implemented: Add"},
      {Arith::Add, f32, b16, b16, "not implemented: Add"},
      {Arith::Mul, u8, i8, u8, "not implemented: Mul"},
      {Arith::Add, b16, b16, f32, "not implemented: Add"},
  };
  for (const Row& row : rows) {
    const auto got = run_binary(row.a, zeros_of(unlabeled({1}), row.l),
                                zeros_of(unlabeled({1}), row.r), declared(unlabeled({1}), row.o));
    EXPECT_EQ(error_text(got), row.text);
  }
}

TEST(ElementwisePow, MatchesOnnxRuntimeAndRefusesApartShapes) {
  const ElementType f32 = ElementType::float32();
  const Tensor base = tensor_of(unlabeled({2, 3}), f32, std::vector<float>{1, 2, 3, 4, 0.5f, 9});
  const Tensor power = tensor_of(unlabeled({3}), f32, std::vector<float>{2, 0.5f, -1});
  const auto ours = run_operator(op::Pow{ix(0), ix(1), ix(2)},
                                 map_of({base, power, declared(unlabeled({2, 3}), f32)}));
  ASSERT_TRUE(ours.has_value()) << error_text(ours);
  const auto theirs = run_onnx_node({"Pow", {{"a", base}, {"b", power}}});
  ASSERT_TRUE(theirs.has_value()) << theirs.error().message();
  EXPECT_EQ(bytes_of(*ours), *theirs);
  const Tensor two = tensor_of(unlabeled({2}), f32, std::vector<float>{1, 2});
  const auto apart = run_operator(op::Pow{ix(0), ix(1), ix(2)},
                                  map_of({base, two, declared(unlabeled({2, 3}), f32)}));
  EXPECT_EQ(error_text(apart), "incompatible shapes: [2, 3], [2]");
}

// A power that is one integer (a scalar, of one element of fewer axes, of
// an integer type) raises an f32 tensor by products; each value is still
// pow's, rounded once, as the path through f64 gives it (a base of more
// axes than the power, and a power of more axes than the base, take that
// path).
TEST(ElementwisePow, IntegerPowersGivePowsValues) {
  const ElementType f32 = ElementType::float32();
  const std::vector<float> bases = {1.5f,    -2.25f,   3e12f,     -7e-20f, 0.0f,
                                    -0.0f,   INFINITY, -INFINITY, NAN,     1.0000001f,
                                    -1e-30f, 123.456f, -0.999f,   2.0f,    3.1f};
  const Tensor base = tensor_of(unlabeled({3, 5}), f32, bases);
  struct Row {
    const char* what;
    Tensor power;
    double n;
  };
  const Row rows[] = {
      {"a scalar 3", tensor_of(unlabeled({}), f32, std::vector<float>{3}), 3},
      {"one element 16", tensor_of(unlabeled({1}), f32, std::vector<float>{16}), 16},
      {"an i64 0", tensor_of(unlabeled({1, 1}), ElementType::int64(), std::vector<std::int64_t>{0}),
       0},
      {"a scalar 5 of more axes than the base",
       tensor_of(unlabeled({1, 1, 1}), f32, std::vector<float>{5}), 5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const bool wider = row.power.shape().ndim() > 2;
    const auto out = wider ? unlabeled({1, 3, 5}) : unlabeled({3, 5});
    const auto got =
        run_operator(op::Pow{ix(0), ix(1), ix(2)}, map_of({base, row.power, declared(out, f32)}));
    ASSERT_TRUE(got.has_value()) << error_text(got);
    const std::vector<float> values = values_of<float>(*got);
    for (std::size_t i = 0; i < bases.size(); ++i)
      EXPECT_EQ(std::bit_cast<std::uint32_t>(values[i]),
                std::bit_cast<std::uint32_t>(
                    static_cast<float>(std::pow(static_cast<double>(bases[i]), row.n))))
          << bases[i];
  }
}

TEST(ElementwiseLeakyRelu, MatchesOnnxRuntimeAndQuantisesPerElement) {
  const ElementType f32 = ElementType::float32();
  const Tensor x =
      tensor_of(unlabeled({2, 3}), f32, std::vector<float>{-2, 0, 3, -0.0f, -1e-3f, 7.5f});
  const auto ours =
      run_operator(op::LeakyRelu{ix(0), ix(1), 0.1}, map_of({x, declared(unlabeled({2, 3}), f32)}));
  ASSERT_TRUE(ours.has_value()) << error_text(ours);
  const auto theirs = run_onnx_node({"LeakyRelu", {{"x", x}}, {{"alpha", 0.1f}}});
  ASSERT_TRUE(theirs.has_value()) << theirs.error().message();
  const auto o = values_of<float>(*ours);
  EXPECT_FLOAT_EQ(o[0], -0.2f);
  EXPECT_TRUE(std::signbit(o[3]));
  // ONNX Runtime scales in f32; ours in f64, rounded once.
  const auto t = values_of<float>(Buffer::from_slice(std::span<const std::byte>(*theirs)));
  for (std::size_t i = 0; i < o.size(); ++i) EXPECT_FLOAT_EQ(o[i], t[i]) << i;
  // A quantised output: -2 x 0.1 = -0.2 and 3 at scale 0.1, zero point 10.
  const auto q = run_operator(op::LeakyRelu{ix(0), ix(1), 0.1},
                              map_of({tensor_of(unlabeled({2}), f32, std::vector<float>{-2, 3}),
                                      declared(unlabeled({2}), qu8(10, 0.1))}));
  ASSERT_TRUE(q.has_value()) << error_text(q);
  EXPECT_EQ(values_of<std::uint8_t>(*q), (std::vector<std::uint8_t>{8, 40}));
  // A per-axis output type is looked up per position: one range for the two
  // groups of axis 0 is the lookup's error, not a per-tensor result.
  const ElementType short_list(
      npu_ir_common::ElementKind::Uint8,
      npu_ir_common::QuantizationInfo{{npu_ir_common::QuantizationParameter{0.0, 25.5}}, {0}});
  const auto missing =
      run_operator(op::LeakyRelu{ix(0), ix(1), 0.1},
                   map_of({tensor_of(unlabeled({2}), f32, std::vector<float>{-2, 3}),
                           declared(unlabeled({2}), short_list)}));
  EXPECT_EQ(error_text(missing), "quantization parameter should exist.");
  const auto i32 = run_operator(op::LeakyRelu{ix(0), ix(1), 0.1},
                                map_of({x, declared(unlabeled({2, 3}), qi32(1.0))}));
  EXPECT_TRUE(error_text(i32).starts_with("not implemented: i32")) << error_text(i32);
  const auto other =
      run_operator(op::LeakyRelu{ix(0), ix(1), 0.1}, map_of({x, declared(unlabeled({3, 2}), f32)}));
  EXPECT_EQ(error_text(other), "LeakyRelu needs an output of the input's sizes [2, 3], got [3, 2]");
}

// Each value widened, scaled and narrowed as the f64 path does, bit for bit,
// whichever way the kind computes it: NaN payloads and signs, signalling
// NaNs, zeros, subnormal and overflowing products, for alphas that are
// floats and one that is not.
TEST(ElementwiseLeakyRelu, GivesTheWidenedProductsBytes) {
  const float inf = std::numeric_limits<float>::infinity();
  const auto nan = [](std::uint32_t bits) { return std::bit_cast<float>(bits); };
  const std::vector<float> x{-2,
                             0,
                             -0.0f,
                             3,
                             -1e-3f,
                             7.5f,
                             -inf,
                             inf,
                             -3e38f,
                             -1e-38f,
                             -1.4e-45f,
                             1.2e-38f,
                             nan(0x7FC01234),
                             nan(0xFFC00001),
                             nan(0x7F800001),
                             nan(0xFF812345),
                             -0.3333333f,
                             16777215.0f};
  const ElementType f32 = ElementType::float32();
  for (const double alpha :
       {double{0.2f}, double{0.01f}, 0.0, double{-1.5f}, double{1e-30f}, double{3e38f}, 0.1}) {
    const Tensor in = tensor_of(unlabeled({x.size()}), f32, x);
    const auto ours = run_operator(op::LeakyRelu{ix(0), ix(1), alpha},
                                   map_of({in, declared(unlabeled({x.size()}), f32)}));
    ASSERT_TRUE(ours.has_value()) << error_text(ours);
    const auto o = values_of<float>(*ours);
    ASSERT_EQ(o.size(), x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
      npu_utils::nd::Array<double> one =
          *npu_utils::nd::Array<double>::from_vec({1}, {static_cast<double>(x[i])});
      npu_alu::leaky_relu(one, alpha);
      const auto want = std::bit_cast<std::uint32_t>(static_cast<float>(one.as_span()[0]));
      EXPECT_EQ(std::bit_cast<std::uint32_t>(o[i]), want)
          << "alpha " << alpha << ", x[" << i << "]";
    }
  }
}

}  // namespace
}  // namespace npu_executor::testing

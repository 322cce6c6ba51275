// Einsum and LowLevelEinsum through the execution entry (from the record and
// decoded): Float32 against ONNX Runtime and the worked product bytes, the
// bias aligned by its letters, Bfloat16 rounding, the Int8 path's rescale
// per tensor and per output channel and its checked sums, the refusals; and
// the letter, label and axis-group builders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "npu-alu/src/fixed_point.h"
#include "npu-executor-common/src/operator/calculate/einsum/axis_labels.h"
#include "npu-executor-common/tests/support/onnx_oracle.h"
#include "npu-executor-common/tests/support/operator_runner.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-ir/src/common/operator/kinds/convolution.h"
#include "npu-utils/src/numbers/bf16.h"

namespace npu_executor::testing {
namespace {

namespace op = npu_ir::op;
using F32 = std::vector<float>;
using I8 = std::vector<std::int8_t>;

// The equations are kept apart, one per operand, with no comma or arrow, as the operator takes
// them. Being an aggregate, it lets a test write {"bij", "bjk", "bik"} in place and leave the bias
// equation empty.
struct EinsumCall {
  std::string lhs_equation;
  std::string rhs_equation;
  std::string output_equation;
  std::string bias_equation = "";
};

// Einsum over lhs (0), rhs (1), output (2) and, when given, the bias (3).
npu_utils::Result<Buffer> run_einsum(const EinsumCall& call, const Tensor& lhs, const Tensor& rhs,
                                     const Tensor& output, const Tensor* bias = nullptr) {
  // The position in this vector is the index the operator refers to, so the bias has to come last:
  // index 3 exists only when a bias was passed.
  std::vector<Tensor> tensors{lhs, rhs, output};
  if (bias) tensors.push_back(*bias);
  op::Einsum k{{ix(0), ix(1)},       ix(2),        {call.lhs_equation, call.rhs_equation},
               call.output_equation, std::nullopt, call.bias_equation};
  // Without a bias tensor bias_opt stays empty, whatever the call's bias equation says.
  if (bias) k.bias_opt = ix(3);
  return run_operator(k, map_of(std::move(tensors)));
}

const ElementType f32 = ElementType::float32();

TensorShape sizes_shape(std::vector<std::uint64_t> sizes) {
  return TensorShape(npu_ir_common::UnlabeledShape{std::move(sizes)});
}

// Each entry of params is a {min, max} range for one index along the axis. Over the 255 steps of
// Int8, {-32, 31.75} gives scale 63.75 / 255 = 0.25 and zero point -128 + 32 / 0.25 = 0.
ElementType int8_per_axis(std::vector<npu_ir_common::QuantizationParameter> params,
                          std::uint8_t axis) {
  return ElementType(npu_ir_common::ElementKind::Int8,
                     npu_ir_common::QuantizationInfo{std::move(params), {axis}});
}

TEST(EinsumArm, ProductOfTheWorkedShapes) {
  // [1, 2, 3] x [1, 3, 4] by "bij,bjk->bik": the matrix product, 8 floats.
  const Tensor a = tensor_of(unlabeled({1, 2, 3}), f32, F32{1, 2, 3, 4, 5, 6});
  const Tensor b = tensor_of(unlabeled({1, 3, 4}), f32, F32{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  // The first output element is row (1, 2, 3) of a against column (1, 5, 9) of b: 1 + 10 + 27 =
  // 38. The length checked below is 8 floats of 4 bytes.
  const auto got = run_einsum({"bij", "bjk", "bik"}, a, b, declared(unlabeled({1, 2, 4}), f32));
  ASSERT_TRUE(got.has_value()) << error_text(got);
  EXPECT_EQ(got->len(), 32u);
  EXPECT_EQ(values_of<float>(*got), (F32{38, 44, 50, 56, 83, 98, 113, 128}));
}

TEST(EinsumArm, Float32MatchesOnnxRuntime) {
  struct Case {
    std::string lhs, rhs, out;
    std::vector<std::uint64_t> lhs_shape, rhs_shape, out_shape;
  };
  // In order: a batched matrix product, a right operand with its summed letter last, an output
  // whose letters are permuted, a matrix times a vector, an outer product that sums nothing, and a
  // product with two batch letters. The output shape must agree with the output letters, since a
  // result of other sizes is refused.
  const std::vector<Case> cases = {
      {"bij", "bjk", "bik", {3, 4, 5}, {3, 5, 6}, {3, 4, 6}},
      {"ij", "kj", "ik", {4, 7}, {5, 7}, {4, 5}},
      {"abc", "cd", "dba", {2, 3, 4}, {4, 5}, {5, 3, 2}},
      {"ij", "j", "i", {6, 3}, {3}, {6}},
      {"i", "j", "ij", {4}, {3}, {4, 3}},
      {"bhid", "bhjd", "bhij", {2, 2, 3, 4}, {2, 2, 5, 4}, {2, 2, 3, 5}},
  };
  // The seed moves on with each tensor drawn, so the two operands of a case differ while a rerun
  // gives the same data.
  std::uint32_t seed = 10;
  for (const auto& c : cases) {
    auto small_integers = [&](const std::vector<std::uint64_t>& shape) {
      std::size_t n = 1;
      for (auto s : shape) n *= s;
      F32 v = uniform_floats(n, seed++, -4, 4);
      // Whole numbers from -4 to 4 make the byte comparison below fair. The longest sum here has 7
      // products of at most 16, so 112 at most, which a float holds exactly: the order in which
      // either side adds cannot change a value.
      for (float& x : v) x = std::round(x);
      return v;
    };
    const Tensor a = tensor_of(sizes_shape(c.lhs_shape), f32, small_integers(c.lhs_shape));
    const Tensor b = tensor_of(sizes_shape(c.rhs_shape), f32, small_integers(c.rhs_shape));
    const Tensor out = declared(sizes_shape(c.out_shape), f32);
    const auto ours = run_einsum({c.lhs, c.rhs, c.out}, a, b, out);
    ASSERT_TRUE(ours.has_value()) << error_text(ours);
    // ONNX takes one equation string, so the three parts are joined here, for example "ij,kj->ik".
    const auto theirs = run_onnx_node(
        {"Einsum", {{"a", a}, {"b", b}}, {{"equation", c.lhs + "," + c.rhs + "->" + c.out}}});
    ASSERT_TRUE(theirs.has_value()) << theirs.error().message();
    EXPECT_EQ(bytes_of(*ours), *theirs) << c.lhs << "," << c.rhs << "->" << c.out;
  }
}

TEST(EinsumArm, BiasFollowsItsLetters) {
  // Batch 0 is (1, 2) and batch 1 is (3, 4). The first matrix of b copies its row and appends 0.
  // The second has rows (0, 0, 1) and (1, 1, 1), so its last column gives 3 + 4 = 7.
  const Tensor a = tensor_of(unlabeled({2, 1, 2}), f32, F32{1, 2, 3, 4});
  const Tensor b = tensor_of(unlabeled({2, 2, 3}), f32, F32{1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1});
  const Tensor out = declared(unlabeled({2, 1, 3}), f32);
  // Products: batch 0 (1, 2, 0), batch 1 (4, 4, 7).
  const auto plain = run_einsum({"bij", "bjk", "bik"}, a, b, out);
  ASSERT_TRUE(plain.has_value()) << error_text(plain);
  const F32 p = values_of<float>(*plain);
  EXPECT_EQ(p, (F32{1, 2, 0, 4, 4, 7}));
  // Letter k: one value per column, for every (b, i).
  const Tensor by_k = tensor_of(unlabeled({3}), f32, F32{10, 20, 30});
  // Both batches get the same three offsets: 1 + 10, 2 + 20, 0 + 30, then 4 + 10, 4 + 20, 7 + 30.
  auto got = run_einsum({"bij", "bjk", "bik", "k"}, a, b, out, &by_k);
  ASSERT_TRUE(got.has_value()) << error_text(got);
  EXPECT_EQ(values_of<float>(*got), (F32{11, 22, 30, 14, 24, 37}));
  // Letters k, b: transposed to b, k, a unit axis for i.
  const Tensor by_kb = tensor_of(unlabeled({3, 2}), f32, F32{100, 200, 300, 400, 500, 600});
  got = run_einsum({"bij", "bjk", "bik", "kb"}, a, b, out, &by_kb);
  ASSERT_TRUE(got.has_value()) << error_text(got);
  EXPECT_EQ(values_of<float>(*got), (F32{101, 302, 500, 204, 404, 607}));
  // A bias index the map does not hold: no bias.
  op::Einsum k{{ix(0), ix(1)}, ix(2), {"bij", "bjk"}, "bik", ix(7), "k"};
  got = run_operator(k, map_of({a, b, out}));
  ASSERT_TRUE(got.has_value()) << error_text(got);
  EXPECT_EQ(values_of<float>(*got), p);

  // Refusals: a letter the output lacks, sizes that do not fit, a bias of
  // the wrong type.
  const Tensor by_z = tensor_of(unlabeled({3}), f32, F32{1, 2, 3});
  EXPECT_EQ(error_text(run_einsum({"bij", "bjk", "bik", "z"}, a, b, out, &by_z)),
            "einsum bias labels \"z\" are not all among the output's \"bik\"");
  // The z axis has size 1 and would change no value, but the check goes by letters, not by sizes.
  const Tensor by_kz = tensor_of(unlabeled({3, 1}), f32, F32{1, 2, 3});
  EXPECT_EQ(error_text(run_einsum({"bij", "bjk", "bik", "kz"}, a, b, out, &by_kz)),
            "einsum bias labels \"kz\" are not all among the output's \"bik\"");
  // The shape in the message is the bias after alignment: unit axes stand for b and i, and its own
  // size 2 meets the result's 3 on k.
  const Tensor short_k = tensor_of(unlabeled({2}), f32, F32{1, 2});
  EXPECT_EQ(error_text(run_einsum({"bij", "bjk", "bik", "k"}, a, b, out, &short_k)),
            "einsum bias of shape [1, 1, 2] does not broadcast to the result's [2, 1, 3]");
  // Broadcasting goes one way, from the bias to the result. The result has size 1 on i, and a bias
  // of size 2 there does not widen it.
  const Tensor wide_i = tensor_of(unlabeled({2}), f32, F32{1, 2});
  EXPECT_EQ(error_text(run_einsum({"bij", "bjk", "bik", "i"}, a, b, out, &wide_i)),
            "einsum bias of shape [1, 2, 1] does not broadcast to the result's [2, 1, 3]");
  EXPECT_EQ(error_text(run_einsum({"bij", "bjk", "bik", "kb"}, a, b, out, &by_k)),
            "einsum bias equation \"kb\" has 2 letters for 1 axes");
  // An Int32 bias belongs to the Int8 path; the Float32 path refuses it. The comparison stops
  // after 22 characters, the length of the expected prefix, so the rest of the message is left
  // open.
  const Tensor i32_bias = tensor_of(unlabeled({3}), qi32(1.0), std::vector<std::int32_t>{1, 2, 3});
  EXPECT_EQ(error_text(run_einsum({"bij", "bjk", "bik", "k"}, a, b, out, &i32_bias)).substr(0, 22),
            "Invalid type reference");
}

TEST(EinsumArm, Bfloat16RoundsEachSumOnce) {
  const ElementType bf = ElementType::bfloat16();
  // Values are given as raw bit patterns, so no conversion from float can round them before the
  // operator sees them.
  auto bits = [](std::initializer_list<std::uint16_t> b) {
    std::vector<npu_utils::bf16> v;
    for (auto x : b) v.push_back(npu_utils::bf16::from_bits(x));
    return v;
  };
  // Row (1, 1) against columns (1, 2^-8) and (1, 3 x 2^-8): the f32 sums
  // 1 + 2^-8 and 1 + 3 x 2^-8 are ties, to even: 1 and 1 + 2^-6.
  const Tensor a = tensor_of(unlabeled({1, 2}), bf, bits({0x3F80, 0x3F80}));
  // Row by row: (1, 1), then 0x3B80 = 2^-8 and 0x3C40 = 3 x 2^-8. Just above 1 the Bfloat16 step
  // is 2^-7, so both column sums fall halfway between two neighbours: 0x3F80 and 0x3F81, then
  // 0x3F81 and 0x3F82.
  const Tensor b = tensor_of(unlabeled({2, 2}), bf, bits({0x3F80, 0x3F80, 0x3B80, 0x3C40}));
  auto got = run_einsum({"ij", "jk", "ik"}, a, b, declared(unlabeled({1, 2}), bf));
  ASSERT_TRUE(got.has_value()) << error_text(got);
  const auto out = values_of<std::uint16_t>(*got);
  EXPECT_EQ(out, (std::vector<std::uint16_t>{0x3F80, 0x3F82}));
  // The bias is Float32, added before the rounding: 1 + 2^-8 + 2^-8.
  const Tensor bias = tensor_of(unlabeled({2}), f32, F32{0.00390625f, 0});
  got = run_einsum({"ij", "jk", "ik", "k"}, a, b, declared(unlabeled({1, 2}), bf), &bias);
  ASSERT_TRUE(got.has_value()) << error_text(got);
  EXPECT_EQ(values_of<std::uint16_t>(*got), (std::vector<std::uint16_t>{0x3F81, 0x3F82}));
  // A NaN stays a quiet NaN.
  const Tensor nan = tensor_of(unlabeled({1, 2}), bf, bits({0x7F81, 0x3F80}));
  got = run_einsum({"ij", "jk", "ik"}, nan, b, declared(unlabeled({1, 2}), bf));
  ASSERT_TRUE(got.has_value()) << error_text(got);
  for (std::uint16_t x : values_of<std::uint16_t>(*got)) {
    EXPECT_TRUE(npu_utils::bf16::from_bits(x).is_nan());
    // The input had this bit clear, so finding it set shows the NaN was made quiet on the way.
    EXPECT_TRUE(x & 0x0040);
  }
}

TEST(EinsumArm, Int8PerTensorRescalesTheSums) {
  // s_l x s_r = 0.5 x 0.25 = s_o: the clamped sums themselves.
  const Tensor a = tensor_of(unlabeled({2, 3}), qi8(0, 0.5), I8{1, 2, 3, 4, 5, 6});
  const Tensor b = tensor_of(unlabeled({3, 2}), qi8(0, 0.25), I8{1, -1, 2, 0, 30, -40});
  // The sums are 1 + 4 + 90 = 95, -1 + 0 - 120 = -121, 4 + 10 + 180 = 194 and -4 + 0 - 240 = -244.
  // With a ratio of 1 the last two show the clamp at both ends, 127 and -128.
  const auto got = run_einsum({"ij", "jk", "ik"}, a, b, declared(unlabeled({2, 2}), qi8(0, 0.125)));
  ASSERT_TRUE(got.has_value()) << error_text(got);
  EXPECT_EQ(values_of<std::int8_t>(*got), (I8{95, -121, 127, -128}));
}

// ONNX Runtime's MatMulInteger gives the sums of the codes less their zero
// points; rescaled by 1 x 1 / 16 with the fixed-point multiply, plus the
// output zero point and clamped, they are our bytes.
TEST(EinsumArm, Int8MatchesMatMulIntegerAccumulators) {
  std::mt19937 rng(21);
  auto codes = [&](std::size_t n, int lo, int hi) {
    I8 v(n);
    std::uniform_int_distribution<int> d(lo, hi);
    for (auto& x : v) x = static_cast<std::int8_t>(d(rng));
    return v;
  };
  const std::int32_t zl = 10, zr = 3, zo = -20;
  // Less the zero points, the factors lie in -30..10 and -11..5, so 16 products sum to between
  // -2400 and 5280. After the division by 16 and the zero point -20 that is -170..310, wide enough
  // to reach the clamp on both sides.
  const Tensor a = tensor_of(unlabeled({2, 5, 16}), qi8(zl, 1.0), codes(2 * 5 * 16, -20, 20));
  const Tensor b = tensor_of(unlabeled({2, 16, 7}), qi8(zr, 1.0), codes(2 * 16 * 7, -8, 8));
  const auto ours =
      run_einsum({"bij", "bjk", "bik"}, a, b, declared(unlabeled({2, 5, 7}), qi8(zo, 16.0)));
  ASSERT_TRUE(ours.has_value()) << error_text(ours);
  // The zero point travels as the code of a scalar tensor; that tensor's own quantisation, scale 1
  // and zero point 0, plays no part in the value.
  const auto zero_point = [](std::int32_t z) {
    return tensor_of(unlabeled({}), qi8(0, 1.0), I8{static_cast<std::int8_t>(z)});
  };
  const auto acc = run_onnx_node({"MatMulInteger",
                                  {{"a", a},
                                   {"b", b},
                                   {"a_zero_point", zero_point(zl), true},
                                   {"b_zero_point", zero_point(zr), true}},
                                  {},
                                  qi32(1.0)});
  ASSERT_TRUE(acc.has_value()) << acc.error().to_string();
  // The result comes back as raw bytes, four to each Int32 sum, and is copied out before use as
  // integers.
  std::vector<std::int32_t> sums(acc->size() / 4);
  std::memcpy(sums.data(), acc->data(), acc->size());
  // The expected values go through the fixed-point multiply rather than a float division, so that
  // ties and rounding fall the same way. The zero point is added after the scaling and before the
  // clamp: a sum of 5280 becomes 330, then 310, then 127.
  const auto m = npu_alu::quantize_multiplier(1.0 / 16);
  I8 expected;
  for (std::int32_t x : sums)
    expected.push_back(static_cast<std::int8_t>(
        std::clamp(npu_alu::multiply_by_quantized_multiplier(x, m) + zo, -128, 127)));
  EXPECT_EQ(values_of<std::int8_t>(*ours), expected);
}

TEST(EinsumArm, Int8RightOperandPerOutputChannel) {
  // Channel 0: scale 0.25, zero point 0 (ratio 1); channel 1: range
  // [-32, 95.5], scale 0.5, zero point -64 (ratio 2). Output zero point 5.
  const ElementType per_channel = int8_per_axis({{-32, 31.75}, {-32, 95.5}}, 1);
  const Tensor a = tensor_of(unlabeled({1, 2}), qi8(0, 0.5), I8{1, 2});
  // Column 1 holds -60 and -62, which are 4 and 2 once the zero point -64 is taken off.
  const Tensor b = tensor_of(unlabeled({2, 2}), per_channel, I8{3, -60, 4, -62});
  const Tensor out = declared(unlabeled({1, 2}), qi8(5, 0.125));
  // Sums 1 x 3 + 2 x 4 = 11 and 1 x 4 + 2 x 2 = 8.
  auto got = run_einsum({"ij", "jk", "ik"}, a, b, out);
  ASSERT_TRUE(got.has_value()) << error_text(got);
  EXPECT_EQ(values_of<std::int8_t>(*got), (I8{16, 21}));
  // An Int32 bias in units of the product scale, before the rescale.
  const Tensor bias = tensor_of(unlabeled({2}), qi32(1.0), std::vector<std::int32_t>{10, -4});
  got = run_einsum({"ij", "jk", "ik", "k"}, a, b, out, &bias);
  ASSERT_TRUE(got.has_value()) << error_text(got);
  EXPECT_EQ(values_of<std::int8_t>(*got), (I8{26, 13}));
  // Quantised along the summed letter j: no single scale per sum.
  const ElementType along_j = int8_per_axis({{-32, 31.75}, {-32, 95.5}}, 0);
  const Tensor bj = tensor_of(unlabeled({2, 2}), along_j, I8{3, -60, 4, -62});
  EXPECT_EQ(error_text(run_einsum({"ij", "jk", "ik"}, a, bj, out)),
            "ij,jk->ik: the right operand is quantised along 'j', a letter the output sums away");
  // The lhs and the output must be quantised per tensor.
  const Tensor a_axis = tensor_of(unlabeled({1, 2}), int8_per_axis({{-32, 31.75}}, 1), I8{1, 2});
  EXPECT_EQ(error_text(run_einsum({"ij", "jk", "ik"}, a_axis, b, out)),
            "input/output tensors should be per-tensor quantized");
}

TEST(EinsumArm, Int8SumsBeyondI32AreRefused) {
  // Every product (-128 - 127) x (-128 - 127) = 65025; 33100 of them pass
  // 2^31 - 1.
  constexpr std::uint64_t depth = 33100;
  const Tensor a = tensor_of(unlabeled({1, depth}), qi8(127, 0.25), I8(depth, -128));
  const Tensor b = tensor_of(unlabeled({depth, 1}), qi8(127, 0.25), I8(depth, -128));
  // The output scale is 2^20, so that sums of this size land within Int8. The refused sum would
  // rescale to about 128 and clamp to 127, which shows that the range check looks at the sum
  // itself, not at the final byte.
  const Tensor out = declared(unlabeled({1, 1}), qi8(0, 1048576.0));
  EXPECT_EQ(error_text(run_einsum({"ij", "jk", "ik"}, a, b, out)),
            "ij,jk->ik: the Int8 sum 2152327500 at output element 0 leaves the i32 range");
  // The same magnitudes with half the products zero: 16550 x 65025 =
  // 1076163750, rescaled by 0.0625 / 2^20 = 2^-24 to 64.
  I8 half(depth, -128);
  // Code 127 equals the zero point, so these factors are 0 and their products drop out, leaving
  // the 16550 odd positions.
  for (std::size_t i = 0; i < depth; i += 2) half[i] = 127;
  const Tensor a_half = tensor_of(unlabeled({1, depth}), qi8(127, 0.25), half);
  const auto got = run_einsum({"ij", "jk", "ik"}, a_half, b, out);
  ASSERT_TRUE(got.has_value()) << error_text(got);
  EXPECT_EQ(values_of<std::int8_t>(*got), (I8{64}));
}

TEST(EinsumArm, Refusals) {
  const Tensor a = tensor_of(unlabeled({2, 3}), f32, F32{1, 2, 3, 4, 5, 6});
  const Tensor b = tensor_of(unlabeled({3, 4}), f32, F32(12, 1));
  const Tensor out = declared(unlabeled({2, 4}), f32);
  // The result is stored in the case, so all the calls have run by the time the first message is
  // compared.
  struct Case {
    std::string label;
    npu_utils::Result<Buffer> result;
    std::string error;
  };
  const Tensor i8 = tensor_of(unlabeled({3, 4}), qi8(0, 1.0), I8(12, 1));
  const Tensor i32 = tensor_of(unlabeled({2, 3}), qi32(1.0), std::vector<std::int32_t>(6, 1));
  // Each case breaks one rule and expects the exact text. The Int32 operands, both 2 x 3, also
  // disagree on j, yet the answer is the type refusal, so types are checked before sizes. In
  // "three inputs" the equations match the inputs in number, which leaves the input count as the
  // fault. The last case shows that the Int8 path puts the whole equation before a contraction
  // error, while the Float32 cases give the bare message.
  const std::vector<Case> cases = {
      {"mixed types", run_einsum({"ij", "jk", "ik"}, a, i8, out), "Einsum"},
      {"Int32", run_einsum({"ij", "jk", "ik"}, i32, i32, declared(unlabeled({2, 2}), qi32(1.0))),
       "Einsum"},
      {"three inputs",
       run_operator(
           op::Einsum{{ix(0), ix(1), ix(1)}, ix(2), {"ij", "jk", "kl"}, "ik", std::nullopt, ""},
           map_of({a, b, out})),
       "the number of inputs should be 2"},
      {"one equation",
       run_operator(op::Einsum{{ix(0), ix(1)}, ix(2), {"ij"}, "ik", std::nullopt, ""},
                    map_of({a, b, out})),
       "Einsum has 1 input equations for its 2 inputs"},
      {"output equation short", run_einsum({"ij", "jk", "i"}, a, b, out),
       "einsum output equation \"i\" has 1 letters for 2 axes"},
      {"result of other sizes",
       run_einsum({"ij", "jk", "ik"}, a, b, declared(unlabeled({2, 5}), f32)),
       "einsum result of shape [2, 4] does not fit the output of shape [2, 5]"},
      {"contraction error", run_einsum({"ij", "jk", "ii"}, a, b, out),
       "Requested output has duplicate index"},
      {"sizes", run_einsum({"ij", "ik", "jk"}, a, b, declared(unlabeled({3, 4}), f32)),
       "einsum letter 'i' has size 2 in the first operand and 3 in the second"},
      {"Int8 contraction error named",
       run_einsum({"ij", "kk", "ik"}, tensor_of(unlabeled({2, 3}), qi8(0, 1.0), I8(6, 1)), i8,
                  declared(unlabeled({2, 3}), qi8(0, 1.0))),
       "ij,kk->ik: einsum operand 1 repeats letter 'k' over axes of sizes 3 and 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(c.result), c.error) << c.label;
}

TEST(LowLevelEinsumArm, LettersFromLabelsAndTheOutputLayout) {
  // Labels N, C, H; C, K; N, K, H: letters a, b, c, d and "abc,bd->adc".
  const Tensor input = tensor_of(unlabeled({2, 3, 2}), f32, iota_values<float>(12, 1));
  const Tensor filter = tensor_of(unlabeled({3, 4}), f32, iota_values<float>(12, -5));
  const Tensor out = declared(unlabeled({2, 4, 2}), f32);
  // Letters go out in order of first appearance over input, filter and output: N a, C b, H c, then
  // K d from the filter. The output N, K, H therefore reads "adc", with K moved ahead of H.
  const op::LowLevelEinsum k{ix(0), ix(1), ix(2), {"N", "C", "H"}, {"C", "K"}, {"N", "K", "H"},
                             {},    {},    {}};
  const auto got = run_operator(k, map_of({input, filter, out}));
  ASSERT_TRUE(got.has_value()) << error_text(got);
  const auto same = run_einsum({"abc", "bd", "adc"}, input, filter, out);
  ASSERT_TRUE(same.has_value()) << error_text(same);
  EXPECT_EQ(bytes_of(*got), bytes_of(*same));
  // The input elements at n 0, h 0 are 1, 3, 5 and the filter's at k 0 are -5, -1, 3, so the first
  // value is -5 - 3 + 15 = 7. This pins the result on its own, apart from the comparison of the
  // two operators.
  const F32 v = values_of<float>(*got);
  // out[n][k][h] = sum over c of in[n][c][h] x f[c][k]: n 0, k 0, h 0.
  EXPECT_EQ(v[0], 1 * -5 + 3 * -1 + 5 * 3);

  // 53 distinct labels have no letters.
  std::vector<std::string> many;
  for (int i = 0; i < 53; ++i) many.push_back("L" + std::to_string(i));
  // 53 axes of size 1 hold a single element, so the label count can pass the limit with almost no
  // data.
  const Tensor ones = tensor_of(sizes_shape(std::vector<std::uint64_t>(53, 1)), f32, F32{1});
  const Tensor scalar = tensor_of(unlabeled({}), f32, F32{2});
  // The filter and the output are scalars with empty label lists, which leaves the input's 53
  // labels as the sole cause of the refusal.
  const op::LowLevelEinsum wide{ix(0), ix(1), ix(2), many, {}, {}, {}, {}, {}};
  EXPECT_EQ(error_text(run_operator(wide, map_of({ones, scalar, declared(unlabeled({}), f32)}))),
            "einsum equations have more than 52 distinct axis labels");
}

TEST(LowLevelEinsumArm, WritesIntoALoweredOutput) {
  // in[n][ho][co][h][k][w] x f[k][c] into the lowered activation N, Ho, Co,
  // H, C, W (8 x 8 slices, W padded to the chip's alignment): the result
  // lies where the lowering of the same values puts it.
  const std::uint64_t ho = 8, co = 8, w = 3;
  // K has size 2 and sits just outside W, so the two elements summed for one output lie w = 3
  // apart in the buffer.
  const Tensor input =
      tensor_of(sizes_shape({1, ho, co, 1, 2, w}), f32, iota_values<float>(ho * co * 2 * w, 1));
  // The weights 1 and 10 differ, so swapping the two k slices would change the result.
  const Tensor filter = tensor_of(unlabeled({2, 1}), f32, F32{1, 10});
  const TensorShape lowered = lowered_nhocohcw(1, ho, co, 1, 1, w);
  const op::LowLevelEinsum k{ix(0),      ix(1),
                             ix(2),      {"N", "Ho", "Co", "H", "K", "W"},
                             {"K", "C"}, {"N", "Ho", "Co", "H", "C", "W"},
                             {},         {},
                             {}};
  const auto got = run_operator(k, map_of({input, filter, declared(lowered, f32)}));
  ASSERT_TRUE(got.has_value()) << error_text(got);
  // The packed values take 8 x 8 x 3 x 4 = 768 bytes; a longer buffer shows that the result keeps
  // the padded layout.
  EXPECT_GT(got->len(), ho * co * w * sizeof(float));  // the alignment slots
  const F32 in = values_of<float>(input.buffer());
  F32 plain(ho * w * co);  // N, H, W, C with H = ho and C = co
  for (std::uint64_t r = 0; r < ho; ++r)
    for (std::uint64_t c = 0; c < co; ++c)
      for (std::uint64_t x = 0; x < w; ++x) {
        // For r 0, c 1, x 0 the offset is 6: in[6] = 7 and in[9] = 10 give 7 + 100 = 107. It is
        // stored at index 1, because C is innermost in the plain order.
        const std::uint64_t at = ((r * co + c) * 2) * w + x;
        plain[(r * w + x) * co + c] = in[at] + 10 * in[at + w];
      }
  const Tensor expected = lowered_from(tensor_of(nhwc(1, ho, w, co), f32, plain), lowered);
  // The whole buffers are compared, so the padding slots have to match as well as the values.
  EXPECT_EQ(bytes_of(*got), bytes_of(expected.buffer()));
}

TEST(EinsumBuilders, LettersOfLabels) {
  using Equation = std::vector<std::string>;
  const Equation in{"N", "C"}, filter{"C", "K"}, out{"N", "K"};
  // The three lists share one map, so C gets the letter b in both the input and the filter, which
  // is what makes it a common axis.
  const auto map = einsum_letter_map({in, filter, out});
  ASSERT_TRUE(map.has_value());
  EXPECT_EQ(einsum_subscripts(in, *map), "ab");
  EXPECT_EQ(einsum_subscripts(filter, *map), "bc");
  EXPECT_EQ(einsum_subscripts(out, *map), "ac");
  // No labels give an empty equation, the form a scalar operand needs.
  EXPECT_EQ(einsum_subscripts(Equation{}, *map), "");
  // The repeated H keeps its letter d and uses up no new one, so the label "c" after it gets e.
  const Equation hh{"N", "C", "K", "H", "H", "c"};
  const auto with_h = einsum_letter_map({hh});
  ASSERT_TRUE(with_h.has_value());
  EXPECT_EQ(einsum_subscripts(hh, *with_h), "abcdde");  // c and C differ
  Equation labels;
  // Exactly 52 labels is the most that fits: the first 26 take a to z, the rest A to Z, so label
  // "26" is the first capital.
  for (int i = 0; i < 52; ++i) labels.push_back(std::to_string(i));
  const auto all = einsum_letter_map({labels});
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->at("26"), 'A');
  EXPECT_EQ(all->at("51"), 'Z');
}

TEST(EinsumBuilders, AxisLabelsAndGroupVolumes) {
  const TensorShape shape = unlabeled({2, 3});
  auto texts = [](const std::vector<npu_ir_common::AxisTag>& tags) {
    std::string s;
    for (const auto& t : tags) s += std::string(t.label_text()) + ";";
    return s;
  };
  EXPECT_EQ(texts(einsum_axis_labels(shape, "ab", 0, 2)), "a;b;");
  // The two numbers are a start and an end that is left out: from 1 to 2 gives b alone.
  EXPECT_EQ(texts(einsum_axis_labels(shape, "ab", 1, 2)), "b;");
  using npu_ir_common::AxisTagSizeStride;
  const std::vector<AxisTagSizeStride> x{AxisTagSizeStride::untagged(2),
                                         AxisTagSizeStride::untagged(3)};
  const std::vector<AxisTagSizeStride> y{AxisTagSizeStride::untagged(5)};
  const std::vector<AxisTagSizeStride> none;
  // A group's volume is the product of all its axes over all its lists: 2 x 3 x 5 = 30. A group
  // with an empty list, or with no list, is an empty product and gives 1, not 0. A list that
  // appears twice counts twice: 5 x 5 = 25.
  const std::vector<std::vector<AxisList>> groups{{x, y}, {none}, {}, {y, y}};
  EXPECT_EQ(axis_group_volumes(groups), (std::vector<std::uint64_t>{30, 1, 1, 25}));
  // 2^40 fits in 64 bits by itself; the product of two, 2^80, does not, and is reported as an
  // error instead of wrapping round.
  const std::vector<AxisTagSizeStride> huge{AxisTagSizeStride::untagged(std::uint64_t{1} << 40)};
  const std::vector<std::vector<AxisList>> overflow{{huge, huge}};
  EXPECT_EQ(axis_group_volumes(overflow).error().to_string(),
            "the element count of an axis group overflows 64 bits");
}

}  // namespace
}  // namespace npu_executor::testing

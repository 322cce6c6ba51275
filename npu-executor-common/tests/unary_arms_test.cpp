// The one-input arms through the entry (from the record and decoded): the
// unary kinds and the quantisation kinds against ONNX Runtime's single-node
// models, the requantisation paths and Cast with worked values, and the
// entry's clipping step.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "npu-alu/src/kernels/unary_maps.h"
#include "npu-executor-common/src/operator/calculate/calculate.h"
#include "npu-executor-common/tests/support/onnx_oracle.h"
#include "npu-executor-common/tests/support/operator_runner.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-ir/src/common/operator/kinds/elementwise.h"
#include "npu-ir/src/common/operator/kinds/table_and_cast.h"
#include "npu-utils/src/numbers/bf16.h"
#include "npu-utils/src/parallel/parallel_for_each.h"

namespace npu_executor::testing {
namespace {

namespace op = npu_ir::op;

template <typename K>
npu_ir::OperatorOption one_input(std::uint64_t input = 0, std::uint64_t output = 1) {
  K record;
  record.input = ix(input);
  record.output = ix(output);
  return record;
}

// The distance in f32 units in the last place (same sign assumed; zeros of
// either sign are equal).
std::int64_t ulps(float a, float b) {
  if (a == b) return 0;
  return std::abs(static_cast<std::int64_t>(std::bit_cast<std::int32_t>(a)) -
                  std::bit_cast<std::int32_t>(b));
}

const std::vector<float> kSamples = {-7.5f, -3.0f, -1.25f, -0.5f, -0.0f, 0.0f, 0.1f,
                                     0.75f, 1.0f,  2.5f,   4.0f,  9.0f,  20.0f};

struct UnaryCase {
  const char* onnx_op;
  npu_ir::OperatorOption option;
  // How far ours (f64 rule rounded once) may lie from ONNX Runtime's f32:
  // in ulps, or absolutely where its kernel approximates (Sigmoid's is off
  // by about 5e-9 near 5e-4).
  std::int64_t max_ulps;
  bool positive_only = false;
  float max_absolute = 0.0f;
};

TEST(UnaryArms, AgreeWithOnnxRuntime) {
  op::Elu elu;
  elu.input = ix(0);
  elu.output = ix(1);
  elu.alpha = 0.5f;
  const UnaryCase cases[] = {
      {"Sigmoid", one_input<op::Sigmoid>(), 4, false, 1e-7f},
      {"Tanh", one_input<op::Tanh>(), 4},
      {"Exp", one_input<op::Exp>(), 4},
      {"Log", one_input<op::Log>(), 4, true},
      {"Sin", one_input<op::Sin>(), 4},
      {"Cos", one_input<op::Cos>(), 4},
      {"Erf", one_input<op::Erf>(), 4},
      {"Sqrt", one_input<op::Sqrt>(), 0, true},
      {"Abs", one_input<op::Abs>(), 0},
      {"Softplus", one_input<op::Softplus>(), 4},
      {"Elu", elu, 4},
  };
  for (const UnaryCase& c : cases) {
    std::vector<float> x;
    for (float v : kSamples)
      if (!c.positive_only || v > 0) x.push_back(v);
    const Tensor input = tensor_of(unlabeled({x.size()}), ElementType::float32(), x);
    const TensorMap tensors =
        map_of({input, declared(unlabeled({x.size()}), ElementType::float32())});
    auto ours = run_operator(c.option, tensors);
    ASSERT_TRUE(ours) << c.onnx_op << ": " << error_text(ours);
    OnnxNode node{c.onnx_op, {{"x", input}}, {}};
    if (std::string(c.onnx_op) == "Elu") node.attributes.push_back({"alpha", 0.5f});
    auto theirs = run_onnx_node(node);
    ASSERT_TRUE(theirs) << theirs.error().to_string();
    const auto a = values_of<float>(*ours);
    std::vector<float> b(theirs->size() / 4);
    std::memcpy(b.data(), theirs->data(), theirs->size());
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t k = 0; k < a.size(); ++k) {
      if (c.max_absolute > 0) {
        EXPECT_NEAR(a[k], b[k], c.max_absolute) << c.onnx_op << "(" << x[k] << ")";
      } else {
        EXPECT_LE(ulps(a[k], b[k]), c.max_ulps)
            << c.onnx_op << "(" << x[k] << "): " << a[k] << " vs " << b[k];
      }
    }
  }
}

TEST(UnaryArms, RulesOfTheirOwn) {
  struct Case {
    npu_ir::OperatorOption option;
    float x;
    float want;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {one_input<op::Sigmoid>(), inf, 1.0f},
      {one_input<op::Sigmoid>(), 1000.0f, 1.0f},
      {one_input<op::Sigmoid>(), -inf, 0.0f},
      {one_input<op::Tanh>(), 400.0f, 1.0f},
      {one_input<op::Gelu>(), 40.0f, 40.0f},
      {one_input<op::Silu>(), 800.0f, 800.0f},
      {one_input<op::Bf16Activation>(), 1.0f, 0.83984375f},
      {one_input<op::LowLevelBf16Activation>(), -1.0f, -0.158203125f},
  };
  for (const Case& c : cases) {
    const TensorMap tensors =
        map_of({tensor_of(unlabeled({1}), ElementType::float32(), std::vector{c.x}),
                declared(unlabeled({1}), ElementType::float32())});
    auto out = run_operator(c.option, tensors);
    ASSERT_TRUE(out) << error_text(out);
    EXPECT_EQ(values_of<float>(*out)[0], c.want) << c.x;
  }
  // A quantised input is dequantised with its parameters, the result
  // quantised with the output's: Abs of -4 (codes at scale 0.5) into scale 1.
  const TensorMap quantised =
      map_of({tensor_of(unlabeled({2}), qi8(0, 0.5), std::vector<std::int8_t>{-8, 6}),
              declared(unlabeled({2}), qi8(0, 1.0))});
  auto abs = run_operator(one_input<op::Abs>(), quantised);
  ASSERT_TRUE(abs) << error_text(abs);
  EXPECT_EQ(values_of<std::int8_t>(*abs), (std::vector<std::int8_t>{4, 3}));
}

// The dispatcher's unary arms convert the input before they look the output
// up: with the output missing, a DoubleInt4 input is refused by its
// conversion, a Float32 one by the output's lookup.
TEST(UnaryArms, ConvertTheInputBeforeLookingTheOutputUp) {
  const Tensor packed = tensor_of(unlabeled({2}), *ElementType::double_int4_from_scale(0, 1.0),
                                  std::vector<std::uint8_t>{0x12, 0x34});
  const std::string refusal = packed.to_f64_array().error().to_string();
  const Tensor real = tensor_of(unlabeled({2}), ElementType::float32(), std::vector{0.5f, -2.0f});
  const std::vector<npu_ir::OperatorOption> kinds = {
      one_input<op::Sigmoid>(), one_input<op::Exp>(),       one_input<op::Elu>(),
      one_input<op::Erf>(),     one_input<op::Abs>(),       one_input<op::Bf16Activation>(),
      one_input<op::Sqrt>(),    one_input<op::LeakyRelu>(),
  };
  for (const npu_ir::OperatorOption& option : kinds) {
    EXPECT_EQ(error_text(calculate(option, map_of({packed}))), refusal) << option.name();
    EXPECT_EQ(error_text(calculate(option, map_of({real}))), "no tensor exists for 1")
        << option.name();
  }
}

// f32 into f32 gives the f64 rule's values rounded once, bit for bit, on
// every kind of value: Erf through its own polynomials, the others through
// their f64 functions per value; inputs long enough to go in parts on the
// pool (dense, and in a layout read through arrays) give every part's
// values at their own places. A bf16 output still takes the f64 rule.
TEST(UnaryArms, F32GivesTheF64RulesValues) {
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> x = {std::numeric_limits<float>::quiet_NaN(),
                          inf,
                          -inf,
                          0.0f,
                          -0.0f,
                          1e-45f,
                          -1e-40f,
                          0.4999999f,
                          0.5f,
                          1.75f,
                          -3.9999998f,
                          4.0f,
                          1e30f};
  for (int i = 0; i < 600; ++i) x.push_back(-4.5f + 0.015f * static_cast<float>(i));
  // Longer than the cheap rules' least part, values in every erf interval.
  std::vector<float> long_x(7 * 10001);
  for (std::size_t i = 0; i < long_x.size(); ++i)
    long_x[i] = -9.0f + 18.0f * static_cast<float>(i) / 70007.0f;
  long_x[12345] = std::numeric_limits<float>::quiet_NaN();
  long_x[54321] = -0.0f;
  op::Elu elu;
  elu.input = ix(0);
  elu.output = ix(1);
  elu.alpha = 0.5f;
  struct Case {
    npu_ir::OperatorOption option;
    npu_alu::UnaryRule rule;
    float alpha = 0.0f;
  };
  const Case cases[] = {
      {one_input<op::Erf>(), npu_alu::UnaryRule::Erf},
      {one_input<op::Tanh>(), npu_alu::UnaryRule::Tanh},
      {one_input<op::Exp>(), npu_alu::UnaryRule::Exp},
      {one_input<op::Sigmoid>(), npu_alu::UnaryRule::Sigmoid},
      {one_input<op::Sqrt>(), npu_alu::UnaryRule::Sqrt},
      {one_input<op::Abs>(), npu_alu::UnaryRule::Abs},
      {one_input<op::Log>(), npu_alu::UnaryRule::Log},
      {one_input<op::Silu>(), npu_alu::UnaryRule::Silu},
      {elu, npu_alu::UnaryRule::Elu, 0.5f},
      {one_input<op::Bf16Activation>(), npu_alu::UnaryRule::Bf16Gelu},
  };
  const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
  npu_utils::with_parallel_threads(4, [&] {
    for (const Case& c : cases) {
      const auto want = [&](float v) {
        // Erf's own f64 rule is the library's erf.
        const double y = c.rule == npu_alu::UnaryRule::Erf
                             ? std::erf(static_cast<double>(v))
                             : npu_alu::unary_value(static_cast<double>(v), c.rule, c.alpha);
        return static_cast<float>(y);
      };
      struct Row {
        TensorShape in, out;
        const std::vector<float>* values;
      };
      const Row rows[] = {
          {unlabeled({x.size()}), unlabeled({x.size()}), &x},
          {unlabeled({long_x.size()}), unlabeled({long_x.size()}), &long_x},
          {nhwc(1, 7, 10001, 1), unlabeled({1, 7, 10001, 1}), &long_x},
      };
      for (const auto& [in, out_shape, values] : rows) {
        const Tensor input = tensor_of(in, ElementType::float32(), *values);
        auto out =
            run_operator(c.option, map_of({input, declared(out_shape, ElementType::float32())}));
        ASSERT_TRUE(out) << c.option.name() << ": " << error_text(out);
        const std::vector<float> got = values_of<float>(*out);
        ASSERT_EQ(got.size(), values->size()) << c.option.name();
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < got.size(); ++i)
          if (bits(got[i]) != bits(want((*values)[i])) && wrong++ < 3)
            ADD_FAILURE() << c.option.name() << "(" << (*values)[i] << ") at " << i << " of "
                          << got.size() << ": " << got[i] << ", not " << want((*values)[i]);
        EXPECT_EQ(wrong, 0u) << c.option.name();
      }
    }
  });
  const Tensor input = tensor_of(unlabeled({x.size()}), ElementType::float32(), x);
  auto narrow =
      run_operator(one_input<op::Erf>(),
                   map_of({input, declared(unlabeled({x.size()}), ElementType::bfloat16())}));
  ASSERT_TRUE(narrow) << error_text(narrow);
  const std::vector<npu_utils::bf16> rounded = values_of<npu_utils::bf16>(*narrow);
  for (std::size_t i = 0; i < x.size(); ++i)
    EXPECT_EQ(rounded[i].to_bits(),
              npu_utils::bf16::from_f64(std::erf(static_cast<double>(x[i]))).to_bits())
        << x[i];
}

// Quantize and Dequantize against QuantizeLinear and DequantizeLinear, with
// scales exact in f32 and values away from ties (ONNX rounds ties to even).
TEST(QuantizationArms, AgreeWithOnnxRuntime) {
  const std::vector<float> x = {-40.0f, -25.3f, -1.1f, 0.0f, 0.3f, 7.6f, 31.7f, 38.6f, 100.0f};
  const Tensor input = tensor_of(unlabeled({x.size()}), ElementType::float32(), x);
  const auto scale = tensor_of(unlabeled({}), ElementType::float32(), std::vector{0.25f});
  for (const ElementType& type : {qi8(-28, 0.25), qu8(100, 0.25)}) {
    const bool is_u8 = type.kind() == npu_ir_common::ElementKind::Uint8;
    // The oracle passes 8-bit tensors as their stored values.
    const Tensor zero_point =
        is_u8 ? tensor_of(unlabeled({}), qu8(0, 1.0), std::vector<std::uint8_t>{100})
              : tensor_of(unlabeled({}), qi8(0, 1.0), std::vector<std::int8_t>{-28});
    auto ours = run_operator(one_input<op::Quantize>(),
                             map_of({input, declared(unlabeled({x.size()}), type)}));
    ASSERT_TRUE(ours) << error_text(ours);
    auto theirs = run_onnx_node(
        {"QuantizeLinear", {{"x", input}, {"s", scale, true}, {"z", zero_point, true}}, {}, type});
    ASSERT_TRUE(theirs) << theirs.error().to_string();
    EXPECT_EQ(bytes_of(*ours), *theirs);

    const Tensor codes = tensor_of(unlabeled({x.size()}), type, values_of<std::uint8_t>(*ours));
    auto back =
        run_operator(one_input<op::Dequantize>(),
                     map_of({codes, declared(unlabeled({x.size()}), ElementType::float32())}));
    ASSERT_TRUE(back) << error_text(back);
    auto their_back = run_onnx_node(
        {"DequantizeLinear", {{"x", codes}, {"s", scale, true}, {"z", zero_point, true}}});
    ASSERT_TRUE(their_back) << their_back.error().to_string();
    EXPECT_EQ(bytes_of(*back), *their_back);
  }
}

// A long Dequantize (each result looked up by its code) gives what the
// codes give one short tensor at a time (each element dequantised through
// its real value), at scales whose products round, overflow or go
// subnormal.
TEST(QuantizationArms, LongDequantizeGivesEachCodesShortResult) {
  std::vector<std::uint8_t> bytes(3000);
  for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<std::uint8_t>(k * 37 % 256);
  const ElementType f32 = ElementType::float32();
  for (const ElementType& type : {qu8(3, 1.0 / 3.0), qi8(-7, 0.1), qu8(255, 1e-40), qi8(0, 3e36)}) {
    SCOPED_TRACE(type.name());
    const auto long_run = run_operator(one_input<op::Dequantize>(),
                                       map_of({tensor_of(unlabeled({3, 1000}), type, bytes),
                                               declared(unlabeled({3, 1000}), f32)}));
    ASSERT_TRUE(long_run) << error_text(long_run);
    std::vector<float> short_runs;
    for (std::size_t at = 0; at < bytes.size(); at += 100) {
      const std::vector<std::uint8_t> part(bytes.begin() + at, bytes.begin() + at + 100);
      const auto got = run_operator(
          one_input<op::Dequantize>(),
          map_of({tensor_of(unlabeled({100}), type, part), declared(unlabeled({100}), f32)}));
      ASSERT_TRUE(got) << error_text(got);
      const std::vector<float> values = values_of<float>(*got);
      short_runs.insert(short_runs.end(), values.begin(), values.end());
    }
    EXPECT_EQ(bytes_of(*long_run), bytes_of_values(short_runs));
  }
}

npu_ir::OperatorOption requantize(double min, double max, bool low_level = false) {
  if (low_level) {
    op::LowLevelRequantize r;
    r.input = ix(0);
    r.output = ix(1);
    r.clipping = {min, max};
    return r;
  }
  op::Requantize r;
  r.input = ix(0);
  r.output = ix(1);
  r.clipping = {min, max};
  return r;
}

TEST(QuantizationArms, RequantisationPaths) {
  const double inf = std::numeric_limits<double>::infinity();
  const ElementType u8 = qu8(128, 2.0 / 255.0);
  const ElementType i8 = qi8(0, 2.0 / 255.0);
  const std::vector<std::uint8_t> bytes = {0x00, 0x7F, 0x80, 0xFF};
  const Tensor in_u8 = tensor_of(unlabeled({4}), u8, bytes);
  // Uint8 to Int8 over the same range without clipping: the top bit flips.
  auto flipped = run_operator(requantize(-inf, inf), map_of({in_u8, declared(unlabeled({4}), i8)}));
  ASSERT_TRUE(flipped) << error_text(flipped);
  EXPECT_EQ(values_of<std::uint8_t>(*flipped), (std::vector<std::uint8_t>{0x80, 0xFF, 0x00, 0x7F}));
  auto quantize =
      run_operator(one_input<op::Quantize>(), map_of({in_u8, declared(unlabeled({4}), i8)}));
  EXPECT_EQ(bytes_of(*quantize), bytes_of(*flipped));
  // A clipping takes the general path: the values clipped in real units,
  // then quantised.
  auto clipped =
      run_operator(requantize(0.0, inf, true), map_of({in_u8, declared(unlabeled({4}), i8)}));
  ASSERT_TRUE(clipped) << error_text(clipped);
  EXPECT_EQ(values_of<std::int8_t>(*clipped), (std::vector<std::int8_t>{0, 0, 0, 127}));
  // Other shapes: no byte flip; the real path refuses the sizes.
  auto reshaped =
      run_operator(requantize(-inf, inf), map_of({in_u8, declared(unlabeled({2, 2}), i8)}));
  EXPECT_EQ(error_text(reshaped), "invalid new sizes: self.ndim() (2) != sizes.len() (1)");

  // Int8 to Int8 in fixed point: equal parameters, clipping (0, 6) at scale
  // 0.1 keeps codes 0..60.
  const Tensor in_i8 =
      tensor_of(unlabeled({5}), qi8(0, 0.1), std::vector<std::int8_t>{-100, -1, 0, 30, 100});
  auto six =
      run_operator(requantize(0.0, 6.0), map_of({in_i8, declared(unlabeled({5}), qi8(0, 0.1))}));
  ASSERT_TRUE(six) << error_text(six);
  EXPECT_EQ(values_of<std::int8_t>(*six), (std::vector<std::int8_t>{0, 0, 0, 30, 60}));
  // Bounds out of order fail a non-empty tensor, on either path.
  auto bad =
      run_operator(requantize(1.0, 0.0), map_of({in_i8, declared(unlabeled({5}), qi8(0, 0.1))}));
  EXPECT_EQ(error_text(bad), "assertion failed: min <= max");
  auto bad_real = run_operator(requantize(1.0, 0.0),
                               map_of({in_u8, declared(unlabeled({4}), ElementType::float32())}));
  EXPECT_EQ(error_text(bad_real), "assertion failed: min <= max");
  auto nan = run_operator(requantize(std::nan(""), 1.0),
                          map_of({in_i8, declared(unlabeled({5}), qi8(0, 0.1))}));
  EXPECT_EQ(error_text(nan), "assertion failed: min <= max");
}

TEST(QuantizationArms, TheEntryClipsTheResultOfAClippedKind) {
  // Requantize Int8 to Float32 within [-1, 2]: the arm clamps the real
  // values and the entry's clipping step holds the f32 result within them.
  const Tensor in = tensor_of(unlabeled({4}), qi8(0, 0.5), std::vector<std::int8_t>{-10, -1, 3, 9});
  auto out = run_operator(requantize(-1.0, 2.0),
                          map_of({in, declared(unlabeled({4}), ElementType::float32())}));
  ASSERT_TRUE(out) << error_text(out);
  EXPECT_EQ(values_of<float>(*out), (std::vector<float>{-1.0f, -0.5f, 1.5f, 2.0f}));
}

TEST(CastArm, ConversionsAndRefusals) {
  const TensorMap i8 =
      map_of({tensor_of(unlabeled({3}), qi8(5, 0.5), std::vector<std::int8_t>{-128, -5, 127}),
              declared(unlabeled({3}), qi32(0.25))});
  auto wide = run_operator(one_input<op::Cast>(), i8);
  ASSERT_TRUE(wide) << error_text(wide);
  EXPECT_EQ(values_of<std::int32_t>(*wide), (std::vector<std::int32_t>{-128, -5, 127}));

  using npu_utils::bf16;
  const std::vector<bf16> h = {bf16::from_bits(0x3F80), bf16::from_bits(0xC000),
                               bf16::from_bits(0x0001), bf16::from_bits(0x7F81)};
  auto f32 = run_operator(one_input<op::Cast>(),
                          map_of({tensor_of(unlabeled({4}), ElementType::bfloat16(), h),
                                  declared(unlabeled({4}), ElementType::float32())}));
  ASSERT_TRUE(f32) << error_text(f32);
  EXPECT_EQ(values_of<std::uint32_t>(*f32),
            (std::vector<std::uint32_t>{0x3F800000u, 0xC0000000u, 0x00010000u, 0x7FC10000u}));

  // 8-bit floats go in as their bit patterns.
  const std::vector<std::uint8_t> e4 = {0x7E, 0x01, 0xFF};
  auto from_e4 = run_operator(one_input<op::Cast>(),
                              map_of({tensor_of(unlabeled({3}), ElementType::float8e4m3(), e4),
                                      declared(unlabeled({3}), ElementType::float32())}));
  ASSERT_TRUE(from_e4) << error_text(from_e4);
  EXPECT_EQ(values_of<std::uint32_t>(*from_e4),
            (std::vector<std::uint32_t>{std::bit_cast<std::uint32_t>(448.0f),
                                        std::bit_cast<std::uint32_t>(0.001953125f), 0x7FC00000u}));
  const std::vector<std::uint8_t> e5 = {0x7B, 0x01, 0xFC};
  auto from_e5 = run_operator(one_input<op::Cast>(),
                              map_of({tensor_of(unlabeled({3}), ElementType::float8e5m2(), e5),
                                      declared(unlabeled({3}), ElementType::float32())}));
  ASSERT_TRUE(from_e5) << error_text(from_e5);
  EXPECT_EQ(values_of<float>(*from_e5),
            (std::vector<float>{57344.0f, 0x1p-16f, -std::numeric_limits<float>::infinity()}));

  // Packed Int4, low nibble first: 0x8F holds -1 then -8, 0x70 holds 0 then
  // 7; the scales are not applied.
  const ElementType i4 = ElementType::int4_from_scale(3, 0.5).value();
  auto from_i4 =
      run_operator(one_input<op::Cast>(),
                   map_of({tensor_of(unlabeled({4}), i4, std::vector<std::uint8_t>{0x8F, 0x70}),
                           declared(unlabeled({4}), qi32(0.25))}));
  ASSERT_TRUE(from_i4) << error_text(from_i4);
  EXPECT_EQ(values_of<std::int32_t>(*from_i4), (std::vector<std::int32_t>{-1, -8, 0, 7}));

  auto to_f16 = run_operator(one_input<op::Cast>(),
                             map_of({tensor_of(unlabeled({4}), ElementType::bfloat16(), h),
                                     declared(unlabeled({4}), ElementType::float16())}));
  EXPECT_EQ(error_text(to_f16), "not yet implemented: Cast: f16");
  auto from_f32 =
      run_operator(one_input<op::Cast>(),
                   map_of({tensor_of(unlabeled({1}), ElementType::float32(), std::vector{1.0f}),
                           declared(unlabeled({1}), ElementType::bfloat16())}));
  EXPECT_EQ(error_text(from_f32), "not yet implemented: Cast: f32 -> bf16");
}

}  // namespace
}  // namespace npu_executor::testing

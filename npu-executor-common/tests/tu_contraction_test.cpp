// LowLevelTuContraction through the execution entry: Int8 against 64-bit
// sums over the padded and slid input, requantised by the tested rescale;
// bf16 against f32 sums on small integers (exact in any order); the output
// conversions' bit patterns; the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "npu-alu/src/rescale.h"
#include "npu-config/src/global_config.h"
#include "npu-config/src/presets.h"
#include "npu-executor-common/tests/support/operator_runner.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-ir-common/src/shape/projection_shape.h"
#include "npu-ir/src/common/operator/kinds/device_command.h"
#include "npu-ir/src/tu_ops/tu_contraction.h"
#include "npu-utils/src/numbers/bf16.h"
#include "npu-utils/src/parallel/parallel_for_each.h"

namespace npu_executor::testing {
namespace {

using npu_ir::tu_ops::TuContraction;
using npu_ir::tu_ops::TuContractionAxis;
using npu_ir_common::AxisTag;
using npu_ir_common::AxisTagLabel;
using npu_ir_common::AxisTagSizeStride;
using npu_ir_common::ProjectionShape;
using npu_ir_common::StridedShape;

AxisTag tag(const char* label, std::uint64_t stride = 1) {
  return AxisTag::label_stride(AxisTagLabel::owned(label), stride);
}

// A projection whose axes (outermost first) sit in its tail, dense.
TensorShape projection(std::vector<std::pair<AxisTag, std::uint64_t>> axes) {
  std::vector<AxisTagSizeStride> entries;
  std::int64_t stride = 1;
  for (auto it = axes.rbegin(); it != axes.rend(); ++it) {
    entries.insert(entries.begin(), AxisTagSizeStride{it->first, it->second, stride});
    stride *= static_cast<std::int64_t>(it->second);
  }
  return ProjectionShape(StridedShape(), StridedShape(), StridedShape(std::move(entries)), 1);
}

// The axis of a contraction, with the tensors it indexes ("IFO").
TuContractionAxis axis(const AxisTag& t, std::uint64_t size, std::string_view in) {
  return {t, size, in.find('I') == std::string_view::npos, in.find('F') == std::string_view::npos,
          in.find('O') == std::string_view::npos};
}

npu_ir::OperatorOption contraction(
    TuContraction inner, std::tuple<std::uint64_t, std::uint64_t> pad,
    std::vector<std::tuple<AxisTag, std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>>>
        slidings,
    bool with_bias = false) {
  npu_ir::op::LowLevelTuContraction op;
  op.input = ix(0);
  op.filter = ix(1);
  op.output = ix(2);
  if (with_bias) op.bias_opt = ix(3);
  op.inner = std::move(inner);
  op.tail_padding = pad;
  op.slidings = std::move(slidings);
  return op;
}

template <typename T>
std::vector<T> pseudo_random(std::size_t n, int seed, int lo, int hi) {
  std::vector<T> v(n);
  std::uint32_t s = static_cast<std::uint32_t>(seed) * 2654435761u + 1;
  for (auto& e : v) {
    s = s * 1664525u + 1013904223u;
    e = static_cast<T>(lo + static_cast<int>((s >> 8) % static_cast<std::uint32_t>(hi - lo + 1)));
  }
  return v;
}

// A one-dimensional convolution in the unit's form: input [C, W] padded on
// W by (before, after), slid by a window over W at a step; filter [W/w, C,
// O]; output [W/f, O]. The 64-bit reference reads the padded input.
struct ConvCase {
  std::uint64_t c, w, o, window, step, before, after;
};

TEST(LowLevelTuContractionArm, Int8MatchesWideSumsRequantised) {
  for (const ConvCase k : {ConvCase{3, 7, 4, 3, 2, 1, 1}, ConvCase{5, 6, 2, 2, 1, 0, 0},
                           ConvCase{2, 5, 3, 3, 3, 1, 2}}) {
    SCOPED_TRACE(::testing::Message()
                 << "C " << k.c << " W " << k.w << " window " << k.window << " step " << k.step);
    const std::uint64_t padded = k.w + k.before + k.after;
    const std::uint64_t frames = (padded - k.window + 1 + k.step - 1) / k.step;
    TuContraction inner;
    inner.slice = {axis(tag("W/f"), frames, "IO")};
    inner.acc = {axis(tag("C"), k.c, "IF"), axis(tag("W/w"), k.window, "IF")};
    inner.mac_rows = {axis(tag("O"), k.o, "FO")};
    const std::int32_t zx = -5, zw = 3;
    const std::vector<std::int8_t> x = pseudo_random<std::int8_t>(k.c * k.w, 1, -100, 100);
    const std::vector<std::int8_t> f = pseudo_random<std::int8_t>(k.window * k.c * k.o, 2, -50, 60);
    const Tensor input =
        tensor_of(projection({{tag("C"), k.c}, {tag("W"), k.w}}), qi8(zx, 0.05), x);
    const Tensor filter = tensor_of(
        projection({{tag("W/w"), k.window}, {tag("C"), k.c}, {tag("O"), k.o}}), qi8(zw, 0.02), f);
    // The output's axes in the other order: the result is re-ordered.
    const TensorShape out_shape = projection({{tag("O"), k.o}, {tag("W/f"), frames}});

    std::vector<std::int64_t> sums;
    for (std::uint64_t o = 0; o < k.o; ++o)
      for (std::uint64_t p = 0; p < frames; ++p) {
        std::int64_t s = 0;
        for (std::uint64_t c = 0; c < k.c; ++c)
          for (std::uint64_t q = 0; q < k.window; ++q) {
            const std::uint64_t at = p * k.step + q;  // in the padded axis
            const std::int64_t xv =
                at < k.before || at >= k.before + k.w ? zx : x[c * k.w + at - k.before];
            s += (xv - zx) * (f[(q * k.c + c) * k.o + o] - zw);
          }
        sums.push_back(s);
      }
    for (const bool wide : {false, true}) {
      SCOPED_TRACE(wide ? "Int32" : "Int8");
      const ElementType out_type = wide ? *ElementType::int32_from_scale(0.01) : qi8(4, 0.01);
      const auto out =
          run_operator(contraction(inner, {k.before, k.after}, {{tag("W"), {k.window, k.step, 0}}}),
                       map_of({input, filter, declared(out_shape, out_type)}));
      ASSERT_TRUE(out) << error_text(out);
      std::vector<std::int32_t> narrow;
      for (const std::int64_t s : sums) narrow.push_back(static_cast<std::int32_t>(s));
      auto scaled = *npu_alu::rescale_fixed_point(
          *npu_utils::nd::Array<std::int32_t>::from_vec({narrow.size()}, narrow),
          0.05 * 0.02 / 0.01);
      const std::int32_t zo = wide ? 0 : 4;
      if (wide) {
        std::vector<std::int32_t> expected(scaled.begin(), scaled.end());
        EXPECT_EQ(values_of<std::int32_t>(*out), expected);
      } else {
        std::vector<std::int8_t> expected;
        for (const std::int32_t v : scaled)
          expected.push_back(static_cast<std::int8_t>(std::clamp(v + zo, -128, 127)));
        EXPECT_EQ(values_of<std::int8_t>(*out), expected);
      }
    }
  }
}

std::vector<std::uint16_t> bf16_of(const std::vector<float>& v) {
  std::vector<std::uint16_t> out;
  for (const float x : v) out.push_back(npu_utils::bf16::from_f32(x).to_bits());
  return out;
}

// A matrix product M x 64 x N in the unit's form: K split into an
// accumulated axis of 2 and 32 lanes, either all summed inside the unit
// (lat) or each its own lane value (dpe_elementwise) summed afterwards.
TEST(LowLevelTuContractionArm, Bf16MatchesF32SumsOnSmallIntegers) {
  const std::uint64_t m = 3, n = 5;
  const std::vector<float> a = [] {
    std::vector<float> v;
    for (const int x : pseudo_random<int>(3 * 64, 3, -4, 4)) v.push_back(static_cast<float>(x));
    return v;
  }();
  const std::vector<float> b = [] {
    std::vector<float> v;
    for (const int x : pseudo_random<int>(64 * 5, 4, -3, 3)) v.push_back(static_cast<float>(x));
    return v;
  }();
  const std::vector<float> bias = {0.5f, -1.0f, 2.0f, 0.0f, 4.0f};  // along N
  std::vector<float> product(m * n, 0.0f);
  for (std::uint64_t i = 0; i < m; ++i)
    for (std::uint64_t j = 0; j < n; ++j)
      for (std::uint64_t q = 0; q < 64; ++q) product[i * n + j] += a[i * 64 + q] * b[q * n + j];

  const ElementType bf = ElementType::bfloat16();
  const Tensor lhs =
      tensor_of(projection({{tag("M"), m}, {tag("K", 32), 2}, {tag("K"), 32}}), bf, bf16_of(a));
  // The filter as [K/o, K, N]: the same K split.
  const Tensor rhs =
      tensor_of(projection({{tag("K", 32), 2}, {tag("K"), 32}, {tag("N"), n}}), bf, bf16_of(b));
  const Tensor bias_t = tensor_of(projection({{tag("N"), n}}), ElementType::float32(), bias);

  // All 32 lanes summed inside the unit: one value per row.
  TuContraction summed_inside;
  summed_inside.slice = {axis(tag("M"), m, "IO")};
  summed_inside.acc = {axis(tag("K", 32), 2, "IF")};
  summed_inside.mac_rows = {axis(tag("N"), n, "FO")};
  summed_inside.lat = {axis(tag("K"), 32, "IF")};
  const auto inside = run_operator(
      contraction(summed_inside, {0, 0}, {}, true),
      map_of({lhs, rhs,
              declared(projection({{tag("M"), m}, {tag("N"), n}}), ElementType::float32()),
              bias_t}));
  ASSERT_TRUE(inside) << error_text(inside);
  std::vector<float> expected;
  for (std::size_t i = 0; i < product.size(); ++i) expected.push_back(product[i] + bias[i % n]);
  EXPECT_EQ(values_of<float>(*inside), expected);

  // Each lane its own value: K becomes an output axis; the bf16 output
  // rounds as the unit does.
  TuContraction per_lane;
  per_lane.slice = {axis(tag("M"), m, "IO")};
  per_lane.acc = {axis(tag("K", 32), 2, "IF")};
  per_lane.mac_rows = {axis(tag("N"), n, "FO")};
  per_lane.dpe_elementwise = {axis(tag("K"), 32, "IFO")};
  const auto lanes = run_operator(
      contraction(per_lane, {0, 0}, {}),
      map_of({lhs, rhs, declared(projection({{tag("M"), m}, {tag("N"), n}, {tag("K"), 32}}), bf)}));
  ASSERT_TRUE(lanes) << error_text(lanes);
  std::vector<std::uint16_t> lane_expected;
  for (std::uint64_t i = 0; i < m; ++i)
    for (std::uint64_t j = 0; j < n; ++j)
      for (std::uint64_t q = 0; q < 32; ++q)
        // The sums start at +0: two products of -0 give +0.
        lane_expected.push_back(npu_utils::bf16::from_f32(0.0f + a[i * 64 + q] * b[q * n + j] +
                                                          a[i * 64 + 32 + q] * b[(32 + q) * n + j])
                                    .to_bits());
  const std::vector<std::uint16_t> lane_values = values_of<std::uint16_t>(*lanes);
  ASSERT_EQ(lane_values.size(), lane_expected.size());
  for (std::size_t i = 0; i < lane_values.size(); ++i)
    EXPECT_EQ(lane_values[i], lane_expected[i]) << i;
}

// 1 x 1 in every lane plus a bias value: the output conversion of each sum.
TEST(LowLevelTuContractionArm, Bf16OutputsRoundAsTheUnitDoes) {
  const ElementType bf = ElementType::bfloat16();
  TuContraction inner;
  inner.dpe_elementwise = {axis(tag("K"), 32, "IFO")};
  const Tensor ones =
      tensor_of(projection({{tag("K"), 32}}), bf,
                std::vector<std::uint16_t>(32, npu_utils::bf16::from_f32(1.0f).to_bits()));
  const Tensor zeros_in =
      tensor_of(projection({{tag("K"), 32}}), bf, std::vector<std::uint16_t>(32, 0));
  struct Case {
    const char* name;
    bool one;
    std::uint32_t bias_bits;
    std::uint16_t expected;
  };
  const Case cases[] = {
      {"1 + 2^-8 is a tie: to even", true, 0x3B80'0000u, 0x3F80},
      {"1 + 3 x 2^-8 rounds up", true, 0x3C40'0000u, 0x3F82},
      {"a NaN gives 0x7FC0", false, 0xFFC0'0001u, 0x7FC0},
      {"a subnormal gives +0", false, 0x0000'0001u, 0x0000},
      {"a negative subnormal gives -0", false, 0x8000'0001u, 0x8000},
      {"the largest finite f32 overflows", false, 0x7F7F'FFFFu, 0x7F80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Tensor bias = tensor_of(projection({{tag("K"), 32}}), ElementType::float32(),
                                  std::vector<float>(32, std::bit_cast<float>(c.bias_bits)));
    const auto out = run_operator(
        contraction(inner, {0, 0}, {}, true),
        map_of({c.one ? ones : zeros_in, ones, declared(projection({{tag("K"), 32}}), bf), bias}));
    ASSERT_TRUE(out) << error_text(out);
    EXPECT_EQ(values_of<std::uint16_t>(*out), std::vector<std::uint16_t>(32, c.expected));
  }
}

// Contractions large enough to be summed in chunks on the pool: one thread
// and eight give the same bytes.
TEST(LowLevelTuContractionArm, OneThreadAndEightGiveTheSameBytes) {
  TuContraction conv;
  conv.slice = {axis(tag("W/f"), 298, "IO")};
  conv.acc = {axis(tag("C"), 64, "IF"), axis(tag("W/w"), 3, "IF")};
  conv.mac_rows = {axis(tag("O"), 32, "FO")};
  const TensorMap conv_tensors =
      map_of({tensor_of(projection({{tag("C"), 64}, {tag("W"), 300}}), qi8(1, 0.05),
                        pseudo_random<std::int8_t>(64 * 300, 5, -128, 127)),
              tensor_of(projection({{tag("W/w"), 3}, {tag("C"), 64}, {tag("O"), 32}}),
                        qi8(-1, 0.02), pseudo_random<std::int8_t>(3 * 64 * 32, 6, -128, 127)),
              declared(projection({{tag("W/f"), 298}, {tag("O"), 32}}),
                       *ElementType::int32_from_scale(0.5))});
  const npu_ir::OperatorOption conv_op = contraction(conv, {0, 0}, {{tag("W"), {3, 1, 0}}});

  const std::uint64_t m = 64, n = 128;
  TuContraction product;
  product.slice = {axis(tag("M"), m, "IO")};
  product.acc = {axis(tag("K", 32), 2, "IF")};
  product.mac_rows = {axis(tag("N"), n, "FO")};
  product.lat = {axis(tag("K"), 32, "IF")};
  std::vector<float> a, b;
  for (const int v : pseudo_random<int>(m * 64, 7, -100, 100))
    a.push_back(static_cast<float>(v) / 7);
  for (const int v : pseudo_random<int>(64 * n, 8, -100, 100))
    b.push_back(static_cast<float>(v) / 3);
  const ElementType bf = ElementType::bfloat16();
  const TensorMap product_tensors = map_of(
      {tensor_of(projection({{tag("M"), m}, {tag("K", 32), 2}, {tag("K"), 32}}), bf, bf16_of(a)),
       tensor_of(projection({{tag("K", 32), 2}, {tag("K"), 32}, {tag("N"), n}}), bf, bf16_of(b)),
       declared(projection({{tag("M"), m}, {tag("N"), n}}), bf)});
  const npu_ir::OperatorOption product_op = contraction(product, {0, 0}, {});

  for (const auto& [op, tensors] :
       {std::pair{conv_op, conv_tensors}, std::pair{product_op, product_tensors}}) {
    const auto one = npu_utils::with_parallel_threads(1, [&] { return run_operator(op, tensors); });
    const auto eight =
        npu_utils::with_parallel_threads(8, [&] { return run_operator(op, tensors); });
    ASSERT_TRUE(one) << error_text(one);
    ASSERT_TRUE(eight) << error_text(eight);
    EXPECT_EQ(bytes_of(*one), bytes_of(*eight));
  }
}

// 1.5 x 2^-126 then -2^-126: the partial sum 2^-127 is subnormal. The
// second chip generation flushes it to +0 before the next term; the first
// keeps it.
TEST(LowLevelTuContractionArm, SecondGenerationFlushesSubnormalPartialSums) {
  TuContraction inner;
  inner.acc = {axis(tag("A"), 2, "IF")};
  inner.dpe_elementwise = {axis(tag("K"), 32, "IFO")};
  std::vector<std::uint16_t> x(32, 0x00C0);
  x.insert(x.end(), 32, 0x8080);
  const std::vector<std::uint16_t> one(64, 0x3F80);
  const ElementType bf = ElementType::bfloat16();
  // A third term of +0 after the subnormal sum.
  TuContraction three = inner;
  three.acc = {axis(tag("A"), 3, "IF")};
  std::vector<std::uint16_t> x3 = x;
  x3.insert(x3.end(), 32, 0x0000);
  const std::vector<std::uint16_t> one3(96, 0x3F80);
  for (const bool second : {false, true}) {
    SCOPED_TRACE(second ? "corvanta" : "tamrel");
    npu_config::ScopedGlobalConfig chip(second ? *npu_config::config_from_name("corvanta-2pe")
                                               : npu_config::tamrel_preset());
    const auto out =
        run_operator(contraction(three, {0, 0}, {}),
                     map_of({tensor_of(projection({{tag("A"), 3}, {tag("K"), 32}}), bf, x3),
                             tensor_of(projection({{tag("A"), 3}, {tag("K"), 32}}), bf, one3),
                             declared(projection({{tag("K"), 32}}), ElementType::float32())}));
    ASSERT_TRUE(out) << error_text(out);
    EXPECT_EQ(values_of<std::uint32_t>(*out),
              std::vector<std::uint32_t>(32, second ? 0x0000'0000u : 0x0040'0000u));
  }
}

TEST(LowLevelTuContractionArm, RefusesWhatItCannotCompute) {
  const ElementType bf = ElementType::bfloat16();
  const auto bf_zeros = [&](std::uint64_t n) { return zeros_of(projection({{tag("K"), n}}), bf); };
  TuContraction sixteen;
  sixteen.dpe_elementwise = {axis(tag("K"), 16, "IFO")};
  TuContraction wrong_output;
  wrong_output.acc = {axis(tag("K"), 32, "IFO")};
  TuContraction lanes;
  lanes.dpe_elementwise = {axis(tag("K"), 32, "IFO")};
  struct Case {
    const char* name;
    TuContraction inner;
    std::vector<Tensor> tensors;
    std::string text;
  };
  const Case cases[] = {
      {"a lane of 32 bytes",
       sixteen,
       {bf_zeros(16), bf_zeros(16), declared(projection({{tag("K"), 16}}), bf)},
       "a lane of 32 bytes: the dot-product unit reads 64"},
      {"a summed axis the output keeps",
       wrong_output,
       {bf_zeros(32), bf_zeros(32), declared(projection({{tag("K"), 32}}), bf)},
       "the contraction's axis K_1 is in the output, but its level sums it"},
      {"bf16 into Int8",
       lanes,
       {bf_zeros(32), bf_zeros(32), declared(projection({{tag("K"), 32}}), qi8(0, 1.0))},
       "not yet implemented: unsupported input & output element type for LowLevelTuContraction"},
      {"an output axis of another size",
       lanes,
       {bf_zeros(32), bf_zeros(32), declared(projection({{tag("K"), 31}}), bf)},
       "the output's axis K_1 has 31 elements, the contraction's 32"},
      {"an input axis of another size",
       lanes,
       {bf_zeros(31), bf_zeros(32), declared(projection({{tag("K"), 32}}), bf)},
       "the input's axis K_1 has 31 elements, the contraction's 32"},
      {"a tensor without the contraction's axis",
       lanes,
       {zeros_of(projection({{tag("Q"), 32}}), bf), bf_zeros(32),
        declared(projection({{tag("K"), 32}}), bf)},
       "incompatible sequences"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run_operator(contraction(c.inner, {0, 0}, {}), map_of(c.tensors));
    ASSERT_FALSE(r);
    EXPECT_NE(error_text(r).find(c.text), std::string::npos) << error_text(r);
  }
}

}  // namespace
}  // namespace npu_executor::testing

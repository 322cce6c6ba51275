// LowLevelTuContraction through the execution entry: Int8 against 64-bit
// sums over the padded and slid input, requantised by the tested rescale;
// bf16 against f32 sums on small integers (exact in any order); the output
// conversions' bit patterns; the refusals; and Conv2d and MatMul lowered
// into the unit's form, run and unlowered against the labelled operators.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <type_traits>

#include "npu-alu/src/rescale.h"
#include "npu-config/src/global_config.h"
#include "npu-config/src/presets.h"
#include "npu-executor-common/tests/support/operator_runner.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-ir-common/src/shape/projection_shape.h"
#include "npu-ir/src/common/operator/kinds/convolution.h"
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

// The stride tells two pieces of one split label apart: tag("K", 32) is the outer piece, which
// steps 32 elements of K at a time, and tag("K") the inner one. The refusal texts below print the
// second as K_1.
AxisTag tag(const char* label, std::uint64_t stride = 1) {
  return AxisTag::label_stride(AxisTagLabel::owned(label), stride);
}

// A projection whose axes (outermost first) sit in its tail, dense.
TensorShape projection(std::vector<std::pair<AxisTag, std::uint64_t>> axes) {
  // Built from the innermost axis outwards, because an axis's stride is the product of the sizes
  // inside it. For {C, 3}, {W, 7} the loop gives W stride 1, then C stride 7; inserting at the
  // front keeps the caller's outermost-first order.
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
  // The three flags are set when the letter is missing, not when it is present: "IF" gives false,
  // false, true, an axis the output lacks. A misspelt letter therefore silently marks that tensor
  // as not having the axis.
  return {t, size, in.find('I') == std::string_view::npos, in.find('F') == std::string_view::npos,
          in.find('O') == std::string_view::npos};
}

// Fixes the operand slots for this file's contractions: input 0, filter 1, output 2 and the
// optional bias 3. The tensors passed to map_of must be listed in that order, so a bias comes
// after the declared output.
npu_ir::op::LowLevelTuContraction contraction_record(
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

// The same record wrapped as a runnable option. Tests that still have to change fields, as the
// bf16 convolution does, start from contraction_record instead.
npu_ir::OperatorOption contraction(
    TuContraction inner, std::tuple<std::uint64_t, std::uint64_t> pad,
    std::vector<std::tuple<AxisTag, std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>>>
        slidings,
    bool with_bias = false) {
  return contraction_record(std::move(inner), pad, std::move(slidings), with_bias);
}

// Repeatable values in lo..hi, both ends included: -100 and 100 give 201 possible values. The same
// seed gives the same data in each run, so a failure can be reproduced. Both bounds must fit in T,
// and hi must not be below lo.
template <typename T>
std::vector<T> pseudo_random(std::size_t n, int seed, int lo, int hi) {
  std::vector<T> v(n);
  std::uint32_t s = static_cast<std::uint32_t>(seed) * 2654435761u + 1;
  for (auto& e : v) {
    // Unsigned arithmetic, so the product wraps modulo 2^32 as a linear congruential generator
    // needs. The low eight bits are shifted out before the remainder is taken, since the low bits
    // of such a generator repeat after short periods.
    s = s * 1664525u + 1013904223u;
    e = static_cast<T>(lo + static_cast<int>((s >> 8) % static_cast<std::uint32_t>(hi - lo + 1)));
  }
  return v;
}

// A one-dimensional convolution in the unit's form: input [C, W] padded on
// W by (before, after), slid by a window over W at a step; filter [W/w, C,
// O]; output [W/f, O]. The 64-bit reference reads the padded input.
struct ConvCase {
  // Plain counts of elements. The window must fit in w + before + after, or the unsigned
  // subtraction in the frame count would wrap.
  std::uint64_t c, w, o, window, step, before, after;
};

TEST(LowLevelTuContractionArm, Int8MatchesWideSumsRequantised) {
  for (const ConvCase k : {ConvCase{3, 7, 4, 3, 2, 1, 1}, ConvCase{5, 6, 2, 2, 1, 0, 0},
                           ConvCase{2, 5, 3, 3, 3, 1, 2}}) {
    SCOPED_TRACE(::testing::Message()
                 << "C " << k.c << " W " << k.w << " window " << k.window << " step " << k.step);
    const std::uint64_t padded = k.w + k.before + k.after;
    // The number of window starts, rounded up: ceil((padded - window + 1) / step). The first case
    // has 7 + 1 + 1 = 9 padded elements, so (9 - 3 + 1 + 1) / 2 = 4 frames, starting at 0, 2, 4
    // and 6; the last one reads elements 6 to 8.
    const std::uint64_t frames = (padded - k.window + 1 + k.step - 1) / k.step;
    TuContraction inner;
    // The contraction never names W itself. It works on the frame axis W/f and the window axis
    // W/w, and the sliding entry given for W is what ties both to the stored input.
    inner.slice = {axis(tag("W/f"), frames, "IO")};
    inner.acc = {axis(tag("C"), k.c, "IF"), axis(tag("W/w"), k.window, "IF")};
    inner.mac_rows = {axis(tag("O"), k.o, "FO")};
    // Both zero points are nonzero and different, so leaving either one out, or swapping them,
    // changes the sums.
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
        // One output element before rescaling: the products over the channels and the window, with
        // both zero points subtracted.
        std::int64_t s = 0;
        for (std::uint64_t c = 0; c < k.c; ++c)
          for (std::uint64_t q = 0; q < k.window; ++q) {
            // For before = 1 and w = 7, positions 0 and 8 are padding and 1 to 7 read x[0] to x[6]
            // of the channel. Padding reads as the zero point, so xv - zx is 0 and it adds nothing
            // to the sum.
            const std::uint64_t at = p * k.step + q;  // in the padded axis
            const std::int64_t xv =
                at < k.before || at >= k.before + k.w ? zx : x[c * k.w + at - k.before];
            s += (xv - zx) * (f[(q * k.c + c) * k.o + o] - zw);
          }
        // Pushed with O outside and the frames inside, the order of out_shape, so the result can
        // be compared without moving elements.
        sums.push_back(s);
      }
    for (const bool wide : {false, true}) {
      SCOPED_TRACE(wide ? "Int32" : "Int8");
      // Both output types use scale 0.01 and thus the same multiplier, 0.05 x 0.02 / 0.01 = 0.1.
      // They differ in the zero point and in the clamp to eight bits.
      const ElementType out_type = wide ? *ElementType::int32_from_scale(0.01) : qi8(4, 0.01);
      const auto out =
          run_operator(contraction(inner, {k.before, k.after}, {{tag("W"), {k.window, k.step, 0}}}),
                       map_of({input, filter, declared(out_shape, out_type)}));
      ASSERT_TRUE(out) << error_text(out);
      std::vector<std::int32_t> narrow;
      // The cast loses nothing with these inputs: |x - zx| is at most 105, |f - zw| at most 57,
      // and at most 10 products are added, so a sum stays within 59850.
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
        // The zero point is added after the rescale and before the clamp. Clamping first would let
        // a rescaled 127 become 131, which does not fit in eight bits.
        for (const std::int32_t v : scaled)
          expected.push_back(static_cast<std::int8_t>(std::clamp(v + zo, -128, 127)));
        EXPECT_EQ(values_of<std::int8_t>(*out), expected);
      }
    }
  }
}

// Converts to bf16 and returns the raw bits, which is how these tests store bf16 tensors. Values
// that bf16 cannot hold are rounded here, so references computed from the floats match only where
// the inputs are exact.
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
  // The counts 3 * 64 here and 64 * 5 below repeat m and n as literals and must change along with
  // them.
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
  // Halves and small integers, which f32 adds exactly to the integer products, so the expected
  // values do not depend on when the bias is added.
  const std::vector<float> bias = {0.5f, -1.0f, 2.0f, 0.0f, 4.0f};  // along N
  std::vector<float> product(m * n, 0.0f);
  // The f32 reference for the summed case. A product is at most 4 x 3 = 12 and 64 of them at most
  // 768, so each partial sum is an exact integer and the order of adding cannot matter.
  for (std::uint64_t i = 0; i < m; ++i)
    for (std::uint64_t j = 0; j < n; ++j)
      for (std::uint64_t q = 0; q < 64; ++q) product[i * n + j] += a[i * 64 + q] * b[q * n + j];

  const ElementType bf = ElementType::bfloat16();
  // Splitting K needs no reordering of the data: element q of K sits at outer index q / 32 and
  // lane q % 32, which is the same flat place. Element 37, for example, is outer 1, lane 5.
  const Tensor lhs =
      tensor_of(projection({{tag("M"), m}, {tag("K", 32), 2}, {tag("K"), 32}}), bf, bf16_of(a));
  // The filter as [K/o, K, N]: the same K split.
  const Tensor rhs =
      tensor_of(projection({{tag("K", 32), 2}, {tag("K"), 32}, {tag("N"), n}}), bf, bf16_of(b));
  const Tensor bias_t = tensor_of(projection({{tag("N"), n}}), ElementType::float32(), bias);

  // All 32 lanes summed inside the unit: one value per row.
  TuContraction summed_inside;
  // The two levels that lack the output, acc and lat, together cover the 2 x 32 = 64 elements of
  // K; M and N remain and form the result.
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
  // product is laid out [M, N], so i % n is the column and picks the bias value of N. Element 7 is
  // row 1, column 2, and gets 2.0.
  for (std::size_t i = 0; i < product.size(); ++i) expected.push_back(product[i] + bias[i % n]);
  EXPECT_EQ(values_of<float>(*inside), expected);

  // Each lane its own value: K becomes an output axis; the bf16 output
  // rounds as the unit does.
  TuContraction per_lane;
  // Only the level of the lanes differs from the case above. With K marked as an output axis, just
  // the outer piece of K is summed, so each result adds two products, those of elements q and q +
  // 32.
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
  // Compared as bits, not as floats, so that +0 and -0 count as different results.
  const std::vector<std::uint16_t> lane_values = values_of<std::uint16_t>(*lanes);
  ASSERT_EQ(lane_values.size(), lane_expected.size());
  for (std::size_t i = 0; i < lane_values.size(); ++i)
    EXPECT_EQ(lane_values[i], lane_expected[i]) << i;
}

// 1 x 1 in every lane plus a bias value: the output conversion of each sum.
TEST(LowLevelTuContractionArm, Bf16OutputsRoundAsTheUnitDoes) {
  const ElementType bf = ElementType::bfloat16();
  TuContraction inner;
  // No summed axis at all: each output element is a single product plus its bias, so the rounding
  // of the output conversion is seen on its own.
  inner.dpe_elementwise = {axis(tag("K"), 32, "IFO")};
  const Tensor ones =
      tensor_of(projection({{tag("K"), 32}}), bf,
                std::vector<std::uint16_t>(32, npu_utils::bf16::from_f32(1.0f).to_bits()));
  const Tensor zeros_in =
      tensor_of(projection({{tag("K"), 32}}), bf, std::vector<std::uint16_t>(32, 0));
  // The flag one selects a product of 1 x 1 or 0 x 1. The bias is given as bits so that a NaN
  // payload or a subnormal reaches the unit exactly as written.
  struct Case {
    const char* name;
    bool one;
    std::uint32_t bias_bits;
    std::uint16_t expected;
  };
  // bf16 values just above 1 are 2^-7 apart. 1 + 2^-8 lies halfway between 0x3F80 and 0x3F81, and
  // 1 + 3 x 2^-8 halfway between 0x3F81 and 0x3F82. Both go to the even neighbour, one down and
  // one up, so truncation fails the second case and rounding halves upwards fails the first.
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
  // 298 is the frame count of a window of 3 over 300 elements at step 1: 300 - 3 + 1. It must
  // follow any change to the input width or to the sliding.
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
  // Sevenths and thirds are mostly inexact in binary, so the float sums depend on the order of
  // adding. Equal bytes then need the additions to be grouped the same way whatever the thread
  // count, which integer data would not show.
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
    // The same operator and tensors are run twice and differ only in the thread count given to the
    // pool.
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
  // Bit patterns of bf16: 0x00C0 is 1.5 x 2^-126, 0x8080 is -2^-126 and 0x3F80 is 1. With a filter
  // of ones, each lane sums the input values themselves.
  std::vector<std::uint16_t> x(32, 0x00C0);
  x.insert(x.end(), 32, 0x8080);
  const std::vector<std::uint16_t> one(64, 0x3F80);
  const ElementType bf = ElementType::bfloat16();
  // A third term of +0 after the subnormal sum.
  TuContraction three = inner;
  // The extra term gives the flush a next addition to happen before. Being +0, it leaves an
  // unflushed sum as it was.
  three.acc = {axis(tag("A"), 3, "IF")};
  std::vector<std::uint16_t> x3 = x;
  x3.insert(x3.end(), 32, 0x0000);
  const std::vector<std::uint16_t> one3(96, 0x3F80);
  for (const bool second : {false, true}) {
    SCOPED_TRACE(second ? "corvanta" : "tamrel");
    // The configuration object lives for one pass of the loop, and it must exist before
    // run_operator is called, since the chip decides the expected result.
    npu_config::ScopedGlobalConfig chip(second ? *npu_config::Config::from_name("corvanta-2pe")
                                               : npu_config::tamrel_preset());
    // The output is declared Float32 because a bf16 output turns subnormals into zero, as the
    // rounding test above expects, and the two chips would then look alike.
    const auto out =
        run_operator(contraction(three, {0, 0}, {}),
                     map_of({tensor_of(projection({{tag("A"), 3}, {tag("K"), 32}}), bf, x3),
                             tensor_of(projection({{tag("A"), 3}, {tag("K"), 32}}), bf, one3),
                             declared(projection({{tag("K"), 32}}), ElementType::float32())}));
    ASSERT_TRUE(out) << error_text(out);
    // 2^-127 is half of the smallest normal f32, hence 0x00400000. Reading the output as integers
    // compares the exact bits.
    EXPECT_EQ(values_of<std::uint32_t>(*out),
              std::vector<std::uint32_t>(32, second ? 0x0000'0000u : 0x0040'0000u));
  }
}

// Conv2d lowered into the unit's form: the NHWC input of one batch laid out
// as [H, C, W] with its top and bottom padding written as zero-point rows,
// its left and right padding left to the tail padding and its windows to
// the slidings of H and W; the [O, kh, kw, C] filter as [H/w, W/w, C, O];
// the output declared [O, H/f, W/f] and unlowered back to NHWC.
struct LoweredConv {
  // Sizes and strides count elements. The padded height and width must be at least kh and kw, and
  // the strides nonzero, for the output sizes in lowered_conv to make sense.
  const char* name;
  std::uint64_t h, w, c, o, kh, kw;
  npu_ir_common::Padding padding;
  npu_ir_common::HeightWidth stride;
};

// Moves NHWC data to [H, C, W] and starts from a buffer filled with zero, so the top and bottom
// rows keep that value. It has to be the input's zero point, so that those rows add nothing: -7 in
// the Int8 test, the bits of +0 in the bf16 one. Padding one row on each side turns 6 rows into 8.
template <typename T>
std::vector<T> lower_conv_input(const std::vector<T>& x, const LoweredConv& k, T zero) {
  const std::uint64_t rows = k.h + k.padding.top + k.padding.bottom;
  std::vector<T> out(rows * k.c * k.w, zero);
  for (std::uint64_t h = 0; h < k.h; ++h)
    for (std::uint64_t c = 0; c < k.c; ++c)
      for (std::uint64_t w = 0; w < k.w; ++w)
        out[((h + k.padding.top) * k.c + c) * k.w + w] = x[(h * k.w + w) * k.c + c];
  return out;
}

// A pure reordering from [O, kh, kw, C] to [kh, kw, C, O]: the output channel goes from outermost
// to innermost, and the size stays the same.
template <typename T>
std::vector<T> lower_conv_filter(const std::vector<T>& f, const LoweredConv& k) {
  std::vector<T> out(f.size());
  for (std::uint64_t o = 0; o < k.o; ++o)
    for (std::uint64_t i = 0; i < k.kh; ++i)
      for (std::uint64_t j = 0; j < k.kw; ++j)
        for (std::uint64_t c = 0; c < k.c; ++c)
          out[((i * k.kw + j) * k.c + c) * k.o + o] = f[((o * k.kh + i) * k.kw + j) * k.c + c];
  return out;
}

// Takes [O, H, W] back to [H, W, O]. With a batch of one this is also the element order of the
// labelled NHWC output, so the two vectors can be compared directly.
template <typename T>
std::vector<T> unlower_conv_output(const std::vector<T>& y, std::uint64_t oh, std::uint64_t ow,
                                   std::uint64_t o) {
  std::vector<T> out(y.size());
  for (std::uint64_t q = 0; q < o; ++q)
    for (std::uint64_t h = 0; h < oh; ++h)
      for (std::uint64_t w = 0; w < ow; ++w) out[(h * ow + w) * o + q] = y[(q * oh + h) * ow + w];
  return out;
}

// The record travels with the output height and width, since the callers need both to declare the
// output and to unlower it.
struct ConvContraction {
  npu_ir::op::LowLevelTuContraction op;
  std::uint64_t oh, ow;
};

ConvContraction lowered_conv(const LoweredConv& k) {
  const std::uint64_t rows = k.h + k.padding.top + k.padding.bottom;
  const std::uint64_t cols = k.w + k.padding.left + k.padding.right;
  // The output size is the floor form, (padded - window) / stride + 1. In the first case below,
  // rows = 6 + 1 + 1 = 8 and cols = 5 + 1 + 1 = 7, so 3 x 3 windows at stride 1 give oh = 6 and ow
  // = 5.
  const std::uint64_t oh = (rows - k.kh) / k.stride.height + 1;
  const std::uint64_t ow = (cols - k.kw) / k.stride.width + 1;
  TuContraction inner;
  // Both frame axes are kept in the output, though they sit on different levels; the kernel axes
  // and C are the summed ones. C must stay last in acc, because the bf16 test removes it with
  // pop_back.
  inner.slice = {axis(tag("H/f"), oh, "IO")};
  inner.outer_acc = {axis(tag("W/f"), ow, "IO")};
  inner.acc = {axis(tag("H/w"), k.kh, "IF"), axis(tag("W/w"), k.kw, "IF"),
               axis(tag("C"), k.c, "IF")};
  inner.mac_rows = {axis(tag("O"), k.o, "FO")};
  // The padding pair covers W alone. The rows that pad H are already in the data from
  // lower_conv_input, so passing them here as well would count them twice.
  return {contraction_record(
              inner, {k.padding.left, k.padding.right},
              {{tag("H"), {k.kh, k.stride.height, 0}}, {tag("W"), {k.kw, k.stride.width, 0}}}),
          oh, ow};
}

const LoweredConv kLoweredConvs[] = {
    {"3x3 padded 1", 6, 5, 3, 4, 3, 3, {1, 1, 1, 1}, {1, 1}},
    {"asymmetric pads, stride 2 by 3", 7, 9, 2, 5, 3, 2, {0, 2, 1, 0}, {2, 3}},
    {"1x1 over 16 channels", 3, 4, 16, 3, 1, 1, {}, {1, 1}},
};

// The Int8 path against the i8 Conv2d of the same operands and
// quantisation: the same wrapping sums, the same rescale, byte for byte.
TEST(LowLevelTuContractionArm, LoweredInt8ConvolutionEqualsConv2d) {
  for (const LoweredConv& k : kLoweredConvs) {
    SCOPED_TRACE(k.name);
    // Nonzero zero points on all three tensors make the comparison cover the padding value, the
    // filter's offset and the shift of the output.
    const std::int32_t zx = -7, zw = 2, zo = 5;
    const double sx = 0.05, sw = 0.0125, so = 0.6;
    const auto x = pseudo_random<std::int8_t>(k.h * k.w * k.c, 11, -128, 127);
    const auto f = pseudo_random<std::int8_t>(k.o * k.kh * k.kw * k.c, 12, -128, 127);
    const auto [op, oh, ow] = lowered_conv(k);
    // Conv2d takes its bias third and its output fourth, the reverse of the contraction's slots,
    // so the two tensor maps are not interchangeable. The bias here is all zeros, which matches
    // the contraction running without one.
    const npu_ir::op::Conv2d conv{ix(0), ix(1), ix(2), ix(3), k.padding, k.stride, {1, 1}, {}, 1};
    const auto labelled = run_operator(
        conv, map_of({tensor_of(labeled("NHWC", {1, k.h, k.w, k.c}), qi8(zx, sx), x),
                      tensor_of(labeled("NHWC", {k.o, k.kh, k.kw, k.c}), qi8(zw, sw), f),
                      tensor_of(unlabeled({k.o}), qi32(sx * sw), std::vector<std::int32_t>(k.o)),
                      declared(labeled("NHWC", {1, oh, ow, k.o}), qi8(zo, so))}));
    ASSERT_TRUE(labelled) << error_text(labelled);

    // H is declared with its padded size, matching the rows that lower_conv_input writes. W keeps
    // its own size, since its padding is applied by the operator.
    const std::uint64_t rows = k.h + k.padding.top + k.padding.bottom;
    const auto unit = run_operator(
        op,
        map_of({tensor_of(projection({{tag("H"), rows}, {tag("C"), k.c}, {tag("W"), k.w}}),
                          qi8(zx, sx), lower_conv_input(x, k, static_cast<std::int8_t>(zx))),
                tensor_of(
                    projection(
                        {{tag("H/w"), k.kh}, {tag("W/w"), k.kw}, {tag("C"), k.c}, {tag("O"), k.o}}),
                    qi8(zw, sw), lower_conv_filter(f, k)),
                declared(projection({{tag("O"), k.o}, {tag("H/f"), oh}, {tag("W/f"), ow}}),
                         qi8(zo, so))}));
    ASSERT_TRUE(unit) << error_text(unit);
    EXPECT_EQ(unlower_conv_output(values_of<std::int8_t>(*unit), oh, ow, k.o),
              values_of<std::int8_t>(*labelled));
  }
}

// The bf16 path against the bf16 Conv2d on small integers (every partial
// sum exact in bf16), the Float32 bias against Conv2d's bf16 one.
TEST(LowLevelTuContractionArm, LoweredBf16ConvolutionEqualsConv2dOnSmallIntegers) {
  // The unit's lanes: channels 32 at a time.
  const LoweredConv k{"3x3 over 32 channels, stride 2", 5, 6, 32, 3, 3, 3, {1, 0, 1, 2}, {2, 1}};
  // Values of -1, 0 and 1 give products that are again -1, 0 or 1, which keeps the sums small.
  const auto small = [](std::size_t n, int seed) {
    std::vector<float> v;
    for (const int x : pseudo_random<int>(n, seed, -1, 1)) v.push_back(static_cast<float>(x));
    return v;
  };
  const std::vector<float> x = small(k.h * k.w * k.c, 13), f = small(k.o * k.kh * k.kw * k.c, 14);
  const std::vector<float> bias = {3.0f, -2.0f, 0.0f};
  const ElementType bf = ElementType::bfloat16();
  const auto [op, oh, ow] = lowered_conv(k);
  const npu_ir::op::Conv2d conv{ix(0), ix(1), ix(2), ix(3), k.padding, k.stride, {1, 1}, {}, 1};
  const auto labelled =
      run_operator(conv, map_of({tensor_of(labeled("NHWC", {1, k.h, k.w, k.c}), bf, bf16_of(x)),
                                 tensor_of(labeled("NHWC", {k.o, k.kh, k.kw, k.c}), bf, bf16_of(f)),
                                 tensor_of(unlabeled({k.o}), bf, bf16_of(bias)),
                                 declared(labeled("NHWC", {1, oh, ow, k.o}), bf)}));
  ASSERT_TRUE(labelled) << error_text(labelled);

  // The channels go to the lanes: C is summed inside the unit.
  npu_ir::op::LowLevelTuContraction unit_op = op;
  // Removes C from the accumulated axes, where lowered_conv placed it last, and gives it to the
  // lanes instead. Left in both levels, C would be named twice. The 32 channels of two bytes fill
  // the 64 bytes that a lane group needs.
  unit_op.inner->acc.pop_back();
  unit_op.inner->lat = {axis(tag("C"), k.c, "IF")};
  unit_op.bias_opt = ix(3);
  const std::uint64_t rows = k.h + k.padding.top + k.padding.bottom;
  // The bias goes fourth, after the declared output, along O and as Float32. Its values 3, -2 and
  // 0 are exact in both formats, so both operators add the same amounts. The padding value is
  // spelt as a 16-bit zero because the template deduces one type from the data and the fill.
  const auto unit = run_operator(
      unit_op,
      map_of({tensor_of(projection({{tag("H"), rows}, {tag("C"), k.c}, {tag("W"), k.w}}), bf,
                        lower_conv_input(bf16_of(x), k, std::uint16_t{0})),
              tensor_of(
                  projection(
                      {{tag("H/w"), k.kh}, {tag("W/w"), k.kw}, {tag("C"), k.c}, {tag("O"), k.o}}),
                  bf, lower_conv_filter(bf16_of(f), k)),
              declared(projection({{tag("O"), k.o}, {tag("H/f"), oh}, {tag("W/f"), ow}}), bf),
              tensor_of(projection({{tag("O"), k.o}}), ElementType::float32(), bias)}));
  ASSERT_TRUE(unit) << error_text(unit);
  EXPECT_EQ(unlower_conv_output(values_of<std::uint16_t>(*unit), oh, ow, k.o),
            values_of<std::uint16_t>(*labelled));
}

// MatMul [m, k] x [k, n] as the unit's [M, K] x [K, N] (the rhs laid out
// transposed, [N, K]): Int8 against the quantised MatMul, bf16 (K as two
// rows of 32 lanes) against the bf16 MatMul on small integers.
TEST(LowLevelTuContractionArm, LoweredMatrixProductEqualsMatMul) {
  const std::uint64_t m = 8, k = 64, n = 5;
  // Takes [k, n] data to [n, k]: element (q, j) moves from q * n + j to j * k + q. It is generic
  // so that the Int8 and the float blocks can share it.
  const auto transposed = [&](const auto& b) {
    std::remove_cvref_t<decltype(b)> t(b.size());
    for (std::uint64_t q = 0; q < k; ++q)
      for (std::uint64_t j = 0; j < n; ++j) t[j * k + q] = b[q * n + j];
    return t;
  };
  {
    SCOPED_TRACE("Int8");
    const auto a = pseudo_random<std::int8_t>(m * k, 15, -128, 127);
    const auto b = pseudo_random<std::int8_t>(k * n, 16, -128, 127);
    // Three different zero points, and a combined multiplier of 0.04 x 0.02 / 2.0 = 0.0004.
    const ElementType ta = qi8(3, 0.04), tb = qi8(-9, 0.02), to = qi8(-1, 2.0);
    const auto labelled = run_operator(
        npu_ir::op::MatMul{ix(0), ix(1), ix(2)},
        map_of({tensor_of(unlabeled({m, k}), ta, a), tensor_of(unlabeled({k, n}), tb, b),
                declared(unlabeled({m, n}), to)}));
    ASSERT_TRUE(labelled) << error_text(labelled);
    // K is a single accumulated axis of 64 here, with no lane level; the bf16 block below has to
    // split it.
    TuContraction inner;
    inner.slice = {axis(tag("M"), m, "IO")};
    inner.acc = {axis(tag("K"), k, "IF")};
    inner.mac_rows = {axis(tag("N"), n, "FO")};
    // The filter is declared [N, K] while the other tests put the output axis last. Axes are
    // matched by tag, so the contraction itself is the same for either layout.
    const auto unit = run_operator(
        contraction(inner, {0, 0}, {}),
        map_of({tensor_of(projection({{tag("M"), m}, {tag("K"), k}}), ta, a),
                tensor_of(projection({{tag("N"), n}, {tag("K"), k}}), tb, transposed(b)),
                declared(projection({{tag("M"), m}, {tag("N"), n}}), to)}));
    ASSERT_TRUE(unit) << error_text(unit);
    EXPECT_EQ(values_of<std::int8_t>(*unit), values_of<std::int8_t>(*labelled));
  }
  {
    SCOPED_TRACE("bf16");
    // |sum| <= 64 x 4: every partial sum exact in bf16.
    const auto small = [](std::size_t count, int seed) {
      // The range is tied to the size of K: bf16 holds integers exactly up to 256, which 64
      // products of at most 4 just reach. Values up to 3 could add up to 576 and make the result
      // depend on the order of adding.
      std::vector<float> v;
      for (const int x : pseudo_random<int>(count, seed, -2, 2)) v.push_back(static_cast<float>(x));
      return v;
    };
    const std::vector<float> a = small(m * k, 17), b = small(k * n, 18);
    const ElementType bf = ElementType::bfloat16();
    const auto labelled = run_operator(
        npu_ir::op::MatMul{ix(0), ix(1), ix(2)},
        map_of({tensor_of(unlabeled({m, k}), bf, bf16_of(a)),
                tensor_of(unlabeled({k, n}), bf, bf16_of(b)), declared(unlabeled({m, n}), bf)}));
    ASSERT_TRUE(labelled) << error_text(labelled);
    // K = 64 becomes an accumulated piece of 2 and 32 lanes. Neither operand needs another
    // reordering for this, as the two pieces are adjacent in both layouts.
    TuContraction inner;
    inner.slice = {axis(tag("M"), m, "IO")};
    inner.acc = {axis(tag("K", 32), 2, "IF")};
    inner.mac_rows = {axis(tag("N"), n, "FO")};
    inner.lat = {axis(tag("K"), 32, "IF")};
    const auto unit = run_operator(
        contraction(inner, {0, 0}, {}),
        map_of({tensor_of(projection({{tag("M"), m}, {tag("K", 32), 2}, {tag("K"), 32}}), bf,
                          bf16_of(a)),
                tensor_of(projection({{tag("N"), n}, {tag("K", 32), 2}, {tag("K"), 32}}), bf,
                          bf16_of(transposed(b))),
                declared(projection({{tag("M"), m}, {tag("N"), n}}), bf)}));
    ASSERT_TRUE(unit) << error_text(unit);
    EXPECT_EQ(values_of<std::uint16_t>(*unit), values_of<std::uint16_t>(*labelled));
  }
}

TEST(LowLevelTuContractionArm, RefusesWhatItCannotCompute) {
  const ElementType bf = ElementType::bfloat16();
  const auto bf_zeros = [&](std::uint64_t n) { return zeros_of(projection({{tag("K"), n}}), bf); };
  // Sixteen bf16 lanes of two bytes make the 32 bytes named in the expected text.
  TuContraction sixteen;
  sixteen.dpe_elementwise = {axis(tag("K"), 16, "IFO")};
  // acc is a summing level, yet the axis is marked as present in the output, so the record
  // contradicts itself whatever tensors it gets.
  TuContraction wrong_output;
  wrong_output.acc = {axis(tag("K"), 32, "IFO")};
  // A valid contraction, reused by the cases where the fault lies in the element type or in one
  // tensor's axes.
  TuContraction lanes;
  lanes.dpe_elementwise = {axis(tag("K"), 32, "IFO")};
  struct Case {
    const char* name;
    TuContraction inner;
    std::vector<Tensor> tensors;
    std::string text;
  };
  // Each row breaks one rule and keeps the remaining operands fitting, so that the text found
  // belongs to that rule. The last row shows that an additional axis is refused even at size 1,
  // where it would not change the element count.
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
      {"a tensor with an axis the contraction lacks",
       lanes,
       {zeros_of(projection({{tag("K"), 32}, {tag("Q"), 1}}), bf), bf_zeros(32),
        declared(projection({{tag("K"), 32}}), bf)},
       "different length of sequences: from.into_iter().count() (2) != permutation.len() (1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run_operator(contraction(c.inner, {0, 0}, {}), map_of(c.tensors));
    // Stops the test here if the operator ran after all, since the next line reads the error. The
    // text is searched for as a part, so the message may carry more around it.
    ASSERT_FALSE(r);
    EXPECT_NE(error_text(r).find(c.text), std::string::npos) << error_text(r);
  }
  // A bias axis the output lacks leaves the bias's axes no permutation.
  const auto stray =
      run_operator(contraction(lanes, {0, 0}, {}, true),
                   map_of({bf_zeros(32), bf_zeros(32), declared(projection({{tag("K"), 32}}), bf),
                           zeros_of(projection({{tag("Q"), 32}}), ElementType::float32())}));
  EXPECT_EQ(error_text(stray), "invalid permutation");
}

}  // namespace
}  // namespace npu_executor::testing

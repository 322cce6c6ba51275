// The vector engine, the local vector reduce tree and the cast compaction:
// each operation against an independent reference (quantised results
// against the real arithmetic in f64, reductions against a plain masked
// loop), the edge tables and the conditions a command can get wrong.
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "npu-alu/src/requant_params.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-ir/src/tu_ops/corvanta/vector_stages.h"
#include "npu-ir/tests/tu_ops/corvanta_chip.h"

namespace npu_ir::tu_ops::corvanta {
namespace {

using npu_ir_common::AxisTag;
using npu_ir_common::AxisTagLabel;
using npu_ir_common::AxisTagSize;
using npu_ir_common::Buffer;
using npu_ir_common::ElementKind;
using npu_ir_common::QuantizationInfo;
using npu_ir_common::QuantizationParameter;
using testing::named_chip;

// The i32 limits serve in two roles: as the values that saturating results settle on, and as the
// seeds of the integer maximum (kMin) and minimum (kMax) references.
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

template <typename T>
Buffer words(const std::vector<T>& v) {
  return Buffer::from_vec(v);
}
// Reinterprets the raw bytes as T whatever the tensor's element type says, so the caller must
// choose a T that fits. The length is an integer division: bytes that do not fill a last T are
// left out.
template <typename T>
std::vector<T> words_of(const npu_ir_common::Tensor& t) {
  std::vector<T> out(t.buffer().len() / sizeof(T));
  std::memcpy(out.data(), t.buffer().data(), out.size() * sizeof(T));
  return out;
}
// Float results are compared through their bits where exactness matters: == would treat -0.0 and
// 0.0 as equal and a NaN as unequal to itself.
std::uint32_t bits(float f) {
  return std::bit_cast<std::uint32_t>(f);
}

AxisTagSize axis(const char* label, std::uint64_t size) {
  return {AxisTag::label(label), size};
}

// `pairs` pairs of operands in rows of the chunk size (8 words): in-slice
// [k, pair of 2], tail [w of 8].
BufferShape pair_shape(std::uint64_t rows) {
  // `pair` is the innermost in-slice axis, so the left and right chunk of one row are neighbours
  // in memory. pair_shape(2) describes 32 words: l[0..7], r[0..7], l[8..15], r[8..15].
  return BufferShape({}, {axis("k", rows), axis("pair", 2)}, {axis("w", 8)}, 8);
}
// Interleaves left and right rows of eight as the engine reads them.
template <typename T>
std::vector<T> interleave(const std::vector<T>& l, const std::vector<T>& r) {
  // Both vectors must have the same length, a multiple of eight; a shorter last row would make the
  // iterators run past the end.
  std::vector<T> out;
  for (std::size_t at = 0; at < l.size(); at += 8) {
    out.insert(out.end(), l.begin() + at, l.begin() + at + 8);
    out.insert(out.end(), r.begin() + at, r.begin() + at + 8);
  }
  return out;
}

// A quantised type of `kind` with one parameter per (zero point, scale).
ElementType quantized(ElementKind kind, std::vector<std::pair<std::int32_t, double>> params) {
  // A parameter is stored as a real (min, max) range, so the wanted zero point and scale are
  // turned back into one. Int8 with (5, 0.03) gives (-128 - 5) * 0.03 = -3.99 and (127 - 5) * 0.03
  // = 3.66; the width 7.65 over 255 steps is 0.03 again.
  QuantizationInfo info;
  for (auto [z, s] : params) {
    // The range whose zero point and scale are (z, s) for an 8-bit type.
    const double qmin = kind == ElementKind::Uint8 ? 0 : -128;
    const double qmax = kind == ElementKind::Uint8 ? 255 : 127;
    info.quantization_parameters.push_back(QuantizationParameter{(qmin - z) * s, (qmax - z) * s});
  }
  return ElementType(kind, std::move(info));
}

// Builds the common base: Int32 elements of unit scale and chunks of one group. Quantisation, clip
// and register file keep their defaults, and a test sets them afterwards where the operation needs
// them.
VectorEngine engine(VeOperation op, BufferShape shape) {
  VectorEngine ve;
  ve.operation = op;
  ve.input_shape = std::move(shape);
  ve.element_type = ElementType::int32_unit_scale();
  ve.group_size = 1;
  return ve;
}

// Binary operations take two parameters in `input`, the left operand's first and the right's
// second; unary ones take a single one. The middle member stays empty in these tests.
void set_quantization(VectorEngine& ve, ElementType input, ElementType output) {
  ve.quantization_parameters =
      OptionQuantizationParameters::Some{std::move(input), {}, std::move(output)};
}

class VectorEngineTest : public ::testing::Test {
 protected:
  // Held as a member so that the chip configuration is in place before the test body runs and
  // lasts until the fixture is destroyed. The engine's results depend on this global state.
  npu_config::ScopedGlobalConfig chip_{named_chip("corvanta")};
};

TEST_F(VectorEngineTest, IdentitySharesTheInputAndFloatPairsAddAndMultiply) {
  const BufferShape shape = pair_shape(2);
  std::vector<float> l(16), r(16);
  for (int i = 0; i < 16; ++i) {
    l[i] = 0.5f * i - 3.0f;
    r[i] = 1.25f * i + 0.1f;
  }
  const Buffer input = words(interleave(l, r));

  auto id = engine(VeOperation::Identity, shape);
  id.element_type = ElementType::float32();
  const auto same = id.execute(input, std::nullopt);
  ASSERT_TRUE(same) << same.error().message();
  // Identity must hand back the same storage, not an equal copy.
  EXPECT_TRUE(same->buffer().shares_storage_with(input));
  EXPECT_EQ(same->shape(), npu_ir_common::TensorShape(shape));

  for (VeOperation op : {VeOperation::ContractionByAdd, VeOperation::ContractionByMul}) {
    auto ve = engine(op, shape);
    ve.element_type = ElementType::float32();
    const auto out = ve.execute(input, std::nullopt);
    ASSERT_TRUE(out) << out.error().message();
    // The pair axis is gone from the output layout.
    EXPECT_EQ(out->shape(),
              npu_ir_common::TensorShape(BufferShape({}, {axis("k", 2)}, {axis("w", 8)}, 8)));
    const auto got = words_of<float>(*out);
    ASSERT_EQ(got.size(), 16u);
    for (int i = 0; i < 16; ++i) {
      // The reference is computed in f32 as well, and r is mostly inexact because of 0.1f, so the
      // engine has to apply the same single rounding to match bit for bit.
      EXPECT_EQ(bits(got[i]),
                bits(op == VeOperation::ContractionByAdd ? l[i] + r[i] : l[i] * r[i]));
    }
  }
  // Three chunks: the third (a left chunk without partner) is dropped.
  auto odd =
      engine(VeOperation::ContractionByAdd, BufferShape({}, {axis("pair", 3)}, {axis("w", 8)}, 8));
  odd.element_type = ElementType::float32();
  // Words 16 to 23 form the third chunk. The 100 at index 20 would show up in lane 4 if that chunk
  // leaked into the sum; the expected result is 1 + 1 = 2 in all eight lanes.
  std::vector<float> three(24, 1.0f);
  three[20] = 100.0f;
  const auto dropped = odd.execute(words(three), std::nullopt);
  ASSERT_TRUE(dropped) << dropped.error().message();
  EXPECT_EQ(words_of<float>(*dropped), std::vector<float>(8, 2.0f));
}

// The quantised add and subtract against the real sum: every pair's lane
// parameters come from the register tensor's blocks of five rows.
TEST_F(VectorEngineTest, QuantizedAddAndSubtractMatchTheRealArithmetic) {
  const std::uint64_t rows = 8;  // 64 pairs: 8 blocks of the access width 8
  const double ls = 0.05, rs = 0.02, os = 0.06;
  const std::int32_t zo = 3;
  std::mt19937 rng(7);
  // The operands are 32-bit words and may lie outside the Int8 range. With input zero points of 0
  // their real value is simply the word times its scale.
  std::uniform_int_distribution<std::int32_t> q(-255, 255);
  std::vector<std::int32_t> l(rows * 8), r(rows * 8);
  for (auto& v : l) v = q(rng);
  for (auto& v : r) v = q(rng);
  // Fixed corners next to the random values: both operands at their largest, both at their
  // smallest, and a zero pair. The first gives 17.85 / 0.06, about 297.5 steps, plus 3; no clip is
  // set, so a result near 301 is expected and not 127.
  l[0] = 255, r[0] = 255, l[1] = -255, r[1] = -255, l[2] = 0, r[2] = 0;

  for (bool subtract : {false, true}) {
    // The scales have to be accepted for the operation under test before the engine is run with
    // them.
    const auto params = subtract ? npu_alu::SumRequantParams::new_sub(0, 0, zo, false, ls, rs, os)
                                 : npu_alu::SumRequantParams::new_add(0, 0, zo, ls, rs, os);
    ASSERT_TRUE(params);
    // A subtraction's register rows hold the addition's factors: the engine
    // negates the right operand itself.
    const auto add = *npu_alu::SumRequantParams::new_add(0, 0, zo, ls, rs, os);
    const std::size_t d = 8, pairs = rows * 8;
    std::vector<std::int32_t> reg(pairs * 5);
    // Within a block of eight pairs the five factors are stored row after row, one word per lane.
    // Pair 10 has j = 2 and block = 40, so its factors sit at words 42, 50, 58, 66 and 74.
    for (std::size_t k = 0; k < pairs; ++k) {
      const std::size_t j = k % d, block = (k - j) * 5;
      reg[block + j] = add.left_shift;
      reg[block + d + j] = add.rhs_multiplier;
      reg[block + 2 * d + j] = add.rhs_shift;
      reg[block + 3 * d + j] = add.output_multiplier;
      reg[block + 4 * d + j] = add.output_shift;
    }
    auto ve = engine(subtract ? VeOperation::ContractionBySub : VeOperation::ContractionByAdd,
                     pair_shape(rows));
    set_quantization(ve, quantized(ElementKind::Int8, {{0, ls}, {0, rs}}),
                     quantized(ElementKind::Int8, {{zo, os}}));
    // One flat axis of 64 * 5 = 320 words, which is eight blocks of 40. The engine gets its
    // factors from this tensor, so its size has to cover the block of the last pair.
    ve.register_file = OptionRegisterFileSome{BufferShape({}, {}, {axis("r", pairs * 5)}, 1),
                                              ElementType::int32_unit_scale()};
    std::vector<Buffer> regs{words(reg)};
    const auto out = ve.execute(words(interleave(l, r)), regs);
    ASSERT_TRUE(out) << out.error().message();
    const auto got = words_of<std::int32_t>(*out);
    ASSERT_EQ(got.size(), pairs);
    for (std::size_t k = 0; k < pairs; ++k) {
      const double real = l[k] * ls + (subtract ? -1.0 : 1.0) * r[k] * rs;
      const double want = std::round(real / os) + zo;
      // Fixed-point multipliers and shifts may round differently from f64, hence a tolerance of
      // one output step.
      EXPECT_LE(std::abs(got[k] - want), 1.0) << k << " " << l[k] << " " << r[k];
    }
    if (!subtract) {
      // Pair 2 adds zero to zero, so nothing is left to round and the result must be exactly the
      // output zero point.
      EXPECT_EQ(got[2], zo);
    }
  }
}

// A plain TEST without the fixture, because the body switches chips itself and runs the same
// operands on each.
TEST(VectorEngineKinds, QuantizedProductsPerChipKindMatchTheRealProduct) {
  const double ls = 0.03, rs = 0.07, os = 0.05;
  const std::int32_t zl = 5, zr = -4, zo = 2;
  std::mt19937 rng(11);
  std::uniform_int_distribution<std::int32_t> q(-128, 127);
  std::vector<std::int32_t> l(32), r(32);
  for (auto& v : l) v = q(rng);
  for (auto& v : r) v = q(rng);
  for (const char* chip : {"corvanta", "tamrel"}) {
    // Lives for one iteration. It must come before the access width is read and before the engine
    // runs, since both depend on the chip in force.
    npu_config::ScopedGlobalConfig scoped(named_chip(chip));
    const std::size_t c = npu_config::global_config().sram_access_width;
    // The helpers lay operands out in rows of eight; on a chip with another access width, left and
    // right chunks would no longer line up.
    ASSERT_EQ(c, 8u) << chip;
    auto ve = engine(VeOperation::ContractionByMul, pair_shape(4));
    set_quantization(ve, quantized(ElementKind::Int8, {{zl, ls}, {zr, rs}}),
                     quantized(ElementKind::Int8, {{zo, os}}));
    const auto out = ve.execute(words(interleave(l, r)), std::nullopt);
    ASSERT_TRUE(out) << chip << ": " << out.error().message();
    const auto got = words_of<std::int32_t>(*out);
    for (std::size_t k = 0; k < 32; ++k) {
      // Both input zero points are subtracted before multiplying. For l = 15 and r = 6: 10 * 0.03
      // = 0.3 and 10 * 0.07 = 0.7, the product 0.21 / 0.05 = 4.2 rounds to 4, and the zero point 2
      // makes it 6.
      const double want = std::round((l[k] - zl) * ls * (r[k] - zr) * rs / os) + zo;
      EXPECT_LE(std::abs(got[k] - want), 1.0) << chip << " " << k;
    }
    // The quotient: within one step of the real quotient, and the zero
    // divisor's saturated results without the zero point.
    auto div = engine(VeOperation::ContractionByDiv, pair_shape(4));
    set_quantization(div, quantized(ElementKind::Int8, {{zl, ls}, {zr, rs}}),
                     quantized(ElementKind::Int8, {{zo, os}}));
    auto rd = r;
    // A right operand equal to its zero point is a real divisor of 0. The matching left operands
    // below make pair 0 a positive value over zero and pair 1 zero over zero.
    rd[0] = zr, rd[1] = zr;
    auto ld = l;
    ld[0] = zl + 1, ld[1] = zl;
    const auto qout = div.execute(words(interleave(ld, rd)), std::nullopt);
    ASSERT_TRUE(qout) << chip << ": " << qout.error().message();
    const auto quot = words_of<std::int32_t>(*qout);
    // A positive value over zero gives kMax and zero over zero gives kMin. Adding the zero point 2
    // to either would have changed it, so these results bypass that last step.
    EXPECT_EQ(quot[0], kMax);
    EXPECT_EQ(quot[1], kMin);
    // Starts at 2 because the real quotient of the first two pairs has no finite value to compare
    // with.
    for (std::size_t k = 2; k < 32; ++k) {
      const double want = std::round((ld[k] - zl) * ls / ((rd[k] - zr) * rs) / os) + zo;
      EXPECT_LE(std::abs(quot[k] - want), 1.0) << chip << " " << k;
    }
    // Without parameters: the first generation refuses, the second
    // multiplies singles.
    auto plain = engine(VeOperation::ContractionByMul, pair_shape(4));
    const auto p = plain.execute(words(interleave(l, r)), std::nullopt);
    // Success is expected on "corvanta" alone, which is thus the second generation here; "tamrel"
    // must refuse with the message below.
    EXPECT_EQ(p.has_value(), std::string(chip) == "corvanta") << chip;
    if (!p) {
      EXPECT_EQ(p.error().message(),
                "quantization parameters are not specified for quantized value calculation");
    }
  }
}

TEST_F(VectorEngineTest, SecondGenerationProductSaturatesBeforeTheZeroPointWraps) {
  auto ve = engine(VeOperation::ContractionByMul, pair_shape(1));
  // Scales whose factor is 2^20: 2^12 x 2^12 x 2^20 rounds above i32.
  set_quantization(ve, quantized(ElementKind::Int8, {{0, 1024.0}, {0, 1024.0}}),
                   quantized(ElementKind::Int8, {{1, 1.0}}));
  // Three cases share the row: lane 0 reaches +2^44, lane 1 reaches -2^44, and lane 2 stays in
  // range with 1 * 1 * 2^20. The remaining lanes repeat lane 0.
  std::vector<std::int32_t> l(8, 4096), r(8, 4096);
  l[1] = -4096;
  l[2] = 1;
  r[2] = 1;
  const auto out = ve.execute(words(interleave(l, r)), std::nullopt);
  ASSERT_TRUE(out) << out.error().message();
  const auto got = words_of<std::int32_t>(*out);
  EXPECT_EQ(got[0], kMin);  // 2147483647 + 1, wrapping
  // -2^44 saturates to kMin and then the zero point 1 is added. Had the zero point gone in before
  // the saturation, this lane would be kMin and lane 0 would be kMax.
  EXPECT_EQ(got[1], kMin + 1);
  EXPECT_EQ(got[2], (1 << 20) + 1);
}

TEST_F(VectorEngineTest, RequantizeBiasAddTuAddAndCacheTest) {
  // No in-slice axis and so no pairs: the operations below work on one stream of eight words, and
  // their second operands come from register buffers of eight words each.
  const BufferShape shape({}, {}, {axis("w", 8)}, 8);
  const std::vector<std::int32_t> x = {0, 1000, -1000, 20000, -20000, 7, 300000, kMax};

  auto rq = engine(VeOperation::TuRequantize, shape);
  set_quantization(rq, quantized(ElementKind::Int8, {{9, 0.01}}),
                   quantized(ElementKind::Int8, {{-2, 0.1}}));
  // Both bounds are inclusive. The input 20000 becomes 2000 - 2 = 1998 and is clipped to 127,
  // while 1000 becomes 100 - 2 = 98 and passes unchanged.
  rq.clip = OptionClipSome{-128, 127};
  const auto requantized = rq.execute(words(x), std::nullopt);
  ASSERT_TRUE(requantized) << requantized.error().message();
  const auto got = words_of<std::int32_t>(*requantized);
  for (std::size_t i = 0; i < x.size(); ++i) {
    // The input zero point is not subtracted.
    const double want = std::clamp(std::round(x[i] * 0.1) - 2, -128.0, 127.0);
    EXPECT_LE(std::abs(got[i] - want), 1.0) << i;
    EXPECT_GE(got[i], -128);
    EXPECT_LE(got[i], 127);
  }

  // BiasAdd without parameters is TuAdd.
  std::vector<float> a(8), b(8);
  // Near 1e7 neighbouring floats are 1 apart, so the sums have to round: 0.25 + 9999999 gives
  // 9999999. The bit comparison therefore checks the rounding as well as the addition.
  for (int i = 0; i < 8; ++i) a[i] = 0.25f * i, b[i] = 1e7f - i;
  for (VeOperation op : {VeOperation::BiasAdd, VeOperation::TuAdd}) {
    // The element type stays at the helper's Int32, yet the expected result is the f32 sum: on
    // this path the words are added as singles.
    auto ve = engine(op, shape);
    const auto sum = ve.execute(words(a), std::vector<Buffer>{words(b)});
    ASSERT_TRUE(sum) << sum.error().message();
    const auto s = words_of<float>(*sum);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(bits(s[i]), bits(a[i] + b[i]));
  }

  // The second generation's quantised BiasAdd: one bias, multiplier and
  // shift per word.
  auto bias = engine(VeOperation::BiasAdd, shape);
  bias.element_type = *ElementType::int32_from_scale(1.0);
  set_quantization(bias, quantized(ElementKind::Int8, {{0, 1.0}}),
                   quantized(ElementKind::Int8, {{0, 1.0}}));
  const std::vector<std::int32_t> bs = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::vector<std::int32_t> ms(8, 1 << 30);  // one half
  // A positive entry shifts left and a negative one right. Word 1 gives (1000 + 2) * 0.5 * 2 =
  // 1002; word 2 gives (-1000 + 3) * 0.5 / 2 = -249.25, so about -249.
  const std::vector<std::int32_t> sh = {0, 1, -1, 2, -2, 0, 0, -31};
  const auto biased =
      bias.execute(words(x), std::vector<Buffer>{words(bs), words(ms), words(sh), words(bs)});
  ASSERT_TRUE(biased) << biased.error().message();
  const auto bv = words_of<std::int32_t>(*biased);
  // The last word is run but not compared: kMax + 8 leaves the i32 range, which the f64 reference
  // does not model. Its shift of -31 still shows that this shift is accepted.
  for (std::size_t i = 0; i < 7; ++i) {
    const double want =
        std::round((static_cast<double>(x[i]) + bs[i]) * 0.5 * std::ldexp(1.0, sh[i]));
    EXPECT_LE(std::abs(bv[i] - want), 1.0) << i;
  }

  // CacheTest: (x + r0) x r1 + r2, wrapping; r1 = 1, r2 = 0 gives x + r0.
  auto cache = engine(VeOperation::CacheTest, shape);
  // With a multiplier of 1 and a last addend of 0, the first addition alone decides the result.
  const std::vector<std::int32_t> ones(8, 1), zeros(8, 0), r0 = {1, 1, 1, 1, 1, 1, 1, 1};
  const auto ct =
      cache.execute(words(x), std::vector<Buffer>{words(r0), words(ones), words(zeros)});
  ASSERT_TRUE(ct) << ct.error().message();
  const auto cv = words_of<std::int32_t>(*ct);
  for (std::size_t i = 0; i < 8; ++i) {
    // The reference adds in unsigned arithmetic because signed overflow is undefined in C++. The
    // last word, kMax + 1, wraps to kMin.
    EXPECT_EQ(cv[i], static_cast<std::int32_t>(static_cast<std::uint32_t>(x[i]) + 1u)) << i;
  }
}

TEST_F(VectorEngineTest, MalformedCommandsAreErrorsNamingTheCondition) {
  const BufferShape shape({}, {}, {axis("w", 8)}, 8);
  const std::vector<std::int32_t> x(8, 1);
  // Each case edits a working Identity engine into one with a single condition broken. `regs`
  // holds the register buffers to pass, and nullopt means that none are given.
  struct Case {
    const char* name;
    std::function<void(VectorEngine&)> edit;
    std::optional<std::vector<Buffer>> regs;
    std::string want;  // a part of the error text
  };
  const auto q8 = quantized(ElementKind::Int8, {{0, 1.0}});
  // Binary operations need one parameter per operand. The case that uses this has to get past that
  // requirement to reach its own error.
  const auto q8x2 = quantized(ElementKind::Int8, {{0, 1.0}, {0, 1.0}});
  const std::vector<Case> cases = {
      {"requantise without parameters",
       [](VectorEngine& v) { v.operation = VeOperation::TuRequantize; }, std::nullopt,
       "quantization parameters are not specified"},
      {"division without parameters",
       [&](VectorEngine& v) {
         v.operation = VeOperation::ContractionByDiv;
         v.input_shape = pair_shape(1);
       },
       std::nullopt, "quantization parameters are not specified"},
      {"clip bounds crossed",
       [&](VectorEngine& v) {
         // The quantisation is complete here, so the crossed bounds are what remains to be
         // refused.
         v.operation = VeOperation::TuRequantize;
         set_quantization(v, q8, q8);
         v.clip = OptionClipSome{5, 4};
       },
       std::nullopt, "clip_min (5) is above clip_max (4)"},
      {"tu add without registers", [](VectorEngine& v) { v.operation = VeOperation::TuAdd; },
       std::nullopt, "needs 1 register buffers, none given"},
      {"cache test with two registers",
       [](VectorEngine& v) { v.operation = VeOperation::CacheTest; },
       std::vector<Buffer>{words(x), words(x)}, "needs 3 register buffers, 2 given"},
      {"quantised bias add of Int8",
       [&](VectorEngine& v) {
         v.operation = VeOperation::BiasAdd;
         // Parameters and all four registers are present; the element type Int8 in place of Int32
         // is what makes the command invalid.
         v.element_type = q8;
         set_quantization(v, q8, q8);
       },
       std::vector<Buffer>{words(x), words(x), words(x), words(x)}, "gives Int32"},
      {"shift outside i8",
       [&](VectorEngine& v) {
         v.operation = VeOperation::BiasAdd;
         set_quantization(v, q8, q8);
       },
       std::vector<Buffer>{words(x), words(x), words(std::vector<std::int32_t>(8, 200)), words(x)},
       "shift 200 does not fit in i8"},
      {"right shift of 32",
       [&](VectorEngine& v) {
         // A right shift of 31 passes in the test above, so 32, the full width of the word, is the
         // first one refused.
         v.operation = VeOperation::BiasAdd;
         set_quantization(v, q8, q8);
       },
       std::vector<Buffer>{words(x), words(x), words(std::vector<std::int32_t>(8, -32)), words(x)},
       "exponent(32) should be less than bit_len(32)"},
      {"register block outside the register tensor",
       [&](VectorEngine& v) {
         v.operation = VeOperation::ContractionByAdd;
         v.input_shape = pair_shape(1);
         set_quantization(v, q8x2, q8);
         // Eight pairs need one block of 5 * 8 = 40 words, but the register tensor holds 8.
         v.register_file = OptionRegisterFileSome{BufferShape({}, {}, {axis("r", 8)}, 1),
                                                  ElementType::int32_unit_scale()};
       },
       std::vector<Buffer>{words(x)}, "outside the register tensor"},
      {"binary operation without an in-slice axis",
       [](VectorEngine& v) { v.operation = VeOperation::ContractionByAdd; }, std::nullopt,
       "needs an in-slice axis"},
      {"scales in the wrong order",
       [&](VectorEngine& v) {
         v.operation = VeOperation::ContractionBySub;
         v.input_shape = pair_shape(1);
         // The left operand's scale is 1 and the right's is 2, and the quantised subtraction
         // requires the left one to be at least as large.
         set_quantization(v, quantized(ElementKind::Int8, {{0, 1.0}, {0, 2.0}}), q8);
       },
       std::vector<Buffer>{words(x)},
       "`lhs_scale(1)` should be greater than or equal to `rhs_scale(2)`."},
      {"zero chunk size",
       [&](VectorEngine& v) {
         v.operation = VeOperation::ContractionByAdd;
         // f32 operands need no quantisation parameters, so the command gets as far as the chunk
         // size check.
         v.element_type = ElementType::float32();
         v.input_shape = pair_shape(1);
         v.group_size = 0;
       },
       std::nullopt, "zero operand chunk size"},
      {"chunk size beyond 64 bits",
       [&](VectorEngine& v) {
         v.operation = VeOperation::ContractionByAdd;
         v.element_type = ElementType::float32();
         v.input_shape = pair_shape(1);
         // 2^62 fits in 64 bits by itself; multiplied by the access width of 8 it would be 2^65.
         v.group_size = std::uint64_t{1} << 62;
       },
       std::nullopt, "operand chunk size overflows"},
  };
  for (const auto& c : cases) {
    auto ve = engine(VeOperation::Identity, shape);
    c.edit(ve);
    // The input is sized from the edited shape, so its length fits the command and does not become
    // a second reason to refuse it.
    const auto out =
        ve.execute(words(std::vector<std::int32_t>(ve.input_shape.aligned_volume(), 1)), c.regs);
    ASSERT_FALSE(out) << c.name;
    // A substring search: the wording around the named condition may change without breaking the
    // test.
    EXPECT_NE(out.error().message().find(c.want), std::string::npos)
        << c.name << ": " << out.error().message();
  }
}

// ---- local vector reduce tree ----

AxisTagSize piece(const char* label, std::uint64_t stride, std::uint64_t size) {
  // One piece of a split axis: an index i along it contributes i * stride to the position on
  // `label`. With pieces of stride 8 and 1, slot 13 of C is row 1, column 5.
  return {AxisTag::label_stride(AxisTagLabel::fixed(label), stride), size};
}

// `valid` masks the slots: with 13, slots 13 to 15 of every slice are padding that must not reach
// the result. `alignment` sets the output width per slice: 8 gives the reduced value and seven
// padding words, 1 gives the value alone.
LocalVectorReduceTree tree(ElementType type, LvContractionMode mode, std::uint64_t slices,
                           std::uint64_t valid, std::uint64_t alignment = 8) {
  LocalVectorReduceTree t;
  // Per slice: C of 16 slots in two rows of 8, of which `valid` are data.
  t.input_shape =
      BufferShape({{AxisTag::none(), slices}}, {piece("C", 8, 2)}, {piece("C", 1, 8)}, alignment);
  t.original_shape = npu_ir_common::TaggedShape({{AxisTag::label("C"), valid}});
  t.element_type = std::move(type);
  t.contraction_mode = mode;
  return t;
}

class ReduceTreeTest : public ::testing::TestWithParam<std::string> {
 protected:
  npu_config::ScopedGlobalConfig chip_{named_chip(GetParam())};
  // Read from the global configuration, so the answer belongs to the chip that the fixture has put
  // in place.
  std::uint64_t slices() const { return npu_config::global_config().num_slices; }
};

TEST_P(ReduceTreeTest, EachSliceMatchesAPlainMaskedReduction) {
  std::mt19937 rng(3);
  // Thirteen values of at most 1000 in size cannot come near the i32 limits, so the saturating sum
  // must equal the plain one here; saturation itself is tested in EdgeTable.
  std::uniform_int_distribution<std::int32_t> small(-1000, 1000);
  const std::uint64_t s = slices(), valid = 13;
  // Random values also fill the three padding slots of each slice, so a reduction that ignored the
  // mask would generally give another result.
  std::vector<std::int32_t> ints(s * 16);
  for (auto& v : ints) v = small(rng);
  std::vector<float> floats(ints.begin(), ints.end());
  for (std::size_t i = 0; i < floats.size(); ++i) floats[i] *= 0.25f;

  for (LvContractionMode mode :
       {LvContractionMode::LvAdd, LvContractionMode::LvMax, LvContractionMode::LvMin}) {
    const auto t = tree(ElementType::float32(), mode, s, valid);
    const auto out = t.execute(words(floats));
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->shape(), npu_ir_common::TensorShape(t.output_shape()));
    const auto got = words_of<float>(*out);
    ASSERT_EQ(got.size(), s * 8);
    for (std::uint64_t k = 0; k < s; ++k) {
      float want = mode == LvContractionMode::LvAdd   ? 0.0f
                   : mode == LvContractionMode::LvMax ? -INFINITY
                                                      : INFINITY;
      for (std::uint64_t i = 0; i < valid; ++i) {
        // Slices lie one after another, 16 words each; slice 2 starts at word 32.
        const float v = floats[k * 16 + i];
        // Quarters of small integers: every sum is exact.
        want = mode == LvContractionMode::LvAdd   ? want + v
               : mode == LvContractionMode::LvMax ? std::max(want, v)
                                                  : std::min(want, v);
      }
      EXPECT_EQ(got[k * 8], want) << k;
      for (int i = 1; i < 8; ++i) {
        const float pad = mode == LvContractionMode::LvAdd   ? 0.0f
                          : mode == LvContractionMode::LvMax ? -INFINITY
                                                             : INFINITY;
        // The words after the reduced value hold the identity of the operation, so reducing them
        // once more would leave the result as it is.
        EXPECT_EQ(bits(got[k * 8 + i]), bits(pad));
      }
    }
  }
  for (LvContractionMode mode :
       {LvContractionMode::LvAddSat, LvContractionMode::LvMax, LvContractionMode::LvMin}) {
    // Alignment 1 leaves no padding, which is why one word per slice is expected below instead of
    // eight.
    const auto t = tree(ElementType::int32_unit_scale(), mode, s, valid, 1);
    const auto out = t.execute(words(ints));
    ASSERT_TRUE(out) << out.error().message();
    const auto got = words_of<std::int32_t>(*out);
    ASSERT_EQ(got.size(), s);
    for (std::uint64_t k = 0; k < s; ++k) {
      std::int64_t want = mode == LvContractionMode::LvAddSat ? 0
                          : mode == LvContractionMode::LvMax  ? kMin
                                                              : kMax;
      for (std::uint64_t i = 0; i < valid; ++i) {
        const std::int64_t v = ints[k * 16 + i];
        want = mode == LvContractionMode::LvAddSat ? want + v
               : mode == LvContractionMode::LvMax  ? std::max(want, v)
                                                   : std::min(want, v);
      }
      EXPECT_EQ(got[k], want) << k;
    }
  }
}

TEST_P(ReduceTreeTest, EdgeTable) {
  const std::uint64_t s = slices();
  auto run_f32 = [&](LvContractionMode mode, std::vector<float> slice0, std::uint64_t valid = 16) {
    // Only slice 0 gets chosen values; the slots not listed are +0.0 and still take part in the
    // reduction when `valid` covers them.
    std::vector<float> in(s * 16, 0.0f);
    std::copy(slice0.begin(), slice0.end(), in.begin());
    const auto out = tree(ElementType::float32(), mode, s, valid).execute(words(in));
    // ASSERT_TRUE returns without a value and cannot be used in a lambda that returns a float, so
    // a failure is recorded here and the next line falls back to 0.
    EXPECT_TRUE(out) << out.error().message();
    return out ? words_of<float>(*out)[0] : 0.0f;
  };
  // Every slot padding: the identities.
  EXPECT_EQ(bits(run_f32(LvContractionMode::LvAdd, {1, 2}, 0)), bits(0.0f));
  EXPECT_EQ(bits(run_f32(LvContractionMode::LvMax, {1, 2}, 0)), 0xFF800000u);
  EXPECT_EQ(bits(run_f32(LvContractionMode::LvMin, {1, 2}, 0)), 0x7F800000u);
  // A NaN in a maximum gives the canonical NaN; zeros of both signs.
  EXPECT_EQ(bits(run_f32(LvContractionMode::LvMax, {1, std::bit_cast<float>(0xFFC01234u)})),
            0x7FC00000u);
  // All sixteen slots have to be -0.0, because a single +0.0 would win the maximum, as the next
  // check shows.
  EXPECT_EQ(bits(run_f32(LvContractionMode::LvMax, std::vector<float>(16, -0.0f))), 0x80000000u);
  EXPECT_EQ(bits(run_f32(LvContractionMode::LvMax, {-0.0f, 0.0f})), 0x00000000u);
  // The minimum orders the zeros the other way: one -0.0 among fifteen +0.0 decides the result.
  EXPECT_EQ(
      bits(run_f32(LvContractionMode::LvMin, {-0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                              0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f})),
      0x80000000u);

  auto run_i32 = [&](std::vector<std::int32_t> slice0, std::uint64_t valid) {
    std::vector<std::int32_t> in(s * 16, 0);
    std::copy(slice0.begin(), slice0.end(), in.begin());
    const auto out = tree(ElementType::int32_unit_scale(), LvContractionMode::LvAddSat, s, valid)
                         .execute(words(in));
    EXPECT_TRUE(out) << out.error().message();
    return out ? words_of<std::int32_t>(*out)[0] : 0;
  };
  // A first-level group of four times 2e9 saturates once.
  EXPECT_EQ(run_i32({2000000000, 2000000000, 2000000000, 2000000000}, 16), kMax);
  // Groups kMax | 10 | -5 (one per access group): saturated, then lowered.
  EXPECT_EQ(run_i32({kMax, 0, 0, 0, 10, 0, 0, 0, -5, 0, 0, 0}, 16), kMax - 5);

  // Unsupported pairs name the mode and the type.
  for (auto [type, mode, text] :
       {std::tuple{ElementType::float32(), LvContractionMode::LvAddSat,
                   "unsupported contraction LvAddSat for element type f32"},
        std::tuple{ElementType::int32_unit_scale(), LvContractionMode::LvAdd,
                   "unsupported contraction LvAdd for element type i32"},
        std::tuple{ElementType::bfloat16(), LvContractionMode::LvMax,
                   "unsupported contraction LvMax for element type bf16"}}) {
    const auto out = tree(type, mode, s, 16).execute(words(std::vector<float>(s * 16)));
    ASSERT_FALSE(out);
    // Compares the beginning of the message only; text after the type is left open.
    EXPECT_EQ(out.error().message().substr(0, std::string(text).size()), text);
  }
  // An alignment no input could fill is refused before anything is allocated.
  const auto huge =
      tree(ElementType::float32(), LvContractionMode::LvMax, s, 16, std::uint64_t{1} << 62)
          .execute(words(std::vector<float>(s * 16)));
  ASSERT_FALSE(huge);
  EXPECT_NE(huge.error().message().find("need more than the input's"), std::string::npos);
  // Values that do not split over the slices.
  const auto uneven = tree(ElementType::float32(), LvContractionMode::LvMax, s, 16)
                          .execute(words(std::vector<float>(s * 16 - 8)));
  EXPECT_FALSE(uneven);
}

INSTANTIATE_TEST_SUITE_P(Chips, ReduceTreeTest, testing::kCorvantaChips);

// ---- cast compaction ----

class CastCompactionTest : public ::testing::Test {
 protected:
  npu_config::ScopedGlobalConfig chip_{named_chip("corvanta")};
};

// `count` is the number of eight-word groups packed together. It may go up to the ratio of the
// 32-bit word to the output type: 4 for Int8, 2 for bf16 and 8 for Int4. Fewer groups leave zero
// padding.
CastCompaction cast(ElementType out, std::uint64_t count, BufferShape shape) {
  CastCompaction c;
  c.input_shape = std::move(shape);
  c.output_element_type = std::move(out);
  c.compaction_count = count;
  return c;
}

TEST_F(CastCompactionTest, GroupsAreCastAndPaddedPerSlice) {
  const auto i8 = quantized(ElementKind::Int8, {{0, 1.0}});
  // 64 slices of 32 words (in-slice 4 x tail 8).
  const BufferShape shape({{AxisTag::none(), 64}}, {axis("h", 4)}, {axis("w", 8)}, 8);
  std::vector<std::int32_t> in(64 * 32);
  // The values run from 268 to 331, all outside Int8, so wrapping and saturation can be told
  // apart: saturation would give 127 everywhere.
  for (int i = 0; i < 64 * 32; ++i) in[i] = 300 + i % 64 - 32;

  // count = ratio: no padding, the shape unchanged, the low bytes.
  const auto full = cast(i8, 4, shape);
  // The axes count elements and not bytes, so fully packed groups keep their shape although the
  // buffer shrinks to a quarter.
  EXPECT_EQ(*full.output_shape(), shape);
  const auto packed = full.execute(words(in));
  ASSERT_TRUE(packed) << packed.error().message();
  const auto pb = testing::bytes_of(packed->buffer());
  ASSERT_EQ(pb.size(), 64u * 32);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(pb[i], static_cast<std::uint8_t>(in[i])) << i;
  // 300 - 256 = 44: the low byte is kept and the higher bits are dropped.
  EXPECT_EQ(static_cast<std::int8_t>(pb[32]), 44);  // 300

  // count = 1: every group of eight words followed by 24 zero bytes; the
  // tail becomes one group wide, aligned to the padded width.
  const auto sparse = cast(i8, 1, shape);
  const auto sparse_shape = sparse.output_shape();
  ASSERT_TRUE(sparse_shape) << sparse_shape.error().message();
  EXPECT_EQ(*sparse_shape,
            BufferShape({{AxisTag::none(), 64}}, {axis("h", 4)}, {axis("w", 8)}, 32));
  const auto s = sparse.execute(words(in));
  ASSERT_TRUE(s) << s.error().message();
  const auto sb = testing::bytes_of(s->buffer());
  // Four groups per slice, each widened to 32 bytes, over 64 slices: 8192 bytes, as many as the
  // input had.
  ASSERT_EQ(sb.size(), 64u * 4 * 32);
  // Eight groups cover the first two slices, so the padding is also checked across a slice
  // boundary.
  for (int g = 0; g < 8; ++g) {
    for (int i = 0; i < 32; ++i) {
      EXPECT_EQ(sb[g * 32 + i], i < 8 ? static_cast<std::uint8_t>(in[g * 8 + i]) : 0)
          << g << " " << i;
    }
  }
}

TEST_F(CastCompactionTest, ConversionTableAndRefusals) {
  // Sixteen words are two groups of eight, which exactly fills the bf16 ratio of 2.
  const BufferShape shape({{AxisTag::none(), 64}}, {}, {axis("w", 16)}, 16);
  const auto bf = cast(ElementType::bfloat16(), 2, shape);
  // The two 1e-40 values are subnormal and become zeros that keep their sign; taking the upper
  // half of 1e-40 would give 0x0001. 1.00390625 is 1 + 2^-8, halfway between two bf16 values, and
  // goes to the even one, 0x3F80.
  std::vector<float> f = {
      std::bit_cast<float>(0x7FC01234u), -1e-40f, 1e-40f, 1.00390625f, -2.5f, INFINITY, 0.0f, 3.0f};
  f.resize(64 * 16, 1.0f);
  const auto out = bf.execute(words(f));
  ASSERT_TRUE(out) << out.error().message();
  std::vector<std::uint16_t> h(8);
  std::memcpy(h.data(), out->buffer().data(), 16);
  EXPECT_EQ(
      h, (std::vector<std::uint16_t>{0x7FC0, 0x8000, 0x0000, 0x3F80, 0xC020, 0x7F80, 0, 0x4040}));

  // Int4: two values a byte after packing; -1 is the nibble 0xF.
  const auto i4 = quantized(ElementKind::Int4, {{0, 1.0}});
  // Only the low four bits survive: 15 is 0xF and reads back as -1, and 16 is 0x10 and reads back
  // as 0.
  std::vector<std::int32_t> nibbles = {-1, 7, 15, 16, -8, 1, 2, 3};
  nibbles.resize(64 * 64, 0);
  const auto nib = cast(i4, 8, BufferShape({{AxisTag::none(), 64}}, {}, {axis("w", 64)}, 64))
                       .execute(words(nibbles));
  ASSERT_TRUE(nib) << nib.error().message();
  EXPECT_EQ(nib->element_type().kind(), ElementKind::Int4);
  auto unpacked = nib->buffer().unpack_int4();
  unpacked.resize(8);
  EXPECT_EQ(unpacked, (std::vector<std::int8_t>{-1, 7, -1, 0, -8, 1, 2, 3}));

  // More input groups than the ratio packs (here beyond 64 bits when
  // multiplied by the access width) are refused.
  const auto over =
      cast(quantized(ElementKind::Int8, {{0, 1.0}}), (std::uint64_t{1} << 61) + 1, shape)
          .execute(words(std::vector<std::int32_t>(64 * 16)));
  // (2^61 + 1) * 8 is 2^64 + 8, which wraps to 8 in 64 bits and would then look like a single
  // group, so the count has to be judged before such a product is relied on.
  EXPECT_FALSE(over);

  // The refusal depends on the output type alone: the shape and the count of 1 are the same for
  // all three types.
  for (const auto& type :
       {ElementType::float32(), ElementType::int32_unit_scale(), ElementType::boolean()}) {
    const auto refused = cast(type, 1, shape).execute(words(std::vector<float>(64 * 16)));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), fmt::format("unsupported output element type {}", type));
  }
}

}  // namespace
}  // namespace npu_ir::tu_ops::corvanta

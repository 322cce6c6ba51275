// The lane arithmetic: integer operations against their definitions in 64-
// and 128-bit arithmetic over boundaries and random pairs, float operations
// against IEEE single precision with the chip's canonicalisation, the
// device-model kinds against the unit models, reductions, folds, the
// pass-value conversions and comparisons, and branch selection.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "npu-alu/src/float_conversion.h"
#include "npu-alu/src/units/divide_sqrt_unit.h"
#include "npu-alu/src/ve_bridge.h"
#include "npu-config/src/global_config.h"
#include "npu-config/src/presets.h"
#include "npu-ir/src/vector_ops/lane_ops.h"
#include "npu-ir/src/vector_ops/lane_walk.h"
#include "npu-utils/src/invariant.h"

namespace npu_ir::vector_ops::lane_tests {
namespace {

// Products and shifts of two 32-bit lanes stay far below 128 bits, so the expected results can be
// computed exactly and narrowed once at the end. __extension__ keeps pedantic builds from warning
// about the non-standard type.
__extension__ typedef __int128 i128;
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr ArchitectureKind kCorvanta = ArchitectureKind::Corvanta;
constexpr ArchitectureKind kTamrel = ArchitectureKind::Tamrel;

// Selects a chip for calls that take no ArchitectureKind, such as PassValue::le and
// local_reduce_lanes. The choice is tied to the object's lifetime, so it must be a named local
// that outlives the calls under test.
class OnChip {
 public:
  // The lookup result is dereferenced unchecked, so name has to be a known preset.
  explicit OnChip(const char* name) : scope_(*npu_config::Config::from_name(name)) {}

 private:
  npu_config::ScopedGlobalConfig scope_;
};

// Float results are compared as bit patterns because == treats -0.0 and 0.0 as equal and a NaN as
// unequal to itself, which would hide or invent differences.
std::uint32_t bits(float x) {
  return std::bit_cast<std::uint32_t>(x);
}
float from_bits(std::uint32_t b) {
  return std::bit_cast<float>(b);
}

// The comparison happens at full width before narrowing, so a value such as 2^31 becomes kMax
// instead of wrapping to kMin.
std::int32_t clamp128(i128 v) {
  return static_cast<std::int32_t>(v < kMin ? i128{kMin} : v > kMax ? i128{kMax} : v);
}
// Keeps the low 32 bits. Going through unsigned types makes the reduction modulo 2^32 explicit:
// kMax + 1 is 2^31, which comes back as kMin.
std::int32_t wrap(i128 v) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}
// Rounds toward minus infinity, where C++ division truncates toward zero. For -5 / 2 the quotient
// is -2 with remainder -1; the signs differ, so it is lowered to -3. The divisor must not be zero;
// the callers here pass powers of two.
i128 floor_div(i128 a, i128 b) {
  i128 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// The operations as the table defines them, in wide arithmetic.
std::int32_t reference(BinaryOp op, std::int32_t x, std::int32_t y) {
  // Shift counts use the low five bits of y, so 33 shifts by 1 and -1 shifts by 31.
  const unsigned s = static_cast<std::uint32_t>(y) & 31u;
  const i128 X = x, Y = y;
  switch (op) {
    case BinaryOp::BitAnd:
      return x & y;
    case BinaryOp::BitOr:
      return x | y;
    case BinaryOp::BitXor:
      return x ^ y;
    case BinaryOp::LeftShift:
      // Written as a multiplication so that negative x and bits pushed past 32 follow from plain
      // arithmetic, with wrap discarding the overflow.
      return wrap(X * (i128{1} << s));
    case BinaryOp::LogicRightShift:
      // Dividing the unsigned pattern fills with zeros: -1 shifted by 1 gives 0x7FFFFFFF, where
      // the arithmetic shift keeps -1.
      return static_cast<std::int32_t>(static_cast<std::uint32_t>(x) / (std::uint64_t{1} << s));
    case BinaryOp::ArithRightShift:
      return static_cast<std::int32_t>(floor_div(X, i128{1} << s));
    case BinaryOp::AddFxp:
      return wrap(X + Y);
    case BinaryOp::AddFxpSat:
      return clamp128(X + Y);
    case BinaryOp::SubFxp:
      return wrap(X - Y);
    case BinaryOp::SubFxpSat:
      return clamp128(X - Y);
    case BinaryOp::LeftShiftSat:
      return clamp128(X * (i128{1} << s));
    case BinaryOp::MulFxp:
      // The product is scaled down by 2^31; adding half of that before the floor rounds halves
      // upward. 2^30 times 2^30 gives 2^60 / 2^31 = 2^29. kMin times kMin gives 2^31, one more
      // than kMax, which is why the clamp is needed.
      return clamp128(floor_div(X * Y + (i128{1} << 30), i128{1} << 31));
    case BinaryOp::MulInt:
      return wrap(X * Y);
    case BinaryOp::ArithRightShiftRound: {
      // Halves away from zero.
      const i128 a = X < 0 ? -X : X;
      // Rounding is done on the magnitude and the sign is put back afterwards: for -5 by 1, (5 +
      // 1) >> 1 is 3, giving -3. A zero count is handled apart because s is unsigned and s - 1
      // would become a huge shift.
      const i128 r = s == 0 ? a : (a + (i128{1} << (s - 1))) >> s;
      return static_cast<std::int32_t>(X < 0 ? -r : r);
    }
    case BinaryOp::MinI:
      return std::min(x, y);
    case BinaryOp::MaxI:
      return std::max(x, y);
    case BinaryOp::AbsMinI: {
      // The smaller magnitude takes the sign of x. No clamp is needed: for positive x the result
      // is at most x, and for negative x the magnitude is at most 2^31, whose negation is kMin.
      const i128 m = std::min(X < 0 ? -X : X, Y < 0 ? -Y : Y);
      return x == 0 ? 0 : static_cast<std::int32_t>(X < 0 ? -m : m);
    }
    case BinaryOp::AbsMaxI: {
      // Same sign rule as AbsMinI, but here the magnitude may come from y, so positive x with y =
      // kMin reaches 2^31 and has to be clamped to kMax. A zero x gives 0 whatever y is, since it
      // has no sign to pass on.
      const i128 m = std::max(X < 0 ? -X : X, Y < 0 ? -Y : Y);
      return x == 0 ? 0 : clamp128(X < 0 ? -m : m);
    }
    // ADD_FAILURE does not stop the test, so a value still has to be returned after a kind without
    // an integer definition is reported.
    default:
      ADD_FAILURE() << "float kind";
      return 0;
  }
}

// Drives both the comparison with reference() and the check that the float evaluator refuses these
// kinds. A kind added here also needs a case in reference(), or the sweep reports it as a float
// kind.
constexpr BinaryOp kIntegerOps[] = {BinaryOp::BitAnd,
                                    BinaryOp::BitOr,
                                    BinaryOp::BitXor,
                                    BinaryOp::LeftShift,
                                    BinaryOp::LogicRightShift,
                                    BinaryOp::ArithRightShift,
                                    BinaryOp::AddFxp,
                                    BinaryOp::AddFxpSat,
                                    BinaryOp::SubFxp,
                                    BinaryOp::SubFxpSat,
                                    BinaryOp::LeftShiftSat,
                                    BinaryOp::MulFxp,
                                    BinaryOp::MulInt,
                                    BinaryOp::ArithRightShiftRound,
                                    BinaryOp::MinI,
                                    BinaryOp::MaxI,
                                    BinaryOp::AbsMinI,
                                    BinaryOp::AbsMaxI};

constexpr BinaryOp kFloatOps[] = {BinaryOp::AddF,    BinaryOp::SubF,   BinaryOp::MulF,
                                  BinaryOp::DivF,    BinaryOp::MinF,   BinaryOp::MaxF,
                                  BinaryOp::AbsMinF, BinaryOp::AbsMaxF};

// Crosses the 23 edge values with each other, giving 529 pairs, then adds 20000 random ones. The
// same pairs are used for each operation, so shift kinds also see negative and oversized counts.
TEST(LaneIntegerOps, MatchTheirWideDefinitionsOverBoundariesAndRandomPairs) {
  std::vector<std::int32_t> edges = {
      0,    1,        -1,   2,        -2,         5,          -5,         -6,
      7,    31,       32,   33,       63,         1 << 30,    -(1 << 30), (1 << 30) + 1,
      kMax, kMax - 1, kMin, kMin + 1, 0x40000000, 0x12345678, -0x12345678};
  std::vector<std::pair<std::int32_t, std::int32_t>> pairs;
  for (auto x : edges)
    for (auto y : edges) pairs.emplace_back(x, y);
  // A fixed seed makes a failure repeatable with the same toolchain. The standard leaves the
  // distributions' algorithm to the library, so the pairs may differ between platforms.
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::int32_t> any(kMin, kMax);
  std::uniform_int_distribution<std::int32_t> shift(-40, 40);
  // Odd rounds draw y from the full range, and even rounds draw it from -40 to 40. Full-range
  // values alone would seldom be small numbers, so this keeps small and slightly out-of-range
  // shift counts well covered.
  for (int i = 0; i < 20000; ++i) pairs.emplace_back(any(rng), i % 2 ? any(rng) : shift(rng));
  for (const BinaryOp op : kIntegerOps) {
    int failures = 0;
    for (const auto& [x, y] : pairs) {
      const auto got = evaluate_binary_i32(op, x, y);
      ASSERT_TRUE(got.has_value()) << name_of(op);
      // Mismatches are counted per operation and the first three are printed, so one broken kind
      // cannot flood the log with thousands of lines.
      if (*got != reference(op, x, y) && ++failures < 4)
        ADD_FAILURE() << name_of(op) << "(" << x << ", " << y << ") = " << *got << ", want "
                      << reference(op, x, y);
    }
  }
}

// Expected values are literals here, so a mistake shared by the evaluator and reference() would
// still show. Note the asymmetry in LeftShiftSat: 0x40000000 doubled is 2^31 and saturates, while
// -0x40000000 doubled is exactly kMin and fits.
TEST(LaneIntegerOps, EdgeTable) {
  const struct {
    BinaryOp op;
    std::int32_t x, y, want;
  } cases[] = {
      {BinaryOp::AddFxpSat, kMax, 1, kMax},
      {BinaryOp::AddFxp, kMax, 1, kMin},
      {BinaryOp::MulFxp, kMin, kMin, kMax},
      {BinaryOp::MulFxp, 1073741824, 1073741824, 536870912},
      {BinaryOp::ArithRightShiftRound, 5, 1, 3},
      {BinaryOp::ArithRightShiftRound, -5, 1, -3},
      {BinaryOp::ArithRightShiftRound, -6, 2, -2},
      {BinaryOp::ArithRightShiftRound, 7, 0, 7},
      {BinaryOp::LeftShiftSat, 0x40000000, 1, kMax},
      {BinaryOp::LeftShiftSat, -0x40000000, 1, kMin},
      {BinaryOp::LeftShift, 3, 33, 6},
      {BinaryOp::AbsMaxI, 0, 99, 0},
      {BinaryOp::AbsMaxI, 5, kMin, kMax},
      {BinaryOp::AbsMaxI, -5, 7, -7},
      {BinaryOp::AbsMinI, -9, 4, -4},
  };
  for (const auto& c : cases)
    EXPECT_EQ(evaluate_binary_i32(c.op, c.x, c.y).value(), c.want)
        << name_of(c.op) << "(" << c.x << ", " << c.y << ")";
}

// Each evaluator must return an error for the other family's kinds instead of converting the
// operands. The message text is compared exactly, so rewording it breaks this test.
TEST(LaneIntegerOps, FamiliesRefuseEachOthersKinds) {
  for (const BinaryOp op : kFloatOps)
    EXPECT_EQ(evaluate_binary_i32(op, 1, 2).error().message(), "not supported for i32");
  for (const BinaryOp op : kIntegerOps)
    EXPECT_EQ(evaluate_binary_f32(op, 1, 2, kCorvanta).error().message(), "not supported for f32");
}

// Canonicalisation of the second generation.
float canon(float x) {
  // Fixed to Corvanta. Expectations for Tamrel have to skip this helper, because that chip's
  // results are compared without canonicalisation.
  return npu_alu::canonicalize_f32(x, kCorvanta);
}

TEST(LaneFloatOps, ArithmeticIsIeeeSingleWithCanonicalisation) {
  const float denorm = from_bits(0x00000003);
  // All exponent bits are set, the top fraction bit is clear and the payload is non-zero: a
  // signalling NaN, so both the quieting and the dropping of the payload are exercised.
  const float nan_payload = from_bits(0x7F800123);
  std::vector<float> values = {0.0f,
                               -0.0f,
                               1.0f,
                               -1.5f,
                               3.0f,
                               1e30f,
                               -1e30f,
                               1e-30f,
                               std::numeric_limits<float>::infinity(),
                               denorm,
                               -denorm,
                               nan_payload,
                               std::numeric_limits<float>::min()};
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> any(-1000.0f, 1000.0f);
  for (int i = 0; i < 200; ++i) values.push_back(any(rng));
  for (const float x : values) {
    for (const float y : values) {
      // The evaluator receives the raw x and y, while the expected value is built from canonical
      // operands and canonicalised again afterwards. Both steps matter: a subnormal divisor must
      // count as zero, and a normal pair can still produce a subnormal result.
      const float cx = canon(x), cy = canon(y);
      EXPECT_EQ(bits(evaluate_binary_f32(BinaryOp::AddF, x, y, kCorvanta).value()),
                bits(canon(cx + cy)));
      EXPECT_EQ(bits(evaluate_binary_f32(BinaryOp::SubF, x, y, kCorvanta).value()),
                bits(canon(cx - cy)));
      EXPECT_EQ(bits(evaluate_binary_f32(BinaryOp::MulF, x, y, kCorvanta).value()),
                bits(canon(cx * cy)));
      // Division is checked against the unit's bit-level model and not the host's / operator.
      EXPECT_EQ(bits(evaluate_binary_f32(BinaryOp::DivF, x, y, kCorvanta).value()),
                bits(canon(from_bits(npu_alu::fp32_divide_model(bits(cx), bits(cy))))));
      // The first generation leaves operands and results as they are.
      EXPECT_EQ(bits(evaluate_binary_f32(BinaryOp::MulF, x, y, kTamrel).value()), bits(x * y));
    }
  }
  // A subnormal product flushes to a zero of its sign; every NaN is one.
  EXPECT_EQ(bits(evaluate_binary_f32(BinaryOp::MulF, -1e-30f, 1e-10f, kCorvanta).value()),
            0x80000000u);
  EXPECT_EQ(bits(evaluate_binary_f32(BinaryOp::AddF, nan_payload, 1.0f, kCorvanta).value()),
            0x7FC00000u);
}

// Pins the cases where a host minimum or maximum may differ. -0.0 orders below 0.0 whichever side
// it is on, and a NaN on either side wins, unlike std::fmin, which returns the number. The
// magnitude kinds take the sign of x, so AbsMaxF(-2, 5) is -5, and a zero x yields that same
// signed zero, so AbsMaxF(-0.0, 5) is -0.0.
TEST(LaneFloatOps, MinimumMaximumAndMagnitudeTable) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    BinaryOp op;
    float x, y;
    std::uint32_t want;
  } cases[] = {
      {BinaryOp::MinF, 0.0f, -0.0f, 0x80000000u},    {BinaryOp::MinF, -0.0f, 0.0f, 0x80000000u},
      {BinaryOp::MaxF, 0.0f, -0.0f, 0x00000000u},    {BinaryOp::MaxF, -0.0f, 0.0f, 0x00000000u},
      {BinaryOp::MinF, nan, 1.0f, 0x7FC00000u},      {BinaryOp::MaxF, 1.0f, nan, 0x7FC00000u},
      {BinaryOp::MinF, 2.0f, 3.0f, bits(2.0f)},      {BinaryOp::MaxF, 2.0f, 3.0f, bits(3.0f)},
      {BinaryOp::AbsMaxF, -0.0f, 5.0f, 0x80000000u}, {BinaryOp::AbsMaxF, -2.0f, 5.0f, bits(-5.0f)},
      {BinaryOp::AbsMaxF, 2.0f, -2.0f, bits(2.0f)},  {BinaryOp::AbsMinF, -3.0f, 2.0f, bits(-2.0f)},
      {BinaryOp::AbsMinF, 3.0f, -7.0f, bits(3.0f)},  {BinaryOp::AbsMinF, -3.0f, nan, 0x7FC00000u},
  };
  for (const auto& c : cases)
    EXPECT_EQ(bits(evaluate_binary_f32(c.op, c.x, c.y, kCorvanta).value()), c.want)
        << name_of(c.op) << "(" << c.x << ", " << c.y << ")";
}

TEST(LaneFloatOps, UnaryKindsFollowTheUnitModelsAndHostMaths) {
  for (const float x : {-3.5f, -1.0f, -0.0f, 0.0f, 0.25f, 1.0f, 2.0f, 10.0f, 88.0f, 100.0f}) {
    // Exp and NegExp are held to the unit model hw_exp, while Tanh and Sigmoid are held to the
    // host's maths functions. The comparison is bit for bit, so even an equivalent formula with
    // different rounding would fail.
    EXPECT_EQ(bits(evaluate_unary_f32(UnaryOp::Exp, x, kCorvanta)),
              bits(canon(npu_alu::hw_exp(x))));
    EXPECT_EQ(bits(evaluate_unary_f32(UnaryOp::NegExp, x, kCorvanta)),
              bits(canon(npu_alu::hw_exp(-x))));
    EXPECT_EQ(bits(evaluate_unary_f32(UnaryOp::Tanh, x, kCorvanta)), bits(canon(std::tanh(x))));
    EXPECT_EQ(bits(evaluate_unary_f32(UnaryOp::Sigmoid, x, kCorvanta)),
              bits(canon(1.0f / (std::exp(-x) + 1.0f))));
    EXPECT_EQ(bits(evaluate_unary_f32(UnaryOp::NegF, x, kCorvanta)), bits(-x));
    EXPECT_EQ(bits(evaluate_unary_f32(UnaryOp::Sqrt, x, kTamrel)), bits(std::sqrt(x)));
  }
  // On Corvanta, sine and cosine return NaN once the argument is too large, while Tamrel still
  // computes sin(7). For cosine, 6.28 is accepted but -6.2831855, which lies just beyond minus two
  // pi, is not.
  EXPECT_EQ(bits(evaluate_unary_f32(UnaryOp::Sin, 7.0f, kCorvanta)), 0x7FC00000u);
  EXPECT_EQ(bits(evaluate_unary_f32(UnaryOp::Sin, 7.0f, kTamrel)), bits(std::sin(7.0f)));
  EXPECT_EQ(bits(evaluate_unary_f32(UnaryOp::Cos, -6.2831855f, kCorvanta)), 0x7FC00000u);
  EXPECT_EQ(bits(evaluate_unary_f32(UnaryOp::Cos, 6.28f, kCorvanta)), bits(std::cos(6.28f)));
  EXPECT_EQ(
      bits(evaluate_unary_f32(UnaryOp::Sin, std::numeric_limits<float>::infinity(), kCorvanta)),
      0x7FC00000u);
}

TEST(LaneFloatOps, FusedMultiplyAddRoundsOnce) {
  // The exact product is 1 - 2^-46, which rounds to 1 in single precision. Two roundings therefore
  // give 1 - 1 = 0, while a fused operation gives -2^-46.
  const float a = 1.0f + 0x1p-23f, b = 1.0f - 0x1p-23f, c = -1.0f;
  EXPECT_EQ(fma_f32(a, b, c, kCorvanta), std::fma(a, b, c));
  // Proves that the inputs tell the two apart. It relies on a * b + c being compiled as two
  // rounded operations; a build that contracts it into a fused one would make both sides equal.
  EXPECT_NE(fma_f32(a, b, c, kCorvanta), a * b + c);
  // The addend is -0.0 because -0.0 + 0.0 rounds to 0.0, which would lose the sign of the flushed
  // negative subnormal.
  EXPECT_EQ(bits(fma_f32(from_bits(0x80000001u), 1.0f, -0.0f, kCorvanta)), 0x80000000u);
}

// A missing operand makes the result missing, and the operation decides that result's kind: AddF
// with a missing i32 gives a missing f32. A missing operand is thus exempt from the kind check,
// whereas a present value of the wrong kind is an error.
TEST(LaneValues, MissingOperandsAndMixedKinds) {
  const LaneValue f = LaneValue::f32(1.0f), i = LaneValue::i32(1);
  EXPECT_EQ(evaluate_binary(BinaryOp::AddF, f, LaneValue::missing_i32(), kCorvanta).value(),
            LaneValue::missing_f32());
  EXPECT_EQ(evaluate_binary(BinaryOp::MinI, LaneValue::missing_f32(), i, kCorvanta).value(),
            LaneValue::missing_i32());
  EXPECT_EQ(evaluate_binary(BinaryOp::AddF, f, i, kCorvanta).error().message(),
            "cannot convert PoI32 to f32");
  EXPECT_EQ(evaluate_binary(BinaryOp::AddFxp, i, f, kCorvanta).error().message(),
            "cannot convert PoF32 to i32");
  EXPECT_EQ(evaluate_binary(BinaryOp::AddFxp, i, i, kCorvanta).value(), LaneValue::i32(2));
  EXPECT_EQ(evaluate_unary(UnaryOp::NegF, i, kCorvanta).error().message(),
            "cannot convert PoI32 to f32");
  EXPECT_EQ(evaluate_unary(UnaryOp::NegF, LaneValue::missing_i32(), kCorvanta).value(),
            LaneValue::missing_f32());
  EXPECT_EQ(evaluate_ternary(TernaryOp::FmaF, f, f, LaneValue::missing_i32(), kCorvanta).value(),
            LaneValue::missing_f32());
  EXPECT_EQ(evaluate_ternary(TernaryOp::FmaF, f, f, i, kCorvanta).error().message(),
            "cannot convert PoI32 to f32");
  // In a reduction step the first operand sets the kind that the second must match. When both
  // agree, the operation itself can still refuse that kind, as the next checks show.
  EXPECT_EQ(local_reduce_step(LocalReduceOp::LocalReduceMaxF, f, i, kCorvanta).error().message(),
            "not f32");
  EXPECT_EQ(global_reduce_step(GlobalReduceOp::GlobalReduceMaxI, i, f, kCorvanta).error().message(),
            "not i32");
  EXPECT_EQ(local_reduce_step(LocalReduceOp::LocalReduceAddF, i, i, kCorvanta).error().message(),
            "not supported for i32");
  EXPECT_EQ(
      global_reduce_step(GlobalReduceOp::GlobalReduceAddFxp, f, f, kCorvanta).error().message(),
      "not supported for f32");
  // The non-saturating sum wraps in a reduction step too: kMax + 1 becomes kMin.
  EXPECT_EQ(
      global_reduce_step(GlobalReduceOp::GlobalReduceAddFxp, LaneValue::i32(kMax), i, kCorvanta)
          .value(),
      LaneValue::i32(kMin));
  EXPECT_EQ(LaneValue::missing_i32().value().error().message(), "cannot unwrap uncalculated value");
}

// The float extremes start from the largest finite values, 0xFF7FFFFF and 0x7F7FFFFF, and not from
// the infinities. Checking raw words also fixes the sign of the zero that starts AddF.
TEST(LaneReductions, IdentitiesAndWords) {
  const struct {
    LocalReduceOp op;
    std::uint32_t word;
  } cases[] = {{LocalReduceOp::LocalReduceAddFxpSat, 0x00000000u},
               {LocalReduceOp::LocalReduceAddF, 0x00000000u},
               {LocalReduceOp::LocalReduceMaxI, 0x80000000u},
               {LocalReduceOp::LocalReduceMaxF, 0xFF7FFFFFu},
               {LocalReduceOp::LocalReduceMinI, 0x7FFFFFFFu},
               {LocalReduceOp::LocalReduceMinF, 0x7F7FFFFFu}};
  for (const auto& c : cases) EXPECT_EQ(local_reduce_identity_word(c.op), c.word);
  EXPECT_EQ(global_reduce_identity(GlobalReduceOp::GlobalReduceMulF), PassValue::from_f32(1.0f));
  EXPECT_EQ(global_reduce_identity(GlobalReduceOp::GlobalReduceMaxF),
            PassValue::from_f32(std::numeric_limits<float>::lowest()));
}

TEST(LaneReductions, WideFoldSaturatesOnTheTotal) {
  const std::int32_t values[] = {kMax, 1, -1};
  // The total is kept wide and clamped once at the end: kMax + 1 - 1 is kMax.
  EXPECT_EQ(fold_i32_wide(LocalReduceOp::LocalReduceAddFxpSat, 0, values).value(), kMax);
  // The same values folded step by step clamp after each addition: kMax, still kMax after adding
  // 1, then kMax - 1. The two folds are therefore not interchangeable.
  std::int32_t pairwise = 0;
  for (const auto v : values)
    pairwise = local_reduce_step(LocalReduceOp::LocalReduceAddFxpSat, LaneValue::i32(pairwise),
                                 LaneValue::i32(v), kCorvanta)
                   .value()
                   .as_i32();
  EXPECT_EQ(pairwise, kMax - 1);
  // With no values the start comes back unchanged, even for a kind that the wide fold refuses as
  // soon as there is a value to add.
  EXPECT_EQ(fold_i32_wide(LocalReduceOp::LocalReduceAddF, 5, {}).value(), 5);
  EXPECT_EQ(fold_i32_wide(LocalReduceOp::LocalReduceAddF, 5, values).error().message(),
            "not supported for i64");
  const std::int32_t lows[] = {kMin, kMin, -5};
  EXPECT_EQ(fold_i32_wide(LocalReduceOp::LocalReduceAddFxpSat, 0, lows).value(), kMin);
  EXPECT_EQ(fold_i32_wide(LocalReduceOp::LocalReduceMinI, 0, lows).value(), kMin);
  // Float folds go pairwise from a float start.
  const std::uint32_t words[] = {bits(1.0f), bits(-0.0f), bits(2.5f)};
  EXPECT_EQ(
      fold_lane_values(LocalReduceOp::LocalReduceMaxF, PassValue::from_f32(-1e30f), words).value(),
      PassValue::from_f32(2.5f));
  // The words are raw bit patterns, so the last argument has to say whether to read them as
  // floats.
  EXPECT_EQ(fold_lane_words(LocalReduceOp::LocalReduceAddF, bits(0.0f), words, true).value(),
            bits(3.5f));
}

TEST(LaneReductions, AccessGroupsOnTheSecondGeneration) {
  const OnChip chip("corvanta");  // half access width 4
  const LaneValue lanes[] = {LaneValue::i32(1), LaneValue::i32(5), LaneValue::i32(3),
                             LaneValue::i32(2)};
  // Each group of two lanes gives one result, max(1, 5) = 5 and max(3, 2) = 3, packed at the
  // front. The output keeps four entries, and the rest hold the operation's identity, kMin for a
  // maximum.
  EXPECT_EQ(local_reduce_lanes(LocalReduceOp::LocalReduceMaxI, lanes, 2).value(),
            (std::vector<PassValue>{PassValue::from_i32(5), PassValue::from_i32(3),
                                    PassValue::from_i32(kMin), PassValue::from_i32(kMin)}));
  LaneValue with_missing[] = {LaneValue::i32(1), LaneValue::missing_i32(), LaneValue::i32(3),
                              LaneValue::i32(2)};
  // One missing lane turns the whole output into identities. With groups of one, lanes 0, 2 and 3
  // would otherwise have given 1, 3 and 2.
  EXPECT_EQ(local_reduce_lanes(LocalReduceOp::LocalReduceMinI, with_missing, 1).value(),
            std::vector<PassValue>(4, PassValue::from_i32(kMax)));
  EXPECT_EQ(local_reduce_lanes(LocalReduceOp::LocalReduceMinI, lanes, 0).error().message(),
            "invalid group size: 0 for 4 lanes");
  EXPECT_EQ(local_reduce_lanes(LocalReduceOp::LocalReduceMinI, lanes, 3).error().message(),
            "invalid group size: 3 for 4 lanes");
  // The float sum goes through the device's group adder.
  const float xs[] = {1.0f, 1e-8f, 3.0f, -2.0f};
  const LaneValue fl[] = {LaneValue::f32(xs[0]), LaneValue::f32(xs[1]), LaneValue::f32(xs[2]),
                          LaneValue::f32(xs[3])};
  const std::uint32_t xw[] = {bits(xs[0]), bits(xs[1]), bits(xs[2]), bits(xs[3])};
  // The expected sums come from the adder model because its result need not equal a sequence of
  // host additions; the tiny 1e-8 beside 1.0 makes the inputs sensitive to alignment and rounding.
  const auto model = npu_alu::ve_fp_max_exponent(xw, 2).value();
  const auto got = local_reduce_lanes(LocalReduceOp::LocalReduceAddF, fl, 2).value();
  // Has to be an ASSERT, because the loop below indexes four entries.
  ASSERT_EQ(got.size(), 4u);
  for (int k = 0; k < 4; ++k)
    EXPECT_EQ(got[k], PassValue::from_f32(from_bits(static_cast<std::uint32_t>(model[k]))));
  // A single group of four leaves one real result, 3.0, followed by three copies of the float
  // maximum's identity.
  EXPECT_EQ(local_reduce_lane_words(LocalReduceOp::LocalReduceMaxF, xw, 4, true).value(),
            (std::vector<std::uint32_t>{bits(3.0f), 0xFF7FFFFFu, 0xFF7FFFFFu, 0xFF7FFFFFu}));
}

TEST(LaneValues, UnwrapStopsAtAMissingLane) {
  std::vector<PassValue> out;
  const LaneValue two[] = {LaneValue::i32(5), LaneValue::f32(1.5f)};
  ASSERT_TRUE(unwrap_lane_values(two, out).has_value());
  EXPECT_EQ(out, (std::vector<PassValue>{PassValue::from_i32(5), PassValue::from_f32(1.5f)}));
  const LaneValue three[] = {LaneValue::i32(1), LaneValue::missing_f32(), LaneValue::i32(2)};
  // Emptied so that the check below sees what the second call wrote and nothing from the first.
  out.clear();
  EXPECT_EQ(unwrap_lane_values(three, out).error().message(), "cannot unwrap uncalculated value");
  // The values before the missing lane stay in the output after a failure, and the 2 behind it is
  // not reached. A caller must look at the returned status, not at whether the vector is empty.
  EXPECT_EQ(out, std::vector<PassValue>{PassValue::from_i32(1)});
}

// Reading a value as its own kind keeps every bit, including the sign of zero and a signalling
// NaN's payload. Reading it as the other kind is an error even when the number would convert
// exactly, as 7 would.
TEST(PassValueConversions, NeverConvertBetweenKinds) {
  EXPECT_EQ(bits(PassValue::from_f32(-0.0f).to_f32().value()), 0x80000000u);
  EXPECT_EQ(bits(PassValue::from_f32(from_bits(0x7FA00001)).to_f32().value()), 0x7FA00001u);
  EXPECT_EQ(PassValue::from_i32(7).to_f32().error().message(), "cannot convert PoI32 to f32");
  EXPECT_EQ(PassValue::from_f32(7.0f).to_i32().error().message(), "cannot convert PoF32 to i32");
  EXPECT_EQ(PassValue::from_i32(-7).to_i32().value(), -7);
}

// le and ge are not mirror images on Corvanta. le flushes the smallest subnormal to zero, so
// denorm <= 0 holds, while ge compares the raw values, so 0 >= denorm does not. On Tamrel both are
// false.
TEST(PassValueConversions, ComparisonsCanonicaliseOnlyForLessOrEqual) {
  const PassValue nan = PassValue::from_f32(std::numeric_limits<float>::quiet_NaN());
  const PassValue denorm = PassValue::from_f32(from_bits(1));
  const PassValue zero = PassValue::from_f32(0.0f);
  {
    // Each chip gets its own block so that the first scope has closed before the second opens.
    const OnChip chip("corvanta");
    EXPECT_FALSE(nan.le(zero));
    EXPECT_FALSE(nan.ge(zero));
    EXPECT_TRUE(denorm.le(zero));
    EXPECT_FALSE(zero.ge(denorm));
  }
  {
    const OnChip chip("tamrel");
    EXPECT_FALSE(denorm.le(zero));
    EXPECT_FALSE(zero.ge(denorm));
  }
  EXPECT_TRUE(PassValue::from_i32(-1).le(PassValue::from_i32(0)));
  // Mixed kinds throw here, unlike the evaluators, which return an error. The message names the
  // kind of the left-hand value.
  try {
    (void)PassValue::from_i32(1).le(zero);
    ADD_FAILURE() << "mixed kinds compared";
  } catch (const npu_utils::InvariantViolation& e) {
    EXPECT_STREQ(e.what(), "not i32");
  }
}

// List order is preserved and matters, since selection tries declarations in sequence. Ids are 64
// bits wide so that a test can pass one that select must refuse.
BranchDecls decls(std::initializer_list<std::pair<std::uint64_t, InputCmp>> list) {
  BranchDecls d;
  for (const auto& [id, cmp] : list) d.decls.push_back(BranchDecl{BranchId{id}, cmp});
  return d;
}

// Returns the chosen id, or nothing when no declaration holds, and checks along the way that the
// selected value is the input unchanged. The NaN case passes that check, so LaneValue equality
// cannot be plain float ==.
std::optional<std::uint32_t> branch_of(const BranchDecls& d, PassValue v) {
  const auto r = d.select(v).value();
  if (!r) return std::nullopt;
  EXPECT_EQ(LaneValue::of(r->second), LaneValue::of(v));
  return r->first;
}

TEST(BranchSelection, FirstHoldingDeclarationWins) {
  const OnChip chip("corvanta");
  const auto ge5 =
      decls({{1, InputCmp::GreaterOrEqual{PassValue::from_i32(5)}}, {2, InputCmp::True{}}});
  // 7 satisfies both declarations and the earlier one is taken; 4 fails the first and falls
  // through to the catch-all.
  EXPECT_EQ(branch_of(ge5, PassValue::from_i32(7)), 1u);
  EXPECT_EQ(branch_of(ge5, PassValue::from_i32(4)), 2u);
  const PassValue nan = PassValue::from_f32(std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(branch_of(BranchDecls{}, nan), std::nullopt);
  // A NaN that meets a failing float comparison yields branch 0, an id that is not in the list,
  // and not an empty result. With no declarations, as above, the same NaN selects nothing.
  EXPECT_EQ(branch_of(decls({{3, InputCmp::LessOrEqual{PassValue::from_f32(-1.0f)}}}), nan), 0u);
  // The Unsigned comparisons work on magnitudes: -3 counts as 3 and is within the limit, while -4
  // counts as 4 and is not.
  const auto mag3 = decls({{1, InputCmp::LessOrEqualUnsigned{PassValue::from_i32(3)}}});
  EXPECT_EQ(branch_of(mag3, PassValue::from_i32(-3)), 1u);
  EXPECT_EQ(branch_of(mag3, PassValue::from_i32(3)), 1u);
  EXPECT_EQ(branch_of(mag3, PassValue::from_i32(-4)), std::nullopt);
  // kMin has no positive counterpart in 32 bits. If its magnitude were taken as 2^31, both 0 and
  // -5 would be within the limit; instead it stays kMin, and of these inputs kMin alone matches.
  const auto mag_min = decls({{1, InputCmp::LessOrEqualUnsigned{PassValue::from_i32(kMin)}}});
  EXPECT_EQ(branch_of(mag_min, PassValue::from_i32(kMin)), 1u);
  EXPECT_EQ(branch_of(mag_min, PassValue::from_i32(0)), std::nullopt);
  EXPECT_EQ(branch_of(mag_min, PassValue::from_i32(-5)), std::nullopt);
  // Values of different kinds count as not equal, so this comparison accepts a mix that the
  // ordering comparisons refuse.
  EXPECT_EQ(branch_of(decls({{1, InputCmp::NotEqual{PassValue::from_i32(1)}}}),
                      PassValue::from_f32(1.0f)),
            1u);
  // Floats are compared by value here: -0.0 equals 0.0 despite the different bits, so the
  // declaration does not hold.
  EXPECT_EQ(branch_of(decls({{1, InputCmp::NotEqual{PassValue::from_f32(0.0f)}}}),
                      PassValue::from_f32(-0.0f)),
            std::nullopt);
  EXPECT_EQ(branch_of(decls({{1, InputCmp::GreaterOrEqualUnsigned{PassValue::from_f32(2.0f)}}}),
                      PassValue::from_f32(-3.0f)),
            1u);
}

// The input's kind sets what the declaration's operand must be, and the message names it. Errors
// come back from select itself, not while the list is built.
TEST(BranchSelection, MalformedProgramsAreRefused) {
  EXPECT_EQ(decls({{1, InputCmp::LessOrEqual{PassValue::from_i32(1)}}})
                .select(PassValue::from_f32(1.0f))
                .error()
                .message(),
            "not f32");
  EXPECT_EQ(decls({{1, InputCmp::GreaterOrEqualUnsigned{PassValue::from_f32(1.0f)}}})
                .select(PassValue::from_i32(1))
                .error()
                .message(),
            "not i32");
  // 2^32 is the first id that no longer fits. It is refused even though True needs no comparison.
  EXPECT_EQ(decls({{std::uint64_t{1} << 32, InputCmp::True{}}})
                .select(PassValue::from_i32(1))
                .error()
                .message(),
            "branch id 4294967296 does not fit in 32 bits");
}

// The last axis moves fastest. With strides 1 and 0, three consecutive inputs land on the same
// output word: 1 + 2 + 3 = 6 at offset 0 and 4 + 5 + 6 = 15 at offset 1. Existing output words are
// part of the accumulation, so they must be set beforehand.
TEST(LaneWalks, AccumulateOntoWalkOffsets) {
  const std::uint64_t sizes[] = {2, 3};
  const std::uint64_t strides[] = {1, 0};
  const std::uint32_t in[] = {1, 2, 3, 4, 5, 6};
  std::uint32_t out[] = {0, 0};
  ASSERT_TRUE(
      accumulate_along_walk(in, out, sizes, strides, LocalReduceOp::LocalReduceAddFxpSat, false));
  EXPECT_EQ(out[0], 6u);
  EXPECT_EQ(out[1], 15u);
  // A short input updates only the first positions.
  std::uint32_t partial[] = {100, 100};
  // Both words fall on offset 0, where max(100, 1, 2) leaves 100 in place.
  ASSERT_TRUE(accumulate_along_walk(std::span(in, 2), partial, sizes, strides,
                                    LocalReduceOp::LocalReduceMaxI, false));
  EXPECT_EQ(partial[0], 100u);
  const std::uint32_t sat[] = {static_cast<std::uint32_t>(kMax), 1};
  std::uint32_t one[] = {0};
  const std::uint64_t two[] = {2};
  const std::uint64_t zero[] = {0};
  // A zero stride folds both words onto the one output, where kMax + 1 saturates.
  ASSERT_TRUE(
      accumulate_along_walk(sat, one, two, zero, LocalReduceOp::LocalReduceAddFxpSat, false));
  EXPECT_EQ(one[0], static_cast<std::uint32_t>(kMax));
  std::uint32_t signed_zero[] = {bits(0.0f)};
  const std::uint32_t neg[] = {bits(-0.0f)};
  const std::uint64_t single[] = {1};
  // The maximum of 0.0 and -0.0 keeps the positive zero. The minimum that follows starts from this
  // result, so the order of the two calls matters.
  ASSERT_TRUE(
      accumulate_along_walk(neg, signed_zero, single, zero, LocalReduceOp::LocalReduceMaxF, true));
  EXPECT_EQ(signed_zero[0], 0u);
  ASSERT_TRUE(
      accumulate_along_walk(neg, signed_zero, single, zero, LocalReduceOp::LocalReduceMinF, true));
  EXPECT_EQ(signed_zero[0], 0x80000000u);
  // The float flag must agree with the operation; an integer kind is refused and the words are not
  // reinterpreted.
  EXPECT_EQ(
      accumulate_along_walk(neg, signed_zero, single, zero, LocalReduceOp::LocalReduceMaxI, true)
          .error()
          .message(),
      "not supported for f32");
  // Two steps of stride 5 give offsets 0 and 5, and the second is past the two-word output.
  const std::uint64_t far[] = {5};
  EXPECT_EQ(accumulate_along_walk(in, out, two, far, LocalReduceOp::LocalReduceMaxI, false)
                .error()
                .message(),
            "walk offset 5 is outside an output of 2 words");
  // Ranks beyond the stack counters take the same walk.
  std::vector<std::uint64_t> many(20, 1), many_strides(20, 0);
  // Of the 20 axes only the last has more than one step, so the walk visits offsets 0, 1 and 2.
  many[19] = 3;
  many_strides[19] = 1;
  std::uint32_t three[] = {0, 0, 0};
  ASSERT_TRUE(accumulate_along_walk_words(in, three, many, many_strides,
                                          [](std::uint64_t at, std::uint32_t, std::uint32_t w) {
                                            return static_cast<std::uint32_t>(at * 10 + w);
                                          }));
  // At position 2 the callback receives the third input word, so 2 * 10 + 3 = 23. The three
  // remaining input words are left over, which is allowed.
  EXPECT_EQ(three[2], 23u);
}

}  // namespace
}  // namespace npu_ir::vector_ops::lane_tests

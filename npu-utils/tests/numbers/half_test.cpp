#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "npu-utils/src/numbers/bf16.h"
#include "npu-utils/src/numbers/f16.h"
#include "npu-utils/tests/numbers/reference_rounding.h"
#include "npu-utils/tests/special_values.h"

namespace npu_utils {
namespace {

using testing::reference_ieee_narrow;

double bits_f64(std::uint64_t b) {
  return std::bit_cast<double>(b);
}
using npu_utils::test_values::kInf;

struct NarrowCase {
  double value;
  std::uint16_t f16_bits;
  std::uint16_t bf16_bits;
};

TEST(HalfConversion, EdgeCasesFromF64) {
  const NarrowCase cases[] = {
      {0.0, 0x0000, 0x0000},
      {-0.0, 0x8000, 0x8000},
      {1.0, 0x3C00, 0x3F80},
      {-2.5, 0xC100, 0xC020},
      // f16 rounds once from the whole f64: through f32 this would be an
      // exact tie that goes down to the even neighbour. bf16 judges the upper
      // 32 bits alone, where the 2^-40 is invisible: a tie, to even.
      {1.0 + std::ldexp(1.0, -11) + std::ldexp(1.0, -40), 0x3C01, 0x3F80},
      {1.0 + std::ldexp(1.0, -8) + std::ldexp(1.0, -40), 0x3C04, 0x3F80},
      // Exact ties go to the even neighbour.
      {1.0 + std::ldexp(1.0, -11), 0x3C00, 0x3F80},
      {1.0 + 3 * std::ldexp(1.0, -11), 0x3C02, 0x3F80},
      {1.0 + std::ldexp(1.0, -8), 0x3C04, 0x3F80},
      {1.0 + 3 * std::ldexp(1.0, -8), 0x3C0C, 0x3F82},
      // Largest finite, the overflow threshold and beyond.
      {65504.0, 0x7BFF, 0x4780},
      {65519.99, 0x7BFF, 0x4780},
      {65520.0, 0x7C00, 0x4780},
      {-1e300, 0xFC00, 0xFF80},
      {kInf, 0x7C00, 0x7F80},
      {-kInf, 0xFC00, 0xFF80},
      {3.3895313892515355e38, 0x7C00, 0x7F7F},  // bf16 largest finite
      {3.3961775292304957e38, 0x7C00, 0x7F80},  // bf16 overflow threshold
      // Subnormals: the smallest, half of it (a tie, to zero), just above
      // half, and the carry from the largest subnormal into the normals.
      {std::ldexp(1.0, -24), 0x0001, 0x3380},
      {std::ldexp(1.0, -25), 0x0000, 0x3300},
      {std::ldexp(1.0, -25) * (1 + std::ldexp(1.0, -30)), 0x0001, 0x3300},
      {std::ldexp(1.5, -24), 0x0002, 0x33C0},
      {std::ldexp(1023.5, -24), 0x0400, 0x3880},
      {std::ldexp(1.0, -133), 0x0000, 0x0001},
      {std::ldexp(1.0, -134), 0x0000, 0x0000},
      {std::ldexp(1.5, -134), 0x0000, 0x0001},
      {-std::ldexp(1.0, -1074), 0x8000, 0x8000},  // f64 subnormal
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(f16::from_f64(c.value).to_bits(), c.f16_bits);
    EXPECT_EQ(bf16::from_f64(c.value).to_bits(), c.bf16_bits);
  }
}

// bf16 from f64 is decided on the upper 32 bits of the encoding: sign,
// exponent and the upper 20 fraction bits.
TEST(HalfConversion, Bf16FromF64JudgesTheUpperWordAlone) {
  struct Case {
    double value;
    std::uint16_t bits;
  };
  const Case cases[] = {
      {1.0, 0x3F80},
      {1.0 + std::ldexp(1.0, -8), 0x3F80},                         // tie, to even
      {1.0 + 3 * std::ldexp(1.0, -8), 0x3F82},                     // tie above an odd code
      {1.0 + std::ldexp(1.0, -8) + std::ldexp(1.0, -20), 0x3F81},  // excess in the upper word
      {1.0 + std::ldexp(1.0, -8) + std::ldexp(1.0, -40), 0x3F80},  // excess in the lower word only
      {1.0 + std::ldexp(1.0, -8) + std::ldexp(1.0, -21), 0x3F80},  // lowest bit of the lower word
      {-2.5, 0xC020},
      {-0.0, 0x8000},
      {1e39, 0x7F80},
      {3.4e38, 0x7F80},
      {-1e39, 0xFF80},
      {1e-45, 0x0000},
      {-1e-45, 0x8000},
      // Subnormal results: 2^-133 is the smallest, a tie at half of it goes
      // to zero, and a lower-word excess over that tie does not lift it.
      {std::ldexp(1.0, -133), 0x0001},
      {std::ldexp(1.0, -134), 0x0000},
      {std::ldexp(1.0, -134) * (1 + std::ldexp(1.0, -30)), 0x0000},
      {std::ldexp(1.0, -134) * (1 + std::ldexp(1.0, -19)), 0x0001},
      {std::ldexp(3.0, -134), 0x0002},
      {std::ldexp(255.0, -134), 0x0080},  // carries into the smallest normal
      // The largest finite bf16 and the overflow threshold.
      {3.3895313892515355e38, 0x7F7F},
      {bits_f64(0x47EFF00000000000ull), 0x7F80},  // halfway to 2^128: a tie, to even
      {bits_f64(0x47EFEFFFFFFFFFFFull), 0x7F7F},
      {bits_f64(0x47EFF00000000001ull), 0x7F80},
      // Infinities and NaNs: the lower word tells a NaN from an infinity; a
      // NaN keeps its sign and upper payload and is made quiet.
      {kInf, 0x7F80},
      {-kInf, 0xFF80},
      {bits_f64(0x7FF8000000000000ull), 0x7FC0},
      {bits_f64(0xFFF8000000000000ull), 0xFFC0},
      {bits_f64(0x7FF0000000000001ull), 0x7FC0},
      {bits_f64(0xFFF0000100000000ull), 0xFFC0},
      {bits_f64(0x7FF0200000000000ull), 0x7FC1},
      {bits_f64(0x7FFFE00000000000ull), 0x7FFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{:#x}", std::bit_cast<std::uint64_t>(c.value)));
    EXPECT_EQ(bf16::from_f64(c.value).to_bits(), c.bits);
  }
}

// Widening sets the quiet bit of a NaN first; every other code widens to
// exactly its upper-half pattern.
TEST(HalfConversion, Bf16WideningQuietsNaNs) {
  struct Case {
    std::uint16_t bits;
    std::uint32_t f32_bits;
  };
  const Case cases[] = {
      {0x7F81, 0x7FC10000u}, {0xFF81, 0xFFC10000u}, {0x7FC0, 0x7FC00000u}, {0xFFC1, 0xFFC10000u},
      {0x7FBF, 0x7FFF0000u}, {0x7FA0, 0x7FE00000u}, {0x7F80, 0x7F800000u}, {0xFF80, 0xFF800000u},
      {0x0001, 0x00010000u}, {0x8000, 0x80000000u}, {0x3F80, 0x3F800000u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    const bf16 b = bf16::from_bits(c.bits);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(b.to_f32()), c.f32_bits);
    const double wide = b.to_f64();
    if (std::isnan(wide)) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(wide),
                std::bit_cast<std::uint64_t>(static_cast<double>(b.to_f32())));
      EXPECT_NE(std::bit_cast<std::uint64_t>(wide) & 0x0008000000000000ull, 0u);  // quiet
    }
  }
  // Narrowing from f32 keeps the upper half of a NaN with the quiet bit set.
  EXPECT_EQ(bf16::from_f32(std::bit_cast<float>(0x7FA00000u)).to_bits(), 0x7FE0);
  EXPECT_EQ(bf16::from_f32(std::bit_cast<float>(0xFFC00000u)).to_bits(), 0xFFC0);
  EXPECT_EQ(bf16::from_f32(std::bit_cast<float>(0x7F7FFFFFu)).to_bits(), 0x7F80);
  EXPECT_EQ(bf16::from_f32(std::ldexp(1.0f, -127)).to_bits(), 0x0040);  // subnormal kept
  EXPECT_EQ(bf16::from_f32(1.00390625f).to_bits(), 0x3F80);
  EXPECT_EQ(bf16::from_f32(1.01171875f).to_bits(), 0x3F82);
  EXPECT_EQ(bf16::from_f32(std::nextafter(1.00390625f, 2.0f)).to_bits(), 0x3F81);
}

TEST(HalfConversion, NaNStaysNaNWithSignAndQuietBit) {
  const double quiet = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(f16::from_f64(quiet).to_bits(), 0x7E00);
  EXPECT_EQ(bf16::from_f64(quiet).to_bits(), 0x7FC0);
  EXPECT_EQ(f16::from_f64(-quiet).to_bits(), 0xFE00);
  EXPECT_EQ(bf16::from_f32(-std::numeric_limits<float>::quiet_NaN()).to_bits(), 0xFFC0);
  // A signalling NaN whose payload sits below the kept bits stays a NaN.
  const double signalling = bits_f64(0x7FF0000000000001ull);
  EXPECT_TRUE(f16::from_f64(signalling).is_nan());
  EXPECT_TRUE(bf16::from_f64(signalling).is_nan());
  EXPECT_TRUE(bf16::from_f32(std::bit_cast<float>(0x7F800001u)).is_nan());
  EXPECT_TRUE(std::isnan(f16::from_bits(0x7C01).to_f32()));
  EXPECT_TRUE(std::isnan(f16::nan().to_f64()));
}

// Doubles spread over the range where the half formats round interestingly:
// random exponents around both formats' ranges with random fractions, ties
// and near-ties of narrow values, and raw random patterns.
std::vector<double> sample_doubles(std::uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<double> out;
  for (int i = 0; i < 200000; ++i) {
    const std::uint64_t sign = (rng() & 1) << 63;
    const std::uint64_t exp_field = 1023 - 140 + rng() % 275;  // 2^-140 .. 2^134
    const std::uint64_t frac = rng() >> 12;
    out.push_back(bits_f64(sign | exp_field << 52 | frac));
  }
  for (int i = 0; i < 100000; ++i) {
    // A tie between two neighbours of a format with `frac_bits` fraction
    // bits (normal or subnormal), nudged by at most two f64 units.
    const int frac_bits = (i % 2 == 0) ? 10 : 7;
    const int subnormal_exponent = (i % 2 == 0) ? -25 : -134;
    const double odd = static_cast<double>((rng() % (1u << frac_bits)) * 2 + 1);
    const double tie = (i % 3 == 0) ? std::ldexp(odd, subnormal_exponent)
                                    : std::ldexp(1.0 + std::ldexp(odd, -frac_bits - 1),
                                                 static_cast<int>(rng() % 300) - 150);
    const auto nudge = static_cast<std::int64_t>(rng() % 5) - 2;
    const auto tie_bits = static_cast<std::int64_t>(std::bit_cast<std::uint64_t>(tie));
    out.push_back(bits_f64(static_cast<std::uint64_t>(tie_bits + nudge)));
  }
  for (int i = 0; i < 50000; ++i) out.push_back(bits_f64(rng()));
  return out;
}

// The upper 32 bits of an f64 encoding as a value: what bf16 rounds.
double upper_word(double x) {
  return bits_f64(std::bit_cast<std::uint64_t>(x) & 0xFFFFFFFF00000000ull);
}

TEST(HalfConversion, FromF64MatchesReferenceOnRandomValues) {
  int checked = 0;
  for (double x : sample_doubles(7)) {
    if (std::isnan(x)) continue;
    ++checked;
    const auto want16 = reference_ieee_narrow(x, 5, 10);
    const auto wantbf = reference_ieee_narrow(upper_word(x), 8, 7);
    ASSERT_EQ(f16::from_f64(x).to_bits(), want16) << std::hexfloat << x;
    ASSERT_EQ(bf16::from_f64(x).to_bits(), wantbf) << std::hexfloat << x;
  }
  EXPECT_GT(checked, 340000);
}

TEST(HalfConversion, FromF32MatchesReferenceOnRandomValues) {
  std::mt19937 rng(11);
  for (int i = 0; i < 300000; ++i) {
    const float x = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
    if (std::isnan(x)) continue;
    ASSERT_EQ(f16::from_f32(x).to_bits(), reference_ieee_narrow(x, 5, 10)) << std::hexfloat << x;
    ASSERT_EQ(bf16::from_f32(x).to_bits(), reference_ieee_narrow(x, 8, 7)) << std::hexfloat << x;
  }
}

// A second, unrelated reference: the compiler's own binary16 type, whose
// conversions round once from f32 or f64; and for bf16 the classic
// add-and-truncate rounding of an f32 pattern. Every 4093rd f32 pattern.
TEST(HalfConversion, AgreesWithOtherConversionsOverF32Patterns) {
  for (std::uint64_t p = 0; p < (std::uint64_t{1} << 32); p += 4093) {
    const auto bits = static_cast<std::uint32_t>(p);
    const float x = std::bit_cast<float>(bits);
    if (std::isnan(x)) continue;
    const auto rounded = (bits + 0x7FFFu + ((bits >> 16) & 1u)) >> 16;
    ASSERT_EQ(bf16::from_f32(x).to_bits(), rounded) << std::hexfloat << x;
#ifdef __FLT16_MAX__
    ASSERT_EQ(f16::from_f32(x).to_bits(), std::bit_cast<std::uint16_t>(static_cast<_Float16>(x)))
        << std::hexfloat << x;
#endif
  }
}

#ifdef __FLT16_MAX__
TEST(HalfConversion, FromF64AgreesWithCompilerHalfType) {
  for (double x : sample_doubles(13)) {
    if (std::isnan(x)) continue;
    ASSERT_EQ(f16::from_f64(x).to_bits(), std::bit_cast<std::uint16_t>(static_cast<_Float16>(x)))
        << std::hexfloat << x;
  }
}
#endif

TEST(HalfConversion, EveryCodeWidensExactlyAndNarrowsBack) {
  for (std::uint32_t code = 0; code < 0x10000; ++code) {
    const auto bits = static_cast<std::uint16_t>(code);
    const f16 h = f16::from_bits(bits);
    const bf16 b = bf16::from_bits(bits);
    if (!h.is_nan()) {
      const std::uint32_t magnitude = code & 0x7FFF;
      const double expected =
          magnitude == 0x7C00 ? kInf : testing::decode_positive(magnitude, 5, 10);
      ASSERT_EQ(h.to_f64(), (code & 0x8000) ? -expected : expected) << code;
      ASSERT_EQ(std::signbit(h.to_f32()), (code & 0x8000) != 0);
      ASSERT_EQ(f16::from_f32(h.to_f32()).to_bits(), bits);
      ASSERT_EQ(f16::from_f64(h.to_f64()).to_bits(), bits);
    }
    if (!b.is_nan()) {
      ASSERT_EQ(std::bit_cast<std::uint32_t>(b.to_f32()), code << 16);
      ASSERT_EQ(bf16::from_f64(b.to_f64()).to_bits(), bits);
    }
  }
}

TEST(HalfValues, ComparisonsAreIeee) {
  EXPECT_EQ(f16::from_bits(0x0000), f16::from_bits(0x8000));
  EXPECT_NE(f16::nan(), f16::nan());
  EXPECT_LT(f16::from_f64(1.0), f16::from_f64(1.5));
  EXPECT_LT(bf16::neg_infinity(), bf16::min_value());
  EXPECT_EQ(bf16::from_bits(0x8000), bf16::zero());
  EXPECT_FALSE(bf16::nan() < bf16::one() || bf16::nan() >= bf16::one());
}

TEST(HalfValues, ArithmeticRoundsEachResult) {
  // 1 + 2^-11 is a tie in f16; 1 + 2^-8 in bf16.
  EXPECT_EQ((f16::one() + f16::from_f64(std::ldexp(1.0, -11))).to_bits(), 0x3C00);
  EXPECT_EQ((bf16::one() + bf16::from_f64(std::ldexp(1.0, -8))).to_bits(), 0x3F80);
  EXPECT_EQ((bf16::from_f64(3.0) * bf16::from_f64(1.0 / 3)).to_bits(), bf16::one().to_bits());
  EXPECT_EQ((f16::max_value() + f16::max_value()).to_bits(), 0x7C00);
  EXPECT_EQ((-f16::one()).to_bits(), 0xBC00);
  bf16 acc = bf16::zero();
  for (int i = 0; i < 300; ++i) acc += bf16::one();
  EXPECT_EQ(acc.to_f32(), 256.0f);  // 256 + 1 rounds back to 256 in bf16
}

TEST(HalfValues, LimitsAndSizes) {
  EXPECT_EQ(std::numeric_limits<f16>::max().to_f64(), 65504.0);
  EXPECT_EQ(std::numeric_limits<f16>::lowest().to_f64(), -65504.0);
  EXPECT_EQ(std::numeric_limits<f16>::denorm_min().to_f64(), std::ldexp(1.0, -24));
  EXPECT_EQ(std::numeric_limits<bf16>::min().to_f64(), std::ldexp(1.0, -126));
  EXPECT_EQ(bf16::max_value().to_f64(), 3.3895313892515355e38);
  f16 array[4] = {};
  EXPECT_EQ(sizeof array, 8u);
  EXPECT_EQ(array[3].to_bits(), 0);
}

struct PrintCase {
  std::uint16_t bits;
  const char* display;
  const char* debug;
};

TEST(HalfValues, PrintAsF32Digits) {
  const PrintCase f16_cases[] = {
      {0x3C00, "1", "1.0"},
      {0xB800, "-0.5", "-0.5"},
      {0x8000, "-0", "-0.0"},
      {0x7BFF, "65504", "65504.0"},
      {0x2E66, "0.099975586", "0.099975586"},
      {0x0001, "0.000000059604645", "5.9604645e-8"},
      {0x7C00, "inf", "inf"},
      {0xFC00, "-inf", "-inf"},
      {0x7E00, "NaN", "NaN"},
  };
  for (const auto& c : f16_cases) {
    const f16 v = f16::from_bits(c.bits);
    EXPECT_EQ(fmt::format("{}", v), c.display) << c.bits;
    EXPECT_EQ(debug(v), c.debug) << c.bits;
  }
  const PrintCase bf16_cases[] = {
      {0x3F80, "1", "1.0"},
      {0x3DCD, "0.100097656", "0.100097656"},
      {0x4B80, "16777216", "16777216.0"},
      {0x5F80, "18446744000000000000", "1.8446744e19"},
  };
  for (const auto& c : bf16_cases) {
    const bf16 v = bf16::from_bits(c.bits);
    EXPECT_EQ(fmt::format("{}", v), c.display) << c.bits;
    EXPECT_EQ(debug(v), c.debug) << c.bits;
  }
}

}  // namespace
}  // namespace npu_utils

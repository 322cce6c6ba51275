// The polynomials of erf_in_place. On [0, 0.5) erf(x) is x times a
// polynomial in x^2 (its odd series); on [0.5, 4), in quarters, the Taylor
// series about each quarter's centre, whose coefficients follow from erf's
// derivatives: d^n/dx^n erf(x) = 2 / sqrt(pi) (-1)^(n-1) H_(n-1)(x) e^(-x^2)
// (Hermite polynomials). From 4 on, erf(x) rounds to 1 in f32.
#include "npu-alu/src/erf_values.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "npu-alu/src/value_blocks.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#if defined(__x86_64__) || defined(__i386__)
#define OSKAVEL_ERF_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define OSKAVEL_ERF_CLONES
#endif

namespace npu_alu {

namespace {

constexpr int kOddTerms = 11;  // x^1 .. x^21: below 3e-16 of erf on [0, 0.5)
constexpr int kRows = 16;      // [0, 4) in quarters
constexpr int kTerms = 14;     // Taylor degree 13: the remainder below 1e-18 of erf
constexpr double kTwoOverRootPi = 1.1283791670955126;
// The f64 value is within this (relative) of the library's: a value whose
// interval of this width holds an f32 rounding boundary is left to it.
constexpr double kMargin = 1e-12;
// Row q serves |x| in [q / 4, (q + 1) / 4): rows 0 and 1 the odd series
// (|x| times a polynomial in x^2), the others the Taylor series about the
// quarter's centre c (a polynomial in |x| - c). A row holds its centre, its
// coefficients and a zero, 16 values: four lanes' rows are read as four
// vectors each and transposed, where reading each coefficient of each lane
// alone took most of a value's time.
constexpr int kRowValues = 16;
static_assert(1 + kTerms < kRowValues);

struct ErfSeries {
  alignas(64) double row[kRows][kRowValues];
};

ErfSeries make_series() {
  ErfSeries s{};
  double factorial = 1.0;
  for (int n = 0; n < kOddTerms; ++n) {
    if (n > 0) factorial *= n;
    const double a = (n % 2 == 0 ? 1.0 : -1.0) * kTwoOverRootPi / (factorial * (2 * n + 1));
    s.row[0][1 + n] = s.row[1][1 + n] = a;
  }
  for (int q = 2; q < kRows; ++q) {
    const double c = 0.125 + 0.25 * q;
    s.row[q][0] = c;
    const double slope = kTwoOverRootPi * std::exp(-c * c);
    s.row[q][1] = std::erf(c);
    // H_(n-1)(c) by H_(k+1) = 2c H_k - 2k H_(k-1), from H_0 = 1, H_1 = 2c.
    double h_before = 0.0, h = 1.0;
    factorial = 1.0;
    for (int n = 1; n < kTerms; ++n) {
      factorial *= n;
      s.row[q][1 + n] = (n % 2 == 1 ? 1.0 : -1.0) * slope * h / factorial;
      const double next = 2.0 * c * h - 2.0 * (n - 1) * h_before;
      h_before = h;
      h = next;
    }
  }
  return s;
}

using f32x4 = float __attribute__((vector_size(16)));
using i32x4 = std::int32_t __attribute__((vector_size(16)));
using f64x4 = double __attribute__((vector_size(32)));
using i64x4 = std::int64_t __attribute__((vector_size(32)));

// Values 4j .. 4j + 3 of the four lanes' rows r0 .. r3 as vectors
// out[0] .. out[3], each holding one value of every lane (a macro: a
// function taking the vectors would change its ABI outside the AVX2 clone).
#define OSKAVEL_ERF_TRANSPOSE(r0, r1, r2, r3, j, out)              \
  do {                                                             \
    f64x4 b0, b1, b2, b3;                                          \
    std::memcpy(&b0, (r0) + 4 * (j), sizeof b0);                   \
    std::memcpy(&b1, (r1) + 4 * (j), sizeof b1);                   \
    std::memcpy(&b2, (r2) + 4 * (j), sizeof b2);                   \
    std::memcpy(&b3, (r3) + 4 * (j), sizeof b3);                   \
    const f64x4 t0 = __builtin_shuffle(b0, b1, i64x4{0, 4, 2, 6}); \
    const f64x4 t1 = __builtin_shuffle(b0, b1, i64x4{1, 5, 3, 7}); \
    const f64x4 t2 = __builtin_shuffle(b2, b3, i64x4{0, 4, 2, 6}); \
    const f64x4 t3 = __builtin_shuffle(b2, b3, i64x4{1, 5, 3, 7}); \
    (out)[0] = __builtin_shuffle(t0, t2, i64x4{0, 1, 4, 5});       \
    (out)[1] = __builtin_shuffle(t1, t3, i64x4{0, 1, 4, 5});       \
    (out)[2] = __builtin_shuffle(t0, t2, i64x4{2, 3, 6, 7});       \
    (out)[3] = __builtin_shuffle(t1, t3, i64x4{2, 3, 6, 7});       \
  } while (false)

// The results of `count` (a multiple of 8) values into `out` (which may be
// `in`) where the polynomials decide them; `undecided` marks the others
// (-1), whose inputs `out` keeps; whether any is undecided. Four values to a
// vector, each polynomial in Estrin's order (its own rounding is within the
// margin as well).
OSKAVEL_ERF_CLONES bool erf_block(const ErfSeries& s, const float* in, std::size_t count,
                                  float* out, std::int32_t* undecided) {
  const f64x4 zero = {0.0, 0.0, 0.0, 0.0}, one = {1.0, 1.0, 1.0, 1.0};
  const f32x4 one_f = {1.0f, 1.0f, 1.0f, 1.0f};
  i32x4 any = {0, 0, 0, 0};
  // Two groups of four values a step, stage by stage: their chains of
  // dependent operations overlap.
  constexpr int kGroups = 2;
  for (std::size_t i = 0; i < count; i += 4 * kGroups) {
    f32x4 x[kGroups];
    f64x4 a[kGroups], v[kGroups], p[kGroups];
    i64x4 inside[kGroups], odd[kGroups];
    f64x4 lane[kGroups][kRowValues];
    for (int g = 0; g < kGroups; ++g) {
      std::memcpy(&x[g], in + i + 4 * g, sizeof x[g]);
      const f64x4 d = __builtin_convertvector(x[g], f64x4);
      // |x| (-0 stays -0, whose products keep its sign right).
      a[g] = d < zero ? -d : d;
      inside[g] = a[g] < 4.0 * one;  // not NaN either
      // Values past 4 and NaN take row 0; their results are replaced.
      const i32x4 q = __builtin_convertvector((inside[g] ? a[g] : zero) * 4.0, i32x4);
      odd[g] = __builtin_convertvector(q < 2, i64x4);
      // lane[0]: the centres; lane[1 + n]: coefficient n.
      for (int j = 0; j < kRowValues / 4; ++j)
        OSKAVEL_ERF_TRANSPOSE(s.row[q[0]], s.row[q[1]], s.row[q[2]], s.row[q[3]], j,
                              lane[g] + 4 * j);
    }
    for (int g = 0; g < kGroups; ++g) {
      v[g] = odd[g] ? a[g] * a[g] : a[g] - lane[g][0];
      f64x4 e[kTerms / 2];
      for (int k = 0; k < kTerms / 2; ++k) e[k] = lane[g][1 + 2 * k] + lane[g][2 + 2 * k] * v[g];
      const f64x4 v2 = v[g] * v[g], v4 = v2 * v2, v8 = v4 * v4;
      const f64x4 f0 = e[0] + e[1] * v2, f1 = e[2] + e[3] * v2, f2 = e[4] + e[5] * v2;
      p[g] = (f0 + f1 * v4) + (f2 + e[6] * v4) * v8;
    }
    for (int g = 0; g < kGroups; ++g) {
      const f64x4 y = odd[g] ? a[g] * p[g] : p[g];
      const f32x4 below = __builtin_convertvector(y - y * kMargin, f32x4);
      const f32x4 above = __builtin_convertvector(y + y * kMargin, f32x4);
      const i32x4 inside32 = __builtin_convertvector(inside[g], i32x4);
      const f32x4 magnitude = inside32 ? below : one_f;
      // x's sign on the magnitude (erf(-0) is -0).
      const i32x4 bits = std::bit_cast<i32x4>(magnitude) |
                         (std::bit_cast<i32x4>(x[g]) & std::numeric_limits<std::int32_t>::min());
      const i32x4 open = (inside32 & (below != above)) | (x[g] != x[g]);
      // An undecided value keeps its input, for the library.
      const i32x4 kept = open ? std::bit_cast<i32x4>(x[g]) : bits;
      std::memcpy(out + i + 4 * g, &kept, sizeof kept);
      std::memcpy(undecided + i + 4 * g, &open, sizeof open);
      any |= open;
    }
  }
  return (any[0] | any[1] | any[2] | any[3]) != 0;
}

#undef OSKAVEL_ERF_TRANSPOSE

}  // namespace

void erf_in_place(std::span<float> values) {
  static const ErfSeries series = make_series();
  in_blocks(
      values,
      [](float* at, std::size_t count, std::int32_t* undecided) {
        return erf_block(series, at, count, at, undecided);
      },
      [](float x) { return static_cast<float>(std::erf(static_cast<double>(x))); });
}

namespace {

// expf as the C library computes it where it runs with fused multiply-adds
// (its x86-64 build for machines with FMA): x / ln 2 in 32nds split as
// k + r, 2^(k / 32) from a table of 2^(i / 32) (its exponent bits less i /
// 32, so that k's bits add in), 2^(r / 32) by a cubic, every step in f64.
// The order of its steps and which of them are fused are the library's;
// over every f32 it gives the library's result bit for bit.
constexpr std::uint64_t kExpTable[32] = {
    0x3ff0000000000000, 0x3fefd9b0d3158574, 0x3fefb5586cf9890f, 0x3fef9301d0125b51,
    0x3fef72b83c7d517b, 0x3fef54873168b9aa, 0x3fef387a6e756238, 0x3fef1e9df51fdee1,
    0x3fef06fe0a31b715, 0x3feef1a7373aa9cb, 0x3feedea64c123422, 0x3feece086061892d,
    0x3feebfdad5362a27, 0x3feeb42b569d4f82, 0x3feeab07dd485429, 0x3feea47eb03a5585,
    0x3feea09e667f3bcd, 0x3fee9f75e8ec5f74, 0x3feea11473eb0187, 0x3feea589994cce13,
    0x3feeace5422aa0db, 0x3feeb737b0cdc5e5, 0x3feec49182a3f090, 0x3feed503b23e255d,
    0x3feee89f995ad3ad, 0x3feeff76f2fb5e47, 0x3fef199bdd85529c, 0x3fef3720dcef9069,
    0x3fef5818dcfba487, 0x3fef7c97337b9b5f, 0x3fefa4afa2a490da, 0x3fefd0765b6e4540};
constexpr double kInvLn2In32nds = 0x1.71547652b82fep+0 * 32;
constexpr double kExpC0 = 0x1.c6af84b912394p-5 / 32 / 32 / 32;
constexpr double kExpC1 = 0x1.ebfce50fac4f3p-3 / 32 / 32;
constexpr double kExpC2 = 0x1.62e42ff0c52d6p-1 / 32;
constexpr double kExpShift = 0x1.8p+52;

#if defined(__x86_64__)
#define OSKAVEL_FUSED_EXP 1
// Four values a step, the last few by the library itself. Where the library
// guards its range, the same results: +0 below log(2^-150) (-inf too),
// infinity above log(2^128), x + x for a NaN (its payload, quiet).
__attribute__((target("avx2,fma"))) void fused_exp(float* values, std::size_t count) {
  const __m256d inv = _mm256_set1_pd(kInvLn2In32nds), shift = _mm256_set1_pd(kExpShift);
  const __m256d c0 = _mm256_set1_pd(kExpC0), c1 = _mm256_set1_pd(kExpC1);
  const __m256d c2 = _mm256_set1_pd(kExpC2), one = _mm256_set1_pd(1.0);
  const __m128 lowest = _mm_set1_ps(-0x1.9fe368p6f), highest = _mm_set1_ps(0x1.62e42ep6f);
  const __m128 infinity = _mm_set1_ps(std::numeric_limits<float>::infinity());
  const __m256i low = _mm256_set1_epi64x(31);
  const auto* table = reinterpret_cast<const long long*>(kExpTable);
  std::size_t k = 0;
  for (; k + 4 <= count; k += 4) {
    const __m128 x = _mm_loadu_ps(values + k);
    const __m256d xd = _mm256_cvtps_pd(x);
    __m256d kd = _mm256_fmadd_pd(inv, xd, shift);
    const __m256i ki = _mm256_castpd_si256(kd);
    kd = _mm256_sub_pd(kd, shift);
    const __m256d r = _mm256_fmsub_pd(inv, xd, kd);
    const __m256i t = _mm256_add_epi64(_mm256_i64gather_epi64(table, _mm256_and_si256(ki, low), 8),
                                       _mm256_slli_epi64(ki, 47));
    const __m256d z = _mm256_fmadd_pd(c0, r, c1);
    const __m256d r2 = _mm256_mul_pd(r, r);
    __m256d y = _mm256_fmadd_pd(c2, r, one);
    y = _mm256_fmadd_pd(z, r2, y);
    y = _mm256_mul_pd(y, _mm256_castsi256_pd(t));
    __m128 e = _mm_andnot_ps(_mm_cmplt_ps(x, lowest), _mm256_cvtpd_ps(y));
    e = _mm_blendv_ps(e, infinity, _mm_cmpgt_ps(x, highest));
    e = _mm_blendv_ps(e, _mm_add_ps(x, x), _mm_cmpunord_ps(x, x));
    _mm_storeu_ps(values + k, e);
  }
  for (; k < count; ++k) values[k] = std::exp(values[k]);
}

// Whether the library's expf is the fused one: its results on values where
// the fused and the plain orders round apart, and on a spread of others.
bool library_exp_is_fused() {
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) return false;
  std::vector<float> probes = {0x1.04845ep+5f, -0x1.f8cbb2p+5f, -0.0f,  0x1.fffffep-1f,
                               -0x1.9fe368p6f, 0x1.62e42ep6f,   -1e30f, 1e30f};
  for (std::uint32_t p = 0; p < 0x7f80'0000u; p += 0x10'0001u) {
    probes.push_back(std::bit_cast<float>(p));
    probes.push_back(std::bit_cast<float>(p | 0x8000'0000u));
  }
  std::vector<float> ours = probes;
  fused_exp(ours.data(), ours.size());
  for (std::size_t i = 0; i < probes.size(); ++i)
    if (std::bit_cast<std::uint32_t>(ours[i]) != std::bit_cast<std::uint32_t>(std::exp(probes[i])))
      return false;
  return true;
}
#endif

}  // namespace

bool exp_in_vectors() {
#if defined(OSKAVEL_FUSED_EXP)
  static const bool fused = library_exp_is_fused();
  return fused;
#else
  return false;
#endif
}

void exp_in_place(std::span<float> values) {
#if defined(OSKAVEL_FUSED_EXP)
  if (exp_in_vectors()) return fused_exp(values.data(), values.size());
#endif
  for (float& v : values) v = std::exp(v);
}

}  // namespace npu_alu

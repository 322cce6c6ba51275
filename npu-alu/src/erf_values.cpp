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
// Values go through in blocks: the polynomials for a whole block, then the
// library for the values they left undecided.
constexpr std::size_t kBlock = 256;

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
  alignas(32) float tail[kBlock];
  alignas(32) std::int32_t undecided[kBlock];
  for (std::size_t first = 0; first < values.size(); first += kBlock) {
    const std::size_t count = std::min(kBlock, values.size() - first);
    float* block = values.data() + first;
    // Whole blocks in place, the last (a part of one) through a padded copy.
    const std::size_t padded = (count + 7) / 8 * 8;
    float* at = block;
    if (padded != count) {
      std::copy_n(block, count, tail);
      std::fill(tail + count, tail + padded, 0.0f);
      at = tail;
    }
    const bool open = erf_block(series, at, padded, at, undecided);
    if (at == tail) std::copy_n(tail, count, block);
    if (!open) continue;
    for (std::size_t i = 0; i < count; ++i)
      if (undecided[i] != 0) block[i] = static_cast<float>(std::erf(static_cast<double>(block[i])));
  }
}

}  // namespace npu_alu

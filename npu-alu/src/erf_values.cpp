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
// quarter's centre c (a polynomial in |x| - c).
struct ErfSeries {
  double centre[kRows];
  double coefficient[kTerms][kRows];
};

ErfSeries make_series() {
  ErfSeries s{};
  double factorial = 1.0;
  for (int n = 0; n < kOddTerms; ++n) {
    if (n > 0) factorial *= n;
    const double a = (n % 2 == 0 ? 1.0 : -1.0) * kTwoOverRootPi / (factorial * (2 * n + 1));
    s.coefficient[n][0] = s.coefficient[n][1] = a;
  }
  for (int q = 2; q < kRows; ++q) {
    const double c = 0.125 + 0.25 * q;
    s.centre[q] = c;
    const double slope = kTwoOverRootPi * std::exp(-c * c);
    s.coefficient[0][q] = std::erf(c);
    // H_(n-1)(c) by H_(k+1) = 2c H_k - 2k H_(k-1), from H_0 = 1, H_1 = 2c.
    double h_before = 0.0, h = 1.0;
    factorial = 1.0;
    for (int n = 1; n < kTerms; ++n) {
      factorial *= n;
      s.coefficient[n][q] = (n % 2 == 1 ? 1.0 : -1.0) * slope * h / factorial;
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

// Coefficient row `row` of four rows, lane by lane (a macro: a function
// returning the vector would change its ABI outside the AVX2 clone).
#define OSKAVEL_ERF_LANES(row, q) (f64x4{(row)[q[0]], (row)[q[1]], (row)[q[2]], (row)[q[3]]})

// The results of `count` (a multiple of 4) values where the polynomials
// decide them; `undecided` marks the others (-1). Four values at a time,
// each polynomial in Estrin's order (its own rounding is within the margin
// as well).
OSKAVEL_ERF_CLONES void erf_block(const ErfSeries& s, const float* in, std::size_t count,
                                  float* out, std::int32_t* undecided) {
  const f64x4 zero = {0.0, 0.0, 0.0, 0.0}, one = {1.0, 1.0, 1.0, 1.0};
  const f32x4 one_f = {1.0f, 1.0f, 1.0f, 1.0f};
  for (std::size_t i = 0; i < count; i += 4) {
    f32x4 x;
    std::memcpy(&x, in + i, sizeof x);
    const f64x4 d = __builtin_convertvector(x, f64x4);
    // |x| (-0 stays -0, whose products keep its sign right).
    const f64x4 a = d < zero ? -d : d;
    const i64x4 inside = a < 4.0 * one;  // not NaN either
    // Values past 4 and NaN take row 0; their results are replaced.
    const i32x4 q = __builtin_convertvector((inside ? a : zero) * 4.0, i32x4);
    const i64x4 odd = __builtin_convertvector(q < 2, i64x4);
    const f64x4 v = odd ? a * a : a - OSKAVEL_ERF_LANES(s.centre, q);
    f64x4 e[kTerms / 2];
    for (int k = 0; k < kTerms / 2; ++k)
      e[k] = OSKAVEL_ERF_LANES(s.coefficient[2 * k], q) +
             OSKAVEL_ERF_LANES(s.coefficient[2 * k + 1], q) * v;
    const f64x4 v2 = v * v, v4 = v2 * v2, v8 = v4 * v4;
    const f64x4 f0 = e[0] + e[1] * v2, f1 = e[2] + e[3] * v2, f2 = e[4] + e[5] * v2;
    const f64x4 p = (f0 + f1 * v4) + (f2 + e[6] * v4) * v8;
    const f64x4 y = odd ? a * p : p;
    const f32x4 below = __builtin_convertvector(y - y * kMargin, f32x4);
    const f32x4 above = __builtin_convertvector(y + y * kMargin, f32x4);
    const i32x4 inside32 = __builtin_convertvector(inside, i32x4);
    const f32x4 magnitude = inside32 ? below : one_f;
    // x's sign on the magnitude (erf(-0) is -0).
    const i32x4 bits = std::bit_cast<i32x4>(magnitude) |
                       (std::bit_cast<i32x4>(x) & std::numeric_limits<std::int32_t>::min());
    std::memcpy(out + i, &bits, sizeof bits);
    const i32x4 open = (inside32 & (below != above)) | (x != x);
    std::memcpy(undecided + i, &open, sizeof open);
  }
}

#undef OSKAVEL_ERF_LANES

}  // namespace

void erf_in_place(std::span<float> values) {
  static const ErfSeries series = make_series();
  alignas(32) float in[kBlock], out[kBlock];
  alignas(32) std::int32_t undecided[kBlock];
  for (std::size_t first = 0; first < values.size(); first += kBlock) {
    const std::size_t count = std::min(kBlock, values.size() - first);
    float* block = values.data() + first;
    std::copy_n(block, count, in);
    const std::size_t padded = (count + 3) / 4 * 4;
    std::fill(in + count, in + padded, 0.0f);
    erf_block(series, in, padded, out, undecided);
    std::copy_n(out, count, block);
    for (std::size_t i = 0; i < count; ++i)
      if (undecided[i] != 0) block[i] = static_cast<float>(std::erf(static_cast<double>(in[i])));
  }
}

}  // namespace npu_alu

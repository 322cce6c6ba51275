// exp in f64 vectors: x / (ln 2 / 32) rounded to k, r = x - k ln 2 / 32 in
// two parts (the first product exact), e^r by its Taylor polynomial of
// degree 6 (|r| below 0.0109: the remainder below 4e-18), times 2^(k / 32)
// from a table of 2^(i / 32) with k / 32's integer part added to its
// exponent bits. Each step rounds within a few units in the last place, so
// the value lies within 1e-15 of the library's (itself within one unit);
// the rules' values built on it are then within 1e-12 (relative) of the
// rule's own, or of the widened margin where a rule subtracts 1.
#include "npu-alu/src/unary_values.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "npu-alu/src/value_blocks.h"

#if defined(__x86_64__) || defined(__SSE2__)
#include <immintrin.h>
#endif

#if defined(__x86_64__) || defined(__i386__)
#define OSKAVEL_UNARY_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define OSKAVEL_UNARY_CLONES
#endif

namespace npu_alu {

namespace {

// Four values to a vector: an f64 register of the AVX2 clone (eight, in
// pairs of its registers, ran at half the speed).
constexpr int kLanes = 4;
using f32v = float __attribute__((vector_size(4 * kLanes)));
using i32v = std::int32_t __attribute__((vector_size(4 * kLanes)));
using f64v = double __attribute__((vector_size(8 * kLanes)));
using i64v = std::int64_t __attribute__((vector_size(8 * kLanes)));

// The rule's value is within this (relative) of the rule's own: a value
// whose interval of this width holds an f32 rounding boundary is left to it.
constexpr double kMargin = 1e-12;
// Where exp(x) - 1 (or exp(2x) - 1) is below this, its digits are those of
// the library's exp alone: the rule decides.
constexpr double kLeastDifference = 0x1p-40;
// Arguments of exp beyond this (and NaN) are left to the rule: the vectors
// build no infinities nor subnormal values.
constexpr double kRange = 700.0;

constexpr double kInvStep = 0x1.71547652b82fep+0 * 32;  // 32 / ln 2
// ln 2 / 32 as a part of 32 bits (whose products with k below 2^16 are
// exact) and the rest.
constexpr double kStepHigh = 0x1.62e42feep-1 / 32;
constexpr double kStepLow = 0x1.a39ef35793c76p-33 / 32;
constexpr double kShift = 0x1.8p+52;

struct ExpTable {
  alignas(64) std::uint64_t bits[32];
};

ExpTable make_exp_table() {
  ExpTable t{};
  for (int i = 0; i < 32; ++i) t.bits[i] = std::bit_cast<std::uint64_t>(std::exp2(i / 32.0));
  return t;
}

const ExpTable& exp_table() {
  static const ExpTable table = make_exp_table();
  return table;
}

// exp(d) for |d| <= kRange (a reference: a function taking the vectors by
// value would change its ABI outside the AVX2 clone).
__attribute__((always_inline)) inline void exp_lanes(const ExpTable& t, const f64v& d, f64v& out) {
  f64v kd = d * kInvStep + kShift;
  const i64v ki = __builtin_bit_cast(i64v, kd);
  kd = kd - kShift;
  const f64v r = (d - kd * kStepHigh) - kd * kStepLow;
  f64v p = (f64v{} + 1.0 / 720);
  p = p * r + 1.0 / 120;
  p = p * r + 1.0 / 24;
  p = p * r + 1.0 / 6;
  p = p * r + 0.5;
  p = p * r + 1.0;
  p = p * r + 1.0;
  const i64v i = ki & 31;
  const i64v k = ki - std::bit_cast<std::int64_t>(kShift);
  i64v table;
  for (int lane = 0; lane < kLanes; ++lane)
    table[lane] = static_cast<std::int64_t>(t.bits[i[lane]]);
  const f64v scale = __builtin_bit_cast(f64v, table + ((k >> 5) << 52));
  out = p * scale;
}

// One rule's value `y` of a vector of f32 values `x`, its margin `m` (relative)
// and where it cannot decide (`open`).
template <UnaryRule R>
__attribute__((always_inline)) inline void rule_lanes(const ExpTable& t, const f32v& x,
                                                      double alpha, f64v& y, f64v& m, i64v& open) {
  const f64v d = __builtin_convertvector(x, f64v);
  const f64v zero = (f64v{} + 0.0);
  if constexpr (R == UnaryRule::Tanh) {
    // exp(2x): x + x is exact.
    const i64v inside = (d >= -kRange / 2) & (d <= kRange / 2);
    const f64v in = inside ? d : zero;
    f64v e;
    exp_lanes(t, in + in, e);
    const f64v below = e - 1.0;
    const f64v size = below < 0.0 ? -below : below;
    y = below / (e + 1.0);
    m = kMargin * (1.0 + e / size);
    open = ~inside | (size < kLeastDifference);
  } else if constexpr (R == UnaryRule::Elu) {
    // x itself from 0 on; NaN is the rule's.
    const i64v negative = d < 0.0;
    const i64v inside = d >= -kRange;
    f64v e;
    exp_lanes(t, negative & inside ? d : zero, e);
    const f64v below = e - 1.0;
    const f64v size = below < 0.0 ? -below : below;
    y = negative ? below * alpha : d;
    m = negative ? kMargin * (1.0 + e / size) : zero;
    open = ~inside | (negative & (size < kLeastDifference));
  } else {
    const i64v inside = (d >= -kRange) & (d <= kRange);
    f64v e;
    exp_lanes(t, inside ? d : zero, e);
    if constexpr (R == UnaryRule::Exp) {
      y = e;
    } else if constexpr (R == UnaryRule::Sigmoid) {
      y = e / (e + 1.0);
    } else {
      static_assert(R == UnaryRule::Silu);
      y = e / (e + 1.0) * d;
    }
    m = (f64v{} + kMargin);
    open = ~inside;
  }
}

inline bool any_set(const i32v& v) {
  std::int32_t all = 0;
  for (int lane = 0; lane < kLanes; ++lane) all |= v[lane];
  return all != 0;
}

// Rounds the values `y` within `m` to f32 where the whole interval
// rounds alike (an open value keeps its input, for the rule); `any` gains
// the open ones.
__attribute__((always_inline)) inline void decide_lanes(const f32v& x, const f64v& y, const f64v& m,
                                                        const i64v& open_already, float* out,
                                                        std::int32_t* undecided, i32v& any) {
  const f64v reach = y * m;
  const f32v below = __builtin_convertvector(y - reach, f32v);
  const f32v above = __builtin_convertvector(y + reach, f32v);
  // NaN bounds compare unequal: open too.
  const i32v open = __builtin_convertvector(open_already, i32v) | (below != above);
  // y itself: a zero's sign is its own (y - y m is +0).
  const f32v rounded = __builtin_convertvector(y, f32v);
  const i32v kept = open ? __builtin_bit_cast(i32v, x) : __builtin_bit_cast(i32v, rounded);
  std::memcpy(out, &kept, sizeof kept);
  std::memcpy(undecided, &open, sizeof open);
  any |= open;
}

// `count` (a multiple of 2 kLanes) values of `in` into `out` (which may be `in`),
// two groups a step (their chains overlap); whether any is open.
template <UnaryRule R>
__attribute__((always_inline)) inline bool rule_block(const ExpTable& t, const float* in,
                                                      std::size_t count, double alpha, float* out,
                                                      std::int32_t* undecided) {
  i32v any = {};
  for (std::size_t i = 0; i < count; i += 2 * kLanes) {
    f32v x[2];
    f64v y[2], m[2];
    i64v open[2];
    for (int g = 0; g < 2; ++g) {
      std::memcpy(&x[g], in + i + kLanes * g, sizeof x[g]);
      rule_lanes<R>(t, x[g], alpha, y[g], m[g], open[g]);
    }
    for (int g = 0; g < 2; ++g)
      decide_lanes(x[g], y[g], m[g], open[g], out + i + kLanes * g, undecided + i + kLanes * g,
                   any);
  }
  return any_set(any);
}

using Block = bool (*)(const ExpTable&, const float*, std::size_t, double, float*, std::int32_t*);

#define OSKAVEL_RULE_BLOCK(name, rule)                                                  \
  OSKAVEL_UNARY_CLONES bool name(const ExpTable& t, const float* in, std::size_t count, \
                                 double alpha, float* out, std::int32_t* undecided) {   \
    return rule_block<UnaryRule::rule>(t, in, count, alpha, out, undecided);            \
  }
OSKAVEL_RULE_BLOCK(sigmoid_block, Sigmoid)
OSKAVEL_RULE_BLOCK(silu_block, Silu)
OSKAVEL_RULE_BLOCK(tanh_block, Tanh)
OSKAVEL_RULE_BLOCK(exp_block, Exp)
OSKAVEL_RULE_BLOCK(elu_block, Elu)
#undef OSKAVEL_RULE_BLOCK

// b^n for `count` (a multiple of 2 kLanes) bases, squarings and products from the
// lowest bit of n up; decided as the rules' values are.
OSKAVEL_UNARY_CLONES bool power_block(const float* in, std::size_t count, int n, float* out,
                                      std::int32_t* undecided) {
  i32v any = {};
  for (std::size_t i = 0; i < count; i += 2 * kLanes) {
    for (int g = 0; g < 2; ++g) {
      f32v x;
      std::memcpy(&x, in + i + kLanes * g, sizeof x);
      f64v square = __builtin_convertvector(x, f64v);
      f64v y = (f64v{} + 1.0);
      for (int rest = n; rest != 0; rest >>= 1) {
        if ((rest & 1) != 0) y = y * square;
        if (rest > 1) square = square * square;
      }
      const i64v none = {};
      decide_lanes(x, y, (f64v{} + kMargin), none, out + i + kLanes * g, undecided + i + kLanes * g,
                   any);
    }
  }
  return any_set(any);
}

#if defined(__x86_64__)
// The same steps eight values to a vector on machines with AVX-512 (F, DQ
// and VL), where the vector types' code of the AVX2 clone, widened to
// eight lanes, took longer than four: the table is read by two permutes,
// the polynomial's steps fused (its value only has to lie within the
// margin), the decisions made in mask registers.
#define OSKAVEL_AVX512 __attribute__((target("avx512f,avx512dq,avx512vl")))
#define OSKAVEL_AVX512_INLINE OSKAVEL_AVX512 __attribute__((always_inline)) inline

struct Wide {
  __m512i part[4];  // the table's entries 0-7, 8-15, 16-23, 24-31
};

OSKAVEL_AVX512_INLINE void load_wide(const ExpTable& t, Wide& w) {
  for (int j = 0; j < 4; ++j) w.part[j] = _mm512_load_si512(t.bits + 8 * j);
}

OSKAVEL_AVX512_INLINE __m512d exp_wide(const Wide& t, __m512d d) {
  const __m512d shift = _mm512_set1_pd(kShift);
  __m512d kd = _mm512_add_pd(_mm512_mul_pd(d, _mm512_set1_pd(kInvStep)), shift);
  const __m512i ki = _mm512_castpd_si512(kd);
  kd = _mm512_sub_pd(kd, shift);
  const __m512d r = _mm512_sub_pd(_mm512_sub_pd(d, _mm512_mul_pd(kd, _mm512_set1_pd(kStepHigh))),
                                  _mm512_mul_pd(kd, _mm512_set1_pd(kStepLow)));
  __m512d p = _mm512_set1_pd(1.0 / 720);
  for (const double c : {1.0 / 120, 1.0 / 24, 1.0 / 6, 0.5, 1.0, 1.0})
    p = _mm512_fmadd_pd(p, r, _mm512_set1_pd(c));
  const __m512i low_bits = _mm512_permutex2var_epi64(t.part[0], ki, t.part[1]);
  const __m512i high_bits = _mm512_permutex2var_epi64(t.part[2], ki, t.part[3]);
  const __mmask8 upper = _mm512_test_epi64_mask(ki, _mm512_set1_epi64(16));
  const __m512i table = _mm512_mask_blend_epi64(upper, low_bits, high_bits);
  const __m512i k = _mm512_sub_epi64(ki, _mm512_set1_epi64(std::bit_cast<std::int64_t>(kShift)));
  const __m512i scale = _mm512_add_epi64(
      table, _mm512_maskz_slli_epi64(0xFF, _mm512_maskz_srai_epi64(0xFF, k, 5), 52));
  return _mm512_mul_pd(p, _mm512_castsi512_pd(scale));
}

// Of eight f32 values `x`, the rule's values `y`, their margin `m` and
// where the rule decides; as rule_lanes.
template <UnaryRule R>
OSKAVEL_AVX512_INLINE __mmask8 rule_wide(const Wide& t, __m256 x, double alpha, __m512d& y,
                                         __m512d& m) {
  const __m512d d = _mm512_maskz_cvtps_pd(0xFF, x);
  const __m512d one = _mm512_set1_pd(1.0);
  const __m512d margin = _mm512_set1_pd(kMargin);
  const __m512d least = _mm512_set1_pd(kLeastDifference);
  if constexpr (R == UnaryRule::Tanh) {
    const __mmask8 inside = _mm512_cmp_pd_mask(d, _mm512_set1_pd(-kRange / 2), _CMP_GE_OQ) &
                            _mm512_cmp_pd_mask(d, _mm512_set1_pd(kRange / 2), _CMP_LE_OQ);
    const __m512d in = _mm512_maskz_mov_pd(inside, d);
    const __m512d e = exp_wide(t, _mm512_add_pd(in, in));
    const __m512d below = _mm512_sub_pd(e, one);
    const __m512d size = _mm512_abs_pd(below);
    y = _mm512_div_pd(below, _mm512_add_pd(e, one));
    m = _mm512_mul_pd(margin, _mm512_add_pd(one, _mm512_div_pd(e, size)));
    return static_cast<__mmask8>(~inside | _mm512_cmp_pd_mask(size, least, _CMP_LT_OQ));
  } else if constexpr (R == UnaryRule::Elu) {
    const __mmask8 negative = _mm512_cmp_pd_mask(d, _mm512_setzero_pd(), _CMP_LT_OQ);
    const __mmask8 inside = _mm512_cmp_pd_mask(d, _mm512_set1_pd(-kRange), _CMP_GE_OQ);
    const __m512d e = exp_wide(t, _mm512_maskz_mov_pd(negative & inside, d));
    const __m512d below = _mm512_sub_pd(e, one);
    const __m512d size = _mm512_abs_pd(below);
    y = _mm512_mask_mov_pd(d, negative, _mm512_mul_pd(below, _mm512_set1_pd(alpha)));
    m = _mm512_maskz_mov_pd(negative,
                            _mm512_mul_pd(margin, _mm512_add_pd(one, _mm512_div_pd(e, size))));
    return static_cast<__mmask8>(~inside |
                                 (negative & _mm512_cmp_pd_mask(size, least, _CMP_LT_OQ)));
  } else {
    const __mmask8 inside = _mm512_cmp_pd_mask(d, _mm512_set1_pd(-kRange), _CMP_GE_OQ) &
                            _mm512_cmp_pd_mask(d, _mm512_set1_pd(kRange), _CMP_LE_OQ);
    const __m512d e = exp_wide(t, _mm512_maskz_mov_pd(inside, d));
    if constexpr (R == UnaryRule::Exp) {
      y = e;
    } else if constexpr (R == UnaryRule::Sigmoid) {
      y = _mm512_div_pd(e, _mm512_add_pd(e, one));
    } else {
      static_assert(R == UnaryRule::Silu);
      y = _mm512_mul_pd(_mm512_div_pd(e, _mm512_add_pd(e, one)), d);
    }
    m = margin;
    return static_cast<__mmask8>(~inside);
  }
}

// As decide_lanes, eight values; the open ones' mask.
OSKAVEL_AVX512_INLINE __mmask8 decide_wide(__m256 x, __m512d y, __m512d m, __mmask8 open,
                                           float* out, std::int32_t* undecided) {
  const __m512d reach = _mm512_mul_pd(y, m);
  const __m256 below = _mm512_maskz_cvtpd_ps(0xFF, _mm512_sub_pd(y, reach));
  const __m256 above = _mm512_maskz_cvtpd_ps(0xFF, _mm512_add_pd(y, reach));
  // NaN bounds compare unequal: open too.
  open |= static_cast<__mmask8>(~_mm256_cmp_ps_mask(below, above, _CMP_EQ_OQ));
  _mm256_storeu_ps(out, _mm256_mask_blend_ps(open, _mm512_maskz_cvtpd_ps(0xFF, y), x));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(undecided), _mm256_movm_epi32(open));
  return open;
}

template <UnaryRule R>
OSKAVEL_AVX512_INLINE bool rule_block_wide(const ExpTable& table, const float* in,
                                           std::size_t count, double alpha, float* out,
                                           std::int32_t* undecided) {
  Wide t;
  load_wide(table, t);
  __mmask8 any = 0;
  for (std::size_t i = 0; i < count; i += 16) {
    __m256 x[2];
    __m512d y[2], m[2];
    __mmask8 open[2];
    for (int g = 0; g < 2; ++g) {
      x[g] = _mm256_loadu_ps(in + i + 8 * g);
      open[g] = rule_wide<R>(t, x[g], alpha, y[g], m[g]);
    }
    for (int g = 0; g < 2; ++g)
      any |= decide_wide(x[g], y[g], m[g], open[g], out + i + 8 * g, undecided + i + 8 * g);
  }
  return any != 0;
}

#define OSKAVEL_RULE_BLOCK(name, rule)                                                          \
  OSKAVEL_AVX512 bool name(const ExpTable& t, const float* in, std::size_t count, double alpha, \
                           float* out, std::int32_t* undecided) {                               \
    return rule_block_wide<UnaryRule::rule>(t, in, count, alpha, out, undecided);               \
  }
OSKAVEL_RULE_BLOCK(sigmoid_wide, Sigmoid)
OSKAVEL_RULE_BLOCK(silu_wide, Silu)
OSKAVEL_RULE_BLOCK(tanh_wide, Tanh)
OSKAVEL_RULE_BLOCK(exp_wide_block, Exp)
OSKAVEL_RULE_BLOCK(elu_wide, Elu)
#undef OSKAVEL_RULE_BLOCK

OSKAVEL_AVX512 bool power_wide(const float* in, std::size_t count, int n, float* out,
                               std::int32_t* undecided) {
  __mmask8 any = 0;
  for (std::size_t i = 0; i < count; i += 8) {
    const __m256 x = _mm256_loadu_ps(in + i);
    __m512d square = _mm512_maskz_cvtps_pd(0xFF, x);
    __m512d y = _mm512_set1_pd(1.0);
    for (int rest = n; rest != 0; rest >>= 1) {
      if ((rest & 1) != 0) y = _mm512_mul_pd(y, square);
      if (rest > 1) square = _mm512_mul_pd(square, square);
    }
    any |= decide_wide(x, y, _mm512_set1_pd(kMargin), 0, out + i, undecided + i);
  }
  return any != 0;
}

bool wide_vectors() {
  static const bool wide = __builtin_cpu_supports("avx512f") &&
                           __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
  return wide;
}
#endif

Block block_of(UnaryRule rule) {
#if defined(__x86_64__)
  if (wide_vectors()) {
    switch (rule) {
      case UnaryRule::Sigmoid:
        return sigmoid_wide;
      case UnaryRule::Silu:
        return silu_wide;
      case UnaryRule::Tanh:
        return tanh_wide;
      case UnaryRule::Exp:
        return exp_wide_block;
      case UnaryRule::Elu:
        return elu_wide;
      default:
        return nullptr;
    }
  }
#endif
  switch (rule) {
    case UnaryRule::Sigmoid:
      return sigmoid_block;
    case UnaryRule::Silu:
      return silu_block;
    case UnaryRule::Tanh:
      return tanh_block;
    case UnaryRule::Exp:
      return exp_block;
    case UnaryRule::Elu:
      return elu_block;
    default:
      return nullptr;
  }
}

// The widening's only effect on a value that is returned as it is: a NaN's
// quiet bit.
inline std::uint32_t quieted(std::uint32_t u) {
  return u | ((u & 0x7FFF'FFFFu) > 0x7F80'0000u ? 0x0040'0000u : 0u);
}

void square_roots(std::span<float> values) {
  std::size_t k = 0;
#if defined(__SSE2__)
  // The f64 root of an f32 value, correctly rounded, rounds to its
  // correctly rounded f32 root (53 >= 2 x 24 + 2 bits); a negative value's
  // default NaN and a NaN's quieted payload narrow to the f32 ones.
  for (; k + 4 <= values.size(); k += 4)
    _mm_storeu_ps(values.data() + k, _mm_sqrt_ps(_mm_loadu_ps(values.data() + k)));
#endif
  for (; k < values.size(); ++k)
    values[k] = static_cast<float>(unary_value(values[k], UnaryRule::Sqrt));
}

}  // namespace

bool unary_rule_in_vectors(UnaryRule rule) {
  return block_of(rule) != nullptr || rule == UnaryRule::Sqrt || rule == UnaryRule::Abs;
}

void unary_floats_in_place(std::span<float> values, UnaryRule rule, float alpha) {
  const auto by_rule = [rule, alpha](float x) {
    return static_cast<float>(unary_value(static_cast<double>(x), rule, alpha));
  };
  if (rule == UnaryRule::Sqrt) return square_roots(values);
  if (rule == UnaryRule::Abs) {
    for (float& v : values)
      v = std::bit_cast<float>(quieted(std::bit_cast<std::uint32_t>(v) & 0x7FFF'FFFFu));
    return;
  }
  const Block block = block_of(rule);
  if (block == nullptr) {
    for (float& v : values) v = by_rule(v);
    return;
  }
  const ExpTable& table = exp_table();
  const auto a = static_cast<double>(alpha);
  in_blocks(
      values,
      [&](float* at, std::size_t count, std::int32_t* undecided) {
        return block(table, at, count, a, at, undecided);
      },
      by_rule);
}

bool integer_power_served(double p) {
  return p >= 0.0 && p <= 16.0 && p == std::floor(p);
}

void integer_power_in_place(std::span<float> values, int n) {
  const auto power = static_cast<double>(n);
  in_blocks(
      values,
      [n](float* at, std::size_t count, std::int32_t* undecided) {
#if defined(__x86_64__)
        if (wide_vectors()) return power_wide(at, count, n, at, undecided);
#endif
        return power_block(at, count, n, at, undecided);
      },
      [power](float b) { return static_cast<float>(std::pow(static_cast<double>(b), power)); });
}

}  // namespace npu_alu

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

#if defined(__SSE2__)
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
constexpr std::size_t kBlock = 256;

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

// Blocks of `values` through `block` in place, the last (a part of one)
// through a padded copy; each value it left open becomes `rule(x)`.
template <typename RunBlock, typename Rule>
void in_blocks(std::span<float> values, RunBlock run_block, Rule rule) {
  alignas(32) float tail[kBlock];
  alignas(32) std::int32_t undecided[kBlock];
  for (std::size_t first = 0; first < values.size(); first += kBlock) {
    const std::size_t count = std::min(kBlock, values.size() - first);
    float* block = values.data() + first;
    const std::size_t padded = (count + 2 * kLanes - 1) / (2 * kLanes) * (2 * kLanes);
    float* at = block;
    if (padded != count) {
      std::copy_n(block, count, tail);
      std::fill(tail + count, tail + padded, 0.0f);
      at = tail;
    }
    const bool open = run_block(at, padded, undecided);
    if (at == tail) std::copy_n(tail, count, block);
    if (!open) continue;
    for (std::size_t i = 0; i < count; ++i)
      if (undecided[i] != 0) block[i] = rule(block[i]);
  }
}

Block block_of(UnaryRule rule) {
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
        return power_block(at, count, n, at, undecided);
      },
      [power](float b) { return static_cast<float>(std::pow(static_cast<double>(b), power)); });
}

}  // namespace npu_alu

// The exponential unit: fixed-point product with log2(e), split into integer
// and fraction, table-driven power of two, rounding and range checks.
#include "npu-alu/src/units/exp_unit.h"

#include <cmath>

namespace npu_alu {

namespace {

// round(v) of a positive extended-precision value. The entries are at most
// 2^29, so the 64-bit significand of long double leaves 35 bits below the
// units place: far more than needed to round each entry correctly (the
// tests check that no entry lies near a half).
std::uint32_t round_entry(long double v) {
  return static_cast<std::uint32_t>(std::llroundl(v));
}

ExpTables build_tables() {
  ExpTables t{};
  for (int i = 0; i < 512; ++i) t.coarse[i] = round_entry(std::exp2l(28.0L + i / 512.0L));
  for (int k = 0; k < 256; ++k) {
    t.middle[k] = round_entry(std::expm1l(k / 131072.0L * std::log(2.0L)) * 268435456.0L);
  }
  for (int j = 0; j < 512; ++j) {
    t.fine[j] = round_entry(std::expm1l(j / 67108864.0L * std::log(2.0L)) * 268435456.0L);
  }
  return t;
}

// log2(e) x 2^31 truncated, times 2^8.
constexpr std::uint64_t kLog2E = 793129986304ull;

}  // namespace

const ExpTables& exp_tables() {
  static const ExpTables tables = build_tables();
  return tables;
}

std::uint32_t fp32_exp_model(std::uint32_t x) {
  const std::uint32_t sign = x >> 31;
  const std::uint32_t exp = (x >> 23) & 0xFF;
  const std::uint32_t frac = x & 0x7FFFFF;
  if (exp == 0xFF) {
    if (frac != 0) return x | 0x7FC00000u;  // NaN: made quiet, sign and payload kept
    return sign ? 0u : 0x7F800000u;
  }
  if (exp == 0) return 0x3F800000u;

  // |x| x log2(e) with 31 fraction bits.
  const std::uint64_t m = (std::uint64_t{1} << 23) | frac;
  std::uint64_t d = (m * kLog2E) >> 31;
  const int k = static_cast<int>(exp) - 127;
  if (k >= 64) {
    d = 0;
  } else if (k >= 0) {
    d = (d << k) & ((std::uint64_t{1} << 41) - 1);
  } else {
    d >>= (-k < 42 ? -k : 42);
  }
  const bool big = ((d >> 39) & 1) != 0 || exp >= 135;

  // Integer part n (bits 31-38) and a 26-bit fraction (bits 6-30 above a 0).
  std::int32_t n = static_cast<std::int32_t>((d >> 31) & 0xFF);
  std::uint32_t f = static_cast<std::uint32_t>((d >> 6) & 0x1FFFFFF) << 1;
  if (sign) {
    if (f != 0) {
      n = -n - 1;
      f = (1u << 26) - f;
    } else {
      n = -n;
    }
  }

  const ExpTables& t = exp_tables();
  const std::uint64_t a = t.middle[(f >> 9) & 0xFF];
  const std::uint64_t b = t.fine[f & 0x1FF];
  const std::uint64_t c = t.coarse[(f >> 17) & 0x1FF];
  const std::uint64_t p = (std::uint64_t{1} << 29) + 2 * a + 2 * b + (((a >> 15) * (b >> 7)) >> 5);
  // 2^25 stands for 1.0.
  const std::uint64_t g =
      ((p * c + (std::uint64_t{1} << 31)) >> 32) & ((std::uint64_t{1} << 26) - 1);

  // 24-bit significand with halves rounded up; a carry when bits 1-24 are all
  // ones raises the exponent and leaves the fraction 0.
  const bool carry = ((g >> 1) & 0xFFFFFF) == 0xFFFFFF;
  const auto fraction = static_cast<std::uint32_t>(((g >> 2) + ((g >> 1) & 1)) & 0x7FFFFF);
  const std::int32_t h = n + 127 + (carry ? 1 : 0);
  if (!sign) {
    if (big || h >= 255) return 0x7F800000u;
  } else if (big || h <= 0) {
    return 0;
  }
  return static_cast<std::uint32_t>(h) << 23 | fraction;
}

}  // namespace npu_alu

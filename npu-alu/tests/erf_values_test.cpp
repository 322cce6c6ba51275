#include "npu-alu/src/erf_values.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "npu-alu/tests/library_values.h"

namespace npu_alu {
namespace {

using testing::expect_library_values;

// Specials, both signs of the ends of each range (0, the odd series up to
// 0.5, the quarters up to 4 and beyond, where erf rounds to 1) a few
// hundred units in the last place around them, an even spread of the
// patterns below 4.5 and random patterns; run lengths that leave partial
// blocks and vectors.
TEST(ErfValues, GiveTheLibrarysValuesBitForBit) {
  std::vector<std::uint32_t> patterns = {0x7FC0'0000u, 0xFFC0'0001u, 0x7FA0'0003u, 0x7F80'0000u,
                                         0xFF80'0000u, 0x0000'0000u, 0x8000'0000u, 0x0000'0001u,
                                         0x8000'0001u, 0x007F'FFFFu, 0x0080'0000u, 0x7F7F'FFFFu};
  for (float edge = 0.25f; edge <= 4.5f; edge += 0.25f)
    for (const float signed_edge : {edge, -edge})
      for (int d = -300; d <= 300; ++d)
        patterns.push_back(std::bit_cast<std::uint32_t>(signed_edge) + d);
  for (std::uint32_t p = 0; p < std::bit_cast<std::uint32_t>(4.5f); p += 4099) {
    patterns.push_back(p);
    patterns.push_back(p | 0x8000'0000u);
  }
  std::mt19937 rng(7);
  for (int i = 0; i < 200'000; ++i) patterns.push_back(static_cast<std::uint32_t>(rng()));
  // float(erf(double(x))), as the C library computes it.
  expect_library_values(
      "erf", patterns, [](std::vector<float>& v) { erf_in_place(v); },
      [](float x) { return static_cast<float>(std::erf(static_cast<double>(x))); },
      {1, 3, 255, 257, 1029});
}

// expf as the C library computes it, bit for bit: specials, the ends of
// the library's guarded range (88 in magnitude, overflow, underflow to 0)
// and of the subnormal results, the values where a fused and a plain order of its steps round
// apart, an even spread of every pattern and random patterns; run lengths
// that leave partial vectors.
TEST(ExpValues, GiveTheLibrarysValuesBitForBit) {
  std::vector<std::uint32_t> patterns = {0x7FC0'0000u, 0xFFC0'0001u, 0x7FA0'0003u, 0x7F80'0000u,
                                         0xFF80'0000u, 0x0000'0000u, 0x8000'0000u, 0x0000'0001u,
                                         0x8000'0001u, 0x007F'FFFFu, 0x7F7F'FFFFu, 0xFF7F'FFFFu};
  for (const float edge : {88.0f, -88.0f, 0x1.62e42ep6f, -87.3f, -0x1.9fe368p6f, 1.0f, -1.0f})
    for (int d = -300; d <= 300; ++d) patterns.push_back(std::bit_cast<std::uint32_t>(edge) + d);
  for (const float apart : {0x1.04845ep+5f, -0x1.f8cbb2p+5f})
    patterns.push_back(std::bit_cast<std::uint32_t>(apart));
  for (std::uint32_t p = 0; p < 0x8000'0000u; p += 2053) {
    patterns.push_back(p);
    patterns.push_back(p | 0x8000'0000u);
  }
  std::mt19937 rng(11);
  for (int i = 0; i < 200'000; ++i) patterns.push_back(static_cast<std::uint32_t>(rng()));
  // The GNU library's x86-64 expf is the fused build where the machine has
  // FMA: the values above must have come from the vectors there.
#if defined(__x86_64__) && defined(__GLIBC__)
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
    EXPECT_TRUE(exp_in_vectors());
  }
#endif
  expect_library_values(
      "expf", patterns, [](std::vector<float>& v) { exp_in_place(v); },
      [](float x) { return std::exp(x); }, {1, 3, 5, 7, 258});
}

}  // namespace
}  // namespace npu_alu

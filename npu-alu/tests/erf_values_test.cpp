#include "npu-alu/src/erf_values.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace npu_alu {
namespace {

// float(erf(double(x))) as the C library computes it, bit for bit (NaN
// payloads included).
void expect_library_values(const std::vector<std::uint32_t>& patterns) {
  std::vector<float> values;
  for (const std::uint32_t p : patterns) values.push_back(std::bit_cast<float>(p));
  erf_in_place(values);
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    const float x = std::bit_cast<float>(patterns[i]);
    const float want = static_cast<float>(std::erf(static_cast<double>(x)));
    if (std::bit_cast<std::uint32_t>(values[i]) != std::bit_cast<std::uint32_t>(want) &&
        wrong++ < 8)
      ADD_FAILURE() << std::hexfloat << "erf(" << x << "): " << values[i] << ", not " << want;
  }
  EXPECT_EQ(wrong, 0u);
}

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
  expect_library_values(patterns);
  for (const std::size_t length : {1u, 3u, 255u, 257u, 1029u}) {
    SCOPED_TRACE(length);
    expect_library_values(std::vector<std::uint32_t>(patterns.end() - length, patterns.end()));
  }
}

}  // namespace
}  // namespace npu_alu

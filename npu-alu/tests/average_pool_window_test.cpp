// The average pool's window mean: the window's origin from the output index
// and the strides, padded zeros counted in the divisor, bf16 rounding after
// every addition, and the empty window.
#include "npu-alu/src/alu/pooling.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

#include <gtest/gtest.h>

namespace npu_alu::alu {
namespace {

namespace nd = npu_utils::nd;
using npu_utils::bf16;

struct Case {
  const char* name;
  std::vector<std::size_t> shape;  // [N, H, W, C], already padded
  std::vector<float> data;         // row-major
  std::array<std::size_t, 4> index;
  std::array<std::size_t, 2> stride;
  std::size_t k0, k1;
  double f32;   // the f32 rule's result
  double bf16;  // the bf16 rule's result on the same values
};

TEST(AveragePoolWindow, MeansOfWindows) {
  const double nan = std::nan("");
  // 0, 1, ..., 23 over [1, 3, 4, 2]: element (y, x, c) is (4y + x) * 2 + c.
  std::vector<float> iota(24);
  for (std::size_t i = 0; i < iota.size(); ++i) iota[i] = static_cast<float>(i);
  const std::vector<Case> cases = {
      {"2x2 stride 2", {1, 2, 2, 1}, {1, 2, 3, 4}, {0, 0, 0, 0}, {2, 2}, 2, 2, 2.5, 2.5},
      // Four 9s and five padded zeros: the divisor stays 9.
      {"padding counts",
       {1, 3, 3, 1},
       {9, 9, 0, 9, 9, 0, 0, 0, 0},
       {0, 0, 0, 0},
       {1, 1},
       3,
       3,
       4.0,
       4.0},
      // Rows from 1 * 1, columns from 1 * 2, channel 1: 13, 15, 21, 23.
      {"origin and channel", {1, 3, 4, 2}, iota, {0, 1, 1, 1}, {1, 2}, 2, 2, 18.0, 18.0},
      // bf16 keeps 256 after each + 1; f32 sums 259.
      {"bf16 rounds each addition",
       {1, 1, 4, 1},
       {256, 1, 1, 1},
       {0, 0, 0, 0},
       {1, 1},
       1,
       4,
       64.75,
       64.0},
      // Row sums 256 + 1 -> 256 and 2 in bf16, then 258 / 4.
      {"bf16 row by row", {1, 2, 2, 1}, {256, 1, 1, 1}, {0, 0, 0, 0}, {1, 1}, 2, 2, 64.75, 64.5},
      {"empty window", {1, 2, 2, 1}, {1, 2, 3, 4}, {0, 0, 0, 0}, {1, 1}, 0, 2, nan, nan},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> f = c.data;
    const auto fv = *nd::View<float>::from_shape(std::span<float>(f), c.shape);
    const float got = average_pool_window<float>(c.index, fv, c.stride, c.k0, c.k1);
    std::vector<bf16> b;
    for (float x : c.data) b.push_back(bf16::from_f32(x));
    const auto bv = *nd::View<bf16>::from_shape(std::span<bf16>(b), c.shape);
    const bf16 got_b = average_pool_window<bf16>(c.index, bv, c.stride, c.k0, c.k1);
    if (std::isnan(c.f32)) {
      EXPECT_TRUE(std::isnan(got));
      EXPECT_TRUE(std::isnan(got_b.to_f32()));
    } else {
      EXPECT_EQ(got, static_cast<float>(c.f32));
      EXPECT_EQ(got_b.to_f64(), c.bf16);
    }
  }
}

}  // namespace
}  // namespace npu_alu::alu

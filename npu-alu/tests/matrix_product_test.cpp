#include "npu-alu/src/alu/matrix_product.h"

#include <bit>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "npu-alu/src/alu/float_convolution.h"
#include "npu-alu/tests/test_support.h"
#include "npu-utils/src/numbers/bf16.h"
#include "npu-utils/src/parallel/parallel_for_each.h"

namespace npu_alu::alu {
namespace {

using npu_utils::bf16;

template <typename T>
std::vector<T> random_values(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-3.0f, 3.0f);
  std::vector<T> v(n);
  for (auto& e : v) e = T(d(rng));
  return v;
}

template <>
std::vector<bf16> random_values<bf16>(std::size_t n, unsigned seed) {
  std::vector<bf16> v;
  for (const float x : random_values<float>(n, seed)) v.push_back(bf16::from_f32(x));
  return v;
}

// init[j], then each product of a[i][q] and b(q, j) added in q order, every
// operation in T.
template <typename T>
std::vector<T> reference(const std::vector<T>& a, MatrixOperand<T> b, const std::vector<T>& init,
                         ProductShape s) {
  std::vector<T> out;
  for (std::size_t i = 0; i < s.m; ++i)
    for (std::size_t j = 0; j < s.n; ++j) {
      T acc = init[j];
      for (std::size_t q = 0; q < s.k; ++q) acc = acc + a[i * s.k + q] * b.at(q, j);
      out.push_back(acc);
    }
  return out;
}

template <typename T>
std::vector<std::uint32_t> bits_of(const std::vector<T>& v) {
  std::vector<std::uint32_t> out;
  for (const T x : v) {
    if constexpr (std::is_same_v<T, float>)
      out.push_back(std::bit_cast<std::uint32_t>(x));
    else
      out.push_back(x.to_bits());
  }
  return out;
}

// Shapes across the 6 x 16 tile and the 256-deep blocks; b read transposed
// through its strides; every product in order from the initial values.
template <typename T>
void expect_ordered_sums() {
  for (const ProductShape s :
       {ProductShape{1, 1, 1}, ProductShape{7, 3, 17}, ProductShape{12, 257, 32},
        ProductShape{5, 600, 9}, ProductShape{3, 0, 4}}) {
    SCOPED_TRACE(::testing::Message() << s.m << " x " << s.k << " x " << s.n);
    const std::vector<T> a = random_values<T>(s.m * s.k, 1);
    const std::vector<T> bt = random_values<T>(s.n * s.k, 2);  // n x k
    const std::vector<T> init = random_values<T>(s.n, 3);
    const MatrixOperand<T> b{bt.data(), 1, static_cast<std::ptrdiff_t>(s.k)};
    std::vector<T> out(s.m * s.n);
    ordered_matrix_product<T>({a.data(), static_cast<std::ptrdiff_t>(s.k), 1}, b, init, s,
                              out.data());
    EXPECT_EQ(bits_of(out), bits_of(reference(a, b, init, s)));
  }
}

TEST(OrderedMatrixProduct, F32AddsEachOutputsProductsInOrder) {
  expect_ordered_sums<float>();
}

TEST(OrderedMatrixProduct, Bf16RoundsEveryProductAndSum) {
  expect_ordered_sums<bf16>();
}

// Signed zeros and specials keep the sequential result: +0 + (-0) is +0,
// an infinity times 0 is NaN, an initial -0 without products stays -0.
TEST(OrderedMatrixProduct, ZerosAndSpecialsFollowTheOrder) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> a = {-0.0f, 1.0f, inf, 0.0f};   // 2 x 2
  const std::vector<float> b = {1.0f, -0.0f, 0.0f, 2.0f};  // 2 x 2
  const std::vector<float> init = {0.0f, -0.0f};
  std::vector<float> out(4);
  ordered_matrix_product<float>({a.data(), 2, 1}, {b.data(), 2, 1}, init, {2, 2, 2}, out.data());
  EXPECT_EQ(bits_of(out), bits_of(reference(a, MatrixOperand<float>{b.data(), 2, 1}, init,
                                            ProductShape{2, 2, 2})));
  std::vector<float> none(2);
  ordered_matrix_product<float>({a.data(), 0, 1}, {b.data(), 2, 1}, init, {1, 0, 2}, none.data());
  EXPECT_EQ(std::bit_cast<std::uint32_t>(none[1]), 0x8000'0000u);
}

// Products at listed offsets: a broadcast operand repeats its offset.
TEST(OrderedMatrixProduct, ProductsReadTheirOffsets) {
  const std::vector<float> a = random_values<float>(2 * 3 * 4, 5);  // two 3 x 4
  const std::vector<float> b = random_values<float>(4 * 2, 6);      // one 4 x 2
  const std::vector<std::ptrdiff_t> a_offsets = {12, 0, 12}, b_offsets = {0, 0, 0};
  const std::vector<float> zeros(2, 0.0f);
  std::vector<float> out(3 * 3 * 2);
  ordered_matrix_products<float>({a.data(), 4, 1}, a_offsets, {b.data(), 2, 1}, b_offsets, zeros,
                                 {3, 4, 2}, out.data());
  for (std::size_t p = 0; p < 3; ++p) {
    const std::vector<float> ap(a.begin() + a_offsets[p], a.begin() + a_offsets[p] + 12);
    const auto expected = reference(ap, MatrixOperand<float>{b.data(), 2, 1}, zeros, {3, 4, 2});
    EXPECT_EQ(std::vector<float>(out.begin() + p * 6, out.begin() + (p + 1) * 6), expected) << p;
  }
}

// Large enough to run as tasks: one thread and eight give the same bytes,
// the sequential sums.
template <typename T>
void expect_same_bytes_on_any_pool() {
  const ProductShape s{100, 300, 90};
  const std::vector<T> a = random_values<T>(3 * s.m * s.k, 13);  // three lhs matrices
  const std::vector<T> b = random_values<T>(s.k * s.n, 14);
  const std::vector<T> init(s.n, T{});
  const std::vector<std::ptrdiff_t> a_offsets = {0, static_cast<std::ptrdiff_t>(s.m * s.k),
                                                 static_cast<std::ptrdiff_t>(2 * s.m * s.k)};
  const std::vector<std::ptrdiff_t> b_offsets = {0, 0, 0};
  const auto run = [&](int threads) {
    std::vector<T> out(3 * s.m * s.n);
    npu_utils::with_parallel_threads(threads, [&] {
      ordered_matrix_products<T>({a.data(), static_cast<std::ptrdiff_t>(s.k), 1}, a_offsets,
                                 {b.data(), static_cast<std::ptrdiff_t>(s.n), 1}, b_offsets, init,
                                 s, out.data());
    });
    return bits_of(out);
  };
  const auto one = run(1);
  EXPECT_EQ(run(8), one);
  const std::vector<T> first(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(s.m * s.k));
  const auto expected =
      reference(first, MatrixOperand<T>{b.data(), static_cast<std::ptrdiff_t>(s.n), 1}, init, s);
  EXPECT_EQ(
      std::vector<std::uint32_t>(one.begin(), one.begin() + static_cast<std::ptrdiff_t>(s.m * s.n)),
      bits_of(expected));
}

TEST(OrderedMatrixProduct, OneThreadAndEightGiveTheSameBytes) {
  expect_same_bytes_on_any_pool<float>();
  expect_same_bytes_on_any_pool<bf16>();
}

// The 1 x 1 convolution at stride 1 runs as this product: the bias first,
// then the channels in order.
TEST(OrderedMatrixProduct, ServesTheOneByOneConvolution) {
  const std::vector<float> x = random_values<float>(2 * 3 * 5 * 70, 7);
  const std::vector<float> f = random_values<float>(9 * 70, 8);
  const std::vector<float> bias = random_values<float>(9, 9);
  const auto in = npu_alu::testing::array_of<float>({2, 3, 5, 70}, x);
  const auto wt = npu_alu::testing::array_of<float>({9, 1, 1, 70}, f);
  const auto bv = npu_alu::testing::array_of<float>({9}, bias);
  const auto out = conv2d<float>(in.view(), wt.view(), bv.view(), 1, 1, 1, 1).value();
  const auto expected =
      reference(x, MatrixOperand<float>{f.data(), 1, 70}, bias, ProductShape{30, 70, 9});
  EXPECT_EQ(bits_of(std::vector<float>(out.data(), out.data() + out.len())), bits_of(expected));
}

}  // namespace
}  // namespace npu_alu::alu

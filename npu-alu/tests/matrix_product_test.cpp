#include "npu-alu/src/alu/matrix_product.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>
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

// The bits of an f32 result, every NaN as one pattern: which NaN's payload
// a sum of two NaNs keeps depends on the operands' order in the
// instruction, which the compiler chooses (the old kernels' too).
std::vector<std::uint32_t> result_bits(const float* v, std::size_t n) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(std::isnan(v[i]) ? 0x7FC0'0000u : std::bit_cast<std::uint32_t>(v[i]));
  return out;
}

// Values of [-3, 3], or with one in `special_every` drawn from NaN,
// infinities, signed zeros, subnormals and values whose products overflow
// or fall below the normal range.
std::vector<float> test_values(std::size_t n, unsigned seed, unsigned special_every) {
  const float inf = std::numeric_limits<float>::infinity();
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                            inf,
                            -inf,
                            0.0f,
                            -0.0f,
                            1e-40f,
                            -3e-39f,
                            3e38f,
                            -2e38f,
                            1e-30f,
                            -4e-25f,
                            1.0f};
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-3.0f, 3.0f);
  std::uniform_int_distribution<unsigned> pick(0, special_every == 0 ? 0 : special_every - 1);
  std::uniform_int_distribution<std::size_t> which(0, std::size(specials) - 1);
  std::vector<float> v(n);
  for (auto& e : v) e = special_every != 0 && pick(rng) == 0 ? specials[which(rng)] : d(rng);
  return v;
}

// An f32 operand of `rows` x `cols` stored in one of the ways the callers
// hand it over: row-major, row-major with longer rows (a slice), transposed
// (column-major) or with its columns broadcast (each row one value).
enum class Layout { RowMajor, LongRows, Transposed, ColumnsBroadcast };

struct StoredMatrix {
  std::vector<float> data;
  MatrixOperand<float> operand;
};

StoredMatrix stored(Layout layout, std::size_t rows, std::size_t cols, unsigned seed,
                    unsigned special_every) {
  const auto r = static_cast<std::ptrdiff_t>(rows), c = static_cast<std::ptrdiff_t>(cols);
  StoredMatrix m;
  switch (layout) {
    case Layout::RowMajor:
      m.data = test_values(rows * cols, seed, special_every);
      m.operand = {nullptr, c, 1};
      break;
    case Layout::LongRows:
      m.data = test_values(rows * (cols + 3), seed, special_every);
      m.operand = {nullptr, c + 3, 1};
      break;
    case Layout::Transposed:
      m.data = test_values(rows * cols, seed, special_every);
      m.operand = {nullptr, 1, r};
      break;
    case Layout::ColumnsBroadcast:
      m.data = test_values(rows, seed, special_every);
      m.operand = {nullptr, 1, 0};
      break;
  }
  m.data.push_back(0.0f);  // a valid pointer for an operand of no elements
  m.operand.data = m.data.data();
  return m;
}

// Shapes across every blocked dimension's tails (rows in blocks of up to
// 6 and tasks of 48, columns in vectors of 8, tiles of 16 and tasks of
// 256, k in blocks of 256), both operands in every layout, on plain values
// and on specials: each element is its initial value plus its products in
// k order, bit for bit.
TEST(OrderedMatrixProduct, F32TilesGiveTheSequentialSumsForEveryShapeAndLayout) {
  const ProductShape shapes[] = {{1, 1, 1},     {3, 0, 4},     {1, 5, 8},     {2, 1, 7},
                                 {4, 3, 15},    {5, 17, 16},   {6, 2, 17},    {7, 256, 31},
                                 {8, 257, 33},  {12, 9, 40},   {13, 255, 1},  {5, 600, 9},
                                 {49, 70, 257}, {64, 513, 20}, {100, 40, 300}};
  const Layout layouts[] = {Layout::RowMajor, Layout::LongRows, Layout::Transposed,
                            Layout::ColumnsBroadcast};
  for (const unsigned special_every : {0u, 7u}) {
    for (const ProductShape s : shapes) {
      for (const Layout la : layouts) {
        for (const Layout lb : layouts) {
          SCOPED_TRACE(::testing::Message() << s.m << " x " << s.k << " x " << s.n << ", layouts "
                                            << static_cast<int>(la) << " " << static_cast<int>(lb)
                                            << ", specials " << special_every);
          const StoredMatrix a = stored(la, s.m, s.k, 1, special_every);
          const StoredMatrix b = stored(lb, s.k, s.n, 2, special_every);
          const std::vector<float> init = test_values(s.n, 3, special_every);
          std::vector<float> expected;
          for (std::size_t i = 0; i < s.m; ++i)
            for (std::size_t j = 0; j < s.n; ++j) {
              float acc = init[j];
              for (std::size_t q = 0; q < s.k; ++q)
                acc = acc + a.operand.at(i, q) * b.operand.at(q, j);
              expected.push_back(acc);
            }
          std::vector<float> out(s.m * s.n);
          ordered_matrix_product<float>(a.operand, b.operand, init, s, out.data());
          ASSERT_EQ(result_bits(out.data(), out.size()),
                    result_bits(expected.data(), expected.size()));
          // b packed once beforehand (a weight held packed), read from its
          // panels on any rows: the same sums.
          std::vector<float> panels(product_b_size(s) + 1);
          pack_product_b(b.operand, s, panels.data());
          std::ranges::fill(out, -1.0f);
          ordered_matrix_product<float>(a.operand, b.operand, init, s, out.data(), panels.data());
          ASSERT_EQ(result_bits(out.data(), out.size()),
                    result_bits(expected.data(), expected.size()));
        }
      }
    }
  }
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
  if constexpr (std::is_same_v<T, float>) {
    // One b packed beforehand, read by all three products.
    std::vector<float> panels(product_b_size(s));
    pack_product_b({b.data(), static_cast<std::ptrdiff_t>(s.n), 1}, s, panels.data());
    std::vector<T> out(3 * s.m * s.n);
    npu_utils::with_parallel_threads(8, [&] {
      ordered_matrix_products<T>({a.data(), static_cast<std::ptrdiff_t>(s.k), 1}, a_offsets,
                                 {b.data(), static_cast<std::ptrdiff_t>(s.n), 1}, b_offsets, init,
                                 s, out.data(), panels.data());
    });
    EXPECT_EQ(bits_of(out), one);
  }
  const std::vector<T> first(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(s.m * s.k));
  const auto expected =
      reference(first, MatrixOperand<T>{b.data(), static_cast<std::ptrdiff_t>(s.n), 1}, init, s);
  EXPECT_EQ(
      std::vector<std::uint32_t>(one.begin(), one.begin() + static_cast<std::ptrdiff_t>(s.m * s.n)),
      bits_of(expected));
  // A b of its own for each product (attention's heads), packed per call
  // side by side on the pool, after those larger products and the packing
  // above: each product reads its own b, whatever the thread's storage
  // held before.
  constexpr std::size_t kHeads = 12;
  const ProductShape h{48, 64, 32};
  const std::vector<T> bs = random_values<T>(kHeads * h.k * h.n, 15);
  std::vector<std::ptrdiff_t> head_a, head_b;
  for (std::size_t p = 0; p < kHeads; ++p) {
    head_a.push_back(static_cast<std::ptrdiff_t>(p * h.m * h.k));
    head_b.push_back(static_cast<std::ptrdiff_t>((kHeads - 1 - p) * h.k * h.n));
  }
  std::vector<T> heads(kHeads * h.m * h.n);
  npu_utils::with_parallel_threads(8, [&] {
    ordered_matrix_products<T>({a.data(), static_cast<std::ptrdiff_t>(h.k), 1}, head_a,
                               {bs.data(), static_cast<std::ptrdiff_t>(h.n), 1}, head_b, init, h,
                               heads.data());
  });
  for (std::size_t p = 0; p < kHeads; ++p) {
    const auto at = [](const std::vector<T>& v, std::ptrdiff_t from, std::size_t count) {
      return std::vector<T>(v.begin() + from,
                            v.begin() + from + static_cast<std::ptrdiff_t>(count));
    };
    const std::vector<T> bp = at(bs, head_b[p], h.k * h.n);
    const auto want =
        reference(at(a, head_a[p], h.m * h.k),
                  MatrixOperand<T>{bp.data(), static_cast<std::ptrdiff_t>(h.n), 1}, init, h);
    EXPECT_EQ(bits_of(at(heads, static_cast<std::ptrdiff_t>(p * h.m * h.n), h.m * h.n)),
              bits_of(want))
        << "product " << p;
  }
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

// einsum: every subscript error, worked contractions (diagonals, size-1
// letters, zero extents, sums over one operand), random subscripts over
// random strided views against a direct sum over every letter assignment
// (exact: small integers in f32 and f64, wrapping i32), and the summation
// order of the product's tiles and depth blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "npu-utils/src/ndarray/einsum.h"
#include "npu-utils/src/ndarray/ndarray.h"
#include "npu-utils/src/parallel/parallel_for_each.h"
#include "npu-utils/tests/ndarray/test_support.h"

namespace npu_utils::nd {
namespace {

using testing::iota_vec;
using testing::Sizes;

// The result is dereferenced without a check, so the number of values has to equal the product of
// the shape.
template <typename T>
Array<T> array_of(Sizes shape, std::vector<T> values) {
  return *Array<T>::from_vec(shape, std::move(values));
}

// Copies the lengths into a Sizes so that they can be compared with a literal shape and printed by
// the test macros.
template <typename T>
Sizes shape_of(const Array<T>& a) {
  return Sizes(a.shape().begin(), a.shape().end());
}

TEST(EinsumTest, SubscriptErrors) {
  struct Case {
    std::string subscripts;
    Sizes lhs;
    Sizes rhs;
    std::string error;
  };
  // The groups run from malformed strings through bad output letters to disagreements with the
  // shapes. A size of 1 stretches between operands but not within one, which is why "ii" over {1,
  // 3} is an error. The last case asks for 2^40 * 2^40 = 2^80 elements, more than a 64-bit count
  // can hold; planning sees only shapes, so no such operand has to exist.
  const std::vector<Case> cases = {
      {"ij,jk", {2, 3}, {3, 4}, "Invalid string"},
      {"ij->ik", {2, 3}, {3, 4}, "Invalid string"},
      {"ij,jk,kl->il", {2, 3}, {3, 4}, "Invalid string"},
      {"i j,jk->ik", {2, 3}, {3, 4}, "Invalid string"},
      {"i1,1k->ik", {2, 3}, {3, 4}, "Invalid string"},
      {"...ij,jk->ik", {2, 3}, {3, 4}, "Invalid string"},
      {"ij,jk->ik->i", {2, 3}, {3, 4}, "Invalid string"},
      {"ij->ik,jk", {2, 3}, {3, 4}, "Invalid string"},
      {"", {}, {}, "Invalid string"},
      {"ij,jk->ii", {2, 3}, {3, 4}, "Requested output has duplicate index"},
      {"ij,jk->ikk", {2, 3}, {3, 4}, "Requested output has duplicate index"},
      {"ij,jk->iz", {2, 3}, {3, 4}, "Requested output contains an index not found in inputs"},
      {"ij,jk->iK", {2, 3}, {3, 4}, "Requested output contains an index not found in inputs"},
      {"ij,jk->ik", {2, 3, 1}, {3, 4},
       "einsum operand 0 has 3 axes but 2 subscript letters \"ij\""},
      {"ij,jk->ik", {2, 3}, {}, "einsum operand 1 has 0 axes but 2 subscript letters \"jk\""},
      {"ii,i->i", {2, 3}, {2}, "einsum operand 0 repeats letter 'i' over axes of sizes 2 and 3"},
      {"ii,i->i", {1, 3}, {3}, "einsum operand 0 repeats letter 'i' over axes of sizes 1 and 3"},
      {"ij,jk->ik", {2, 3}, {4, 5},
       "einsum letter 'j' has size 3 in the first operand and 4 in the second"},
      {"ij,jk->ik", {2, 0}, {4, 5},
       "einsum letter 'j' has size 0 in the first operand and 4 in the second"},
      {"i,j->ij", {std::size_t{1} << 40}, {std::size_t{1} << 40},
       "ShapeError/Overflow: the shape does not fit in type limits"},
  };
  for (const auto& c : cases) {
    const auto plan = plan_einsum(c.subscripts, c.lhs, c.rhs);
    ASSERT_FALSE(plan.has_value()) << c.subscripts;
    EXPECT_EQ(plan.error().to_string(), c.error) << c.subscripts;
  }
}

TEST(EinsumTest, WorkedContractions) {
  const auto m23 = array_of<float>({2, 3}, {1, 2, 3, 4, 5, 6});
  const auto m34 = array_of<float>({3, 4}, iota_vec<float>(12, 1));
  const auto m33 = array_of<float>({3, 3}, iota_vec<float>(9, 1));
  // Powers of ten keep each factor visible in the result: the diagonal 1, 5, 9 of m33 times this
  // vector gives 1, 50, 900.
  const auto v3 = array_of<float>({3}, {1, 10, 100});
  const auto r13 = array_of<float>({1, 3}, {1, 2, 3});
  const auto scalar = array_of<float>({}, {2});
  // Operands are held by pointer, so the arrays above have to stay alive while the table is used.
  struct Case {
    std::string subscripts;
    const Array<float>* lhs;
    const Array<float>* rhs;
    Sizes shape;
    std::vector<float> values;
  };
  // The first value of "ij,jk->ik" is 1 * 1 + 2 * 5 + 3 * 9 = 38. In "ij,ij->j" the single row of
  // r13 is reused for both rows of m23, so the values are 1 * (1 + 4) = 5, 2 * (2 + 5) = 14 and 3
  // * (3 + 6) = 27.
  const std::vector<Case> cases = {
      {"ij,jk->ik", &m23, &m34, {2, 4}, {38, 44, 50, 56, 83, 98, 113, 128}},
      {"ij,jk->ki", &m23, &m34, {4, 2}, {38, 83, 44, 98, 50, 113, 56, 128}},
      {"ji,jk->ik", &m23, &m23, {3, 3}, {17, 22, 27, 22, 29, 36, 27, 36, 45}},
      {"ij,kj->ik", &m23, &m23, {2, 2}, {14, 32, 32, 77}},
      // Diagonal, trace, and the diagonal kept in the output.
      {"ii,i->i", &m33, &v3, {3}, {1, 50, 900}},
      {"ii,->", &m33, &scalar, {}, {30}},
      {"ii,k->ik", &m33, &v3, {3, 3}, {1, 10, 100, 5, 50, 500, 9, 90, 900}},
      // Letters of one operand only: summed before the product, or kept.
      {"ij,k->k", &m23, &v3, {3}, {21, 210, 2100}},
      {"ij,k->ik", &m23, &v3, {2, 3}, {6, 60, 600, 15, 150, 1500}},
      {"ij,k->", &m23, &v3, {}, {21 * 111}},
      // A size-1 letter stretches: batch, contracted and output letters.
      {"ij,ij->ij", &r13, &m23, {2, 3}, {1, 4, 9, 4, 10, 18}},
      {"ij,ij->j", &r13, &m23, {3}, {5, 14, 27}},
      {"ij,ij->", &r13, &m23, {}, {46}},
      // Outer product and scalars.
      {"i,j->ij", &v3, &v3, {3, 3}, {1, 10, 100, 10, 100, 1000, 100, 1000, 10000}},
      {",i->i", &scalar, &v3, {3}, {2, 20, 200}},
      {",->", &scalar, &scalar, {}, {4}},
      {"AB,Bc->cA", &m23, &m34, {4, 2}, {38, 83, 44, 98, 50, 113, 56, 128}},
  };
  for (const auto& c : cases) {
    const auto out = einsum<float>(c.subscripts, c.lhs->view(), c.rhs->view());
    ASSERT_TRUE(out.has_value()) << c.subscripts << ": " << out.error().to_string();
    EXPECT_EQ(shape_of(*out), c.shape) << c.subscripts;
    // into_vec consumes its array and out is const, hence the copy. Exact comparison is fine
    // because these small integers and their sums have exact float values.
    EXPECT_EQ(Array<float>(*out).into_vec(), c.values) << c.subscripts;
  }
}

TEST(EinsumTest, ZeroExtents) {
  const auto a = array_of<double>({2, 0}, {});
  const auto b = array_of<double>({0, 3}, {});
  // An empty contracted letter leaves zeros; an empty output letter an
  // empty result; a size-1 letter stretches to size 0.
  auto out = einsum<double>("ij,jk->ik", a.view(), b.view());
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(shape_of(*out), (Sizes{2, 3}));
  // Each of the 2 * 3 outputs is a sum over no terms, which has to be written as 0 and not left
  // unset.
  EXPECT_EQ(std::move(*out).into_vec(), std::vector<double>(6, 0.0));
  // Here j is kept and k is summed, so the size 0 moves into the output shape.
  out = einsum<double>("ij,jk->ji", a.view(), b.view());
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(shape_of(*out), (Sizes{0, 2}));
  const auto one = array_of<double>({1, 3}, {1, 2, 3});
  const auto empty = array_of<double>({0, 3}, {});
  // Letter i has size 1 on the left and 0 on the right; the 1 gives way, so the output has length
  // 0, not 1.
  out = einsum<double>("ij,ij->i", one.view(), empty.view());
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(shape_of(*out), (Sizes{0}));
  // With the same operands but i summed away, the three outputs exist and each adds up nothing.
  out = einsum<double>("ij,ij->j", one.view(), empty.view());
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(std::move(*out).into_vec(), std::vector<double>(3, 0.0));
}

// Random subscripts: up to six letters (upper and lower case) with sizes
// 0..4, each operand up to four axes with repeats, each operand's axis of
// size 1 now and then, the output a random selection in random order.
struct RandomCase {
  std::string lhs, rhs, output;
  Sizes lhs_shape, rhs_shape;
  // Empty letter lists need no special treatment: two scalars with a scalar output give ",->",
  // which is a valid string.
  std::string subscripts() const { return lhs + "," + rhs + "->" + output; }
};

// All randomness comes from the caller's engine, so the order of the draws is part of the test:
// adding or moving one changes every later case of the same seed.
RandomCase random_case(std::mt19937& rng) {
  const std::string pool = "abcdAZ";
  std::map<char, std::size_t> size;
  // Sizes are drawn per letter before any operand exists, so both operands agree on a shared
  // letter. Of 20 rolls, 0 gives size 0, 1 to 4 give size 1, and the other 15 give 2 to 4.
  for (char c : pool) {
    const int roll = std::uniform_int_distribution<int>(0, 19)(rng);
    size[c] = roll == 0 ? 0 : roll < 5 ? 1 : std::uniform_int_distribution<std::size_t>(2, 4)(rng);
  }
  // Letters are drawn with replacement, so strings such as "aab" occur and exercise diagonals. A
  // length of 0 makes a scalar operand.
  auto letters = [&] {
    std::string s;
    const int n = std::uniform_int_distribution<int>(0, 4)(rng);
    for (int i = 0; i < n; ++i)
      s.push_back(pool[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(rng)]);
    return s;
  };
  auto shape = [&](const std::string& s) {
    // The size chosen for a letter is remembered within one operand, because a repeated letter
    // with sizes 1 and 3 would be rejected. The map is new on each call, so one operand may shrink
    // a letter to 1 while the other keeps its full size.
    std::map<char, std::size_t> own;
    Sizes out;
    for (char c : s) {
      if (!own.contains(c))
        own[c] = std::uniform_int_distribution<int>(0, 3)(rng) == 0 ? 1 : size[c];
      out.push_back(own[c]);
    }
    return out;
  };
  RandomCase c;
  c.lhs = letters();
  c.rhs = letters();
  // Collecting each letter once keeps the output free of duplicates and of letters absent from the
  // inputs, the two output errors that a valid case must avoid.
  std::string all;
  for (char ch : c.lhs + c.rhs)
    if (all.find(ch) == std::string::npos) all.push_back(ch);
  std::shuffle(all.begin(), all.end(), rng);
  // Each letter is kept with probability one half; the ones left out are summed over.
  for (char ch : all)
    if (std::uniform_int_distribution<int>(0, 1)(rng)) c.output.push_back(ch);
  c.lhs_shape = shape(c.lhs);
  c.rhs_shape = shape(c.rhs);
  return c;
}

// A view of `shape` over larger storage: axes stored in a random order,
// every other element or backwards now and then.
template <typename T>
View<T> scattered_view(std::mt19937& rng, std::vector<T>& storage, const Sizes& shape,
                       const std::vector<T>& values) {
  const std::size_t rank = shape.size();
  // perm[k] is the axis of the requested shape that is stored as axis k of the larger array.
  std::vector<std::size_t> perm(rank);
  std::iota(perm.begin(), perm.end(), 0);
  std::shuffle(perm.begin(), perm.end(), rng);
  Sizes base(rank);
  std::vector<SliceRange> cuts;
  for (std::size_t k = 0; k < rank; ++k) {
    const std::size_t n = shape[perm[k]];
    const std::int64_t step = std::uniform_int_distribution<int>(0, 3)(rng) == 0   ? 2
                              : std::uniform_int_distribution<int>(0, 3)(rng) == 0 ? -1
                                                                                   : 1;
    // For length 3 and step 2 the stored axis has length 6 and the cut takes indices 0, 2, 4. A
    // step of -1 needs no extra room, so the stored length stays 3.
    base[k] = n * static_cast<std::size_t>(step < 0 ? 1 : step);
    cuts.push_back(SliceRange::range(0, static_cast<std::int64_t>(base[k]), step));
  }
  // The storage gets its final size before any view is made, since resizing it later would leave
  // the views dangling. It holds at least one element even when the shape is empty.
  storage.assign(std::max<std::size_t>(*checked_element_count(base), 1), T{});
  // Undoes perm to restore the requested axis order. With perm {2, 0, 1} the inverse is {1, 2, 0}:
  // requested axis 0 is found at stored axis 1.
  std::vector<std::size_t> inverse(rank);
  for (std::size_t k = 0; k < rank; ++k) inverse[perm[k]] = k;
  auto target = ViewMut<T>::from_shape(std::span<T>(storage), base)->slice(cuts).permuted_axes(
      inverse);
  // Writing through the view puts values at its scattered positions, while the skipped elements
  // stay zero. The check is an EXPECT because ASSERT macros can only be used in functions that
  // return void.
  EXPECT_TRUE(target.assign(*View<T>::from_shape(values, shape)).has_value());
  return target;
}

// out[output letters] = sum over the other letters' assignments (row-major)
// of lhs * rhs, a letter of size 1 in an operand read at 0 there; in Wide.
template <typename T, typename Wide>
std::vector<Wide> reference(const RandomCase& c, const View<T>& a, const View<T>& b,
                            Sizes& out_shape) {
  std::map<char, std::size_t> size;
  // A size of 1 is provisional: the other operand's size replaces it, be it larger or 0. Sizes 1
  // and 3 give 3, and 1 and 0 give 0.
  auto note = [&](const std::string& s, const Sizes& shape) {
    for (std::size_t i = 0; i < s.size(); ++i)
      if (!size.contains(s[i]) || size[s[i]] == 1) size[s[i]] = shape[i];
  };
  note(c.lhs, c.lhs_shape);
  note(c.rhs, c.rhs_shape);
  // Letters missing from the output are the ones to sum over. They come in map order, which may
  // differ from the order einsum uses; that is harmless because the sums compared here are exact
  // or wrap.
  std::string inner;
  for (const auto& [letter, n] : size)
    if (c.output.find(letter) == std::string::npos) inner.push_back(letter);
  out_shape.clear();
  for (char ch : c.output) out_shape.push_back(size[ch]);
  Sizes inner_shape;
  for (char ch : inner) inner_shape.push_back(size[ch]);

  std::vector<Wide> out;
  // Both loops share this assignment: the outer one sets the output letters and the inner one the
  // summed letters, so every letter has a value by the time index_of reads it.
  std::map<char, std::size_t> at;
  auto index_of = [&](const std::string& s, const Sizes& shape) {
    std::vector<std::size_t> idx;
    // A repeated letter yields the same index on each of its axes, which is what selects the
    // diagonal.
    for (std::size_t i = 0; i < s.size(); ++i) idx.push_back(shape[i] == 1 ? 0 : at[s[i]]);
    return idx;
  };
  for_each_index(out_shape, [&](std::span<const std::size_t> o) {
    for (std::size_t i = 0; i < o.size(); ++i) at[c.output[i]] = o[i];
    // The sum starts from zero for each output element, so a summed letter of size 0 leaves 0.
    // With an unsigned Wide, additions and products wrap, where signed overflow would be
    // undefined.
    Wide acc{};
    for_each_index(inner_shape, [&](std::span<const std::size_t> k) {
      for (std::size_t i = 0; i < k.size(); ++i) at[inner[i]] = k[i];
      acc = acc + static_cast<Wide>(a.at(index_of(c.lhs, c.lhs_shape))) *
                      static_cast<Wide>(b.at(index_of(c.rhs, c.rhs_shape)));
    });
    out.push_back(acc);
  });
  return out;
}

// Compares einsum with the direct sum for count random cases, with element values from lo to hi
// inclusive. A failed ASSERT returns from this helper only, so the caller still runs its remaining
// element types.
template <typename T, typename Wide>
void check_random_cases(std::uint32_t seed, int count, std::int64_t lo, std::int64_t hi) {
  std::mt19937 rng(seed);
  for (int n = 0; n < count; ++n) {
    const RandomCase c = random_case(rng);
    auto fill = [&](const Sizes& shape) {
      std::vector<T> v(*checked_element_count(shape));
      std::uniform_int_distribution<std::int64_t> d(lo, hi);
      for (auto& x : v) x = static_cast<T>(d(rng));
      return v;
    };
    // These vectors own the elements behind a and b, so they have to live until both the reference
    // and einsum have run.
    std::vector<T> sa, sb;
    const auto va = fill(c.lhs_shape), vb = fill(c.rhs_shape);
    const View<T> a = scattered_view(rng, sa, c.lhs_shape, va);
    const View<T> b = scattered_view(rng, sb, c.rhs_shape, vb);
    Sizes expected_shape;
    const auto expected = reference<T, Wide>(c, a, b, expected_shape);
    auto out = einsum<T>(c.subscripts(), a, b);
    ASSERT_TRUE(out.has_value()) << c.subscripts() << ": " << out.error().to_string();
    // Checking the shape first ensures that got and expected have the same length, so the loop
    // below stays within expected.
    ASSERT_EQ(shape_of(*out), expected_shape) << c.subscripts();
    const std::vector<T> got = std::move(*out).into_vec();
    for (std::size_t i = 0; i < got.size(); ++i)
      ASSERT_EQ(got[i], static_cast<T>(expected[i])) << c.subscripts() << " at " << i;
  }
}

// At most six letters of size 4 are summed, which is 4^6 = 4096 terms of size up to 16. The total
// of 65536 is far below 2^24, up to which a float represents every integer, so no order of
// additions can change the result.
TEST(EinsumTest, RandomSubscriptsMatchDirectSums) {
  // Small integers: every f32 and f64 sum is exact. i32 over its whole
  // range: the sums wrap as the u32 reference's do.
  check_random_cases<float, double>(1, 400, -4, 4);
  check_random_cases<double, double>(2, 400, -4, 4);
  check_random_cases<std::int32_t, std::uint32_t>(3, 400, INT32_MIN, INT32_MAX);
  // Even with halved bounds a product can reach 2^124, so these sums still wrap in 64 bits.
  check_random_cases<std::int64_t, std::uint64_t>(4, 100, INT64_MIN / 2, INT64_MAX / 2);
}

TEST(EinsumTest, ProductsAddInIncreasingDepth) {
  // Rows and columns past the register tiles' edges and a depth past one
  // depth block: every element is the f32 sum from zero in increasing j.
  std::mt19937 rng(5);
  using Dims = std::array<std::size_t, 3>;
  // Each triple holds the rows, the columns and the summed depth, in that order.
  for (const auto& [m, n, k] : {Dims{7, 37, 300}, Dims{1, 16, 3}, Dims{4, 5, 513}}) {
    std::vector<float> a(m * k), b(k * n);
    for (auto& x : a) x = std::uniform_real_distribution<float>(-1, 1)(rng);
    for (auto& x : b) x = std::uniform_real_distribution<float>(-1, 1)(rng);
    const auto out = einsum<float>("ij,jk->ik", *View<float>::from_shape(a, {m, k}),
                                   *View<float>::from_shape(b, {k, n}));
    ASSERT_TRUE(out.has_value());
    for (std::size_t i = 0; i < m; ++i) {
      for (std::size_t j = 0; j < n; ++j) {
        float acc = 0;
        // These fractions are rounded at each addition, so the order shows in the bits. Adding up
        // parts of the depth separately and joining them afterwards could give a different float
        // and fail the exact comparison below.
        for (std::size_t p = 0; p < k; ++p) acc = acc + a[i * k + p] * b[p * n + j];
        ASSERT_EQ(out->at({i, j}), acc) << m << "x" << n << "x" << k << " at " << i << ", " << j;
      }
    }
  }
}

TEST(EinsumTest, OneAndEightThreadsGiveTheSameBits) {
  // Products large enough to be split into blocks of rows and columns:
  // batched, one matrix, rows not a multiple of the tiles, a broadcast
  // batch letter.
  struct Case {
    std::string subscripts;
    Sizes lhs, rhs;
  };
  // In the third case b has size 1 on the left and 4 on the right, so one matrix is reused for
  // four products. The case "j,jk->k" has no row letter at all and acts as a single row.
  const std::vector<Case> cases = {
      {"bij,bjk->bik", {3, 67, 300}, {3, 300, 45}},
      {"ij,jk->ik", {203, 130}, {130, 77}},
      {"bij,bkj->bki", {1, 90, 64}, {4, 70, 64}},
      // Few rows: bands of columns too.
      {"ij,jk->ik", {1, 300}, {300, 1000}},
      {"j,jk->k", {250}, {250, 1037}},
      {"ij,jk->ik", {6, 100}, {100, 999}},
  };
  std::mt19937 rng(6);
  for (const auto& c : cases) {
    auto values = [&](const Sizes& shape) {
      std::vector<float> v(*checked_element_count(shape));
      for (auto& x : v) x = std::uniform_real_distribution<float>(-1, 1)(rng);
      return v;
    };
    // The inputs are drawn once per case, outside run, so both thread counts work on identical
    // values.
    const auto a = values(c.lhs), b = values(c.rhs);
    const auto va = *View<float>::from_shape(a, c.lhs);
    const auto vb = *View<float>::from_shape(b, c.rhs);
    auto run = [&](int threads) {
      return with_parallel_threads(threads, [&] {
        return std::move(*einsum<float>(c.subscripts, va, vb)).into_vec();
      });
    };
    const auto one = run(1);
    const auto eight = run(8);
    // The sizes have to match before the bytes are compared, since memcmp reads one.size() floats
    // from both buffers.
    ASSERT_EQ(one.size(), eight.size());
    // Bytes are compared because == would accept 0.0 for -0.0.
    EXPECT_EQ(std::memcmp(one.data(), eight.data(), one.size() * sizeof(float)), 0)
        << c.subscripts;
  }
}

}  // namespace
}  // namespace npu_utils::nd

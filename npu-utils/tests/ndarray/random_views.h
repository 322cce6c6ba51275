// Random strided views for the per-element reference tests of the array
// operations: random ranks and sizes, then random cuts with steps of either
// sign and a random axis order, over storage whose every element holds a
// distinct bit pattern of its width.
#pragma once

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "npu-utils/src/ndarray/ndarray.h"

namespace npu_utils::nd::testing {

// Element k holds the bytes of k * 2654435761 (all widths distinct enough).
template <typename T>
std::vector<T> patterned_storage(std::size_t n) {
  std::vector<T> v(n);
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint64_t bits = (k + 1) * 0x9E3779B97F4A7C15ull;
    std::memcpy(static_cast<void*>(&v[k]), &bits, sizeof(T));
  }
  return v;
}

template <typename T>
bool same_bits(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// A view over `storage` (resized as needed) of rank 0..max_rank with sizes
// 0..max_size: a row-major base larger than the view, cut with steps of
// either sign and permuted.
template <typename T>
View<T> random_view(std::mt19937& rng, std::vector<T>& storage, std::size_t max_rank = 4,
                    std::size_t max_size = 5) {
  std::uniform_int_distribution<std::size_t> rank_d(0, max_rank);
  const std::size_t rank = rank_d(rng);
  Shape base(rank, 0);
  SmallVec<SliceRange> cuts;
  for (std::size_t k = 0; k < rank; ++k) {
    const std::size_t want = std::uniform_int_distribution<std::size_t>(0, max_size)(rng);
    const std::int64_t step = std::uniform_int_distribution<std::int64_t>(1, 3)(rng) *
                              (std::uniform_int_distribution<int>(0, 2)(rng) == 0 ? -1 : 1);
    const std::size_t extra = std::uniform_int_distribution<std::size_t>(0, 2)(rng);
    const std::size_t abs_step = static_cast<std::size_t>(step < 0 ? -step : step);
    base[k] = want * abs_step + extra;
    const auto start = static_cast<std::int64_t>(extra);
    const auto end = static_cast<std::int64_t>(extra + (want == 0 ? 0 : (want - 1) * abs_step + 1));
    cuts.push_back(SliceRange::range(start, end, step));
  }
  const std::size_t count = *checked_element_count(base.span());
  storage = patterned_storage<T>(std::max<std::size_t>(count, 1));
  View<T> v = *View<T>::from_shape(storage, base.span());
  v = v.slice(cuts.span());
  std::vector<std::size_t> perm(rank);
  std::iota(perm.begin(), perm.end(), 0);
  std::shuffle(perm.begin(), perm.end(), rng);
  return v.permuted_axes(perm);
}

}  // namespace npu_utils::nd::testing

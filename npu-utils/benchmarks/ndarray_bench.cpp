// Permuted copies of a 3-axis f32 array into row-major order: the array
// core's width kernel against a plain per-element loop over the same
// permutation, in the same run so the two read as a ratio.
#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <numeric>
#include <vector>

#include "npu-utils/src/ndarray/ndarray.h"

namespace {

using npu_utils::nd::Array;
using npu_utils::nd::View;

constexpr std::array<std::size_t, 3> kShape = {64, 192, 160};

std::vector<float> iota_source() {
  std::vector<float> v(kShape[0] * kShape[1] * kShape[2]);
  std::iota(v.begin(), v.end(), 0.0f);
  return v;
}

std::array<std::size_t, 3> permutation(std::int64_t which) {
  return which == 0 ? std::array<std::size_t, 3>{0, 2, 1} : std::array<std::size_t, 3>{2, 1, 0};
}

void BM_PermutedCopy_Kernel(benchmark::State& state) {
  const auto data = iota_source();
  const auto perm = permutation(state.range(0));
  const auto view = View<float>::from_shape(data, kShape)->permuted_axes(perm);
  for (auto _ : state) {
    Array<float> out = view.to_owned();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size() * 4));
}

// The baseline: one loop per axis, each element's source offset computed
// from its index and the strides.
void BM_PermutedCopy_NaiveLoop(benchmark::State& state) {
  const auto data = iota_source();
  const auto perm = permutation(state.range(0));
  const auto view = View<float>::from_shape(data, kShape)->permuted_axes(perm);
  const auto n = view.shape();
  const auto s = view.strides();
  for (auto _ : state) {
    std::vector<float> out(view.len());
    std::size_t k = 0;
    for (std::size_t i = 0; i < n[0]; ++i)
      for (std::size_t j = 0; j < n[1]; ++j)
        for (std::size_t l = 0; l < n[2]; ++l)
          out[k++] =
              data[view.offset() + static_cast<std::ptrdiff_t>(i) * s[0] +
                   static_cast<std::ptrdiff_t>(j) * s[1] + static_cast<std::ptrdiff_t>(l) * s[2]];
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size() * 4));
}

// Range argument: 0 swaps the last two axes, 1 reverses all three.
BENCHMARK(BM_PermutedCopy_NaiveLoop)->Arg(0)->Arg(1);
BENCHMARK(BM_PermutedCopy_Kernel)->Arg(0)->Arg(1);

}  // namespace

namespace {
// Reference point: a row-major view, which the kernel copies as one block.
void BM_RowMajorCopy_Kernel(benchmark::State& state) {
  const auto data = iota_source();
  const auto view = *View<float>::from_shape(data, kShape);
  for (auto _ : state) {
    Array<float> out = view.to_owned();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size() * 4));
}
BENCHMARK(BM_RowMajorCopy_Kernel);
}  // namespace

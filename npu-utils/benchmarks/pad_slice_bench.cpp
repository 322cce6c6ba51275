// Padding and strided slicing of 4-axis activations (1, H, W, C) of 3 MiB and
// 25 MiB, i8 and f32, against memcpy of the same output bytes into a
// preallocated buffer in the same run: compare the bytes/s of each
// operation with its memcpy baseline. Padding adds one position on both
// sides of H and W (a 3x3 convolution's border); slicing drops one.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "npu-utils/src/ndarray/ndarray.h"

namespace {

using npu_utils::nd::Array;
using npu_utils::nd::Border;
using npu_utils::nd::SliceRange;
using npu_utils::nd::View;

// (H, W, C) giving 3 MiB and 25 MiB for each element width.
template <typename T>
std::array<std::size_t, 4> activation(std::int64_t large) {
  if constexpr (sizeof(T) == 1) {
    return large ? std::array<std::size_t, 4>{1, 640, 640, 64}
                 : std::array<std::size_t, 4>{1, 256, 256, 48};
  } else {
    return large ? std::array<std::size_t, 4>{1, 320, 320, 64}
                 : std::array<std::size_t, 4>{1, 128, 128, 48};
  }
}

std::size_t count(const std::array<std::size_t, 4>& s) {
  return s[0] * s[1] * s[2] * s[3];
}

template <typename T>
std::vector<T> cycling_values(std::size_t n) {
  std::vector<T> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<T>(i % 101);
  return v;
}

template <typename T>
void BM_Pad(benchmark::State& state) {
  const auto shape = activation<T>(state.range(0));
  const auto data = cycling_values<T>(count(shape));
  const auto view = *View<T>::from_shape(data, shape);
  const std::array<Border, 4> padding = {{{0, 0}, {1, 1}, {1, 1}, {0, 0}}};
  std::size_t out_bytes = 0;
  for (auto _ : state) {
    Array<T> out = *npu_utils::nd::pad_array<T>(view, padding, T{});
    out_bytes = out.len() * sizeof(T);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out_bytes));
}

template <typename T>
void BM_Slice(benchmark::State& state) {
  const auto shape = activation<T>(state.range(0));
  const auto data = cycling_values<T>(count(shape));
  const auto view = *View<T>::from_shape(data, shape);
  const auto h = static_cast<std::int64_t>(shape[1]);
  const auto w = static_cast<std::int64_t>(shape[2]);
  const std::array<SliceRange, 4> ranges = {{SliceRange::all(), SliceRange::range(1, h - 1),
                                             SliceRange::range(1, w - 1), SliceRange::all()}};
  std::size_t out_bytes = 0;
  for (auto _ : state) {
    Array<T> out = npu_utils::nd::strided_slice<T>(view, ranges);
    out_bytes = out.len() * sizeof(T);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out_bytes));
}

// The same cut with every end given: the four-axis run copy (one block copy
// per run of the last axis) instead of the view's cut and copy.
template <typename T>
void BM_SliceRuns(benchmark::State& state) {
  const auto shape = activation<T>(state.range(0));
  const auto data = cycling_values<T>(count(shape));
  const auto view = *View<T>::from_shape(data, shape);
  const auto n = static_cast<std::int64_t>(shape[0]);
  const auto h = static_cast<std::int64_t>(shape[1]);
  const auto w = static_cast<std::int64_t>(shape[2]);
  const auto c = static_cast<std::int64_t>(shape[3]);
  const std::array<SliceRange, 4> ranges = {{SliceRange::range(0, n), SliceRange::range(1, h - 1),
                                             SliceRange::range(1, w - 1), SliceRange::range(0, c)}};
  std::size_t out_bytes = 0;
  for (auto _ : state) {
    Array<T> out = npu_utils::nd::strided_slice<T>(view, ranges);
    out_bytes = out.len() * sizeof(T);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out_bytes));
}

// memcpy of `grow` more (or fewer) H and W positions than the activation: the
// output bytes of the padding (+2) or the slice (-2).
template <typename T>
void BM_Memcpy(benchmark::State& state) {
  auto shape = activation<T>(state.range(0));
  shape[1] = static_cast<std::size_t>(static_cast<std::int64_t>(shape[1]) + state.range(1));
  shape[2] = static_cast<std::size_t>(static_cast<std::int64_t>(shape[2]) + state.range(1));
  const std::size_t bytes = count(shape) * sizeof(T);
  const std::vector<std::uint8_t> src(bytes, 1);
  std::vector<std::uint8_t> dst(bytes, 0);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), bytes);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// Argument: 0 for 3 MiB, 1 for 25 MiB.
BENCHMARK_TEMPLATE(BM_Pad, std::int8_t)->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(BM_Memcpy, std::int8_t)->Args({0, 2})->Args({1, 2});
BENCHMARK_TEMPLATE(BM_Pad, float)->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(BM_Memcpy, float)->Args({0, 2})->Args({1, 2});
BENCHMARK_TEMPLATE(BM_Slice, std::int8_t)->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(BM_Memcpy, std::int8_t)->Args({0, -2})->Args({1, -2});
BENCHMARK_TEMPLATE(BM_Slice, float)->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(BM_SliceRuns, std::int8_t)->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(BM_SliceRuns, float)->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(BM_Memcpy, float)->Args({0, -2})->Args({1, -2});

}  // namespace

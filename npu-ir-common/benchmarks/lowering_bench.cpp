// Activation lowering and unlowering of 3 MiB and 25 MiB activations, i8 and
// f32, from and into width-innermost (N, C, H, W) and channel-innermost
// (N, H, W, C) tensors, against memcpy of the same bytes in the same run:
// into a preallocated buffer, and into a buffer allocated for it as the
// conversions allocate theirs. Compare the bytes/s of each row.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "npu-ir-common/src/tensor.h"

namespace {

using npu_ir_common::Axis;
using npu_ir_common::AxisSizeMap;
using npu_ir_common::Buffer;
using npu_ir_common::ElementType;
using npu_ir_common::LabeledShape;
using npu_ir_common::LoweredActivationShape;
using npu_ir_common::Tensor;
using npu_ir_common::TensorShape;

// (H, W, C) of 3 MiB and 25 MiB for each element width; slices of 8 rows and
// 16 channels, the width aligned to 32.
template <typename T>
std::array<std::uint64_t, 3> hwc(std::int64_t large) {
  if constexpr (sizeof(T) == 1) {
    return large ? std::array<std::uint64_t, 3>{640, 640, 64}
                 : std::array<std::uint64_t, 3>{256, 256, 48};
  } else {
    return large ? std::array<std::uint64_t, 3>{320, 320, 64}
                 : std::array<std::uint64_t, 3>{128, 128, 48};
  }
}

template <typename T>
ElementType element_type() {
  if constexpr (sizeof(T) == 1) return *ElementType::int8_from_scale(0, 1.0);
  return ElementType::float32();
}

LoweredActivationShape target_of(const std::array<std::uint64_t, 3>& s) {
  return LoweredActivationShape::from_fields(
      AxisSizeMap::from_pairs({{Axis::Batch, 1},
                               {Axis::HeightOuter, s[0] / 8},
                               {Axis::ChannelOuter, s[2] / 16},
                               {Axis::Height, 8},
                               {Axis::Channel, 16},
                               {Axis::Width, s[1]}}),
      3, 32);
}

TensorShape labeled_of(const std::array<std::uint64_t, 3>& s, bool nhwc) {
  return nhwc ? TensorShape(LabeledShape::from_nhwc_array({1, s[0], s[1], s[2]}))
              : TensorShape(LabeledShape::from_nchw_array({1, s[2], s[0], s[1]}));
}

template <typename T>
Tensor filled(TensorShape shape) {
  Tensor t = Tensor::without_buffer(std::move(shape), element_type<T>());
  std::vector<T> v(t.shape().aligned_volume());
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<T>(i % 101);
  t.buffer_mut() = Buffer::from_slice(std::span<const T>(v));
  return t;
}

void report(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_Memcpy(benchmark::State& state) {
  const std::size_t bytes = state.range(0) ? 25U << 20 : 3U << 20;
  std::vector<std::byte> from(bytes, std::byte{1});
  std::vector<std::byte> to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
  }
  report(state, bytes);
}

// memcpy into a buffer allocated for it, as the conversions allocate theirs:
// at 25 MiB the fresh pages, not the copy, set the pace.
void BM_MemcpyIntoNewBuffer(benchmark::State& state) {
  const std::size_t bytes = state.range(0) ? 25U << 20 : 3U << 20;
  std::vector<std::byte> from(bytes, std::byte{1});
  for (auto _ : state) {
    Buffer to = *Buffer::alloc_for_overwrite(bytes);
    std::memcpy(to.as_mut_slice().data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
  }
  report(state, bytes);
}

// range(0): 25 MiB; range(1): channel-innermost input.
template <typename T>
void BM_Lower(benchmark::State& state) {
  const auto s = hwc<T>(state.range(0));
  const Tensor input = filled<T>(labeled_of(s, state.range(1) != 0));
  const LoweredActivationShape target = target_of(s);
  const std::size_t bytes = input.buffer().len();
  for (auto _ : state) {
    Tensor t = input;
    if (!t.lower_activation(target)) state.SkipWithError("lowering failed");
    benchmark::DoNotOptimize(t.buffer().data());
  }
  report(state, bytes);
}

template <typename T>
void BM_Unlower(benchmark::State& state) {
  const auto s = hwc<T>(state.range(0));
  const Tensor lowered = filled<T>(TensorShape(target_of(s)));
  const TensorShape target = labeled_of(s, state.range(1) != 0);
  const std::size_t bytes = target.aligned_volume() * sizeof(T);
  for (auto _ : state) {
    Tensor t = lowered;
    if (!t.unlower_activation(target)) state.SkipWithError("unlowering failed");
    benchmark::DoNotOptimize(t.buffer().data());
  }
  report(state, bytes);
}

void sizes_and_orders(benchmark::internal::Benchmark* b) {
  b->ArgNames({"25MiB", "nhwc"});
  for (std::int64_t large : {0, 1})
    for (std::int64_t nhwc : {0, 1}) b->Args({large, nhwc});
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_Memcpy)->ArgName("25MiB")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyIntoNewBuffer)->ArgName("25MiB")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Lower<std::int8_t>)->Apply(sizes_and_orders);
BENCHMARK(BM_Lower<float>)->Apply(sizes_and_orders);
BENCHMARK(BM_Unlower<std::int8_t>)->Apply(sizes_and_orders);
BENCHMARK(BM_Unlower<float>)->Apply(sizes_and_orders);

}  // namespace

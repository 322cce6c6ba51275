// The element kernels through the map frame against a plain loop over raw
// pointers with the same arithmetic, on 2^20 elements: row-major, transposed
// (contiguous in another axis order) and strided (every second element)
// views. Compare the ratios within one run.
#include <benchmark/benchmark.h>

#include <random>

#include "npu-alu/src/bf16_conversion.h"
#include "npu-alu/src/fixed_point.h"
#include "npu-alu/src/kernels/conversion_maps.h"
#include "npu-alu/src/kernels/requantize_maps.h"
#include "npu-alu/src/quantization/operand_maps.h"
#include "npu-utils/src/ndarray/storage.h"

namespace {

namespace nd = npu_utils::nd;

// Each kernel is timed twice: a Frame benchmark passes a view to the library's map, and a
// PlainLoop benchmark writes the same arithmetic over raw pointers. random_data supplies seeded
// input, and layout_view turns it into one of three kSide by kSide views chosen by the benchmark's
// argument. Every variant handles kCount elements per iteration, so their item rates compare
// directly. Both sides also create their output inside the timed loop, so its allocation counts
// for each.
constexpr std::size_t kSide = 1024;
constexpr std::size_t kCount = kSide * kSide;

template <typename T>
std::vector<T> random_data(std::size_t n) {
  std::mt19937 rng(7);
  std::vector<T> v(n);
  if constexpr (std::is_floating_point_v<T>) {
    std::normal_distribution<T> d(0, 100);
    for (auto& x : v) x = d(rng);
  } else {
    // Drawn as 64-bit because the standard distribution is not defined for 8-bit types. The bounds
    // cover the whole range of T, both extremes included.
    std::uniform_int_distribution<std::int64_t> d(std::numeric_limits<T>::min(),
                                                  std::numeric_limits<T>::max());
    for (auto& x : v) x = static_cast<T>(d(rng));
  }
  return v;
}

// 0: row-major, 1: transposed, 2: every second element of twice the data.
template <typename T>
nd::View<T> layout_view(const std::vector<T>& data, std::int64_t which) {
  const auto square = *nd::View<T>::from_shape(std::span(data).first(kCount), {kSide, kSide});
  if (which == 1) return square.reversed_axes();
  if (which == 2)
    return nd::View<T>::from_shape(data, {kSide, 2 * kSide})
        ->slice_axis(1, nd::SliceRange::from(0, 2));
  return square;
}

const npu_alu::RequantParams kParams{3, -7, 1518500250, -9};

void BM_RequantizeMapFrame(benchmark::State& state) {
  const auto data = random_data<std::int32_t>(2 * kCount);
  const auto v = layout_view(data, state.range(0));
  for (auto _ : state) {
    auto out = npu_alu::requantize_map(v, kParams, npu_alu::OutputBounds<std::int8_t>{-100, 100});
    benchmark::DoNotOptimize(out->data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kCount));
}

void BM_RequantizeMapPlainLoop(benchmark::State& state) {
  // With the same seed, these are the first kCount values of the frame benchmark's data; the
  // second half is needed only for the strided view.
  const auto data = random_data<std::int32_t>(kCount);
  for (auto _ : state) {
    nd::Storage<std::int8_t> out(kCount);
    const std::int32_t* src = data.data();
    std::int8_t* dst = out.data();
    // The shift is negative for a right shift, so -9 becomes a right shift by 9 places.
    const std::uint32_t right = static_cast<std::uint32_t>(-kParams.shift);
    for (std::size_t k = 0; k < kCount; ++k) {
      // Subtracting as unsigned wraps around, where a signed subtraction could overflow, since the
      // inputs reach both ends of the i32 range.
      const std::int32_t d = static_cast<std::int32_t>(
          static_cast<std::uint32_t>(src[k]) - static_cast<std::uint32_t>(kParams.input_offset));
      // The high multiply scales by multiplier / 2^31, about 0.7071, and the second step divides
      // by 2^9, both with rounding: d = 10240 gives 7241, then 14. The left shift by 0 changes
      // nothing here but keeps the step in the sequence.
      const std::int32_t r = npu_alu::rounding_divide_by_power_of_two(
          npu_alu::saturating_rounding_doubling_high_mul(npu_alu::saturating_left_shift(d, 0),
                                                         kParams.multiplier),
          right);
      // The sum is 64-bit so that adding the offset cannot overflow, and it is clamped to the
      // frame's bounds of -100 and 100 before the narrowing cast, which therefore loses nothing.
      const std::int64_t t = std::int64_t{r} + kParams.output_offset;
      dst[k] = static_cast<std::int8_t>(t < -100 ? -100 : t > 100 ? 100 : t);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kCount));
}

void BM_F32ToBf16BitsFrame(benchmark::State& state) {
  const auto data = random_data<float>(2 * kCount);
  const auto v = layout_view(data, state.range(0));
  // The temporary result lives until the end of the statement, so its pointer is valid here and
  // its release is timed as well.
  for (auto _ : state) benchmark::DoNotOptimize(npu_alu::f32_to_bf16_bits_map(v).data());
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kCount));
}

void BM_F32ToBf16BitsPlainLoop(benchmark::State& state) {
  const auto data = random_data<float>(kCount);
  for (auto _ : state) {
    nd::Storage<std::uint16_t> out(kCount);
    const float* src = data.data();
    std::uint16_t* dst = out.data();
    for (std::size_t k = 0; k < kCount; ++k) dst[k] = npu_alu::f32_to_bf16_bits(src[k]);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kCount));
}

// The output takes four times the bytes of the elements read, 4 MiB against 1 MiB, so memory
// traffic weighs heavily beside the sign extension.
void BM_WidenToI32Frame(benchmark::State& state) {
  const auto data = random_data<std::int8_t>(2 * kCount);
  const auto v = layout_view(data, state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(npu_alu::widen_to_i32(v).data());
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kCount));
}

void BM_WidenToI32PlainLoop(benchmark::State& state) {
  const auto data = random_data<std::int8_t>(kCount);
  for (auto _ : state) {
    nd::Storage<std::int32_t> out(kCount);
    const std::int8_t* src = data.data();
    std::int32_t* dst = out.data();
    for (std::size_t k = 0; k < kCount; ++k) dst[k] = src[k];
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kCount));
}

}  // namespace

BENCHMARK(BM_RequantizeMapPlainLoop)->Unit(benchmark::kMicrosecond);
// DenseRange runs the benchmark with 0, 1 and 2, the codes layout_view expects. The plain loops
// take no argument and have only the row-major form.
BENCHMARK(BM_RequantizeMapFrame)->ArgName("view")->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_F32ToBf16BitsPlainLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_F32ToBf16BitsFrame)->ArgName("view")->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WidenToI32PlainLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WidenToI32Frame)->ArgName("view")->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// Activation lowering and unlowering of 3 MiB and 25 MiB activations, i8 and
// f32, from and into width-innermost (N, C, H, W) and channel-innermost
// (N, H, W, C) tensors, against memcpy of the same bytes in the same run:
// into a preallocated buffer, and into a buffer allocated for it as the
// conversions allocate theirs. Compare the bytes/s of each row.
//
// Each conversion runs warm (in this process, after the cases before it) and
// fresh: `fresh:1` rows time a stream of 16 conversions in a new process
// (this binary started again for the one case), its first conversion
// included, so that nothing an earlier case left in the allocators helps it.
// Every row reports its page faults per conversion; fresh rows also the first
// conversion's time.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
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

// Filled in place: a temporary of the tensor's size, freed here, would let the
// allocator keep pages for the conversions of a fresh process.
template <typename T>
Tensor filled(TensorShape shape) {
  Tensor t = Tensor::without_buffer(std::move(shape), element_type<T>());
  const std::uint64_t n = t.shape().aligned_volume();
  t.buffer_mut() = *Buffer::alloc_for_overwrite(n * sizeof(T));
  std::span<T> v = t.buffer_mut().as_typed_mut_slice<T>();
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<T>(i % 101);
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

// memcpy into a buffer allocated for it, as the conversions allocate theirs
// (a pooled block, once one of the size was released).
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

// One case of the conversions: its input, and a run of the conversion.
struct Case {
  Tensor input;
  std::size_t bytes = 0;
  bool (*convert)(const Case&) = nullptr;
  LoweredActivationShape lowered_target;
  TensorShape unlowered_target;
};

template <typename T>
Case lowering_case(bool large, bool nhwc) {
  const auto s = hwc<T>(large);
  Case c{filled<T>(labeled_of(s, nhwc)), 0, nullptr, target_of(s), {}};
  c.bytes = c.input.buffer().len();
  c.convert = [](const Case& c) {
    Tensor t = c.input;
    const bool ok = t.lower_activation(c.lowered_target).has_value();
    benchmark::DoNotOptimize(t.buffer().data());
    return ok;
  };
  return c;
}

template <typename T>
Case unlowering_case(bool large, bool nhwc) {
  const auto s = hwc<T>(large);
  Case c{filled<T>(TensorShape(target_of(s))), 0, nullptr, target_of(s), labeled_of(s, nhwc)};
  c.bytes = c.unlowered_target.aligned_volume() * sizeof(T);
  c.convert = [](const Case& c) {
    Tensor t = c.input;
    const bool ok = t.unlower_activation(c.unlowered_target).has_value();
    benchmark::DoNotOptimize(t.buffer().data());
    return ok;
  };
  return c;
}

// Cases by name: "lower" or "unlower", element width 1 or 4, 25 MiB, nhwc.
Case make_case(bool lower, bool f32, bool large, bool nhwc) {
  if (lower)
    return f32 ? lowering_case<float>(large, nhwc) : lowering_case<std::int8_t>(large, nhwc);
  return f32 ? unlowering_case<float>(large, nhwc) : unlowering_case<std::int8_t>(large, nhwc);
}

// The general path: the channel-innermost data into a target whose width
// precedes the channels, which the regular path does not take. range(0):
// 25 MiB. Compare with the memcpy rows as the others.
template <typename T>
void BM_LowerGeneral(benchmark::State& state) {
  const auto s = hwc<T>(state.range(0) != 0);
  const Tensor input = filled<T>(labeled_of(s, true));
  const LoweredActivationShape target =
      LoweredActivationShape::from_fields(AxisSizeMap::from_pairs({{Axis::Batch, 1},
                                                                   {Axis::HeightOuter, s[0] / 8},
                                                                   {Axis::ChannelOuter, s[2] / 16},
                                                                   {Axis::Height, 8},
                                                                   {Axis::Width, s[1]},
                                                                   {Axis::Channel, 16}}),
                                          3, 16);
  for (auto _ : state) {
    Tensor t = input;
    if (!t.lower_activation(target)) state.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(t.buffer().data());
  }
  report(state, input.buffer().len());
}

constexpr const char* kFreshFlag = "--fresh-case";
// Conversions per fresh process.
constexpr int kFreshStream = 16;

long minor_faults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

long long thread_cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The child's side: the stream of conversions from the process's start;
// prints total and first nanoseconds and the page faults of the stream.
int run_fresh_case(char** argv) {
  Case c = make_case(argv[0][0] == '1', argv[1][0] == '1', argv[2][0] == '1', argv[3][0] == '1');
  const long faults = minor_faults();
  const long long start = thread_cpu_ns();
  long long first = start;
  for (int i = 0; i < kFreshStream; ++i) {
    if (!c.convert(c)) return 1;
    if (i == 0) first = thread_cpu_ns();
  }
  std::printf("%lld %lld %ld\n", thread_cpu_ns() - start, first - start, minor_faults() - faults);
  return 0;
}

// range(0): 25 MiB; range(1): channel-innermost; range(2): in a fresh process.
template <bool kLower, typename T>
void BM_Convert(benchmark::State& state) {
  const bool large = state.range(0) != 0;
  const bool nhwc = state.range(1) != 0;
  const bool f32 = sizeof(T) == 4;
  if (state.range(2) == 0) {
    const Case c = make_case(kLower, f32, large, nhwc);
    const long faults = minor_faults();
    for (auto _ : state) {
      if (!c.convert(c)) state.SkipWithError("conversion failed");
    }
    state.counters["faults"] = benchmark::Counter(static_cast<double>(minor_faults() - faults),
                                                  benchmark::Counter::kAvgIterations);
    report(state, c.bytes);
    return;
  }
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    state.SkipWithError("cannot find this program");
    return;
  }
  self[n] = '\0';
  const std::string command = std::string(self) + " " + kFreshFlag + " " + (kLower ? "1" : "0") +
                              " " + (f32 ? "1" : "0") + " " + (large ? "1" : "0") + " " +
                              (nhwc ? "1" : "0");
  double faults = 0, first_us = 0;
  std::int64_t processes = 0;
  for (auto _ : state) {
    FILE* child = popen(command.c_str(), "r");
    long long total_ns = 0, first_ns = 0;
    long child_faults = 0;
    const bool read = child != nullptr &&
                      std::fscanf(child, "%lld %lld %ld", &total_ns, &first_ns, &child_faults) == 3;
    if (child == nullptr || pclose(child) != 0 || !read) {
      state.SkipWithError("the fresh process failed");
      return;
    }
    // One iteration stands for one conversion of the stream.
    state.SetIterationTime(static_cast<double>(total_ns) / kFreshStream * 1e-9);
    faults += static_cast<double>(child_faults) / kFreshStream;
    first_us += static_cast<double>(first_ns) * 1e-3;
    ++processes;
  }
  state.counters["faults"] = faults / static_cast<double>(processes);
  state.counters["first_us"] = first_us / static_cast<double>(processes);
  report(state,
         labeled_of(f32 ? hwc<float>(large) : hwc<std::int8_t>(large), nhwc).aligned_volume() *
             (f32 ? 4 : 1));
}

// Warm rows are timed by this thread's CPU time, as the memcpy rows; fresh
// rows by the CPU time of the fresh process's converting thread (page faults
// included), so that a loaded machine skews neither.
void sizes_and_orders(benchmark::internal::Benchmark* b, bool fresh) {
  b->ArgNames({"25MiB", "nhwc", "fresh"});
  for (std::int64_t large : {0, 1})
    for (std::int64_t nhwc : {0, 1}) b->Args({large, nhwc, fresh ? 1 : 0});
  b->Unit(benchmark::kMicrosecond);
  if (fresh) b->UseManualTime();
}
void warm(benchmark::internal::Benchmark* b) {
  sizes_and_orders(b, false);
}
void fresh(benchmark::internal::Benchmark* b) {
  sizes_and_orders(b, true);
}

BENCHMARK(BM_Memcpy)->ArgName("25MiB")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyIntoNewBuffer)->ArgName("25MiB")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Convert<true, std::int8_t>)->Name("BM_Lower<int8_t>")->Apply(warm);
BENCHMARK(BM_Convert<true, std::int8_t>)->Name("BM_Lower<int8_t>")->Apply(fresh);
BENCHMARK(BM_Convert<true, float>)->Name("BM_Lower<float>")->Apply(warm);
BENCHMARK(BM_Convert<true, float>)->Name("BM_Lower<float>")->Apply(fresh);
BENCHMARK(BM_LowerGeneral<std::int8_t>)
    ->ArgName("25MiB")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LowerGeneral<float>)->ArgName("25MiB")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Convert<false, std::int8_t>)->Name("BM_Unlower<int8_t>")->Apply(warm);
BENCHMARK(BM_Convert<false, std::int8_t>)->Name("BM_Unlower<int8_t>")->Apply(fresh);
BENCHMARK(BM_Convert<false, float>)->Name("BM_Unlower<float>")->Apply(warm);
BENCHMARK(BM_Convert<false, float>)->Name("BM_Unlower<float>")->Apply(fresh);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], kFreshFlag) == 0) return run_fresh_case(argv + 2);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// The dispatcher's own cost and the data-movement arms against the tensor
// operations they call. execute_operator on Noop is the entry alone (its
// readiness check and identity shortcut); a 16-element Slice and a 4 MiB i8
// Transpose (channels last to first) through the entry against Tensor::slice
// and Tensor::convert_to_shape called directly (goals: at most 1.2x and
// 1.05x), the Slice also against the read-only slice its arm calls; Lower of
// a 3 MiB i8 activation through the entry against Tensor::lower_activation
// directly and against a memcpy of its bytes. The clipping step of a
// float kind (requantize_tensor onto the output's own type) over a
// convolution's 112 x 112 x 64 outputs, under a Relu's bounds and
// unbounded, on 1 and 4 threads.
#include <cstring>
#include <limits>
#include <vector>

#include <benchmark/benchmark.h>

#include "npu-executor-common/src/operator/calculate/execute_operator.h"
#include "npu-executor-common/src/operator/calculate/requantize.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-ir-common/src/tensor/sliced_data.h"
#include "npu-ir/src/common/operator/kinds/data_movement.h"
#include "npu-ir/src/common/operator/kinds/tensor_layout.h"
#include "npu-utils/src/parallel/parallel_for_each.h"

namespace {

using namespace npu_executor;
using namespace npu_executor::testing;
namespace op = npu_ir::op;

void run_entry(benchmark::State& state, const npu_ir::OperatorOption& option,
               const TensorMap& tensors) {
  if (auto first = execute_operator(option, tensors, {}); !first)
    state.SkipWithError(first.error().to_string().c_str());
  for (auto _ : state) {
    auto out = execute_operator(option, tensors, {});
    benchmark::DoNotOptimize(out);
  }
}

void BM_EntryNoop(benchmark::State& state) {
  run_entry(state, op::Noop{ix(0), ix(1)},
            map_of({tensor_of(unlabeled({16}), qi8(0, 1.0), iota_values<std::int8_t>(16)),
                    declared(unlabeled({16}), qi8(0, 1.0))}));
}
BENCHMARK(BM_EntryNoop);

TensorMap slice_tensors() {
  return map_of({tensor_of(labeled("HW", {4, 4}), qi8(0, 1.0), iota_values<std::int8_t>(16)),
                 declared(labeled("HW", {2, 2}), qi8(0, 1.0))});
}

void BM_EntrySlice16(benchmark::State& state) {
  run_entry(state, op::Slice{ix(0), ix(1), {1, 0}, {1, 2}}, slice_tensors());
}
BENCHMARK(BM_EntrySlice16);

void BM_DirectSlice16(benchmark::State& state) {
  const TensorMap tensors = slice_tensors();
  const npu_ir_common::AxisSlice cuts[] = {{1, 2, npu_ir_common::AxisIndex(0), 1},
                                           {0, 2, npu_ir_common::AxisIndex(1), 2}};
  for (auto _ : state) {
    Tensor copy = tensors[ix(0)];
    if (!copy.slice(cuts)) state.SkipWithError("slice failed");
    Buffer out = copy.buffer();
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_DirectSlice16);

// The read-only slice the arm calls: the entry's own share of the cost.
void BM_DirectSlicedData16(benchmark::State& state) {
  const TensorMap tensors = slice_tensors();
  const npu_ir_common::AxisSlice cuts[] = {{1, 2, npu_ir_common::AxisIndex(0), 1},
                                           {0, 2, npu_ir_common::AxisIndex(1), 2}};
  for (auto _ : state) {
    auto out = npu_ir_common::sliced_data(tensors[ix(0)], cuts);
    if (!out) state.SkipWithError("slice failed");
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_DirectSlicedData16);

// 1 x 512 x 512 x 16 i8: 4 MiB.
TensorMap transpose_tensors() {
  return map_of({tensor_of(nhwc(1, 512, 512, 16), qi8(0, 1.0),
                           iota_values<std::int8_t>(std::uint64_t{1} << 22)),
                 declared(labeled("NCHW", {1, 16, 512, 512}), qi8(0, 1.0))});
}

void BM_EntryTranspose4MiB(benchmark::State& state) {
  run_entry(state, op::Transpose{ix(0), ix(1)}, transpose_tensors());
  state.SetBytesProcessed(state.iterations() * (std::int64_t{1} << 22));
}
BENCHMARK(BM_EntryTranspose4MiB)->Unit(benchmark::kMillisecond);

void BM_DirectTranspose4MiB(benchmark::State& state) {
  const TensorMap tensors = transpose_tensors();
  const npu_ir_common::AxisSet order = tensors[ix(1)].shape().axes();
  for (auto _ : state) {
    Tensor copy = tensors[ix(0)];
    if (!copy.convert_to_shape(order)) state.SkipWithError("transpose failed");
    Buffer out = copy.buffer();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * (std::int64_t{1} << 22));
}
BENCHMARK(BM_DirectTranspose4MiB)->Unit(benchmark::kMillisecond);

// 1 x 384 x 32 x 256 i8 (3 MiB) over the 64 slices: Ho 8, Co 8, slices of
// 48 rows and 32 channels, width 32 (already aligned).
TensorMap lower_tensors() {
  return map_of(
      {tensor_of(nhwc(1, 384, 32, 256), qi8(0, 1.0), iota_values<std::int8_t>(384 * 32 * 256)),
       declared(lowered_nhocohcw(1, 8, 8, 48, 32, 32), qi8(0, 1.0))});
}

void BM_EntryLower3MiB(benchmark::State& state) {
  run_entry(state, op::Lower{ix(0), ix(1), {}}, lower_tensors());
  state.SetBytesProcessed(state.iterations() * 3 * (std::int64_t{1} << 20));
}
BENCHMARK(BM_EntryLower3MiB)->Unit(benchmark::kMillisecond);

void BM_DirectLower3MiB(benchmark::State& state) {
  const TensorMap tensors = lower_tensors();
  const auto* target = *tensors[ix(1)].shape().as_lowered_activation();
  for (auto _ : state) {
    Tensor copy = tensors[ix(0)];
    if (!copy.lower_activation(*target)) state.SkipWithError("lower failed");
    Buffer out = copy.buffer();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * 3 * (std::int64_t{1} << 20));
}
BENCHMARK(BM_DirectLower3MiB)->Unit(benchmark::kMillisecond);

void BM_Memcpy3MiB(benchmark::State& state) {
  const TensorMap tensors = lower_tensors();
  const Buffer& in = tensors[ix(0)].buffer();
  for (auto _ : state) {
    Buffer out = *Buffer::alloc_for_overwrite(in.len());
    std::memcpy(out.as_mut_slice().data(), in.data(), in.len());
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * 3 * (std::int64_t{1} << 20));
}
BENCHMARK(BM_Memcpy3MiB)->Unit(benchmark::kMillisecond);

// Arguments: bounded (a Relu's) or not, threads.
void BM_FloatClipping(benchmark::State& state) {
  constexpr std::uint64_t kCount = 112 * 112 * 64;
  std::vector<float> x(kCount);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i % 257) - 128.0f;
  const Tensor t = tensor_of(nhwc(1, 112, 112, 64), ElementType::float32(), std::move(x));
  const double hi = std::numeric_limits<double>::infinity();
  const double lo = state.range(0) != 0 ? 0.0 : -hi;
  npu_utils::with_parallel_threads(static_cast<int>(state.range(1)), [&] {
    for (auto _ : state) {
      auto out = requantize_tensor(t, t, lo, hi);
      if (!out) state.SkipWithError("clipping failed");
      benchmark::DoNotOptimize(out);
    }
  });
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kCount));
}
BENCHMARK(BM_FloatClipping)
    ->ArgsProduct({{1, 0}, {1, 4}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

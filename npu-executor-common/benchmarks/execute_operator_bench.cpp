// execute_operator on an ONNX Runtime operator (a 16-float Add) against the
// same work done with the binding directly: two values over caller memory,
// Run, the output copied out, everything released. The cached entry should
// cost at most 1.5x the direct calls; the uncached one builds the session on
// every run and is reported for scale.
#include <array>
#include <cstring>

#include <benchmark/benchmark.h>

#include "npu-executor-common/src/operator/calculate/execute_operator.h"
#include "npu-executor-common/src/operator/calculate/sub_model_cache.h"
#include "npu-executor-common/tests/fixture.h"
#include "onnxrt/src/session.h"

namespace {

using namespace npu_executor;
using namespace npu_executor::testing;

void BM_DirectBindingCalls(benchmark::State& state) {
  const std::string model = onnxrt::testing::add_model(onnx::TensorProto::FLOAT, {16});
  auto session = onnxrt::Session::from_bytes(*onnxrt::SharedEnv::create(2, ""),
                                             std::as_bytes(std::span(model)),
                                             onnxrt::SessionOptions::create());
  const auto memory = onnxrt::MemoryInfo::cpu();
  std::array<float, 16> x{}, y{};
  for (int i = 0; i < 16; ++i) x[i] = static_cast<float>(i), y[i] = 1.0f;
  const std::array<std::int64_t, 1> dims{16};
  const std::array<const char*, 2> in_names{"x", "y"};
  const std::array<const char*, 1> out_names{"z"};
  for (auto _ : state) {
    std::array<onnxrt::Value, 2> in{*onnxrt::Value::over(memory, std::span(x), dims),
                                    *onnxrt::Value::over(memory, std::span(y), dims)};
    std::array<onnxrt::Value, 1> out;
    if (!session->run(in_names, in, out_names, out)) state.SkipWithError("run failed");
    auto z = *out[0].tensor_data<float>();
    Buffer copy = Buffer::from_vec(std::vector<float>(z.begin(), z.end()));
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_DirectBindingCalls);

void BM_ExecuteOperatorCached(benchmark::State& state) {
  const TensorMap tensors = add_map(16);
  const npu_ir::OperatorOption op = onnx_op({ix(1), ix(2)}, {ix(3)}, ix(9));
  SubModelCache cache;
  const OperatorContext context{.sub_models = &cache};
  if (!execute_operator(op, tensors, context)) state.SkipWithError("first run failed");
  for (auto _ : state) {
    auto out = execute_operator(op, tensors, context);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ExecuteOperatorCached);

void BM_ExecuteOperatorUncached(benchmark::State& state) {
  const TensorMap tensors = add_map(16);
  const npu_ir::OperatorOption op = onnx_op({ix(1), ix(2)}, {ix(3)}, ix(9));
  for (auto _ : state) {
    auto out = execute_operator(op, tensors, {});
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ExecuteOperatorUncached);

}  // namespace

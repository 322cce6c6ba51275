// An ONNX Runtime session over a model built in a benchmark, on one thread
// or a few: the baseline the host calculations are timed against.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include <benchmark/benchmark.h>

#include "onnxrt/src/session.h"
#include "onnxrt/src/value.h"
#include "onnxrt/tests/models.h"

namespace npu_executor::benchmarks {

// A session over the serialised model whose operators use `threads`
// threads, or nothing.
inline std::optional<onnxrt::OrtSession> session_on_threads(const onnx::ModelProto& m,
                                                            int threads) {
  const std::string model = m.SerializeAsString();
  auto options = onnxrt::OrtSessionOptions::create();
  if (!options.set_intra_op_threads(threads)) return std::nullopt;
  auto env = onnxrt::OrtSharedEnv::create(2, "");
  if (!env) return std::nullopt;
  auto session = onnxrt::OrtSession::from_bytes(*env, std::as_bytes(std::span(model)), options);
  if (!session) return std::nullopt;
  return std::move(*session);
}

// A one-thread session over the serialised model, or nothing.
inline std::optional<onnxrt::OrtSession> one_thread_session(const onnx::ModelProto& m) {
  return session_on_threads(m, 1);
}

// Runs `session` from the float input "x" of `dims` to its output "y" once
// an iteration of `state`, the output released, not copied: the direct
// binding calls a host calculation is timed against.
inline void time_x_to_y(benchmark::State& state, onnxrt::OrtSession& session, std::span<float> x,
                        std::span<const std::int64_t> dims) {
  const auto memory = onnxrt::OrtMemoryInfo::cpu();
  const std::array<const char*, 1> in_names{"x"};
  const std::array<const char*, 1> out_names{"y"};
  for (auto _ : state) {
    std::array<onnxrt::OrtValue, 1> in{*onnxrt::OrtValue::over(memory, x, dims)};
    std::array<onnxrt::OrtValue, 1> out;
    if (!session.run(in_names, in, out_names, out)) state.SkipWithError("run failed");
    benchmark::DoNotOptimize(out);
  }
}

}  // namespace npu_executor::benchmarks

// An ONNX Runtime session over a model built in a benchmark, on one thread
// or a few: the baseline the host calculations are timed against.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <utility>

#include "onnxrt/src/session.h"
#include "onnxrt/tests/models.h"

namespace npu_executor::benchmarks {

// A session over the serialised model whose operators use `threads`
// threads, or nothing.
inline std::optional<onnxrt::Session> session_on_threads(const onnx::ModelProto& m, int threads) {
  const std::string model = m.SerializeAsString();
  auto options = onnxrt::SessionOptions::create();
  if (!options.set_intra_op_threads(threads)) return std::nullopt;
  auto env = onnxrt::SharedEnv::create(2, "");
  if (!env) return std::nullopt;
  auto session = onnxrt::Session::from_bytes(*env, std::as_bytes(std::span(model)), options);
  if (!session) return std::nullopt;
  return std::move(*session);
}

// A one-thread session over the serialised model, or nothing.
inline std::optional<onnxrt::Session> one_thread_session(const onnx::ModelProto& m) {
  return session_on_threads(m, 1);
}

}  // namespace npu_executor::benchmarks

// `OnnxModel`: an ONNX sub-model built for running: its ONNX Runtime session
// (in an environment of its own), the inputs the operator feeds with their
// names and declared types, and the output names. Built once, it is only
// read afterwards, so one model serves concurrent runs (ONNX Runtime's Run is
// thread-safe).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "npu-ir-common/src/buffer/buffer.h"
#include "npu-ir-common/src/shape/tensor_shape.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-utils/src/error.h"
#include "onnxrt/src/session.h"
#include "onnxrt/src/value.h"

namespace npu_executor {

// Where a run's outputs go, one call per session output in the session's
// order: a fresh buffer and, where the sink wants them, the dimensions ONNX
// Runtime reported for it (otherwise none are read: asking for them is a
// few calls into ONNX Runtime per output). A failing call ends the run with
// its error.
class OnnxOutputSink {
 public:
  // Asked just before `output` for the same position.
  virtual bool wants_sizes(std::size_t position) = 0;
  [[nodiscard]] virtual npu_utils::Result<void> output(std::size_t position,
                                                       npu_ir_common::Buffer bytes,
                                                       std::span<const std::uint64_t> sizes) = 0;

 protected:
  ~OnnxOutputSink() = default;
};

class OnnxModel {
 public:
  // One session input the operator feeds (an input that is not an
  // overridable initializer).
  struct FedInput {
    std::size_t position = 0;  // among the session's inputs
    std::string name;
    // The value kind when the input is not a tensor; the element type and
    // dimensions (-1 for a dynamic one) when it is.
    std::optional<std::int32_t> non_tensor_kind;
    std::int32_t element_type = 0;
    std::vector<std::int64_t> dims;
  };

  // An output whose element type and every dimension the model declares:
  // a run can be given storage for it (none when `bytes` is 0).
  struct StaticOutput {
    std::int32_t element_type = 0;
    std::vector<std::int64_t> dims;
    std::vector<std::uint64_t> sizes;  // the same dimensions
    std::size_t bytes = 0;
  };

  // An environment (warning level, empty log id, telemetry off), session
  // options and a session from `model`; then the fed inputs and the output
  // names. ONNX Runtime's failures come back as its message.
  // `intra_op_threads`: 1 runs every operator on the calling thread, which
  // sub-models want: CPU tasks already run side by side on the blocking
  // pool, and a session of ONNX Runtime's own choice (0) starts a pool of one
  // thread per core that spins between operators, for every model.
  [[nodiscard]] static npu_utils::Result<std::shared_ptr<const OnnxModel>> build(
      std::span<const std::byte> model, int intra_op_threads = 1);

  // Runs the model with the buffer of `inputs[i]` for the i-th fed input,
  // the tensor's sizes checked against the declared ones (operator inputs
  // beyond the fed ones are ignored). Inputs are read in place; outputs go
  // into `sink`, one by one in the session's output order: an output of
  // declared static type and dimensions is written by the run into its
  // buffer, the others are copied out of ONNX Runtime's memory.
  [[nodiscard]] npu_utils::Result<void> run(std::span<const npu_ir_common::Tensor* const> inputs,
                                            OnnxOutputSink& sink) const;

  std::size_t output_count() const { return output_names_.size(); }

  // One session a model: never copied.
  OnnxModel(const OnnxModel&) = delete;
  OnnxModel& operator=(const OnnxModel&) = delete;

 private:
  explicit OnnxModel(onnxrt::OrtSession session) : session_(std::move(session)) {}

  onnxrt::OrtSession session_;
  onnxrt::OrtMemoryInfo memory_ = onnxrt::OrtMemoryInfo::cpu();
  std::vector<FedInput> fed_;
  std::vector<std::string> input_names_;  // of fed_, in order
  std::vector<std::string> output_names_;
  std::vector<StaticOutput> static_outputs_;  // one per output
  // A run into static outputs' storage logs nothing of its own: if it fails,
  // the plain run that follows logs what it always did.
  std::optional<onnxrt::RunOptions> quiet_;
};

// The executor error for a binding error: its text (ONNX Runtime's message
// alone for a failure inside ONNX Runtime), with the error code's name as
// the cause of such a failure.
npu_utils::Error onnx_error(const onnxrt::Error& error);

}  // namespace npu_executor

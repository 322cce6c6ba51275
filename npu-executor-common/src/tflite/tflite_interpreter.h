// What the TFLite route needs of an interpreter (built for one model, its
// tensors allocated): tensor byte sizes by index, writing inputs, invoking,
// reading outputs, resetting variables for reuse; and the backend that
// builds such interpreters. No interpreter is linked into the library: the
// process installs a backend through `tflite_backend()` (the Python module
// does); without one, TFLite operators fail and nothing else is affected.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "npu-ir-common/src/buffer/buffer.h"
#include "npu-ir/src/tflite/tflite_model.h"
#include "npu-utils/src/error.h"
#include "npu-utils/src/setting.h"

namespace npu_executor {

class TfliteInterpreter {
 public:
  virtual ~TfliteInterpreter() = default;
  // Bytes of subgraph tensor `index`; none when the index names no tensor.
  virtual std::optional<std::uint64_t> byte_size(std::int32_t index) const = 0;
  // Copies `bytes` (exactly the tensor's byte size) into tensor `index`.
  [[nodiscard]] virtual npu_utils::Result<void> write(std::int32_t index,
                                                      std::span<const std::byte> bytes) = 0;
  // A copy of tensor `index`'s bytes.
  [[nodiscard]] virtual npu_utils::Result<npu_ir_common::Buffer> read(std::int32_t index) const = 0;
  // The interpreter's output tensor indices, in order.
  virtual std::vector<std::int32_t> outputs() const = 0;
  // False when the interpreter reports a failure.
  virtual bool invoke() = 0;
  // Variable tensors back to their initial values (before a reuse).
  virtual void reset_variables() = 0;
};

class TfliteBackend {
 public:
  virtual ~TfliteBackend() = default;
  // An interpreter for `model` with its tensors allocated, or the failed
  // step: "failed to build model", "failed to create InterpreterBuilder",
  // "failed to build", "failed to allocate tensors".
  [[nodiscard]] virtual npu_utils::Result<std::unique_ptr<TfliteInterpreter>> build(
      const npu_ir::tflite::TfliteModel& model) const = 0;
};

// The backend in force; none by default.
npu_utils::Setting<std::shared_ptr<const TfliteBackend>>& tflite_backend();

// The installed backend, or "no TFLite interpreter is installed".
[[nodiscard]] npu_utils::Result<std::shared_ptr<const TfliteBackend>> installed_tflite_backend();

// One run on a built interpreter: the i-th input buffer into the model's
// i-th input (its byte size must match: "input tensor#{}({}B) has given
// invalid buffer({}B)"), model inputs given no buffer zero-filled, invoke
// ("failed to invoke interpreter"), each output copied out. An output count
// other than `expected_outputs` is refused before anything is written.
[[nodiscard]] npu_utils::Result<std::vector<npu_ir_common::Buffer>> run_tflite_interpreter(
    TfliteInterpreter& interpreter, const npu_ir::tflite::TfliteModel& model,
    std::span<const npu_ir_common::Buffer* const> inputs, std::size_t expected_outputs);

}  // namespace npu_executor

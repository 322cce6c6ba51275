// The TFLite backend that builds ai-edge-litert's Python `Interpreter` over a
// model's bytes and drives it in-process: every call takes the GIL (the
// interpreter's own invoke releases it while it runs); while Python is not
// running, or finalising, calls fail instead of waiting for the GIL.
#pragma once

#include <memory>

#include "npu-executor-common/src/tflite/tflite_interpreter.h"
#include "npu-ir/src/tflite/tflite_submodel.h"

namespace litert_python {

// Builds interpreters: "failed to build" when the constructor raises (or the
// package cannot be imported), "failed to allocate tensors" when allocation
// raises.
class PythonTfliteBackend final : public npu_executor::TfliteBackend {
 public:
  [[nodiscard]] npu_utils::Result<std::unique_ptr<npu_executor::TfliteInterpreter>> build(
      const npu_ir::tflite::TfliteModel& model) const override;
};

// The same interpreters for the model reader (the dimensions it resolved).
class PythonInterpreterBuilder final : public npu_ir::tflite::InterpreterBuilder {
 public:
  [[nodiscard]] npu_utils::Result<std::unique_ptr<npu_ir::tflite::Interpreter>> build(
      const npu_ir::tflite::TfliteModel& model) const override;
};

// Installs the backend until the returned guard ends (the Python module keeps
// it for its lifetime).
[[nodiscard]] npu_utils::Setting<std::shared_ptr<const npu_executor::TfliteBackend>>::ScopedOverride
install_python_tflite_backend();

}  // namespace litert_python

// The TFLite backend that builds ai-edge-litert's Python `Interpreter` over a
// model's bytes and drives it in-process: every call takes the GIL (the
// interpreter's own invoke releases it while it runs); while Python is not
// running, or finalising, calls fail instead of waiting for the GIL.
#pragma once

#include <memory>

#include "npu-executor-common/src/tflite/tflite_interpreter.h"
#include "npu-ir/src/tflite/tflite_submodel.h"

namespace litert_python {

// Holds the interpreter lock for one call into Python.
class PythonEntry {
 public:
  virtual ~PythonEntry() = default;
};
// Takes the lock for a call from any thread, or answers nullptr when Python
// may not be entered (not running, or exiting): the call then fails at once.
// The default takes it while Python is initialised and not finalising; an
// embedding that closes a gate of its own when the interpreter starts to
// exit passes the entry through that gate, since a thread that waits for the
// lock while the interpreter finalises is ended by an unwind that stops the
// process.
using EnterPython = std::unique_ptr<PythonEntry> (*)();
[[nodiscard]] std::unique_ptr<PythonEntry> enter_python_while_running();

// Builds interpreters: "failed to build" when the constructor raises (or the
// package cannot be imported), "failed to allocate tensors" when allocation
// raises, followed by the interpreter's own message.
class PythonTfliteBackend final : public npu_executor::TfliteBackend {
 public:
  explicit PythonTfliteBackend(EnterPython enter = enter_python_while_running) : enter_(enter) {}
  [[nodiscard]] npu_utils::Result<std::unique_ptr<npu_executor::TfliteInterpreter>> build(
      const npu_ir::tflite::TfliteModel& model) const override;

 private:
  EnterPython enter_;
};

// The same interpreters for the model reader (the dimensions it resolved).
class PythonInterpreterBuilder final : public npu_ir::tflite::InterpreterBuilder {
 public:
  explicit PythonInterpreterBuilder(EnterPython enter = enter_python_while_running)
      : enter_(enter) {}
  [[nodiscard]] npu_utils::Result<std::unique_ptr<npu_ir::tflite::Interpreter>> build(
      const npu_ir::tflite::TfliteModel& model) const override;

 private:
  EnterPython enter_;
};

// Installs the backend until the returned guard ends (the Python module keeps
// it for its lifetime, entering Python through its exit gate).
[[nodiscard]] npu_utils::Setting<std::shared_ptr<const npu_executor::TfliteBackend>>::ScopedOverride
install_python_tflite_backend(EnterPython enter = enter_python_while_running);

}  // namespace litert_python

// ai-edge-litert's Python Interpreter behind the TFLite route's interface.
// Tensor byte sizes, dtypes and shapes are read once after allocation; each
// call into Python holds the GIL and turns a raised exception into the
// step's text.
#include "litert-python/src/python_interpreter.h"

#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace litert_python {

namespace py = pybind11;
using npu_ir_common::Buffer;

namespace {

// Whether Python can be called: initialised and not finalising (then taking
// the GIL could wait forever).
bool python_usable() {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsInitialized() && !Py_IsFinalizing();
#else
  return Py_IsInitialized() && !_Py_IsFinalizing();
#endif
}

constexpr const char* kNotRunning = "Python is not running";

struct HeldLock final : PythonEntry {
  py::gil_scoped_acquire gil;
};

struct TensorSlot {
  std::uint64_t bytes = 0;
  std::vector<std::int64_t> dims;
  py::dtype dtype;
};

// Serves the TFLite route and the model reader alike.
class PythonInterpreter final : public npu_executor::TfliteInterpreter,
                                public npu_ir::tflite::Interpreter {
 public:
  PythonInterpreter(EnterPython enter, py::object interpreter,
                    std::map<std::int32_t, TensorSlot> tensors, std::vector<std::int32_t> outputs)
      : enter_(enter),
        interpreter_(std::move(interpreter)),
        tensors_(std::move(tensors)),
        outputs_(std::move(outputs)) {}

  ~PythonInterpreter() override {
    if (auto entry = enter_()) {
      interpreter_ = py::object();
      tensors_.clear();
      return;
    }
    // Python has gone or is exiting: its objects can no longer be released,
    // only left.
    interpreter_.release();
    for (auto& [index, slot] : tensors_) {
      slot.dtype.release();
    }
  }

  std::optional<std::uint64_t> byte_size(std::int32_t index) const override {
    auto it = tensors_.find(index);
    if (it == tensors_.end()) return std::nullopt;
    return it->second.bytes;
  }

  npu_utils::Result<void> write(std::int32_t index, std::span<const std::byte> bytes) override {
    const auto entry = enter_();
    if (!entry) return npu_utils::fail(kNotRunning);
    try {
      const TensorSlot& slot = tensors_.at(index);
      // A writeable array over the caller's bytes: set_tensor copies them
      // once into the tensor (a read-only one it copied once more first).
      // The array lives only for this call; set_tensor keeps no reference.
      py::memoryview memory = py::memoryview::from_memory(const_cast<std::byte*>(bytes.data()),
                                                          static_cast<py::ssize_t>(bytes.size()));
      py::array array(slot.dtype, slot.dims, bytes.data(), memory);
      interpreter_.attr("set_tensor")(index, array);
      return {};
    } catch (const std::exception& e) {
      return npu_utils::fail("failed to write input tensor#{}: {}", index, e.what());
    }
  }

  npu_utils::Result<Buffer> read(std::int32_t index) const override {
    const auto entry = enter_();
    if (!entry) return npu_utils::fail(kNotRunning);
    try {
      // A view of the tensor's own bytes, copied once into the buffer and
      // dropped before the next invoke (which refuses to run while a view
      // is held); get_tensor copied them into an array first.
      auto array = py::array::ensure(interpreter_.attr("tensor")(index)());
      if (!array || (array.flags() & py::array::c_style) == 0)
        return npu_utils::fail("failed to read output tensor#{}", index);
      const auto* first = static_cast<const std::byte*>(array.data());
      return Buffer::copy_bytes({first, static_cast<std::size_t>(array.nbytes())});
    } catch (const std::exception& e) {
      return npu_utils::fail("failed to read output tensor#{}: {}", index, e.what());
    }
  }

  std::vector<std::int32_t> outputs() const override { return outputs_; }

  std::optional<std::vector<std::int64_t>> tensor_dims(std::int32_t index) const override {
    auto it = tensors_.find(index);
    if (it == tensors_.end()) return std::nullopt;
    return it->second.dims;
  }

  bool invoke() override {
    const auto entry = enter_();
    if (!entry) return false;
    try {
      interpreter_.attr("invoke")();
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }

  void reset_variables() override {
    const auto entry = enter_();
    if (!entry) return;
    try {
      interpreter_.attr("reset_all_variables")();
    } catch (const std::exception&) {
      // An interpreter without variables has nothing to reset.
    }
  }

 private:
  EnterPython enter_;
  py::object interpreter_;
  std::map<std::int32_t, TensorSlot> tensors_;
  std::vector<std::int32_t> outputs_;
};

// The message of a Python exception, without its type and traceback, its
// line breaks folded.
std::string python_message(const py::error_already_set& e) {
  std::string text;
  try {
    text = py::str(e.value()).cast<std::string>();
  } catch (const std::exception&) {
    return e.what();
  }
  std::string folded;
  for (char c : text) {
    if (c == '\n') {
      if (!folded.empty() && folded.back() != ' ') folded += ' ';
    } else {
      folded += c;
    }
  }
  while (!folded.empty() && folded.back() == ' ') folded.pop_back();
  return folded;
}

npu_utils::Result<std::unique_ptr<PythonInterpreter>> build_interpreter(
    const npu_ir::tflite::TfliteModel& model, EnterPython enter) {
  const auto entry = enter();
  if (!entry) return npu_utils::fail(kNotRunning);
  py::object interpreter_class;
  try {
    interpreter_class = py::module_::import("ai_edge_litert.interpreter").attr("Interpreter");
  } catch (const std::exception& e) {
    // Said apart from a model the interpreter refuses: the user's fix is an
    // install, not another model.
    return npu_utils::fail(fmt::format(
        "failed to build: no TFLite interpreter (the ai-edge-litert package): {}", e.what()));
  }
  py::object interpreter;
  try {
    const auto bytes = model.bytes();
    py::bytes content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // One thread, the caller's, as for ONNX Runtime sub-models: the runtime
    // runs operators on its own threads already.
    interpreter = interpreter_class(py::arg("model_content") = content, py::arg("num_threads") = 1);
  } catch (const std::exception&) {
    return npu_utils::fail("failed to build");
  }
  try {
    interpreter.attr("allocate_tensors")();
  } catch (const py::error_already_set& e) {
    // The interpreter's own words say why (an operator it cannot resolve,
    // a node that failed to prepare): the step alone read as a memory fault.
    return npu_utils::fail("failed to allocate tensors: {}", python_message(e));
  } catch (const std::exception&) {
    return npu_utils::fail("failed to allocate tensors");
  }
  try {
    std::map<std::int32_t, TensorSlot> tensors;
    for (py::handle detail : interpreter.attr("get_tensor_details")()) {
      TensorSlot slot;
      slot.dtype = py::dtype::from_args(detail["dtype"]);
      std::uint64_t count = 1;
      for (py::handle d : detail["shape"].attr("tolist")()) {
        slot.dims.push_back(d.cast<std::int64_t>());
        count *= d.cast<std::uint64_t>();
      }
      slot.bytes = count * static_cast<std::uint64_t>(slot.dtype.itemsize());
      tensors.emplace(detail["index"].cast<std::int32_t>(), std::move(slot));
    }
    std::vector<std::int32_t> outputs;
    for (py::handle detail : interpreter.attr("get_output_details")())
      outputs.push_back(detail["index"].cast<std::int32_t>());
    return std::make_unique<PythonInterpreter>(enter, std::move(interpreter), std::move(tensors),
                                               std::move(outputs));
  } catch (const std::exception& e) {
    return npu_utils::fail("failed to read the interpreter's tensors: {}", e.what());
  }
}

}  // namespace

std::unique_ptr<PythonEntry> enter_python_while_running() {
  if (!python_usable()) return nullptr;
  return std::make_unique<HeldLock>();
}

npu_utils::Result<std::unique_ptr<npu_executor::TfliteInterpreter>> PythonTfliteBackend::build(
    const npu_ir::tflite::TfliteModel& model) const {
  return TRY(build_interpreter(model, enter_));
}

npu_utils::Result<std::unique_ptr<npu_ir::tflite::Interpreter>> PythonInterpreterBuilder::build(
    const npu_ir::tflite::TfliteModel& model) const {
  return TRY(build_interpreter(model, enter_));
}

npu_utils::Setting<std::shared_ptr<const npu_executor::TfliteBackend>>::ScopedOverride
install_python_tflite_backend(EnterPython enter) {
  return npu_executor::tflite_backend().override_with(std::make_shared<PythonTfliteBackend>(enter));
}

}  // namespace litert_python

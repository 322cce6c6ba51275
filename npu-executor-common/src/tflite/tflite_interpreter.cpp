// The backend setting and one run of a TFLite interpreter.
#include "npu-executor-common/src/tflite/tflite_interpreter.h"
#include "npu-utils/src/never_destroyed.h"

#include <algorithm>

namespace npu_executor {

using npu_ir_common::Buffer;

// Holds the process-wide backend and drives one run of an interpreter built from it. The setting
// starts out as a null pointer, which the checked lookup turns into an error. A run checks the
// output count, fills the model's inputs, invokes, then copies the outputs out, and the first
// failing step ends it.
npu_utils::Setting<std::shared_ptr<const TfliteBackend>>& tflite_backend() {
  // Never destroyed: threads may still read it while the process exits.
  static npu_utils::NeverDestroyed<npu_utils::Setting<std::shared_ptr<const TfliteBackend>>>
      setting([] { return std::shared_ptr<const TfliteBackend>(); });
  return setting.get();
}

npu_utils::Result<std::shared_ptr<const TfliteBackend>> installed_tflite_backend() {
  // The local shared pointer keeps the backend alive for the caller, even if the setting is
  // replaced meanwhile.
  std::shared_ptr<const TfliteBackend> backend = *tflite_backend().get();
  if (!backend) return npu_utils::fail("no TFLite interpreter is installed");
  return backend;
}

npu_utils::Result<std::vector<Buffer>> run_tflite_interpreter(
    TfliteInterpreter& interpreter, const npu_ir::tflite::TfliteModel& model,
    std::span<const Buffer* const> inputs, std::size_t expected_outputs) {
  const std::vector<std::int32_t> outputs = interpreter.outputs();
  if (outputs.size() != expected_outputs)
    return npu_utils::fail("the model has {} outputs but the operator lists {}", outputs.size(),
                           expected_outputs);
  const std::vector<std::int32_t>& model_inputs = model.subgraph().inputs;
  // With three model inputs and two buffers, two are fed and the third is zeroed; buffers beyond
  // the model's inputs are ignored.
  const std::size_t fed = std::min(model_inputs.size(), inputs.size());
  for (std::size_t i = 0; i < model_inputs.size(); ++i) {
    const std::int32_t t = model_inputs[i];
    const std::optional<std::uint64_t> size = interpreter.byte_size(t);
    if (!size) return npu_utils::fail("input tensor#{} names no tensor", t);
    if (i < fed) {
      // The size is compared first because `write` expects exactly the tensor's byte size.
      if (*size != inputs[i]->len())
        return npu_utils::fail("input tensor#{}({}B) has given invalid buffer({}B)", t, *size,
                               inputs[i]->len());
      TRY(interpreter.write(t, inputs[i]->as_slice()));
    } else {
      // No stale bytes from an earlier run of a reused interpreter.
      const std::vector<std::byte> zeros(*size);
      TRY(interpreter.write(t, zeros));
    }
  }
  if (!interpreter.invoke()) return npu_utils::fail("failed to invoke interpreter");
  std::vector<Buffer> buffers;
  buffers.reserve(outputs.size());
  // Each output is read as a copy, so the buffers stay valid when the interpreter is reused.
  for (std::int32_t t : outputs) {
    if (!interpreter.byte_size(t)) return npu_utils::fail("output tensor#{} names no tensor", t);
    buffers.push_back(TRY(interpreter.read(t)));
  }
  return buffers;
}

}  // namespace npu_executor

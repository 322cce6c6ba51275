// The engine that runs a TFLite sub-model: given the model's bytes (its own
// copy) and the input buffers in the operator's order, it returns one new
// buffer per model output. No TFLite interpreter is linked into the library:
// the process installs one through this setting (the Python module does);
// until then TFLite operators fail and nothing else is affected.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "npu-ir-common/src/buffer/buffer.h"
#include "npu-utils/src/error.h"
#include "npu-utils/src/setting.h"

namespace npu_executor {

using TfliteEngine = std::function<npu_utils::Result<std::vector<npu_ir_common::Buffer>>(
    std::vector<std::uint8_t> model, std::span<const npu_ir_common::Buffer* const> inputs)>;

// Default: "no TFLite interpreter is installed".
npu_utils::Setting<TfliteEngine>& tflite_engine();

}  // namespace npu_executor

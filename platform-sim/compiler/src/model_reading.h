// The stand-in compiler's reading of one model: an ONNX model (its tensors
// sized by the ONNX library's shape inference) or a TFLite model, described
// as an external model, or the reason it cannot be compiled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <onnx/defs/schema.h>
#include <onnx/onnx_pb.h>

#include "platform-sim/compiler/src/program_builder.h"

namespace platform_sim::bridge {

// `index` is the model's position in the request (named in reasons and
// used as its name when the model has none). A reason names the tensor and
// what is wrong with it: its element type, a value that is no tensor, a
// size that is not fixed at compile time (by dimension), data kept in an
// external file, or the shape inference library's own message. An ONNX
// model after shape inference goes to `inferred` when one is given. With a
// `batch_size` (the compile's), an ONNX input whose first dimension is left
// open takes that size there. Without `keep_bytes` an ONNX model's bytes are
// not copied into the description (its placement reads `inferred`, and
// copies them only to run the model whole).
std::expected<ExternalModel, std::string> read_model(
    std::string_view bytes, std::size_t index, onnx::ModelProto* inferred = nullptr,
    std::optional<std::uint64_t> batch_size = std::nullopt, bool keep_bytes = true);

// The operator definitions the compiler's shape inference reads: the ONNX
// library's, with the corrections and refusals of model_reading.cpp.
const onnx::ISchemaRegistry* inference_schemas();

// The element type the runtime carries an ONNX element type of `code` as
// (8-bit integers with a unit scale and zero point 0), or nothing.
std::optional<npu_ir_common::ElementType> onnx_element_type(int code);

}  // namespace platform_sim::bridge

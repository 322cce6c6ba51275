// The import's side of ONNX shape inference: our records are serialised,
// inferred by the shape-inference component and decoded again. The caller's
// model is never changed.
#pragma once

#include <cstdint>

#include "npu-ir/src/onnx/onnx_records.h"
#include "npu-utils/src/error.h"

namespace npu_ir {

struct ShapeInferenceOptions {
  bool check_type = false;
  std::uint8_t error_mode = 0;
  bool enable_data_propagation = false;
};

// The inferred model, or why there is none: the decoder's description when
// the returned bytes do not decode, "Unable to parse model from buffer. ..."
// for bytes the ONNX library cannot read, the library's own message when it
// refuses the model, and a size error for models of 2 GiB or more (their
// length does not fit the entry's 32-bit length).
[[nodiscard]] npu_utils::Result<onnx_pb::ModelProto> infer_shapes(
    const onnx_pb::ModelProto& model, const ShapeInferenceOptions& options);

}  // namespace npu_ir

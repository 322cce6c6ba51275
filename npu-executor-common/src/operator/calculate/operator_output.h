// `OperatorOutput`: one computed output of an operator (its buffer, the index
// of the tensor that receives it and, for a dynamic tensor, the sizes its
// producer found), and the receiving tensor record built from it.
#pragma once

#include <optional>

#include "npu-ir-common/src/buffer/buffer.h"
#include "npu-ir-common/src/shape/tensor_shape.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-ir-common/src/tensor_map.h"
#include "npu-utils/src/error.h"

namespace npu_executor {

struct OperatorOutput {
  // May share its storage with an input tensor (nothing is copied then).
  npu_ir_common::Buffer buffer;
  npu_ir_common::TensorIndex index;
  // Present only when the receiving tensor's shape is a DynamicShape and the
  // producer knows the sizes: a determined DynamicShape.
  std::optional<npu_ir_common::TensorShape> shape;
};

// The shape a tensor declared as `declared` takes on receiving `output`: the
// output's sizes for a dynamic tensor when it carries them, its own otherwise.
[[nodiscard]] const npu_ir_common::TensorShape& received_shape(
    const npu_ir_common::Tensor& declared, const OperatorOutput& output);

// The tensor of `tensors` that receives `output`, holding the output's buffer
// and, when the output carries sizes for a dynamic tensor, that shape. The
// map's "no tensor exists for {}" when it holds no such tensor.
[[nodiscard]] npu_utils::Result<npu_ir_common::Tensor> receiving_tensor(
    const npu_ir_common::TensorMap& tensors, const OperatorOutput& output);

}  // namespace npu_executor

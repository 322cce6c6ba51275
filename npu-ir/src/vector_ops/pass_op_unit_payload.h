// The codec of the pass-operation payload that has no declared codec (the
// unit kind `WriteVrf`), shared by the .cpp files of both operation enums so
// that each sees the same one. Include in .cpp files only.
#pragma once

#include "npu-ir/src/vector_ops/pass_op.h"
#include "npu-ir/src/vector_ops/unit_payload.h"

namespace npu_ir::codec {
NPU_UNIT_PAYLOAD(npu_ir::vector_ops::pass_op::WriteVrf);
}  // namespace npu_ir::codec

// The copies and moves of the vector-engine pass records' variant records,
// compiled once here (value_copies.h) and apart from their codecs: together
// they made one file too long to compile.
#include "npu-ir/src/tu_ops/corvanta/ve_pass.h"

namespace npu_ir::tu_ops::corvanta::ve_pass {
NPU_COPIES_DEFINE(VeLhsInput)
NPU_COPIES_DEFINE(GenBranch)
NPU_COPIES_DEFINE(AugBranch)
NPU_COPIES_DEFINE(VePassOp)
NPU_COPIES_DEFINE(VeRhs)
}  // namespace npu_ir::tu_ops::corvanta::ve_pass

namespace npu_ir::tu_ops::corvanta {
NPU_COPIES_DEFINE(OptionVePass)
}  // namespace npu_ir::tu_ops::corvanta

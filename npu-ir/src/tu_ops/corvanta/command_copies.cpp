// The copies and moves of the second-generation commands' variant records,
// compiled once here (value_copies.h) and apart from their codecs: together
// they made one file too long to compile.
#include "npu-ir/src/tu_ops/corvanta/command.h"

namespace npu_ir::tu_ops::corvanta {
NPU_COPIES_DEFINE(OptionOperationUnit)
NPU_COPIES_DEFINE(OptionGlobalAdderTree)
NPU_COPIES_DEFINE(OptionCastCompaction)
NPU_COPIES_DEFINE(OptionTransposeEngine)
NPU_COPIES_DEFINE(OptionVectorEngine)
NPU_COPIES_DEFINE(OptionLocalVectorReduceTree)
NPU_COPIES_DEFINE(OptionLoadTensorRegisterFile)
NPU_COPIES_DEFINE(OptionVectorRegisterFileUnit)
NPU_COPIES_DEFINE(OptionWriteToTensorRegisterFile)
NPU_COPIES_DEFINE(CommitTo)
NPU_COPIES_DEFINE(Command)
}  // namespace npu_ir::tu_ops::corvanta

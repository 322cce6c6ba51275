// The copy constructor of the 139-way operator variant, instantiated once and
// alone in its file: deep copies of every kind take the longest to compile.
#include "npu-ir/src/common/operator/operator_option.h"

npu_ir::OperatorOption::OperatorOption(const OperatorOption&) = default;

// The copy assignment of the 139-way operator variant, instantiated once and
// alone in its file (see operator_option_copy.cpp).
#include "npu-ir/src/common/operator/operator_option.h"

npu_ir::OperatorOption& npu_ir::OperatorOption::operator=(const OperatorOption&) = default;

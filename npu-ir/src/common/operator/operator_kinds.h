// Every operator kind record, for code that names kinds of several families
// (tests, the identity test). Code that needs one family includes its header
// under kinds/ alone.
#pragma once

#include "npu-ir/src/common/operator/kinds/convolution.h"
#include "npu-ir/src/common/operator/kinds/data_movement.h"
#include "npu-ir/src/common/operator/kinds/device_command.h"
#include "npu-ir/src/common/operator/kinds/elementwise.h"
#include "npu-ir/src/common/operator/kinds/reduction.h"
#include "npu-ir/src/common/operator/kinds/sub_model.h"
#include "npu-ir/src/common/operator/kinds/table_and_cast.h"
#include "npu-ir/src/common/operator/kinds/tensor_layout.h"
#include "npu-ir/src/common/operator/operator_option.h"

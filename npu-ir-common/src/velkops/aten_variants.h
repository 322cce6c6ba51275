// Every ATen variant record, for code that names variants of several
// families (tests, the codec). Code that needs one family includes its header
// under aten/ alone.
#pragma once

#include "npu-ir-common/src/velkops/aten/activation.h"
#include "npu-ir-common/src/velkops/aten/arithmetic.h"
#include "npu-ir-common/src/velkops/aten/comparison.h"
#include "npu-ir-common/src/velkops/aten/creation.h"
#include "npu-ir-common/src/velkops/aten/neural_network.h"
#include "npu-ir-common/src/velkops/aten/reduction.h"
#include "npu-ir-common/src/velkops/aten/shape_and_index.h"
#include "npu-ir-common/src/velkops/aten_operator.h"

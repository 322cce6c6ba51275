// The tests' stop text helper (see npu-utils/tests/stop_text.h).
#pragma once

#include "npu-utils/tests/stop_text.h"

namespace npu_ir_common::testing {
using npu_utils::testing::stop_text;
}  // namespace npu_ir_common::testing

// The tests' stop text helper (see npu-utils/tests/stop_text.h).
#pragma once

#include "npu-utils/tests/stop_text.h"

namespace oskavel_rt_core::testing {
using npu_utils::testing::stop_text;
}  // namespace oskavel_rt_core::testing

// Test helper: a conversion's error text, or "ok" when it succeeded.
#pragma once

#include <string>

#include "npu-utils/src/error.h"

namespace npu_ir_common::testing {

inline std::string error_of(const npu_utils::Result<void>& r) {
  return r ? std::string("ok") : r.error().to_string();
}

}  // namespace npu_ir_common::testing

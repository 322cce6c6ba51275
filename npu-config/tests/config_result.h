// Test helper: the error text of a configuration read, or "<ok>".
#pragma once

#include <string>

#include "npu-config/src/config.h"
#include "npu-utils/src/error.h"

namespace npu_config::testing {

inline std::string error_of(const npu_utils::Result<Config>& r) {
  return r ? std::string("<ok>") : r.error().to_string();
}

}  // namespace npu_config::testing

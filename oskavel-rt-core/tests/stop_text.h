// The text of the invariant stop a call makes ("no stop" when it returns).
#pragma once

#include <string>

#include "npu-utils/src/invariant.h"

namespace oskavel_rt_core::testing {

template <typename F>
std::string stop_text(F&& f) {
  try {
    f();
  } catch (const npu_utils::InvariantViolation& e) {
    return e.text();
  }
  return "no stop";
}

}  // namespace oskavel_rt_core::testing

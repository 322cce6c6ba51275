// Test helper: the text an invariant stop carries, or "<no stop>" when the
// call returned normally.
#pragma once

#include <string>

#include "npu-utils/src/invariant.h"

namespace npu_ir_common::testing {

template <class F>
std::string stop_text(F&& f) {
  try {
    f();
  } catch (const npu_utils::InvariantViolation& e) {
    return e.text();
  }
  return "<no stop>";
}

}  // namespace npu_ir_common::testing

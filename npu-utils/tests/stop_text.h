// Test helper: the text of the invariant stop a call makes, or "<no stop>"
// when the call returns normally.
#pragma once

#include <string>

#include "npu-utils/src/invariant.h"

namespace npu_utils::testing {

template <typename F>
std::string stop_text(F&& f) {
  try {
    f();
  } catch (const InvariantViolation& e) {
    return e.text();
  }
  return "<no stop>";
}

}  // namespace npu_utils::testing

/*
 * Turns failed checks into InvariantViolation exceptions; an equality failure first formats both
 * sides, then takes the same throw.
 */
#include "npu-utils/src/invariant.h"

#include <fmt/format.h>

namespace npu_utils {

void invariant_failed(std::string text) {
  throw InvariantViolation(std::move(text));
}

void equality_failed(std::string_view left, std::string_view right, std::string_view message) {
  std::string text =
      fmt::format("assertion failed: `(left == right)`\n  left: `{}`,\n right: `{}`", left, right);
  // Without a message the text ends after the right side.
  if (!message.empty()) {
    text += ": ";
    text += message;
  }
  invariant_failed(std::move(text));
}

}  // namespace npu_utils

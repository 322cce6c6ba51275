#include "npu-utils/src/invariant.h"

#include <fmt/format.h>

namespace npu_utils {

void invariant_failed(std::string text) {
  throw InvariantViolation(std::move(text));
}

void equality_failed(std::string_view left, std::string_view right) {
  invariant_failed(
      fmt::format("assertion `left == right` failed\n  left: {}\n right: {}", left, right));
}

}  // namespace npu_utils

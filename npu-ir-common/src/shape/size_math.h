// Size products of the shape queries that return results: an overflow is
// the error "attempt to multiply with overflow", not a stop.
#pragma once

#include <cstdint>

#include "npu-utils/src/checked.h"
#include "npu-utils/src/error.h"

namespace npu_ir_common::size_math {

inline npu_utils::Result<std::uint64_t> mul(std::uint64_t a, std::uint64_t b) {
  const auto r = npu_utils::mul_or_none(a, b);
  if (!r) return npu_utils::fail(npu_utils::kMultiplyOverflow);
  return *r;
}

}  // namespace npu_ir_common::size_math

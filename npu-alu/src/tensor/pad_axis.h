// Widening an array along one axis with constant slabs before and after it.
#pragma once

#include <cstddef>

#include "npu-utils/src/error.h"
#include "npu-utils/src/ndarray/array.h"
#include "npu-utils/src/ndarray/view.h"

namespace npu_alu {

// A new row-major array: `before` positions of `fill`, the input, then
// `after` positions of `fill` along `axis`; other extents unchanged. An axis
// at or beyond the rank, or a result too big to count, is an error.
// Instantiated for float, bf16, i8, u8 and 32-bit words.
template <typename T>
[[nodiscard]] npu_utils::Result<npu_utils::nd::Array<T>> pad_axis(npu_utils::nd::View<T> input,
                                                                  std::size_t axis,
                                                                  std::size_t before,
                                                                  std::size_t after, T fill);

}  // namespace npu_alu

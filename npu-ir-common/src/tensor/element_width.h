// The width of a tensor element in storage, for the moves that carry
// elements without interpreting them (gathers, scatters, re-arrangements):
// one switch that refuses the kinds no byte move can serve.
#pragma once

#include <cstddef>

#include "npu-ir-common/src/element_type.h"
#include "npu-utils/src/error.h"

namespace npu_ir_common {

// 1, 2, 4 or 8 bytes. Bool fails with "not implemented"; packed Int4 (two
// values share a byte, so a byte move would carry another element's
// nibble) with the i4 view's "Invalid type reference of `{}` to tensor of
// type `{}`". Int4Decoded and DoubleInt4 move as one byte.
[[nodiscard]] npu_utils::Result<std::size_t> element_width(const ElementType& t);

}  // namespace npu_ir_common

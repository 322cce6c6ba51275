// Data movement between strided arrays, written once over the element width:
// the typed views of every element type call these with sizeof(T), so the
// copy loops exist once per width (1, 2, 4, 8 bytes, and one loop for any
// other width) instead of once per element type.
#pragma once

#include <cstddef>

#include "npu-utils/src/ndarray/layout.h"

namespace npu_utils::nd {

// Copies every element of `src` to the element at the same index of `dst`.
// Both bases point at element 0 of their storage (the layouts hold the
// offsets), both layouts have passed check_fits, and the shapes are equal
// (stops otherwise). Overlapping source and destination are copied through
// a temporary, so the result is as if the source had been read first.
void copy_elements(std::size_t width, std::byte* dst_base, const Layout& dst,
                   const std::byte* src_base, const Layout& src);

// Writes the `width` bytes at `value` into every element of the layout.
void fill_elements(std::size_t width, std::byte* base, const Layout& layout,
                   const std::byte* value);

}  // namespace npu_utils::nd

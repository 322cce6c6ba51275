// The copy every tensor-unit stage makes between two strided walks: element
// k of the source walk (row-major over its axes) lands at element k of the
// destination walk. Contiguous runs move as blocks through nd::copy_elements;
// also the guard that turns an internal stop inside a stage into an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "npu-ir-common/src/shape/strided_shape.h"
#include "npu-utils/src/error.h"
#include "npu-utils/src/invariant.h"
#include "npu-utils/src/ndarray/layout.h"

namespace npu_ir::tu_ops {

// The n-d layout of a strided shape (sizes, strides, offset in elements).
npu_utils::nd::Layout nd_layout(const npu_ir_common::StridedShape& shape);

// What a source element outside the source span gives.
enum class OutsideSource {
  kFail,  // an error naming the offset
  kSkip,  // the destination element keeps its bytes
  kFill,  // the destination element receives `fill` bytes
};

struct WalkCopy {
  std::size_t width = 1;  // bytes per element
  OutsideSource outside = OutsideSource::kFail;
  std::byte fill{0};
};

// Copies element k of the walk `src` over `source` to element k of the walk
// `dst` over `destination` (offsets in elements of `width` bytes). Both
// walks must have the same element count and every destination offset must
// lie in `destination`; those are errors, checked before anything is written.
[[nodiscard]] npu_utils::Result<void> copy_walk(const WalkCopy& how,
                                                std::span<std::byte> destination,
                                                const npu_utils::nd::Layout& dst,
                                                std::span<const std::byte> source,
                                                const npu_utils::nd::Layout& src);

// Runs `f` (returning a Result) and turns an internal stop it raises into an
// error carrying the stop's text: a stage fails one command, never more.
template <typename F>
auto guard_stops(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const npu_utils::InvariantViolation& stop) {
    return npu_utils::fail("{}", stop.text());
  }
}

}  // namespace npu_ir::tu_ops

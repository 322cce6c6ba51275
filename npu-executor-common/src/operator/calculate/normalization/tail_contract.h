// The tail contraction of the low-level normalisations: for every element of
// an f32 array laid out by a projection, the sum or maximum of its group
// over some axes, reduced as the device reduces them (the innermost tail
// axis first in groups of four through the vector engine's group adder).
#pragma once

#include <cstddef>
#include <vector>

#include "npu-ir-common/src/shape/projection_shape.h"
#include "npu-utils/src/error.h"
#include "npu-utils/src/ndarray/array.h"

namespace npu_executor {

enum class TailFold { Sum, Max };

// `values` has the dims of `shape` (partitioning, in-slice, then tail axes);
// `axes` are positions in that list. The result has the same dims, each
// element holding the fold of its group. Errors: "tail contract axis should
// be at most one", "not supported shape ({})" (a tail axis that needs
// padding beside other tail axes), and a reduce width other than four.
[[nodiscard]] npu_utils::Result<npu_utils::nd::Array<float>> tail_contract(
    const npu_ir_common::ProjectionShape& shape, npu_utils::nd::Array<float> values,
    std::vector<std::size_t> axes, TailFold fold);

}  // namespace npu_executor

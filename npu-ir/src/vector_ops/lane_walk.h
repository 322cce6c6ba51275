// Lane words reduced onto the positions of an output buffer along an offset
// walk: the walk visits the multi-indices of a shape in row-major order and
// sends each input word to the output word at the dot product of the index
// with the strides (a stride of 0 folds that axis onto one position).
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "npu-ir/src/vector_ops/pass_op_codes.h"
#include "npu-utils/src/error.h"

namespace npu_ir::vector_ops {

// The output word at each visited offset becomes the local reduce step of
// (that word, the next input word): f32 patterns when `is_float`, i32
// otherwise. Walk and input advance together and stop when either ends.
// An op of the other kind fails as the step does; an offset outside the
// output fails naming it.
[[nodiscard]] npu_utils::Result<void> accumulate_along_walk(std::span<const std::uint32_t> input,
                                                            std::span<std::uint32_t> output,
                                                            std::span<const std::uint64_t> sizes,
                                                            std::span<const std::uint64_t> strides,
                                                            LocalReduceOp op, bool is_float);
// The same walk with a combining function on raw words: new = f(output
// position, old, input).
[[nodiscard]] npu_utils::Result<void> accumulate_along_walk_words(
    std::span<const std::uint32_t> input, std::span<std::uint32_t> output,
    std::span<const std::uint64_t> sizes, std::span<const std::uint64_t> strides,
    const std::function<std::uint32_t(std::uint64_t, std::uint32_t, std::uint32_t)>& f);

}  // namespace npu_ir::vector_ops

// The re-arranging family: arms that move every element of one input to a
// new place (broadcasts, depth to space and back, channel permutations) and
// the image-to-column unfolding. Values move bit for bit through one path
// written over the element width; the element type is never interpreted,
// and Bool and packed Int4 inputs are refused (element_width).
#pragma once

#include "npu-executor-common/src/operator/calculate/calculate.h"
#include "npu-ir/src/common/operator/kinds/convolution.h"
#include "npu-ir/src/common/operator/kinds/tensor_layout.h"

namespace npu_executor {

// The input's aligned extent repeated to the output's sizes by the
// trailing-axis rule (new leading axes, axes of 1 stretched); shapes that
// do not broadcast are an error.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_broadcast(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
// A lowered activation cut to the output's slice height (equal labeled
// shapes), or cut to its first element on the broadcast axes and repeated
// to the output's unaligned sizes.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_low_level_broadcast(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
// Channel blocks spread over bh x bw pixel blocks (bh, bw: the output's
// Height and Width over the input's), in the record's mode.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_depth_to_space(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
// The inverse: b x b pixel blocks (b: the input's Height over the
// output's) gathered into channels, in the record's mode.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_space_to_depth(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
// The channel axis split into `shape`'s sub-axes, reordered by
// `permutation` (which must be a permutation of them) and joined again.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_permute_channel(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
// The sliding windows of a convolution over the zero-padded input, as the
// row-major array (N, C, KH, KW, OH, OW).
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_image_to_column(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);

}  // namespace npu_executor

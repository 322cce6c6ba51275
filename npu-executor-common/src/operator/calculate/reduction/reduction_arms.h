// The reduction family: kinds that combine many elements into one, along
// axes (the norms, ReduceSum, ArgMax, TopOne) or across a list of inputs
// (Sum).
#pragma once

#include "npu-executor-common/src/operator/calculate/calculate.h"
#include "npu-ir/src/common/operator/kinds/reduction.h"

namespace npu_executor {

// sum_arms.cpp. The element-wise sum of every input broadcast to the
// output's sizes: Int32 inputs into an Int8 output add in 32-bit integers
// and rescale by the first input's scale over the output's; any other types
// add their real values in f64 and quantise into the output. An empty list
// is an error.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_sum(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);

// reduce_arms.cpp. Sums over `axes` in list order, each reduced axis kept
// with size 1: of magnitudes (ReduceL1), of squares under a square root
// (ReduceL2), of values (ReduceSum). Float32 in f32; Uint8 and Int8 in
// 32-bit integer sums requantised into the output (ReduceL1, ReduceSum) or in
// f32 over the dequantised values (ReduceL2).
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_reduce_l1(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_reduce_l2(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_reduce_sum(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);

// argmax_arms.cpp. The index of each lane's maximum along `axis` (the first
// of equal maxima, or the last with `select_last_index`), as integers of the
// output's width. TopOne does the same on a lowered activation, reading
// 8-bit channel scores straight from the lowered layout where the labelled
// shape holds only batches and channels.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_argmax(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_top_one(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);

}  // namespace npu_executor

// Slicing a broadcast operand down to one element along its stretched axes.
#include "npu-executor-common/src/operator/calculate/broadcast_operand.h"

#include <vector>

#include "npu-ir-common/src/shape/lowered_activation.h"
#include "npu-ir-common/src/tensor/axis_requests.h"

namespace npu_executor {

using npu_ir_common::Axis;
using npu_ir_common::AxisSlice;

// Gathers one slice request per stretched axis, judging height and channel by the labeled shapes
// and the last axis by the lowered ones, then applies them together.
npu_utils::Result<void> slice_broadcast_operand(
    npu_ir_common::Tensor& operand, const npu_ir_common::Tensor& output,
    const npu_ir_common::LabeledShape& original_operand,
    const npu_ir_common::LabeledShape& original_output) {
  std::vector<AxisSlice> requests;
  // The index is looked up in the operand's own lowered shape, and a failed lookup ends the whole
  // function.
  auto first_of = [&](Axis axis) -> npu_utils::Result<void> {
    requests.push_back({0, 1, TRY(operand.shape().axis_index(axis)), 1});
    return {};
  };
  const auto& a = original_operand.axis_size_map;
  const auto& b = original_output.axis_size_map;
  // Any difference counts, not just a size of 1: channels 1 against 64 request ChannelOuter, 64
  // against 64 nothing.
  if (TRY(a.height()) != TRY(b.height())) TRY(first_of(Axis::HeightOuter));
  if (TRY(a.channel()) != TRY(b.channel())) TRY(first_of(Axis::ChannelOuter));
  const auto* lowered = TRY(operand.shape().as_lowered_activation());
  const auto* lowered_output = TRY(output.shape().as_lowered_activation());
  if (lowered->last_axis_size() != lowered_output->last_axis_size())
    TRY(first_of(operand.shape().last_axis()));
  // When all sizes match, `requests` is empty here.
  return operand.slice(requests);
}

}  // namespace npu_executor

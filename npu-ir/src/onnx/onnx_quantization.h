// Quantisation annotations of an imported ONNX model: the scale and
// zero-point initializers of the quantising nodes, the parameters of
// QLinearConv biases, and the rule that per-channel quantisation is only for
// the weights and biases of Conv and ConvTranspose.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "npu-ir/src/onnx/onnx_model.h"

namespace npu_ir {

// Per-channel axis of each per-channel quantised tensor (kept modulo 256),
// ordered by name so that the first violation reported does not vary.
using PerChannelAxes = std::map<std::string, std::uint8_t>;

// The parameters of tensor `t` from the scale initializer `s` and the
// zero-point initializer `z`; nothing when either is no initializer.
[[nodiscard]] npu_utils::Result<std::optional<std::vector<ScaleZeroPoint>>>
read_quantization_params(const std::string& t, const std::string& s, const std::string& z,
                         std::span<const onnx_pb::TensorProto> initializers);

std::vector<float> read_scale_values(const onnx_pb::TensorProto& tensor);
[[nodiscard]] npu_utils::Result<std::vector<std::int32_t>> read_zero_point_values(
    const onnx_pb::TensorProto& tensor);

// Fills `params` from the graph's QLinearConv, QLinearMatMul, QuantizeLinear
// and DequantizeLinear nodes and returns the per-channel axes.
[[nodiscard]] npu_utils::Result<PerChannelAxes> collect_quantization_params(
    const onnx_pb::GraphProto& graph, const ValueInfoTable& value_infos,
    std::unordered_map<std::string, std::vector<ScaleZeroPoint>>& params);

// Every reader of a per-channel quantised tensor must be a DequantizeLinear
// feeding a Conv or ConvTranspose weight or bias with the right axis.
[[nodiscard]] npu_utils::Result<void> check_per_channel_consumers(
    const PerChannelAxes& axes,
    const std::unordered_map<std::string, std::set<std::size_t>>& consumers,
    std::span<const onnx_pb::NodeProto> nodes);

}  // namespace npu_ir

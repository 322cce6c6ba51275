// Reading the quantisation parameters of an ONNX graph and checking where
// per-channel quantisation is used.
#include "npu-ir/src/onnx/onnx_quantization.h"

#include <cmath>

#include <fmt/format.h>

#include "npu-utils/src/printed.h"

namespace npu_ir {

namespace {

using onnx_pb::NodeProto;
using onnx_pb::TensorProto;
using ParamsByName = std::unordered_map<std::string, std::vector<ScaleZeroPoint>>;

// Linear scan in list order, so the first of two equal names wins. The returned pointer refers
// into the caller's span and is valid only as long as those initializers stay put; null means no
// initializer has the name.
const TensorProto* find_initializer(std::span<const TensorProto> initializers,
                                    const std::string& name) {
  for (const TensorProto& t : initializers) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

// Formats the whole list, as in `[0.5, -1.0]`, so that the message about one bad scale shows its
// neighbours too.
std::string scale_list(const std::vector<float>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    out += npu_utils::debug_f32(values[i]);
  }
  return out + "]";
}

// A tensor may get its parameters from several nodes, for instance the QuantizeLinear writing it
// and the DequantizeLinear reading it. Repeating an equal list is accepted, while a list differing
// in length, scale or zero point fails: {0.5, 0} after {0.5, 0} passes, {0.5, 1} does not.
npu_utils::Result<void> store(ParamsByName& params, const std::string& name,
                              std::vector<ScaleZeroPoint> list) {
  auto it = params.find(name);
  if (it != params.end() && it->second != list) {
    return npu_utils::fail(
        "quantization parameters of a tensor({}) from QuantzeLinear/DequantizeLinear/QLinearOp "
        "should be same",
        name);
  }
  params[name] = std::move(list);
  return {};
}

// The node must have at least this many inputs and outputs; a node that
// leaves out an optional input the rules read is refused, not guessed at.
npu_utils::Result<void> require_arity(const NodeProto& n, std::size_t inputs, std::size_t outputs) {
  if (n.input.size() < inputs || n.output.size() < outputs) {
    return npu_utils::fail(
        "{} node '{}' has {} input(s) and {} output(s); reading its quantization parameters needs "
        "at least {} input(s) and {} output(s)",
        n.op_type, n.name, n.input.size(), n.output.size(), inputs, outputs);
  }
  return {};
}

// Reads `n.input[0]` unchecked, so `require_arity` must have passed first. The rank comes from the
// description of that input, even for QuantizeLinear, where the axis is then recorded for the
// output.
npu_utils::Result<std::uint8_t> per_channel_axis(const NodeProto& n,
                                                 const ValueInfoTable& value_infos) {
  const std::string& input = n.input[0];
  const onnx_pb::ValueInfoProto* info = value_infos.find(input);
  if (info == nullptr) {
    return std::unexpected(onnx_import_error(fmt::format(
        "failed to find information on tensor '{}' in the `input`, `output`, and `value_info` "
        "fields of the graph",
        input)));
  }
  const onnx_pb::TypeProto::Tensor* tensor = info->type ? info->type->tensor_type() : nullptr;
  if (tensor == nullptr || !tensor->shape) {
    return std::unexpected(onnx_import_error(fmt::format(
        "tensor '{}' is quantized per channel but its description has no tensor type with a shape",
        input)));
  }
  const auto rank = static_cast<std::int64_t>(tensor->shape->dim.size());
  // ONNX's default for both nodes when the attribute is left out. A Conv weight therefore needs an
  // explicit axis 0 to pass `check_per_channel_consumers`.
  std::int64_t axis = 1;
  for (const onnx_pb::AttributeProto& a : n.attribute) {
    if (a.name == "axis") {
      axis = a.i;
      break;
    }
  }
  // Negative axes count from the end: with rank 4, -1 becomes 3, while -5 becomes -1 and is
  // refused.
  if (axis < 0) axis += rank;
  if (axis < 0) return npu_utils::fail("out of range integral type conversion attempted");
  return static_cast<std::uint8_t>(axis);
}

// One text for each case where the per-channel tensor turns out to be data rather than a weight or
// bias.
std::string activation_message(const std::string& tensor) {
  return fmt::format(
      "activation tensor \"{}\" is per-channel quantized but per-channel quantization of "
      "activations is not supported",
      tensor);
}

}  // namespace

// ONNX keeps elements either as raw bytes or in a typed list; raw bytes win when there are some.
// The element type is not looked at here, so the caller must have checked that it is Float.
std::vector<float> read_scale_values(const TensorProto& tensor) {
  if (!tensor.raw_data.empty()) return raw_data_to_f32(tensor.raw_data.view());
  return tensor.float_data;
}

// Raw bytes need `data_type` to tell the element width and sign. The typed form needs no such
// choice, since ONNX stores uint8, int8 and int32 elements alike in `int32_data`.
npu_utils::Result<std::vector<std::int32_t>> read_zero_point_values(const TensorProto& tensor) {
  if (!tensor.raw_data.empty()) return raw_data_to_i32(tensor.data_type, tensor.raw_data.view());
  return tensor.int32_data;
}

// Separates "not constant" (nullopt, the caller moves on) from "constant but malformed" (an error
// that ends the import). The scale is checked first, so a scale of the wrong type fails even if
// the zero point is no initializer.
npu_utils::Result<std::optional<std::vector<ScaleZeroPoint>>> read_quantization_params(
    const std::string& t, const std::string& s, const std::string& z,
    std::span<const TensorProto> initializers) {
  const TensorProto* scale = find_initializer(initializers, s);
  if (scale == nullptr) return std::nullopt;
  if (scale->data_type != kOnnxFloat) {
    return npu_utils::fail(
        "the data type ({}) of tensor '{}', which is a scale tensor, has to be Float",
        onnx_data_type_debug(scale->data_type), s);
  }
  const TensorProto* zero_point = find_initializer(initializers, z);
  if (zero_point == nullptr) return std::nullopt;
  const std::int32_t zt = zero_point->data_type;
  if (zt != kOnnxUint8 && zt != kOnnxInt8 && zt != kOnnxInt32) {
    return std::unexpected(onnx_import_error(
        fmt::format("the data type ({}) of tensor '{}', which is a zero-point tensor, has to be "
                    "Uint8, Int8, or Int32",
                    onnx_data_type_debug(zt), z)));
  }
  const std::vector<float> scales = read_scale_values(*scale);
  for (float x : scales) {
    // Written as `!(x > 0)` because each comparison with NaN is false, so NaN is caught along with
    // zero and negatives; `isfinite` then catches positive infinity.
    if (!(x > 0) || !std::isfinite(x)) {
      return std::unexpected(onnx_import_error(
          fmt::format("tensor '{}', a scale tensor of tensor '{}', contains an invalid element "
                      "that is infinite, NaN, or nonpositive: {}",
                      s, t, scale_list(scales))));
    }
  }
  const std::vector<std::int32_t> zero_points = TRY(read_zero_point_values(*zero_point));
  // Nothing is broadcast: two scales with a single zero point are refused. Two empty tensors do
  // match and give an empty list, which the bias code in `collect_quantization_params` has to
  // guard against.
  if (scales.size() != zero_points.size()) {
    return std::unexpected(onnx_import_error(fmt::format(
        "tensor '{}', a scale tensor of tensor '{}', has {} element(s) whereas tensor '{}', a "
        "zero-point tensor of tensor '{}', has {} element(s)",
        s, t, scales.size(), z, t, zero_points.size())));
  }
  std::vector<ScaleZeroPoint> params;
  params.reserve(scales.size());
  for (std::size_t i = 0; i < scales.size(); ++i) {
    // Channel i pairs scale i with zero point i. Widening float to double is exact, so equal
    // floats still compare equal in `store`.
    params.push_back({static_cast<double>(scales[i]), zero_points[i]});
  }
  return params;
}

// One pass in node order. `params` gathers lists of any length, while the returned axes cover just
// the tensors to which a QuantizeLinear or DequantizeLinear gives two or more scales.
npu_utils::Result<PerChannelAxes> collect_quantization_params(const onnx_pb::GraphProto& graph,
                                                              const ValueInfoTable& value_infos,
                                                              ParamsByName& params) {
  PerChannelAxes axes;
  const std::span<const TensorProto> inits = graph.initializer;
  for (const NodeProto& n : graph.node) {
    if (n.op_type == "QLinearConv" || n.op_type == "QLinearMatMul") {
      // Must come before the table below, which takes the addresses of inputs 0 to 7 and output 0.
      TRY(require_arity(n, 8, 1));
      // Each row is tensor, scale, zero point. The result's scale and zero point are inputs 6 and
      // 7, though the tensor they describe is an output.
      const std::string* triples[3][3] = {{&n.input[0], &n.input[1], &n.input[2]},
                                          {&n.input[3], &n.input[4], &n.input[5]},
                                          {&n.output[0], &n.input[6], &n.input[7]}};
      for (const auto& tr : triples) {
        auto list = TRY(read_quantization_params(*tr[0], *tr[1], *tr[2], inits));
        if (list) TRY(store(params, *tr[0], std::move(*list)));
      }
      // Input 8 is the optional bias of QLinearConv; QLinearMatMul has none.
      if (n.op_type == "QLinearConv" && n.input.size() >= 9) {
        // Looked up in `params` rather than taken from the loop above, so a list stored by an
        // earlier node counts as well. If either is unknown, the bias gets no parameters.
        auto x = params.find(n.input[0]);
        auto w = params.find(n.input[3]);
        if (x != params.end() && w != params.end()) {
          // `front()` on an empty list would be undefined behaviour.
          if (x->second.empty()) {
            return npu_utils::fail(
                "the bias '{}' of QLinearConv node '{}' cannot be quantized: its input '{}' has "
                "no scale",
                n.input[8], n.name, n.input[0]);
          }
          // The whole weight list goes in, but only the first scale of the input. The result
          // passes through `store`, so a bias shared by two nodes must come out the same for both.
          TRY(store(params, n.input[8],
                    bias_quantization_parameters(w->second, x->second.front().scale)));
        }
      }
    } else if (n.op_type == "QuantizeLinear" || n.op_type == "DequantizeLinear") {
      const bool quantize = n.op_type == "QuantizeLinear";
      // DequantizeLinear describes its input, so its outputs are not needed here;
      // `check_per_channel_consumers` tests for them later.
      TRY(require_arity(n, 3, quantize ? 1 : 0));
      // The parameters belong to the quantised side: what QuantizeLinear writes, or what
      // DequantizeLinear reads.
      const std::string& tensor = quantize ? n.output[0] : n.input[0];
      auto list = TRY(read_quantization_params(tensor, n.input[1], n.input[2], inits));
      if (!list) continue;
      // Has to precede the `store` call, which moves the list away.
      if (list->size() >= 2) axes[tensor] = TRY(per_channel_axis(n, value_infos));
      TRY(store(params, tensor, std::move(*list)));
    }
  }
  return axes;
}

// Follows each per-channel tensor two steps: to its readers, then to the readers of what they
// dequantise. `consumers` must hold positions in this same `nodes` list, since they index it
// unchecked.
npu_utils::Result<void> check_per_channel_consumers(
    const PerChannelAxes& axes,
    const std::unordered_map<std::string, std::set<std::size_t>>& consumers,
    std::span<const NodeProto> nodes) {
  for (const auto& [tensor, axis] : axes) {
    auto readers = consumers.find(tensor);
    if (readers == consumers.end()) {
      return std::unexpected(onnx_format_error(fmt::format(
          "per-channel quantized tensor \"{}\" is read by no node, so its quantization cannot be "
          "checked",
          tensor)));
    }
    for (std::size_t c : readers->second) {
      const NodeProto& n = nodes[c];
      if (n.op_type == "QLinearConv" || n.op_type == "QLinearMatMul") {
        return std::unexpected(onnx_format_error(activation_message(tensor)));
      }
      if (n.op_type != "DequantizeLinear") {
        return std::unexpected(onnx_format_error(fmt::format(
            "in fully quantized graph, i8 tensor's consumer should be one of DequantizeLinear, "
            "QLinearConv, QLinearMatMul(actual : {})",
            n.op_type)));
      }
      if (n.output.empty()) {
        return std::unexpected(onnx_format_error(fmt::format(
            "DequantizeLinear node '{}' reads per-channel quantized tensor \"{}\" but has no "
            "output",
            n.name, tensor)));
      }
      const std::string& out = n.output[0];
      auto dequantized_readers = consumers.find(out);
      // A dequantised value that no node reads, such as a bare graph output, cannot be shown to be
      // a weight or bias, so it is refused as an activation.
      if (dequantized_readers == consumers.end()) {
        return std::unexpected(onnx_format_error(activation_message(tensor)));
      }
      for (std::size_t d : dequantized_readers->second) {
        const NodeProto& m = nodes[d];
        if (m.op_type == "ConvTranspose") {
          // 3 stands for "none of the first three inputs", which are data, weight and bias.
          std::size_t slot = 3;
          for (std::size_t k = 0; k < 3 && k < m.input.size(); ++k) {
            if (m.input[k] == out) {
              slot = k;
              // The lowest slot wins, so a tensor used as both data and weight is refused as data.
              break;
            }
          }
          if (slot == 0) return std::unexpected(onnx_format_error(activation_message(tensor)));
          // ConvTranspose weights are laid out with output channels in dimension 1, unlike Conv,
          // where they are in dimension 0. The one-dimensional bias has only axis 0.
          if (slot == 1 && axis != 1) {
            return npu_utils::fail(
                "ConvTranspose weight should have quantization axis 1 (actual : {})", axis);
          }
          if (slot == 2 && axis != 0) {
            return npu_utils::fail(
                "ConvTranspose bias should have quantization axis 0 (actual : {})", axis);
          }
        } else if (m.op_type == "Conv") {
          // Only the data input needs singling out, because weight and bias share the same axis
          // rule.
          if (!m.input.empty() && m.input[0] == out) {
            return std::unexpected(onnx_format_error(activation_message(tensor)));
          }
          if (axis != 0) {
            return npu_utils::fail("Conv weight/bias should have quantization axis 0 (actual : {})",
                                   axis);
          }
        } else {
          return std::unexpected(onnx_format_error(fmt::format(
              "per channel quantization is not implemented except for Conv/ConvTranspose "
              "(actual: {})",
              m.op_type)));
        }
      }
    }
  }
  return {};
}

}  // namespace npu_ir

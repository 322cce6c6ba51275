// The ONNX import, step by step: shape inference, operator set, graph, the
// tensor descriptions, initializers, quantisation, readers and writers, and
// the per-channel checks.
#include "npu-ir/src/onnx/onnx_model.h"

#include <span>
#include <string>
#include <unordered_map>

#include <fmt/format.h>

#include "npu-ir/src/onnx/onnx_quantization.h"
#include "npu-ir/src/onnx/shape_inference.h"
#include "npu-utils/src/printed.h"

namespace npu_ir {

namespace {

// Each output name of the nodes, mapped to the number of the last node in
// list order that lists it.
std::unordered_map<std::string, std::size_t> node_index_by_output_name(
    std::span<const onnx_pb::NodeProto> nodes) {
  std::unordered_map<std::string, std::size_t> index;
  for (std::size_t j = 0; j < nodes.size(); ++j) {
    for (const std::string& name : nodes[j].output) index[name] = j;
  }
  return index;
}

}  // namespace

npu_utils::Error onnx_import_error(std::string message) {
  // The record copies the text before the next line moves it away; in the other order the record
  // would be built from a moved-from string.
  npu_utils::Error record(message);
  return npu_utils::Error(std::move(message), std::move(record));
}

npu_utils::Error onnx_format_error(std::string message) {
  npu_utils::Error record(message);
  return npu_utils::Error(std::move(message), std::move(record));
}

const onnx_pb::ValueInfoProto* ValueInfoTable::find(const std::string& name) const {
  // `positions_` maps a name to an index in `entries_`, which keeps the order of insertion. The
  // returned pointer refers into `entries_`, so do not hold it across an append.
  auto it = positions_.find(name);
  return it == positions_.end() ? nullptr : &entries_[it->second].second;
}

void ValueInfoTable::append(const std::string& name, onnx_pb::ValueInfoProto info) {
  // The size is taken before the entry is added, so it is the new entry's index: 0 for the first.
  // An emplace does not replace an existing name, so a second append of one name would add an
  // entry that find never reaches. Callers therefore call find first.
  positions_.emplace(name, entries_.size());
  entries_.emplace_back(name, std::move(info));
}

namespace {

// A tensor description of an initializer that has none: its element type
// and its dims as fixed dimensions.
onnx_pb::ValueInfoProto described_initializer(const onnx_pb::TensorProto& t) {
  onnx_pb::TypeProto::Tensor tensor;
  tensor.elem_type = t.data_type;
  onnx_pb::TensorShapeProto shape;
  for (std::int64_t d : t.dims) {
    onnx_pb::TensorShapeProto::Dimension dim;
    dim.value.emplace<1>(d);
    shape.dim.push_back(std::move(dim));
  }
  // The shape is set even when there are no dims: a scalar gets a shape with zero dimensions,
  // which in ONNX means rank 0, while an absent shape means the rank is unknown.
  tensor.shape = std::move(shape);
  onnx_pb::TypeProto type;
  type.value.emplace<onnx_pb::TypeProto::kTensorType>(std::move(tensor));
  onnx_pb::ValueInfoProto info;
  info.name = t.name;
  info.type = std::move(type);
  return info;
}

npu_utils::Result<std::int64_t> default_opset_version(const onnx_pb::ModelProto& model) {
  for (const onnx_pb::OperatorSetIdProto& opset : model.opset_import) {
    // In ONNX the empty domain is the default operator set. Entries of other domains are passed
    // over: for "ai.onnx.ml" at 3 followed by the empty domain at 17, the result is 17.
    if (opset.domain.empty()) return opset.version;
  }
  return npu_utils::fail(
      "could not find an ONNX OpSet version number in ModelProto.opset_import: {}",
      npu_utils::debug(model.opset_import));
}

npu_utils::Result<void> add_value_info(ValueInfoTable& table, const onnx_pb::ValueInfoProto& v) {
  const onnx_pb::ValueInfoProto* stored = table.find(v.name);
  if (stored == nullptr) {
    table.append(v.name, v);
    return {};
  }
  // One tensor may be described in several lists of the graph. An equal repeat is accepted and
  // adds nothing; a differing one is an error that prints both descriptions.
  if (*stored == v) return {};
  return std::unexpected(onnx_format_error(
      fmt::format("the `value_info`s about tensor '{}' are not identical:\n{}\n{}", v.name,
                  npu_utils::debug(*stored), npu_utils::debug(v))));
}

}  // namespace

npu_utils::Result<OnnxModel> OnnxModel::from_model_proto(const onnx_pb::ModelProto& input) {
  OnnxModel out;
  // Inference comes first because the descriptions, quantisation parameters and node maps below
  // are all taken from the inferred model, not from the caller's.
  out.model = TRY(infer_shapes(
      input, ShapeInferenceOptions{
                 .check_type = false, .error_mode = 0, .enable_data_propagation = true}));
  out.opset_version = TRY(default_opset_version(out.model));
  // Inference gives a graphless model an empty graph, so the caller's model is asked too.
  if (!input.graph || !out.model.graph) {
    return npu_utils::fail("the model does not contain a graph.");
  }
  const onnx_pb::GraphProto& graph = *out.model.graph;

  for (const auto* list : {&graph.input, &graph.output, &graph.value_info}) {
    for (const onnx_pb::ValueInfoProto& v : *list) TRY(add_value_info(out.value_infos, v));
  }
  // Runs after the three lists, so a description given by the graph wins over one derived from the
  // initializer, and before the quantisation step, which is handed the table.
  for (const onnx_pb::TensorProto& t : graph.initializer) {
    if (out.value_infos.find(t.name) == nullptr) {
      out.value_infos.append(t.name, described_initializer(t));
    }
  }
  for (std::size_t i = 0; i < graph.initializer.size(); ++i) {
    // Stores a position, not a pointer, so the map stays valid when the OnnxModel is moved.
    out.initializer_positions[graph.initializer[i].name] = i;
  }

  const PerChannelAxes axes =
      TRY(collect_quantization_params(graph, out.value_infos, out.quantization_params));

  for (std::size_t j = 0; j < graph.node.size(); ++j) {
    // A node that takes one tensor twice is recorded once: node 4 multiplying x by itself gives x
    // the consumers {4}.
    for (const std::string& name : graph.node[j].input) out.consumers[name].insert(j);
  }
  out.producers = node_index_by_output_name(graph.node);
  // ONNX gave QuantizeLinear and DequantizeLinear their per-channel axis in operator set 13, so
  // older models skip this check. It needs the consumer map complete, hence its place after the
  // loop.
  if (out.opset_version >= 13) TRY(check_per_channel_consumers(axes, out.consumers, graph.node));
  return out;
}

void debug_fmt(npu_utils::Formatter& f, const OnnxModel& model) {
  // The graph is null in an OnnxModel that from_model_proto did not fill; its counts then print as
  // 0. Only sizes are printed, which keeps the output short for large models.
  const onnx_pb::GraphProto* graph = model.model.graph.get();
  npu_utils::DebugStruct(f, "OnnxModel")
      .field("opset_version", model.opset_version)
      .field("value_infos", model.value_infos.size())
      .field("nodes", graph == nullptr ? 0 : graph->node.size())
      .field("initializers", graph == nullptr ? 0 : graph->initializer.size())
      .field("quantized_tensors", model.quantization_params.size())
      .finish();
}

}  // namespace npu_ir

// `OnnxModel`: an ONNX model accepted in place of a compiled program. The
// import runs shape inference, checks the operator set, the graph and the
// tensor descriptions, validates the quantisation annotations, and keeps the
// inferred model with lookup tables keyed by tensor name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "npu-ir/src/onnx/onnx_records.h"
#include "npu-ir/src/onnx/tensor_content.h"
#include "npu-utils/src/error.h"

namespace npu_ir {

// The import's failures are errors whose text is their message. Those of the
// two record kinds below carry the record as their cause (printed as the
// same message).
npu_utils::Error onnx_import_error(std::string message);
npu_utils::Error onnx_format_error(std::string message);

// One description per tensor name, in the order the names were first met.
class ValueInfoTable {
 public:
  const onnx_pb::ValueInfoProto* find(const std::string& name) const;
  // Appends under `name`; the name must be new.
  void append(const std::string& name, onnx_pb::ValueInfoProto info);
  const std::vector<std::pair<std::string, onnx_pb::ValueInfoProto>>& entries() const {
    return entries_;
  }
  std::size_t size() const { return entries_.size(); }
  friend bool operator==(const ValueInfoTable& a, const ValueInfoTable& b) {
    return a.entries_ == b.entries_;
  }

 private:
  std::vector<std::pair<std::string, onnx_pb::ValueInfoProto>> entries_;
  std::unordered_map<std::string, std::size_t> positions_;
};

struct OnnxModel {
  // The model as shape inference returned it (not the model passed in).
  onnx_pb::ModelProto model;
  // The version of the default (empty-domain) operator set.
  std::int64_t opset_version = 0;
  ValueInfoTable value_infos;
  // Position of each initializer in `graph.initializer` (the later of two equal names).
  std::unordered_map<std::string, std::size_t> initializer_positions;
  std::unordered_map<std::string, std::vector<ScaleZeroPoint>> quantization_params;
  // Positions in `graph.node` of the nodes reading each tensor name.
  std::unordered_map<std::string, std::set<std::size_t>> consumers;
  // Position of the (last) node writing each tensor name.
  std::unordered_map<std::string, std::size_t> producers;

  // Imports a model; the caller's model is read only.
  [[nodiscard]] static npu_utils::Result<OnnxModel> from_model_proto(
      const onnx_pb::ModelProto& model);

  friend bool operator==(const OnnxModel&, const OnnxModel&) = default;
};

// OnnxModel { opset_version: 13, value_infos: 4, nodes: 2, initializers: 1, quantized_tensors: 0 }
void debug_fmt(npu_utils::Formatter& f, const OnnxModel& model);

}  // namespace npu_ir

// Test models built with the ONNX library's own message classes (an encoder
// independent of ours), and the bridges to our records.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <onnx/onnx_pb.h>

#include "npu-ir/src/onnx/onnx_model.h"
#include "npu-ir/src/onnx/onnx_records.h"

namespace npu_ir::onnx_testing {

inline std::vector<std::uint8_t> bytes_of(const onnx::ModelProto& m) {
  const std::string s = m.SerializeAsString();
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

// Our records of a library-built model; a decode failure stops the test.
onnx_pb::ModelProto decoded(const onnx::ModelProto& m);

// The model imported from our records of a library-built model.
npu_utils::Result<OnnxModel> import(const onnx::ModelProto& m);

// Parses our encoding with the ONNX library.
onnx::ModelProto reparsed(const onnx_pb::ModelProto& m);

// A model of IR version 8 with the default operator set at `opset` and an
// empty graph named "g".
onnx::ModelProto model_with_graph(std::int64_t opset = 13);

// A tensor description: element type and fixed dimensions.
void describe(onnx::ValueInfoProto* v, const std::string& name, int elem_type,
              std::initializer_list<std::int64_t> dims);

onnx::NodeProto* add_node(onnx::GraphProto* g, const std::string& op_type,
                          std::initializer_list<std::string> inputs,
                          std::initializer_list<std::string> outputs);

void set_int_attribute(onnx::NodeProto* n, const std::string& name, std::int64_t value);

// Initializers with their values in the typed lists.
onnx::TensorProto* add_float_initializer(onnx::GraphProto* g, const std::string& name,
                                         std::vector<float> values,
                                         std::vector<std::int64_t> dims = {});
onnx::TensorProto* add_int_initializer(onnx::GraphProto* g, const std::string& name, int data_type,
                                       std::vector<std::int32_t> values,
                                       std::vector<std::int64_t> dims = {});

// A model with every field of every message set, each to its own value.
onnx::ModelProto full_model();

}  // namespace npu_ir::onnx_testing

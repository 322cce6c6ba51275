// Writes test model descriptions with the generated builder API.
#include "npu-ir/tests/tflite/model_builder.h"

#include <flatbuffers/flatbuffers.h>

#include "npu-ir/src/tflite/tflite_schema_generated.h"

namespace npu_ir::tflite::testing {

namespace fb = flatbuffers;

namespace {

fb::Offset<schema::SubGraph> write_subgraph(fb::FlatBufferBuilder& b, const SubgraphInfo& g) {
  std::vector<fb::Offset<schema::Tensor>> tensors;
  for (const TensorInfo& t : g.tensors) {
    tensors.push_back(schema::CreateTensorDirect(
        b, &t.shape, static_cast<schema::TensorType>(t.type), t.buffer, t.name.c_str()));
  }
  std::vector<fb::Offset<schema::Operator>> operators;
  for (const OperatorInfo& op : g.operators) {
    operators.push_back(schema::CreateOperatorDirect(b, op.opcode_index, &op.inputs, &op.outputs));
  }
  return schema::CreateSubGraphDirect(b, &tensors, &g.inputs, &g.outputs, &operators,
                                      g.name.c_str());
}

}  // namespace

std::vector<std::uint8_t> build(const ModelSpec& spec) {
  fb::FlatBufferBuilder b;
  const auto description = spec.description ? b.CreateString(*spec.description) : 0;
  std::vector<fb::Offset<schema::OperatorCode>> codes;
  for (const OperatorCodeSpec& c : spec.operator_codes) {
    codes.push_back(schema::CreateOperatorCodeDirect(
        b, c.deprecated_builtin_code, c.custom_code.empty() ? nullptr : c.custom_code.c_str(),
        c.version, c.builtin_code));
  }
  fb::Offset<fb::Vector<fb::Offset<schema::SubGraph>>> subgraphs = 0;
  if (spec.subgraphs) {
    std::vector<fb::Offset<schema::SubGraph>> written;
    for (const SubgraphInfo& g : *spec.subgraphs) written.push_back(write_subgraph(b, g));
    subgraphs = b.CreateVector(written);
  }
  fb::Offset<fb::Vector<fb::Offset<schema::Buffer>>> buffers = 0;
  if (spec.buffers) {
    std::vector<fb::Offset<schema::Buffer>> written;
    for (const auto& data : *spec.buffers) {
      written.push_back(data.empty() ? schema::CreateBuffer(b)
                                     : schema::CreateBufferDirect(b, &data));
    }
    buffers = b.CreateVector(written);
  }
  const auto model =
      schema::CreateModel(b, spec.version, b.CreateVector(codes), subgraphs, description, buffers);
  b.Finish(model, spec.identifier);
  return {b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize()};
}

ModelSpec sample_spec() {
  ModelSpec spec;
  spec.description = "cnn";
  spec.operator_codes = {{0, 0, "", 1}, {32, 32, "Frob", 2}};
  SubgraphInfo g;
  g.name = "main";
  g.tensors = {{"x", {1, 4}, 0, 1}, {"w", {4}, 9, 2}, {"y", {1, 4}, 0, 0}};
  g.inputs = {0};
  g.outputs = {2};
  g.operators = {{0, {0, 1}, {2}}};
  spec.subgraphs = std::vector{g};
  spec.buffers = std::vector<std::vector<std::uint8_t>>{{}, {}, {1, 2, 3, 4}};
  return spec;
}

}  // namespace npu_ir::tflite::testing

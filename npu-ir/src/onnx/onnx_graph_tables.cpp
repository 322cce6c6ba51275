// The message tables of the ONNX graph, node, attribute, function and model
// records, and the model's decode and encode entries.
#include "npu-ir/src/onnx/onnx_records.h"
#include "npu-ir/src/onnx/onnx_table_macro.h"

#include "npu-utils/src/protobuf/field_specs.h"

namespace npu_ir::onnx_pb {

// An attribute can hold graphs, and a graph's nodes hold attributes, so each type refers to the
// other. Both comparisons are defaulted here, where the two types are complete, and go member by
// member; a new member is compared without further work.
bool operator==(const AttributeProto&, const AttributeProto&) = default;
bool operator==(const GraphProto&, const GraphProto&) = default;

using npu_utils::protobuf::field;

using Attribute = AttributeProto;
// Each row ties a member to its protobuf field number and its schema name. The number is what
// identifies the field in a model file, so it must stay as the ONNX schema has it, gaps included:
// 12 and 16 to 19 have no row. A member placed under another number would be read from the wrong
// field.
NPU_ONNX_PB_TABLE(Attribute, "AttributeProto", field<&Attribute::name>(1, "name"),
                  field<&Attribute::f>(2, "f"), field<&Attribute::i>(3, "i"),
                  field<&Attribute::s>(4, "s"), field<&Attribute::t>(5, "t"),
                  field<&Attribute::g>(6, "g"), field<&Attribute::floats>(7, "floats"),
                  field<&Attribute::ints>(8, "ints"), field<&Attribute::strings>(9, "strings"),
                  field<&Attribute::tensors>(10, "tensors"),
                  field<&Attribute::graphs>(11, "graphs"),
                  field<&Attribute::doc_string>(13, "doc_string"), field<&Attribute::tp>(14, "tp"),
                  field<&Attribute::type_protos>(15, "type_protos"),
                  field<&Attribute::type>(20, "type"),
                  field<&Attribute::ref_attr_name>(21, "ref_attr_name"),
                  field<&Attribute::sparse_tensor>(22, "sparse_tensor"),
                  field<&Attribute::sparse_tensors>(23, "sparse_tensors"))

using Node = NodeProto;
// Inputs and outputs are lists of tensor names, and a name's place in the list tells the operator
// which operand it is. These names are the only links between nodes; the importer builds its
// producer and consumer maps from them.
NPU_ONNX_PB_TABLE(Node, "NodeProto", field<&Node::input>(1, "input"),
                  field<&Node::output>(2, "output"), field<&Node::name>(3, "name"),
                  field<&Node::op_type>(4, "op_type"), field<&Node::attribute>(5, "attribute"),
                  field<&Node::doc_string>(6, "doc_string"), field<&Node::domain>(7, "domain"))

using Annotation = TensorAnnotation;
// Reached through row 14 of the graph table below. Each annotation names one tensor and pairs
// quantisation parameter keys with the names of the tensors that hold their values.
NPU_ONNX_PB_TABLE(Annotation, "TensorAnnotation", field<&Annotation::tensor_name>(1, "tensor_name"),
                  field<&Annotation::quant_parameter_tensor_names>(2,
                                                                   "quant_parameter_tensor_names"))

using Graph = GraphProto;
// Rows 11, 12 and 13 hold the same kind of record, a named value description, and the importer
// merges the three lists into one table. Initializers carry their own type and dims, so they may
// appear without such a description. The numbers 3, 4 and 6 to 9 have no row.
NPU_ONNX_PB_TABLE(Graph, "GraphProto", field<&Graph::node>(1, "node"),
                  field<&Graph::name>(2, "name"), field<&Graph::initializer>(5, "initializer"),
                  field<&Graph::doc_string>(10, "doc_string"), field<&Graph::input>(11, "input"),
                  field<&Graph::output>(12, "output"), field<&Graph::value_info>(13, "value_info"),
                  field<&Graph::quantization_annotation>(14, "quantization_annotation"),
                  field<&Graph::sparse_initializer>(15, "sparse_initializer"))

using Training = TrainingInfoProto;
// Both `initialization` and `algorithm` are whole graphs, so they go through the graph table
// above. The two bindings are lists of string pairs that tell which graph output is assigned to
// which tensor.
NPU_ONNX_PB_TABLE(Training, "TrainingInfoProto",
                  field<&Training::initialization>(1, "initialization"),
                  field<&Training::algorithm>(2, "algorithm"),
                  field<&Training::initialization_binding>(3, "initialization_binding"),
                  field<&Training::update_binding>(4, "update_binding"))

using Function = FunctionProto;
// Rows 6 and 11 are easily confused: `attribute` lists only the names of attributes without a
// default, while `attribute_proto` holds full attribute records with default values.
NPU_ONNX_PB_TABLE(Function, "FunctionProto", field<&Function::name>(1, "name"),
                  field<&Function::input>(4, "input"), field<&Function::output>(5, "output"),
                  field<&Function::attribute>(6, "attribute"), field<&Function::node>(7, "node"),
                  field<&Function::doc_string>(8, "doc_string"),
                  field<&Function::opset_import>(9, "opset_import"),
                  field<&Function::domain>(10, "domain"),
                  field<&Function::attribute_proto>(11, "attribute_proto"))

using Model = ModelProto;
// Numbers above 15 take a two-byte key on the wire: for `functions`, 25 shifted left by 3 is 200,
// past the 127 that one varint byte can hold. Of these rows, the importer works from `graph` and
// from `opset_import`, where it looks up the operator set version.
NPU_ONNX_PB_TABLE(Model, "ModelProto", field<&Model::ir_version>(1, "ir_version"),
                  field<&Model::producer_name>(2, "producer_name"),
                  field<&Model::producer_version>(3, "producer_version"),
                  field<&Model::domain>(4, "domain"),
                  field<&Model::model_version>(5, "model_version"),
                  field<&Model::doc_string>(6, "doc_string"), field<&Model::graph>(7, "graph"),
                  field<&Model::opset_import>(8, "opset_import"),
                  field<&Model::metadata_props>(14, "metadata_props"),
                  field<&Model::training_info>(20, "training_info"),
                  field<&Model::functions>(25, "functions"))

std::expected<ModelProto, OnnxDecodeError> decode_model_proto(std::span<const std::uint8_t> bytes,
                                                              ModelDecodeOptions options) {
  // Only the borrowing choice is handed on; any other protobuf decode option keeps its default.
  return npu_utils::protobuf::decode_message<ModelProto>(
      bytes, npu_utils::protobuf::DecodeOptions{.borrow_bytes = options.borrow_bytes});
}

std::vector<std::uint8_t> encode_model_proto(const ModelProto& model) {
  return npu_utils::protobuf::encode_message(model);
}

}  // namespace npu_ir::onnx_pb

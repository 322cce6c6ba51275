// The message tables of the ONNX tensor, shape, type and value-info records
// (field numbers and names of the published schema).
#include "npu-ir/src/onnx/onnx_records.h"
#include "npu-ir/src/onnx/onnx_table_macro.h"

#include "npu-utils/src/protobuf/field_specs.h"

namespace npu_ir::onnx_pb {

using npu_utils::protobuf::field;
using npu_utils::protobuf::oneof;

using Entry = StringStringEntryProto;
// Each entry ties a member to its field number and its printed name. The number is what goes on
// the wire, so changing one breaks the exchange with other ONNX readers and writers, while the C++
// member may be renamed freely.
NPU_ONNX_PB_TABLE(Entry, "StringStringEntryProto", field<&Entry::key>(1, "key"),
                  field<&Entry::value>(2, "value"))

using OpsetId = OperatorSetIdProto;
NPU_ONNX_PB_TABLE(OpsetId, "OperatorSetIdProto", field<&OpsetId::domain>(1, "domain"),
                  field<&OpsetId::version>(2, "version"))

using Segment = TensorProto::Segment;
// The table name is the short `Segment`, without the enclosing record.
NPU_ONNX_PB_TABLE(Segment, "Segment", field<&Segment::begin>(1, "begin"),
                  field<&Segment::end>(2, "end"))

using Tensor = TensorProto;
// `Tensor` here is the alias for `TensorProto`, the constant with contents. The type description
// `TypeProto::Tensor` goes by `TypeTensor` below, although its table is named "Tensor".
NPU_ONNX_PB_TABLE(Tensor, "TensorProto", field<&Tensor::dims>(1, "dims"),
                  field<&Tensor::data_type>(2, "data_type"), field<&Tensor::segment>(3, "segment"),
                  field<&Tensor::float_data>(4, "float_data"),
                  field<&Tensor::int32_data>(5, "int32_data"),
                  field<&Tensor::string_data>(6, "string_data"),
                  field<&Tensor::int64_data>(7, "int64_data"), field<&Tensor::name>(8, "name"),
                  field<&Tensor::raw_data>(9, "raw_data"),
                  field<&Tensor::double_data>(10, "double_data"),
                  field<&Tensor::uint64_data>(11, "uint64_data"),
                  field<&Tensor::doc_string>(12, "doc_string"),
                  field<&Tensor::external_data>(13, "external_data"),
                  field<&Tensor::data_location>(14, "data_location"))

using Sparse = SparseTensorProto;
NPU_ONNX_PB_TABLE(Sparse, "SparseTensorProto", field<&Sparse::values>(1, "values"),
                  field<&Sparse::indices>(2, "indices"), field<&Sparse::dims>(3, "dims"))

using Dim = TensorShapeProto::Dimension;
// The template argument is the position in the variant and the first call argument is the field
// number. They agree here only because `monostate` takes position 0.
NPU_ONNX_PB_TABLE(Dim, "Dimension", oneof<&Dim::value, 1>(1, "dim_value"),
                  oneof<&Dim::value, 2>(2, "dim_param"), field<&Dim::denotation>(3, "denotation"))

NPU_ONNX_PB_TABLE(TensorShapeProto, "TensorShapeProto", field<&TensorShapeProto::dim>(1, "dim"))

using TypeTensor = TypeProto::Tensor;
// `elem_type` is a type number here, whereas in a sequence or optional it is a whole nested type.
NPU_ONNX_PB_TABLE(TypeTensor, "Tensor", field<&TypeTensor::elem_type>(1, "elem_type"),
                  field<&TypeTensor::shape>(2, "shape"))

using TypeSequence = TypeProto::Sequence;
// Refers back to `TypeProto`, whose table comes later; the header has already declared
// `proto_spec` for it.
NPU_ONNX_PB_TABLE(TypeSequence, "Sequence", field<&TypeSequence::elem_type>(1, "elem_type"))

using TypeMap = TypeProto::Map;
NPU_ONNX_PB_TABLE(TypeMap, "Map", field<&TypeMap::key_type>(1, "key_type"),
                  field<&TypeMap::value_type>(2, "value_type"))

using TypeOptional = TypeProto::Optional;
NPU_ONNX_PB_TABLE(TypeOptional, "Optional", field<&TypeOptional::elem_type>(1, "elem_type"))

using TypeSparse = TypeProto::SparseTensor;
// Same fields as `TypeTensor`, but a distinct C++ type and so a table of its own.
NPU_ONNX_PB_TABLE(TypeSparse, "SparseTensor", field<&TypeSparse::elem_type>(1, "elem_type"),
                  field<&TypeSparse::shape>(2, "shape"))

using TypeOpaque = TypeProto::Opaque;
NPU_ONNX_PB_TABLE(TypeOpaque, "Opaque", field<&TypeOpaque::domain>(1, "domain"),
                  field<&TypeOpaque::name>(2, "name"))

using Type = TypeProto;
// Here positions and field numbers part: a sequence is position 2 but field 4, an optional
// position 6 but field 9. The `Kind` names keep the two apart. `denotation` is an ordinary field
// between the alternatives, and can be set together with any of them.
NPU_ONNX_PB_TABLE(Type, "TypeProto", oneof<&Type::value, Type::kTensorType>(1, "tensor_type"),
                  oneof<&Type::value, Type::kSequenceType>(4, "sequence_type"),
                  oneof<&Type::value, Type::kMapType>(5, "map_type"),
                  field<&Type::denotation>(6, "denotation"),
                  oneof<&Type::value, Type::kOpaqueType>(7, "opaque_type"),
                  oneof<&Type::value, Type::kSparseTensorType>(8, "sparse_tensor_type"),
                  oneof<&Type::value, Type::kOptionalType>(9, "optional_type"))

using ValueInfo = ValueInfoProto;
// `type` is a nested record and may be absent, leaving a name without a description.
NPU_ONNX_PB_TABLE(ValueInfo, "ValueInfoProto", field<&ValueInfo::name>(1, "name"),
                  field<&ValueInfo::type>(2, "type"),
                  field<&ValueInfo::doc_string>(3, "doc_string"))

}  // namespace npu_ir::onnx_pb

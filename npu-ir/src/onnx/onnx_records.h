// Our own records of the ONNX model messages (the variant with map and
// opaque types): one member per field the runtime reads, decoded and
// encoded by message tables over the shared protobuf wire core. The ONNX
// library's classes live in namespace `onnx`; these are `npu_ir::onnx_pb`.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "npu-utils/src/printed.h"
#include "npu-utils/src/protobuf/message.h"

namespace npu_ir::onnx_pb {

using npu_utils::protobuf::Bytes;
using npu_utils::protobuf::Nested;

// A key and value pair. Lists of these keep their order and may repeat a key, since nothing here
// makes keys unique.
struct StringStringEntryProto {
  std::string key;
  std::string value;
  friend bool operator==(const StringStringEntryProto&, const StringStringEntryProto&) = default;
};

// In ONNX an empty domain means the default operator set.
struct OperatorSetIdProto {
  std::string domain;
  std::int64_t version = 0;
  friend bool operator==(const OperatorSetIdProto&, const OperatorSetIdProto&) = default;
};

// A constant tensor. Its elements sit in `raw_data` or in one of the typed lists, so readers must
// look at both forms. Equality compares the stored form: the same floats held once as raw bytes
// and once in `float_data` are unequal.
struct TensorProto {
  struct Segment {
    std::int64_t begin = 0;
    std::int64_t end = 0;
    friend bool operator==(const Segment&, const Segment&) = default;
  };

  // In ONNX an empty list means a scalar, which has one element, not zero.
  std::vector<std::int64_t> dims;
  // An ONNX element type number, kept as a plain integer; 0 is ONNX's "undefined".
  std::int32_t data_type = 0;
  Nested<Segment> segment;
  std::vector<float> float_data;
  // Also carries narrower ONNX types, one element per entry: `read_zero_point_values` takes uint8
  // and int8 zero points from here.
  std::vector<std::int32_t> int32_data;
  std::vector<Bytes> string_data;
  std::vector<std::int64_t> int64_data;
  std::string name;
  // Fixed-width little-endian elements without padding, to be read according to `data_type`.
  // Borrows the decoded buffer when `borrow_bytes` is set.
  Bytes raw_data;
  std::vector<double> double_data;
  std::vector<std::uint64_t> uint64_data;
  std::string doc_string;
  std::vector<StringStringEntryProto> external_data;
  // ONNX uses 0 for contents held in the record and 1 for contents in a file described by
  // `external_data`.
  std::int32_t data_location = 0;
  friend bool operator==(const TensorProto&, const TensorProto&) = default;
};

// `dims` is the shape of the dense tensor, not that of `values` or `indices`.
struct SparseTensorProto {
  Nested<TensorProto> values;
  Nested<TensorProto> indices;
  std::vector<std::int64_t> dims;
  friend bool operator==(const SparseTensorProto&, const SparseTensorProto&) = default;
};

struct TensorShapeProto {
  struct Dimension {
    // Absent, `dim_value` or `dim_param`.
    std::variant<std::monostate, std::int64_t, std::string> value;
    std::string denotation;
    friend bool operator==(const Dimension&, const Dimension&) = default;
  };

  // The length of this list is the rank; `per_channel_axis` uses it to resolve negative axes.
  std::vector<Dimension> dim;
  friend bool operator==(const TensorShapeProto&, const TensorShapeProto&) = default;
};

// A type that can contain itself: a sequence of maps, for example. The inner types are held
// through `Nested`, as a record cannot hold itself by value.
struct TypeProto {
  struct Tensor {
    std::int32_t elem_type = 0;
    Nested<TensorShapeProto> shape;
    friend bool operator==(const Tensor&, const Tensor&) = default;
  };
  struct Sequence {
    Nested<TypeProto> elem_type;
    friend bool operator==(const Sequence&, const Sequence&) = default;
  };
  struct Map {
    std::int32_t key_type = 0;
    Nested<TypeProto> value_type;
    friend bool operator==(const Map&, const Map&) = default;
  };
  struct Optional {
    Nested<TypeProto> elem_type;
    friend bool operator==(const Optional&, const Optional&) = default;
  };
  struct SparseTensor {
    std::int32_t elem_type = 0;
    Nested<TensorShapeProto> shape;
    friend bool operator==(const SparseTensor&, const SparseTensor&) = default;
  };
  struct Opaque {
    std::string domain;
    std::string name;
    friend bool operator==(const Opaque&, const Opaque&) = default;
  };

  // Alternative positions of `value`.
  enum Kind : std::size_t {
    // These are variant positions, so their order must match the alternatives of `value`. They are
    // not wire numbers: `kOpaqueType` is 4 here but field 7 in the message table.
    kNone,
    kTensorType,
    kSequenceType,
    kMapType,
    kOpaqueType,
    kSparseTensorType,
    kOptionalType
  };
  // `monostate` comes first, so a default record has no type set.
  std::variant<std::monostate, Tensor, Sequence, Map, Opaque, SparseTensor, Optional> value;
  std::string denotation;

  // Null for each other alternative, including an unset type. The pointer refers into this record
  // and dangles once `value` is given another alternative.
  const Tensor* tensor_type() const { return std::get_if<kTensorType>(&value); }
  friend bool operator==(const TypeProto&, const TypeProto&) = default;
};

// `type` may be absent, and a tensor type may lack a shape, so test both before reading
// dimensions, as `per_channel_axis` does.
struct ValueInfoProto {
  std::string name;
  Nested<TypeProto> type;
  std::string doc_string;
  friend bool operator==(const ValueInfoProto&, const ValueInfoProto&) = default;
};

// Attributes hold graphs, and graphs hold nodes with attributes, so one of the two has to be
// declared ahead.
struct GraphProto;

// One member per kind of value, where ONNX marks the kind in use by `type`. A member that was
// never set reads as its default, so `i` being 0 does not show that an integer was given.
struct AttributeProto {
  std::string name;
  float f = 0;
  std::int64_t i = 0;
  Bytes s;
  Nested<TensorProto> t;
  Nested<GraphProto> g;
  std::vector<float> floats;
  std::vector<std::int64_t> ints;
  std::vector<Bytes> strings;
  std::vector<TensorProto> tensors;
  // A vector of a type still incomplete at this point is allowed as a member, provided
  // `GraphProto` is complete before the vector is used.
  std::vector<GraphProto> graphs;
  std::string doc_string;
  Nested<TypeProto> tp;
  std::vector<TypeProto> type_protos;
  std::int32_t type = 0;
  std::string ref_attr_name;
  Nested<SparseTensorProto> sparse_tensor;
  std::vector<SparseTensorProto> sparse_tensors;
  // Declared without `= default` because comparing `g` and `graphs` needs the complete
  // `GraphProto`.
  friend bool operator==(const AttributeProto&, const AttributeProto&);
};

// Inputs and outputs are tensor names whose position gives their role. ONNX writes a skipped
// optional input as an empty name, so the list length alone does not show that an input is
// present.
struct NodeProto {
  std::vector<std::string> input;
  std::vector<std::string> output;
  std::string name;
  std::string op_type;
  std::vector<AttributeProto> attribute;
  std::string doc_string;
  std::string domain;
  friend bool operator==(const NodeProto&, const NodeProto&) = default;
};

struct TensorAnnotation {
  std::string tensor_name;
  std::vector<StringStringEntryProto> quant_parameter_tensor_names;
  friend bool operator==(const TensorAnnotation&, const TensorAnnotation&) = default;
};

// Nodes are linked by tensor names alone. Other tables, such as the consumers in `OnnxModel`, keep
// positions in `node` and `initializer`, so reordering either list makes them stale.
struct GraphProto {
  std::vector<NodeProto> node;
  std::string name;
  std::vector<TensorProto> initializer;
  std::string doc_string;
  std::vector<ValueInfoProto> input;
  std::vector<ValueInfoProto> output;
  std::vector<ValueInfoProto> value_info;
  std::vector<TensorAnnotation> quantization_annotation;
  std::vector<SparseTensorProto> sparse_initializer;
  // Defined (as the member-wise comparison) where attributes and graphs are
  // both complete, since each may hold the other.
  friend bool operator==(const GraphProto&, const GraphProto&);
};

struct TrainingInfoProto {
  Nested<GraphProto> initialization;
  Nested<GraphProto> algorithm;
  std::vector<StringStringEntryProto> initialization_binding;
  std::vector<StringStringEntryProto> update_binding;
  friend bool operator==(const TrainingInfoProto&, const TrainingInfoProto&) = default;
};

// Unlike a graph, a function lists its inputs and outputs as bare names, without types.
struct FunctionProto {
  std::string name;
  std::vector<std::string> input;
  std::vector<std::string> output;
  std::vector<std::string> attribute;
  std::vector<NodeProto> node;
  std::string doc_string;
  std::vector<OperatorSetIdProto> opset_import;
  std::string domain;
  std::vector<AttributeProto> attribute_proto;
  friend bool operator==(const FunctionProto&, const FunctionProto&) = default;
};

// The root of a serialised model. `graph` may be absent after decoding, so test it before use.
struct ModelProto {
  std::int64_t ir_version = 0;
  std::string producer_name;
  std::string producer_version;
  std::string domain;
  std::int64_t model_version = 0;
  std::string doc_string;
  Nested<GraphProto> graph;
  std::vector<OperatorSetIdProto> opset_import;
  std::vector<StringStringEntryProto> metadata_props;
  std::vector<TrainingInfoProto> training_info;
  std::vector<FunctionProto> functions;
  friend bool operator==(const ModelProto&, const ModelProto&) = default;
};

// The message tables (found by the wire core through these names).
#define NPU_ONNX_PB_SPEC(T) \
  const npu_utils::protobuf::MessageSpec& proto_spec(std::type_identity<T>);
// Each record needs its own line here and a table defined with `NPU_ONNX_PB_TABLE`. The
// `type_identity` argument carries no data: it selects the overload, and lets argument-dependent
// lookup find it in this namespace.
NPU_ONNX_PB_SPEC(StringStringEntryProto)
NPU_ONNX_PB_SPEC(OperatorSetIdProto)
NPU_ONNX_PB_SPEC(TensorProto::Segment)
NPU_ONNX_PB_SPEC(TensorProto)
NPU_ONNX_PB_SPEC(SparseTensorProto)
NPU_ONNX_PB_SPEC(TensorShapeProto::Dimension)
NPU_ONNX_PB_SPEC(TensorShapeProto)
NPU_ONNX_PB_SPEC(TypeProto::Tensor)
NPU_ONNX_PB_SPEC(TypeProto::Sequence)
NPU_ONNX_PB_SPEC(TypeProto::Map)
NPU_ONNX_PB_SPEC(TypeProto::Optional)
NPU_ONNX_PB_SPEC(TypeProto::SparseTensor)
NPU_ONNX_PB_SPEC(TypeProto::Opaque)
NPU_ONNX_PB_SPEC(TypeProto)
NPU_ONNX_PB_SPEC(ValueInfoProto)
NPU_ONNX_PB_SPEC(AttributeProto)
NPU_ONNX_PB_SPEC(NodeProto)
NPU_ONNX_PB_SPEC(TensorAnnotation)
NPU_ONNX_PB_SPEC(GraphProto)
NPU_ONNX_PB_SPEC(TrainingInfoProto)
NPU_ONNX_PB_SPEC(FunctionProto)
NPU_ONNX_PB_SPEC(ModelProto)
#undef NPU_ONNX_PB_SPEC

// Debug form of any record: `Name { field: value, ... }` with every field.
template <npu_utils::protobuf::Message T>
void debug_fmt(npu_utils::Formatter& f, const T& msg) {
  npu_utils::protobuf::debug_message(f, msg);
}

// A failed decode of a serialised model: its description and field path.
using OnnxDecodeError = npu_utils::protobuf::WireError;

// The default copies, which suits input buffers that are released soon after decoding, as in
// `infer_shapes`.
struct ModelDecodeOptions {
  // Bytes fields (tensor contents) borrow the input instead of copying it;
  // the records must then not outlive the input.
  bool borrow_bytes = false;
};

// The whole buffer as one `ModelProto` (no length prefix), nested messages at
// most 100 levels deep, every string valid UTF-8.
[[nodiscard]] std::expected<ModelProto, OnnxDecodeError> decode_model_proto(
    std::span<const std::uint8_t> bytes, ModelDecodeOptions options = {});
// Applies no size limit of its own; `infer_shapes` checks the length before narrowing it to 32
// bits.
std::vector<std::uint8_t> encode_model_proto(const ModelProto& model);

}  // namespace npu_ir::onnx_pb

// The ONNX records against the ONNX library: a model with every field set is
// decoded field by field and encoded back to what the library parses as the
// same model; malformed bytes fail with the decoder's descriptions.
#include <gtest/gtest.h>

#include <google/protobuf/util/message_differencer.h>

#include "npu-ir/src/onnx/onnx_records.h"
#include "npu-ir/tests/codec/testing.h"
#include "npu-ir/tests/onnx/onnx_builders.h"

namespace npu_ir::onnx_pb {
namespace {

using codec::testing::hex;
using onnx_testing::decoded;
using onnx_testing::full_model;

std::string text(const Bytes& b) {
  return std::string(b.view().begin(), b.view().end());
}

TEST(OnnxDecode, EveryFieldOfAFullModel) {
  const onnx::ModelProto lib = full_model();
  const ModelProto m = decoded(lib);

  EXPECT_EQ(m.ir_version, 7);
  EXPECT_EQ(m.producer_name, "producer");
  EXPECT_EQ(m.producer_version, "1.2.3");
  EXPECT_EQ(m.domain, "ai.test");
  EXPECT_EQ(m.model_version, 42);
  EXPECT_EQ(m.doc_string, "model doc");
  ASSERT_EQ(m.opset_import.size(), 2u);
  EXPECT_EQ(m.opset_import[1].domain, "ai.other");
  EXPECT_EQ(m.opset_import[1].version, 2);
  ASSERT_EQ(m.metadata_props.size(), 1u);
  EXPECT_EQ(m.metadata_props[0].value, "tests");

  ASSERT_TRUE(m.graph.has_value());
  const GraphProto& g = *m.graph;
  EXPECT_EQ(g.name, "graph100");
  EXPECT_EQ(g.doc_string, "graph doc 100");
  ASSERT_EQ(g.initializer.size(), 1u);
  const TensorProto& t = g.initializer[0];
  EXPECT_EQ(t.dims, (std::vector<std::int64_t>{102, -103}));
  EXPECT_EQ(t.data_type, 104);
  ASSERT_TRUE(t.segment.has_value());
  EXPECT_EQ(t.segment->begin, 105);
  EXPECT_EQ(t.segment->end, 106);
  EXPECT_EQ(t.float_data, (std::vector<float>{102.5f, -0.25f}));
  EXPECT_EQ(t.int32_data, (std::vector<std::int32_t>{-107, 108}));
  ASSERT_EQ(t.string_data.size(), 1u);
  EXPECT_EQ(text(t.string_data[0]), std::string("\x00\xff", 2));
  EXPECT_EQ(t.int64_data, std::vector<std::int64_t>{-(std::int64_t{1} << 40) - 101});
  EXPECT_EQ(t.name, "tensor101");
  EXPECT_EQ(text(t.raw_data), std::string("\x01\x02\x03", 3) + "101");
  EXPECT_EQ(t.double_data, std::vector<double>{103.5});
  EXPECT_EQ(t.uint64_data, std::vector<std::uint64_t>{~std::uint64_t{0} - 101});
  EXPECT_EQ(t.doc_string, "tensor doc 101");
  ASSERT_EQ(t.external_data.size(), 1u);
  EXPECT_EQ(t.external_data[0].key, "location");
  EXPECT_EQ(t.data_location, 1);

  ASSERT_EQ(g.input.size(), 1u);
  const ValueInfoProto& v = g.input[0];
  EXPECT_EQ(v.name, "value102");
  EXPECT_EQ(v.doc_string, "value doc 102");
  ASSERT_TRUE(v.type.has_value());
  EXPECT_EQ(v.type->denotation, "TENSOR");
  const TypeProto::Tensor* tt = v.type->tensor_type();
  ASSERT_NE(tt, nullptr);
  EXPECT_EQ(tt->elem_type, 102 % 16 + 1);
  ASSERT_TRUE(tt->shape.has_value());
  ASSERT_EQ(tt->shape->dim.size(), 3u);
  EXPECT_EQ(std::get<1>(tt->shape->dim[0].value), 112);
  EXPECT_EQ(tt->shape->dim[0].denotation, "DATA_BATCH");
  EXPECT_EQ(std::get<2>(tt->shape->dim[1].value), "n102");
  // A dimension of value 0 is present, not absent.
  EXPECT_EQ(tt->shape->dim[2].value.index(), 1u);
  EXPECT_EQ(g.output[0].name, "value103");
  EXPECT_EQ(g.value_info[0].name, "value104");
  ASSERT_EQ(g.quantization_annotation.size(), 1u);
  EXPECT_EQ(g.quantization_annotation[0].tensor_name, "annotated100");
  EXPECT_EQ(g.quantization_annotation[0].quant_parameter_tensor_names[0].value, "scale100");
  ASSERT_EQ(g.sparse_initializer.size(), 1u);
  EXPECT_EQ(g.sparse_initializer[0].dims, (std::vector<std::int64_t>{113, 114}));
  EXPECT_EQ(g.sparse_initializer[0].indices->name, "tensor106");

  ASSERT_EQ(g.node.size(), 1u);
  const NodeProto& n = g.node[0];
  EXPECT_EQ(n.input, (std::vector<std::string>{"in100", ""}));
  EXPECT_EQ(n.output, std::vector<std::string>{"out100"});
  EXPECT_EQ(n.name, "node100");
  EXPECT_EQ(n.op_type, "Op100");
  EXPECT_EQ(n.doc_string, "node doc 100");
  EXPECT_EQ(n.domain, "domain100");
  ASSERT_EQ(n.attribute.size(), 1u);
  const AttributeProto& a = n.attribute[0];
  EXPECT_EQ(a.name, "attr100");
  EXPECT_EQ(a.f, 100.5f);
  EXPECT_EQ(a.i, -111);
  EXPECT_EQ(text(a.s), std::string("\x80s", 2));
  EXPECT_EQ(a.t->name, "tensor112");
  ASSERT_TRUE(a.g.has_value());
  EXPECT_EQ(a.g->name, "graph113");
  ASSERT_EQ(a.graphs.size(), 1u);
  EXPECT_EQ(a.graphs[0].name, "graph114");
  EXPECT_EQ(a.floats, (std::vector<float>{-1.0f, 3.25f}));
  EXPECT_EQ(a.ints, (std::vector<std::int64_t>{115, -1}));
  ASSERT_EQ(a.strings.size(), 2u);
  EXPECT_EQ(text(a.strings[1]), "\xfe");
  EXPECT_EQ(a.tensors[0].name, "tensor116");
  EXPECT_EQ(a.doc_string, "attr doc");
  ASSERT_TRUE(a.tp.has_value());
  EXPECT_EQ(a.tp->denotation, "SEQ");
  const auto& seq = std::get<TypeProto::kSequenceType>(a.tp->value);
  const auto& map = std::get<TypeProto::kMapType>(seq.elem_type->value);
  EXPECT_EQ(map.key_type, 7);
  const auto& opt = std::get<TypeProto::kOptionalType>(map.value_type->value);
  EXPECT_EQ(opt.elem_type->tensor_type()->elem_type, 10);
  ASSERT_EQ(a.type_protos.size(), 2u);
  const auto& opaque = std::get<TypeProto::kOpaqueType>(a.type_protos[0].value);
  EXPECT_EQ(opaque.domain, "custom");
  EXPECT_EQ(opaque.name, "Thing");
  const auto& sparse = std::get<TypeProto::kSparseTensorType>(a.type_protos[1].value);
  EXPECT_EQ(sparse.elem_type, 11);
  EXPECT_EQ(std::get<2>(sparse.shape->dim[1].value), "n117");
  EXPECT_EQ(a.type, 10);
  EXPECT_EQ(a.ref_attr_name, "ref100");
  EXPECT_EQ(a.sparse_tensor->values->name, "tensor118");
  EXPECT_EQ(a.sparse_tensors[0].values->name, "tensor119");

  ASSERT_EQ(m.training_info.size(), 1u);
  EXPECT_EQ(m.training_info[0].initialization->name, "graph200");
  EXPECT_EQ(m.training_info[0].algorithm->name, "graph300");
  EXPECT_EQ(m.training_info[0].initialization_binding[0].value, "w0");
  EXPECT_EQ(m.training_info[0].update_binding[0].key, "u");
  ASSERT_EQ(m.functions.size(), 1u);
  const FunctionProto& f = m.functions[0];
  EXPECT_EQ(f.name, "Fn");
  EXPECT_EQ(f.input, std::vector<std::string>{"a"});
  EXPECT_EQ(f.output, std::vector<std::string>{"b"});
  EXPECT_EQ(f.attribute, std::vector<std::string>{"alpha"});
  EXPECT_EQ(f.node[0].name, "node400");
  EXPECT_EQ(f.doc_string, "function doc");
  EXPECT_EQ(f.opset_import[0].version, 15);
  EXPECT_EQ(f.domain, "fn.domain");
}

TEST(OnnxDecode, EncodingGivesTheLibrarySameModel) {
  const onnx::ModelProto lib = full_model();
  const onnx::ModelProto back = onnx_testing::reparsed(decoded(lib));
  std::string report;
  google::protobuf::util::MessageDifferencer diff;
  // Our records hold an absent string as the empty one, so a field the
  // library marks present but empty comes back absent.
  diff.set_message_field_comparison(google::protobuf::util::MessageDifferencer::EQUIVALENT);
  diff.ReportDifferencesToString(&report);
  EXPECT_TRUE(diff.Compare(lib, back)) << report;
  // And our own decode of our encoding is the same record.
  const ModelProto ours = decoded(lib);
  EXPECT_EQ(*decode_model_proto(encode_model_proto(ours)), ours);
}

TEST(OnnxDecode, FieldsTheLibraryDoesNotKnow) {
  // FunctionProto.attribute_proto (11) holding one attribute named "a".
  ModelProto m;
  m.functions.emplace_back();
  m.functions[0].attribute_proto.emplace_back();
  m.functions[0].attribute_proto[0].name = "a";
  const auto bytes = encode_model_proto(m);
  EXPECT_EQ(bytes, hex("ca 01 05 5a 03 0a 01 61"));
  EXPECT_EQ(*decode_model_proto(bytes), m);
}

TEST(OnnxDecode, MergingAndRepeatedForms) {
  // The graph twice: one graph holding both nodes, in order.
  auto two_graphs = decode_model_proto(hex("3a 04 0a 02 22 00  3a 06 0a 04 22 02 4f 70"));
  ASSERT_TRUE(two_graphs.has_value());
  ASSERT_EQ(two_graphs->graph->node.size(), 2u);
  EXPECT_EQ(two_graphs->graph->node[1].op_type, "Op");
  // dims packed, then single: all values in wire order.
  auto dims = decode_model_proto(hex("3a 09 2a 07 0a 02 01 02 08 03 08"));
  ASSERT_FALSE(dims.has_value());  // cut short: a lone key at the end
  dims = decode_model_proto(hex("3a 08 2a 06 0a 02 01 02 08 03"));
  ASSERT_TRUE(dims.has_value()) << dims.error().to_string();
  EXPECT_EQ(dims->graph->initializer[0].dims, (std::vector<std::int64_t>{1, 2, 3}));
  // Unknown fields of every wire type, a group included, are skipped.
  auto skipped =
      decode_model_proto(hex("f8 01 05  f9 01 00 00 00 00 00 00 00 00  fa 01 00"
                             "  fb 01 08 01 fc 01  fd 01 00 00 00 00  08 09"));
  ASSERT_TRUE(skipped.has_value()) << skipped.error().to_string();
  EXPECT_EQ(skipped->ir_version, 9);
  // An empty buffer: every member absent.
  auto empty = decode_model_proto({});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, ModelProto{});
}

// A model whose graph nests graph -> node -> attribute -> graph -> ... down
// to `message_levels` messages below the model, the last holding `innermost`.
std::vector<std::uint8_t> nested_graphs(int message_levels, std::vector<std::uint8_t> innermost) {
  std::vector<std::uint8_t> body = std::move(innermost);
  auto wrap = [&](std::uint32_t number) {
    std::vector<std::uint8_t> out;
    npu_utils::protobuf::WireWriter(out).length_delimited(number, body);
    body = std::move(out);
  };
  int levels = message_levels;
  // Bottom-up: level L is a graph when (L - 1) % 3 is 0, a node at 1, an
  // attribute at 2.
  while (levels > 1) {
    switch ((levels - 1) % 3) {
      case 0:  // a graph inside an attribute (field 6)
        wrap(6);
        break;
      case 1:  // a node inside a graph (field 1)
        wrap(1);
        break;
      case 2:  // an attribute inside a node (field 5)
        wrap(5);
        break;
    }
    --levels;
  }
  wrap(7);  // the model's graph
  return body;
}

TEST(OnnxDecode, DepthBoundary) {
  // Level 1 is the model's graph; levels 1, 4, 7, ... are graphs, so level
  // 100 is a graph, whose field 2 (its name) is a plain string.
  auto at_100 = decode_model_proto(nested_graphs(100, hex("12 01 78")));
  ASSERT_TRUE(at_100.has_value()) << at_100.error().to_string();
  // A node inside it (level 101) is one message too deep.
  EXPECT_EQ(decode_model_proto(nested_graphs(100, hex("0a 00"))).error().description(),
            "recursion limit reached");
  // So is any unread field at level 100.
  EXPECT_EQ(decode_model_proto(nested_graphs(100, hex("18 01"))).error().description(),
            "recursion limit reached");
  // Level 99 is an attribute: its tensor (level 100) may still be a message.
  EXPECT_TRUE(decode_model_proto(nested_graphs(99, hex("2a 00"))).has_value());
}

TEST(OnnxDecode, MalformedBytes) {
  struct Case {
    std::string_view bytes;
    std::string_view description;
  };
  const Case cases[] = {
      {"08 ff ff ff ff ff ff ff ff ff 02", "invalid varint"},
      {"08 80", "invalid varint"},
      {"80 80 80 80 10", "invalid key value: 4294967296"},
      {"0e", "invalid wire type value: 6"},
      {"0f", "invalid wire type value: 7"},
      {"00 00", "invalid tag value: 0"},
      {"3a 00 00", "invalid tag value: 0"},
      {"0a 00", "invalid wire type: LengthDelimited (expected Varint)"},
      {"3a 02 12 01 78", "delimited length exceeded"},
      {"3a 05 12 01", "buffer underflow"},
      {"12 03 61", "buffer underflow"},
      {"3a 08 2a 06 22 03 00 00 80 3f", "delimited length exceeded"},
      {"3a 06 2a 04 22 02 00 00", "buffer underflow"},
      {"12 01 ff", "invalid string value: data is not UTF-8 encoded"},
      {"3a 05 5a 03 0a 01 c0", "invalid string value: data is not UTF-8 encoded"},
      {"fc 01", "unexpected end group tag"},
      {"fb 01 84 02", "unexpected end group tag"},
      {"3a 02 0b 0c", "invalid wire type: StartGroup (expected LengthDelimited)"},
  };
  for (const Case& c : cases) {
    auto r = decode_model_proto(hex(c.bytes));
    ASSERT_FALSE(r.has_value()) << c.bytes;
    EXPECT_EQ(r.error().description(), c.description) << c.bytes;
  }
  // A ten-byte varint ending in 1 is accepted: bit 63 set.
  auto big = decode_model_proto(hex("08 80 80 80 80 80 80 80 80 80 01"));
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->ir_version, std::numeric_limits<std::int64_t>::min());
}

TEST(OnnxDecode, BorrowedTensorBytes) {
  onnx::ModelProto lib = onnx_testing::model_with_graph();
  auto* t = lib.mutable_graph()->add_initializer();
  t->set_name("w");
  t->set_raw_data(std::string(64, '\x07'));
  const auto bytes = onnx_testing::bytes_of(lib);
  auto m = decode_model_proto(bytes, ModelDecodeOptions{.borrow_bytes = true});
  ASSERT_TRUE(m.has_value());
  const Bytes& raw = m->graph->initializer[0].raw_data;
  EXPECT_TRUE(raw.is_borrowed());
  EXPECT_GE(raw.view().data(), bytes.data());
  EXPECT_LT(raw.view().data(), bytes.data() + bytes.size());
}

TEST(OnnxDecode, DebugFormShowsEveryField) {
  ValueInfoProto v;
  v.name = "x";
  TypeProto type;
  TypeProto::Tensor tensor;
  tensor.elem_type = 1;
  TensorShapeProto shape;
  shape.dim.emplace_back();
  shape.dim[0].value.emplace<1>(3);
  tensor.shape = shape;
  type.value.emplace<TypeProto::kTensorType>(tensor);
  v.type = type;
  EXPECT_EQ(npu_utils::debug(v),
            "ValueInfoProto { name: \"x\", type: Some(TypeProto { tensor_type: Some(Tensor { "
            "elem_type: 1, shape: Some(TensorShapeProto { dim: [Dimension { dim_value: Some(3), "
            "dim_param: None, denotation: \"\" }] }) }), sequence_type: None, map_type: None, "
            "denotation: \"\", opaque_type: None, sparse_tensor_type: None, optional_type: None "
            "}), doc_string: \"\" }");
}

}  // namespace
}  // namespace npu_ir::onnx_pb

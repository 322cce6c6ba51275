// Builders of library-made test models.
#include "npu-ir/tests/onnx/onnx_builders.h"

#include <gtest/gtest.h>

namespace npu_ir::onnx_testing {

// Gives a default, empty record when decoding fails: ADD_FAILURE marks the test failed but does
// not end it, so callers run on with that record.
onnx_pb::ModelProto decoded(const onnx::ModelProto& m) {
  // These bytes die on return, so the records must own their data. Decoding with `borrow_bytes`
  // here would leave tensor data pointing into freed memory.
  const auto bytes = bytes_of(m);
  auto r = onnx_pb::decode_model_proto(bytes);
  if (!r) {
    ADD_FAILURE() << "decode failed: " << r.error().to_string();
    return {};
  }
  return std::move(*r);
}

// After a failed decode this imports the empty record, so the Result then describes that record
// and not `m`.
npu_utils::Result<OnnxModel> import(const onnx::ModelProto& m) {
  return OnnxModel::from_model_proto(decoded(m));
}

onnx::ModelProto reparsed(const onnx_pb::ModelProto& m) {
  const auto bytes = onnx_pb::encode_model_proto(m);
  onnx::ModelProto out;
  // A failed parse is recorded without stopping, and `out` is returned with whatever was read.
  EXPECT_TRUE(out.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
  return out;
}

onnx::ModelProto model_with_graph(std::int64_t opset) {
  onnx::ModelProto m;
  m.set_ir_version(8);
  auto* o = m.add_opset_import();
  // The empty domain names the default ONNX operator set.
  o->set_domain("");
  o->set_version(opset);
  m.mutable_graph()->set_name("g");
  return m;
}

void describe(onnx::ValueInfoProto* v, const std::string& name, int elem_type,
              std::initializer_list<std::int64_t> dims) {
  v->set_name(name);
  auto* t = v->mutable_type()->mutable_tensor_type();
  t->set_elem_type(elem_type);
  // Asking for the mutable shape creates it even when `dims` is empty, so the value is then a
  // scalar (rank 0) and not one of unknown shape.
  auto* shape = t->mutable_shape();
  for (std::int64_t d : dims) shape->add_dim()->set_dim_value(d);
}

// The graph owns the returned node; callers use the pointer to add attributes. An empty input name
// stands for an omitted optional input and keeps the later inputs in position.
onnx::NodeProto* add_node(onnx::GraphProto* g, const std::string& op_type,
                          std::initializer_list<std::string> inputs,
                          std::initializer_list<std::string> outputs) {
  auto* n = g->add_node();
  n->set_op_type(op_type);
  for (const auto& i : inputs) n->add_input(i);
  for (const auto& o : outputs) n->add_output(o);
  return n;
}

// Appends without looking for an existing `name`, so a second call with the same name leaves two
// attributes.
void set_int_attribute(onnx::NodeProto* n, const std::string& name, std::int64_t value) {
  auto* a = n->add_attribute();
  a->set_name(name);
  a->set_type(onnx::AttributeProto::INT);
  a->set_i(value);
}

// The number of values is not checked against `dims`: {2, 3} needs six values from the caller.
// Empty `dims` make a scalar, which needs one.
onnx::TensorProto* add_float_initializer(onnx::GraphProto* g, const std::string& name,
                                         std::vector<float> values,
                                         std::vector<std::int64_t> dims) {
  auto* t = g->add_initializer();
  t->set_name(name);
  t->set_data_type(onnx::TensorProto::FLOAT);
  for (std::int64_t d : dims) t->add_dims(d);
  for (float v : values) t->add_float_data(v);
  return t;
}

// Values go to the 32-bit list whatever `data_type` says, so it suits types ONNX keeps there, such
// as INT32, INT8 or BOOL, but not INT64, which has its own list.
onnx::TensorProto* add_int_initializer(onnx::GraphProto* g, const std::string& name, int data_type,
                                       std::vector<std::int32_t> values,
                                       std::vector<std::int64_t> dims) {
  auto* t = g->add_initializer();
  t->set_name(name);
  t->set_data_type(data_type);
  for (std::int64_t d : dims) t->add_dims(d);
  for (std::int32_t v : values) t->add_int32_data(v);
  return t;
}

namespace {

// Derives values from `seed` so that swapped fields show up: seed 101 gives dims {102, -103}, data
// type 104 and segment 105 to 106. The result is for codec checks, not a meaningful tensor, since
// all the data lists are filled together. The decode test spells these numbers out, so changing an
// offset breaks it.
void fill_tensor(onnx::TensorProto* t, int seed) {
  t->add_dims(seed + 1);
  t->add_dims(-(seed + 2));
  t->set_data_type(seed + 3);
  t->mutable_segment()->set_begin(seed + 4);
  t->mutable_segment()->set_end(seed + 5);
  t->add_float_data(1.5f + static_cast<float>(seed));
  t->add_float_data(-0.25f);
  t->add_int32_data(-(seed + 6));
  t->add_int32_data(seed + 7);
  // The explicit length keeps the leading NUL, which would otherwise end the string at once.
  t->add_string_data(std::string("\x00\xff", 2));
  // Beyond 32 bits and negative, so a decoder that narrows the value is caught.
  t->add_int64_data(-(std::int64_t{1} << 40) - seed);
  t->set_name("tensor" + std::to_string(seed));
  t->set_raw_data(std::string("\x01\x02\x03", 3) + std::to_string(seed));
  t->add_double_data(2.5 + seed);
  t->add_uint64_data(~std::uint64_t{0} - static_cast<std::uint64_t>(seed));
  t->set_doc_string("tensor doc " + std::to_string(seed));
  auto* e = t->add_external_data();
  e->set_key("location");
  e->set_value("file" + std::to_string(seed));
  t->set_data_location(onnx::TensorProto::EXTERNAL);
}

// Uses two consecutive seeds: 105 names the tensors "tensor105" and "tensor106", with dims {113,
// 114}.
void fill_sparse(onnx::SparseTensorProto* s, int seed) {
  fill_tensor(s->mutable_values(), seed);
  fill_tensor(s->mutable_indices(), seed + 1);
  s->add_dims(seed + 8);
  s->add_dims(seed + 9);
}

void fill_shape(onnx::TensorShapeProto* shape, int seed) {
  auto* a = shape->add_dim();
  a->set_dim_value(seed + 10);
  a->set_denotation("DATA_BATCH");
  shape->add_dim()->set_dim_param("n" + std::to_string(seed));
  // A dimension's value is a oneof, so a 0 set here is present on the wire and must not decode as
  // an absent one.
  shape->add_dim()->set_dim_value(0);
}

void fill_value_info(onnx::ValueInfoProto* v, int seed) {
  v->set_name("value" + std::to_string(seed));
  auto* t = v->mutable_type();
  // Keeps the element type within 1 to 16 for a seed of zero or more: 102 % 16 + 1 is 7.
  t->mutable_tensor_type()->set_elem_type(seed % 16 + 1);
  fill_shape(t->mutable_tensor_type()->mutable_shape(), seed);
  t->set_denotation("TENSOR");
  v->set_doc_string("value doc " + std::to_string(seed));
}

// Declared ahead because graphs and nodes fill each other.
void fill_node(onnx::NodeProto* n, int seed, bool with_graphs);

// A small graph (no nested graphs below it) with one of everything.
void fill_graph(onnx::GraphProto* g, int seed, bool with_graphs) {
  fill_node(g->add_node(), seed, with_graphs);
  g->set_name("graph" + std::to_string(seed));
  fill_tensor(g->add_initializer(), seed + 1);
  g->set_doc_string("graph doc " + std::to_string(seed));
  fill_value_info(g->add_input(), seed + 2);
  fill_value_info(g->add_output(), seed + 3);
  fill_value_info(g->add_value_info(), seed + 4);
  auto* a = g->add_quantization_annotation();
  a->set_tensor_name("annotated" + std::to_string(seed));
  auto* q = a->add_quant_parameter_tensor_names();
  q->set_key("SCALE_TENSOR");
  q->set_value("scale" + std::to_string(seed));
  fill_sparse(g->add_sparse_initializer(), seed + 5);
}

void fill_node(onnx::NodeProto* n, int seed, bool with_graphs) {
  n->add_input("in" + std::to_string(seed));
  // An empty entry of a repeated field still counts, so the decoded list must have two inputs.
  n->add_input("");
  n->add_output("out" + std::to_string(seed));
  n->set_name("node" + std::to_string(seed));
  n->set_op_type("Op" + std::to_string(seed));
  auto* a = n->add_attribute();
  a->set_name("attr" + std::to_string(seed));
  a->set_f(0.5f + static_cast<float>(seed));
  a->set_i(-(seed + 11));
  // A lone 0x80 is not valid UTF-8; this field holds bytes, so it must pass through unchanged.
  a->set_s(std::string("\x80s", 2));
  fill_tensor(a->mutable_t(), seed + 12);
  // The nested graphs are filled with `false`, which ends the recursion: seed 100 yields
  // "graph113" and "graph114", whose nodes hold no graphs.
  if (with_graphs) {
    fill_graph(a->mutable_g(), seed + 13, false);
    fill_graph(a->add_graphs(), seed + 14, false);
  }
  a->add_floats(-1.0f);
  a->add_floats(3.25f);
  a->add_ints(seed + 15);
  a->add_ints(-1);
  a->add_strings("first");
  a->add_strings(std::string("\xfe", 1));
  fill_tensor(a->add_tensors(), seed + 16);
  a->set_doc_string("attr doc");
  // Nested types: a sequence of maps of optional tensors.
  auto* seq = a->mutable_tp()->mutable_sequence_type()->mutable_elem_type();
  auto* map = seq->mutable_map_type();
  map->set_key_type(onnx::TensorProto::INT64);
  auto* opt = map->mutable_value_type()->mutable_optional_type()->mutable_elem_type();
  opt->mutable_tensor_type()->set_elem_type(onnx::TensorProto::FLOAT16);
  // The same outer type as above, so the denotation sits beside the sequence, not inside it.
  a->mutable_tp()->set_denotation("SEQ");
  // A type holds one kind at a time, so the opaque and sparse kinds each take an entry of their
  // own.
  auto* opaque = a->add_type_protos()->mutable_opaque_type();
  opaque->set_domain("custom");
  opaque->set_name("Thing");
  auto* sparse_type = a->add_type_protos()->mutable_sparse_tensor_type();
  sparse_type->set_elem_type(onnx::TensorProto::DOUBLE);
  fill_shape(sparse_type->mutable_shape(), seed + 17);
  // Only one type can be named, although the value fields of the other types are filled too.
  a->set_type(onnx::AttributeProto::GRAPHS);
  a->set_ref_attr_name("ref" + std::to_string(seed));
  fill_sparse(a->mutable_sparse_tensor(), seed + 18);
  fill_sparse(a->add_sparse_tensors(), seed + 19);
  n->set_doc_string("node doc " + std::to_string(seed));
  n->set_domain("domain" + std::to_string(seed));
}

}  // namespace

// Seeds start 100 apart (100, 200, 300, 400), so a name tells which top-level part it came from.
onnx::ModelProto full_model() {
  onnx::ModelProto m;
  m.set_ir_version(7);
  m.set_producer_name("producer");
  m.set_producer_version("1.2.3");
  m.set_domain("ai.test");
  m.set_model_version(42);
  m.set_doc_string("model doc");
  fill_graph(m.mutable_graph(), 100, true);
  auto* o = m.add_opset_import();
  // Present but empty in the library's message; our records encode it as absent, so comparisons
  // must treat the two as equivalent.
  o->set_domain("");
  o->set_version(13);
  o = m.add_opset_import();
  o->set_domain("ai.other");
  o->set_version(2);
  auto* p = m.add_metadata_props();
  p->set_key("author");
  p->set_value("tests");
  auto* ti = m.add_training_info();
  fill_graph(ti->mutable_initialization(), 200, false);
  fill_graph(ti->mutable_algorithm(), 300, false);
  auto* b = ti->add_initialization_binding();
  b->set_key("w");
  b->set_value("w0");
  b = ti->add_update_binding();
  b->set_key("u");
  b->set_value("u0");
  auto* f = m.add_functions();
  f->set_name("Fn");
  f->add_input("a");
  f->add_output("b");
  f->add_attribute("alpha");
  fill_node(f->add_node(), 400, false);
  f->set_doc_string("function doc");
  // Differs from the model's own version 13, so mixing up the two import lists would show.
  o = f->add_opset_import();
  o->set_domain("");
  o->set_version(15);
  f->set_domain("fn.domain");
  return m;
}

}  // namespace npu_ir::onnx_testing

// The ONNX import over small library-built models: operator set and graph,
// tensor descriptions, synthesised initializer descriptions, the lookup
// tables, shape inference, and the model reaching the container reader.
#include <gtest/gtest.h>

#include "npu-ir/src/onnx/onnx_model.h"
#include "npu-ir/src/oskavel_ir/oskavel_ir.h"
#include "npu-ir/tests/onnx/onnx_builders.h"

namespace npu_ir {
namespace {

using onnx_testing::add_node;
using onnx_testing::describe;
using onnx_testing::import;
using onnx_testing::model_with_graph;

// Gives the import's error text. A successful import yields a marker string instead, so a test
// that expects an error fails with a readable mismatch and never asks a successful result for its
// error.
std::string error_of(const onnx::ModelProto& m) {
  auto r = import(m);
  return r ? std::string("(imported)") : r.error().to_string();
}

TEST(OnnxImport, DefaultOperatorSet) {
  onnx::ModelProto m = model_with_graph();
  m.clear_opset_import();
  // A foreign domain comes first and the default domain appears twice. The expected 13 rules out
  // both taking the first entry whatever its domain, which would give 1, and letting the last
  // entry win, which would give 11.
  for (auto [domain, version] : {std::pair<const char*, int>{"ai.other", 1}, {"", 13}, {"", 11}}) {
    auto* o = m.add_opset_import();
    o->set_domain(domain);
    o->set_version(version);
  }
  auto r = import(m);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(r->opset_version, 13);

  onnx::ModelProto named = model_with_graph();
  // Only the domain changes and the version stays 13, so the refusal comes from the name alone:
  // the spelled-out "ai.onnx" is not taken as the default operator set. The message prints the
  // entries that were looked at.
  named.mutable_opset_import(0)->set_domain("ai.onnx");
  EXPECT_EQ(error_of(named),
            "could not find an ONNX OpSet version number in ModelProto.opset_import: "
            "[OperatorSetIdProto { domain: \"ai.onnx\", version: 13 }]");
  // Neither an operator set nor a graph: the operator-set message comes first.
  onnx::ModelProto bare;
  bare.set_ir_version(8);
  EXPECT_EQ(error_of(bare),
            "could not find an ONNX OpSet version number in ModelProto.opset_import: []");
  // An operator set without a graph is refused, although inference would add an empty one.
  onnx::ModelProto graphless = model_with_graph();
  graphless.clear_graph();
  EXPECT_EQ(error_of(graphless), "the model does not contain a graph.");
}

TEST(OnnxImport, TensorDescriptions) {
  onnx::ModelProto m = model_with_graph();
  auto* g = m.mutable_graph();
  add_node(g, "Relu", {"x"}, {"y"});
  describe(g->add_input(), "x", onnx::TensorProto::FLOAT, {1, 3});
  describe(g->add_value_info(), "x", onnx::TensorProto::FLOAT, {1, 3});  // identical
  // The output gets a name and no type, so whatever type and shape the import later reports for
  // "y" must have been worked out from the Relu.
  g->add_output()->set_name("y");
  const onnx_pb::ModelProto records = onnx_testing::decoded(m);
  // A copy taken before the import, compared afterwards to prove that the argument was not
  // modified.
  const onnx_pb::ModelProto before = records;
  auto r = OnnxModel::from_model_proto(records);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  // The caller's model is read only; the import keeps the inferred one.
  EXPECT_EQ(records, before);
  // The kept model must differ from the argument because inference has filled in the type of "y".
  EXPECT_NE(r->model, records);
  // Three descriptions go in or are inferred (input "x", value_info "x", output "y"), but the two
  // identical ones for "x" share an entry, which leaves two. The input comes first in the order.
  ASSERT_EQ(r->value_infos.size(), 2u);
  EXPECT_EQ(r->value_infos.entries()[0].first, "x");
  // The output gained its shape from inference.
  const onnx_pb::ValueInfoProto* y = r->value_infos.find("y");
  ASSERT_NE(y, nullptr);
  ASSERT_NE(y->type->tensor_type(), nullptr);
  EXPECT_EQ(y->type->tensor_type()->shape->dim.size(), 2u);
  // Producers map a tensor name to one node index, consumers map it to a set of them. The Relu is
  // node 0, so it produces "y" and is the sole reader of "x".
  EXPECT_EQ(r->producers.at("y"), 0u);
  EXPECT_EQ(r->consumers.at("x"), std::set<std::size_t>{0});
}

TEST(OnnxImport, DescriptionsThatDiffer) {
  // Each case edits one field of an otherwise identical description. The lambdas capture nothing,
  // which is what lets them convert to a plain function pointer.
  struct Case {
    const char* what;
    void (*change)(onnx::ValueInfoProto*);
  };
  const Case cases[] = {
      {"doc_string", [](onnx::ValueInfoProto* v) { v->set_doc_string("other"); }},
      {"dimension denotation",
       [](onnx::ValueInfoProto* v) {
         v->mutable_type()->mutable_tensor_type()->mutable_shape()->mutable_dim(0)->set_denotation(
             "DATA_BATCH");
       }},
      {"dimension value",
       [](onnx::ValueInfoProto* v) {
         // Turns {1, 3} into {1, 4}. The shapes now conflict as well, yet the expected message is
         // the one about differing descriptions, not the one about failed shape inference.
         v->mutable_type()->mutable_tensor_type()->mutable_shape()->mutable_dim(1)->set_dim_value(
             4);
       }},
  };
  for (const Case& c : cases) {
    onnx::ModelProto m = model_with_graph();
    auto* g = m.mutable_graph();
    describe(g->add_input(), "x", onnx::TensorProto::FLOAT, {1, 3});
    describe(g->add_value_info(), "x", onnx::TensorProto::FLOAT, {1, 3});
    // This edits the value_info entry only. The graph input of the same name keeps the original
    // description, so the two disagree in just the field under test.
    c.change(g->mutable_value_info(0));
    auto r = import(m);
    ASSERT_FALSE(r.has_value()) << c.what;
    const std::string& text = r.error().to_string();
    // Searching backwards from position 0 can match only at the start, so a result of 0 means that
    // the text begins with this prefix. The rest of the printed records is not compared here.
    EXPECT_EQ(text.rfind("the `value_info`s about tensor 'x' are not identical:\nValueInfoProto { "
                         "name: \"x\"",
                         0),
              0u)
        << text;
    // The prefix already contains one line break, so just one more may follow. A record printed
    // over several lines would raise the count.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    // The record kind is the cause, printing the same message.
    ASSERT_NE(r.error().source(), nullptr);
    EXPECT_EQ(r.error().source()->to_string(), text);
  }
}

TEST(OnnxImport, InitializerTables) {
  onnx::ModelProto m = model_with_graph();
  auto* g = m.mutable_graph();
  // A weight that is also an input keeps the input's description (a
  // symbolic dimension; dims that conflict fail shape inference).
  describe(g->add_input(), "w", onnx::TensorProto::FLOAT, {});
  // Adds one dimension named "n" to the empty shape made by the call above, so the input describes
  // "w" as [n] while its initializer has dims [2].
  g->mutable_input(0)
      ->mutable_type()
      ->mutable_tensor_type()
      ->mutable_shape()
      ->add_dim()
      ->set_dim_param("n");
  auto* w = onnx_testing::add_float_initializer(g, "w", {1, 2}, {2});
  (void)w;
  auto* t = g->add_initializer();
  t->set_name("t");
  t->set_data_type(onnx::TensorProto::INT8);
  // The last dimension is 0, so the tensor holds no elements and needs no data.
  for (std::int64_t d : {1, 3, 0}) t->add_dims(d);
  auto* s = g->add_initializer();
  s->set_name("s");
  s->set_data_type(onnx::TensorProto::INT64);
  s->add_int64_data(4);
  // The second "t" has the same type and dims as the first. It therefore adds no new description,
  // but it does take a later position in the initializer list: w 0, t 1, s 2, t 3.
  onnx_testing::add_int_initializer(g, "t", onnx::TensorProto::INT8, {}, {1, 3, 0});  // again
  auto r = import(m);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();

  const auto* wd = r->value_infos.find("w")->type->tensor_type();
  EXPECT_EQ(wd->shape->dim.size(), 1u);
  // Alternative 2 of the dimension's variant holds the symbolic name. Finding "n" here shows that
  // the initializer's dims [2] did not replace the input's description.
  EXPECT_EQ(std::get<2>(wd->shape->dim[0].value), "n");
  const onnx_pb::ValueInfoProto* td = r->value_infos.find("t");
  ASSERT_NE(td, nullptr);
  EXPECT_EQ(td->name, "t");
  EXPECT_EQ(td->doc_string, "");
  EXPECT_EQ(td->type->denotation, "");
  const auto* tt = td->type->tensor_type();
  EXPECT_EQ(tt->elem_type, onnx::TensorProto::INT8);
  ASSERT_EQ(tt->shape->dim.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // Alternative 1 holds a number. Each synthesised dimension must use it, including the one that
    // is 0.
    EXPECT_EQ(tt->shape->dim[i].value.index(), 1u);
    EXPECT_EQ(tt->shape->dim[i].denotation, "");
  }
  // A dimension of 0 is kept as a known size and is not turned into an unset one.
  EXPECT_EQ(std::get<1>(tt->shape->dim[2].value), 0);
  // A scalar: a shape with no dimensions, not an absent shape.
  const auto* st = r->value_infos.find("s")->type->tensor_type();
  ASSERT_TRUE(st->shape.has_value());
  EXPECT_TRUE(st->shape->dim.empty());
  // Descriptions: w (input) first, then t and s in initializer order.
  ASSERT_EQ(r->value_infos.size(), 3u);
  EXPECT_EQ(r->value_infos.entries()[1].first, "t");
  // The later duplicate wins, so "t" maps to 3 and not to 1. The description table differs: there
  // "t" stays ahead of "s", where it was first seen.
  EXPECT_EQ(r->initializer_positions.at("t"), 3u);
  EXPECT_EQ(r->initializer_positions.at("w"), 0u);
  EXPECT_EQ(r->initializer_positions.at("s"), 2u);
}

TEST(OnnxImport, GraphWithoutNodesAndEmptyNames) {
  // A graph with no nodes is accepted. Its lookup tables are simply empty.
  auto empty = import(model_with_graph());
  ASSERT_TRUE(empty.has_value()) << empty.error().to_string();
  EXPECT_TRUE(empty->consumers.empty());
  EXPECT_TRUE(empty->producers.empty());
  EXPECT_TRUE(empty->quantization_params.empty());

  onnx::ModelProto m = model_with_graph();
  auto* g = m.mutable_graph();
  describe(g->add_input(), "x", onnx::TensorProto::FLOAT, {1, 4});
  add_node(g, "Relu", {"x"}, {"a"});
  add_node(g, "Clip", {"a", "", ""}, {"b"});
  auto r = import(m);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  // Clip is node 1 and lists this name twice, but the set keeps its index once.
  EXPECT_EQ(r->consumers.at(""), std::set<std::size_t>{1});
  EXPECT_EQ(r->consumers.at("a"), std::set<std::size_t>{1});
  EXPECT_EQ(r->producers.at("b"), 1u);
}

TEST(OnnxImport, ConflictingShapesAreAnImportError) {
  onnx::ModelProto m = model_with_graph();
  auto* g = m.mutable_graph();
  add_node(g, "Relu", {"x"}, {"y"});
  describe(g->add_input(), "x", onnx::TensorProto::FLOAT, {1, 3});
  // Relu keeps its input's shape, so inference derives {1, 3} for "y" and meets the declared {1,
  // 4}.
  describe(g->add_output(), "y", onnx::TensorProto::FLOAT, {1, 4});
  auto r = import(m);
  ASSERT_FALSE(r.has_value());
  // Only the import's own prefix is compared. What follows it is the detail of the failure, which
  // this test leaves open.
  EXPECT_EQ(r.error().to_string().rfind("ONNX shape inference failed: ", 0), 0u)
      << r.error().to_string();
}

TEST(OnnxImport, ContainerReaderFallsBackToOnnx) {
  onnx::ModelProto m = model_with_graph();
  auto* g = m.mutable_graph();
  add_node(g, "Relu", {"x"}, {"y"});
  describe(g->add_input(), "x", onnx::TensorProto::FLOAT, {2, 2});
  g->add_output()->set_name("y");
  const auto bytes = onnx_testing::bytes_of(m);
  auto ir = OskavelIr::from_bytes(bytes);
  ASSERT_TRUE(ir.has_value()) << ir.error().to_string();
  // This has to be an ASSERT, because std::get below throws when the value holds a different
  // alternative.
  ASSERT_EQ(ir->kind(), OskavelIr::Kind::Onnx);
  const OnnxModel& model = std::get<OnnxModel>(*ir);
  EXPECT_EQ(model.opset_version, 13);
  // "y" was given only a name in the serialised model, so a tensor type here shows that inference
  // also ran when the model came in through the container reader.
  EXPECT_NE(model.value_infos.find("y")->type->tensor_type(), nullptr);
  EXPECT_EQ(ir->to_executable().error().to_string(), "OskavelIr is not an executable type!");
  // The summary prints sizes, not contents. The two value_infos are "x" and the inferred "y", and
  // the single node is the Relu.
  EXPECT_EQ(npu_utils::debug(*ir),
            "Onnx(OnnxModel { opset_version: 13, value_infos: 2, nodes: 1, initializers: 0, "
            "quantized_tensors: 0 })");

  // A model that decodes but fails the import reports the import's error.
  onnx::ModelProto no_opset = model_with_graph();
  no_opset.clear_opset_import();
  no_opset.set_doc_string("a model without an operator set");  // past the header's 10 bytes
  EXPECT_EQ(OskavelIr::from_bytes(onnx_testing::bytes_of(no_opset)).error().to_string(),
            "could not find an ONNX OpSet version number in ModelProto.opset_import: []");
  // Bytes that are neither TFLite nor ONNX.
  const std::vector<std::uint8_t> junk = {0x0f, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // The first byte, 0x0f, would be a protobuf key for field 1 with wire type 7, which does not
  // exist, so decoding as ONNX fails at once. The caller then gets the general message and not a
  // decoder's error.
  EXPECT_EQ(OskavelIr::from_bytes(junk).error().to_string(), "Error: unsupported type of binary");
}

}  // namespace
}  // namespace npu_ir

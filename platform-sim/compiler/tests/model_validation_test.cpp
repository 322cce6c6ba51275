// Model reading and validation by table: each model the compiler refuses,
// with its text, beside the near models it serves. Models that crashed the
// ONNX library (a Shape of a tensor whose inference failed) are refused here
// in-process, so a crash would end this test.
#include <gtest/gtest.h>

#include <string>

#include "platform-sim/compiler/src/model_reading.h"
#include "platform-sim/compiler/tests/onnx_graph.h"

namespace platform_sim::bridge {
namespace {

using namespace testing;

// Serializes small hand-built ONNX models, passes them to read_model and checks that each is
// served or refused with exactly the expected text. The table reads every model under number 0,
// which is the "model 0" of the texts. Refusals are compared whole, so a change to the wording,
// the quoting or the way nodes are numbered shows up here. The second test also takes the inferred
// model from read_model, and checks that its nodes are sorted while the bytes kept for the model
// stay as given.
struct Case {
  std::string what;
  Graph model;
  // Empty: the model is served.
  std::string refusal;
};

// Makes only the inputs, each of shape {2}, in the order given; the caller chains nodes and
// outputs on. A repeated name is declared twice, which the row with two inputs named "x" needs.
Graph add_of(std::initializer_list<std::string> inputs) {
  Graph g;
  for (const auto& name : inputs) g.input(name, {2});
  return g;
}

// The CenterCropPad of operator set 18 written out as its function body
// (the ONNX test suite's "expanded" models): a Pad with axes, whose later
// Shape read a tensor of no type.
Graph center_crop_expanded(const Dims& axes, const Dims& input) {
  // Operator set 18 is where Pad gained its `axes` input, so the graph has to declare it. The
  // empty third input of the Pad leaves out the fill value and keeps `axes` in fourth place, the
  // "input 4" of the refusal.
  Graph g(18);
  // `shape` holds one target size for each of two axes and is known only at run time, so neither
  // the padding nor the crop can be worked out beforehand.
  g.input("x", input).input("shape", {2}, kInt64);
  // Pads each axis up to the target, then crops from the middle. With x of {20, 8, 3}, axes {0, 1}
  // and a target of {10, 9}: sizes {20, 8}, padded {20, 9}, pad {0, 1}, left {0, 0}, right {0, 1},
  // so p is {20, 9, 3}. Then diff is {10, 0}, start {5, 0}, end {15, 9}, and y is {10, 9, 3}.
  g.node("Constant", {}, {"k2"}, {[] {
           onnx::AttributeProto a;
           a.set_name("value");
           a.set_type(onnx::AttributeProto::TENSOR);
           *a.mutable_t() = int64_tensor("", {1}, {2});
           return a;
         }()})
      .node("Constant", {}, {"axes"}, {ints("value_ints", axes)})
      .node("Shape", {"x"}, {"all"})
      .node("Gather", {"all", "axes"}, {"sizes"})
      .node("Max", {"sizes", "shape"}, {"padded"})
      .node("Sub", {"padded", "sizes"}, {"pad"})
      .node("Div", {"pad", "k2"}, {"left"})
      .node("Sub", {"pad", "left"}, {"right"})
      .node("Concat", {"left", "right"}, {"pads"}, {integer("axis", 0)})
      .node("Pad", {"x", "pads", "", "axes"}, {"p"})
      .node("Shape", {"p"}, {"all2"})
      .node("Gather", {"all2", "axes"}, {"sizes2"})
      .node("Sub", {"sizes2", "shape"}, {"diff"})
      .node("Div", {"diff", "k2"}, {"start"})
      .node("Add", {"start", "shape"}, {"end"})
      .node("Slice", {"p", "start", "end", "axes"}, {"y"})
      .output("y");
  return g;
}

// Begins with its own semicolon because the rows append it directly to the second place that has
// the name.
const std::string kOwnName = "; each input, initializer and node output needs a name of its own";
// One text serves all three crop rows, as the Pad fails whatever the axes and layout are. The
// Slice is listed too because it reads p, which the failed Pad left without a type; the Shape of p
// adds no entry. The newlines, the last one included, are part of the comparison.
const std::string kCropRefusal =
    "shape inference of model 0 failed: [ShapeInferenceError] Shape inference error(s): "
    "(op_type:Pad): [ShapeInferenceError] axes (input 4) of Pad, added in operator set 18, is "
    "beyond the compiler's ONNX library, which knows the operator sets up to 17\n(op_type:Slice): "
    "[TypeInferenceError] Input 0 expected to have type but instead is null\n";

TEST(ModelValidation, EachRuleRefusesWithItsTextAndTheNearModelsAreServed) {
  // In the texts a node is given by its index and operator type, with its own name in quotes when
  // it has one: the row with two writers of "y" shows both forms, as its Add is named "first" and
  // its Mul has no name. In the cycle row only the Add and the Mul are listed; the Relu reads from
  // the cycle but is not part of it.
  Case cases[] = {
      // Compiled before, and fed one array to both inputs.
      {"two inputs of one name", add_of({"x", "x"}).node("Add", {"x", "x"}, {"y"}).output("y"),
       "model 0 gives the name \"x\" to input 0 and to input 1" + kOwnName},
      {"an initializer and a node output of one name",
       add_of({"x"})
           .initializer(float_tensor("w", {2}, {1, 2}))
           .node("Add", {"x", "x"}, {"w"})
           .output("w"),
       "model 0 gives the name \"w\" to initializer 0 and to output 0 of node 0 (Add)" + kOwnName},
      {"two nodes writing one name",
       add_of({"x"})
           .node("Add", {"x", "x"}, {"y"}, {}, "", "first")
           .node("Mul", {"x", "x"}, {"y"})
           .output("y"),
       "model 0 gives the name \"y\" to output 0 of node 0 (Add \"first\") and to output 0 of node "
       "1 (Mul)" +
           kOwnName},
      {"a node output of an input's name", add_of({"x"}).node("Relu", {"x"}, {"x"}).output("x"),
       "model 0 gives the name \"x\" to input 0 and to output 0 of node 0 (Relu)" + kOwnName},
      {"an input nothing defines", add_of({"x"}).node("Add", {"x", "z"}, {"y"}).output("y"),
       "input 1 \"z\" of node 0 (Add) in model 0 is defined by nothing (no input, initializer or "
       "node output of the graph has that name)"},
      {"an output nothing computes", add_of({"x"}).node("Relu", {"x"}, {"y"}).output("q"),
       "output 0 \"q\" of model 0 is computed by nothing (no node writes it, and it is no input or "
       "initializer)"},
      {"a cycle",
       add_of({"x"})
           .node("Add", {"x", "b"}, {"a"})
           .node("Mul", {"a", "x"}, {"b"})
           .node("Relu", {"a"}, {"y"})
           .output("y"),
       "the graph of model 0 is not acyclic: node 0 (Add) reads \"b\" of node 1 (Mul), which reads "
       "\"a\" of node 0 (Add)"},
      {"a node reading itself", add_of({"x"}).node("Add", {"x", "y"}, {"y"}).output("y"),
       "the graph of model 0 is not acyclic: node 0 (Add) reads \"y\" of node 0 (Add)"},
      {"an unknown domain",
       add_of({"x"}).import("my.ops", 1).node("Foo", {"x"}, {"y"}, {}, "my.ops").output("y"),
       "node 0 (Foo) of model 0 is of domain \"my.ops\", which neither ONNX nor ONNX Runtime "
       "defines, nor a function of the model"},
      {"a domain not imported",
       add_of({"x"}).node("Gelu", {"x"}, {"y"}, {}, "com.microsoft").output("y"),
       "node 0 (Gelu) of model 0 is of domain \"com.microsoft\", of which the model imports no "
       "operator set"},
      {"a later IR version",
       [] {
         // Operator set 13 with IR version 15, one past the limit of 14. The operator set is in
         // range, so only the IR version can cause the refusal.
         Graph g(13, 15);
         g.input("x", {2}).node("Relu", {"x"}, {"y"}).output("y");
         return g;
       }(),
       "model 0 has IR version 15; the compiler reads IR versions up to 14"},
      {"a later operator set",
       [] {
         // One past the highest operator set read, 28.
         Graph g(29);
         g.input("x", {2}).node("Relu", {"x"}, {"y"}).output("y");
         return g;
       }(),
       "model 0 imports ONNX operator set 29; the compiler reads models of operator sets up to 28"},
      {"operator set 0",
       [] {
         // Below the range and not above it, so it has a text of its own.
         Graph g(0);
         g.input("x", {2}).node("Relu", {"x"}, {"y"}).output("y");
         return g;
       }(),
       "model 0 imports ONNX operator set 0, which does not exist (the first is 1)"},
      {"an initializer that does not fill its dimensions",
       add_of({"x"})
           .initializer(float_tensor("w", {1000000000}, {}))
           .node("Add", {"x", "w"}, {"y"})
           .output("y"),
       "initializer \"w\" of model 0 has dimensions [1000000000] and holds 0 values"},
      {"raw data of a count not its dimensions",
       [] {
         // Three INT64 elements take 24 bytes and only 12 are given. No values go into the typed
         // field, so the raw data is all the tensor holds. The Add reads x twice and never "k",
         // which shows that an initializer is checked even when no node uses it.
         auto t = int64_tensor("k", {3}, {});
         t.set_raw_data(std::string(12, '\0'));
         Graph g;
         g.input("x", {2}).initializer(t).node("Add", {"x", "x"}, {"y"}).output("y");
         return g;
       }(),
       "initializer \"k\" of model 0 has dimensions [3] and 12 bytes of data, which are not that "
       "many elements of 8 bytes"},
      {"a Constant of a negative dimension",
       [] {
         // The tensor sits in a node's attribute and not among the initializers, so the text has
         // to name the attribute and the node to place it.
         onnx::AttributeProto a;
         a.set_name("value");
         a.set_type(onnx::AttributeProto::TENSOR);
         *a.mutable_t() = float_tensor("", {-2}, {});
         Graph g;
         g.input("x", {2})
             .node("Constant", {}, {"c"}, {a})
             .node("Add", {"x", "c"}, {"y"})
             .output("y");
         return g;
       }(),
       "attribute \"value\" of node 0 (Constant) of model 0 has a negative dimension (-2)"},
      // A failed inference read on by a Shape (the crash of the expanded
      // CenterCropPad models, and of any such node) refuses with the
      // library's message.
      {"the expanded CenterCropPad, HWC", center_crop_expanded({0, 1}, {20, 8, 3}), kCropRefusal},
      {"the expanded CenterCropPad, negative axes", center_crop_expanded({-3, -2}, {20, 8, 3}),
       kCropRefusal},
      {"the expanded CenterCropPad, CHW", center_crop_expanded({1, 2}, {3, 20, 8}), kCropRefusal},
      {"a Shape of a failed Transpose",
       [] {
         // The permutation lists axis 0 twice for a tensor of rank 2, so t gets no type. The
         // Identity then fails for want of an input type, and the Shape reads its untyped result.
         // The text lists the first two failures and nothing for the Shape.
         Graph g(17);
         g.input("x", {4, 5})
             .node("Transpose", {"x"}, {"t"}, {ints("perm", {0, 0})})
             .node("Identity", {"t"}, {"i"})
             .node("Shape", {"i"}, {"y"})
             .output("y", kInt64);
         return g;
       }(),
       "shape inference of model 0 failed: [ShapeInferenceError] Shape inference error(s): "
       "(op_type:Transpose): [TypeInferenceError] Attribute perm for Transpose has repeated value: "
       "0\n(op_type:Identity): [TypeInferenceError] Input 0 expected to have type but instead is "
       "null\n"},
      // Served: an input declaring its initialiser, nodes out of order.
      {"an input of an initializer's name",
       add_of({"x", "w"})
           .initializer(float_tensor("w", {2}, {1, 2}))
           .node("Add", {"x", "w"}, {"y"})
           .output("y"),
       ""},
      {"nodes out of order",
       add_of({"x"}).node("Relu", {"a"}, {"y"}).node("Add", {"x", "x"}, {"a"}).output("y"), ""},
      {"an input passed through", add_of({"x"}).output("x", kFloat, Dims{2}), ""},
  };
  for (auto& c : cases) {
    const auto read = read_model(c.model.bytes(), 0);
    if (c.refusal.empty()) {
      // gtest evaluates the streamed part only when the check fails, so error() is not called on a
      // model that was read.
      EXPECT_TRUE(read) << c.what << ": " << read.error();
    } else {
      // Fatal because the next line needs an error to read. A model served by mistake therefore
      // ends the test, and the rows after it do not run.
      ASSERT_FALSE(read) << c.what;
      EXPECT_EQ(read.error(), c.refusal) << c.what;
    }
  }
}

TEST(ModelValidation, NodesOutOfOrderAreSortedForTheRestOfTheCompiler) {
  // The Relu comes first in the list but reads "a", which the Add after it writes.
  auto g = add_of({"x"}).node("Relu", {"a"}, {"y"}).node("Add", {"x", "x"}, {"a"}).output("y");
  onnx::ModelProto inferred;
  // The optional third argument receives the model after inference; the table above leaves it out.
  const auto read = read_model(g.bytes(), 0, &inferred);
  // Fatal, as `read` is dereferenced below.
  ASSERT_TRUE(read) << read.error();
  // The count is settled before nodes 0 and 1 are indexed.
  ASSERT_EQ(inferred.graph().node_size(), 2);
  // The writer of "a" now comes before its reader.
  EXPECT_EQ(inferred.graph().node(0).op_type(), "Add");
  EXPECT_EQ(inferred.graph().node(1).op_type(), "Relu");
  ASSERT_EQ(read->outputs.size(), 1u);
  // Add and Relu work element by element, so y keeps the one dimension of x.
  EXPECT_EQ(read->outputs[0].sizes, (std::vector<std::uint64_t>{2}));
  // The model's own bytes, for a whole-model sub-model, are as given.
  EXPECT_EQ(std::string(read->model.begin(), read->model.end()), g.bytes());
}

}  // namespace
}  // namespace platform_sim::bridge

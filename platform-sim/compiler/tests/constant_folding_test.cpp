// Constant folding by rule: what folds into a Constant (with the value ONNX
// Runtime computes at run time) and what stays as it is.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <onnx/defs/tensor_proto_util.h>

#include "platform-sim/compiler/src/constant_folding.h"
#include "platform-sim/compiler/tests/onnx_graph.h"

namespace platform_sim::bridge {
namespace {

using namespace testing;

// Runs fold_constants over small graphs listed in a table and looks at one tensor of each graph
// afterwards. A row that leaves `stays` empty expects a Constant of the listed value to write that
// tensor; any other row expects its writer to keep the operator type it names. Both checks find
// the writer by output name and not by position, so they hold wherever the node sits after the
// fold. Each graph comes from a lambda called in place, so rows share no state.
onnx::AttributeProto value(onnx::TensorProto t) {
  onnx::AttributeProto a;
  a.set_name("value");
  a.set_type(onnx::AttributeProto::TENSOR);
  *a.mutable_t() = std::move(t);
  return a;
}

// The values go into the typed field, which ParseData reads when a tensor has no raw data. No name
// is set: inside a Constant's attribute the node's output names the value.
onnx::TensorProto int32_tensor(const Dims& dims, const std::vector<std::int32_t>& values) {
  onnx::TensorProto t;
  t.set_data_type(kInt32);
  for (std::int64_t d : dims) t.add_dims(d);
  for (std::int32_t v : values) t.add_int32_data(v);
  return t;
}

// The result refers into `m`, so the model has to outlive it.
const onnx::NodeProto& writer_of(const onnx::ModelProto& m, const std::string& name) {
  for (const auto& n : m.graph().node())
    for (const auto& o : n.output())
      if (o == name) return n;
  ADD_FAILURE() << "no node writes " << name;
  // ADD_FAILURE does not return, so a reference is still needed. The static empty node outlives
  // the call, and its empty operator type matches no row's `stays`.
  static const onnx::NodeProto none;
  return none;
}

// The folded value of `name` as 64-bit integers (empty when not folded).
std::vector<std::int64_t> folded(const onnx::ModelProto& m, const std::string& name) {
  const auto& n = writer_of(m, name);
  // The empty result stands for "not folded", so a row that expects a fold needs a non-empty
  // value: an empty one would match a node left as it was.
  if (n.op_type() != "Constant" || n.attribute_size() != 1) return {};
  const onnx::TensorProto& t = n.attribute(0).t();
  // INT32 elements are widened so that one type of expected value serves both widths. Any other
  // type is read as INT64, so a folding row has to look at a tensor of one of these two.
  if (t.data_type() == kInt32) {
    const auto v = onnx::ParseData<std::int32_t>(&t);
    return {v.begin(), v.end()};
  }
  return onnx::ParseData<std::int64_t>(&t);
}

struct Rule {
  std::string what;
  Graph model;
  // The tensor looked at, and its value when it folds (empty: it stays
  // computed by the node `stays`).
  std::string tensor;
  std::vector<std::int64_t> value;
  // Rows that fold leave this off. The loop chooses its check by this field, not by an empty
  // `value`.
  std::string stays = "";
};

TEST(ConstantFolding, EachRuleFoldsOrLeavesTheNode) {
  Rule rules[] = {
      {"a Shape of fixed sizes",
       [] {
         Graph g;
         // Only the sizes of x matter, so {2, 3} is known without its data.
         g.input("x", {2, 3})
             .node("Shape", {"x"}, {"s"})
             .node("Reshape", {"x", "s"}, {"y"})
             .output("y");
         return g;
       }(),
       "s",
       {2, 3}},
      {"a chain of sizes into a Reshape",
       [] {
         Graph g;
         // Gather takes element 0 of {2, 3, 4}, giving {2}, and Concat appends -1. Only the end of
         // the chain is checked, as it cannot fold unless the steps before it have known values.
         g.input("x", {2, 3, 4})
             .initializer(int64_tensor("zero", {1}, {0}))
             .initializer(int64_tensor("minus", {1}, {-1}))
             .node("Shape", {"x"}, {"s"})
             .node("Gather", {"s", "zero"}, {"first"})
             .node("Concat", {"first", "minus"}, {"shape"}, {integer("axis", 0)})
             .node("Reshape", {"x", "shape"}, {"y"})
             .output("y");
         return g;
       }(),
       "shape",
       {2, -1}},
      {"INT32 arithmetic wraps at its width",
       [] {
         Graph g;
         // 2147483647 + 1 is 2147483648, one past the INT32 maximum, and wraps to -2147483648. The
         // second Add reads x, which keeps y a run-time value and `sum` an inner tensor.
         g.input("x", {1}, kInt32)
             .node("Constant", {}, {"a"}, {value(int32_tensor({1}, {2147483647}))})
             .node("Constant", {}, {"b"}, {value(int32_tensor({1}, {1}))})
             .node("Add", {"a", "b"}, {"sum"})
             .node("Add", {"x", "sum"}, {"y"})
             .output("y", kInt32);
         return g;
       }(),
       "sum",
       {-2147483648LL}},
      {"a Cast of a float to an integer truncates",
       [] {
         Graph g;
         // -2.7 goes towards zero, to -2; rounding down or to nearest would give -3.
         g.input("x", {1}, kInt64)
             .node("Constant", {}, {"f"}, {value(float_tensor("", {1}, {-2.7f}))})
             .node("Cast", {"f"}, {"i"}, {integer("to", kInt64)})
             .node("Add", {"x", "i"}, {"y"})
             .output("y", kInt64);
         return g;
       }(),
       "i",
       {-2}},
      {"a Slice clamps its bounds",
       [] {
         Graph g;
         // For 4 elements the start -100 becomes -96 and is clamped to 0, and the end 100 is
         // clamped to 4, so all of `c` is taken.
         g.input("x", {1}, kInt64)
             .initializer(int64_tensor("c", {4}, {5, 6, 7, 8}))
             .initializer(int64_tensor("from", {1}, {-100}))
             .initializer(int64_tensor("to", {1}, {100}))
             .node("Slice", {"c", "from", "to"}, {"s"})
             .node("Concat", {"x", "s"}, {"y"}, {integer("axis", 0)})
             .output("y", kInt64);
         return g;
       }(),
       "s",
       {5, 6, 7, 8}},
      // Left as they are: what would fail or differ at run time, approximated
      // float functions, outputs, large results.
      {"an integer division by zero",
       [] {
         Graph g;
         // Both operands are constants, so the zero divisor alone keeps the Div.
         g.input("x", {1}, kInt64)
             .initializer(int64_tensor("n", {1}, {4}))
             .initializer(int64_tensor("d", {1}, {0}))
             .node("Div", {"n", "d"}, {"q"})
             .node("Add", {"x", "q"}, {"y"})
             .output("y", kInt64);
         return g;
       }(),
       "q",
       {},
       "Div"},
      {"a Gather out of range",
       [] {
         Graph g;
         // Indexes into 3 elements run from -3 to 2, so 5 has nothing to read.
         g.input("x", {1}, kInt64)
             .initializer(int64_tensor("c", {3}, {1, 2, 3}))
             .initializer(int64_tensor("at", {1}, {5}))
             .node("Gather", {"c", "at"}, {"g"})
             .node("Add", {"x", "g"}, {"y"})
             .output("y", kInt64);
         return g;
       }(),
       "g",
       {},
       "Gather"},
      {"a float function ONNX Runtime approximates",
       [] {
         Graph g;
         g.input("x", {1})
             .initializer(float_tensor("a", {1}, {1.5f}))
             .node("Exp", {"a"}, {"s"})
             .node("Add", {"x", "s"}, {"y"})
             .output("y");
         return g;
       }(),
       "s",
       {},
       "Exp"},
      {"a model's output",
       [] {
         Graph g;
         // The same Shape folds in the first row, where its result is an inner tensor; here y is
         // also the graph's output.
         g.input("x", {2, 3}).node("Shape", {"x"}, {"y"}).output("y", kInt64);
         return g;
       }(),
       "y",
       {},
       "Shape"},
      {"a result above 2^20 elements",
       [] {
         Graph g;
         // 2048 * 1024 is 2^21 elements, twice the limit.
         g.input("x", {2048, 1024})
             .initializer(int64_tensor("shape", {2}, {2048, 1024}))
             .node("ConstantOfShape", {"shape"}, {"z"})
             .node("Add", {"x", "z"}, {"y"})
             .output("y");
         return g;
       }(),
       "z",
       {},
       "ConstantOfShape"},
  };
  for (auto& r : rules) {
    // Names the row in each failure below, writer_of's included, which knows only the tensor.
    SCOPED_TRACE(r.what);
    // fold_constants changes this model in place, and the checks read it afterwards.
    onnx::ModelProto m = r.model.model();
    fold_constants(m);
    if (r.stays.empty()) {
      EXPECT_EQ(folded(m, r.tensor), r.value);
    } else {
      EXPECT_EQ(writer_of(m, r.tensor).op_type(), r.stays);
    }
  }
}

}  // namespace
}  // namespace platform_sim::bridge

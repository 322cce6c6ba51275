// Folded floating-point values against ONNX Runtime: each folded kind's
// bytes are those ONNX Runtime's kernel writes when the same node runs on
// the same operands at run time.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "onnxrt/src/session.h"
#include "onnxrt/tests/shared_env.h"
#include "platform-sim/compiler/src/constant_folding.h"
#include "platform-sim/compiler/tests/onnx_graph.h"

namespace platform_sim::bridge {
namespace {

using namespace testing;

// Computes each operator twice over the same operands, once by fold_constants with the operands as
// Constant nodes and once by an ONNX Runtime session fed them as inputs, and compares the results
// byte for byte. Both paths take their operands from bytes_of, so they start from the same bits.
// Comparing bytes tells -0.0 from 0.0 and lets no difference in rounding pass. An empty result
// from folded_bytes means the node was not folded, which the first test rules out before it
// compares and the second test expects.
constexpr int kDouble = onnx::TensorProto::DOUBLE;

// Values are held as double whatever `type` is, and converted when the bytes are made: 0.1 as
// kFloat becomes the nearest float. Their count has to be the product of `dims`; empty `dims` make
// a scalar, which takes one value.
struct Operand {
  int type;
  Dims dims;
  std::vector<double> values;
};

// The operand's elements in its own type, as bytes.
std::vector<std::byte> bytes_of(const Operand& o) {
  std::vector<std::byte> out;
  // The width follows the type each call casts to: 4 bytes for float and INT32, 8 for double and
  // INT64.
  auto put = [&](auto v) {
    const auto* p = reinterpret_cast<const std::byte*>(&v);
    out.insert(out.end(), p, p + sizeof v);
  };
  for (double v : o.values) {
    // Types other than the three tested here are written as INT64, so a new operand type needs a
    // branch of its own.
    if (o.type == kFloat)
      put(static_cast<float>(v));
    else if (o.type == kDouble)
      put(v);
    else if (o.type == kInt32)
      put(static_cast<std::int32_t>(v));
    else
      put(static_cast<std::int64_t>(v));
  }
  return out;
}

onnx::TensorProto tensor_of(const Operand& o, const std::string& name) {
  onnx::TensorProto t;
  t.set_name(name);
  t.set_data_type(o.type);
  for (std::int64_t d : o.dims) t.add_dims(d);
  const auto b = bytes_of(o);
  // ONNX defines raw data as little-endian, while bytes_of writes the host's order, so the two
  // agree on a little-endian host.
  t.set_raw_data(std::string(reinterpret_cast<const char*>(b.data()), b.size()));
  return t;
}

// What ONNX Runtime writes for `op` over the operands fed at run time.
std::vector<std::byte> onnx_runtime_bytes(const std::string& op, const std::vector<Operand>& in,
                                          int out_type) {
  // The same operator set as in folded_bytes, so both paths use one definition of `op`.
  Graph g(17);
  // Filled in directly, as the number of inputs varies. Protobuf keeps the elements of a repeated
  // message field in place, so the reference holds while graph inputs are added.
  auto& node = *g.model().mutable_graph()->add_node();
  node.set_op_type(op);
  node.add_output("y");
  std::vector<std::string> names;
  for (std::size_t i = 0; i < in.size(); ++i) {
    names.push_back("in" + std::to_string(i));
    // The operands are graph inputs and not initializers, so the session cannot compute the node
    // while it loads the model, and the kernel has to do it in the run.
    g.input(names.back(), in[i].dims, in[i].type);
    node.add_input(names.back());
  }
  g.output("y", out_type);
  const std::string model = g.bytes();
  auto session = onnxrt::OrtSession::from_bytes(
      onnxrt::testing::env(), std::as_bytes(std::span(model)), onnxrt::OrtSessionOptions::create());
  if (!session) {
    ADD_FAILURE() << session.error().to_string();
    return {};
  }
  const auto memory = onnxrt::OrtMemoryInfo::cpu();
  std::vector<std::vector<std::byte>> data;
  std::vector<onnxrt::OrtValue> values;
  // All buffers are filled before the next loop takes pointers into them, and they live until the
  // run is over.
  for (const auto& o : in) data.push_back(bytes_of(o));
  for (std::size_t i = 0; i < in.size(); ++i)
    values.push_back(*onnxrt::OrtValue::over_bytes(memory, data[i].data(), data[i].size(),
                                                   in[i].dims, in[i].type));
  std::array<onnxrt::OrtValue, 1> out;
  const std::array<std::string, 1> out_names{"y"};
  if (auto ran = session->run_named(names, values, out_names, out); !ran) {
    ADD_FAILURE() << ran.error().to_string();
    return {};
  }
  // Covers float and double results only. The view's size is multiplied by this width because it
  // counts elements: 12 floats make 48 bytes.
  const std::size_t width = out_type == kDouble ? 8 : 4;
  const auto elements = out[0].tensor_data<std::byte>();
  const auto* p = elements->data();
  return {p, p + elements->size() * width};
}

// The value the compiler folds `op` over the same operands into, as bytes
// (empty when it is not folded).
std::vector<std::byte> folded_bytes(const std::string& op, const std::vector<Operand>& in,
                                    int out_type) {
  Graph g(17);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < in.size(); ++i) {
    names.push_back("c" + std::to_string(i));
    onnx::AttributeProto a;
    a.set_name("value");
    a.set_type(onnx::AttributeProto::TENSOR);
    *a.mutable_t() = tensor_of(in[i], names.back());
    // The Constants are added before the node that reads them, which keeps the graph in the order
    // ONNX asks for.
    g.node("Constant", {}, {names.back()}, {a});
  }
  auto& node = *g.model().mutable_graph()->add_node();
  node.set_op_type(op);
  for (const auto& n : names) node.add_input(n);
  node.add_output("r");
  // The result read by the model's output, which itself stays computed.
  g.node("Identity", {"r"}, {"y"}).output("y", out_type);
  onnx::ModelProto m = g.model();
  fold_constants(m);
  for (const auto& n : m.graph().node()) {
    // If another kind of node still writes "r", the loop finds nothing and the empty result below
    // says so.
    if (n.output_size() != 1 || n.output(0) != "r" || n.op_type() != "Constant") continue;
    // Only raw data is read, so a folded value kept in a typed field would come back empty and
    // count as not folded.
    const std::string& raw = n.attribute(0).t().raw_data();
    const auto* p = reinterpret_cast<const std::byte*>(raw.data());
    return {p, p + raw.size()};
  }
  return {};
}

// `in` needs at least one operand, since the tests take the result's type from the first.
struct Case {
  std::string what;
  std::string op;
  std::vector<Operand> in;
};

// Values whose roundings differ by where they happen: thirds, tenths,
// extremes.
const std::vector<double> kAwkward = {1.0 / 3, 0.1, 2.7182817, 1e-38, 3.4e38, 7.389056,
                                      9.4339,  5.1, 1.1,       0.0,   -0.0,   -2.5};
// The first two cubes round apart as two products and as one power, the
// last's fifth power apart in float and in double.
const std::vector<double> kPositive = {1.0 / 3, 0.1,  2.7182817, 1e-38,    7.389056,  9.4339, 5.1,
                                       1.1,     1369, 0.7,       9.0 / 97, 13.0 / 97, 29};

TEST(FoldedBytes, EachFoldedKindWritesOnnxRuntimesBits) {
  // 12 values. As a float, 1e-38 is below the smallest normal value (about 1.18e-38), so the float
  // rows cover a subnormal operand too.
  const Dims n{static_cast<std::int64_t>(kAwkward.size())};
  // 13 values, none negative: the square root or a fractional power of a negative value is a NaN,
  // which would keep the row from folding.
  const Dims p{static_cast<std::int64_t>(kPositive.size())};
  // Paired by position with kAwkward. The 0.0 meets 3.4e38, whose quotient is infinity and still
  // folds. The two zeros of kAwkward meet 6 and 1e30; a zero over a zero would be a NaN and leave
  // the whole node unfolded.
  const std::vector<double> divisors = {3, 7, -0.3, 1e-30, 0.0, 11, 9.1, 2, 4.4, 6, 1e30, -3};
  // In the Round row 0.5 goes to 0, 1.5 and 2.5 both go to 2, and -0.5 goes to -0.0, whose sign
  // only a comparison of bytes sees.
  const Case cases[] = {
      {"Add with a broadcast scalar", "Add", {{kFloat, n, kAwkward}, {kFloat, {}, {0.7}}}},
      {"Sub", "Sub", {{kFloat, n, kAwkward}, {kFloat, n, divisors}}},
      {"Mul", "Mul", {{kFloat, n, kAwkward}, {kFloat, n, divisors}}},
      {"Div, by zero included",
       "Div",
       {{kFloat, {11}, {kAwkward.begin(), kAwkward.end() - 1}},
        {kFloat, {11}, {divisors.begin(), divisors.end() - 1}}}},
      {"Pow of the square root of a size (a position table's side)",
       "Pow",
       {{kFloat, {1}, {1369}}, {kFloat, {}, {0.5}}}},
      {"Pow to a one-element 3 (two products)",
       "Pow",
       {{kFloat, p, kPositive}, {kFloat, {1}, {3}}}},
      {"Pow to a one-element 2", "Pow", {{kFloat, p, kPositive}, {kFloat, {}, {2}}}},
      {"Pow to an exponent of each element, 3 included",
       "Pow",
       {{kFloat, {3}, {1.1, 5.1, 9.4339}}, {kFloat, {3}, {3, 3, 1.7}}}},
      {"Pow to a float exponent", "Pow", {{kFloat, p, kPositive}, {kFloat, {}, {1.7}}}},
      {"Pow to an integer exponent (through double)",
       "Pow",
       {{kFloat, p, kPositive}, {kInt64, {}, {5}}}},
      {"Pow to an INT32 exponent of 3", "Pow", {{kFloat, p, kPositive}, {kInt32, {}, {3}}}},
      {"Pow to a double exponent", "Pow", {{kFloat, p, kPositive}, {kDouble, {}, {-0.37}}}},
      {"Sqrt", "Sqrt", {{kFloat, p, kPositive}}},
      {"Reciprocal", "Reciprocal", {{kFloat, n, kAwkward}}},
      {"Floor", "Floor", {{kFloat, n, kAwkward}}},
      {"Ceil", "Ceil", {{kFloat, n, kAwkward}}},
      {"Round (halves to even)",
       "Round",
       {{kFloat, {8}, {0.5, 1.5, 2.5, -0.5, -1.5, 2.4999998, 1e20, -7.5}}}},
      {"Neg", "Neg", {{kFloat, n, kAwkward}}},
      {"Abs", "Abs", {{kFloat, n, kAwkward}}},
      {"double Add", "Add", {{kDouble, n, kAwkward}, {kDouble, n, divisors}}},
      {"double Div", "Div", {{kDouble, p, kPositive}, {kDouble, {}, {3}}}},
      {"double Sqrt", "Sqrt", {{kDouble, p, kPositive}}},
      {"double Pow to a one-element 3", "Pow", {{kDouble, p, kPositive}, {kDouble, {}, {3}}}},
      {"double Pow", "Pow", {{kDouble, p, kPositive}, {kDouble, {}, {0.3}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The result's type as well: Pow gives its base's type, so a float base with the INT64
    // exponent 5 yields floats, and the operands of the other two-input rows share one type.
    const int type = c.in[0].type;
    const auto folded = folded_bytes(c.op, c.in, type);
    // Fatal, so the comparison only ever sees a folded value; a row that does not fold ends the
    // test, and the rows after it do not run.
    ASSERT_FALSE(folded.empty()) << "not folded";
    EXPECT_EQ(folded, onnx_runtime_bytes(c.op, c.in, type));
  }
}

// A NaN is left to the run (its bits differ by instruction), as is a
// function ONNX Runtime approximates.
TEST(FoldedBytes, NaNResultsAndApproximatedFunctionsAreNotFolded) {
  // The first three rows produce a NaN. In the Sqrt row only the second element does (the first is
  // 2), so one NaN is enough to keep the whole node.
  const Case cases[] = {
      {"0 / 0", "Div", {{kFloat, {1}, {0}}, {kFloat, {1}, {0}}}},
      {"the square root of a negative value", "Sqrt", {{kFloat, {2}, {4, -1}}}},
      {"a negative base to a fractional power", "Pow", {{kFloat, {1}, {-8}}, {kFloat, {}, {0.5}}}},
      {"Exp", "Exp", {{kFloat, {1}, {1}}}},
      {"Tanh", "Tanh", {{kFloat, {1}, {0.5}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(folded_bytes(c.op, c.in, c.in[0].type).empty());
  }
}

}  // namespace
}  // namespace platform_sim::bridge

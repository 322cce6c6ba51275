// A tiny ONNX model written by hand for the bridge's tests.
#include "oskavel-compiler/tests/bridge/standin.h"

#include <fmt/format.h>

#include <span>
#include <stdexcept>

#include "npu-utils/src/protobuf/wire.h"

namespace oskavel_compiler::testing {

namespace {

namespace pb = npu_utils::protobuf;

using Bytes = std::vector<std::uint8_t>;

Bytes text(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

// A length-delimited field puts its length before its bytes, so an inner message has to be
// finished before the outer one can hold it. Each call therefore fills its own fresh buffer and
// returns it whole, ready to be passed to `length_delimited`.
Bytes message(auto&& fill) {
  Bytes out;
  pb::WireWriter w(out);
  fill(w);
  return out;
}

// Built from the inside out: dimension, shape, tensor type, type, then the named entry. With size
// 4 the shape has a single dimension of 4.
Bytes value_info(const std::string& name, std::uint64_t size) {
  const Bytes dim = message([&](pb::WireWriter& w) {
    w.key(1, pb::WireType::Varint);
    w.varint(size);
  });
  const Bytes shape = message([&](pb::WireWriter& w) { w.length_delimited(1, dim); });
  const Bytes tensor = message([&](pb::WireWriter& w) {
    w.key(1, pb::WireType::Varint);
    w.varint(1);  // FLOAT
    w.length_delimited(2, shape);
  });
  const Bytes type = message([&](pb::WireWriter& w) { w.length_delimited(1, tensor); });
  return message([&](pb::WireWriter& w) {
    w.length_delimited(1, text(name));
    w.length_delimited(2, type);
  });
}

}  // namespace

std::vector<std::uint8_t> relu_model(std::string graph_name, int inputs, std::uint64_t size) {
  const Bytes graph = message([&](pb::WireWriter& w) {
    for (int i = 0; i < inputs; ++i) {
      // Field 1 is the node's input, 2 its output and 4 the operator. Node i joins x{i} to y{i},
      // so these names must match the graph inputs and outputs written below; with two inputs the
      // graph is x0 to y0 and x1 to y1, with no edge between them.
      const Bytes node = message([&](pb::WireWriter& n) {
        n.length_delimited(1, text(fmt::format("x{}", i)));
        n.length_delimited(2, text(fmt::format("y{}", i)));
        n.length_delimited(4, text("Relu"));
      });
      w.length_delimited(1, node);
    }
    w.length_delimited(2, text(graph_name));
    for (int i = 0; i < inputs; ++i)
      w.length_delimited(11, value_info(fmt::format("x{}", i), size));
    for (int i = 0; i < inputs; ++i)
      w.length_delimited(12, value_info(fmt::format("y{}", i), size));
  });
  // Only the version is written; an operator set without a domain means the default ONNX one,
  // where Relu is defined.
  const Bytes opset = message([&](pb::WireWriter& w) {
    w.key(2, pb::WireType::Varint);
    w.varint(13);
  });
  return message([&](pb::WireWriter& w) {
    w.key(1, pb::WireType::Varint);
    w.varint(8);
    w.length_delimited(7, graph);
    w.length_delimited(8, opset);
  });
}

CompiledModel compile_relu(int inputs, std::uint64_t size) {
  // Held in a named local so that the settings stay in place until `compile` has returned.
  auto scope = bridge_process_settings().override_with(testing::standin_settings());
  const auto bytes = testing::relu_model("relu", inputs, size);
  const std::vector<LoadedModel> models = {
      LoadedModel(bytes.size(), npu_ir_common::Buffer::copy_bytes(std::as_bytes(std::span(bytes))),
                  "relu.onnx")};
  auto compiled = compile(CompileParams{}, models);
  if (!compiled) throw std::runtime_error(compiled.error().debug_string());
  return std::move(*compiled);
}

}  // namespace oskavel_compiler::testing

// ONNX models written for the compiler's tests: a graph's inputs, nodes,
// initialisers and outputs, given in a line each.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <onnx/onnx_pb.h>

namespace platform_sim::bridge::testing {

// Builds small ONNX models in memory. The free functions make attributes and constant tensors, and
// Graph gathers them into one ModelProto through calls that return the graph itself, so a model
// reads as one chain. Each call appends at once, so nodes land in the order written, and nothing
// here checks names, sizes or order. bytes() serialises whatever has been gathered so far, which
// is the form the partition tests hand to read_model.
constexpr int kFloat = onnx::TensorProto::FLOAT;
constexpr int kInt64 = onnx::TensorProto::INT64;
constexpr int kInt32 = onnx::TensorProto::INT32;

using Dims = std::vector<std::int64_t>;

inline onnx::AttributeProto ints(const std::string& name, const Dims& values) {
  onnx::AttributeProto a;
  a.set_name(name);
  // The type is stated beside the values because an empty list of ints would otherwise look the
  // same as an empty list of any other kind.
  a.set_type(onnx::AttributeProto::INTS);
  for (std::int64_t v : values) a.add_ints(v);
  return a;
}

inline onnx::AttributeProto integer(const std::string& name, std::int64_t value) {
  onnx::AttributeProto a;
  a.set_name(name);
  a.set_type(onnx::AttributeProto::INT);
  a.set_i(value);
  return a;
}

inline onnx::AttributeProto real(const std::string& name, float value) {
  onnx::AttributeProto a;
  a.set_name(name);
  a.set_type(onnx::AttributeProto::FLOAT);
  a.set_f(value);
  return a;
}

inline onnx::AttributeProto text(const std::string& name, const std::string& value) {
  onnx::AttributeProto a;
  a.set_name(name);
  a.set_type(onnx::AttributeProto::STRING);
  a.set_s(value);
  return a;
}

// Dims and values are stored as given and never compared. Empty dims make a scalar, which takes
// one value; dims {2} take two, such as the part sizes 1 and 3 of a Split.
inline onnx::TensorProto int64_tensor(const std::string& name, const Dims& dims,
                                      const std::vector<std::int64_t>& values) {
  onnx::TensorProto t;
  t.set_name(name);
  t.set_data_type(kInt64);
  for (std::int64_t d : dims) t.add_dims(d);
  for (std::int64_t v : values) t.add_int64_data(v);
  return t;
}

inline onnx::TensorProto float_tensor(const std::string& name, const Dims& dims,
                                      const std::vector<float>& values) {
  onnx::TensorProto t;
  t.set_name(name);
  t.set_data_type(kFloat);
  for (std::int64_t d : dims) t.add_dims(d);
  for (float v : values) t.add_float_data(v);
  return t;
}

class Graph {
 public:
  explicit Graph(std::int64_t opset = 13, std::int64_t ir_version = 8) {
    m_.set_ir_version(ir_version);
    import("", opset);
    m_.mutable_graph()->set_name("g");
  }
  Graph& import(const std::string& domain, std::int64_t version) {
    // Appends and does not replace: the constructor has already imported the default domain, so
    // importing "" again leaves two entries for it.
    auto* o = m_.add_opset_import();
    o->set_domain(domain);
    o->set_version(version);
    return *this;
  }
  Graph& input(const std::string& name, const Dims& sizes, int type = kFloat) {
    value(*m_.mutable_graph()->add_input(), name, type, sizes);
    return *this;
  }
  // Without sizes the output's are what inference gives.
  Graph& output(const std::string& name, int type = kFloat, std::optional<Dims> sizes = {}) {
    auto& v = *m_.mutable_graph()->add_output();
    v.set_name(name);
    v.mutable_type()->mutable_tensor_type()->set_elem_type(type);
    // Writes the name and type a second time, harmlessly, to add the shape.
    if (sizes) value(v, name, type, *sizes);
    return *this;
  }
  Graph& node(const std::string& op, std::initializer_list<std::string> inputs,
              std::initializer_list<std::string> outputs,
              std::initializer_list<onnx::AttributeProto> attributes = {},
              const std::string& domain = "", const std::string& name = "") {
    auto& n = *m_.mutable_graph()->add_node();
    n.set_op_type(op);
    if (!domain.empty()) n.set_domain(domain);
    if (!name.empty()) n.set_name(name);
    // An empty name is kept, since it holds the place of an omitted optional input: {"r", "", "s"}
    // gives a Resize its scales as input 2.
    for (const auto& i : inputs) n.add_input(i);
    for (const auto& o : outputs) n.add_output(o);
    for (const auto& a : attributes) *n.add_attribute() = a;
    return *this;
  }
  Graph& initializer(onnx::TensorProto t) {
    *m_.mutable_graph()->add_initializer() = std::move(t);
    return *this;
  }
  onnx::ModelProto& model() { return m_; }
  std::string bytes() const { return m_.SerializeAsString(); }

 private:
  static void value(onnx::ValueInfoProto& v, const std::string& name, int type, const Dims& sizes) {
    v.set_name(name);
    auto* t = v.mutable_type()->mutable_tensor_type();
    t->set_elem_type(type);
    // Asking for the shape creates it, so empty sizes state a scalar, whereas an output without
    // sizes has no shape at all.
    auto* shape = t->mutable_shape();
    for (std::int64_t s : sizes) shape->add_dim()->set_dim_value(s);
  }

  onnx::ModelProto m_;
};

}  // namespace platform_sim::bridge::testing

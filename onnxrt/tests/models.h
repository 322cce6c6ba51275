// Small ONNX models built with the ONNX library's own message classes and
// serialised, for running through the binding.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

#include <onnx/onnx_pb.h>

namespace onnxrt::testing {

// A dimension: a size, or a symbolic name when `symbol` is set.
struct Dim {
  std::int64_t size = 0;
  const char* symbol = nullptr;
  Dim(std::int64_t s) : size(s) {}         // NOLINT: sizes read naturally in lists
  Dim(const char* name) : symbol(name) {}  // NOLINT
};

inline void declare(onnx::ValueInfoProto* v, const std::string& name, int elem_type,
                    std::span<const Dim> dims) {
  v->set_name(name);
  auto* t = v->mutable_type()->mutable_tensor_type();
  t->set_elem_type(elem_type);
  auto* shape = t->mutable_shape();
  for (const Dim& d : dims) {
    auto* dim = shape->add_dim();
    if (d.symbol != nullptr) {
      dim->set_dim_param(d.symbol);
    } else {
      dim->set_dim_value(d.size);
    }
  }
}

inline void declare(onnx::ValueInfoProto* v, const std::string& name, int elem_type,
                    std::initializer_list<Dim> dims) {
  declare(v, name, elem_type, std::span<const Dim>(dims.begin(), dims.size()));
}

inline onnx::ModelProto empty_model() {
  onnx::ModelProto m;
  m.set_ir_version(8);
  auto* opset = m.add_opset_import();
  opset->set_domain("");
  opset->set_version(13);
  m.mutable_graph()->set_name("g");
  return m;
}

inline onnx::NodeProto* node(onnx::ModelProto& m, const char* op,
                             std::initializer_list<const char*> inputs,
                             std::initializer_list<const char*> outputs) {
  auto* n = m.mutable_graph()->add_node();
  n->set_op_type(op);
  for (const char* i : inputs) n->add_input(i);
  for (const char* o : outputs) n->add_output(o);
  return n;
}

// z = x + y over `dims` of `elem_type`.
inline std::string add_model(int elem_type, std::initializer_list<Dim> dims) {
  auto m = empty_model();
  node(m, "Add", {"x", "y"}, {"z"});
  auto* g = m.mutable_graph();
  declare(g->add_input(), "x", elem_type, dims);
  declare(g->add_input(), "y", elem_type, dims);
  declare(g->add_output(), "z", elem_type, dims);
  return m.SerializeAsString();
}

// y = x over [n] of `elem_type`.
inline std::string identity_model(int elem_type, std::int64_t n) {
  auto m = empty_model();
  node(m, "Identity", {"x"}, {"y"});
  auto* g = m.mutable_graph();
  declare(g->add_input(), "x", elem_type, {n});
  declare(g->add_output(), "y", elem_type, {n});
  return m.SerializeAsString();
}

}  // namespace onnxrt::testing

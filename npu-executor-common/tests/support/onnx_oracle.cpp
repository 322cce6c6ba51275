// One-node models built with the ONNX library's message classes and run
// through the ONNX Runtime binding.
#include "npu-executor-common/tests/support/onnx_oracle.h"

#include "onnxrt/src/session.h"
#include "onnxrt/tests/models.h"
#include "onnxrt/tests/shared_env.h"

namespace npu_executor::testing {

namespace {

using npu_ir_common::ElementKind;
using npu_ir_common::Tensor;

// Only the kind is looked at, so scale and zero point are dropped and the model sees plain
// integers. A kind with no entry is an error, not a guess.
npu_utils::Result<int> onnx_type(const npu_ir_common::ElementType& t) {
  switch (t.kind()) {
    case ElementKind::Float32:
      return onnx::TensorProto::FLOAT;
    case ElementKind::Uint8:
      return onnx::TensorProto::UINT8;
    case ElementKind::Int8:
      return onnx::TensorProto::INT8;
    case ElementKind::Int16:
      return onnx::TensorProto::INT16;
    case ElementKind::Int32:
      return onnx::TensorProto::INT32;
    case ElementKind::Int64:
      return onnx::TensorProto::INT64;
    case ElementKind::Bool:
      return onnx::TensorProto::BOOL;
    case ElementKind::Float16:
      return onnx::TensorProto::FLOAT16;
    case ElementKind::Float64:
      return onnx::TensorProto::DOUBLE;
    case ElementKind::Bfloat16:
      return onnx::TensorProto::BFLOAT16;
    default:
      return npu_utils::fail("no ONNX element type for {}", npu_ir_common::display_string(t));
  }
}

// The default covers the one-byte types UINT8, INT8 and BOOL. A wider type added to onnx_type
// needs a case here too, or run_onnx_node would return too few bytes.
std::size_t width_of(int onnx_elem) {
  switch (onnx_elem) {
    case onnx::TensorProto::INT64:
    case onnx::TensorProto::DOUBLE:
      return 8;
    case onnx::TensorProto::FLOAT:
    case onnx::TensorProto::INT32:
      return 4;
    case onnx::TensorProto::INT16:
    case onnx::TensorProto::FLOAT16:
    case onnx::TensorProto::BFLOAT16:
      return 2;
    default:
      return 1;
  }
}

std::vector<std::int64_t> dims_of(const Tensor& t) {
  std::vector<std::int64_t> dims;
  for (std::uint64_t s : t.shape().sizes()) dims.push_back(static_cast<std::int64_t>(s));
  return dims;
}

// A null `dims` leaves the shape undeclared, as for the node's output, whose size the caller does
// not give.
void declare(onnx::ValueInfoProto* v, const std::string& name, int elem,
             const std::vector<std::int64_t>* dims) {
  v->set_name(name);
  auto* type = v->mutable_type()->mutable_tensor_type();
  type->set_elem_type(elem);
  if (dims != nullptr) {
    // The shape is created even when the list is empty, which declares a scalar. That differs from
    // having no shape at all.
    auto* shape = type->mutable_shape();
    for (std::int64_t d : *dims) shape->add_dim()->set_dim_value(d);
  }
}

// The type tag is set along with the value in each branch, because ONNX reads the field that the
// tag names. The last branch takes the one alternative left, the list of integers.
void set_attribute(onnx::NodeProto* n, const OnnxAttribute& a) {
  auto* attr = n->add_attribute();
  attr->set_name(a.name);
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::int64_t>) {
          attr->set_type(onnx::AttributeProto::INT);
          attr->set_i(v);
        } else if constexpr (std::is_same_v<V, float>) {
          attr->set_type(onnx::AttributeProto::FLOAT);
          attr->set_f(v);
        } else if constexpr (std::is_same_v<V, std::string>) {
          attr->set_type(onnx::AttributeProto::STRING);
          attr->set_s(v);
        } else {
          attr->set_type(onnx::AttributeProto::INTS);
          for (std::int64_t x : v) attr->add_ints(x);
        }
      },
      a.value);
}

// The binding's error as the executor's.
template <typename T>
npu_utils::Result<T> ort(onnxrt::Result<T> r) {
  if (!r) return npu_utils::fail(r.error().to_string());
  // A void result has no value to move out, so it gets its own branch. This lets TRY be used on
  // the binding's calls whether or not they return something.
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

}  // namespace

Tensor i64_values(std::vector<std::int64_t> values) {
  const std::uint64_t n = values.size();
  Tensor t = Tensor::without_buffer(npu_ir_common::UnlabeledShape{{n}},
                                    npu_ir_common::ElementType::int64());
  t.buffer_mut() = npu_ir_common::Buffer::from_vec(std::move(values));
  return t;
}

// Builds a graph around the node, serialises it, opens a session on the bytes and runs it.
// Operands become either initializers within the model or graph inputs fed at run time. The first
// step that fails ends the call with its error.
npu_utils::Result<std::vector<std::byte>> run_onnx_node(const OnnxNode& node) {
  onnx::ModelProto m = onnxrt::testing::empty_model();
  m.mutable_opset_import(0)->set_version(node.opset);
  auto* g = m.mutable_graph();
  auto* n = g->add_node();
  n->set_op_type(node.op_type);
  for (const OnnxAttribute& a : node.attributes) set_attribute(n, a);

  std::vector<std::string> names;
  std::vector<onnxrt::OrtValue> values;
  // The fed inputs' bytes, kept alive while the values refer to them.
  std::vector<std::vector<std::byte>> fed;
  std::vector<std::vector<std::int64_t>> fed_dims;
  // At most one entry is added for each operand, so with this space reserved the outer vectors do
  // not reallocate while values refer to their elements.
  fed.reserve(node.operands.size());
  fed_dims.reserve(node.operands.size());
  static const onnxrt::OrtMemoryInfo memory = onnxrt::OrtMemoryInfo::cpu();
  for (const OnnxOperand& o : node.operands) {
    // The name is added before the check for an empty one, because ONNX marks an omitted optional
    // input by an empty string in its place. With inputs x, "", max, the third keeps its position.
    n->add_input(o.name);
    if (o.name.empty()) continue;
    const int elem = TRY(onnx_type(o.tensor.element_type()));
    const std::vector<std::int64_t> dims = dims_of(o.tensor);
    const auto bytes = o.tensor.buffer().as_slice();
    if (o.constant) {
      auto* init = g->add_initializer();
      init->set_name(o.name);
      init->set_data_type(elem);
      for (std::int64_t d : dims) init->add_dims(d);
      // Raw data is the elements' bytes as stored, so the one call serves every element type. The
      // constant is not declared as a graph input and needs no fed value.
      init->set_raw_data(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      continue;
    }
    declare(g->add_input(), o.name, elem, &dims);
    // The bytes and sizes must be stored before the value is made, since it is built over these
    // stored copies.
    fed.emplace_back(bytes.begin(), bytes.end());
    fed_dims.push_back(dims);
    names.push_back(o.name);
    values.push_back(TRY(ort(onnxrt::OrtValue::over_bytes(
        memory, fed.back().data(), fed.back().size(), fed_dims.back(), elem))));
  }
  // The output is called "y", so no operand may have that name: names within an ONNX graph must be
  // unique.
  n->add_output("y");
  const int out_elem = TRY(onnx_type(node.output_type));
  declare(g->add_output(), "y", out_elem, nullptr);

  const std::string model = m.SerializeAsString();
  // One node on a few hundred elements: a thread pool per session (one
  // thread a core) cost far more to start and stop than the node's run.
  onnxrt::OrtSessionOptions options = onnxrt::OrtSessionOptions::create();
  TRY(ort(options.set_intra_op_threads(1)));
  onnxrt::OrtSession session = TRY(ort(onnxrt::OrtSession::from_bytes(
      onnxrt::testing::env(), std::as_bytes(std::span(model.data(), model.size())), options)));
  std::array<onnxrt::OrtValue, 1> out;
  const std::array<std::string, 1> out_names{"y"};
  TRY(ort(session.run_named(names, values, out_names, out)));
  // This is a view of memory that belongs to `out`, so the bytes are copied into the returned
  // vector before `out` goes away.
  const std::span<std::byte> y = TRY(ort(out[0].tensor_data<std::byte>()));
  // tensor_data counts elements; the bytes are width times as many.
  const std::size_t len = y.size() * width_of(out_elem);
  return std::vector<std::byte>(y.data(), y.data() + len);
}

}  // namespace npu_executor::testing

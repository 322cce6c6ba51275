// The sub-model route tests' maps: tensors of a host type's width, a model
// tensor holding a serialised ONNX model, and the ONNX Runtime operator that
// runs it (on top of the operator tests' support).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "npu-executor-common/src/operator/calculate/execute_operator.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-ir-common/src/tensor_map.h"
#include "npu-ir/src/common/operator/kinds/sub_model.h"
#include "onnxrt/tests/models.h"

namespace npu_executor::testing {

// Buffer, ElementType, Tensor, TensorIndex, TensorMap and TensorShape come
// with operator_tensors.h.
using npu_ir_common::UnlabeledShape;

// The program's element type of a host type's width (the ONNX Runtime route
// passes bytes; only sizes and widths matter to it).
template <typename T>
ElementType element_type_of() {
  if constexpr (sizeof(T) == 1) return ElementType::boolean();
  if constexpr (sizeof(T) == 4) return ElementType::float32();
  if constexpr (sizeof(T) == 8) return ElementType::int64();
}

template <typename T>
Tensor tensor_of(std::vector<std::uint64_t> sizes, const std::vector<T>& values) {
  Tensor t = Tensor::without_buffer(UnlabeledShape{std::move(sizes)}, element_type_of<T>());
  if (!values.empty()) t.buffer_mut() = Buffer::from_vec(values);
  return t;
}

// A declared output tensor without data.
template <typename T>
Tensor empty_tensor(TensorShape shape) {
  return Tensor::without_buffer(std::move(shape), element_type_of<T>());
}

inline Tensor model_tensor(const std::string& bytes) {
  std::vector<std::uint8_t> v(bytes.begin(), bytes.end());
  const std::uint64_t n = v.size();
  return tensor_of<std::uint8_t>({n}, v);
}

inline npu_ir::op::OnnxRuntime onnx_op(std::vector<TensorIndex> inputs,
                                       std::vector<TensorIndex> outputs, TensorIndex model) {
  npu_ir::op::OnnxRuntime op;
  op.inputs = std::move(inputs);
  op.outputs = std::move(outputs);
  op.model = model;
  op.name = "sub";
  return op;
}

// A map with x (1), y (2) of 16 floats, z (3) declared, and an Add model (9).
inline TensorMap add_map(std::int64_t n = 16) {
  TensorMap m;
  std::vector<float> x, y;
  for (std::int64_t i = 0; i < n; ++i) {
    x.push_back(static_cast<float>(i) * 0.5f);
    y.push_back(100.0f - static_cast<float>(i));
  }
  const auto un = static_cast<std::uint64_t>(n);
  m.insert(ix(1), tensor_of<float>({un}, x));
  m.insert(ix(2), tensor_of<float>({un}, y));
  m.insert(ix(3), empty_tensor<float>(UnlabeledShape{{un}}));
  m.insert(ix(9), model_tensor(onnxrt::testing::add_model(onnx::TensorProto::FLOAT, {n})));
  return m;
}

// The operator run through the execution entry, with the sub-model cache if
// one is given.
inline npu_utils::Result<std::vector<OperatorOutput>> run(const npu_ir::OperatorOption& option,
                                                          const TensorMap& tensors,
                                                          SubModelCache* cache = nullptr) {
  return execute_operator(option, tensors, OperatorContext{.sub_models = cache});
}

// The error text of that run, or "(no error)".
inline std::string error_of(const npu_ir::OperatorOption& option, const TensorMap& tensors,
                            SubModelCache* cache = nullptr) {
  auto result = run(option, tensors, cache);
  return result ? std::string("(no error)") : result.error().to_string();
}

}  // namespace npu_executor::testing

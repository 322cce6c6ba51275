// The sub-model routes: ONNX Runtime and TFLite models carried by an operator.
#include <fmt/format.h>

#include "npu-executor-common/src/onnxruntime/onnx_model_source.h"
#include "npu-executor-common/src/operator/calculate/routes.h"
#include "npu-executor-common/src/operator/calculate/sub_model_cache.h"
#include "npu-executor-common/src/tflite/tflite_interpreter.h"
#include "npu-ir-common/src/shape/plain_shapes.h"

namespace npu_executor {

using npu_ir_common::Buffer;
using npu_ir_common::Tensor;
using npu_ir_common::TensorIndex;
using npu_ir_common::TensorMap;

namespace {

npu_utils::Result<void> check_output_count(std::size_t model_outputs, std::size_t listed) {
  if (model_outputs < listed)
    return npu_utils::fail("the model has {} outputs but the operator lists {}", model_outputs,
                           listed);
  return {};
}

}  // namespace

npu_utils::Result<std::vector<OperatorOutput>> onnx_runtime_route(const npu_ir::op::OnnxRuntime& op,
                                                                  const TensorMap& tensors,
                                                                  const OperatorContext& context) {
  std::vector<const Tensor*> inputs;
  inputs.reserve(op.inputs.size());
  for (TensorIndex index : op.inputs) inputs.push_back(TRY(tensors.get(index)));
  const Tensor* model_tensor = TRY(tensors.get(op.model));
  const auto model = TRY(onnx_model_for(model_tensor->buffer(), context.sub_models));
  TRY(check_output_count(model->output_count(), op.outputs.size()));
  OnnxOutputs computed = TRY(model->run(inputs));

  std::vector<OperatorOutput> outputs;
  outputs.reserve(op.outputs.size());
  for (std::size_t i = 0; i < op.outputs.size(); ++i) {
    const Tensor* receiver = TRY(tensors.get(op.outputs[i]));
    OperatorOutput out{std::move(computed.buffers[i]), op.outputs[i], std::nullopt};
    if (receiver->shape().is_dynamic())
      out.shape = npu_ir_common::TensorShape(
          npu_ir_common::DynamicShape::determined(computed.shapes[i].sizes()));
    outputs.push_back(std::move(out));
  }
  return outputs;
}

npu_utils::Result<std::vector<OperatorOutput>> tflite_route(const npu_ir::op::Tflite& op,
                                                            const TensorMap& tensors,
                                                            const OperatorContext& context) {
  std::vector<const Buffer*> buffers;
  buffers.reserve(op.inputs.size());
  for (TensorIndex index : op.inputs) buffers.push_back(&TRY(tensors.get(index))->buffer());
  const Buffer& model_bytes = TRY(tensors.get(op.model))->buffer();

  std::vector<Buffer> computed;
  if (context.sub_models != nullptr) {
    SubModelCache::TfliteLease lease = TRY(context.sub_models->tflite_interpreter(model_bytes));
    computed =
        TRY(run_tflite_interpreter(lease.interpreter(), lease.model(), buffers, op.outputs.size()));
    lease.keep();
  } else {
    const auto bytes = model_bytes.as_slice();
    const auto model = TRY(npu_ir::tflite::TfliteModel::load(
        {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
    const auto backend = TRY(installed_tflite_backend());
    const std::unique_ptr<TfliteInterpreter> interpreter = TRY(backend->build(model));
    computed = TRY(run_tflite_interpreter(*interpreter, model, buffers, op.outputs.size()));
  }
  std::vector<OperatorOutput> outputs;
  outputs.reserve(computed.size());
  for (std::size_t i = 0; i < computed.size(); ++i)
    outputs.push_back({std::move(computed[i]), op.outputs[i], std::nullopt});
  return outputs;
}

}  // namespace npu_executor

// The sub-model routes: ONNX Runtime and TFLite models carried by an operator.
#include <optional>
#include <span>
#include <vector>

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

namespace {

// The listed outputs as they come back: receivers of a dynamic shape take
// the reported sizes. A missing receiver is reported once the run has read
// every output back (after any failure reading them), the first one first.
class RouteOutputs final : public OnnxOutputSink {
 public:
  RouteOutputs(const npu_ir::op::OnnxRuntime& op, const TensorMap& tensors)
      : op_(op), tensors_(tensors) {
    outputs_.reserve(op.outputs.size());
  }

  // Looks the receiver up once for both calls of a position.
  bool wants_sizes(std::size_t position) override {
    receiver_ = nullptr;
    // Outputs the operator does not list are read back and dropped.
    if (position >= op_.outputs.size()) return false;
    auto receiver = tensors_.get(op_.outputs[position]);
    if (!receiver) {
      if (!missing_) missing_ = std::move(receiver.error());
      return false;
    }
    receiver_ = *receiver;
    return receiver_->shape().is_dynamic();
  }

  npu_utils::Result<void> output(std::size_t position, Buffer bytes,
                                 std::span<const std::uint64_t> sizes) override {
    if (position >= op_.outputs.size()) return {};
    OperatorOutput out{std::move(bytes), op_.outputs[position], std::nullopt};
    if (receiver_ != nullptr && receiver_->shape().is_dynamic())
      out.shape = npu_ir_common::TensorShape(npu_ir_common::DynamicShape::determined(
          std::vector<std::uint64_t>(sizes.begin(), sizes.end())));
    outputs_.push_back(std::move(out));
    return {};
  }

  npu_utils::Result<std::vector<OperatorOutput>> take() && {
    if (missing_) return std::unexpected(std::move(*missing_));
    return std::move(outputs_);
  }

 private:
  const npu_ir::op::OnnxRuntime& op_;
  const TensorMap& tensors_;
  std::vector<OperatorOutput> outputs_;
  std::optional<npu_utils::Error> missing_;
  const Tensor* receiver_ = nullptr;  // of the position being read back
};

// The k-th computed buffer (moved, not shared) as the output for the k-th
// index; the run has checked that the counts agree.
std::vector<OperatorOutput> outputs_from_buffers(std::vector<Buffer> buffers,
                                                 std::span<const TensorIndex> indices) {
  std::vector<OperatorOutput> outputs;
  outputs.reserve(buffers.size());
  for (std::size_t i = 0; i < buffers.size() && i < indices.size(); ++i)
    outputs.push_back({std::move(buffers[i]), indices[i], std::nullopt});
  return outputs;
}

}  // namespace

npu_utils::Result<std::vector<OperatorOutput>> onnx_runtime_route(const npu_ir::op::OnnxRuntime& op,
                                                                  const TensorMap& tensors,
                                                                  const OperatorContext& context) {
  const GatheredInputs inputs = TRY(gather_input_tensors(op.inputs, tensors));
  const Tensor* model_tensor = TRY(tensors.get(op.model));
  const RunModel model = TRY(onnx_model_for(model_tensor->buffer(), context.sub_models));
  TRY(check_output_count(model.model->output_count(), op.outputs.size()));
  RouteOutputs outputs(op, tensors);
  TRY(model.model->run(inputs.tensors, outputs));
  return std::move(outputs).take();
}

npu_utils::Result<std::vector<OperatorOutput>> tflite_route(const npu_ir::op::Tflite& op,
                                                            const TensorMap& tensors,
                                                            const OperatorContext& context) {
  const std::vector<const Buffer*> buffers = TRY(collect_tensor_buffers(op.inputs, tensors));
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
  return outputs_from_buffers(std::move(computed), op.outputs);
}

}  // namespace npu_executor

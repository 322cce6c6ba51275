// The cached and the per-run source of an ONNX sub-model.
#include "npu-executor-common/src/onnxruntime/onnx_model_source.h"

#include "npu-executor-common/src/operator/calculate/sub_model_cache.h"

namespace npu_executor {

npu_utils::Result<std::shared_ptr<const OnnxModel>> onnx_model_for(
    const npu_ir_common::Buffer& model, SubModelCache* cache) {
  if (cache != nullptr) return cache->onnx_model(model);
  return OnnxModel::build(model.as_slice());
}

}  // namespace npu_executor

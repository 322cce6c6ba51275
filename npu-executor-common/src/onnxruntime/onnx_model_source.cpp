// The cached and the per-run source of an ONNX sub-model.
#include "npu-executor-common/src/onnxruntime/onnx_model_source.h"

#include "npu-executor-common/src/operator/calculate/sub_model_cache.h"

namespace npu_executor {

// Gives the caller one `model` pointer to run through, whether lent by the cache or built here; a
// failed lookup or build returns its error instead.
npu_utils::Result<RunModel> onnx_model_for(const npu_ir_common::Buffer& model,
                                           SubModelCache* cache) {
  if (cache != nullptr) return RunModel{.model = TRY(cache->onnx_model(model)), .owned = nullptr};
  std::shared_ptr<const OnnxModel> built = TRY(OnnxModel::build(model.as_slice()));
  // Taken before the move empties `built`; the model itself stays at this address.
  const OnnxModel* raw = built.get();
  return RunModel{.model = raw, .owned = std::move(built)};
}

}  // namespace npu_executor

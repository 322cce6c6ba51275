// The sub-model cache: a map lookup under the cache's lock, then the model's
// own lock while it is built, so that different models build side by side.
#include "npu-executor-common/src/operator/calculate/sub_model_cache.h"

namespace npu_executor {

npu_utils::Result<std::shared_ptr<const OnnxModel>> SubModelCache::onnx_model(
    const npu_ir_common::Buffer& model) {
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard lock(mutex_);
    auto [it, fresh] = onnx_.try_emplace(Key{model.data(), model.len()});
    if (fresh) {
      it->second.model = model;
      it->second.slot = std::make_shared<Slot>();
    }
    slot = it->second.slot;
  }
  std::lock_guard lock(slot->mutex);
  if (!slot->built) {
    // A stop while building leaves the slot unbuilt: the next request tries again.
    slot->model = OnnxModel::build(model.as_slice());
    slot->built = true;
  }
  return slot->model;
}

std::size_t SubModelCache::size() const {
  std::lock_guard lock(mutex_);
  return onnx_.size();
}

}  // namespace npu_executor

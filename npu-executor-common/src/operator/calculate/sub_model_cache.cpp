// The sub-model cache: a map lookup under the cache's lock, then the model's
// own lock while it is built, so that different models build side by side.
#include "npu-executor-common/src/operator/calculate/sub_model_cache.h"

namespace npu_executor {

npu_utils::Result<const OnnxModel*> SubModelCache::onnx_model(const npu_ir_common::Buffer& model) {
  // An entry's buffer is set before the entry is published and never
  // changes, and entries live as long as the cache.
  const Entry* entry = last_onnx_.load(std::memory_order_acquire);
  if (entry == nullptr || entry->model.data() != model.data() ||
      entry->model.len() != model.len() || !entry->done.load(std::memory_order_acquire)) {
    Entry* found = nullptr;
    {
      npu_utils::MutexLock lock(mutex_);
      auto [it, fresh] = onnx_.try_emplace(Key{model.data(), model.len()});
      if (fresh) it->second.model = model;
      found = &it->second;
    }
    if (!found->done.load(std::memory_order_acquire)) {
      npu_utils::MutexLock lock(found->build_mutex);
      if (!found->done.load(std::memory_order_relaxed)) {
        // A stop while building leaves the entry unbuilt: the next request tries again.
        found->built = OnnxModel::build(model.as_slice());
        found->done.store(true, std::memory_order_release);
      }
    }
    last_onnx_.store(found, std::memory_order_release);
    entry = found;
  }
  const auto& built = entry->outcome();
  if (!built) return std::unexpected(built.error());
  return built->get();
}

SubModelCache::TfliteLease::~TfliteLease() {
  if (!keep_ || !pool_ || !interpreter_) return;
  npu_utils::MutexLock lock(pool_->mutex);
  pool_->idle.push_back(std::move(interpreter_));
}

const npu_ir::tflite::TfliteModel& SubModelCache::TfliteLease::model() const {
  // A lease exists only for a pool whose model was read.
  return pool_->loaded_model();
}

std::shared_ptr<SubModelCache::TflitePool> SubModelCache::tflite_pool(
    const npu_ir_common::Buffer& model) const {
  npu_utils::MutexLock lock(mutex_);
  auto& pool = tflite_[Key{model.data(), model.len()}];
  if (!pool) {
    pool = std::make_shared<TflitePool>();
    pool->bytes = model;
  }
  return pool;
}

npu_utils::Result<SubModelCache::TfliteLease> SubModelCache::tflite_interpreter(
    const npu_ir_common::Buffer& model) {
  std::shared_ptr<TflitePool> pool = tflite_pool(model);
  {
    npu_utils::MutexLock lock(pool->mutex);
    if (!pool->loaded) {
      const auto bytes = model.as_slice();
      pool->model = npu_ir::tflite::TfliteModel::load(
          {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
      pool->loaded = true;
    }
    if (!pool->model) return std::unexpected(pool->model.error());
    if (!pool->idle.empty()) {
      std::unique_ptr<TfliteInterpreter> reused = std::move(pool->idle.back());
      pool->idle.pop_back();
      reused->reset_variables();
      return TfliteLease(std::move(pool), std::move(reused));
    }
  }
  // Built outside the pool's lock: concurrent calls each get their own.
  auto backend = TRY(installed_tflite_backend());
  auto built = TRY(backend->build(pool->loaded_model()));
  return TfliteLease(std::move(pool), std::move(built));
}

std::size_t SubModelCache::size() const {
  npu_utils::MutexLock lock(mutex_);
  return onnx_.size() + tflite_.size();
}

std::size_t SubModelCache::idle_tflite_interpreters(const npu_ir_common::Buffer& model) const {
  std::shared_ptr<TflitePool> pool;
  {
    npu_utils::MutexLock lock(mutex_);
    auto it = tflite_.find(Key{model.data(), model.len()});
    if (it == tflite_.end()) return 0;
    pool = it->second;
  }
  npu_utils::MutexLock lock(pool->mutex);
  return pool->idle.size();
}

}  // namespace npu_executor

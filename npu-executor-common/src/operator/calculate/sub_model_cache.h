// `SubModelCache`: the sub-models its owner's operators run, each built once
// and kept for later runs. The owner (the driver keeps one per session) lends
// it to `execute_operator` through the operator context; without one every
// run builds its model anew, with the same results.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "npu-executor-common/src/onnxruntime/onnx_model.h"
#include "npu-executor-common/src/tflite/tflite_interpreter.h"
#include "npu-ir-common/src/buffer/buffer.h"
#include "npu-utils/src/error.h"
#include "npu-utils/src/mutex.h"
#include "npu-utils/src/thread_annotations.h"

namespace npu_executor {

class SubModelCache {
  struct TflitePool;

 public:
  // One TFLite interpreter lent for one run. Kept by `keep()` after a run
  // that succeeded, it goes back to its model's pool when the lease ends;
  // otherwise it is dropped.
  class TfliteLease {
   public:
    TfliteLease(TfliteLease&&) noexcept = default;
    TfliteLease& operator=(TfliteLease&&) noexcept = default;
    ~TfliteLease();
    TfliteInterpreter& interpreter() { return *interpreter_; }
    const npu_ir::tflite::TfliteModel& model() const;
    void keep() { keep_ = true; }

   private:
    friend class SubModelCache;
    TfliteLease(std::shared_ptr<TflitePool> pool, std::unique_ptr<TfliteInterpreter> interpreter)
        : pool_(std::move(pool)), interpreter_(std::move(interpreter)) {}
    std::shared_ptr<TflitePool> pool_;
    std::unique_ptr<TfliteInterpreter> interpreter_;
    bool keep_ = false;
  };

  SubModelCache() = default;
  SubModelCache(const SubModelCache&) = delete;
  SubModelCache& operator=(const SubModelCache&) = delete;

  // The ONNX model held by `model` (a model tensor's buffer), built on its
  // first request; concurrent first requests build it once. A model that
  // fails to build keeps failing with the same error. The model lives as
  // long as the cache.
  //
  // Keyed by the buffer's storage and bytes in use; the cache holds a
  // reference to that storage, so the key is never reused for other bytes
  // while the entry lives (the storage's bytes do not change while shared).
  // A buffer that borrows memory it does not own (a view of a host buffer)
  // keeps nothing alive: its owner must then outlive the cache.
  [[nodiscard]] npu_utils::Result<const OnnxModel*> onnx_model(const npu_ir_common::Buffer& model);

  // An interpreter for the TFLite model held by `model`: an idle one of the
  // model's pool (its variables reset) or, when every one is in use, a new
  // one from the installed backend. The model is read once; a model that
  // cannot be read keeps failing with the same error.
  [[nodiscard]] npu_utils::Result<TfliteLease> tflite_interpreter(
      const npu_ir_common::Buffer& model);

  // Models held (built, failed or being built), ONNX and TFLite.
  std::size_t size() const;
  // TFLite interpreters idle in the pool of the model held by `model`.
  std::size_t idle_tflite_interpreters(const npu_ir_common::Buffer& model) const;

 private:
  // Entries are never removed, and a map's entries never move: a model
  // found once is read without the cache's lock.
  struct Entry {
    npu_ir_common::Buffer model;   // keeps the storage (and so the key) alive
    npu_utils::Mutex build_mutex;  // held while the model is built
    // Set (release) once `built` holds the outcome, which never changes
    // afterwards.
    std::atomic<bool> done{false};
    npu_utils::Result<std::shared_ptr<const OnnxModel>> built GUARDED_BY(build_mutex) =
        std::shared_ptr<const OnnxModel>();

    // The outcome, once `done` is seen set: it no longer changes, so it is
    // read without the lock.
    const npu_utils::Result<std::shared_ptr<const OnnxModel>>& outcome() const
        NO_THREAD_SAFETY_ANALYSIS {
      return built;
    }
  };
  using Key = std::pair<const std::byte*, std::uint64_t>;

  struct TflitePool {
    npu_ir_common::Buffer bytes;  // keeps the storage (and so the key) alive
    npu_utils::Mutex mutex;
    bool loaded GUARDED_BY(mutex) = false;
    npu_utils::Result<npu_ir::tflite::TfliteModel> model GUARDED_BY(mutex) =
        npu_ir::tflite::TfliteModel();
    std::vector<std::unique_ptr<TfliteInterpreter>> idle GUARDED_BY(mutex);

    // The model, once `loaded` is seen set and it was read: it no longer
    // changes, so it is read without the lock.
    const npu_ir::tflite::TfliteModel& loaded_model() const NO_THREAD_SAFETY_ANALYSIS {
      return *model;
    }
  };

  std::shared_ptr<TflitePool> tflite_pool(const npu_ir_common::Buffer& model) const;

  mutable npu_utils::Mutex mutex_;
  std::map<Key, Entry> onnx_ GUARDED_BY(mutex_);
  // The entry found last, checked before the map: a session's CPU tasks
  // mostly run one model over and over.
  std::atomic<const Entry*> last_onnx_{nullptr};
  mutable std::map<Key, std::shared_ptr<TflitePool>> tflite_ GUARDED_BY(mutex_);
};

}  // namespace npu_executor

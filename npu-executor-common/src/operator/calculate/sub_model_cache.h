// `SubModelCache`: the sub-models its owner's operators run, each built once
// and kept for later runs. The owner (the driver keeps one per session) lends
// it to `execute_operator` through the operator context; without one every
// run builds its model anew, with the same results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "npu-executor-common/src/onnxruntime/onnx_model.h"
#include "npu-ir-common/src/buffer/buffer.h"
#include "npu-utils/src/error.h"

namespace npu_executor {

class SubModelCache {
 public:
  SubModelCache() = default;
  SubModelCache(const SubModelCache&) = delete;
  SubModelCache& operator=(const SubModelCache&) = delete;

  // The ONNX model held by `model` (a model tensor's buffer), built on its
  // first request; concurrent first requests build it once. A model that
  // fails to build keeps failing with the same error.
  //
  // Keyed by the buffer's storage and bytes in use; the cache holds a
  // reference to that storage, so the key is never reused for other bytes
  // while the entry lives (the storage's bytes do not change while shared).
  [[nodiscard]] npu_utils::Result<std::shared_ptr<const OnnxModel>> onnx_model(
      const npu_ir_common::Buffer& model);

  // Models held (built, failed or being built).
  std::size_t size() const;

 private:
  struct Slot {
    std::mutex mutex;  // held while the model is built
    bool built = false;
    npu_utils::Result<std::shared_ptr<const OnnxModel>> model = std::shared_ptr<const OnnxModel>();
  };
  struct Entry {
    npu_ir_common::Buffer model;  // keeps the storage (and so the key) alive
    std::shared_ptr<Slot> slot;
  };
  using Key = std::pair<const std::byte*, std::uint64_t>;

  mutable std::mutex mutex_;
  std::map<Key, Entry> onnx_;
};

}  // namespace npu_executor

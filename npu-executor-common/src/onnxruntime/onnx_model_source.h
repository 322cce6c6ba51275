// Where an ONNX sub-model comes from for one run: the caller's cache when it
// lends one (built on the model's first run and kept), otherwise built for
// this run alone and released after it. Both run the same way.
#pragma once

#include <memory>

#include "npu-executor-common/src/onnxruntime/onnx_model.h"

namespace npu_executor {

class SubModelCache;

// The model of one run: the cache's (which outlives the run) or one built
// for the run and held here.
struct RunModel {
  const OnnxModel* model = nullptr;
  std::shared_ptr<const OnnxModel> owned;  // without a cache
};

// `model` is the model tensor's buffer (its bytes in use are the model).
[[nodiscard]] npu_utils::Result<RunModel> onnx_model_for(const npu_ir_common::Buffer& model,
                                                         SubModelCache* cache);

}  // namespace npu_executor

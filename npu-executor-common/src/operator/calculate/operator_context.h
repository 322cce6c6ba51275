// `OperatorContext`: what the caller of `execute_operator` lends it beyond the
// operator and its tensors. Today that is the sub-model cache.
#pragma once

namespace npu_executor {

class SubModelCache;

struct OperatorContext {
  // Sub-models are built once and kept here; null builds them on every run.
  SubModelCache* sub_models = nullptr;
};

}  // namespace npu_executor

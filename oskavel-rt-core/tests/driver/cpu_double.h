// A stand-in for the operator calculator behind `execute_operator`: byte-level
// kinds whose outputs tests can check (Add sums bytes, Sigmoid adds one to
// each byte, Mlir gives output k the first input plus k + 1, all wrapping;
// Not hands its input's buffer back as it is),
// and modes that fail or stall a calculation.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "npu-executor-common/src/operator/calculate/execute_operator.h"

namespace oskavel_rt_core::testing {

class CpuDouble {
 public:
  // StallSigmoid stalls Sigmoid only.
  enum class Mode { Calculate, Fail, Stall, StallSigmoid };
  // Installed for the double's lifetime.
  CpuDouble();
  ~CpuDouble();

  void set_mode(Mode mode);
  // Lets stalled calculations go on (and later ones pass).
  void release();
  int calls() const { return calls_.load(); }

 private:
  npu_utils::Result<std::vector<npu_executor::OperatorOutput>> calculate(
      const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);

  std::atomic<Mode> mode_{Mode::Calculate};
  std::atomic<int> calls_{0};
  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  npu_utils::Setting<npu_executor::OperatorExecutor>::ScopedOverride guard_;
};

}  // namespace oskavel_rt_core::testing

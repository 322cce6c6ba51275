// Whether a device has failed for good (a fatal commit error): once it has,
// every later call is answered with the failure at once.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "npu-utils/src/mutex.h"

namespace oskavel_rt_core::npu {

class DeviceHealth {
 public:
  void fail(std::string reason) {
    npu_utils::MutexLock lock(mutex_);
    if (!failed_.load()) reason_ = std::move(reason);
    failed_.store(true, std::memory_order_release);
  }
  std::optional<std::string> failure() const {
    if (!failed_.load(std::memory_order_acquire)) return std::nullopt;
    npu_utils::MutexLock lock(mutex_);
    return reason_;
  }

 private:
  std::atomic<bool> failed_{false};
  mutable npu_utils::Mutex mutex_;
  std::string reason_ GUARDED_BY(mutex_);
};

}  // namespace oskavel_rt_core::npu

// Whether a device has failed for good (a fatal commit error): once it has,
// every later call is answered with the failure at once.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

namespace oskavel_rt_core::npu {

class DeviceHealth {
 public:
  void fail(std::string reason) {
    std::lock_guard lock(mutex_);
    if (!failed_.load()) reason_ = std::move(reason);
    failed_.store(true, std::memory_order_release);
  }
  std::optional<std::string> failure() const {
    if (!failed_.load(std::memory_order_acquire)) return std::nullopt;
    std::lock_guard lock(mutex_);
    return reason_;
  }

 private:
  std::atomic<bool> failed_{false};
  mutable std::mutex mutex_;
  std::string reason_;
};

}  // namespace oskavel_rt_core::npu

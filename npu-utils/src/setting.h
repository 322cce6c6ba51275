// Process-wide settings behind one accessor. The value is built on first use
// from its default; tests replace it for a scope with `ScopedOverride`, so one
// process can run, say, several chip generations one after another.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "npu-utils/src/mutex.h"

namespace npu_utils {

template <typename T>
class Setting {
 public:
  explicit Setting(std::function<T()> make_default) : make_default_(std::move(make_default)) {}
  Setting(const Setting&) = delete;
  Setting& operator=(const Setting&) = delete;

  // The innermost override when one is active, otherwise the default (built
  // once, on the first call that needs it). The returned pointer stays valid
  // after the override that produced it ends.
  std::shared_ptr<const T> get() {
    UniqueLock lock(mutex_);
    if (!overrides_.empty()) return overrides_.back().second;
    if (!default_) {
      // Built outside the lock: a default that reads another setting must
      // not dead-lock. Two racing first callers may both build; one wins.
      lock.unlock();
      auto built = std::make_shared<const T>(make_default_());
      lock.lock();
      if (!default_) default_ = std::move(built);
      if (!overrides_.empty()) return overrides_.back().second;
      plain_default_.store(default_.get(), std::memory_order_release);
    }
    return default_;
  }

  // Calls `use` with the current value. While no override is active it reads
  // the built default without the lock or a reference count (the default
  // lives as long as the setting): per-operator paths read settings.
  template <typename F>
  decltype(auto) with(F&& use) {
    if (const T* value = plain_default_.load(std::memory_order_acquire)) return use(*value);
    const std::shared_ptr<const T> held = get();
    return use(*held);
  }

  class [[nodiscard]] ScopedOverride {
   public:
    ScopedOverride(Setting& setting, T value) : setting_(&setting) {
      MutexLock lock(setting.mutex_);
      id_ = ++setting.next_id_;
      setting.overrides_.emplace_back(id_, std::make_shared<const T>(std::move(value)));
      setting.plain_default_.store(nullptr, std::memory_order_release);
    }
    ScopedOverride(ScopedOverride&& other) noexcept
        : setting_(std::exchange(other.setting_, nullptr)), id_(other.id_) {}
    ScopedOverride(const ScopedOverride&) = delete;
    ScopedOverride& operator=(const ScopedOverride&) = delete;
    ScopedOverride& operator=(ScopedOverride&&) = delete;
    ~ScopedOverride() {
      if (setting_ == nullptr) return;
      MutexLock lock(setting_->mutex_);
      auto& stack = setting_->overrides_;
      std::erase_if(stack, [&](const auto& entry) { return entry.first == id_; });
      if (stack.empty() && setting_->default_)
        setting_->plain_default_.store(setting_->default_.get(), std::memory_order_release);
    }

   private:
    Setting* setting_;
    unsigned long id_ = 0;
  };

  // Replaces the value until the returned guard is destroyed.
  ScopedOverride override_with(T value) { return ScopedOverride(*this, std::move(value)); }

 private:
  std::function<T()> make_default_;
  Mutex mutex_;
  std::shared_ptr<const T> default_ GUARDED_BY(mutex_);
  std::vector<std::pair<unsigned long, std::shared_ptr<const T>>> overrides_ GUARDED_BY(mutex_);
  unsigned long next_id_ GUARDED_BY(mutex_) = 0;
  // The default while no override is active, else null (written under the
  // lock).
  std::atomic<const T*> plain_default_ = nullptr;
};

}  // namespace npu_utils

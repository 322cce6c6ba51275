// Values built once on first use, safe when several threads ask first at the
// same time. `PoisonedOnceCell` keeps a failed first build: every later call
// sees the same error instead of trying again.
#pragma once

#include <atomic>
#include <expected>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace npu_utils {

template <typename T>
class OnceCell {
 public:
  OnceCell() = default;
  OnceCell(const OnceCell&) = delete;
  OnceCell& operator=(const OnceCell&) = delete;

  // Builds the value with `make` on the first call. A `make` that throws
  // leaves the cell empty, so the next call builds again.
  template <typename F>
  const T& get_or_init(F&& make) {
    std::call_once(flag_, [&] {
      value_.emplace(std::forward<F>(make)());
      ready_.store(true, std::memory_order_release);
    });
    return *value_;
  }

  // The value when it has been built, else null.
  const T* get() const { return ready_.load(std::memory_order_acquire) ? &*value_ : nullptr; }

 private:
  std::once_flag flag_;
  std::optional<T> value_;
  std::atomic<bool> ready_{false};
};

// The stop text of a call that finds a PoisonedOnceCell's first build failed.
inline constexpr std::string_view kPoisonedOnceCell = "Once instance has previously been poisoned";

template <typename T, typename E>
class PoisonedOnceCell {
 public:
  // Runs `make` (returning std::expected<T, E>) on the first call and keeps
  // its result, success or failure, for every later call.
  template <typename F>
  const std::expected<T, E>& get_or_init(F&& make) {
    return cell_.get_or_init(std::forward<F>(make));
  }
  const std::expected<T, E>* get() const { return cell_.get(); }

 private:
  OnceCell<std::expected<T, E>> cell_;
};

}  // namespace npu_utils

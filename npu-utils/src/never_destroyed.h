// An object with static storage that exit() does not destroy, for what
// threads may still use while the process exits. It is made in place, in
// the static storage itself: no heap block, whose making a thread sanitizer
// would see without the static's guard where the user is not instrumented.
#pragma once

#include <new>
#include <utility>

namespace npu_utils {

template <typename T>
class NeverDestroyed {
 public:
  template <typename... Args>
  explicit NeverDestroyed(Args&&... args) {
    ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
  }
  NeverDestroyed(const NeverDestroyed&) = delete;
  NeverDestroyed& operator=(const NeverDestroyed&) = delete;

  T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }
  const T& get() const { return *std::launder(reinterpret_cast<const T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace npu_utils

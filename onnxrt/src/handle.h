// Owning holder of one ONNX Runtime handle: releases it exactly once through
// its release slot when destroyed. A null holder releases nothing.
#pragma once

#include <utility>

#include "onnxrt/src/library.h"

namespace onnxrt {

template <typename T, typename ReleaseSlot>
class Owned {
 public:
  Owned() = default;
  explicit Owned(T* handle) : handle_(handle) {}
  Owned(Owned&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { reset(); }

  T* get() const { return handle_; }
  // The slot ONNX Runtime fills through an out-parameter.
  T** out() {
    reset();
    return &handle_;
  }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  void reset() {
    // A non-null handle exists only once the library is loaded.
    if (handle_ != nullptr) fn<ReleaseSlot>()(std::exchange(handle_, nullptr));
  }
  T* handle_ = nullptr;
};

}  // namespace onnxrt

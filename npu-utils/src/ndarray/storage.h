// The element storage of owned arrays: a vector whose allocator leaves new
// elements of trivial types uninitialised, so that a kernel allocating its
// result at full size writes every element once instead of after a fill.
#pragma once

#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace npu_utils::nd {

template <typename T>
class DefaultInitAllocator : public std::allocator<T> {
 public:
  using value_type = T;
  template <typename U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };

  DefaultInitAllocator() noexcept = default;
  template <typename U>
  DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}

  // Default-initialises: no value for trivial types.
  template <typename U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

template <typename T, typename U>
bool operator==(const DefaultInitAllocator<T>&, const DefaultInitAllocator<U>&) {
  return true;
}

// `Storage<T> s(n)` allocates n elements without writing them (for types
// without a default member initialiser).
template <typename T>
using Storage = std::vector<T, DefaultInitAllocator<T>>;

}  // namespace npu_utils::nd

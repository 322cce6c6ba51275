// `MappedBytes`: a byte vector whose large storage is a mapping of its own,
// for buffers of a model's size that live for one admission or one session
// (the model file, the compiler's answer). Freed, such a mapping goes back
// to the host at once, where the allocator would keep a worker thread's
// freed heap for that thread (and, having seen a block that large freed,
// serve later blocks of that size from its heaps as well).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "npu-utils/src/ndarray/storage.h"

namespace npu_utils {

// Blocks from this size on are mappings of their own; smaller ones heap.
inline constexpr std::size_t kMappedBytesMin = std::size_t{1} << 20;

// A fresh private mapping of `bytes` (zero pages); null when the host has none.
void* map_private_bytes(std::size_t bytes) noexcept;
void unmap_private_bytes(void* data, std::size_t bytes) noexcept;

// Default-initialising, as `nd::Storage`: a resize leaves the new bytes
// unwritten, for the reader that fills them.
template <typename T>
class MappedAllocator : public nd::DefaultInitAllocator<T> {
 public:
  template <typename U>
  struct rebind {
    using other = MappedAllocator<U>;
  };

  MappedAllocator() noexcept = default;
  template <typename U>
  MappedAllocator(const MappedAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    if (n * sizeof(T) < kMappedBytesMin) return std::allocator<T>().allocate(n);
    void* p = map_private_bytes(n * sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (n * sizeof(T) < kMappedBytesMin) return std::allocator<T>().deallocate(p, n);
    unmap_private_bytes(p, n * sizeof(T));
  }
};

using MappedBytes = std::vector<std::uint8_t, MappedAllocator<std::uint8_t>>;

}  // namespace npu_utils

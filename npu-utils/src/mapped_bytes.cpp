// The mappings behind `MappedBytes`.
#include "npu-utils/src/mapped_bytes.h"

#include <sys/mman.h>

namespace npu_utils {

// Asks the kernel for zeroed anonymous pages and turns mmap's MAP_FAILED into null, so callers
// test a single failure value.
void* map_private_bytes(std::size_t bytes) noexcept {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void unmap_private_bytes(void* data, std::size_t bytes) noexcept {
  ::munmap(data, bytes);
}

}  // namespace npu_utils

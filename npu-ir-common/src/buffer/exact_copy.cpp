// Exact-size copies: the bytes stored right behind the record of their holders.
#include "npu-ir-common/src/buffer/exact_copy.h"

#include <cstdint>
#include <cstring>

namespace npu_ir_common {

Buffer copy_exact(std::span<const std::byte> bytes) {
  if (bytes.empty()) return Buffer();
  Buffer copy = Buffer::exact_for_overwrite(bytes.size(),
                                            reinterpret_cast<std::uintptr_t>(bytes.data()) % 64);
  std::memcpy(copy.as_mut_slice().data(), bytes.data(), bytes.size());
  return copy;
}

ExactStorage::ExactStorage(std::size_t size)
    : buffer_(Buffer::exact_for_overwrite(size)), data_(buffer_.as_mut_slice().data()) {}

Buffer ExactStorage::into_buffer() && {
  return std::move(buffer_);
}

}  // namespace npu_ir_common

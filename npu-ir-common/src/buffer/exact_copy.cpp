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

void copy_at_any_distance(std::byte* dst, const std::byte* src, std::size_t n) {
  const std::uintptr_t distance =
      (reinterpret_cast<std::uintptr_t>(dst) - reinterpret_cast<std::uintptr_t>(src)) % 4096;
  if (n < kExactPlacedMin || distance == 0 || distance >= 32) {
    std::memcpy(dst, src, n);
    return;
  }
  // The library copies 256 bytes as eight loads, then eight stores: no load
  // of a piece waits behind a store of its own. (Pieces taken from the end
  // were no faster.)
  constexpr std::size_t kPiece = 256;
  std::size_t done = 0;
  for (; done + kPiece <= n; done += kPiece) std::memcpy(dst + done, src + done, kPiece);
  if (done < n) std::memcpy(dst + done, src + done, n - done);
}

ExactStorage::ExactStorage(std::size_t size)
    : buffer_(Buffer::exact_for_overwrite(size)), data_(buffer_.as_mut_slice().data()) {}

Buffer ExactStorage::into_buffer() && {
  return std::move(buffer_);
}

}  // namespace npu_ir_common

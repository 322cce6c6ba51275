// Exact-size copies: an owner with its bytes stored right behind it.
#include "npu-ir-common/src/buffer/exact_copy.h"

#include <cstring>
#include <memory>
#include <new>

namespace npu_ir_common {

namespace {

class alignas(16) TrailingBytes final : public StorageOwner {
 public:
  static std::unique_ptr<TrailingBytes> copy_of(std::span<const std::byte> bytes) {
    void* place = ::operator new(sizeof(TrailingBytes) + bytes.size());
    std::unique_ptr<TrailingBytes> owner(new (place) TrailingBytes());
    std::memcpy(owner->data(), bytes.data(), bytes.size());
    return owner;
  }
  std::byte* data() { return reinterpret_cast<std::byte*>(this + 1); }
  // Frees the whole block `copy_of` allocated, the bytes with the owner.
  static void operator delete(void* p) { ::operator delete(p); }

 private:
  TrailingBytes() = default;
};

}  // namespace

Buffer copy_exact(std::span<const std::byte> bytes) {
  if (bytes.empty()) return Buffer();
  auto owner = TrailingBytes::copy_of(bytes);
  std::byte* data = owner->data();
  return Buffer::from_raw(RawBuffer(data, bytes.size(), std::move(owner)), bytes.size());
}

}  // namespace npu_ir_common

// Exact-size copies: an owner with its bytes stored right behind it.
#include "npu-ir-common/src/buffer/exact_copy.h"

#include <cstring>
#include <memory>
#include <new>

namespace npu_ir_common {

namespace {

class alignas(16) TrailingBytes final : public StorageOwner {
 public:
  static std::unique_ptr<TrailingBytes> make(std::size_t size) {
    void* place = ::operator new(sizeof(TrailingBytes) + size);
    return std::unique_ptr<TrailingBytes>(new (place) TrailingBytes());
  }
  std::byte* data() { return reinterpret_cast<std::byte*>(this + 1); }
  // Frees the whole block `make` allocated, the bytes with the owner.
  static void operator delete(void* p) { ::operator delete(p); }

 private:
  TrailingBytes() = default;
};

}  // namespace

Buffer copy_exact(std::span<const std::byte> bytes) {
  if (bytes.empty()) return Buffer();
  ExactStorage storage(bytes.size());
  std::memcpy(storage.data(), bytes.data(), bytes.size());
  return std::move(storage).into_buffer();
}

ExactStorage::ExactStorage(std::size_t size) : size_(size) {
  auto owner = TrailingBytes::make(size);
  data_ = owner->data();
  owner_ = std::move(owner);
}

Buffer ExactStorage::into_buffer() && {
  return Buffer::from_raw(RawBuffer(data_, size_, std::move(owner_)), size_);
}

}  // namespace npu_ir_common

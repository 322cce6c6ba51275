// Allocation, adoption, copies and splitting of host buffers.
#include "oskavel-rt-core/src/npu/host_buffer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "npu-ir-common/src/buffer/block_pool.h"
#include "npu-utils/src/invariant.h"

namespace oskavel_rt_core::npu {

// Creates host buffers of each kind and gives their storage back. Aligned buffers take blocks from
// the shared pool, vector buffers own vec_, held buffers keep a Buffer in held_, and static ones
// own nothing. data_ points into the storage that kind_ names, so pointer, length, kind and owner
// have to change together. release_storage returns a pool block with the length it was taken for
// and leaves the buffer empty and static.
HostBuffer HostBuffer::alloc_aligned(std::uint64_t size) {
  return allocate(size).first;
}

HostBuffer HostBuffer::alloc_zeroed(std::uint64_t size) {
  auto [b, zeroed] = allocate(size);
  // The pool tells whether a block is already zero, so the fill runs only when that is not known.
  if (size != 0 && !zeroed) std::memset(b.data_, 0, size);
  // A structured binding is not moved by a plain return, and HostBuffer cannot be copied, so the
  // move is spelled out.
  return std::move(b);
}

std::optional<HostBuffer> HostBuffer::try_alloc_aligned(std::uint64_t size) {
  // try_allocate does not check the limit itself, so both of its callers do it first.
  if (size > kAlignedLimit) return std::nullopt;
  auto got = try_allocate(size);
  if (!got) return std::nullopt;
  return std::move(got->first);
}

std::optional<std::pair<HostBuffer, bool>> HostBuffer::try_allocate(std::uint64_t size) {
  // Size 0 never reaches the pool, and the static buffer returned here has nothing to give back on
  // release.
  if (size == 0) return std::pair{HostBuffer(), true};
  // Every size from the shared pool: heap blocks of whole pages below its
  // mapped sizes, mapped blocks from them on.
  const npu_ir_common::PooledBlock block = npu_ir_common::take_pooled_block(size);
  if (block.data == nullptr) return std::nullopt;
  return std::pair{HostBuffer(static_cast<std::uint8_t*>(block.data), size, Kind::Aligned),
                   block.zeroed};
}

std::pair<HostBuffer, bool> HostBuffer::allocate(std::uint64_t size) {
  // No 4096-aligned layout describes more than the limit.
  if (size > kAlignedLimit)
    npu_utils::invariant_failed("called `Result::unwrap()` on an `Err` value");
  auto got = try_allocate(size);
  if (!got) npu_utils::invariant_failed(fmt::format("memory allocation of {} bytes failed", size));
  return std::move(*got);
}

HostBuffer HostBuffer::from_vec(std::vector<std::uint8_t> bytes) {
  if (bytes.empty()) return HostBuffer();
  // Has to come before data() is read, since shrinking may move the storage.
  bytes.shrink_to_fit();
  HostBuffer b(bytes.data(), bytes.size(), Kind::Vector);
  b.vec_ = std::move(bytes);  // moving a vector keeps its storage where it is
  return b;
}

HostBuffer HostBuffer::from_buffer(const npu_ir_common::Buffer& buffer) {
  auto bytes = buffer.as_slice();
  auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  return from_vec(std::vector<std::uint8_t>(p, p + bytes.size()));
}

npu_ir_common::Buffer HostBuffer::as_buffer() const {
  if (is_constant()) return *held_;
  // An owner that keeps nothing alive. Held buffers that are not constant come this way too, so
  // the Buffer they hand out adds no holder to their storage.
  struct Borrowed {};
  return npu_ir_common::Buffer::wrap(reinterpret_cast<std::byte*>(data_), len_, Borrowed{});
}

std::expected<std::vector<std::uint8_t>, HostBuffer> HostBuffer::try_into_vec() && {
  // An empty buffer is static even when from_vec made it, so it comes back as the error and not as
  // an empty vector.
  if (kind_ != Kind::Vector) return std::unexpected(std::move(*this));
  std::vector<std::uint8_t> v = std::move(vec_);
  // The bytes now belong to v, so the buffer goes back to the empty static state and its later
  // release does nothing.
  data_ = static_bytes_;
  len_ = 0;
  kind_ = Kind::Static;
  return v;
}

HostBuffer HostBuffer::copy_of(std::span<const std::uint8_t> bytes) {
  HostBuffer b = alloc_aligned(bytes.size());
  // An empty span may carry a null pointer, which memcpy must not be given even for zero bytes.
  if (!bytes.empty()) std::memcpy(b.data_, bytes.data(), bytes.size());
  return b;
}

HostBuffer HostBuffer::adopt(npu_ir_common::Buffer buffer) {
  const std::span<const std::byte> bytes = buffer.as_slice();
  // The parameter is itself a holder, so a caller has to move its Buffer in; one that passes a
  // copy and keeps its own makes the storage shared and gets a copy of the bytes.
  if (bytes.empty() || !buffer.is_unique())
    return copy_of({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  // Alone in its storage: nobody else reads or writes these bytes.
  HostBuffer b(reinterpret_cast<std::uint8_t*>(const_cast<std::byte*>(bytes.data())), bytes.size(),
               Kind::Held);
  b.held_ = std::move(buffer);
  return b;
}

HostBuffer HostBuffer::shared(npu_ir_common::Buffer buffer) {
  const std::span<const std::byte> bytes = buffer.as_slice();
  if (bytes.empty()) return HostBuffer();
  // With the mark set, is_constant() holds for the result and as_buffer() hands out a real holder
  // of the storage.
  buffer.mark_constant();
  HostBuffer b(reinterpret_cast<std::uint8_t*>(const_cast<std::byte*>(bytes.data())), bytes.size(),
               Kind::Held);
  b.held_ = std::move(buffer);
  return b;
}

HostBuffer HostBuffer::share() const {
  if (kind_ != Kind::Held || !held_) return clone();
  // Going through shared() marks the storage constant, which also makes this buffer constant;
  // share_held() leaves the mark as it is.
  return shared(*held_);
}

HostBuffer HostBuffer::share_held() const {
  if (kind_ != Kind::Held || !held_) return clone();
  HostBuffer b(data_, len_, Kind::Held);
  b.held_ = *held_;
  return b;
}

void HostBuffer::release_storage() {
  // Runs before the resets below, because the pool needs the block's address and size, which data_
  // and len_ still hold here.
  if (kind_ == Kind::Aligned) npu_ir_common::give_pooled_block(data_, len_);
  vec_ = {};
  held_.reset();
  data_ = static_bytes_;
  len_ = 0;
  kind_ = Kind::Static;
}

void HostBuffer::take_held(HostBuffer& other) {
  held_ = std::move(other.held_);
  // A moved-from optional still contains a value, so it is reset to leave other without a Buffer.
  other.held_.reset();
}

HostBuffer HostBuffer::clone() const {
  if (kind_ == Kind::Static || len_ == 0) return HostBuffer();
  // A clone of a vector buffer is a vector buffer again, so try_into_vec() works on it; aligned
  // and held ones both become aligned copies.
  if (kind_ == Kind::Vector) return from_vec(std::vector<std::uint8_t>(data_, data_ + len_));
  return copy_of(bytes());
}

namespace {

// A copy of each consecutive `chunk`-byte part of `data`, in its own aligned
// buffer, in order (the last part shorter when `chunk` does not divide the
// length); no part for empty data.
std::deque<HostBuffer> chunk_host_buffers(std::span<const std::uint8_t> data, std::size_t chunk) {
  std::deque<HostBuffer> out;
  // chunk must be above 0 or off would never advance; split() makes sure of that. Ten bytes in
  // chunks of 4 give parts of 4, 4 and 2.
  for (std::size_t off = 0; off < data.size(); off += chunk)
    out.push_back(HostBuffer::copy_of(data.subspan(off, std::min(chunk, data.size() - off))));
  return out;
}

}  // namespace

std::optional<std::string> HostBuffer::split_refusal(std::uint64_t len, std::uint64_t cnt) {
  if (cnt == 0) npu_utils::invariant_failed(npu_utils::kRemainderByZero);
  // 12 bytes in 4 parts leave no remainder and give nothing; 10 bytes in 4 parts leave 2 and give
  // the text.
  if (len % cnt == 0) return std::nullopt;
  return fmt::format("length of buffer: {} must be divisible by cnt: {}", len, cnt);
}

std::deque<HostBuffer> HostBuffer::split(std::uint64_t cnt) const {
  if (cnt == 0) npu_utils::invariant_failed(npu_utils::kRemainderByZero);
  if (auto why = split_refusal(len_, cnt))
    npu_utils::equality_failed(fmt::format("{}", len_ % cnt), "0", *why);
  std::uint64_t part = len_ / cnt;
  // Only an empty buffer gets this far with a part of 0: its remainder is 0 for any cnt, while a
  // length from 1 to cnt - 1 has already stopped above.
  if (part == 0) npu_utils::invariant_failed("chunks cannot have a size of zero");
  return chunk_host_buffers(bytes(), part);
}

}  // namespace oskavel_rt_core::npu

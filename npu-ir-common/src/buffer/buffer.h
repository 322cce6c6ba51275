// Byte storage of every tensor: a count of bytes in use over a block of
// storage that several buffers share. Writes go through copy-on-write: the
// storage is duplicated the first time a holder writes while others share it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "npu-utils/src/error.h"
#include "npu-utils/src/invariant.h"
#include "npu-utils/src/printed.h"

namespace npu_utils::nd {
template <typename T>
class Array;
template <typename E>
class BasicView;
}  // namespace npu_utils::nd

namespace npu_ir_common {

// Alignment of storage allocated by the buffer layer.
inline constexpr std::uint64_t kBufferAlignment = 4096;
// The largest storage the buffer layer allocates (2^63 - 4096 bytes).
inline constexpr std::uint64_t kMaxBufferSize = 0x7ffffffffffff000ULL;
// Exact-size storage of this many bytes or more is placed for the copy
// that fills it: its bytes start at the source's 16-byte place within a
// 64-byte line. The C library copies such sizes with its string-move path,
// which ran many times slower here where the destination lay 1 to 31
// bytes past the source modulo 4 KiB (see the exact copy benchmark); so
// placed, it never does.
inline constexpr std::size_t kExactPlacedMin = 2048;

// Keeps a block of memory alive: whatever owns the bytes (an aligned
// allocation, an adopted vector, a host buffer of the device layer). The
// memory is released when the owner is destroyed, after the last buffer that
// refers to it has gone.
class StorageOwner {
 public:
  virtual ~StorageOwner() = default;
};

// Holds any movable object as a storage owner.
template <typename O>
class HeldOwner final : public StorageOwner {
 public:
  explicit HeldOwner(O owner) : owner_(std::move(owner)) {}
  O& get() { return owner_; }

 private:
  O owner_;
};

// The storage record: first byte, length in bytes and the owner that keeps
// the bytes alive (none for the empty storage).
class RawBuffer {
 public:
  RawBuffer() = default;
  RawBuffer(std::byte* data, std::uint64_t len, std::unique_ptr<StorageOwner> owner)
      : data_(data), len_(len), owner_(std::move(owner)) {}

  // Empty storage: no bytes, no owner, a non-null data address that is
  // never dereferenced.
  static RawBuffer empty();
  // New storage aligned to 4096 bytes, every byte zero. Fails for sizes
  // above kMaxBufferSize and when the allocation fails.
  [[nodiscard]] static npu_utils::Result<RawBuffer> alloc_zeroed(std::uint64_t len);
  // The same without the zero fill, for callers that write every byte
  // before anything reads the storage.
  [[nodiscard]] static npu_utils::Result<RawBuffer> alloc_for_overwrite(std::uint64_t len);
  // New 4096-aligned storage holding a copy of `bytes`.
  [[nodiscard]] static npu_utils::Result<RawBuffer> copy_from(std::span<const std::byte> bytes);

  std::byte* data() const { return data_; }
  std::uint64_t len() const { return len_; }
  bool has_owner() const { return owner_ != nullptr; }

 private:
  std::byte* data_ = empty_address();
  std::uint64_t len_ = 0;
  std::unique_ptr<StorageOwner> owner_;

  static std::byte* empty_address();
};

class ExactCopyArena;
template <typename T>
class CarvedAllocator;
// Whether a vector's allocator is an arena's CarvedAllocator.
template <typename A>
inline constexpr bool kCarvedAllocator = false;
template <typename T>
inline constexpr bool kCarvedAllocator<CarvedAllocator<T>> = true;

// Bytes in use over shared, reference-counted storage. Copying a Buffer
// shares the storage; writers call make_mut (directly or through the mutable
// accessors) which copies the storage first when it is shared.
class Buffer {
 public:
  // The empty buffer: 0 bytes over the empty storage.
  Buffer() = default;
  Buffer(const Buffer& other) noexcept;
  Buffer(Buffer&& other) noexcept;
  Buffer& operator=(const Buffer& other) noexcept;
  Buffer& operator=(Buffer&& other) noexcept;
  ~Buffer();

  // `size` bytes of new zero-filled storage aligned to 4096 bytes.
  [[nodiscard]] static npu_utils::Result<Buffer> alloc(std::uint64_t size);
  // `size` bytes of new 4096-aligned storage that is not cleared: only for
  // callers that write every byte in use before the buffer is read.
  [[nodiscard]] static npu_utils::Result<Buffer> alloc_for_overwrite(std::uint64_t size);
  // A buffer of `len` bytes in use over the given storage record; `len` must
  // not exceed the storage length.
  static Buffer from_raw(RawBuffer raw, std::uint64_t len);
  // A buffer over memory owned elsewhere: `owner` (any movable object) keeps
  // the `len` bytes at `data` alive and is destroyed with the last holder.
  template <typename O>
  static Buffer wrap(std::byte* data, std::uint64_t len, O owner) {
    return from_raw(RawBuffer(data, len, std::make_unique<HeldOwner<O>>(std::move(owner))), len);
  }
  // Adopts the elements of a vector without copying; the bytes in use are
  // the element count times the element width. Storage an ExactCopyArena
  // carved (CarvedAllocator, exact_arena.h) takes the block record into the
  // room carved in front of it, so adopting it allocates nothing.
  template <typename T, typename A>
    requires std::is_trivially_copyable_v<T>
  static Buffer from_vec(std::vector<T, A> values) {
    if constexpr (kCarvedAllocator<A>) {
      // Released at the return, after the adoption, when that does nothing.
      std::vector<T, A> held = std::move(values);
      if (held.empty()) return Buffer();
      return adopt_carved(reinterpret_cast<std::byte*>(held.data()), held.size() * sizeof(T));
    } else {
      auto owner = std::make_unique<HeldOwner<std::vector<T, A>>>(std::move(values));
      std::vector<T, A>& v = owner->get();
      const std::uint64_t bytes = v.size() * sizeof(T);
      std::byte* data = v.empty() ? nullptr : reinterpret_cast<std::byte*>(v.data());
      if (data == nullptr) return Buffer();
      return from_raw(RawBuffer(data, bytes, std::move(owner)), bytes);
    }
  }
  // A copy of the elements in new 4096-aligned storage.
  template <typename T>
    requires std::is_trivially_copyable_v<T>
  static Buffer from_slice(std::span<const T> values) {
    return copy_bytes(std::as_bytes(values));
  }
  static Buffer copy_bytes(std::span<const std::byte> bytes);
  // Adopts the elements of an owned array in row-major order, without
  // copying when the array is row-major: the result data of host-side
  // calculations (defined in buffer_view.h, with the array type).
  template <typename T>
  static Buffer from_array(npu_utils::nd::Array<T> array);
  // A row-major copy of the view's elements as a new buffer of element
  // count x element width bytes (defined with the array views).
  template <typename T>
  static Buffer from_view(const npu_utils::nd::BasicView<const T>& view);
  // `size` bytes of storage of exactly that size, 16-byte aligned and not
  // cleared, made in one allocation with the record that counts its holders
  // (the small byte arrays a program holds by the thousand); no bytes: the
  // empty buffer. From kExactPlacedMin bytes on they start `place` bytes
  // (rounded down to 16) past a 64-byte line: a copy's source address
  // modulo 64, or 0 for storage written otherwise. Only for callers that
  // write every byte before it is read.
  static Buffer exact_for_overwrite(std::size_t size, std::size_t place = 0);

  // Bytes in use.
  std::uint64_t len() const { return len_; }
  bool is_empty() const { return len_ == 0; }
  // Length of the storage in bytes (at least len()).
  std::uint64_t storage_len() const;
  // Address of the first storage byte.
  const std::byte* data() const;
  // True when no other buffer shares the storage.
  bool is_unique() const;
  // True when both buffers refer to the same storage block.
  bool shares_storage_with(const Buffer& other) const { return block_ == other.block_; }
  // Number of buffers holding the storage (1 for the empty storage).
  std::uint64_t holder_count() const;
  // Marks the storage constant for good, for every holder: its bytes are
  // never written again (make_mut copies them, even for the only holder).
  // A loaded program's constants are marked when its threads share them,
  // so what a calculation derives from such bytes stays valid for as long
  // as it holds the storage. Nothing for the empty storage.
  void mark_constant() const;
  // True once the storage is marked constant (never for the empty storage).
  bool is_constant() const;
  // Marks constant storage whose bytes are no longer its tensor's elements
  // but the form its only readers read them in (a product's weight held
  // packed instead of as it was, so it is not held twice): set by whoever
  // made it, before any reader sees it. Readers that see the mark read it
  // as the derived() value they expect, or refuse it.
  void mark_packed() const;
  bool is_packed() const;

  // Makes the storage exclusive before a write: kept when this buffer is the
  // only holder (and the storage is not constant), otherwise copied (the
  // whole storage) into new 4096-aligned storage held by this buffer alone.
  void make_mut();
  // Replaces the buffer by the empty buffer, releasing its hold on the
  // storage; other holders are unaffected.
  void clear();

  // What a kernel derived from a constant's bytes (their packed form), kept
  // with the storage and released with it: the value kept for an equal
  // `key`, else make()'s, kept. Null for storage that is no constant (make
  // is not called). make runs outside any lock (it may run tasks that reach
  // here); of calls that raced, all return the first value kept. A null
  // from make is returned and not kept.
  std::shared_ptr<const void> derived(
      std::span<const std::int64_t> key,
      const std::function<std::shared_ptr<const void>()>& make) const;

  // The bytes in use.
  std::span<const std::byte> as_slice() const;
  // The bytes in use, for writing (after make_mut).
  std::span<std::byte> as_mut_slice();

  // The bytes in use as elements of T. The byte count and the storage
  // length must be multiples of the width of T (a broken invariant
  // otherwise, with the equality stop text).
  template <typename T>
  std::span<const T> as_typed_slice() const {
    check_typed(sizeof(T), alignof(T));
    return {reinterpret_cast<const T*>(data()), static_cast<std::size_t>(len_ / sizeof(T))};
  }
  template <typename T>
  std::span<T> as_typed_mut_slice() {
    check_typed(sizeof(T), alignof(T));
    make_mut();
    return {reinterpret_cast<T*>(mut_data()), static_cast<std::size_t>(len_ / sizeof(T))};
  }

  // Packs 4-bit values two per byte, the earlier value in the low nibble;
  // an odd count leaves the high nibble of the last byte 0.
  static Buffer from_iter(std::span<const std::int8_t> values);
  // `count` copies of one 4-bit value, packed the same way; a size the
  // allocator refuses is its error (the count may come from a model).
  static npu_utils::Result<Buffer> from_iter(std::uint64_t count, std::int8_t value);
  // Two sign-extended values per byte in use: low nibble, then high nibble.
  std::vector<std::int8_t> unpack_int4() const;

  // The debug text: the bytes in use in runs of at most 20 decimal values,
  // each run as "[1, 2, 3]" and a line break; nothing for an empty buffer.
  std::string debug_text() const;

 private:
  friend class ExactCopyArena;
  struct Block;
  struct Constant;

  // The buffer over `len` bytes of carved storage at `data`, which it takes
  // from the vector that held them.
  static Buffer adopt_carved(std::byte* data, std::size_t len);

  Buffer(std::uint64_t len, Block* block) : len_(len), block_(block) {}
  // Frees a block its last holder let go.
  static void end_block(Block* block) noexcept;
  void release() noexcept;
  std::byte* mut_data();
  void check_typed(std::size_t width, std::size_t align) const;

  std::uint64_t len_ = 0;
  // Null for the empty storage.
  Block* block_ = nullptr;
};

void debug_fmt(npu_utils::Formatter& f, const Buffer& b);

}  // namespace npu_ir_common

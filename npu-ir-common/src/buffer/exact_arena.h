// Exact-size copies carved from shared chunks: a decode that makes thousands
// of small byte arrays (a program's instruction words) allocates a chunk for
// many of them instead of one block each, and their release frees a chunk at
// once. Light on purpose: the binary reader holds one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

namespace npu_ir_common {

class Buffer;
struct ExactChunk;

// Makes copies as copy_exact does (the bytes 16-byte aligned right behind
// the record of their holders, from kExactPlacedMin on at the source's
// place in a line, storage of exactly their size), placed one after the
// other in chunks that grow from 1 KiB to 64 KiB; a copy of more
// than 4 KiB takes its own allocation. Each copy holds its chunk: the chunk
// is freed once the arena has moved past it and the last copy in it is
// released, by whichever thread that is. A copy kept longer than the others
// keeps its whole chunk. Not shared between threads; its copies are.
class ExactCopyArena {
 public:
  static constexpr std::size_t kFirstChunkBytes = 1024;
  static constexpr std::size_t kLargestChunkBytes = 64 * 1024;
  static constexpr std::size_t kLargestCarvedBytes = 4 * 1024;

  ExactCopyArena() = default;
  ExactCopyArena(const ExactCopyArena&) = delete;
  ExactCopyArena& operator=(const ExactCopyArena&) = delete;
  ~ExactCopyArena() {
    if (chunk_ != nullptr) retire();
  }

  // A copy of `bytes`; no bytes: the empty buffer.
  Buffer copy(std::span<const std::byte> bytes);

  // Storage of `bytes` bytes (at least one) for a vector that
  // Buffer::from_vec adopts (CarvedAllocator): carved and placed as a copy
  // of that size would be (`place`: its source's address modulo 64), with
  // room in front of it for the block record of the buffer that adopts it.
  void* carve(std::size_t bytes, std::size_t place);
  // Gives back what carve made, unless a buffer adopted it; any thread.
  static void release_carved(void* data) noexcept;

 private:
  // Moves to a new chunk of room for at least `bytes`.
  void start_chunk(std::size_t bytes);
  // Hands the current chunk to its copies.
  void retire() noexcept;

  ExactChunk* chunk_ = nullptr;
  std::byte* next_ = nullptr;
  std::byte* end_ = nullptr;
  // Copies made in the current chunk.
  std::uint64_t carved_ = 0;
  std::size_t next_chunk_bytes_ = kFirstChunkBytes;
};

// The allocator of byte vectors whose storage Buffer::from_vec adopts
// without allocating: the arena carves the storage with room for the
// buffer's block record in front of it; storage no buffer adopts goes back
// when the vector releases it. Allocating needs the arena; releasing does
// not, so the vectors and buffers may outlive it.
template <typename T>
class CarvedAllocator {
 public:
  using value_type = T;
  using is_always_equal = std::true_type;

  // `place`: where the bytes the vector will copy start, modulo 64.
  explicit CarvedAllocator(ExactCopyArena& arena, std::size_t place = 0)
      : arena_(&arena), place_(place) {}
  template <typename U>
  CarvedAllocator(const CarvedAllocator<U>& other)  // NOLINT: rebinding
      : arena_(other.arena_), place_(other.place_) {}

  T* allocate(std::size_t n) { return static_cast<T*>(arena_->carve(n * sizeof(T), place_)); }
  void deallocate(T* p, std::size_t) noexcept { ExactCopyArena::release_carved(p); }

  friend bool operator==(const CarvedAllocator&, const CarvedAllocator&) { return true; }

 private:
  template <typename U>
  friend class CarvedAllocator;
  ExactCopyArena* arena_;
  std::size_t place_;
};

}  // namespace npu_ir_common

// The process-wide pool of aligned storage blocks: the one place that decides
// which released blocks are kept for which requests, how many, and what
// becomes of them. Every block is 4096-aligned and whole pages. Shared by the
// tensor buffers (their mapped sizes: smaller tensor storage stays with the
// allocator) and the device layer's host buffers (every size).
//
// Below kMappedBlockMin a block is heap memory, kept by page count: an
// aligned request makes the allocator sort its free lists, which costs more
// than the whole CPU side of a trivial inference, and a run's tensors of a
// few dozen KiB (the input on its way to the device, the read handed to a
// CPU task) took that path and its free each time.
// From kMappedBlockMin on a block is a mapping of its size class: a fresh
// mapping of a few MiB is faulted in page by page on first write and
// unmapped on release, so a stream of same-sized tensors (lowering outputs,
// run inputs and outputs) would pay both every time.
// Kept blocks are never given back at exit (the pool is never destroyed):
// buffers may be released during static destruction.
#pragma once

#include <cstdint>

namespace npu_ir_common {

// Requests from this size on are mapped blocks of a size class; smaller ones
// heap blocks of their page count.
inline constexpr std::uint64_t kMappedBlockMin = std::uint64_t{64} << 10;

// A 4096-aligned block of at least the requested bytes.
struct PooledBlock {
  void* data = nullptr;
  // True when the bytes are known to be zero (a mapping made for this
  // request).
  bool zeroed = false;
};

// A block for `len` bytes (at least 1): the most recently released block of
// its class, or a new one. Null data when the host has no memory for it.
PooledBlock take_pooled_block(std::uint64_t len);
// Returns a block taken for `len` bytes. It is kept for reuse while its kind
// has room (see the bounds below); a mapped block may make room by
// unmapping the least recently returned ones, a heap block beyond its bounds
// is freed.
void give_pooled_block(void* data, std::uint64_t len);

// Mapped blocks kept while no one holds them: bytes and blocks.
inline constexpr std::uint64_t kPoolMaxBytes = std::uint64_t{256} << 20;
inline constexpr std::uint32_t kPoolMaxBlocks = 64;
// Heap blocks kept: single pages, blocks of each larger page count, and the
// bytes of those larger blocks in all.
inline constexpr std::uint32_t kPoolMaxSinglePages = 64;
inline constexpr std::uint32_t kPoolMaxBlocksOfPageCount = 8;
inline constexpr std::uint64_t kPoolMaxMultiPageBytes = std::uint64_t{2} << 20;

// What the pool keeps now.
struct PoolHolding {
  std::uint64_t heap_blocks = 0;
  std::uint64_t heap_bytes = 0;
  std::uint64_t mapped_blocks = 0;
  std::uint64_t mapped_bytes = 0;
};
PoolHolding pool_holding();
// Gives every kept block back to the host (blocks in use are not affected).
void release_kept_blocks();
// Gives the kept blocks and the allocator's free heap memory back to the
// host: for when a large holder (a closed session's model) has gone.
void return_memory_to_host();

}  // namespace npu_ir_common

// Large storage blocks kept mapped for reuse. A fresh mapping of a few MiB is
// faulted in page by page on first write and unmapped on release, so a stream
// of same-sized tensors (lowering outputs, run inputs and outputs) would pay
// both every time; released blocks wait here instead for the next request of
// their size class. Shared by the tensor buffers and the device layer's host
// buffers, bounded in bytes and in blocks.
#pragma once

#include <cstdint>

namespace npu_ir_common {

// Requests from this size on are served by the pool; smaller ones stay with
// the allocator, whose heap keeps its pages.
inline constexpr std::uint64_t kPooledBlockMin = std::uint64_t{64} << 10;

// A 4096-aligned block of at least the requested bytes.
struct PooledBlock {
  void* data = nullptr;
  // True when the block was mapped for this request: its bytes are zero.
  bool fresh = false;
};

// A block for `len` bytes (at least kPooledBlockMin): a released block of the
// same size class, or a new mapping. Null data when the host has no memory
// for it.
PooledBlock take_pooled_block(std::uint64_t len);
// Returns a block taken for `len` bytes. It is kept for reuse while the pool
// has room; the least recently returned blocks are unmapped to make room.
void give_pooled_block(void* data, std::uint64_t len);

// Bytes the pool may keep mapped while no one holds them, and how many
// blocks.
inline constexpr std::uint64_t kPoolMaxBytes = std::uint64_t{256} << 20;
inline constexpr std::uint32_t kPoolMaxBlocks = 64;

}  // namespace npu_ir_common

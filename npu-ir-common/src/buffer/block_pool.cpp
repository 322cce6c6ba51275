// The process-wide pool of large storage blocks: size classes, the bounded
// list of released blocks and their mapping and unmapping.
#include "npu-ir-common/src/buffer/block_pool.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <mutex>
#include <span>

namespace npu_ir_common {

namespace {

constexpr std::uint64_t kPage = 4096;
constexpr std::uint64_t kHugePage = std::uint64_t{2} << 20;

// Eight classes per power of two: a block is at most 1/8 larger than the
// request it serves, and the pages past the request stay untouched (never
// resident) unless a larger request of the class writes them. From 2 MiB on,
// blocks are whole huge pages (see map_block).
std::uint64_t size_class(std::uint64_t len) {
  const std::uint64_t pages = (len + kPage - 1) / kPage * kPage;
  std::uint64_t step = std::max(kPage, std::bit_floor(pages) >> 3);
  if (pages >= kHugePage) step = std::max(step, kHugePage);
  return (pages + step - 1) / step * step;
}

void* map_bytes(std::uint64_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

// Blocks of a huge page or more start on a huge-page boundary and ask for
// huge pages: their first write then faults 2 MiB at a time instead of 4 KiB
// (writing 3 MiB of a fresh mapping took 2 ms here, 0.7 ms in huge pages;
// 0.08 ms warm).
void* map_block(std::uint64_t bytes) {
  if (bytes < kHugePage) return map_bytes(bytes);
  auto* p = static_cast<std::byte*>(map_bytes(bytes + kHugePage));
  if (p == nullptr) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const std::uint64_t head = (kHugePage - start % kHugePage) % kHugePage;
  if (head != 0) munmap(p, head);
  munmap(p + head + bytes, kHugePage - head);
  madvise(p + head, bytes, MADV_HUGEPAGE);
  return p + head;
}

void unmap_block(void* data, std::uint64_t bytes) {
  munmap(data, bytes);
}

class BlockPool {
 public:
  void* take(std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    // The most recently returned block of the class: its pages are the most
    // likely to be in the caches still.
    Entry* best = nullptr;
    for (Entry& e : std::span(entries_.data(), count_))
      if (e.bytes == bytes && (best == nullptr || e.stamp > best->stamp)) best = &e;
    if (best == nullptr) return nullptr;
    void* data = best->data;
    held_ -= bytes;
    *best = entries_[--count_];
    return data;
  }

  void give(void* data, std::uint64_t bytes) {
    std::array<Entry, kPoolMaxBlocks> evicted;
    std::size_t n_evicted = 0;
    {
      std::lock_guard lock(mutex_);
      if (bytes <= kPoolMaxBytes) {
        while (count_ == kPoolMaxBlocks || held_ + bytes > kPoolMaxBytes) {
          Entry* oldest =
              std::min_element(entries_.data(), entries_.data() + count_,
                               [](const Entry& a, const Entry& b) { return a.stamp < b.stamp; });
          evicted[n_evicted++] = *oldest;
          held_ -= oldest->bytes;
          *oldest = entries_[--count_];
        }
        entries_[count_++] = Entry{data, bytes, ++clock_};
        held_ += bytes;
        data = nullptr;
      }
    }
    // Unmapping waits for every thread's mappings to be updated: not under
    // the lock.
    for (const Entry& e : std::span(evicted.data(), n_evicted)) unmap_block(e.data, e.bytes);
    if (data != nullptr) unmap_block(data, bytes);
  }

 private:
  struct Entry {
    void* data = nullptr;
    std::uint64_t bytes = 0;
    std::uint64_t stamp = 0;
  };

  std::mutex mutex_;
  std::array<Entry, kPoolMaxBlocks> entries_;
  std::size_t count_ = 0;
  std::uint64_t held_ = 0;
  std::uint64_t clock_ = 0;
};

// Never destroyed: buffers may be released during static destruction.
BlockPool& pool() {
  static auto* instance = new BlockPool;
  return *instance;
}

}  // namespace

PooledBlock take_pooled_block(std::uint64_t len) {
  const std::uint64_t bytes = size_class(len);
  if (void* reused = pool().take(bytes)) return {reused, false};
  return {map_block(bytes), true};
}

void give_pooled_block(void* data, std::uint64_t len) {
  pool().give(data, size_class(len));
}

}  // namespace npu_ir_common

// The process-wide pool of aligned storage blocks: size classes, the bounded
// lists of released blocks, and their allocation, mapping and release.
#include "npu-ir-common/src/buffer/block_pool.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <span>
#include <utility>

#include "npu-utils/src/mutex.h"
#include "npu-utils/src/thread_annotations.h"

namespace npu_ir_common {

namespace {

constexpr std::uint64_t kPage = 4096;
constexpr std::uint64_t kHugePage = std::uint64_t{2} << 20;
constexpr std::size_t kHeapPages = kMappedBlockMin / kPage;

// The page count of the heap blocks that serve `len` bytes (below the mapped
// sizes): whole pages, so any kept block of the count fits the request.
std::size_t page_count(std::uint64_t len) {
  return std::max<std::size_t>(1, static_cast<std::size_t>((len + kPage - 1) / kPage));
}

// Eight classes per power of two: a mapped block is at most 1/8 larger than
// the request it serves, and the pages past the request stay untouched
// (never resident) unless a larger request of the class writes them. From
// 2 MiB on, blocks are whole huge pages (see map_block).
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
// (a fresh mapping's first write is much faster so, though still slower than
// a warm one's).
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

// Released heap blocks by page count, the last one kept of a count first:
// its lines are the most likely to be cached still.
class HeapBlocks {
 public:
  void* take(std::size_t pages) {
    npu_utils::MutexLock lock(mutex_);
    Class& c = classes_[pages - 1];
    if (c.count == 0) return nullptr;
    if (pages > 1) multi_bytes_ -= pages * kPage;
    return c.blocks[--c.count];
  }

  bool keep(void* block, std::size_t pages) {
    npu_utils::MutexLock lock(mutex_);
    Class& c = classes_[pages - 1];
    if (pages == 1) {
      if (c.count == kPoolMaxSinglePages) return false;
    } else {
      if (c.count == kPoolMaxBlocksOfPageCount ||
          multi_bytes_ + pages * kPage > kPoolMaxMultiPageBytes)
        return false;
      multi_bytes_ += pages * kPage;
    }
    c.blocks[c.count++] = block;
    return true;
  }

  void count(PoolHolding& held) {
    npu_utils::MutexLock lock(mutex_);
    held.heap_bytes = classes_[0].count * kPage + multi_bytes_;
    for (const Class& c : classes_) held.heap_blocks += c.count;
  }

  void release() {
    npu_utils::MutexLock lock(mutex_);
    for (Class& c : classes_) {
      for (void* block : std::span(c.blocks, c.count)) std::free(block);
      c.count = 0;
    }
    multi_bytes_ = 0;
  }

 private:
  struct Class {
    void* blocks[kPoolMaxSinglePages];
    std::size_t count = 0;
  };
  static_assert(kPoolMaxBlocksOfPageCount <= kPoolMaxSinglePages);

  npu_utils::Mutex mutex_;
  Class classes_[kHeapPages] GUARDED_BY(mutex_);
  std::uint64_t multi_bytes_ GUARDED_BY(mutex_) = 0;
};

// Released mapped blocks, bounded in bytes and in blocks.
class MappedBlocks {
 public:
  void* take(std::uint64_t bytes) {
    npu_utils::MutexLock lock(mutex_);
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
      npu_utils::MutexLock lock(mutex_);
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

  void count(PoolHolding& held) {
    npu_utils::MutexLock lock(mutex_);
    held.mapped_blocks = count_;
    held.mapped_bytes = held_;
  }

  void release() {
    std::array<Entry, kPoolMaxBlocks> kept;
    std::size_t n = 0;
    {
      npu_utils::MutexLock lock(mutex_);
      n = std::exchange(count_, 0);
      std::copy_n(entries_.data(), n, kept.data());
      held_ = 0;
    }
    for (const Entry& e : std::span(kept.data(), n)) unmap_block(e.data, e.bytes);
  }

 private:
  struct Entry {
    void* data = nullptr;
    std::uint64_t bytes = 0;
    std::uint64_t stamp = 0;
  };

  npu_utils::Mutex mutex_;
  std::array<Entry, kPoolMaxBlocks> entries_ GUARDED_BY(mutex_);
  std::size_t count_ GUARDED_BY(mutex_) = 0;
  std::uint64_t held_ GUARDED_BY(mutex_) = 0;
  std::uint64_t clock_ GUARDED_BY(mutex_) = 0;
};

// Each kind has its own lock: small and large blocks never wait for each
// other.
struct BlockPool {
  HeapBlocks heap;
  MappedBlocks mapped;
};

// Never destroyed: buffers may be released during static destruction.
BlockPool& pool() {
  static auto* instance = new BlockPool;
  return *instance;
}

}  // namespace

PooledBlock take_pooled_block(std::uint64_t len) {
  if (len < kMappedBlockMin) {
    const std::size_t pages = page_count(len);
    if (void* kept = pool().heap.take(pages)) return {kept, false};
    void* p = nullptr;
    if (posix_memalign(&p, kPage, pages * kPage) != 0) return {};
    return {p, false};
  }
  const std::uint64_t bytes = size_class(len);
  if (void* reused = pool().mapped.take(bytes)) return {reused, false};
  return {map_block(bytes), true};
}

void give_pooled_block(void* data, std::uint64_t len) {
  if (len < kMappedBlockMin) {
    if (!pool().heap.keep(data, page_count(len))) std::free(data);
    return;
  }
  pool().mapped.give(data, size_class(len));
}

PoolHolding pool_holding() {
  PoolHolding held;
  pool().heap.count(held);
  pool().mapped.count(held);
  return held;
}

void release_kept_blocks() {
  pool().heap.release();
  pool().mapped.release();
}

void return_memory_to_host() {
  release_kept_blocks();
  // The allocator keeps freed heap memory (a model's constants, its
  // sub-model sessions) mapped for later requests; a closed model's
  // would stay resident until the process ends.
  malloc_trim(0);
}

}  // namespace npu_ir_common

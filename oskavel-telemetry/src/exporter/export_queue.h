// A closing thread's queue of closed spans for one export layer. The thread
// writes each span's copy into the next record of a block of its own and
// publishes it with one store of its count; the layer's export thread reads
// the records in that order and gives their places back with one store of
// its own count. Neither side takes a locked step for a span, and nothing
// goes back record by record: the records stay where they were written, in
// order (the hardware streams them), and are written over once the export
// thread has passed them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "oskavel-telemetry/src/exporter/closed_span.h"
#include "oskavel-telemetry/src/span_node.h"
#include "oskavel-telemetry/src/thread_state.h"

namespace oskavel_telemetry::detail {

// Records a block holds: the closing thread looks at the export thread's
// counts once a block.
inline constexpr std::uint64_t kQueueBlock = 64;
// How many records ahead of the one written a closing thread asks for
// their lines.
inline constexpr std::uint64_t kWarmAhead = 3;

struct QueueBlock {
  ClosedSpan spans[kQueueBlock];
  // The records written at least once, the first ones (the thread's count
  // of spare records).
  std::uint32_t used = 0;
  QueueBlock* next = nullptr;
};

struct ExportPool;

class ExportQueue {
 public:
  // For the export layer numbered `layer`, which lets `capacity` spans wait.
  ExportQueue(std::uint64_t layer, std::uint64_t capacity);
  ~ExportQueue();
  ExportQueue(const ExportQueue&) = delete;
  ExportQueue& operator=(const ExportQueue&) = delete;

  std::uint64_t layer() const { return layer_; }

  // The closing thread's (the pool's owner, whose record `state` is):
  // The record the next span is written into, or null when `capacity` spans
  // wait already (the span is dropped).
  ClosedSpan* place(ThreadState& state) {
    const std::uint64_t at = written_;
    if (at - taken_seen_ >= capacity_) [[unlikely]]
      if (!has_room()) return nullptr;
    if (at % kQueueBlock == 0) [[unlikely]]
      enter_block(state);
    ClosedSpan* span = &block_->spans[at % kQueueBlock];
    // The first lines of a record a few spans on, for writing: the export
    // thread read them last, on another core.
    if (at % kQueueBlock + kWarmAhead < kQueueBlock) warm_lines<true>(span + kWarmAhead, 4 * 64);
    return span;
  }
  // Takes the record `place` gave, written: the next span gets the next.
  void commit() {
    const auto slot = static_cast<std::uint32_t>(written_++ % kQueueBlock);
    if (slot >= block_->used) block_->used = slot + 1;
  }
  // Queues the records taken so far. Returns the spans waiting as this
  // thread knows (no fewer than there are).
  std::uint64_t publish() {
    head_.store(written_, std::memory_order_release);
    return written_ - taken_seen_;
  }
  // The spans waiting, the export thread's count read again.
  std::uint64_t waiting_now() {
    taken_seen_ = taken_.load(std::memory_order_acquire);
    return written_ - taken_seen_;
  }
  // Records written at least once that hold no span waiting or being
  // exported.
  std::size_t spare_count(const ExportPool& pool) const;
  // Whether the layer is gone: the queue is the pool's alone.
  bool gone() const { return gone_.load(std::memory_order_acquire); }
  // A queue of a gone layer: what was queued after its last take is let go,
  // the blocks go to the pool.
  void retire_into(ExportPool& pool);

  // The export thread's:
  // Spans queued and not yet taken.
  std::uint64_t waiting() const { return head_.load(std::memory_order_acquire) - taken_local_; }
  // Appends the queued spans, oldest first.
  void take(std::vector<ClosedSpan*>& into);
  // The spans taken so far are exported: their records may be written over.
  void release() { released_.store(taken_local_, std::memory_order_release); }
  // The layer's last step: after it the queue is never read there again.
  void mark_gone() { gone_.store(true, std::memory_order_release); }

 private:
  [[gnu::noinline]] bool has_room();
  // Moves to the block of the next record: the blocks the export thread has
  // passed become free, one of them (or a new one) the current one.
  [[gnu::noinline]] void enter_block(ThreadState& state);
  QueueBlock* block_at(std::uint64_t position) const { return blocks_[position & block_mask_]; }

  // The closing thread's line.
  alignas(64) const std::uint64_t layer_;
  const std::uint64_t capacity_;
  std::uint64_t written_ = 0;
  // The export thread's counts as last read: never ahead of them.
  std::uint64_t taken_seen_ = 0;
  std::uint64_t released_seen_ = 0;
  // The block of the record `written_` (entered at its first record).
  QueueBlock* block_ = nullptr;
  // Block i holds the records [i * kQueueBlock, (i + 1) * kQueueBlock):
  // `blocks_[i & block_mask_]` for the blocks in [reclaimed_, entered_).
  QueueBlock** blocks_ = nullptr;
  std::uint64_t block_mask_ = 0;
  std::uint64_t entered_ = 0;
  std::uint64_t reclaimed_ = 0;
  // Blocks the export thread has passed, for the next ones.
  QueueBlock* free_ = nullptr;
  std::size_t free_count_ = 0;

  // Published: the spans written so far.
  alignas(64) std::atomic<std::uint64_t> head_{0};

  // The export thread's line: the spans it took, those it is done with.
  alignas(64) std::atomic<std::uint64_t> taken_{0};
  std::atomic<std::uint64_t> released_{0};
  std::atomic<bool> gone_{false};
  std::uint64_t taken_local_ = 0;
};

// A thread's queues, one an export layer it closed spans for
// (`ThreadState::closed_span_pool`). Handed on to the next thread when the
// thread ends, queues and all: what it queued is still exported, and the
// next thread goes on queueing where it left off.
struct ExportPool {
  // The queue used last.
  ExportQueue* last = nullptr;
  std::vector<ExportQueue*> queues;
  // Blocks of the queues of gone layers, for new ones.
  QueueBlock* spare = nullptr;
  std::size_t spare_count = 0;
  ExportPool* next_idle = nullptr;
};

// The calling thread's pool (made on first use).
ExportPool& own_export_pool(ThreadState& state);

// The calling thread's queue for layer `layer`, or null when it has none.
ExportQueue* find_export_queue(ThreadState& state, std::uint64_t layer);
inline ExportQueue* export_queue(ThreadState& state, std::uint64_t layer) {
  if (auto* pool = static_cast<ExportPool*>(state.closed_span_pool)) [[likely]]
    if (pool->last != nullptr && pool->last->layer() == layer) [[likely]]
      return pool->last;
  return find_export_queue(state, layer);
}
// Adds `queue` (new) to the calling thread's pool.
void add_export_queue(ThreadState& state, ExportQueue* queue);

// A full fence on every thread of the process at once, for the export
// thread before it sleeps; the closing threads then need no fence of their
// own before they look at its flag (`asymmetric_fences()`, read as a layer
// is made), else a full one. Where the system has no such fence it is a
// full fence of the calling thread.
void heavy_fence();
bool asymmetric_fences();
// Has the closing threads take a full fence of their own, for the rest of
// the process, as where the system has no fence for all threads: for the
// tests of that path, before the first export layer is made.
void use_full_fences() noexcept;
inline void light_fence(bool asymmetric) {
  if (asymmetric) [[likely]] {
    std::atomic_signal_fence(std::memory_order_seq_cst);
  } else {
    std::atomic_thread_fence(std::memory_order_seq_cst);
  }
}

}  // namespace oskavel_telemetry::detail

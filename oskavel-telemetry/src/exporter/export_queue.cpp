// The closing threads' queues of closed spans and their per-thread pools.
#include "oskavel-telemetry/src/exporter/export_queue.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <memory>
#include <new>
#include <utility>

#include "oskavel-telemetry/src/thread_pools.h"

namespace oskavel_telemetry::detail {
namespace {

// More free blocks than this (4,096 records) are freed, or than a queue
// had in use when it got them back: after a burst (a full queue) a
// thread's queues shrink back, while one whose takes are large keeps what
// the next take needs (a block is 28 kB to clear and make again).
constexpr std::size_t kKeptBlocks = 64;

void push_block(QueueBlock*& list, std::size_t& count, QueueBlock* block,
                std::size_t kept = kKeptBlocks) {
  if (count >= kept) {
    delete block;
    return;
  }
  block->next = list;
  list = block;
  ++count;
}

// The pool's spare block written most: a new queue's first spans then take
// records written before, as a thread's spans did from its pool of spares.
QueueBlock* take_spare_block(ExportPool& pool) {
  QueueBlock** best = nullptr;
  for (QueueBlock** at = &pool.spare; *at != nullptr; at = &(*at)->next)
    if (best == nullptr || (*at)->used > (*best)->used) best = at;
  if (best == nullptr) return nullptr;
  QueueBlock* block = *best;
  *best = block->next;
  --pool.spare_count;
  return block;
}

}  // namespace

ExportQueue::ExportQueue(std::uint64_t layer, std::uint64_t capacity)
    : layer_(layer), capacity_(std::max<std::uint64_t>(1, capacity)) {
  // Waiting and being exported, at most a capacity each, across a block at
  // either end.
  const std::uint64_t blocks = std::bit_ceil((2 * capacity_ + kQueueBlock - 1) / kQueueBlock + 2);
  blocks_ = new QueueBlock*[blocks]();
  block_mask_ = blocks - 1;
}

ExportQueue::~ExportQueue() {
  for (std::uint64_t i = reclaimed_; i < entered_; ++i) delete block_at(i);
  while (free_ != nullptr) delete std::exchange(free_, free_->next);
  delete[] blocks_;
}

bool ExportQueue::has_room() {
  taken_seen_ = taken_.load(std::memory_order_acquire);
  return written_ - taken_seen_ < capacity_;
}

void ExportQueue::enter_block(ThreadState& state) {
  ExportPool& pool = own_export_pool(state);
  taken_seen_ = taken_.load(std::memory_order_acquire);
  released_seen_ = released_.load(std::memory_order_acquire);
  const std::size_t kept = std::max<std::size_t>(kKeptBlocks, entered_ - reclaimed_);
  for (; reclaimed_ < entered_ && (reclaimed_ + 1) * kQueueBlock <= released_seen_; ++reclaimed_)
    push_block(free_, free_count_, std::exchange(blocks_[reclaimed_ & block_mask_], nullptr),
               kept);
  QueueBlock* block = free_;
  if (block != nullptr) {
    free_ = block->next;
    --free_count_;
  } else if ((block = take_spare_block(pool)) == nullptr) {
    block = new QueueBlock();
  }
  block->next = nullptr;
  blocks_[entered_ & block_mask_] = block;
  ++entered_;
  block_ = block;
  for (std::uint64_t i = 0; i < kWarmAhead; ++i) warm_lines<true>(&block->spans[i], 4 * 64);
}

std::size_t ExportQueue::spare_count(const ExportPool&) const {
  std::size_t used = 0;
  for (std::uint64_t i = reclaimed_; i < entered_; ++i) used += block_at(i)->used;
  for (const QueueBlock* b = free_; b != nullptr; b = b->next) used += b->used;
  return used - static_cast<std::size_t>(written_ - released_.load(std::memory_order_acquire));
}

void ExportQueue::retire_into(ExportPool& pool) {
  // Queued after the last take: not exported, as a span closing after the
  // layer's removal is not queued.
  for (std::uint64_t i = released_.load(std::memory_order_acquire); i < written_; ++i)
    if (SpanNode* node = block_at(i / kQueueBlock)->spans[i % kQueueBlock].held()) let_go(node);
  for (; reclaimed_ < entered_; ++reclaimed_)
    push_block(pool.spare, pool.spare_count,
               std::exchange(blocks_[reclaimed_ & block_mask_], nullptr));
  while (free_ != nullptr)
    push_block(pool.spare, pool.spare_count, std::exchange(free_, free_->next));
  free_count_ = 0;
  block_ = nullptr;
}

void ExportQueue::take(std::vector<ClosedSpan*>& into) {
  const std::uint64_t head = head_.load(std::memory_order_acquire);
  for (std::uint64_t i = taken_local_; i < head; ++i)
    into.push_back(&block_at(i / kQueueBlock)->spans[i % kQueueBlock]);
  taken_local_ = head;
  taken_.store(head, std::memory_order_release);
}

ExportPool& own_export_pool(ThreadState& state) {
  return RetiredPools<ExportPool>::own(state.closed_span_pool);
}

void retire_closed_span_pool(void* retired) {
  RetiredPools<ExportPool>::retire(retired);
}

ExportQueue* find_export_queue(ThreadState& state, std::uint64_t layer) {
  ExportPool& pool = own_export_pool(state);
  ExportQueue* found = nullptr;
  // The queues of gone layers give their blocks to the pool, but for one
  // whose last span waits to be queued (a second layer's close comes
  // first).
  std::erase_if(pool.queues, [&](ExportQueue* queue) {
    if (queue->gone() && queue != state.pending_close.queue) {
      if (pool.last == queue) pool.last = nullptr;
      queue->retire_into(pool);
      delete queue;
      return true;
    }
    if (queue->layer() == layer) found = queue;
    return false;
  });
  if (found != nullptr) pool.last = found;
  return found;
}

void add_export_queue(ThreadState& state, ExportQueue* queue) {
  ExportPool& pool = own_export_pool(state);
  pool.queues.push_back(queue);
  pool.last = queue;
}

namespace {

bool fence_registered() {
  // Registered once for the process.
  static const bool registered =
      ::syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
  return registered;
}

std::atomic<bool> full_fences{false};

}  // namespace

bool asymmetric_fences() {
  return fence_registered() && !full_fences.load(std::memory_order_relaxed);
}

void use_full_fences() noexcept {
  full_fences.store(true, std::memory_order_relaxed);
}

void heavy_fence() {
  if (asymmetric_fences()) {
    (void)::syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
    return;
  }
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

}  // namespace oskavel_telemetry::detail

namespace oskavel_telemetry {

std::size_t spare_closed_span_count() {
  detail::ExportPool& pool = detail::own_export_pool(detail::thread_state());
  std::size_t count = 0;
  for (const detail::QueueBlock* b = pool.spare; b != nullptr; b = b->next) count += b->used;
  for (const detail::ExportQueue* queue : pool.queues) count += queue->spare_count(pool);
  return count;
}

}  // namespace oskavel_telemetry

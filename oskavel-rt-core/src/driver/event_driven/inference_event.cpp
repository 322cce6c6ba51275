// The channel of an inference run's reports and its sinks, compiled once for
// every user.
#include "oskavel-rt-core/src/driver/event_driven/inference_event.h"
#include "npu-utils/src/mutex.h"

#include <algorithm>

template class oskavel_rt_core::channel::detail::State<oskavel_rt_core::driver::RunEvent>;

namespace oskavel_rt_core::driver {

namespace {
// The innermost step of a run in progress on this thread.
thread_local OwnSteps* t_steps = nullptr;
}  // namespace

OwnSteps::OwnSteps(RunBooks& books) : books_(books), outer_(t_steps) {
  t_steps = this;
}

OwnSteps::~OwnSteps() {
  t_steps = outer_;
}

RunInbox* OwnSteps::inbox_for(const RunEventSender& tx) {
  OwnSteps* steps = t_steps;
  // Not ready: nothing queued (the run holds a sender itself).
  if (steps == nullptr || !tx.same_channel(steps->books_.event_tx) ||
      steps->books_.event_rx.ready() || steps->books_.inbox.full())
    return nullptr;
  return &steps->books_.inbox;
}

RunEvent RunEvent::tensors_ready(npu::TensorPlacement placement, npu::IoBatchArray tensors) {
  return {npu::NpuEvent::ready(placement, tensors)};
}

SinkBlocks::Pool::~Pool() {
  for (auto& kept : kept_) ::operator delete(kept.load());
}

void SinkBlocks::Pool::release() noexcept {
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void* SinkBlocks::Pool::take(std::size_t size) {
  refs_.fetch_add(1, std::memory_order_relaxed);  // the owner or a block out holds one already
  if (size == size_.load(std::memory_order_acquire)) {
    // Kept blocks fill the first slots: the scan is short.
    for (auto& kept : kept_)
      if (kept.load(std::memory_order_relaxed) != nullptr)
        if (void* block = kept.exchange(nullptr, std::memory_order_acquire)) return block;
  }
  try {
    return ::operator new(size);
  } catch (...) {
    release();
    throw;
  }
}

void SinkBlocks::Pool::give(void* block, std::size_t size) noexcept {
  std::size_t known = size_.load(std::memory_order_acquire);
  if (known == 0 && size_.compare_exchange_strong(known, size, std::memory_order_acq_rel))
    known = size;
  bool kept_it = false;
  if (known == size) {
    for (auto& kept : kept_) {
      void* empty = nullptr;
      if (kept.load(std::memory_order_relaxed) == nullptr &&
          kept.compare_exchange_strong(empty, block, std::memory_order_release)) {
        kept_it = true;
        break;
      }
    }
  }
  if (!kept_it) ::operator delete(block);
  release();
}

RunSink::RunSink(RunEventSender tx, std::uint32_t work, std::uint32_t answers)
    : tx_(std::move(tx)), work_(work), answers_(answers), counted_(answers != 0) {}

RunSink::RunSink(RunEventSender tx, std::uint32_t work, const npu::IoBatchArray& own)
    : tx_(std::move(tx)), work_(work), answers_(0), counted_(false), own_(own) {
  static_assert(npu::IoBatchArray::kCapacity <= 8, "a bit each in own_left_");
  own_left_ = static_cast<std::uint8_t>((1u << own_.size()) - 1);
}

RunSink::~RunSink() {
  if (!ended_) (void)send(RunEvent{WorkDone{work_}});
}

bool RunSink::send(RunEvent&& event) {
  if (RunInbox* inbox = OwnSteps::inbox_for(tx_)) {
    inbox->push(std::move(event));
    return true;
  }
  return tx_.send(std::move(event)).has_value();
}

bool RunSink::deliver(npu::NpuEvent event) {
  if (!own_.empty()) return deliver_own(std::move(event));
  if (!counted_) return send(RunEvent{std::move(event)});
  // Every tensor of the transfer has its answer: nothing of it is left to come.
  if (ended_) return true;
  const std::size_t named = event.indices.size();
  answers_ = named >= answers_ ? 0 : answers_ - static_cast<std::uint32_t>(named);
  if (answers_ != 0) return send(RunEvent{std::move(event)});
  ended_ = true;
  return send(RunEvent{std::move(event), work_});
}

bool RunSink::deliver_own(npu::NpuEvent&& event) {
  if (event.kind == npu::NpuEvent::Kind::TaskFailed) return send(RunEvent{std::move(event)});
  npu_utils::MutexLock lock(own_mutex_);
  bool others = false;
  const auto own = own_.values();
  for (std::uint32_t t : event.indices.values()) {
    auto at = std::find(own.begin(), own.end(), t);
    if (at == own.end())
      others = true;
    else
      own_left_ &= static_cast<std::uint8_t>(~(1u << (at - own.begin())));
  }
  // Past the end only other tasks' answers pass: its own ones could reach
  // the thread's next run.
  if (ended_) return !others || send(RunEvent{std::move(event)});
  if (own_left_ != 0) return send(RunEvent{std::move(event)});
  ended_ = true;
  return send(RunEvent{std::move(event), work_});
}

bool RunSink::post(RunEvent&& event) {
  return send(std::move(event));
}

bool RunSink::post_last(RunEvent&& event) {
  event.ends_work = work_;
  ended_ = true;
  return send(std::move(event));
}

}  // namespace oskavel_rt_core::driver

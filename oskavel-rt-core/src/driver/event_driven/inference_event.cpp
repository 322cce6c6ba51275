// The channel of an inference run's reports and its sinks, compiled once for
// every user.
#include "oskavel-rt-core/src/driver/event_driven/inference_event.h"

template class oskavel_rt_core::channel::detail::State<oskavel_rt_core::driver::RunEvent>;

namespace oskavel_rt_core::driver {

RunEvent RunEvent::tensors_ready(npu::TensorPlacement placement, npu::IoBatchArray tensors) {
  return {npu::NpuEvent::ready(placement, tensors)};
}

SinkBlocks::~SinkBlocks() {
  for (auto& kept : kept_) ::operator delete(kept.load());
}

void* SinkBlocks::take(std::size_t size) {
  if (size == size_.load(std::memory_order_acquire)) {
    // Kept blocks fill the first slots: the scan is short.
    for (auto& kept : kept_)
      if (kept.load(std::memory_order_relaxed) != nullptr)
        if (void* block = kept.exchange(nullptr, std::memory_order_acquire)) return block;
  }
  return ::operator new(size);
}

void SinkBlocks::give(void* block, std::size_t size) noexcept {
  std::size_t known = size_.load(std::memory_order_acquire);
  if (known == 0 && size_.compare_exchange_strong(known, size, std::memory_order_acq_rel))
    known = size;
  if (known == size) {
    for (auto& kept : kept_) {
      void* empty = nullptr;
      if (kept.load(std::memory_order_relaxed) == nullptr &&
          kept.compare_exchange_strong(empty, block, std::memory_order_release))
        return;
    }
  }
  ::operator delete(block);
}

RunSink::RunSink(RunEventSender tx, std::uint32_t work, std::uint32_t answers)
    : tx_(std::move(tx)), work_(work), answers_(answers), counted_(answers != 0) {}

RunSink::~RunSink() {
  if (!ended_) (void)tx_.send(RunEvent{WorkDone{work_}});
}

bool RunSink::deliver(npu::NpuEvent event) {
  if (!counted_) return tx_.send(RunEvent{std::move(event)}).has_value();
  // Every tensor of the transfer has its answer: nothing of it is left to come.
  if (ended_) return true;
  const std::size_t named = event.indices.size();
  answers_ = named >= answers_ ? 0 : answers_ - static_cast<std::uint32_t>(named);
  if (answers_ != 0) return tx_.send(RunEvent{std::move(event)}).has_value();
  ended_ = true;
  return tx_.send(RunEvent{std::move(event), work_}).has_value();
}

bool RunSink::post(RunEvent event) {
  return tx_.send(std::move(event)).has_value();
}

bool RunSink::post_last(RunEvent event) {
  event.ends_work = work_;
  ended_ = true;
  return tx_.send(std::move(event)).has_value();
}

}  // namespace oskavel_rt_core::driver

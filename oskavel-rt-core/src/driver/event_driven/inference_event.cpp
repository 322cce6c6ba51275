// The channel of an inference run's reports and its sinks, compiled once for
// every user.
#include "oskavel-rt-core/src/driver/event_driven/inference_event.h"

template class oskavel_rt_core::channel::detail::State<oskavel_rt_core::driver::RunEvent>;

namespace oskavel_rt_core::driver {

RunEvent RunEvent::tensors_ready(npu::TensorPlacement placement, npu::IoBatchArray tensors) {
  return {npu::NpuEvent::ready(placement, tensors)};
}

SinkBlocks::~SinkBlocks() {
  for (std::size_t i = 0; i < count_; ++i) ::operator delete(kept_[i]);
}

void* SinkBlocks::take(std::size_t size) {
  {
    std::lock_guard lock(mutex_);
    if (count_ != 0 && size == size_) return kept_[--count_];
  }
  return ::operator new(size);
}

void SinkBlocks::give(void* block, std::size_t size) noexcept {
  {
    std::lock_guard lock(mutex_);
    if (size_ == 0) size_ = size;
    if (size == size_ && count_ < kKept) {
      kept_[count_++] = block;
      return;
    }
  }
  ::operator delete(block);
}

RunSink::RunSink(RunEventSender tx, std::uint32_t work) : tx_(std::move(tx)), work_(work) {}

RunSink::~RunSink() {
  if (!ended_) (void)tx_.send(RunEvent{WorkDone{work_}});
}

bool RunSink::deliver(npu::NpuEvent event) {
  return tx_.send(RunEvent{std::move(event)}).has_value();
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

// The scheduler's batching handlers: requests into the batcher, formed
// batches into the ready queue, and the batch timers a stopping scheduler
// cancels.
#include <memory>
#include <system_error>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include "npu-utils/src/invariant.h"
#include "oskavel-rt-core/src/driver/event_driven/sched.h"

namespace oskavel_rt_core::driver {

namespace {

// Sleeps for the timeout, then tells the scheduler; a cancelled timer (the
// scheduler is stopping) just ends, letting its sender go.
asio::awaitable<void> batch_timer(std::shared_ptr<asio::steady_timer> timer,
                                  std::uint64_t model_index, std::uint64_t generation,
                                  SchedulerSender sched_tx) {
  std::error_code ec;
  auto waiting = timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  co_await std::move(waiting);
  if (ec) co_return;
  auto sending = sched_tx.async_send(SchedulerEvent{BatchTimeout{model_index, generation}});
  auto sent = co_await std::move(sending);
  if (!sent) npu_utils::invariant_failed("fail to send the event");
}

}  // namespace

void Scheduler::enqueue_batched(InferenceRequest request, const SchedulerSender& sched_tx) {
  checked_model(request);
  dynamic_batching::PushOutcome outcome;
  try {
    outcome = batcher_->push(std::move(request));
  } catch (const npu_utils::InvariantViolation&) {
    // The scheduler stops; the request that broke it still gets its answer.
    answer(std::move(request.reply_tx), std::move(request.context),
           RuntimeErrorKind::unit(RuntimeErrorKind::Kind::SessionTerminated));
    throw;
  }
  if (auto* ready = std::get_if<dynamic_batching::BatchReady>(&outcome)) {
    ready_batches_.push_back(std::move(ready->batch));
  } else if (auto* arm = std::get_if<dynamic_batching::ArmTimer>(&outcome)) {
    if (batch_config_->timeout) arm_batch_timer(arm->model_index, arm->generation, sched_tx);
  } else if (auto* refused = std::get_if<dynamic_batching::Refused>(&outcome)) {
    InferenceRequest& r = refused->refused.request;
    answer(std::move(r.reply_tx), std::move(r.context), std::move(refused->refused.error));
  }
}

void Scheduler::on_batch_timeout(std::uint64_t model_index, std::uint64_t generation) {
  if (auto batch = batcher_->flush_on_timer(model_index, generation))
    ready_batches_.push_back(std::move(*batch));
}

void Scheduler::arm_batch_timer(std::uint64_t model_index, std::uint64_t generation,
                                const SchedulerSender& sched_tx) {
  std::erase_if(batch_timers_, [](const auto& t) { return t.expired(); });
  auto timer = std::make_shared<asio::steady_timer>(strand_, *batch_config_->timeout);
  batch_timers_.push_back(timer);
  spawn_on(strand_, batch_timer(std::move(timer), model_index, generation, sched_tx),
           "batch timer");
}

void Scheduler::cancel_batch_timers() {
  for (const auto& weak : batch_timers_)
    if (auto timer = weak.lock()) timer->cancel();
  batch_timers_.clear();
}

}  // namespace oskavel_rt_core::driver

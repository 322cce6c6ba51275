// The bounded waits of every close: a session's or the coordinator's
// termination signal awaited for at most `close_timeout()` (3 seconds, a
// setting tests can scope-override), and the one-byte shutdown signal a
// close sends to a session's scheduler.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include <asio/awaitable.hpp>

#include "npu-utils/src/setting.h"
#include "oskavel-rt-core/src/channel/semaphore.h"
#include "oskavel-rt-core/src/driver/event_driven/messages.h"

namespace oskavel_rt_core {

npu_utils::Setting<std::chrono::nanoseconds>& close_timeout_setting();
// 3 seconds unless overridden.
std::chrono::nanoseconds close_timeout();

// Waits for one permit of `signal` for at most `timeout` and gives it back at
// once. True when it came (or the signal was closed) in time; a signal that
// is already open answers at once, without a timer.
asio::awaitable<bool> wait_done(std::shared_ptr<channel::AsyncSemaphore> signal,
                                std::chrono::nanoseconds timeout);

// As `wait_done`; on time-out also logs WARN "fail to wait for
// shutdown" (target oskavel_rt_core::driver).
asio::awaitable<bool> wait_for_shutdown(std::shared_ptr<channel::AsyncSemaphore> signal,
                                        std::chrono::nanoseconds timeout);

// Places `value` in a session's shutdown channel, waiting for room; sends
// nothing when the scheduler is gone.
asio::awaitable<void> notify_close(driver::ShutdownSender channel, driver::ShutdownSignal value);

// A session's graceful close from its handles: `Graceful`, then a bounded
// wait (`close_timeout`) for the session's end. True when it ended in time.
asio::awaitable<bool> close_session(driver::ShutdownSender shutdown_tx,
                                    std::shared_ptr<channel::AsyncSemaphore> terminated);

}  // namespace oskavel_rt_core

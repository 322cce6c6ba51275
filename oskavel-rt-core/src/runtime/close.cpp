// Bounded termination waits: the semaphore's acquire raced against a timer,
// whichever completes first answers; the other finds the race decided.
#include "oskavel-rt-core/src/runtime/close.h"

#include <atomic>

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <functional>

#include "npu-utils/src/never_destroyed.h"
#include "oskavel-telemetry/src/macros.h"

namespace oskavel_rt_core {

npu_utils::Setting<std::chrono::nanoseconds>& close_timeout_setting() {
  // Never destroyed: threads may still read it while the process exits.
  static npu_utils::NeverDestroyed<npu_utils::Setting<std::chrono::nanoseconds>> setting(
      [] { return std::chrono::nanoseconds(std::chrono::seconds(3)); });
  return setting.get();
}

std::chrono::nanoseconds close_timeout() {
  return *close_timeout_setting().get();
}

namespace {

struct Race {
  explicit Race(asio::any_io_executor ex) : timer(std::move(ex)) {}
  std::atomic<bool> decided{false};
  // Resumes the waiting coroutine on its own executor.
  std::function<void(bool)> complete;
  asio::steady_timer timer;

  void finish(bool result) {
    if (decided.exchange(true, std::memory_order_acq_rel)) return;
    auto c = std::move(complete);
    c(result);
  }
};

asio::awaitable<void> acquire_for_race(std::shared_ptr<channel::AsyncSemaphore> signal,
                                       std::shared_ptr<Race> race) {
  bool acquired = co_await signal->acquire(1);
  if (acquired) signal->add_permits(1);
  race->finish(true);
  // The wait was started before this task, so no other call on the timer
  // can run now; cancelling frees the race at once.
  race->timer.cancel();
}

}  // namespace

asio::awaitable<bool> wait_done(std::shared_ptr<channel::AsyncSemaphore> signal,
                                std::chrono::nanoseconds timeout) {
  switch (signal->try_acquire(1)) {
    case channel::AsyncSemaphore::TryAcquire::Acquired:
      signal->add_permits(1);
      co_return true;
    case channel::AsyncSemaphore::TryAcquire::Closed:
      co_return true;
    case channel::AsyncSemaphore::TryAcquire::NoPermits:
      break;
  }
  auto ex = co_await asio::this_coro::executor;
  auto race = std::make_shared<Race>(ex);
  auto initiate = [race, signal, timeout](auto handler) {
    auto h = std::make_shared<decltype(handler)>(std::move(handler));
    race->complete = [h](bool result) {
      auto ex = asio::get_associated_executor(*h);
      asio::post(ex, [h, result]() mutable { std::move (*h)(result); });
    };
    race->timer.expires_after(timeout);
    race->timer.async_wait([race](const std::error_code& ec) {
      if (!ec) race->finish(false);
    });
    asio::co_spawn(race->timer.get_executor(), acquire_for_race(signal, race),
                   [](std::exception_ptr) {});
  };
  bool result = co_await asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(
      initiate, asio::use_awaitable);
  co_return result;
}

asio::awaitable<bool> wait_for_shutdown(std::shared_ptr<channel::AsyncSemaphore> signal,
                                        std::chrono::nanoseconds timeout) {
  bool done = co_await wait_done(std::move(signal), timeout);
  if (!done) OSK_WARN("oskavel_rt_core::driver", "fail to wait for shutdown");
  co_return done;
}

asio::awaitable<void> notify_close(driver::ShutdownSender channel, driver::ShutdownSignal value) {
  auto sent = co_await channel.async_send(value);
  (void)sent;  // a scheduler that is gone needs no signal
}

asio::awaitable<bool> close_session(driver::ShutdownSender shutdown_tx,
                                    std::shared_ptr<channel::AsyncSemaphore> terminated) {
  auto notify = notify_close(std::move(shutdown_tx), driver::ShutdownSignal::Graceful);
  co_await std::move(notify);
  auto wait = wait_done(std::move(terminated), close_timeout());
  co_return co_await std::move(wait);
}

}  // namespace oskavel_rt_core

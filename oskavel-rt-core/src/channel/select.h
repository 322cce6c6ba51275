// Waiting on several receivers at once: `co_await wait_any(a, b, c)` resumes
// once one of them has a value or is closed; it takes nothing, so the caller
// then `try_recv`s in the order it chooses (fixed priority, or a random first
// branch). Two receives never race for one value.
#pragma once

#include <memory>
#include <span>
#include <utility>
#include <vector>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "oskavel-rt-core/src/channel/channel.h"

namespace oskavel_rt_core::channel {

// A receiver of any value type, seen only as something to watch.
class Watchable {
 public:
  template <typename T>
  Watchable(const Receiver<T>& rx)  // NOLINT: converting on purpose
      : target_(rx.watch_target()) {}

  bool watch(const std::shared_ptr<detail::SelectWaiter>& w) const { return target_->watch(w); }

 private:
  std::shared_ptr<detail::WatchTarget> target_;
};

namespace detail {

template <typename Handler>
class HandlerWaiter final : public SelectWaiter {
 public:
  explicit HandlerWaiter(Handler handler) : handler_(std::move(handler)) {}

 private:
  void on_wake() override {
    auto ex = asio::get_associated_executor(handler_);
    resume_on(ex, std::move(handler_));
  }
  Handler handler_;
};

}  // namespace detail

// Resumes once any of `receivers` is readable or closed (at once if one is
// already). An empty list is a caller's bug: it would never resume.
inline asio::awaitable<void> wait_any(std::vector<Watchable> receivers) {
  if (receivers.empty()) npu_utils::invariant_failed("wait_any needs at least one receiver");
  auto initiate = [receivers = std::move(receivers)](auto handler) mutable {
    // Once the waiter is registered anywhere, the awaiting coroutine may
    // resume on another thread and destroy this lambda: work on locals only.
    std::vector<Watchable> targets = std::move(receivers);
    auto waiter = std::make_shared<detail::HandlerWaiter<decltype(handler)>>(std::move(handler));
    for (const auto& rx : targets) {
      if (!rx.watch(waiter)) {  // readable or closed now
        waiter->wake();
        return;
      }
    }
    // Every receiver is watched: the first that becomes ready wakes us.
  };
  return asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiate),
                                                                     asio::use_awaitable);
}

template <typename... T>
asio::awaitable<void> wait_any(const Receiver<T>&... receivers) {
  return wait_any(std::vector<Watchable>{Watchable(receivers)...});
}

}  // namespace oskavel_rt_core::channel

// Waiting on several receivers at once: `co_await wait_any(a, b, c)` resumes
// once one of them has a value or is closed; it takes nothing, so the caller
// then `try_recv`s in the order it chooses (fixed priority, or a random first
// branch). Two receives never race for one value.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/dispatch.hpp>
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
  HandlerWaiter(Handler handler, bool in_place)
      : handler_(std::move(handler)), in_place_(in_place) {}
  // Every target is watched: from now on a wake may resume the waiter in
  // place. (A wake during the set-up would resume it inside its own
  // initiation, which the resumed coroutine destroys.)
  void armed() { armed_.store(true, std::memory_order_release); }

 private:
  void on_wake() override {
    auto ex = asio::get_associated_executor(handler_);
    if (!in_place_ || !armed_.load(std::memory_order_acquire))
      return resume_on(ex, std::move(handler_));
    if constexpr (std::is_same_v<decltype(ex), asio::any_io_executor> &&
                  std::is_nothrow_move_constructible_v<Handler> &&
                  sizeof(Handler) <= 2 * sizeof(void*)) {
      if (RunResumption run = run_resumption()) {
        Resumption resumption(std::move(handler_));
        if (!run(ex, resumption)) asio::dispatch(ex, std::move(resumption));
        return;
      }
    }
    asio::dispatch(ex, std::move(handler_));
  }
  Handler handler_;
  const bool in_place_;
  std::atomic<bool> armed_{false};
};

// Registers one waiter with every target of a range, and wakes it at once
// when one is readable or closed already. Once the waiter is registered
// anywhere, the awaiting coroutine may resume on another thread and destroy
// what the initiation holds: the caller passes its locals.
template <typename Targets, typename Handler>
void watch_all(const Targets& targets, Handler handler, bool in_place = false) {
  auto waiter = std::make_shared<HandlerWaiter<Handler>>(std::move(handler), in_place);
  for (const auto& target : targets) {
    if (!target.watch(waiter)) {  // readable or closed now
      waiter->wake();
      return;
    }
  }
  // Every receiver is watched: the first that becomes ready wakes us.
  waiter->armed();
}

template <typename... T>
asio::awaitable<void> wait_fixed(bool in_place, const Receiver<T>&... receivers) {
  static_assert(sizeof...(T) > 0, "wait_any needs at least one receiver");
  using Targets = std::array<Watchable, sizeof...(T)>;
  auto initiate = [targets = Targets{Watchable(receivers)...}, in_place](auto handler) mutable {
    Targets held = std::move(targets);
    watch_all(held, std::move(handler), in_place);
  };
  return asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiate),
                                                                     asio::use_awaitable);
}

}  // namespace detail

// Resumes once any of `receivers` is readable or closed (at once if one is
// already). An empty list is a caller's bug: it would never resume.
// (Compiled once, in channel.cpp.)
asio::awaitable<void> wait_any(std::vector<Watchable> receivers);

// The same over a fixed set, without a list on the heap.
template <typename... T>
asio::awaitable<void> wait_any(const Receiver<T>&... receivers) {
  return detail::wait_fixed(false, receivers...);
}

// As `wait_any`, but a coroutine on a thread running the waiter's executor
// that makes a receiver ready resumes the waiter in place: inside its send
// (or close), which goes on once the waiter suspends again, instead of after
// the sender's own handler has returned. For a waiter whose wake-up is the
// next step of a serial chain; the sender must hold no lock of its own
// around the send.
template <typename... T>
asio::awaitable<void> wait_any_in_place(const Receiver<T>&... receivers) {
  return detail::wait_fixed(true, receivers...);
}

}  // namespace oskavel_rt_core::channel

// The queue receiver: collecting partial answers, the waits (with and
// without a time limit, coroutine and thread) and the close.
#include "oskavel-rt-core/src/session/receiver.h"
#include "oskavel-rt-core/src/async_runtime/spin.h"

#include <algorithm>
#include <string_view>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/detail/throw_error.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "oskavel-rt-core/src/channel/select.h"
#include "oskavel-rt-core/src/runtime/close.h"

namespace oskavel_rt_core::session {

namespace {

// A waiting thread polls before it parks, for a spell learned from its
// waits (see spin.h).
thread_local async_runtime::SpinWindow t_spin;

std::string key_of(const npu::HostBuffer& context) {
  auto b = context.bytes();
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

bool stored_first(std::uint32_t stored_index, const npu::HostBuffer& stored,
                  std::uint32_t event_index, const npu::HostBuffer& event) {
  if (stored_index != event_index) return stored_index < event_index;
  auto a = stored.bytes();
  auto b = event.bytes();
  return !std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end());
}

RawRecvOutcome ended() {
  return RawRecvOutcome{};
}

RawRecvOutcome timed_out() {
  RawRecvOutcome r;
  r.kind = RawRecvOutcome::Kind::TimedOut;
  return r;
}

// A timer that closes a channel when it fires, so that a wait on several
// receivers can also end on time.
asio::awaitable<void> close_when_due(std::shared_ptr<asio::steady_timer> timer,
                                     channel::Sender<std::uint8_t> due_tx) {
  std::error_code ec;
  auto wait = timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  co_await std::move(wait);
  due_tx.reset();
}

asio::awaitable<RawRecvOutcome> receive(QueueReceiver* self, driver::OutputReceiver output_rx,
                                        std::optional<std::chrono::nanoseconds> timeout) {
  auto executor = co_await asio::this_coro::executor;
  std::shared_ptr<asio::steady_timer> timer;
  channel::Receiver<std::uint8_t> due_rx;
  struct CancelTimer {
    std::shared_ptr<asio::steady_timer>& timer;
    ~CancelTimer() {
      if (timer) timer->cancel();
    }
  } cancel_timer{timer};
  if (timeout) {
    timer = std::make_shared<asio::steady_timer>(executor, *timeout);
    auto [due_tx, rx] = channel::bounded<std::uint8_t>(1);
    due_rx = std::move(rx);
    asio::co_spawn(executor, close_when_due(timer, std::move(due_tx)), asio::detached);
  }
  for (;;) {
    auto item = output_rx.try_recv();
    if (item) {
      bool partial = item->has_value() && (*item)->more;
      auto done = self->accept(std::move(*item));
      if (done) co_return std::move(*done);
      // Partial answers give the thread back after each one, so a long
      // stream of them cannot hold it.
      if (partial) {
        auto yield = asio::post(executor, asio::use_awaitable);
        co_await std::move(yield);
      }
      continue;
    }
    if (item.error() == channel::RecvError::Disconnected) co_return ended();
    if (!timeout) {
      auto next = output_rx.async_recv();
      auto got = co_await std::move(next);
      // Cancelled, it took nothing (the answer stays for the next receive)
      // and ends as any cancelled wait of a coroutine does.
      if (!got && got.error() == channel::RecvError::Cancelled)
        asio::detail::throw_error(asio::error::operation_aborted, "recv");
      if (!got) co_return ended();
      bool partial = got->has_value() && (*got)->more;
      auto done = self->accept(std::move(*got));
      if (done) co_return std::move(*done);
      if (partial) {
        auto yield = asio::post(executor, asio::use_awaitable);
        co_await std::move(yield);
      }
      continue;
    }
    if (due_rx.try_recv().error() == channel::RecvError::Disconnected) co_return timed_out();
    auto wait = channel::wait_any(output_rx, due_rx);
    co_await std::move(wait);
  }
}

}  // namespace

QueueReceiver::QueueReceiver(Parts parts)
    : session_id_(parts.session_id),
      metadata_(std::move(parts.metadata)),
      output_rx_(std::move(parts.output_rx)),
      shutdown_tx_(std::move(parts.shutdown_tx)),
      terminated_(std::move(parts.terminated)) {}

std::optional<RawRecvOutcome> QueueReceiver::accept(driver::OutputItem item) {
  if (!item) {
    // The failed request is over: what it collected so far goes.
    RawRecvOutcome failed;
    failed.kind = RawRecvOutcome::Kind::Failed;
    failed.error = std::move(item.error().error);
    pending_.erase(key_of(item.error().context));
    if (item.error().context.len() > 0) failed.context = std::move(item.error().context);
    return failed;
  }
  driver::OutputEvent& event = *item;
  if (event.more) {
    auto& collected = pending_[key_of(event.context)];
    for (auto& [index, buffer] : event.outputs)
      collected.insert_or_assign(index, std::move(buffer));
    return std::nullopt;
  }
  RawRecvOutcome out;
  out.kind = RawRecvOutcome::Kind::Outputs;
  auto found = pending_.find(key_of(event.context));
  if (found == pending_.end()) {
    out.outputs.reserve(event.outputs.size());
    for (auto& [index, buffer] : event.outputs) out.outputs.push_back(std::move(buffer));
  } else {
    // Stored pairs in ascending index, the event's in its order, merged.
    auto stored = std::move(found->second);
    pending_.erase(found);
    out.outputs.reserve(stored.size() + event.outputs.size());
    auto s = stored.begin();
    auto e = event.outputs.begin();
    while (s != stored.end() && e != event.outputs.end()) {
      if (stored_first(s->first, s->second, e->first, e->second)) {
        out.outputs.push_back(std::move(s->second));
        ++s;
      } else {
        out.outputs.push_back(std::move(e->second));
        ++e;
      }
    }
    for (; s != stored.end(); ++s) out.outputs.push_back(std::move(s->second));
    for (; e != event.outputs.end(); ++e) out.outputs.push_back(std::move(e->second));
  }
  out.context = std::move(event.context);
  return out;
}

asio::awaitable<RawRecvOutcome> QueueReceiver::recv_raw(
    std::optional<std::chrono::nanoseconds> timeout) {
  return receive(this, output_rx_, timeout);
}

RawRecvOutcome QueueReceiver::recv_raw_blocking(std::optional<std::chrono::nanoseconds> timeout) {
  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  std::optional<Clock::time_point> deadline;
  if (timeout) deadline = start + *timeout;
  for (;;) {
    auto item = output_rx_.try_recv();
    if (!item && item.error() == channel::RecvError::Empty) {
      // Poll briefly: an answer that comes soon costs no park and wake-up.
      // The channel's flag is polled, not the channel: each look inside
      // takes its lock, and a sender that finds it taken sleeps on it.
      auto now = Clock::now();
      auto limit = std::chrono::nanoseconds::max();
      if (deadline) limit = *deadline - now;
      if (t_spin.spin([&] { return output_rx_.ready(); }, limit)) continue;
      const auto parked_at = now;  // the wait's start
      now = Clock::now();
      if (deadline) {
        if (now >= *deadline) return timed_out();
        item = output_rx_.recv_for(*deadline - now);
        if (!item && item.error() == channel::RecvError::Timeout) return timed_out();
      } else {
        item = output_rx_.recv();
      }
      t_spin.parked(Clock::now() - parked_at);
    }
    if (!item) return ended();
    auto done = accept(std::move(*item));
    if (done) return std::move(*done);
  }
}

asio::awaitable<bool> QueueReceiver::close(QueueReceiver receiver) {
  auto shutdown_tx = std::move(receiver.shutdown_tx_);
  auto terminated = std::move(receiver.terminated_);
  // The output queue goes first: runs waiting for room in it fail their
  // send and give their NPU threads back instead of holding the session.
  { QueueReceiver gone = std::move(receiver); }
  auto closing = close_session(std::move(shutdown_tx), std::move(terminated));
  co_return co_await std::move(closing);
}

}  // namespace oskavel_rt_core::session

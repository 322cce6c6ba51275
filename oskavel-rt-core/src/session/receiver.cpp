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

// A blocking receive waits for a group of answers at once when at least
// this many are to come, answers are at most this far apart, and so many
// at most.
constexpr std::size_t kGroupFrom = 16;
constexpr std::chrono::microseconds kGroupGapMost{250};
constexpr std::size_t kGroupMost = 16;
// The longest wait for a group, before any gap was seen and at all: a
// group that does not come in time is taken as it is.
constexpr std::chrono::microseconds kGroupFirstWait{200};
constexpr std::chrono::microseconds kGroupLongestWait{1000};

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
      termination_tx(std::move(parts.termination_tx)),
      terminated_(std::move(parts.terminated)) {
  if (output_rx_) own_senders_ = output_rx_.sender_count();
}

std::size_t QueueReceiver::group_size() const {
  // Answers still to come: the requests holding a sender of the queue.
  const std::size_t senders = output_rx_.sender_count();
  const std::size_t coming = senders > own_senders_ ? senders - own_senders_ : 0;
  if (coming < kGroupFrom) return 1;
  // Answers far apart cost little to wake for one at a time, and a group of
  // them would hold the first one back for long.
  if (answer_gap_ns_ > std::chrono::nanoseconds(kGroupGapMost).count()) return 1;
  // A quarter of them: the three quarters still in flight keep the workers
  // busy while the group gathers, and each wake-up (the receiver's, paid by
  // the worker whose push completes the group) serves more answers.
  std::size_t group = std::min(coming / 4, kGroupMost);
  // A group never fills more than a quarter of the queue: the answers after
  // it still find room while the receiver takes the group.
  if (auto capacity = output_rx_.capacity()) group = std::min(group, *capacity / 4);
  return std::max<std::size_t>(group, 1);
}

std::chrono::nanoseconds QueueReceiver::group_wait(std::size_t group) const {
  if (answer_gap_ns_ == 0) return kGroupFirstWait;
  // Twice the group's usual time, plus room for one late hop.
  return std::clamp<std::chrono::nanoseconds>(
      std::chrono::nanoseconds(2 * answer_gap_ns_ * static_cast<std::int64_t>(group)) +
          async_runtime::SpinWindow::kWakeUp,
      kGroupFirstWait / 4, kGroupLongestWait);
}

void QueueReceiver::waited_for(std::chrono::nanoseconds waited, std::size_t answers) {
  const std::int64_t gap =
      waited.count() / static_cast<std::int64_t>(std::max<std::size_t>(answers, 1));
  // Follows the answers slowly, as the spin windows do.
  answer_gap_ns_ = answer_gap_ns_ == 0
                       ? std::max<std::int64_t>(1, gap)
                       : std::max<std::int64_t>(1, answer_gap_ns_ + (gap - answer_gap_ns_) / 8);
}

std::optional<RawRecvOutcome> QueueReceiver::accept(driver::OutputItem item) {
  if (!item) {
    // The failed request is over: what it collected so far goes.
    RawRecvOutcome failed;
    failed.kind = RawRecvOutcome::Kind::Failed;
    failed.error = std::move(item.error().error);
    if (!pending_.empty()) pending_.erase(key_of(item.error().context));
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
  // Most answers come whole, with nothing collected: no key is made.
  auto found = pending_.empty() ? pending_.end() : pending_.find(key_of(event.context));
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
      auto now = Clock::now();
      const auto empty_at = now;  // the wait's start
      auto limit = std::chrono::nanoseconds::max();
      if (deadline) limit = *deadline - now;
      if (const std::size_t group = group_size(); group > 1) {
        // Many answers to come: the receiver sleeps until a group of them
        // is queued and takes them one by one after a single wake-up,
        // instead of spinning (a core for the gap between answers) or
        // parking for each (a wake-up paid by the answering thread each).
        if (limit <= std::chrono::nanoseconds::zero()) return timed_out();
        const std::size_t got = output_rx_.wait_queued(group, std::min(limit, group_wait(group)));
        waited_for(Clock::now() - empty_at, got);
        if (got > 0) continue;
      } else {
        // Poll briefly: an answer that comes soon costs no park and wake-up.
        // The channel's flag is polled, not the channel: each look inside
        // takes its lock, and a sender that finds it taken sleeps on it.
        if (t_spin.spin([&] { return output_rx_.ready(); }, limit)) {
          waited_for(Clock::now() - empty_at, 1);
          continue;
        }
      }
      now = Clock::now();
      if (deadline) {
        if (now >= *deadline) return timed_out();
        item = output_rx_.recv_for(*deadline - now);
        if (!item && item.error() == channel::RecvError::Timeout) return timed_out();
      } else {
        item = output_rx_.recv();
      }
      const auto waited = Clock::now() - empty_at;
      t_spin.parked(waited);
      waited_for(waited, 1);
    }
    if (!item) return ended();
    auto done = accept(std::move(*item));
    if (done) return std::move(*done);
  }
}

asio::awaitable<bool> QueueReceiver::close(QueueReceiver receiver) {
  auto termination_tx = std::move(receiver.termination_tx);
  auto terminated = std::move(receiver.terminated_);
  // The output queue goes first: runs waiting for room in it fail their
  // send and give their NPU threads back instead of holding the session.
  {
    QueueReceiver gone = std::move(receiver);
  }
  auto closing = close_session(std::move(termination_tx), std::move(terminated));
  co_return co_await std::move(closing);
}

}  // namespace oskavel_rt_core::session

// Cancelling an awaitable send while it waits (for room in a full channel,
// or at a rendezvous for a receiver): the value comes back and never reaches
// a receiver, and other waiting senders are not robbed of their wake.
#include <algorithm>
#include <atomic>
#include <deque>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>

#include "oskavel-rt-core/src/channel/channel.h"

namespace oskavel_rt_core::channel {
namespace {

using SendOutcome = std::optional<std::expected<void, SendError<int>>>;

asio::awaitable<void> send_one(Sender<int> tx, int value, SendOutcome* out) {
  auto send = tx.async_send(value);
  *out = co_await std::move(send);
}

// A sender of `value` on `io` that `signal` can cancel.
void spawn_send(asio::io_context& io, const Sender<int>& tx, int value,
                asio::cancellation_signal& signal, SendOutcome* out) {
  asio::co_spawn(io, send_one(tx, value, out),
                 asio::bind_cancellation_slot(signal.slot(), asio::detached));
}

std::vector<int> drain(const Receiver<int>& rx) {
  std::vector<int> got;
  while (auto v = rx.try_recv()) got.push_back(*v);
  return got;
}

// A send of 2 left waiting on a channel of `capacity`: for room behind a
// queued 1, or at a rendezvous for a receiver when the capacity is 0.
struct WaitingSend {
  explicit WaitingSend(std::size_t capacity) : channel(bounded<int>(capacity)) {
    if (capacity > 0) {
      EXPECT_TRUE(tx().try_send(1));
    }
    spawn_send(io, tx(), 2, signal, &out);
    io.poll();
    EXPECT_FALSE(out.has_value()) << "the send should wait";
  }
  const Sender<int>& tx() const { return channel.first; }
  const Receiver<int>& rx() const { return channel.second; }
  std::tuple<asio::io_context&, asio::cancellation_signal&, SendOutcome&> parts() {
    return {io, signal, out};
  }

  asio::io_context io;
  std::pair<Sender<int>, Receiver<int>> channel;
  asio::cancellation_signal signal;
  SendOutcome out;
};

TEST(ChannelCancel, AWaitingSendIsWithdrawnWithItsValue) {
  // Capacity 1: waiting for room in a full queue; 0: waiting at a rendezvous
  // for a receiver to take the value.
  for (std::size_t capacity : {std::size_t{1}, std::size_t{0}}) {
    SCOPED_TRACE(capacity);
    WaitingSend w(capacity);
    auto [io, signal, out] = w.parts();  // references into w
    const Receiver<int>& rx = w.rx();
    signal.emit(asio::cancellation_type::terminal);
    io.poll();
    ASSERT_TRUE(out.has_value()) << "the cancelled send should end at once";
    ASSERT_FALSE(*out);
    EXPECT_EQ(out->error().reason, SendFailure::Cancelled);
    EXPECT_EQ(out->error().value, 2);
    // Room again, which wakes the withdrawn sender's waker: the value never
    // shows up.
    EXPECT_EQ(drain(rx), capacity > 0 ? std::vector<int>{1} : std::vector<int>{});
    io.poll();
    EXPECT_TRUE(drain(rx).empty());
  }
}

TEST(ChannelCancel, WakeAndCancelTogetherEitherSendOrGiveBack) {
  // Room arrives and the cancellation follows before the sender runs: the
  // send succeeds or is withdrawn, and the receiver agrees with its outcome.
  for (std::size_t capacity : {std::size_t{0}, std::size_t{1}}) {
    SCOPED_TRACE(capacity);
    WaitingSend w(capacity);
    auto [io, signal, out] = w.parts();  // references into w
    const Receiver<int>& rx = w.rx();
    std::vector<int> got = drain(rx);  // frees room; at a rendezvous takes the value
    signal.emit(asio::cancellation_type::terminal);
    io.poll();
    ASSERT_TRUE(out.has_value());
    std::vector<int> rest = drain(rx);
    got.insert(got.end(), rest.begin(), rest.end());
    const bool arrived = std::find(got.begin(), got.end(), 2) != got.end();
    EXPECT_EQ(arrived, out->has_value());
    if (!*out) {
      EXPECT_EQ(out->error().value, 2);
    }
  }
}

TEST(ChannelCancel, OtherWaitingSendersStillGetTheRoom) {
  asio::io_context io;
  auto [tx, rx] = bounded<int>(1);
  ASSERT_TRUE(tx.try_send(1));
  asio::cancellation_signal first_signal, second_signal;
  SendOutcome first, second;
  spawn_send(io, tx, 2, first_signal, &first);
  spawn_send(io, tx, 3, second_signal, &second);
  io.poll();
  first_signal.emit(asio::cancellation_type::terminal);
  io.poll();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->error().reason, SendFailure::Cancelled);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(drain(rx), std::vector<int>{1});
  io.poll();
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(*second);
  EXPECT_EQ(drain(rx), std::vector<int>{3});
  // Cancelling a send that has completed changes nothing.
  second_signal.emit(asio::cancellation_type::terminal);
  io.poll();
  EXPECT_TRUE(drain(rx).empty());
}

TEST(ChannelCancel, RacingWakesAndCancelsLoseAndDuplicateNothing) {
  // Many senders on a pool of threads wait on a slow receiver; half of them
  // are cancelled at arbitrary moments. Each value is then received exactly
  // once if its send succeeded, and never if it came back or never started.
  constexpr int kSenders = 300;
  for (std::size_t capacity : {std::size_t{0}, std::size_t{2}}) {
    SCOPED_TRACE(capacity);
    asio::thread_pool pool(4);
    std::deque<asio::cancellation_signal> signals(kSenders);
    std::vector<SendOutcome> outs(kSenders);
    std::vector<asio::strand<asio::thread_pool::executor_type>> strands;
    std::vector<int> got;
    {
      auto [tx, rx] = bounded<int>(capacity);
      for (int i = 0; i < kSenders; ++i) {
        strands.push_back(asio::make_strand(pool));
        asio::co_spawn(strands.back(), send_one(tx, i, &outs[i]),
                       asio::bind_cancellation_slot(signals[i].slot(), asio::detached));
      }
      std::thread receiver([&got, rx = std::move(rx)] {
        // Ends once every sender coroutine has finished (their ends are gone).
        while (auto v = rx.recv()) {
          got.push_back(*v);
          std::this_thread::yield();
        }
      });
      tx.reset();
      for (int i = 1; i < kSenders; i += 2) {
        asio::post(strands[i],
                   [&signals, i] { signals[i].emit(asio::cancellation_type::terminal); });
        if (i % 16 == 1) std::this_thread::yield();
      }
      receiver.join();
    }
    pool.join();
    std::vector<int> times(kSenders, 0);
    for (int v : got) ++times[v];
    int sent = 0;
    for (int i = 0; i < kSenders; ++i) {
      SCOPED_TRACE(i);
      if (outs[i] && *outs[i]) {
        ++sent;
        EXPECT_EQ(times[i], 1);
      } else {
        EXPECT_EQ(times[i], 0);
        if (outs[i]) {
          EXPECT_EQ(outs[i]->error().reason, SendFailure::Cancelled);
          EXPECT_EQ(outs[i]->error().value, i);
        }
      }
      if (i % 2 == 0) {
        EXPECT_TRUE(outs[i] && *outs[i]) << "never cancelled, so sent";
      }
    }
    EXPECT_EQ(static_cast<int>(got.size()), sent);
  }
}

}  // namespace
}  // namespace oskavel_rt_core::channel

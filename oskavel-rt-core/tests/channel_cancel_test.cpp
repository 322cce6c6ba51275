// Cancelling an awaitable send while it waits (for room in a full channel,
// or at a rendezvous for a receiver): the value comes back and never reaches
// a receiver, and other waiting senders are not robbed of their wake.
// Cancelling an awaitable receive while it waits: it ends at once and takes
// nothing, so a value sent as the cancellation lands goes to a later receive.
// A cancelled wait leaves its channel also when its coroutine never runs
// again.
#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include "oskavel-rt-core/src/channel/channel.h"
#include "oskavel-rt-core/src/channel/oneshot.h"
#include "oskavel-rt-core/tests/wait_until.h"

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

using RecvOutcome = std::optional<std::expected<int, RecvError>>;
using AwaitRecv = std::function<asio::awaitable<std::expected<int, RecvError>>()>;

asio::awaitable<void> receive_one(AwaitRecv recv, RecvOutcome* out) {
  auto receive = recv();
  *out = co_await std::move(receive);
}

// The channels a receive can wait on, each with a way to send 7 that does
// not block: a rendezvous needs a waiting receiver, so its test sends from a
// thread.
struct RecvCase {
  const char* name;
  std::size_t capacity;  // 0: a rendezvous; 1 with `oneshot`: a oneshot
  bool oneshot;
};
const RecvCase kRecvCases[] = {
    {"rendezvous", 0, false},
    {"buffered", 2, false},
    {"oneshot", 1, true},
};

// One receiver end, channel or oneshot, seen as its awaitable receive and a
// non-blocking one; the sending end as a blocking send.
struct RecvChannel {
  explicit RecvChannel(const RecvCase& c) {
    if (c.oneshot) {
      auto [tx, rx] = oneshot<int>();
      one_tx = std::make_shared<OneshotSender<int>>(std::move(tx));
      one_rx = std::make_shared<OneshotReceiver<int>>(std::move(rx));
    } else {
      std::tie(tx, rx) = bounded<int>(c.capacity);
    }
  }
  AwaitRecv async_recv() const {
    if (one_rx) return [r = one_rx] { return r->async_recv(); };
    return [r = rx] { return r.async_recv(); };
  }
  std::expected<int, RecvError> try_recv() const {
    return one_rx ? one_rx->try_recv() : rx.try_recv();
  }
  bool send(int v) {
    if (one_tx) return static_cast<bool>(std::move(*one_tx).send(v));
    return static_cast<bool>(tx.send(v));
  }

  Sender<int> tx;
  Receiver<int> rx;
  std::shared_ptr<OneshotSender<int>> one_tx;
  std::shared_ptr<OneshotReceiver<int>> one_rx;
};

// A receive on the case's channel, run until it waits, and its cancellation.
struct ParkedReceive {
  explicit ParkedReceive(const RecvCase& c) : ch(c) {
    asio::co_spawn(io, receive_one(ch.async_recv(), &out),
                   asio::bind_cancellation_slot(signal.slot(), asio::detached));
    io.poll();
  }
  void cancel() {
    signal.emit(asio::cancellation_type::terminal);
    io.poll();
  }

  asio::io_context io;
  RecvChannel ch;
  asio::cancellation_signal signal;
  RecvOutcome out;
};

TEST(ChannelCancel, ACancelledReceiveEndsAtOnceAndTakesNothing) {
  for (const RecvCase& c : kRecvCases) {
    SCOPED_TRACE(c.name);
    ParkedReceive p(c);
    ASSERT_FALSE(p.out.has_value()) << "the receive should wait";
    p.cancel();
    ASSERT_TRUE(p.out.has_value()) << "the cancelled receive should end at once";
    ASSERT_FALSE(*p.out);
    EXPECT_EQ(p.out->error(), RecvError::Cancelled);
    if (!c.oneshot && c.capacity == 0) {
      // The withdrawn receiver no longer counts as waiting: no hand-over.
      EXPECT_EQ(p.ch.tx.try_send(7).error().reason, SendFailure::Full);
    }
    // What is sent next goes to the next receive, once.
    std::thread sender([&] { EXPECT_TRUE(p.ch.send(7)); });
    RecvOutcome next;
    p.io.restart();  // it stopped when the first receive ended
    asio::co_spawn(p.io, receive_one(p.ch.async_recv(), &next), asio::detached);
    EXPECT_TRUE(wait_until([&] {
      p.io.poll();
      return next.has_value();
    }));
    if (!next.has_value()) (void)p.ch.try_recv();  // lets a rendezvous sender go
    sender.join();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(*next, 7);
    EXPECT_EQ(p.ch.try_recv().error(), c.oneshot ? RecvError::Disconnected : RecvError::Empty);
  }
}

TEST(ChannelCancel, AValueSentAsTheCancellationLandsStaysQueued) {
  // The send wakes the parked receive, and the cancellation comes before the
  // receive runs again: it ends cancelled and the value waits for the next.
  for (const RecvCase& c : kRecvCases) {
    SCOPED_TRACE(c.name);
    ParkedReceive p(c);
    ASSERT_FALSE(p.out.has_value());
    // A rendezvous hands over to the parked receiver without blocking.
    ASSERT_TRUE(c.oneshot ? std::move(*p.ch.one_tx).send(7) : p.ch.tx.try_send(7));
    p.cancel();
    ASSERT_TRUE(p.out.has_value());
    ASSERT_FALSE(*p.out);
    EXPECT_EQ(p.out->error(), RecvError::Cancelled);
    EXPECT_EQ(p.ch.try_recv(), 7);
  }
}

TEST(ChannelCancel, AWaitDestroyedAfterItsCancellationLeavesTheChannel) {
  // A cancelled wait whose coroutine is destroyed before it runs again (its
  // runtime stopping) must leave the channel: listed, it would count as a
  // waiting receiver and the next wake would reach into its freed frame.
  for (const RecvCase& c : kRecvCases) {
    SCOPED_TRACE(c.name);
    RecvChannel ch(c);
    {
      asio::io_context io;
      asio::cancellation_signal signal;
      RecvOutcome out;
      asio::co_spawn(io, receive_one(ch.async_recv(), &out),
                     asio::bind_cancellation_slot(signal.slot(), asio::detached));
      io.poll();
      // Resumes it through `io`, which is destroyed instead of run.
      signal.emit(asio::cancellation_type::terminal);
      ASSERT_FALSE(out.has_value());
    }
    if (!c.oneshot && c.capacity == 0) {
      EXPECT_EQ(ch.tx.try_send(7).error().reason, SendFailure::Full) << "no receiver waits";
    }
    std::thread sender([&] { EXPECT_TRUE(ch.send(7)); });
    asio::io_context io;
    RecvOutcome next;
    asio::co_spawn(io, receive_one(ch.async_recv(), &next), asio::detached);
    EXPECT_TRUE(wait_until([&] {
      io.poll();
      return next.has_value();
    }));
    if (!next.has_value()) (void)ch.try_recv();  // lets a rendezvous sender go
    sender.join();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(*next, 7);
  }
  // A send waiting for room, likewise: the room's wake passes it by.
  auto [tx, rx] = bounded<int>(1);
  ASSERT_TRUE(tx.try_send(1));
  {
    asio::io_context io;
    asio::cancellation_signal signal;
    SendOutcome out;
    spawn_send(io, tx, 2, signal, &out);
    io.poll();
    signal.emit(asio::cancellation_type::terminal);
    ASSERT_FALSE(out.has_value());
  }
  EXPECT_EQ(drain(rx), std::vector<int>{1});
  EXPECT_TRUE(tx.try_send(3));
  EXPECT_EQ(drain(rx), std::vector<int>{3});
}

TEST(ChannelCancel, ACancelledHandOverLeavesTheOthersInOrder) {
  // Three sends wait at a rendezvous; the middle one is cancelled and takes
  // its value back out of the queue, the others are received in order.
  asio::io_context io;
  auto [tx, rx] = bounded<int>(0);
  std::deque<asio::cancellation_signal> signals(3);
  std::vector<SendOutcome> outs(3);
  for (int i = 0; i < 3; ++i) spawn_send(io, tx, i, signals[i], &outs[i]);
  io.poll();
  signals[1].emit(asio::cancellation_type::terminal);
  io.poll();
  ASSERT_TRUE(outs[1].has_value());
  ASSERT_FALSE(*outs[1]);
  EXPECT_EQ(outs[1]->error().value, 1);
  EXPECT_EQ(drain(rx), (std::vector<int>{0, 2}));
  io.poll();
  for (int i : {0, 2}) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(outs[i].has_value());
    EXPECT_TRUE(*outs[i]);
  }
}

TEST(ChannelCancel, ReceiveOrTimerEndsWithTheTimer) {
  // The awaitable operators cancel the losing branch and wait for it: a
  // receive that waits on through its cancellation would hold the caller
  // until some value came, and then drop it.
  using namespace asio::experimental::awaitable_operators;
  asio::io_context io;
  auto [tx, rx] = bounded<int>(1);
  std::optional<std::size_t> winner;
  auto race = [](Receiver<int> rx, std::optional<std::size_t>* winner) -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    asio::steady_timer timer(ex, std::chrono::milliseconds(1));
    auto recv = rx.async_recv();
    auto wait = timer.async_wait(asio::use_awaitable);
    auto either = std::move(recv) || std::move(wait);
    auto first = co_await std::move(either);
    *winner = first.index();
  };
  asio::co_spawn(io, race(rx, &winner), asio::detached);
  // Bounded: with a receive that waited on, the race would not end.
  io.run_for(std::chrono::seconds(30));
  ASSERT_TRUE(winner.has_value()) << "the race should end with its timer";
  EXPECT_EQ(*winner, 1u);
  ASSERT_TRUE(tx.try_send(7));
  EXPECT_EQ(rx.try_recv(), 7);
}

TEST(ChannelCancel, RacingSendsAndCancelledReceivesLoseAndDuplicateNothing) {
  // Receivers on a pool of threads take values from a sending thread; half
  // of them are cancelled at arbitrary moments. Every value is received
  // exactly once: by a receiver, or (buffered) left queued at the end.
  constexpr int kReceivers = 64;
  constexpr int kValues = 3000;
  for (std::size_t capacity : {std::size_t{0}, std::size_t{2}}) {
    SCOPED_TRACE(capacity);
    asio::thread_pool pool(4);
    std::deque<asio::cancellation_signal> signals(kReceivers);
    std::vector<std::vector<int>> got(kReceivers);
    std::vector<std::optional<RecvError>> ended(kReceivers);
    std::vector<asio::strand<asio::thread_pool::executor_type>> strands;
    auto [tx, rx] = bounded<int>(capacity);
    std::atomic<int> received{0};
    auto receive_all = [](Receiver<int> rx, std::vector<int>* got, std::optional<RecvError>* ended,
                          std::atomic<int>* received) -> asio::awaitable<void> {
      for (;;) {
        auto receive = rx.async_recv();
        auto v = co_await std::move(receive);
        if (!v) {
          *ended = v.error();
          co_return;
        }
        got->push_back(*v);
        received->fetch_add(1, std::memory_order_relaxed);
      }
    };
    for (int i = 0; i < kReceivers; ++i) {
      strands.push_back(asio::make_strand(pool));
      asio::co_spawn(strands.back(), receive_all(rx, &got[i], &ended[i], &received),
                     asio::bind_cancellation_slot(signals[i].slot(), asio::detached));
    }
    // Blocking sends: at a rendezvous each waits for a receiver to take it.
    // The last waits until every cancellation has been emitted, so they land
    // while the channel is open (a fast sender could otherwise end it first
    // and leave none of them anything to cancel).
    std::atomic<int> emitted{0};
    std::thread sender([tx = std::move(tx), &emitted]() mutable {
      for (int v = 0; v < kValues; ++v) {
        if (v == kValues - 1) {
          EXPECT_TRUE(wait_until([&] { return emitted.load() == kReceivers / 2; }));
        }
        EXPECT_TRUE(tx.send(v));
      }
      tx.reset();
    });
    // Cancelled once values flow, with most of them still to come.
    EXPECT_TRUE(wait_until([&] { return received.load() >= kValues / 4; }));
    for (int i = 1; i < kReceivers; i += 2) {
      asio::post(strands[i], [&signals, &emitted, i] {
        signals[i].emit(asio::cancellation_type::terminal);
        emitted.fetch_add(1);
      });
      std::this_thread::yield();
    }
    sender.join();
    pool.join();
    std::vector<int> times(kValues, 0);
    for (const auto& g : got)
      for (int v : g) ++times[v];
    while (auto v = rx.try_recv()) ++times[*v];
    for (int v = 0; v < kValues; ++v) {
      ASSERT_EQ(times[v], 1) << "value " << v;
    }
    int cancelled = 0;
    for (int i = 0; i < kReceivers; ++i) {
      SCOPED_TRACE(i);
      ASSERT_TRUE(ended[i].has_value());
      if (i % 2 == 0) {
        EXPECT_EQ(*ended[i], RecvError::Disconnected) << "never cancelled";
      } else if (*ended[i] == RecvError::Cancelled) {
        ++cancelled;
      } else {
        // Its cancellation came after the channel had closed.
        EXPECT_EQ(*ended[i], RecvError::Disconnected);
      }
    }
    EXPECT_GT(cancelled, 0);
  }
}

}  // namespace
}  // namespace oskavel_rt_core::channel

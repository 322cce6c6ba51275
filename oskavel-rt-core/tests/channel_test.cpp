// Channels: closure seen from both ends, rendezvous hand-over, timed and
// non-blocking receives, waits for groups of values, many producers and consumers without loss,
// senders copied and dropped concurrently, the queue wrapping and growing, selects woken together,
// watches for room, the awaitable ends on Asio, oneshot and the asynchronous semaphore.
#include <atomic>
#include <deque>
#include <functional>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "oskavel-rt-core/src/channel/channel.h"
#include "oskavel-rt-core/src/channel/oneshot.h"
#include "oskavel-rt-core/src/channel/select.h"
#include "oskavel-rt-core/src/channel/semaphore.h"
#include "oskavel-rt-core/tests/wait_until.h"

namespace oskavel_rt_core::channel {
namespace {

using namespace std::chrono_literals;

TEST(Channel, ReceiverSeesClosureOnlyAfterLastSenderAndDrain) {
  auto [tx, rx] = unbounded<int>();
  auto tx2 = tx;
  ASSERT_TRUE(tx.send(1));
  tx.reset();
  EXPECT_EQ(rx.try_recv().value(), 1);
  EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);  // tx2 still alive
  ASSERT_TRUE(tx2.send(2));
  tx2.reset();
  EXPECT_EQ(rx.recv().value(), 2);  // queued values survive the close
  EXPECT_EQ(rx.recv().error(), RecvError::Disconnected);
  EXPECT_EQ(rx.try_recv().error(), RecvError::Disconnected);
}

TEST(Channel, SendFailsAndReturnsValueWhenNoReceiverLeft) {
  for (std::optional<std::size_t> cap :
       {std::optional<std::size_t>{}, std::optional<std::size_t>{0},
        std::optional<std::size_t>{3}}) {
    auto [tx, rx] = make_channel<std::unique_ptr<int>>(cap);
    auto rx2 = rx;
    rx.reset();
    rx2.reset();
    auto r = tx.send(std::make_unique<int>(7));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().reason, SendFailure::Disconnected);
    EXPECT_EQ(*r.error().value, 7);
    EXPECT_EQ(tx.try_send(std::make_unique<int>(8)).error().reason, SendFailure::Disconnected);
  }
}

TEST(Channel, BoundedBlocksWhenFullAndWakesOnReceive) {
  auto [tx, rx] = bounded<int>(2);
  ASSERT_TRUE(tx.send(1));
  ASSERT_TRUE(tx.send(2));
  EXPECT_EQ(tx.try_send(3).error().reason, SendFailure::Full);
  std::atomic<bool> sent{false};
  std::thread t([&, tx = tx] {
    ASSERT_TRUE(tx.send(3));
    sent = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(sent.load());
  EXPECT_EQ(rx.recv().value(), 1);
  t.join();
  EXPECT_TRUE(sent.load());
  EXPECT_EQ(rx.recv().value(), 2);
  EXPECT_EQ(rx.recv().value(), 3);
}

TEST(Channel, BlockedBoundedSenderFailsWhenReceiverGoes) {
  auto [tx, rx] = bounded<int>(1);
  ASSERT_TRUE(tx.send(1));
  std::thread t([&, tx = tx] {
    auto r = tx.send(2);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().value, 2);
  });
  std::this_thread::sleep_for(10ms);
  rx.reset();
  t.join();
}

TEST(Channel, RendezvousHandsOverOnlyToAWaitingReceiver) {
  auto [tx, rx] = bounded<int>(0);
  EXPECT_EQ(tx.try_send(1).error().reason, SendFailure::Full);  // nobody waits
  std::atomic<bool> done{false};
  std::thread sender([&, tx = tx] {
    ASSERT_TRUE(tx.send(5));  // returns only once taken
    done = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(done.load());
  EXPECT_EQ(rx.recv().value(), 5);
  sender.join();
  EXPECT_TRUE(done.load());

  std::thread receiver([&, rx = rx] { EXPECT_EQ(rx.recv().value(), 9); });
  while (!tx.try_send(9)) std::this_thread::yield();  // succeeds once the receiver waits
  receiver.join();

  // A sender left waiting gets its value back when the receivers go.
  std::thread late([&, tx = tx] { EXPECT_EQ(tx.send(11).error().value, 11); });
  std::this_thread::sleep_for(10ms);
  rx.reset();
  late.join();
}

TEST(Channel, TimedReceive) {
  auto [tx, rx] = unbounded<int>();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(rx.recv_for(20ms).error(), RecvError::Timeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
  std::thread t([&, tx = tx] {
    std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(tx.send(4));
  });
  EXPECT_EQ(rx.recv_for(10s).value(), 4);
  t.join();
  tx.reset();
  EXPECT_EQ(rx.recv_for(10s).error(), RecvError::Disconnected);
}

// A wait for a group of values ends once the group is queued, once no
// sender is left, or when its time is over, and takes nothing. It never
// waits for more than a full queue: the senders of the rest would wait for
// room, and both sides would stall until the time ran out.
TEST(Channel, AWaitForAGroupEndsWithTheGroupTheCloseOrTheTime) {
  struct Case {
    const char* what;
    std::optional<std::size_t> capacity;
    int queued;
    std::size_t group;
    bool closed;
    std::size_t expect;
    bool times_out;
  };
  const Case cases[] = {
      {"the group queued already", 8, 3, 3, false, 3, false},
      {"more queued than asked for", 8, 5, 2, false, 5, false},
      {"fewer: the time runs out", 8, 2, 4, false, 2, true},
      {"an empty unbounded queue", std::nullopt, 0, 4, false, 0, true},
      {"no sender left", 8, 1, 4, true, 1, false},
      {"a group larger than the queue", 2, 2, 5, false, 2, false},
      {"a group of none is one", 4, 1, 0, false, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto [tx, rx] = make_channel<int>(c.capacity);
    for (int i = 0; i < c.queued; ++i) ASSERT_TRUE(tx.try_send(int{i}));
    if (c.closed) tx.reset();
    const auto timeout = c.times_out ? 20ms : 30s;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(rx.wait_queued(c.group, timeout), c.expect);
    const auto took = std::chrono::steady_clock::now() - start;
    if (c.times_out)
      EXPECT_GE(took, 20ms);
    else
      EXPECT_LT(took, 10s);
    for (int i = 0; i < c.queued; ++i) EXPECT_EQ(rx.try_recv().value(), i);
  }
}

// A receiver that waits for groups while a sender feeds it one value at a
// time (with pauses) gets every value in order, each group woken by the
// push that completes it, and the last, smaller group by the sender's end.
// A lost wake-up shows as a group that waited its time out.
TEST(Channel, GroupsWokenByTheirLastPushAndByTheClose) {
  constexpr int kValues = 42;
  constexpr std::size_t kGroup = 4;
  auto [tx, rx] = bounded<int>(16);
  std::thread producer([tx = std::move(tx)]() mutable {
    for (int i = 0; i < kValues; ++i) {
      ASSERT_TRUE(tx.send(int{i}));
      std::this_thread::sleep_for(std::chrono::microseconds(100 * (i % 3)));
    }
    std::this_thread::sleep_for(2ms);
    tx.reset();
  });
  int next = 0;
  for (;;) {
    const std::size_t queued = rx.wait_queued(kGroup, 10s);
    if (queued == 0) break;
    if (kValues - next >= static_cast<int>(kGroup)) {
      EXPECT_GE(queued, kGroup);
    }
    for (std::size_t i = 0; i < queued; ++i) EXPECT_EQ(rx.try_recv().value(), next++);
  }
  producer.join();
  EXPECT_EQ(next, kValues);
  EXPECT_EQ(rx.try_recv().error(), RecvError::Disconnected);
}

// Every value reaches exactly one receiver, whatever the interleaving; a
// lost wake-up shows as a hang (the test's deadline) or a missing value.
TEST(Channel, ManyProducersManyConsumersLoseNothing) {
  for (std::optional<std::size_t> cap :
       {std::optional<std::size_t>{}, std::optional<std::size_t>{0},
        std::optional<std::size_t>{4}}) {
    constexpr int kProducers = 4, kConsumers = 3, kEach = 2000;
    auto [tx, rx] = make_channel<int>(cap);
    std::vector<std::thread> threads;
    std::mutex seen_mutex;
    std::vector<int> seen;
    for (int p = 0; p < kProducers; ++p)
      threads.emplace_back([p, tx = tx] {
        for (int i = 0; i < kEach; ++i) ASSERT_TRUE(tx.send(p * kEach + i));
      });
    for (int c = 0; c < kConsumers; ++c)
      threads.emplace_back([&, c, rx = rx] {
        std::vector<int> mine;
        for (;;) {
          auto v = c == 0 ? rx.recv_for(1ms) : rx.recv();
          if (!v) {
            if (v.error() == RecvError::Disconnected) break;
            continue;
          }
          mine.push_back(*v);
        }
        std::lock_guard lock(seen_mutex);
        seen.insert(seen.end(), mine.begin(), mine.end());
      });
    tx.reset();
    rx.reset();
    for (auto& t : threads) t.join();
    std::sort(seen.begin(), seen.end());
    std::vector<int> expected(kProducers * kEach);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(seen, expected);
  }
}

// The lock-free readiness flag says what a receive would find: a value, or
// no sender left. A flag that lags behind a change of the queue makes a
// polling receiver spin on a value it cannot see, or take the lock for one
// that is gone.
// Threads blocked on a channel are woken only by the change they wait for,
// made here by calls that never block: each value sent wakes a blocked
// receiver, each value taken the blocked senders. A change that skips its
// wake-up while someone waits leaves that thread blocked (the test's bound
// fails instead of hanging; a timed receive's own limit is far longer).
TEST(Channel, BlockedThreadsAreWokenByTheChangeTheyWaitFor) {
  constexpr int kThreads = 3;
  enum class Waits { Recv, RecvFor, Room, Pop };
  struct Case {
    const char* name;
    Waits waits;
    std::optional<std::size_t> capacity;
  };
  for (const Case& c : {Case{"receive", Waits::Recv, std::nullopt},
                        Case{"timed receive", Waits::RecvFor, std::size_t{8}},
                        Case{"send for room", Waits::Room, std::size_t{1}},
                        Case{"send at a rendezvous", Waits::Pop, std::size_t{0}}}) {
    SCOPED_TRACE(c.name);
    auto [tx, rx] = make_channel<int>(c.capacity);
    const bool sending = c.waits == Waits::Room || c.waits == Waits::Pop;
    if (c.waits == Waits::Room) {
      ASSERT_TRUE(tx.try_send(-1));  // full
    }
    std::atomic<int> done{0};
    std::vector<int> got(kThreads, -2);
    std::vector<std::thread> threads;
    // Each thread holds only its own end: dropping this test's other end
    // frees it should the wake-up never come.
    for (int i = 0; i < kThreads; ++i) {
      if (sending) {
        threads.emplace_back([&, i, tx = tx] {
          EXPECT_TRUE(tx.send(int{i}));
          ++done;
        });
      } else {
        threads.emplace_back([&, i, rx = rx] {
          auto v = c.waits == Waits::Recv ? rx.recv() : rx.recv_for(std::chrono::hours(1));
          got[i] = v.value_or(-3);
          ++done;
        });
      }
    }
    std::this_thread::sleep_for(20ms);  // most likely all blocked by now
    // One value at a time, each after the last one's thread has ended: the
    // threads still blocked are then one fewer each time, down to one.
    std::multiset<int> taken;
    const bool all = wait_until(
        [&] {
          const int moved = static_cast<int>(taken.size());
          if (done.load() == moved && moved < kThreads) {
            if (sending) {
              if (auto v = rx.try_recv()) taken.insert(*v);
            } else if (tx.try_send(int{moved})) {
              taken.insert(moved);
            }
          }
          return done.load() == kThreads;
        },
        std::chrono::seconds(30));
    EXPECT_TRUE(all) << done.load() << " of " << kThreads << " threads woken";
    if (!all) {
      // Frees what is still blocked, so the threads can be joined.
      if (sending)
        rx.reset();
      else
        tx.reset();
    }
    for (auto& t : threads) t.join();
    if (!sending) {
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, (std::vector<int>{0, 1, 2}));
    }
  }
}

TEST(Channel, ReadyFollowsWhatAReceiveWouldFind) {
  using Step = std::function<void(Sender<int>&, Sender<int>&, Receiver<int>&)>;
  struct Case {
    const char* name;
    std::vector<Step> steps;
    bool ready;
  };
  auto send = [](int n) {
    return [n](Sender<int>& tx, Sender<int>&, Receiver<int>&) {
      for (int i = 0; i < n; ++i) ASSERT_TRUE(tx.send(i));
    };
  };
  auto recv = [](int n) {
    return [n](Sender<int>&, Sender<int>&, Receiver<int>& rx) {
      for (int i = 0; i < n; ++i) ASSERT_TRUE(rx.try_recv());
    };
  };
  Step drop_one = [](Sender<int>& tx, Sender<int>&, Receiver<int>&) { tx.reset(); };
  Step drop_both = [](Sender<int>& tx, Sender<int>& tx2, Receiver<int>&) {
    tx.reset();
    tx2.reset();
  };
  Step look = [](Sender<int>&, Sender<int>&, Receiver<int>& rx) {
    EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
  };
  const Case cases[] = {
      {"fresh", {}, false},
      {"empty after a look", {look}, false},
      {"one value", {send(1)}, true},
      {"one of two taken", {send(2), recv(1)}, true},
      {"all taken", {send(2), recv(2)}, false},
      {"a sender of two gone", {drop_one}, false},
      {"every sender gone", {drop_both}, true},
      {"every sender gone, a value left", {send(1), drop_both}, true},
      {"every sender gone, all taken", {send(1), drop_both, recv(1)}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [tx, rx] = bounded<int>(4);
    auto tx2 = tx;
    for (const auto& step : c.steps) step(tx, tx2, rx);
    EXPECT_EQ(rx.ready(), c.ready);
  }

  // A rendezvous value is queued while its sender waits, and taken back
  // when the receiving side closes.
  auto [tx, rx] = bounded<int>(0);
  std::thread sender(
      [tx = tx] { EXPECT_EQ(tx.send(3).error().reason, SendFailure::Disconnected); });
  EXPECT_TRUE(wait_until([&] { return rx.ready(); }));
  rx.close();
  sender.join();
  EXPECT_FALSE(rx.ready());
}

// A receiver that polls only the flag, taking the lock once it is set, gets
// every value and sees the close: a change the flag misses hangs it (the
// deadline fails the test instead).
TEST(Channel, ReceiverPollingTheReadyFlagGetsEverything) {
  for (std::optional<std::size_t> cap :
       {std::optional<std::size_t>{}, std::optional<std::size_t>{1},
        std::optional<std::size_t>{4}}) {
    constexpr int kValues = 5000;
    auto [tx, rx] = make_channel<int>(cap);
    std::thread producer([tx = std::move(tx)]() mutable {
      for (int i = 0; i < kValues; ++i) {
        ASSERT_TRUE(tx.send(i));
        // Now and then a pause, so the receiver finds the queue empty.
        if (i % 97 == 0) std::this_thread::sleep_for(std::chrono::microseconds(i % 5 * 20));
      }
      // The close comes once the receiver has drained the queue: it sees it
      // through the flag alone.
      std::this_thread::sleep_for(1ms);
      tx.reset();
    });
    int next = 0;
    bool closed = false;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!closed && std::chrono::steady_clock::now() < deadline) {
      if (!rx.ready()) continue;
      auto v = rx.try_recv();
      if (v) {
        EXPECT_EQ(*v, next);
        ++next;
      } else {
        closed = v.error() == RecvError::Disconnected;
      }
    }
    producer.join();
    EXPECT_TRUE(closed);
    EXPECT_EQ(next, kValues);
  }
}

asio::awaitable<void> produce(Sender<int> tx, int from, int count) {
  for (int i = 0; i < count; ++i) {
    auto r = co_await tx.async_send(from + i);
    EXPECT_TRUE(r);
  }
}

asio::awaitable<void> consume(Receiver<int> rx, std::vector<int>* out) {
  for (;;) {
    auto v = co_await rx.async_recv();
    if (!v) co_return;
    out->push_back(*v);
  }
}

TEST(Channel, ValuesKeepTheirOrderWhileTheQueueWrapsAndGrows) {
  // Sends and receives in uneven batches make the queue wrap around and grow
  // while it holds values; heap-holding values show a slot moved or
  // destroyed twice.
  for (std::optional<std::size_t> capacity :
       {std::optional<std::size_t>{}, std::optional<std::size_t>{3},
        std::optional<std::size_t>{20}}) {
    SCOPED_TRACE(capacity.value_or(0));
    auto [tx, rx] = make_channel<std::string>(capacity);
    auto value = [](int i) { return std::to_string(i) + std::string(24, 'v'); };
    std::deque<std::string> expected;
    int next = 0;
    for (int round = 0; round < 300; ++round) {
      const int sends = round % 7 + (round / 50) % 3 * 4;
      for (int i = 0; i < sends; ++i) {
        auto sent = tx.try_send(value(next));
        if (!sent) {
          ASSERT_EQ(sent.error().reason, SendFailure::Full);
          ASSERT_EQ(expected.size(), capacity.value_or(0));
          break;
        }
        expected.push_back(value(next++));
      }
      ASSERT_EQ(tx.len(), expected.size());
      const int receives = (round * 5) % 6;
      for (int i = 0; i < receives && !expected.empty(); ++i) {
        ASSERT_EQ(rx.try_recv(), expected.front());
        expected.pop_front();
      }
    }
    while (!expected.empty()) {
      ASSERT_EQ(rx.try_recv(), expected.front());
      expected.pop_front();
    }
    EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
  }
}

// A move-only value that counts its moves: large values (a run's events)
// cross the channels on every step of a run, and each move costs about as
// much as the queueing itself.
struct Counted {
  int id = 0;
  int moves = 0;
  explicit Counted(int i) : id(i) {}
  Counted(Counted&& o) noexcept : id(o.id), moves(o.moves + 1) { o.id = -1; }
  Counted& operator=(Counted&& o) noexcept {
    id = o.id;
    moves = o.moves + 1;
    o.id = -1;
    return *this;
  }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
};

TEST(Channel, AValueIsMovedIntoTheQueueAndOutOfItOnly) {
  // Handed to the send by value (one move), built in its slot (one), moved
  // into the receive's result (one); a send refused gives its value back
  // moved into the error and out with it alone.
  struct Case {
    const char* what;
    bool blocking_send;
    int receive;  // 0 recv, 1 try_recv, 2 recv_for
  };
  const Case cases[] = {
      {"send, recv", true, 0}, {"try_send, try_recv", false, 1}, {"send, recv_for", true, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto [tx, rx] = bounded<Counted>(4);
    for (int i = 0; i < 6; ++i) {  // the queue wraps: slots are reused
      Counted value(i);
      ASSERT_TRUE(c.blocking_send ? tx.send(std::move(value)) : tx.try_send(std::move(value)));
      auto got = c.receive == 0   ? rx.recv()
                 : c.receive == 1 ? rx.try_recv()
                                  : rx.recv_for(std::chrono::seconds(1));
      ASSERT_TRUE(got);
      EXPECT_EQ(got->id, i);
      EXPECT_LE(got->moves, 3);
    }
  }
  auto [tx, rx] = bounded<Counted>(1);
  ASSERT_TRUE(tx.try_send(Counted(1)));
  auto refused = tx.try_send(Counted(2));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().reason, SendFailure::Full);
  EXPECT_EQ(refused.error().value.id, 2);
  EXPECT_LE(refused.error().value.moves, 3);
  rx.reset();
  auto closed = tx.send(Counted(3));
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().reason, SendFailure::Disconnected);
  EXPECT_EQ(closed.error().value.id, 3);
  EXPECT_LE(closed.error().value.moves, 3);
}

asio::awaitable<void> select_once(Receiver<int> a, Receiver<int> b, int* woken) {
  auto wait = wait_any(a, b);
  co_await std::move(wait);
  ++*woken;
}

TEST(Channel, EverySelectWaitingOnAChannelWakesWithItsValue) {
  // A value wakes every select waiting on its channel (they take nothing),
  // a few or more than are taken out in place; the next round finds the
  // channels' lists as good as new.
  for (int selects : {1, 4, 6}) {
    SCOPED_TRACE(selects);
    asio::io_context io;
    auto [tx, rx] = unbounded<int>();
    auto [other_tx, other_rx] = unbounded<int>();
    for (int round = 0; round < 2; ++round) {
      int woken = 0;
      for (int i = 0; i < selects; ++i)
        asio::co_spawn(io, select_once(rx, other_rx, &woken), asio::detached);
      io.restart();
      io.poll();
      ASSERT_EQ(woken, 0);
      ASSERT_TRUE(tx.try_send(round));
      io.poll();
      EXPECT_EQ(woken, selects);
      EXPECT_EQ(rx.try_recv(), round);
    }
  }
}

// Counts its wakes.
class CountingWaiter final : public detail::SelectWaiter {
 public:
  int wakes = 0;

 private:
  void on_wake() override { ++wakes; }
};

TEST(Channel, ARoomWatchWakesOnceItsRoomIsFreeOrSendsAreRefused) {
  // A queue of 4, full: a watch for `room` slots is woken by the pop that
  // frees the `room`th (none before it), or by the end of receiving; a
  // room beyond the queue's size waits for an empty queue.
  struct Case {
    std::size_t room;
    int pops_before_wake;  // -1: woken only by the end
    const char* end;       // "close", "drop" or nullptr
  };
  for (const Case c : {Case{1, 1, nullptr}, Case{3, 3, nullptr}, Case{9, 4, nullptr},
                       Case{2, -1, "close"}, Case{4, -1, "drop"}}) {
    SCOPED_TRACE(testing::Message() << c.room << (c.end ? c.end : ""));
    auto [tx, rx] = bounded<int>(4);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(tx.try_send(i));
    auto waiter = std::make_shared<CountingWaiter>();
    ASSERT_TRUE(tx.watch_room(waiter, c.room));
    const int pops = c.pops_before_wake < 0 ? 1 : c.pops_before_wake;
    for (int i = 0; i < pops; ++i) {
      EXPECT_EQ(waiter->wakes, 0) << "woken after " << i << " pops";
      EXPECT_EQ(rx.try_recv(), i);
    }
    if (c.end == nullptr) {
      EXPECT_EQ(waiter->wakes, 1);
    } else {
      EXPECT_EQ(waiter->wakes, 0);
      if (std::string_view(c.end) == "close")
        rx.close();
      else
        rx.reset();
      EXPECT_EQ(waiter->wakes, 1);
    }
    // Taken off the channel once woken: further pops and the end wake it no more.
    while (rx && rx.try_recv()) {
    }
    if (rx) rx.reset();
    EXPECT_EQ(waiter->wakes, 1);
  }
  // The room is there already, or sends are refused: nothing to wait for.
  auto waiter = std::make_shared<CountingWaiter>();
  auto [tx, rx] = bounded<int>(4);
  ASSERT_TRUE(tx.try_send(1));
  EXPECT_FALSE(tx.watch_room(waiter, 3));
  EXPECT_TRUE(tx.watch_room(waiter, 4));
  auto [unbounded_tx, unbounded_rx] = unbounded<int>();
  EXPECT_FALSE(unbounded_tx.watch_room(waiter, 1));
  auto [rendezvous_tx, rendezvous_rx] = bounded<int>(0);
  EXPECT_FALSE(rendezvous_tx.watch_room(waiter, 1));
  rx.close();
  EXPECT_FALSE(tx.watch_room(std::make_shared<CountingWaiter>(), 1));
  EXPECT_EQ(waiter->wakes, 1);
}

TEST(Channel, AwaitableEndsOnAsio) {
  for (std::size_t cap : {std::size_t{0}, std::size_t{1}, std::size_t{8}}) {
    asio::io_context io;
    std::vector<int> got;
    {
      auto [tx, rx] = bounded<int>(cap);
      asio::co_spawn(io, consume(rx, &got), asio::detached);
      asio::co_spawn(io, produce(tx, 0, 100), asio::detached);
      asio::co_spawn(io, produce(tx, 100, 100), asio::detached);
    }
    io.run();  // ends once both producers finished and the consumer saw the close
    std::sort(got.begin(), got.end());
    ASSERT_EQ(got.size(), 200u) << "capacity " << cap;
    EXPECT_EQ(got.front(), 0);
    EXPECT_EQ(got.back(), 199);
  }
}

TEST(Channel, AwaitableReceiveFedFromPlainThreads) {
  asio::io_context io;
  std::vector<int> got;
  auto [tx, rx] = unbounded<int>();
  asio::co_spawn(io, consume(std::move(rx), &got), asio::detached);
  auto work = asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });
  std::vector<std::thread> producers;
  for (int p = 0; p < 3; ++p)
    producers.emplace_back([p, tx = tx] {
      for (int i = 0; i < 500; ++i) ASSERT_TRUE(tx.send(p * 500 + i));
    });
  for (auto& t : producers) t.join();
  tx.reset();
  work.reset();
  runner.join();
  EXPECT_EQ(got.size(), 1500u);
}

// Senders copied and dropped on many threads at once (the count is kept
// without the lock): a receiver never sees the channel closed while one is
// left, and the last one to go wakes it however it waits. A close seen early
// shows as missing values; a lost wake-up as a timed-out receive or the
// deadline.
TEST(Channel, SendersComingAndGoingCloseTheChannelOnlyWithTheLast) {
  enum class Wait { Timed, Awaited, PollingTheFlag };
  constexpr int kThreads = 4, kEach = 20, kRounds = 150;
  for (Wait wait : {Wait::Timed, Wait::Awaited, Wait::PollingTheFlag}) {
    SCOPED_TRACE(static_cast<int>(wait));
    for (int round = 0; round < kRounds; ++round) {
      auto [tx, rx] = unbounded<int>();
      std::vector<int> got;
      std::atomic<bool> closed{false};
      std::atomic<bool> give_up{false};
      bool timed_out = false;
      asio::io_context io;
      std::thread receiver;
      if (wait == Wait::Awaited) {
        asio::co_spawn(io, consume(std::move(rx), &got),
                       [&](std::exception_ptr) { closed.store(true); });
        receiver = std::thread([&] { io.run(); });
      } else {
        receiver = std::thread([&, rx = std::move(rx)] {
          while (!give_up.load()) {
            if (wait == Wait::PollingTheFlag && !rx.ready()) continue;
            auto v = wait == Wait::Timed ? rx.recv_for(20s) : rx.try_recv();
            if (v) {
              got.push_back(*v);
            } else if (v.error() == RecvError::Disconnected) {
              break;
            } else if (v.error() == RecvError::Timeout) {
              timed_out = true;
              break;
            }
          }
          closed.store(true);
        });
      }
      std::vector<std::thread> senders;
      for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([mine = tx] {
          for (int i = 0; i < kEach; ++i) {
            Sender<int> copy = mine;
            ASSERT_TRUE(copy.send(i));
          }
        });
      tx.reset();
      for (auto& t : senders) t.join();
      const bool ended = wait_until([&] { return closed.load(); });
      if (!ended) {
        give_up.store(true);
        io.stop();
      }
      receiver.join();
      ASSERT_TRUE(ended) << "round " << round;
      ASSERT_FALSE(timed_out) << "round " << round;
      ASSERT_EQ(got.size(), std::size_t{kThreads * kEach}) << "round " << round;
    }
  }
}

TEST(Oneshot, DeliversOnceOrReportsClosure) {
  {
    auto [tx, rx] = oneshot<std::string>();
    ASSERT_TRUE(std::move(tx).send("done"));
    EXPECT_EQ(rx.recv().value(), "done");
    EXPECT_EQ(rx.recv().error(), RecvError::Disconnected);
  }
  {
    auto [tx, rx] = oneshot<int>();
    {
      auto dropped = std::move(tx);
    }
    EXPECT_EQ(rx.recv().error(), RecvError::Disconnected);
  }
  {
    auto [tx, rx] = oneshot<int>();
    rx.reset();
    EXPECT_TRUE(tx.is_closed());
    EXPECT_EQ(std::move(tx).send(3).error().value, 3);
  }
}

asio::awaitable<void> take_permit(AsyncSemaphore* sem, std::atomic<int>* taken) {
  bool ok = co_await sem->acquire();  // g++ 12: no co_await inside a condition
  if (ok) ++*taken;
}

TEST(AsyncSemaphore, WaitersResumeAsPermitsArriveAndFailOnClose) {
  asio::io_context io;
  AsyncSemaphore sem(1);
  std::atomic<int> taken{0};
  for (int i = 0; i < 3; ++i) asio::co_spawn(io, take_permit(&sem, &taken), asio::detached);
  io.poll();  // parked coroutines keep the context busy: run only what is ready
  EXPECT_EQ(taken.load(), 1);
  io.restart();
  sem.add_permits(1);
  io.poll();
  EXPECT_EQ(taken.load(), 2);
  io.restart();
  sem.close();
  io.poll();  // the last waiter resumes with failure
  EXPECT_EQ(taken.load(), 2);
  EXPECT_EQ(sem.try_acquire(), AsyncSemaphore::TryAcquire::Closed);
  AsyncSemaphore gate(0);
  gate.add_permits(AsyncSemaphore::kMaxPermits);
  gate.add_permits(AsyncSemaphore::kMaxPermits);
  EXPECT_EQ(gate.available(), AsyncSemaphore::kMaxPermits);
}

}  // namespace
}  // namespace oskavel_rt_core::channel

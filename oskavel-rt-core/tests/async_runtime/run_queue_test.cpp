// The workers' run queue: a post that races with workers going to sleep is
// still run, a burst of posts finds a worker each, timers fire whether the workers are parked or busy, handlers
// dispatched on a worker run at once, strands over it serialise.
#include "oskavel-rt-core/src/async_runtime/async_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include <asio/dispatch.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include "oskavel-rt-core/src/async_runtime/run_queue.h"
#include "oskavel-rt-core/src/async_runtime/spin.h"
#include "oskavel-rt-core/tests/wait_until.h"

namespace oskavel_rt_core::async_runtime {
namespace {

using namespace std::chrono_literals;

// Busy-waits about `us` microseconds (no sleep: the pause must be able to
// end inside a worker's spin spell or its way to parking).
void pause_for(std::chrono::microseconds us) {
  auto end = std::chrono::steady_clock::now() + us;
  while (std::chrono::steady_clock::now() < end) cpu_relax();
}

struct RaceCase {
  std::size_t workers;
  int posters;
  std::chrono::microseconds longest_pause;  // random pause before each post
  bool ticking = false;  // a timer fires all along: workers poll and wait in the reactor
};

// A timer that fires every few microseconds until stopped.
class Ticker {
 public:
  explicit Ticker(const asio::any_io_executor& ex) : timer_(ex) { arm(); }
  ~Ticker() {
    stop_ = true;
    EXPECT_TRUE(wait_until([&] { return done_.load(); }, 10s));
  }

 private:
  void arm() {
    timer_.expires_after(20us);
    timer_.async_wait([this](std::error_code ec) {
      if (!ec && !stop_.load())
        arm();
      else
        done_ = true;
    });
  }
  asio::steady_timer timer_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
};

// Keeps a runtime's only worker in one task until released (at the latest
// when this goes), so that a helper alone takes what is queued.
class BusyWorker {
 public:
  explicit BusyWorker(const asio::any_io_executor& ex) : state_(std::make_shared<State>()) {
    asio::post(ex, [s = state_] {
      s->blocked = true;
      while (!s->released.load()) cpu_relax();
    });
  }
  ~BusyWorker() { release(); }
  // Whether the worker took the task within the deadline.
  bool blocked() const {
    return wait_until([&] { return state_->blocked.load(); }, 10s);
  }
  void release() { state_->released = true; }

 private:
  struct State {
    std::atomic<bool> released{false};
    std::atomic<bool> blocked{false};
  };
  std::shared_ptr<State> state_;  // shared with the task, which may outlive this
};

// Posters each post one handler, wait for it to run, pause a random time
// and post again: the pauses land the posts on workers that run, spin, are
// on their way to parking or are parked. A lost wake-up leaves a handler
// queued with nobody to run it; the bounded wait then fails.
TEST(RunQueue, APostRacingWithParkingWorkersIsRun) {
  const RaceCase cases[] = {
      {1, 1, 2us}, {1, 1, 120us}, {2, 1, 120us}, {4, 1, 120us}, {4, 3, 120us}, {2, 2, 2us},
  };
  for (const RaceCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.workers << " workers, " << c.posters << " posters, "
                 << c.longest_pause.count() << " us" << (c.ticking ? ", ticking" : ""));
    auto rt = AsyncRuntime::start({.name = "race", .worker_threads = c.workers});
    auto ex = rt->executor();
    std::optional<Ticker> ticker;
    if (c.ticking) ticker.emplace(ex);
    std::atomic<int> lost{0};
    std::vector<std::thread> posters;
    for (int p = 0; p < c.posters; ++p) {
      posters.emplace_back([&, p] {
        std::mt19937 rng(1234 + p);
        std::uniform_int_distribution<long> pause(0, c.longest_pause.count());
        for (int i = 0; i < 400 && lost.load() == 0; ++i) {
          auto ran = std::make_shared<std::atomic<bool>>(false);
          asio::post(ex, [ran] { ran->store(true); });
          if (!wait_until([&] { return ran->load(); }, 10s)) ++lost;
          pause_for(std::chrono::microseconds(pause(rng)));
        }
      });
    }
    for (auto& t : posters) t.join();
    EXPECT_EQ(lost.load(), 0);
    ticker.reset();
    rt->shutdown();
  }
}

struct BurstCase {
  std::size_t workers;
  int burst;  // handlers posted back to back, each held until all have started
  std::chrono::microseconds longest_pause;
};

// Bursts of handlers that can only finish together (a blocked task: user
// code, a slow callback), posted back to back from outside while the
// workers of the last burst go back to parking. A post that finds a worker
// searching wakes nobody; that worker then owes the next wake-up even when
// it finds the work only at its last look before parking. Otherwise the
// rest of the burst stays queued behind the one it took, while the other
// workers sleep: the handlers give up at their deadline and the burst fails.
TEST(RunQueue, EveryHandlerOfABurstFindsAWorker) {
  const BurstCase cases[] = {
      {2, 2, 3us}, {3, 2, 20us}, {4, 3, 3us}, {4, 4, 20us}, {8, 6, 3us},
  };
  for (const BurstCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.workers << " workers, bursts of " << c.burst << ", "
                                    << c.longest_pause.count() << " us");
    auto rt = AsyncRuntime::start({.name = "burst", .worker_threads = c.workers});
    auto ex = rt->executor();
    std::mt19937 rng(4321);
    std::uniform_int_distribution<long> pause(0, c.longest_pause.count());
    int failed = 0;
    for (int round = 0; round < 2000 && failed == 0; ++round) {
      struct Burst {
        std::atomic<int> started{0};
        std::atomic<int> together{0};
        std::atomic<int> finished{0};
      };
      auto b = std::make_shared<Burst>();
      const auto give_up = std::chrono::steady_clock::now() + 10s;
      for (int i = 0; i < c.burst; ++i)
        asio::post(ex, [b, n = c.burst, give_up] {
          ++b->started;
          while (b->started.load() < n && std::chrono::steady_clock::now() < give_up)
            std::this_thread::yield();
          if (b->started.load() == n) ++b->together;
          ++b->finished;
        });
      if (!wait_until([&] { return b->finished.load() == c.burst; }, 30s) ||
          b->together.load() != c.burst)
        failed = round + 1;
      pause_for(std::chrono::microseconds(pause(rng)));
    }
    EXPECT_EQ(failed, 0) << "a burst did not run at once in round " << failed;
    rt->shutdown();
  }
}

// Workers that post to each other while foreign threads post too: every
// handler runs exactly once.
TEST(RunQueue, ChainsPostedFromWorkersAndForeignThreadsAllRun) {
  auto rt = AsyncRuntime::start({.name = "chain", .worker_threads = 4});
  auto ex = rt->executor();
  constexpr int kChains = 16;
  constexpr int kLinks = 2000;
  std::atomic<long> runs{0};
  struct Link {
    static void next(asio::any_io_executor ex, std::atomic<long>* runs, int left) {
      runs->fetch_add(1);
      if (left > 0) asio::post(ex, [ex, runs, left] { next(ex, runs, left - 1); });
    }
  };
  std::vector<std::thread> starters;
  for (int s = 0; s < 4; ++s)
    starters.emplace_back([&] {
      for (int c = 0; c < kChains / 4; ++c)
        asio::post(ex, [ex, r = &runs] { Link::next(ex, r, kLinks - 1); });
    });
  for (auto& t : starters) t.join();
  EXPECT_TRUE(wait_until([&] { return runs.load() >= long{kChains} * kLinks; }, 30s));
  rt->shutdown();
  EXPECT_EQ(runs.load(), long{kChains} * kLinks);
}

enum class Workers { Parked, Busy };

// A timer fires while every worker is parked (one waits in the reactor) and
// while the only worker never runs out of handlers (it looks at the reactor
// between them).
TEST(RunQueue, TimersFireWhetherWorkersAreParkedOrBusy) {
  for (Workers state : {Workers::Parked, Workers::Busy}) {
    SCOPED_TRACE(state == Workers::Parked ? "parked" : "busy");
    auto rt = AsyncRuntime::start({.name = "timer", .worker_threads = 1});
    auto ex = rt->executor();
    auto busy = std::make_shared<std::atomic<bool>>(state == Workers::Busy);
    struct Spin {
      static void again(asio::any_io_executor ex, std::shared_ptr<std::atomic<bool>> busy) {
        if (busy->load()) asio::post(ex, [ex, busy] { again(ex, busy); });
      }
    };
    Spin::again(ex, busy);
    std::this_thread::sleep_for(2ms);  // parked: past the spin spell
    asio::steady_timer timer(ex, 1ms);
    std::atomic<bool> fired{false};
    timer.async_wait([&](std::error_code) { fired = true; });
    EXPECT_TRUE(wait_until([&] { return fired.load(); }, 10s));
    busy->store(false);
    rt->shutdown();
  }
}

// The only worker runs long handlers back to back (each of them more than a
// timer's whole wait, far fewer than the count of handlers between its
// regular looks at the reactor): a timer armed meanwhile still fires within
// a few handlers of its expiry, each time.
TEST(RunQueue, TimersFireBetweenLongHandlers) {
  auto rt = AsyncRuntime::start({.name = "timer", .worker_threads = 1});
  auto ex = rt->executor();
  auto busy = std::make_shared<std::atomic<bool>>(true);
  auto ran = std::make_shared<std::atomic<int>>(0);
  struct Long {
    static void again(asio::any_io_executor ex, std::shared_ptr<std::atomic<bool>> busy,
                      std::shared_ptr<std::atomic<int>> ran) {
      pause_for(2000us);
      ran->fetch_add(1);
      if (busy->load()) asio::post(ex, [ex, busy, ran] { again(ex, busy, ran); });
    }
  };
  asio::post(ex, [ex, busy, ran] { Long::again(ex, busy, ran); });
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    asio::steady_timer timer(ex, 1ms);
    const int armed = ran->load();
    std::atomic<int> fired_at{-1};
    timer.async_wait([&](std::error_code) { fired_at = ran->load(); });
    ASSERT_TRUE(wait_until([&] { return fired_at.load() >= 0; }, 10s));
    // The handler running at the arming, the one past the expiry, the poll
    // after it and the timer's own turn, with one to spare.
    EXPECT_LE(fired_at.load() - armed, 5);
  }
  busy->store(false);
  rt->shutdown();
}

// Dispatch on a worker runs the handler at once, post after the current
// one; a strand over the runtime's executor serialises as on any executor.
TEST(RunQueue, DispatchOnAWorkerRunsAtOnceAndStrandsSerialise) {
  // One worker: a posted handler can only run after the current one.
  auto one = AsyncRuntime::start({.name = "dispatch", .worker_threads = 1});
  auto ex = one->executor();
  std::atomic<int> order{0};
  std::atomic<int> dispatched_at{-1};
  std::atomic<int> posted_at{-1};
  std::atomic<bool> done{false};
  asio::post(ex, [&] {
    asio::post(ex, [&] {
      posted_at = order++;
      done = true;
    });
    asio::dispatch(ex, [&] { dispatched_at = order++; });
    order++;
  });
  ASSERT_TRUE(wait_until([&] { return done.load(); }, 10s));
  EXPECT_EQ(dispatched_at.load(), 0);
  EXPECT_EQ(posted_at.load(), 2);
  one->shutdown();

  auto rt = AsyncRuntime::start({.name = "strand", .worker_threads = 4});
  auto strand = asio::make_strand(rt->executor());
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> finished{0};
  constexpr int kHandlers = 2000;
  for (int i = 0; i < kHandlers; ++i)
    asio::post(strand, [&] {
      if (inside.fetch_add(1) != 0) ++overlaps;
      inside.fetch_sub(1);
      ++finished;
    });
  EXPECT_TRUE(wait_until([&] { return finished.load() == kHandlers; }, 10s));
  EXPECT_EQ(overlaps.load(), 0);
  rt->shutdown();
}

// A helper that must not wait (an event loop's thread) with the only worker
// kept busy, so that it alone takes what is queued: it runs ready tasks,
// what they queue too, until its word is done; it returns as soon as nothing
// is ready, without spinning or parking for the rest; past its deadline it
// takes nothing, and what it left is run by the worker after it.
TEST(RunQueue, AHelperThatMustNotWaitRunsOnlyWhatIsReady) {
  struct Case {
    const char* name;
    int chain;          // tasks, each queuing the next
    bool last_is_done;  // the last one answers the helper's word
    bool late;          // the deadline passed before the help
    bool answered;
    int ran_by_helper;
  };
  const Case cases[] = {
      {"answered by its chain", 5, true, false, true, 5},
      {"nothing more ready", 3, false, false, false, 3},
      {"past its deadline", 2, true, true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rt = AsyncRuntime::start({.name = "helper", .worker_threads = 1});
    auto ex = rt->executor();
    BusyWorker busy(ex);
    ASSERT_TRUE(busy.blocked());
    std::atomic<std::uint32_t> word{0};
    std::atomic<int> ran{0};
    std::atomic<int> by_helper{0};
    const auto helper_thread = std::this_thread::get_id();
    struct Link {
      static void next(asio::any_io_executor ex, Case c, int left, std::atomic<int>* ran,
                       std::atomic<int>* by_helper, std::thread::id helper,
                       std::atomic<std::uint32_t>* word) {
        ran->fetch_add(1);
        if (std::this_thread::get_id() == helper) by_helper->fetch_add(1);
        if (left > 1) {
          asio::post(ex, [=] { next(ex, c, left - 1, ran, by_helper, helper, word); });
        } else if (c.last_is_done) {
          word->store(2);
        }
      }
    };
    const auto* own = RunQueue::Executor::held_by(ex);
    ASSERT_NE(own, nullptr);
    std::optional<bool> answered;
    {
      RunQueue::Helper helper(*own->queue().door());
      ASSERT_TRUE(helper);
      asio::post(ex, [=, &ran, &by_helper, &word] {
        Link::next(ex, c, c.chain, &ran, &by_helper, helper_thread, &word);
      });
      const auto now = std::chrono::steady_clock::now();
      answered = helper.help_while_ready(word, 2, c.late ? now - 1ms : now + 10s);
    }
    EXPECT_EQ(*answered, c.answered);
    EXPECT_EQ(by_helper.load(), c.ran_by_helper);
    busy.release();
    EXPECT_TRUE(wait_until([&] { return ran.load() == c.chain; }, 10s));
    rt->shutdown();
  }
}

// A helper goes on with a next step itself while its wait lasts, as the
// only worker would; once its wait is over, the tasks it still runs (the
// tail) take nothing on that may run long: its caller waits for it.
TEST(RunQueue, AHelperGoesOnItselfOnlyWhileItsWaitLasts) {
  auto rt = AsyncRuntime::start({.name = "helper", .worker_threads = 1});
  auto ex = rt->executor();
  BusyWorker busy(ex);
  ASSERT_TRUE(busy.blocked());
  const auto* own = RunQueue::Executor::held_by(ex);
  ASSERT_NE(own, nullptr);
  std::atomic<std::uint32_t> word{0};
  std::atomic<int> during{-1};
  std::atomic<int> in_tail{-1};
  std::atomic<bool> tail_on_helper{false};
  const auto helper_thread = std::this_thread::get_id();
  {
    RunQueue::Helper helper(*own->queue().door());
    ASSERT_TRUE(helper);
    AsyncRuntime* runtime = rt.get();
    asio::post(ex, [&, ex, runtime] {
      during = runtime->may_go_on() ? 1 : 0;
      asio::post(ex, [&, runtime] {
        tail_on_helper = std::this_thread::get_id() == helper_thread;
        in_tail = runtime->may_go_on() ? 1 : 0;
      });
      word.store(2);
    });
    EXPECT_EQ(helper.help_until(word, 0, 1, 2, std::chrono::steady_clock::now() + 10s),
              RunQueue::Helper::Outcome::Done);
  }
  busy.release();
  ASSERT_TRUE(wait_until([&] { return in_tail.load() >= 0; }, 10s));
  EXPECT_EQ(during.load(), 1) << "while the wait lasts";
  EXPECT_TRUE(tail_on_helper.load());
  EXPECT_EQ(in_tail.load(), 0) << "in the tail";
  rt->shutdown();
}

// Once the deadline of its wait has passed, a helper takes on nothing long
// either: its caller looks at something else then (a Python caller at its
// signal handlers), which steps run in place one after another would hold
// off until the whole run had ended. A short step still goes on there, and a
// helper without a deadline goes on.
TEST(RunQueue, AHelperGoesOnItselfOnlyBeforeItsDeadline) {
  auto rt = AsyncRuntime::start({.name = "helper", .worker_threads = 1});
  auto ex = rt->executor();
  BusyWorker busy(ex);
  ASSERT_TRUE(busy.blocked());
  const auto* own = RunQueue::Executor::held_by(ex);
  ASSERT_NE(own, nullptr);
  for (const bool has_deadline : {true, false}) {
    SCOPED_TRACE(has_deadline ? "with a deadline" : "without one");
    std::atomic<std::uint32_t> word{0};
    int before = -1;
    int after = -1;
    int after_briefly = -1;
    RunQueue::Helper helper(*own->queue().door());
    ASSERT_TRUE(helper);
    AsyncRuntime* runtime = rt.get();
    const auto deadline = std::chrono::steady_clock::now() + 50ms;
    asio::post(ex, [&, runtime, deadline] {
      before = runtime->may_go_on() ? 1 : 0;
      std::this_thread::sleep_until(deadline + 10ms);
      after = runtime->may_go_on() ? 1 : 0;
      after_briefly = runtime->may_go_on_briefly() ? 1 : 0;
      word.store(2);
    });
    EXPECT_EQ(
        helper.help_until(word, 0, 1, 2, has_deadline ? std::optional(deadline) : std::nullopt),
        RunQueue::Helper::Outcome::Done);
    EXPECT_EQ(before, 1);
    EXPECT_EQ(after, has_deadline ? 0 : 1);
    EXPECT_EQ(after_briefly, 1);
  }
  busy.release();
  rt->shutdown();
}

}  // namespace
}  // namespace oskavel_rt_core::async_runtime

// The asynchronous engine: blocking jobs, block_on, detached tasks that fail,
// the pool's bound, waiting on several channels without losing a value, and
// where a woken channel receive resumes.
#include "oskavel-rt-core/src/async_runtime/async_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/defer.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>

#include "npu-utils/src/invariant.h"
#include "oskavel-rt-core/src/async_runtime/spin.h"
#include "oskavel-rt-core/src/channel/select.h"
#include "oskavel-rt-core/tests/wait_until.h"
#include "oskavel-telemetry/src/capture.h"

// g++ 12 at -O1 reports the sized operator delete of Asio's coroutine frames
// as mismatched with their operator new once both are inlined here (a false
// positive: the frame's own pair is used). For this file only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace oskavel_rt_core::async_runtime {
namespace {

using channel::Receiver;
using channel::Sender;

// A value without a default constructor, as some results are.
struct Token {
  explicit Token(int v) : value(v) {}
  int value;
};

asio::awaitable<int> add_on_pool(AsyncRuntime* rt, int a, int b) {
  auto ex_before = co_await asio::this_coro::executor;
  auto job = [a, b] {
    if (AsyncRuntime::current() == nullptr) throw std::runtime_error("no current runtime");
    return a + b;
  };
  auto op = rt->spawn_blocking(std::move(job));
  int sum = co_await std::move(op);
  auto ex_after = co_await asio::this_coro::executor;
  if (ex_before != ex_after) throw std::runtime_error("resumed elsewhere");
  co_return sum;
}

asio::awaitable<Token> make_token(AsyncRuntime* rt) {
  auto job = [] { return Token(7); };
  auto op = rt->spawn_blocking(std::move(job));
  co_return co_await std::move(op);
}

asio::awaitable<void> failing_job(AsyncRuntime* rt) {
  auto job = [] { throw std::runtime_error("job failed"); };
  auto op = rt->spawn_blocking(std::move(job));
  co_await std::move(op);
}

TEST(AsyncRuntime, BlockingJobsAndBlockOn) {
  auto rt = AsyncRuntime::start({.name = "t", .worker_threads = 2, .max_blocking_threads = 2});
  EXPECT_EQ(rt->block_on(add_on_pool(rt.get(), 2, 3)), 5);
  EXPECT_EQ(rt->block_on(make_token(rt.get())).value, 7);
  EXPECT_THROW(
      {
        try {
          rt->block_on(failing_job(rt.get()));
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "job failed");
          throw;
        }
      },
      std::runtime_error);
  rt->shutdown();
  rt->shutdown();  // idempotent
}

// Holds a reference and is slow to let it go: a job object that outlives the
// outcome it posted is then still holding it when the awaiter resumes.
struct SlowRelease {
  explicit SlowRelease(std::shared_ptr<int> h) : held(std::move(h)) {}
  SlowRelease(SlowRelease&&) = default;
  ~SlowRelease() {
    if (held) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::shared_ptr<int> held;
};

enum class JobEnd { Void, Value, Throws };

// Whether everything the job captured was gone when the awaiter resumed.
asio::awaitable<bool> captures_gone_on_resume(AsyncRuntime* rt, JobEnd end) {
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  SlowRelease capture(std::move(held));
  try {
    if (end == JobEnd::Value) {
      auto job = [c = std::move(capture)] { return *c.held; };
      auto op = rt->spawn_blocking(std::move(job));
      (void)co_await std::move(op);
    } else {
      auto job = [c = std::move(capture), end] {
        if (end == JobEnd::Throws) throw std::runtime_error("job failed");
      };
      auto op = rt->spawn_blocking(std::move(job));
      co_await std::move(op);
    }
  } catch (const std::runtime_error&) {
  }
  co_return watch.expired();
}

TEST(AsyncRuntime, BlockingJobReleasesItsCapturesBeforeItsAwaiterResumes) {
  auto rt = AsyncRuntime::start({.name = "t", .worker_threads = 2, .max_blocking_threads = 2});
  for (JobEnd end : {JobEnd::Void, JobEnd::Value, JobEnd::Throws})
    EXPECT_TRUE(rt->block_on(captures_gone_on_resume(rt.get(), end))) << static_cast<int>(end);
  rt->shutdown();
}

asio::awaitable<void> block_on_inside(AsyncRuntime* rt) {
  rt->block_on(add_on_pool(rt, 1, 1));
  co_return;
}

TEST(AsyncRuntime, BlockOnFromItsOwnWorkerStops) {
  auto rt = AsyncRuntime::start({.name = "t", .worker_threads = 1});
  auto future = rt->spawn_future(block_on_inside(rt.get()));
  try {
    future.get();
    FAIL() << "expected an invariant stop";
  } catch (const npu_utils::InvariantViolation& e) {
    EXPECT_STREQ(e.what(), "block_on called on a runtime thread");
  }
}

asio::awaitable<void> throw_in_task() {
  throw std::runtime_error("boom");
  co_return;
}

TEST(AsyncRuntime, FailingDetachedTaskIsLoggedAndTheLoopGoesOn) {
  auto capture = oskavel_telemetry::ScopedCapture::all_threads();
  auto rt = AsyncRuntime::start({.name = "t", .worker_threads = 1});
  rt->spawn(throw_in_task(), "the test task");
  EXPECT_EQ(rt->block_on(add_on_pool(rt.get(), 20, 22)), 42);
  rt->shutdown();
  bool seen = false;
  for (const auto& e : capture->events())
    if (e.message == "the test task ended with an error: boom") seen = true;
  EXPECT_TRUE(seen);
}

// A task that fails at once or after a suspension.
asio::awaitable<void> fail_after(bool suspend, std::shared_ptr<std::atomic<bool>> started) {
  *started = true;
  if (suspend) {
    auto later = asio::post(asio::use_awaitable);
    co_await std::move(later);
  }
  throw std::runtime_error("boom");
}

// Spawns from a worker: the task starts before `spawn` returns, as a
// dispatch would start it there.
asio::awaitable<bool> spawn_from_worker(AsyncRuntime* rt, bool suspend) {
  auto started = std::make_shared<std::atomic<bool>>(false);
  rt->spawn(fail_after(suspend, started), "the test task");
  co_return started->load();
}

// Detached tasks spawned from a plain thread and from one of the workers:
// each failure is logged under the task's name, whether it comes before the
// task's first suspension or after it, and the loop goes on.
TEST(AsyncRuntime, FailuresOfDetachedTasksAreLoggedWhereverTheyAreSpawned) {
  for (bool from_worker : {false, true}) {
    for (bool suspend : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << "from worker " << from_worker << ", suspend " << suspend);
      auto capture = oskavel_telemetry::ScopedCapture::all_threads();
      auto rt = AsyncRuntime::start({.name = "t", .worker_threads = 2});
      if (from_worker) {
        EXPECT_TRUE(rt->block_on(spawn_from_worker(rt.get(), suspend)));
      } else {
        rt->spawn(fail_after(suspend, std::make_shared<std::atomic<bool>>(false)), "the test task");
      }
      auto logged = [&] {
        for (const auto& e : capture->events())
          if (e.message == "the test task ended with an error: boom") return true;
        return false;
      };
      EXPECT_TRUE(wait_until(logged, std::chrono::seconds(10)));
      EXPECT_EQ(rt->block_on(add_on_pool(rt.get(), 20, 22)), 42);
      rt->shutdown();
    }
  }
}

// Whether a worker may go on with the next step itself: on a runtime of one
// worker only while nothing is queued for it and the blocking pool is idle;
// with another worker free, whatever the pool does. Never off the workers.
enum class Around { Nothing, TaskQueued, PoolJobRunning, PoolJobDone };

asio::awaitable<bool> may_go_on_with(AsyncRuntime* rt, Around around) {
  // Shared with the job, which may outlive a failed wait.
  auto started = std::make_shared<std::atomic<bool>>(false);
  auto release = std::make_shared<std::atomic<bool>>(false);
  if (around == Around::TaskQueued) asio::post(rt->executor(), [] {});
  if (around == Around::PoolJobRunning || around == Around::PoolJobDone) {
    rt->blocking_pool().submit([started, release] {
      *started = true;
      while (!release->load()) std::this_thread::yield();
    });
    if (!wait_until([&] { return started->load(); })) throw std::runtime_error("no pool job");
    if (around == Around::PoolJobDone) {
      *release = true;
      if (!wait_until([&] { return rt->blocking_pool().idle(); }))
        throw std::runtime_error("the pool stays busy");
    }
  }
  // Another worker may still be on its way to park: it is given the time.
  bool answer = false;
  if (rt->worker_count() == 1)
    answer = rt->may_go_on();
  else
    answer = wait_until([&] { return rt->may_go_on(); }, std::chrono::seconds(5));
  *release = true;
  if (!wait_until([&] { return rt->blocking_pool().idle(); }))
    throw std::runtime_error("the pool stays busy");
  co_return answer;
}

TEST(AsyncRuntime, AWorkerGoesOnItselfOnlyWhenNothingElseNeedsIt) {
  struct Case {
    std::size_t workers;
    Around around;
    bool goes_on;
  };
  const Case cases[] = {
      {1, Around::Nothing, true},         {1, Around::TaskQueued, false},
      {1, Around::PoolJobRunning, false}, {1, Around::PoolJobDone, true},
      {2, Around::Nothing, true},         {2, Around::PoolJobRunning, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.workers << " workers, case " << static_cast<int>(c.around));
    auto rt =
        AsyncRuntime::start({.name = "t", .worker_threads = c.workers, .max_blocking_threads = 2});
    EXPECT_FALSE(rt->may_go_on()) << "off the workers";
    EXPECT_EQ(rt->block_on(may_go_on_with(rt.get(), c.around)), c.goes_on);
    rt->shutdown();
  }
}

// A short step beside queued work: on a runtime of several workers the
// worker may go on with it (not on one worker: what is queued would wait),
// and what it queued without a wake-up is handed to another worker first,
// so it runs meanwhile instead of waiting for the step to end.
struct Beside {
  bool goes_on = false;
  bool goes_on_briefly = false;
  bool queued_ran_meanwhile = false;
};

asio::awaitable<Beside> short_step_beside_queued(AsyncRuntime* rt) {
  // The other workers park meanwhile (one still searching only makes the
  // hand-off unneeded, never the check wrong).
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto ran = std::make_shared<std::atomic<bool>>(false);
  // A continuation of this worker: queued without waking anyone.
  asio::defer(rt->executor(), [ran] { *ran = true; });
  Beside out{rt->may_go_on(), rt->may_go_on_briefly(), false};
  // With one usable core the hand-off is never made (see below).
  if (out.goes_on_briefly && usable_cores() > 1) {
    rt->hand_off_queued();
    // The step: it holds this worker until the queued task has run.
    out.queued_ran_meanwhile = wait_until([&] { return ran->load(); }, std::chrono::seconds(10));
  }
  co_return out;
}

TEST(AsyncRuntime, AShortStepGoesOnBesideQueuedWorkWhichAnotherWorkerTakes) {
  struct Case {
    std::size_t workers;
    bool goes_on_briefly;
  };
  for (const Case& c : {Case{1, false}, Case{2, true}, Case{4, true}}) {
    SCOPED_TRACE(testing::Message() << c.workers << " workers");
    auto rt = AsyncRuntime::start({.name = "t", .worker_threads = c.workers});
    EXPECT_FALSE(rt->may_go_on_briefly()) << "off the workers";
    for (int round = 0; round < 3; ++round) {
      const Beside b = rt->block_on(short_step_beside_queued(rt.get()));
      EXPECT_FALSE(b.goes_on) << "something is queued";
      EXPECT_EQ(b.goes_on_briefly, c.goes_on_briefly);
      EXPECT_EQ(b.queued_ran_meanwhile, c.goes_on_briefly && usable_cores() > 1);
    }
    rt->shutdown();
  }
}

// The hand-off is made only where a core is free: while the runtime's
// threads awake fill the usable cores, a woken worker would wait for one.
// What the step queued then runs after it, on its worker, never lost.
asio::awaitable<bool> step_beside_queued(AsyncRuntime* rt, std::shared_ptr<std::atomic<bool>> ran,
                                         bool handed) {
  // The workers not held park meanwhile (a search spell is well under this).
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  asio::defer(rt->executor(), [ran] { *ran = true; });
  if (!rt->may_go_on_briefly()) throw std::runtime_error("a short step does not go on");
  rt->hand_off_queued();
  // The step: it holds this worker until the queued task has run, or for
  // long enough for a woken worker to have taken it.
  if (handed) co_return wait_until([&] { return ran->load(); }, std::chrono::seconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  co_return ran->load();
}

TEST(AsyncRuntime, QueuedWorkIsHandedOffOnlyWhereACoreIsFree) {
  const int cores = usable_cores();
  // Two workers beyond the ones held: the step's and one left parked.
  auto rt =
      AsyncRuntime::start({.name = "t", .worker_threads = static_cast<std::size_t>(cores) + 1});
  struct Case {
    int held;  // workers kept awake beside the step's, blocked in a task
    bool handed;
  };
  for (const Case& c : {Case{cores - 1, false}, Case{cores - 2, true}}) {
    if (c.held < 0) continue;  // one core: no case leaves a core free
    SCOPED_TRACE(testing::Message() << c.held << " workers held, " << cores << " cores");
    // Each case's own: a held worker of the last case may not have looked
    // at its release yet.
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto entered = std::make_shared<std::latch>(c.held);
    for (int i = 0; i < c.held; ++i)
      asio::post(rt->executor(), [release, entered] {
        entered->count_down();
        release->wait(false);
      });
    entered->wait();
    auto ran = std::make_shared<std::atomic<bool>>(false);
    EXPECT_EQ(rt->block_on(step_beside_queued(rt.get(), ran, c.handed)), c.handed);
    EXPECT_TRUE(wait_until([&] { return ran->load(); }, std::chrono::seconds(10)))
        << "the queued task never ran";
    *release = true;
    release->notify_all();
  }
  rt->shutdown();
}

TEST(BlockingPool, NeverRunsMoreThreadsThanItsLimit) {
  BlockingPool pool(2, "pool");
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::latch done(8);
  for (int i = 0; i < 8; ++i) {
    pool.submit([&] {
      int now = ++running;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      --running;
      done.count_down();
    });
  }
  done.wait();
  EXPECT_LE(most.load(), 2);
  EXPECT_LE(pool.thread_count(), 2u);
  pool.shutdown();
  EXPECT_EQ(pool.thread_count(), 0u);
  EXPECT_FALSE(pool.submit([] {}));
}

// A thread that fails to start: with a pool thread left, the job waits for
// it and runs once; with none, the submit throws, the job never runs, and the
// pool counts no thread for it (a shutdown waiting on the count would hang).
TEST(BlockingPool, AThreadThatFailsToStartLosesNoJobAndRunsNoneTwice) {
  for (bool one_running : {true, false}) {
    SCOPED_TRACE(one_running);
    std::atomic<int> starts{0};
    BlockingPool pool(2, "pool", std::chrono::seconds(10), [&](std::function<void()> body) {
      if (starts++ == 1) throw std::system_error(EAGAIN, std::generic_category(), "no thread");
      std::thread(std::move(body)).detach();
    });
    std::latch release(1);
    std::atomic<int> ran{0};
    if (one_running) {
      ASSERT_TRUE(pool.submit([&] { release.wait(); }));
    } else {
      ++starts;  // the first start fails
    }
    oskavel_telemetry::ScopedCapture logs;
    bool threw = false;
    try {
      EXPECT_TRUE(pool.submit([&] { ++ran; }));
    } catch (const std::system_error&) {
      threw = true;
    }
    EXPECT_EQ(threw, !one_running);
    if (one_running) {
      const auto events = logs.events();
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].message,
                "a blocking job waits for a running thread: no new one could start: no thread: " +
                    std::system_error(EAGAIN, std::generic_category()).code().message());
      release.count_down();
      EXPECT_TRUE(wait_until([&] { return ran.load() == 1; }));
      EXPECT_EQ(pool.thread_count(), 1u);
    } else {
      EXPECT_EQ(pool.thread_count(), 0u);
      EXPECT_TRUE(pool.idle());
    }
    pool.shutdown();
    EXPECT_EQ(ran.load(), one_running ? 1 : 0);
  }
}

// Jobs that can only finish together: every job of a burst must be running
// at once, whether the burst finds the idle thread still polling or parked.
TEST(BlockingPool, EveryJobOfABurstRunsAtOnce) {
  using namespace std::chrono_literals;
  constexpr int kJobs = 4;
  for (auto idle_for : {0ms, 20ms}) {
    SCOPED_TRACE(idle_for.count());
    BlockingPool pool(kJobs, "pool");
    std::latch warm(1);
    pool.submit([&] { warm.count_down(); });
    warm.wait();
    std::this_thread::sleep_for(idle_for);  // 0: the idle thread polls; 20 ms: it has parked
    std::atomic<int> arrived{0};
    std::atomic<int> together{0};
    std::atomic<int> finished{0};
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    for (int i = 0; i < kJobs; ++i) {
      pool.submit([&] {
        ++arrived;
        while (arrived.load() < kJobs && std::chrono::steady_clock::now() < give_up)
          std::this_thread::yield();
        if (arrived.load() == kJobs) ++together;
        ++finished;
      });
    }
    EXPECT_TRUE(wait_until([&] { return finished.load() == kJobs; }));
    EXPECT_EQ(together.load(), kJobs);
    pool.shutdown();
  }
}

struct PoolRaceCase {
  int submitters;
  int jobs;  // per round, also the pool's limit: a job left waiting stalls the round
  std::chrono::microseconds longest_pause;  // busy pause before each submit
  std::chrono::milliseconds keep_alive;     // short: threads also leave and start anew
};

// Jobs handed over while the pool's threads poll, park, leave after their
// idle spell or are just done with a job, from several submitters at once:
// every job of a round must be running at the same time (none waits for a
// thread that was counted for another), and every round must finish.
TEST(BlockingPool, JobsOfRacingSubmittersAllRunAtOnce) {
  using namespace std::chrono_literals;
  const PoolRaceCase cases[] = {
      {1, 4, 0us, 10000ms},
      {2, 4, 60us, 10000ms},
      {4, 4, 120us, 1ms},
      {3, 6, 40us, 1ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.submitters << " submitters, " << c.jobs << " jobs");
    BlockingPool pool(static_cast<std::size_t>(c.jobs), "pool", c.keep_alive);
    std::mt19937 rng(11);
    constexpr int kRounds = 150;
    std::atomic<int> finished{0};
    std::atomic<int> together{0};
    for (int round = 0; round < kRounds; ++round) {
      std::atomic<int> arrived{0};
      const auto give_up = std::chrono::steady_clock::now() + 10s;
      auto job = [&] {
        ++arrived;
        while (arrived.load() < c.jobs && std::chrono::steady_clock::now() < give_up)
          std::this_thread::yield();
        if (arrived.load() == c.jobs) ++together;
        ++finished;
      };
      std::vector<std::uint32_t> seeds;
      for (int s = 0; s < c.submitters; ++s) seeds.push_back(rng());
      std::vector<std::thread> submitters;
      for (int s = 0; s < c.submitters; ++s) {
        submitters.emplace_back([&, s] {
          std::mt19937 mine(seeds[s]);
          for (int j = s; j < c.jobs; j += c.submitters) {
            auto pause = std::chrono::microseconds(mine() % (c.longest_pause.count() + 1));
            auto end = std::chrono::steady_clock::now() + pause;
            while (std::chrono::steady_clock::now() < end) cpu_relax();
            EXPECT_TRUE(pool.submit(job));
          }
        });
      }
      for (auto& t : submitters) t.join();
      ASSERT_TRUE(wait_until([&] { return finished.load() == (round + 1) * c.jobs; }, 20s))
          << "round " << round;
      // Now and then the threads go idle long enough to park, or to leave.
      if (rng() % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
    }
    EXPECT_EQ(together.load(), kRounds * c.jobs);
    pool.shutdown();
    EXPECT_EQ(pool.thread_count(), 0u);
  }
}

// Three producers on three channels; one consumer selects with a random
// first branch and must see every value exactly once.
asio::awaitable<long> consume(Receiver<int> a, Receiver<int> b, Receiver<int> c) {
  std::mt19937 rng(5);
  long sum = 0;
  int open = 3;
  bool closed[3] = {false, false, false};
  const Receiver<int>* rxs[3] = {&a, &b, &c};
  while (open > 0) {
    std::vector<channel::Watchable> watch;
    for (int i = 0; i < 3; ++i)
      if (!closed[i]) watch.emplace_back(*rxs[i]);
    co_await channel::wait_any(std::move(watch));
    int first = static_cast<int>(rng() % 3);
    for (int k = 0; k < 3; ++k) {
      int i = (first + k) % 3;
      if (closed[i]) continue;
      auto v = rxs[i]->try_recv();
      if (v) {
        sum += *v;
        break;
      }
      if (v.error() == channel::RecvError::Disconnected) {
        closed[i] = true;
        --open;
      }
    }
  }
  co_return sum;
}

TEST(WaitAny, EveryValueOnceAcrossChannels) {
  auto rt = AsyncRuntime::start({.name = "t", .worker_threads = 2});
  auto [ta, ra] = channel::bounded<int>(4);
  auto [tb, rb] = channel::bounded<int>(4);
  auto [tc, rc] = channel::unbounded<int>();
  auto future = rt->spawn_future(consume(std::move(ra), std::move(rb), std::move(rc)));
  constexpr int kEach = 5000;
  auto produce = [](Sender<int> tx) {
    for (int i = 1; i <= kEach; ++i) ASSERT_TRUE(tx.send(i).has_value());
  };
  std::thread pa(produce, std::move(ta));
  std::thread pb(produce, std::move(tb));
  std::thread pc(produce, std::move(tc));
  pa.join();
  pb.join();
  pc.join();
  EXPECT_EQ(future.get(), 3L * kEach * (kEach + 1) / 2);
}

asio::awaitable<int> wait_closed(Receiver<int> a, Receiver<int> b) {
  co_await channel::wait_any(a, b);
  co_return b.try_recv().error() == channel::RecvError::Disconnected ? 1 : 0;
}

TEST(WaitAny, ResumesAtOnceOnAClosedChannel) {
  auto rt = AsyncRuntime::start({.name = "t", .worker_threads = 1});
  auto [ta, ra] = channel::bounded<int>(1);
  auto [tb, rb] = channel::bounded<int>(1);
  tb.reset();
  EXPECT_EQ(rt->block_on(wait_closed(std::move(ra), std::move(rb))), 1);
}

using Order = std::shared_ptr<std::vector<std::string>>;

asio::awaitable<void> wake_and_note(Receiver<int> rx, bool in_place, Order order) {
  auto wait = in_place ? channel::wait_any_in_place(rx) : channel::wait_any(rx);
  co_await std::move(wait);
  order->push_back("waiter");
}

asio::awaitable<void> send_and_note(Sender<int> tx, Order order) {
  (void)tx.try_send(1);
  order->push_back("sender");
  co_return;
}

// On the one worker: a waiter, then a sender (or, when the value is there
// before the wait, the spawner itself); what each noted once both are done.
asio::awaitable<std::vector<std::string>> wake_order(AsyncRuntime* rt, bool in_place,
                                                     bool sent_first) {
  auto ch = channel::bounded<int>(1);
  Sender<int> tx = std::move(ch.first);
  Receiver<int> rx = std::move(ch.second);
  auto order = std::make_shared<std::vector<std::string>>();
  if (sent_first) (void)tx.try_send(1);
  rt->spawn(wake_and_note(std::move(rx), in_place, order), "waiter");
  if (sent_first)
    order->push_back("spawner");
  else
    rt->spawn(send_and_note(std::move(tx), order), "sender");
  const std::size_t expected = 2;
  for (int turn = 0; turn < 1000 && order->size() < expected; ++turn) {
    auto later = asio::post(asio::use_awaitable);
    co_await std::move(later);
  }
  co_return *order;
}

// A deferred wait resumes after the sender's handler; one in place resumes
// inside the send, before the sender goes on. A receiver ready before the
// wait resumes it after its set-up (resuming inside the set-up would destroy
// the initiation under its own feet).
TEST(WaitAny, InPlaceResumesTheWaiterInsideTheSendOfItsOwnWorker) {
  struct Case {
    bool in_place;
    bool sent_first;
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {false, false, {"sender", "waiter"}},
      {true, false, {"waiter", "sender"}},
      {true, true, {"spawner", "waiter"}},
  };
  auto rt = AsyncRuntime::start({.name = "t", .worker_threads = 1});
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "in place " << c.in_place << ", sent first " << c.sent_first);
    EXPECT_EQ(rt->block_on(wake_order(rt.get(), c.in_place, c.sent_first)), c.order);
  }
  rt->shutdown();
}

// Posts a handler that notes "posted", leaves its handler, then notes
// "resumed" and whether it came back on the same thread.
asio::awaitable<std::vector<std::string>> defer_order() {
  auto order = std::make_shared<std::vector<std::string>>();
  auto ex = co_await asio::this_coro::executor;
  asio::post(ex, [order] { order->push_back("posted"); });
  const auto before = std::this_thread::get_id();
  auto leave = defer_resumption();
  co_await std::move(leave);
  order->push_back(std::this_thread::get_id() == before ? "resumed here" : "resumed elsewhere");
  co_return *order;
}

// A deferred resumption comes after what was queued before it, on the
// thread that deferred: on the runtime's one worker (its own queue) and on
// a plain io_context (Asio's defer).
TEST(DeferResumption, ResumesAfterQueuedWorkOnTheSameThread) {
  const std::vector<std::string> expected{"posted", "resumed here"};
  auto rt = AsyncRuntime::start({.name = "t", .worker_threads = 1});
  EXPECT_EQ(rt->block_on(defer_order()), expected) << "run queue";
  rt->shutdown();
  asio::io_context io;
  auto done = asio::co_spawn(io, defer_order(), asio::use_future);
  io.run();
  EXPECT_EQ(done.get(), expected) << "io_context";
}

asio::awaitable<bool> resumed_on_worker(AsyncRuntime* rt, Receiver<int> rx) {
  auto wait = channel::wait_any_in_place(rx);
  co_await std::move(wait);
  co_return rt->on_worker_thread();
}

// Woken in place from a thread that is not its runtime's, the waiter still
// resumes on its runtime's worker, never inside the foreign send.
TEST(WaitAny, InPlaceWakeFromAnotherThreadResumesOnTheWorker) {
  auto rt = AsyncRuntime::start({.name = "t", .worker_threads = 1});
  for (int pause_ms : {0, 1, 5, 20}) {
    auto ch = channel::bounded<int>(1);
    Sender<int> tx = std::move(ch.first);
    auto resumed = rt->spawn_future(resumed_on_worker(rt.get(), std::move(ch.second)));
    // The waiter is parked once the channel has a select waiter; a send
    // before that resumes it after its set-up, on the worker too.
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    std::thread sender([tx = std::move(tx)]() mutable { (void)tx.try_send(1); });
    sender.join();
    EXPECT_TRUE(resumed.get()) << "pause " << pause_ms << " ms";
  }
  rt->shutdown();
}

}  // namespace
}  // namespace oskavel_rt_core::async_runtime

namespace oskavel_rt_core::async_runtime {
namespace {

asio::awaitable<void> relay(Receiver<int> rx, Sender<int> out) {
  auto v = co_await rx.async_recv();
  (void)co_await out.async_send(v ? *v : -1);
}

asio::awaitable<int> nested(AsyncRuntime* rt, int i) {
  // No structured bindings in coroutines: g++ 12 mishandles their
  // lifetimes across suspension points.
  auto in = channel::bounded<int>(1);
  auto out = channel::bounded<int>(1);
  Sender<int> tx = std::move(in.first);
  Receiver<int> out_rx = std::move(out.second);
  rt->spawn(relay(std::move(in.second), std::move(out.first)), "relay");
  auto send = [tx = std::move(tx), i]() mutable { (void)tx.send(i); };
  auto sent = rt->spawn_blocking(std::move(send));
  co_await std::move(sent);
  auto v = co_await out_rx.async_recv();
  co_return v ? *v : -2;
}

asio::awaitable<void> count_nested(AsyncRuntime* rt, int i, std::shared_ptr<std::atomic<int>> sum) {
  *sum += co_await nested(rt, i);
}

// Work started from blocking-pool threads (as a registration may do) runs
// and ends on the workers: frames made on one thread and freed on another
// must neither corrupt the heap nor get lost. (Run under the sanitizers.)
TEST(AsyncRuntime, TasksStartedFromPoolThreads) {
  auto rt = AsyncRuntime::start({.name = "t", .worker_threads = 2, .max_blocking_threads = 4});
  auto sum = std::make_shared<std::atomic<int>>(0);
  int expected = 0;
  for (int round = 0; round < 300; ++round) {
    int got = rt->block_on(rt->spawn_blocking([raw = rt.get(), round, sum] {
      raw->spawn(count_nested(raw, round, sum), "count");
      return raw->spawn_future(nested(raw, round)).get();
    }));
    ASSERT_EQ(got, round);
    expected += round;
  }
  for (int i = 0; i < 500 && sum->load() != expected; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(sum->load(), expected);
}

// Where and when a receive parked on a channel resumes, by who wakes it.
struct ResumeRecord {
  std::atomic<int> order{0};
  std::atomic<int> resumed_at{-1};
  std::atomic<bool> on_worker{false};
  std::atomic<std::thread::id> thread{};
  std::atomic<bool> done{false};  // set last
};

asio::awaitable<void> receive_and_record(AsyncRuntime* rt, Receiver<int> rx, ResumeRecord* r) {
  auto v = co_await rx.async_recv();
  r->resumed_at = r->order++;
  r->on_worker = rt->on_worker_thread();
  r->thread = std::this_thread::get_id();
  EXPECT_EQ(v, 7);
  r->done = true;
}

TEST(AsyncRuntime, AWokenReceiveResumesLaterOnItsOwnExecutor) {
  // Woken on a worker, the receive runs there once the waking handler has
  // returned (deferred, never inside the send); woken from a plain thread,
  // on a worker; parked on a foreign executor, on that executor's thread,
  // even when a worker wakes it.
  auto rt = AsyncRuntime::start({.name = "wake", .worker_threads = 1});
  {
    auto [tx, rx] = channel::unbounded<int>();
    ResumeRecord r;
    rt->spawn(receive_and_record(rt.get(), std::move(rx), &r), "receive");
    std::atomic<int> sent_at{-1};
    asio::post(rt->executor(), [&, tx = tx] {
      ASSERT_TRUE(tx.try_send(7));
      sent_at = r.order++;
    });
    ASSERT_TRUE(wait_until([&] { return r.done.load(); }));
    EXPECT_EQ(sent_at.load(), 0);
    EXPECT_EQ(r.resumed_at.load(), 1);
    EXPECT_TRUE(r.on_worker.load());
  }
  {
    auto [tx, rx] = channel::unbounded<int>();
    ResumeRecord r;
    rt->spawn(receive_and_record(rt.get(), std::move(rx), &r), "receive");
    // Most likely parked by now (if not, it takes the value without waiting).
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(tx.send(7));
    ASSERT_TRUE(wait_until([&] { return r.done.load(); }));
    EXPECT_TRUE(r.on_worker.load());
  }
  {
    asio::io_context io;
    auto [tx, rx] = channel::unbounded<int>();
    ResumeRecord r;
    asio::co_spawn(io, receive_and_record(rt.get(), std::move(rx), &r), asio::detached);
    io.poll();
    std::atomic<bool> sent{false};
    asio::post(rt->executor(), [&, tx = tx] {
      ASSERT_TRUE(tx.try_send(7));
      sent = true;
    });
    ASSERT_TRUE(wait_until([&] { return sent.load(); }));
    EXPECT_EQ(r.resumed_at.load(), -1) << "resumed before its own executor ran";
    io.restart();
    io.poll();
    ASSERT_TRUE(r.done.load());
    EXPECT_EQ(r.resumed_at.load(), 0);
    EXPECT_FALSE(r.on_worker.load());
    EXPECT_EQ(r.thread.load(), std::this_thread::get_id());
  }
  rt->shutdown();
}

}  // namespace
}  // namespace oskavel_rt_core::async_runtime

#pragma GCC diagnostic pop

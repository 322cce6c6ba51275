// A plain thread's blocking run works the runtime's queue while it waits: runs
// are answered with every worker held busy, a task that the caller runs acts
// as on a worker (its own blocking run included), a shutdown under a helping
// caller ends and leaves nothing run by it afterwards, callers help side by
// side, and a deadline ends the help.
#include <gtest/gtest.h>

#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "oskavel-rt-core/tests/session/fake_session.h"
#include "oskavel-rt-core/tests/stop_text.h"
#include "oskavel-rt-core/tests/wait_until.h"

namespace oskavel_rt_core::session {
namespace {

using async_runtime::AsyncRuntime;
using namespace std::chrono_literals;
using oskavel_rt_core::testing::stop_text;
using testing::FakeSession;
using testing::inputs_marked;

// The fill the echo of inputs_marked(mark, fill) carries back, or ~0 when it
// is not an echo of `mark`.
std::uint64_t echoed_fill(const RunResult& r, std::uint8_t mark) {
  if (!r || r->size() != 2 || (*r)[0].len() != testing::kSizeA || (*r)[0].bytes()[0] != mark)
    return ~std::uint64_t{0};
  std::uint64_t got = 0;
  for (int i = 0; i < 8; ++i) got |= std::uint64_t{(*r)[0].bytes()[1 + i]} << (8 * i);
  return got;
}

// Keeps one worker of `rt` busy from its start until released (or the end
// of the test): nothing else runs on that worker meanwhile.
class BusyWorker {
 public:
  explicit BusyWorker(AsyncRuntime& rt) {
    asio::post(rt.executor(), [this] {
      started_ = true;
      while (!released_.load()) std::this_thread::sleep_for(100us);
      ended_ = true;
    });
    EXPECT_TRUE(wait_until([&] { return started_.load(); }, 30s));
  }
  ~BusyWorker() {
    release();
    EXPECT_TRUE(wait_until([&] { return ended_.load(); }, 30s));
  }
  void release() { released_ = true; }

 private:
  std::atomic<bool> started_{false};
  std::atomic<bool> released_{false};
  std::atomic<bool> ended_{false};
};

// Runs `body` on a thread of its own and waits at most `limit` for it: a
// caller that never gets its answer fails the test instead of hanging it
// (the thread is joined once whatever held it is released).
class Caller {
 public:
  template <typename F>
  explicit Caller(F body)
      : thread_([this, body]() mutable {
          body();
          done_ = true;
        }) {}
  ~Caller() { thread_.join(); }
  bool finishes(std::chrono::seconds limit = 30s) {
    return wait_until([&] { return done_.load(); }, limit);
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

TEST(HelpingWaitTest, BlockingRunsAreAnsweredWhileEveryWorkerIsBusy) {
  auto rt = AsyncRuntime::start({.name = "helping", .worker_threads = 1});
  FakeSession session(*rt, {});
  auto runner = Runner::create(session.runner_parts(), 0, rt->executor());
  BusyWorker busy(*rt);
  std::atomic<int> right{0};
  Caller caller([&] {
    for (std::uint64_t i = 0; i < 50; ++i)
      if (echoed_fill(runner->run_blocking(inputs_marked(1, i)), 1) == i) ++right;
    auto marked = inputs_marked(2, 5);
    std::vector<std::pair<std::string, npu::HostBuffer>> by_name;
    by_name.emplace_back("a", std::move(marked[0]));
    by_name.emplace_back("b", std::move(marked[1]));
    auto named = runner->run_with_blocking({"y", "x"}, std::move(by_name));
    if (named && named->size() == 2 && (*named)[0].len() == testing::kSizeB) ++right;
    // A run started without a first wait is helped by its later wait.
    auto started = runner->start_blocking(inputs_marked(3, 9));
    if (started && echoed_fill(started->wait(), 3) == 9) ++right;
  });
  EXPECT_TRUE(caller.finishes()) << "the caller's runs needed a worker";
  busy.release();
  EXPECT_EQ(right.load(), 52);
  EXPECT_EQ(runner->pending_count(), 0u);
}

// A queued task that the waiting caller takes runs as on a worker: the
// runtime is current, the thread counts as a worker (block_on and shutdown
// stop), and a blocking run of its own waits as on a worker, answered by
// another worker.
TEST(HelpingWaitTest, ATaskTheCallerRunsActsAsOnAWorker) {
  auto rt = AsyncRuntime::start({.name = "helping", .worker_threads = 2});
  FakeSession session(*rt, {});
  auto runner = Runner::create(session.runner_parts(), 0, rt->executor());
  auto first = std::make_unique<BusyWorker>(*rt);
  BusyWorker second(*rt);
  struct Seen {
    std::thread::id thread;
    AsyncRuntime* current = nullptr;
    bool on_worker = false;
    std::string block_on_stop;
    std::string shutdown_stop;
    std::uint64_t nested = 0;
  } seen;
  // Queued before the caller's request: the caller takes it first.
  asio::post(rt->executor(), [&] {
    seen.thread = std::this_thread::get_id();
    seen.current = AsyncRuntime::current();
    seen.on_worker = rt->on_worker_thread();
    seen.block_on_stop =
        stop_text([&] { rt->block_on([]() -> asio::awaitable<int> { co_return 1; }()); });
    seen.shutdown_stop = stop_text([&] { rt->shutdown(); });
    first->release();
    seen.nested = echoed_fill(runner->run_blocking(inputs_marked(5, 6)), 5);
  });
  std::thread::id caller_id;
  std::uint64_t outer = 0;
  Caller caller([&] {
    caller_id = std::this_thread::get_id();
    outer = echoed_fill(runner->run_blocking(inputs_marked(7, 8)), 7);
  });
  EXPECT_TRUE(caller.finishes());
  first.reset();
  second.release();
  EXPECT_EQ(seen.thread, caller_id);
  EXPECT_EQ(seen.current, rt.get());
  EXPECT_TRUE(seen.on_worker);
  EXPECT_EQ(seen.block_on_stop, "block_on called on a runtime thread");
  EXPECT_EQ(seen.shutdown_stop, "an asynchronous runtime cannot stop itself from its own thread");
  EXPECT_EQ(seen.nested, 6u);
  EXPECT_EQ(outer, 8u);
  // Outside its wait the caller is a plain thread again.
  EXPECT_EQ(AsyncRuntime::current(), nullptr);
  EXPECT_FALSE(rt->on_worker_thread());
}

// A task on a worker whose blocking run waits as on a worker: the steps of
// the run that its send queued go to the other worker, parked meanwhile,
// which answers the run.
TEST(HelpingWaitTest, ABlockingRunOnAWorkerIsAnsweredByTheParkedOne) {
  auto rt = AsyncRuntime::start({.name = "helping", .worker_threads = 2});
  FakeSession session(*rt, {});
  auto runner = Runner::create(session.runner_parts(), 0, rt->executor());
  constexpr std::uint64_t kRuns = 3;
  std::atomic<std::uint64_t> answered{0};
  std::atomic<bool> on_worker{false}, done{false};
  asio::post(rt->executor(), [&] {
    on_worker = rt->on_worker_thread();
    for (std::uint64_t i = 0; i < kRuns; ++i) {
      // A pause, not a check: the other worker parks (searching still, it
      // takes the steps all the same).
      std::this_thread::sleep_for(20ms);
      auto pending = runner->start_blocking(inputs_marked(1, i));
      if (!pending) break;
      auto r = pending->wait_for(10s);
      if (r && echoed_fill(*r, 1) == i) ++answered;
    }
    done = true;
  });
  ASSERT_TRUE(wait_until([&] { return done.load(); }, 60s));
  EXPECT_TRUE(on_worker.load());
  EXPECT_EQ(answered.load(), kRuns);
  EXPECT_EQ(runner->pending_count(), 0u);
}

// The shutdown waits for the caller to leave the queue, and the caller runs
// nothing queued after it: its wait goes on as a plain one.
TEST(HelpingWaitTest, AShutdownUnderAHelpingCallerEndsAndIsNotHelpedPast) {
  auto rt = AsyncRuntime::start({.name = "helping", .worker_threads = 2});
  FakeSession session(*rt, {.gated = true});
  auto runner = Runner::create(session.runner_parts(), 0, rt->executor());
  std::atomic<bool> stop_waiting{false};
  std::atomic<int> waits{0};
  std::atomic<bool> answered{false};
  Caller caller([&] {
    auto pending = runner->start_blocking(inputs_marked(1, 1), 20ms);
    if (!pending) return;
    while (!stop_waiting.load()) {
      if (pending->wait_for(20ms)) {
        answered = true;
        return;
      }
      ++waits;
    }
  });
  ASSERT_TRUE(wait_until([&] { return session.requests_taken() >= 1 && waits.load() >= 2; }));
  Caller stopping([&] { rt->shutdown(); });
  EXPECT_TRUE(stopping.finishes()) << "the shutdown waited on the helping caller";
  std::atomic<bool> ran{false};
  asio::post(rt->executor(), [&] { ran = true; });
  const int before = waits.load();
  EXPECT_TRUE(wait_until([&] { return waits.load() >= before + 3; }));
  stop_waiting = true;
  EXPECT_TRUE(caller.finishes());
  EXPECT_FALSE(ran.load());
  EXPECT_FALSE(answered.load());
}

struct SideBySide {
  std::size_t workers;
  bool busy;  // every worker held busy: only the callers work the queue
  int callers;
  int runs;
};

class CallersSideBySide : public ::testing::TestWithParam<SideBySide> {};

TEST_P(CallersSideBySide, EachGetsItsOwnAnswers) {
  const SideBySide c = GetParam();
  auto rt = AsyncRuntime::start({.name = "helping", .worker_threads = c.workers});
  FakeSession session(*rt, {.workers = 4});
  auto runner = Runner::create(session.runner_parts(), 0, rt->executor());
  std::vector<std::unique_ptr<BusyWorker>> busy;
  if (c.busy)
    for (std::size_t i = 0; i < c.workers; ++i) busy.push_back(std::make_unique<BusyWorker>(*rt));
  std::atomic<int> right{0};
  std::vector<std::unique_ptr<Caller>> callers;
  for (int t = 0; t < c.callers; ++t)
    callers.push_back(std::make_unique<Caller>([&, t] {
      for (int i = 0; i < c.runs; ++i) {
        const std::uint64_t fill = (std::uint64_t(t) << 32) | std::uint64_t(i);
        if (echoed_fill(runner->run_blocking(inputs_marked(1, fill)), 1) == fill) ++right;
      }
    }));
  for (auto& caller : callers) EXPECT_TRUE(caller->finishes());
  busy.clear();
  callers.clear();
  EXPECT_EQ(right.load(), c.callers * c.runs);
  EXPECT_EQ(runner->pending_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(HelpingWaitTest, CallersSideBySide,
                         ::testing::Values(SideBySide{1, true, 2, 300},
                                           SideBySide{2, false, 4, 300},
                                           SideBySide{1, false, 3, 300}));

// An unanswered run's help ends at its deadline, the first wait's and a
// later one's, and the run is still answered afterwards.
TEST(HelpingWaitTest, ADeadlineEndsTheHelp) {
  auto rt = AsyncRuntime::start({.name = "helping", .worker_threads = 1});
  FakeSession session(*rt, {.gated = true});
  auto runner = Runner::create(session.runner_parts(), 0, rt->executor());
  BusyWorker busy(*rt);
  std::atomic<int> unanswered{0};
  std::uint64_t fill = 0;
  std::atomic<bool> opened{false};
  Caller caller([&] {
    const auto t0 = std::chrono::steady_clock::now();
    auto pending = runner->start_blocking(inputs_marked(1, 3), 30ms);
    if (!pending) return;
    if (std::chrono::steady_clock::now() - t0 >= 30ms) ++unanswered;
    const auto t1 = std::chrono::steady_clock::now();
    if (!pending->wait_for(30ms) && std::chrono::steady_clock::now() - t1 >= 30ms) ++unanswered;
    // The gate is opened by another thread: the answer comes to this wait.
    opened = true;
    fill = echoed_fill(pending->wait(), 1);
  });
  ASSERT_TRUE(wait_until([&] { return opened.load(); }));
  EXPECT_EQ(session.requests_taken(), 1u) << "the session's task ran on the caller";
  session.open_gate(1);
  EXPECT_TRUE(caller.finishes());
  busy.release();
  EXPECT_EQ(unanswered.load(), 2);
  EXPECT_EQ(fill, 3u);
}

}  // namespace
}  // namespace oskavel_rt_core::session

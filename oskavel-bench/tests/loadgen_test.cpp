// The load generator on its thread against a fake executing side: a plain
// thread that takes work lists and answers each with one completion list.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>

#include "npu-utils/tests/process_threads.h"
#include "oskavel-bench/src/loadgen/loadgen.h"

namespace oskavel_bench {
namespace {

using namespace std::chrono_literals;

struct Executed {
  std::vector<WorkMessage> messages;
  std::size_t max_outstanding = 0;
};

// Takes works until the channel closes; batches whose first id is in `fail`
// are reported unsuccessful; with `answer` false nothing is reported.
Executed execute(oskavel_rt_core::channel::Receiver<WorkMessage> rx,
                 oskavel_rt_core::channel::Sender<CompletionMessage> tx,
                 std::set<std::uint64_t> fail = {}, bool answer = true) {
  Executed e;
  for (;;) {
    auto works = rx.recv();
    if (!works) break;
    e.max_outstanding = std::max(e.max_outstanding, rx.len() + 1);
    e.messages.push_back(*works);
    if (!answer) continue;
    CompletionMessage done;
    const bool ok = !fail.contains(works->front().id);
    for (const Work& w : *works) done.push_back({w.id, ok});
    if (!tx.try_send(std::move(done))) break;
  }
  return e;
}

// A message of n works 10, 11, ... built one push at a time.
WorkMessage works_from(std::uint64_t n) {
  WorkMessage m;
  for (std::uint64_t i = 0; i < n; ++i) m.push_back({10 + i, i});
  return m;
}

void expect_works(const WorkMessage& m, std::uint64_t n) {
  ASSERT_EQ(m.size(), n);
  EXPECT_EQ(m.empty(), n == 0);
  std::uint64_t i = 0;
  for (const Work& w : m) {
    EXPECT_EQ(w, (Work{10 + i, i}));
    EXPECT_EQ(m[i], w);
    ++i;
  }
  EXPECT_EQ(i, n);
}

// A batch of one is held in place and a larger one on the heap: every way
// of making, copying, moving and assigning messages keeps the works in
// order across both.
TEST(WorkMessages, KeepTheirWorksInPlaceAndOnTheHeap) {
  for (std::uint64_t n : {0u, 1u, 2u, 3u, 9u}) {
    SCOPED_TRACE(n);
    WorkMessage built = works_from(n);
    expect_works(built, n);
    WorkMessage reserved;
    reserved.reserve(n);
    for (std::uint64_t i = 0; i < n; ++i) reserved.push_back({10 + i, i});
    expect_works(reserved, n);
    EXPECT_EQ(reserved, built);
    // Room asked for after the first work keeps it first.
    if (n >= 1) {
      WorkMessage late;
      late.push_back({10, 0});
      late.reserve(n);
      for (std::uint64_t i = 1; i < n; ++i) late.push_back({10 + i, i});
      expect_works(late, n);
    }
    const WorkMessage copy(built);
    expect_works(copy, n);
    expect_works(built, n);
    WorkMessage moved(std::move(built));
    expect_works(moved, n);
    expect_works(built, 0);  // NOLINT(bugprone-use-after-move): a moved message is empty
    for (std::uint64_t m : {0u, 1u, 4u}) {
      WorkMessage target = works_from(m);
      target = copy;
      expect_works(target, n);
      WorkMessage source = works_from(m);
      target = std::move(source);
      expect_works(target, m);
    }
    if (n > 0) {
      EXPECT_NE(works_from(n - 1), copy);
      WorkMessage other = copy;
      other.push_back({99, 0});
      EXPECT_NE(other, copy);
    }
  }
  EXPECT_EQ((WorkMessage{{10, 0}, {11, 1}}), works_from(2));
  EXPECT_EQ((WorkMessage{{10, 0}}).front(), (Work{10, 0}));
}

ExperimentConfig counted(std::uint64_t n) {
  return {false, n, {}};
}

TEST(Loadgen, BatchesOfConsecutiveIdsThenDrain) {
  auto parts = Loadgen::create(counted(10), NoLimit{}, std::nullopt, 4);
  auto thread = Loadgen::start(std::move(parts.loadgen));
  const Executed e = execute(std::move(parts.work_rx), std::move(parts.completion_tx));
  auto summary = thread.join();
  ASSERT_TRUE(summary) << summary.error().to_string();
  EXPECT_FALSE(thread.error());
  ASSERT_EQ(e.messages.size(), 3u);
  for (std::size_t m = 0; m < 3; ++m)
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(e.messages[m][i], (Work{m * 4 + i, 0}));
  EXPECT_TRUE(summary->starts_with(
      "Summary of workload generator:\n* Experiment config:\n  ExperimentConfig { until_fail: "
      "false, min_query_count: 10, min_duration: 0ns }\n* Workload config:\n  NoLimit\n* Loadgen "
      "status:\n  - experiment duration: "))
      << *summary;
  EXPECT_NE(summary->find("\n  - submitted works: 12\n  - completed works: 12\n  - failed "
                          "works: 0\n"),
            std::string::npos)
      << *summary;
  EXPECT_TRUE(summary->ends_with("\n  - normal end: true")) << *summary;
}

TEST(Loadgen, NothingAskedEndsAtOnce) {
  auto parts = Loadgen::create(counted(0), NoLimit{}, std::nullopt, 1);
  auto thread = Loadgen::start(std::move(parts.loadgen));
  const Executed e = execute(std::move(parts.work_rx), std::move(parts.completion_tx));
  auto summary = thread.join();
  ASSERT_TRUE(summary);
  EXPECT_TRUE(e.messages.empty());
  EXPECT_NE(summary->find("submitted works: 0\n  - completed works: 0"), std::string::npos);
  EXPECT_TRUE(summary->ends_with("normal end: true"));
}

TEST(Loadgen, InputOrderIsAPermutationCycled) {
  auto parts = Loadgen::create(counted(5), NoLimit{}, 3, 1);
  auto thread = Loadgen::start(std::move(parts.loadgen));
  const Executed e = execute(std::move(parts.work_rx), std::move(parts.completion_tx));
  ASSERT_TRUE(thread.join());
  ASSERT_EQ(e.messages.size(), 5u);
  std::set<std::size_t> first_three;
  for (int i = 0; i < 3; ++i) first_three.insert(e.messages[i][0].input_index);
  EXPECT_EQ(first_three, (std::set<std::size_t>{0, 1, 2}));
  EXPECT_EQ(e.messages[3][0].input_index, e.messages[0][0].input_index);
  EXPECT_EQ(e.messages[4][0].input_index, e.messages[1][0].input_index);
}

TEST(Loadgen, UntilFailStopsAndStillDrains) {
  ExperimentConfig until_fail{true, 0, {}};
  auto parts = Loadgen::create(until_fail, FixedSleep{{0, 1'000'000}, {}}, std::nullopt, 2);
  auto thread = Loadgen::start(std::move(parts.loadgen));
  const Executed e = execute(std::move(parts.work_rx), std::move(parts.completion_tx), {6});
  auto summary = thread.join();
  ASSERT_TRUE(summary) << summary.error().to_string();
  ASSERT_EQ(e.messages.size(), 4u);
  EXPECT_NE(summary->find("failed works: 2\n"), std::string::npos) << *summary;
  // A fixed sleep without grace keeps one batch out at a time.
  EXPECT_EQ(e.max_outstanding, 1u);
}

TEST(Loadgen, ExecutingSideGoneEndsWithChannelText) {
  // The executing side drops both ends: the next send fails.
  auto parts = Loadgen::create(counted(1'000'000), FixedSleep{{0, 1'000'000}, {}}, std::nullopt, 1);
  auto thread = Loadgen::start(std::move(parts.loadgen));
  ASSERT_TRUE(parts.work_rx.recv());
  parts.work_rx.reset();
  parts.completion_tx.reset();
  auto summary = thread.join();
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().to_string(), kRecvClosed);
}

TEST(Loadgen, UnansweredWorksFailTheDrainAndCloseTheWorkChannel) {
  auto parts = Loadgen::create(counted(3), NoLimit{}, std::nullopt, 1);
  auto thread = Loadgen::start(std::move(parts.loadgen));
  auto rx = parts.work_rx;
  std::thread executor([&] {
    // Takes everything, answers nothing, then goes.
    for (int i = 0; i < 3; ++i) (void)rx.recv();
    parts.completion_tx.reset();
  });
  executor.join();
  auto summary = thread.join();
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().to_string(), kRecvClosed);
  // The executing side learns that no more works will come.
  EXPECT_FALSE(rx.recv_for(1s));
}

TEST(Loadgen, StopEndsASleepingRun) {
  auto parts = Loadgen::create(counted(1'000'000), FixedSleep{Duration::from_secs(3600), {}},
                               std::nullopt, 1);
  auto thread = Loadgen::start(std::move(parts.loadgen));
  auto first = parts.work_rx.recv();
  ASSERT_TRUE(first);
  ASSERT_TRUE(parts.completion_tx.try_send({{first->front().id, true}}));
  std::this_thread::sleep_for(20ms);  // into its hour of sleep
  const auto t0 = Clock::now();
  thread.stop();
  auto summary = thread.join();
  EXPECT_LT(Clock::now() - t0, 5s);
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().to_string(), kLoadgenStopped);
  EXPECT_FALSE(parts.work_rx.recv_for(1s));
  EXPECT_FALSE(parts.completion_tx.try_send({}));
}

TEST(Loadgen, AStopOnItsThreadEndsTheRun) {
  // A completion for an id never handed out is the executing side's fault:
  // the generator stops with the assertion text and closes both channels.
  auto parts = Loadgen::create(counted(1'000'000), FixedSleep{{0, 1'000'000}, {}}, std::nullopt, 1);
  auto thread = Loadgen::start(std::move(parts.loadgen));
  ASSERT_TRUE(parts.work_rx.recv());
  ASSERT_TRUE(parts.completion_tx.try_send({{999, true}}));
  auto summary = thread.join();
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().to_string(), "assertion failed: self.work_queue.remove(&id)");
  const auto failed = thread.error();
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->to_string(), summary.error().to_string());
  EXPECT_FALSE(parts.work_rx.recv_for(1s));
}

// This process's generator threads, by their name.
std::size_t loadgen_threads() {
  std::size_t n = 0;
  // A thread may end between the listing and the reading (its name is "").
  for (const auto& id : npu_utils::testing::thread_ids())
    n += npu_utils::testing::thread_name(id) == "oskavel-loadgen";
  return n;
}

// Whether the generator threads come down to `n` within `limit`.
bool loadgen_threads_reach(std::size_t n, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (loadgen_threads() != n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A run of `n` works on a generator thread, answered by a thread of its own.
struct AnsweredRun {
  explicit AnsweredRun(std::uint64_t n) {
    auto parts = Loadgen::create(counted(n), NoLimit{}, std::nullopt, 1);
    thread.emplace(Loadgen::start(std::move(parts.loadgen)));
    executor = std::thread([rx = std::move(parts.work_rx), tx = std::move(parts.completion_tx),
                            this]() mutable { executed = execute(std::move(rx), std::move(tx)); });
  }
  npu_utils::Result<std::string> join() {
    executor.join();
    return thread->join();
  }
  std::optional<LoadgenThread> thread;
  std::thread executor;
  Executed executed;
};

// A paced run that goes on until stopped, once it has handed out a work
// (its thread is then running it; a run that no thread takes fails to
// start within 10 s).
struct EndlessRun {
  EndlessRun() {
    auto parts =
        Loadgen::create(counted(1'000'000), FixedSleep{{0, 1'000'000}, {}}, std::nullopt, 1);
    thread.emplace(Loadgen::start(std::move(parts.loadgen)));
    work_rx = std::move(parts.work_rx);
    completion_tx = std::move(parts.completion_tx);
    started = work_rx.recv_for(10s).has_value();
  }
  ~EndlessRun() {
    // A run that never started would never end: its handle is left, so the
    // failure shows instead of a wait.
    if (!started) (void)new LoadgenThread(std::move(*thread));
  }
  // Stopped, it ends with the stop's text.
  void stop_and_check() {
    ASSERT_TRUE(started);
    thread->stop();
    auto summary = thread->join();
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error().to_string(), kLoadgenStopped);
  }
  std::optional<LoadgenThread> thread;
  oskavel_rt_core::channel::Receiver<WorkMessage> work_rx;
  oskavel_rt_core::channel::Sender<CompletionMessage> completion_tx;
  bool started = false;
};

// A thread whose run has ended serves the next run; runs at the same time
// have a thread each; a thread no run takes ends after the keep-alive.
TEST(LoadgenThreads, AnEndedRunsThreadServesTheNextRunThenEnds) {
  // Earlier tests' threads end first.
  ASSERT_TRUE(loadgen_threads_reach(0, 20s));
  {
    AnsweredRun first(3);
    auto summary = first.join();
    ASSERT_TRUE(summary) << summary.error().to_string();
  }
  // It waits for the next run.
  EXPECT_EQ(loadgen_threads(), 1u);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    EndlessRun run;
    // On the thread that waited: no other.
    EXPECT_EQ(loadgen_threads(), 1u);
    run.stop_and_check();
  }
  {
    EndlessRun a, b, c;
    EXPECT_EQ(loadgen_threads(), 3u);
    for (EndlessRun* run : {&a, &b, &c}) run->stop_and_check();
  }
  // One waits; the others have ended.
  EXPECT_TRUE(loadgen_threads_reach(1, 10s)) << loadgen_threads();
  // A run after the stopped ones ends normally on it.
  {
    AnsweredRun again(50);
    EXPECT_EQ(loadgen_threads(), 1u);
    auto summary = again.join();
    ASSERT_TRUE(summary) << summary.error().to_string();
    EXPECT_NE(summary->find("submitted works: 50\n  - completed works: 50"), std::string::npos);
    EXPECT_EQ(again.executed.messages.size(), 50u);
  }
  EXPECT_TRUE(loadgen_threads_reach(0, 10s)) << loadgen_threads();
}

// A fork's child has none of its parent's threads: its run starts a thread
// of its own instead of waiting for the parent's waiting one.
TEST(LoadgenThreads, AForksChildRunsOnAThreadOfItsOwn) {
  {
    AnsweredRun parent(3);
    ASSERT_TRUE(parent.join());
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    AnsweredRun child(3);
    const bool ok = child.join().has_value() && child.executed.messages.size() == 3;
    ::_exit(ok ? 0 : 1);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      FAIL() << "the child's run did not end";
    }
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace oskavel_bench

// The scheduler with held runs: concurrency limit and run ids, first-in
// first-out reuse of NPU threads, back-pressure, the stops (Graceful per
// model, Immediate under load, every sender gone, a closed shutdown channel,
// an internal fault) and dynamic batching (partial batches by timer, stale
// generations, a stop with an armed timer, pending batches at close).
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "npu-utils/src/invariant.h"
#include "oskavel-rt-core/tests/driver/sched_fixture.h"
#include "oskavel-rt-core/tests/wait_until.h"
#include "oskavel-telemetry/src/capture.h"

namespace oskavel_rt_core::driver::sched_testing {
namespace {

using namespace std::chrono_literals;
using dynamic_batching::DynamicBatchConfig;

// An item that carries outputs fails the first test, so error() is read only on an item that holds
// an error. An error of another kind gives false.
bool is_terminated_error(const OutputItem& item) {
  return !item && item.error().error.kind == RuntimeErrorKind::Kind::SessionTerminated;
}

// Batching of one model with one input (tensor 1) of 4 bytes a sample.
DynamicBatchConfig batching(std::size_t n, std::optional<std::chrono::nanoseconds> timeout,
                            std::size_t models = 1) {
  DynamicBatchConfig config;
  config.batch_size = n;
  config.timeout = timeout;
  // Each model gets the same single template, and its size covers the whole batch: batching(4,
  // ...) gives 16 bytes for tensor 1, of which a request's 4 bytes fill one quarter.
  config.input_templates.assign(models, {{4 * n, 1}});
  return config;
}

TEST(Scheduler, OneNpuThreadRunsOneRequestAtATimeWithRunIdsInOrder) {
  auto capture = oskavel_telemetry::ScopedCapture::all_threads();
  SchedSession s({.npu_threads = 1});
  s.send("a");
  s.send("b");
  // Run 0 is held here, so "b" cannot start until release(0) gives the only NPU thread back. That
  // is why the second wait_started has to come after the release.
  ASSERT_TRUE(s.runs.wait_started(1));
  s.runs.release(0);
  ASSERT_TRUE(s.runs.wait_started(2));
  s.runs.release(1);
  // A set leaves the arrival order of the two answers out of this check. The order of the runs is
  // checked on the records instead.
  std::set<std::string> answered;
  for (int i = 0; i < 2; ++i) {
    auto item = s.next_answer();
    ASSERT_TRUE(item);
    answered.insert(SchedSession::context_of(item));
  }
  EXPECT_EQ(answered, (std::set<std::string>{"a", "b"}));
  auto records = s.runs.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].run_id, 0u);
  EXPECT_EQ(records[0].contexts, std::vector<std::string>{"a"});
  EXPECT_EQ(records[1].run_id, 1u);
  EXPECT_EQ(records[1].contexts, std::vector<std::string>{"b"});
  EXPECT_EQ(records[1].completed_before, 1u) << "the second run waited for the first";
  // The plain mode hands the request's inputs over unchanged.
  ASSERT_EQ(records[1].inputs.size(), 1u);
  EXPECT_EQ(records[1].inputs[0].first, 1u);
  EXPECT_EQ(records[1].inputs[0].second.size(), 4u);

  // Both steps leave their profiling spans (the second completion is
  // handled by the time the session has ended).
  s.signal(ShutdownSignal::Graceful);
  ASSERT_TRUE(s.terminated());
  std::map<std::string, int> spans;
  for (const auto& span : capture->closed_spans()) {
    // Spans of other targets are skipped. One under "telemetry" that is not "enqueue" must carry
    // the name field "InferenceCompleted", so an unexpected span here fails the field check.
    if (span.target != "telemetry") continue;
    ++spans[span.name];
    std::map<std::string, std::string> fields(span.fields.begin(), span.fields.end());
    EXPECT_EQ(fields["cat"], "Runtime");
    EXPECT_EQ(fields["driver"], "event_driven");
    EXPECT_EQ(fields["name"], span.name == "enqueue" ? "Enqueue" : "InferenceCompleted");
    if (span.name == "enqueue") {
      EXPECT_TRUE(fields.contains("sched_tx"));
    }
  }
  EXPECT_EQ(spans["enqueue"], 2);
  EXPECT_EQ(spans["inference_completed"], 2);
}

TEST(Scheduler, FourNpuThreadsStartAtOnceAndComeBackFirstInFirstOut) {
  SchedSession s({.npu_threads = 4});
  for (auto tag : {"r0", "r1", "r2", "r3"}) s.send(tag);
  ASSERT_TRUE(s.runs.wait_started(4));
  auto records = s.runs.records();
  for (std::size_t i = 0; i < 4; ++i) {
    // Run i sits on thread i, so the free threads are first handed out in ascending order. The
    // reuse checks below build on this numbering.
    EXPECT_EQ(records[i].npu_thread, thread_base(i));
    EXPECT_EQ(records[i].completed_before, 0u) << "all four at once";
  }
  // Thread 2 comes back first, then thread 0: they serve the next two, in
  // that order.
  s.runs.release(2);
  // Runs 0, 1 and 3 are still held, so thread 2 is the only one that can take "r4". After
  // release(0) the same holds for thread 0 and "r5", because run 4 now occupies thread 2.
  ASSERT_TRUE(s.next_answer());
  s.send("r4");
  ASSERT_TRUE(s.runs.wait_started(5));
  s.runs.release(0);
  ASSERT_TRUE(s.next_answer());
  s.send("r5");
  ASSERT_TRUE(s.runs.wait_started(6));
  records = s.runs.records();
  EXPECT_EQ(records[4].npu_thread, thread_base(2));
  EXPECT_EQ(records[4].run_id, 4u);
  EXPECT_EQ(records[5].npu_thread, thread_base(0));
  // Runs 2 and 0 have already been released and answered. The four still held are 1, 3, 4 and 5,
  // and each gives one more answer.
  for (std::uint64_t id : {1, 3, 4, 5}) s.runs.release(id);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(s.next_answer());
}

TEST(Scheduler, BusyThreadsLeaveRequestsInTheBoundedChannel) {
  SchedSession s({.npu_threads = 1, .request_capacity = 2});
  s.send("taken");
  // Waiting for the start makes sure "taken" has left the channel. Otherwise it could still fill
  // one of the two places, and the send of "q2" would fail.
  ASSERT_TRUE(s.runs.wait_started(1));
  EXPECT_TRUE(s.request_tx.try_send(s.request("q1")));
  EXPECT_TRUE(s.request_tx.try_send(s.request("q2")));
  auto full = s.request_tx.try_send(s.request("q3"));
  ASSERT_FALSE(full);
  // The reason tells a full channel from a closed one: Full means the scheduler is still there and
  // merely not receiving, while Disconnected is what a sender sees after a stop.
  EXPECT_EQ(full.error().reason, channel::SendFailure::Full);
  EXPECT_EQ(s.request_tx.len(), 2u) << "nothing is taken in while no thread is free";
  for (std::uint64_t id = 0; id < 3; ++id) {
    s.runs.release(id);
    ASSERT_TRUE(s.next_answer());
  }
  EXPECT_EQ(s.runs.records().size(), 3u);
}

TEST(Scheduler, EachModelNeedsItsGracefulSignalAndImmediateStopsAtOnce) {
  // The signals in before_last must leave the session serving, and last alone must end it. The
  // session is probed between the two with a request and a short wait.
  struct Case {
    std::size_t models;
    std::vector<ShutdownSignal> before_last;
    ShutdownSignal last;
  };
  using enum ShutdownSignal;
  // With three models, two Graceful signals leave the session running and the third ends it. In
  // the Immediate rows fewer Graceful signals than models have arrived, two models with none and
  // three with one, so only the kind of the last signal can explain the end.
  for (const Case& c : {Case{1, {}, Graceful}, Case{2, {Graceful}, Graceful},
                        Case{3, {Graceful, Graceful}, Graceful}, Case{2, {}, Immediate},
                        Case{3, {Graceful}, Immediate}}) {
    SCOPED_TRACE(::testing::Message()
                 << c.models << " models, " << c.before_last.size() << " signals before the last");
    SchedSession s({.npu_threads = 1, .models = c.models, .hold_runs = false});
    for (ShutdownSignal sig : c.before_last) s.signal(sig);
    // Still serving: a request of the last model is answered.
    s.send(s.request("alive", c.models - 1));
    auto item = s.next_answer();
    ASSERT_TRUE(item);
    EXPECT_EQ(SchedSession::context_of(item), "alive");
    // This can only show that no end was reported within 20 ms. It runs after the answer, so the
    // signals sent before had time to take effect.
    EXPECT_FALSE(s.terminated(20ms));
    s.signal(c.last);
    EXPECT_TRUE(s.terminated());
  }
}

TEST(Scheduler, ImmediateUnderLoadAnswersQueuedRequestsAndWaitsForRunsInFlight) {
  auto capture = oskavel_telemetry::ScopedCapture::all_threads();
  SchedSession s({.npu_threads = 2});
  s.send("run0");
  s.send("run1");
  // Both threads must be occupied before the next three are sent. If one were free, it could take
  // "q0" and run it, and the count of terminated requests would no longer be three.
  ASSERT_TRUE(s.runs.wait_started(2));
  for (auto tag : {"q0", "q1", "q2"}) s.send(tag);
  s.signal(ShutdownSignal::Immediate);
  std::set<std::string> terminated;
  // Runs 0 and 1 are held and cannot answer yet, so the three items received here can only belong
  // to the queued requests. Their order is left open.
  for (int i = 0; i < 3; ++i) {
    auto item = s.next_answer();
    EXPECT_TRUE(is_terminated_error(item));
    terminated.insert(SchedSession::context_of(item));
  }
  EXPECT_EQ(terminated, (std::set<std::string>{"q0", "q1", "q2"}));
  // The runs in flight still hold their threads: no `Terminated` yet.
  EXPECT_FALSE(s.terminated(50ms));
  EXPECT_EQ(s.runs.records().size(), 2u) << "nothing new started";
  // Sends after the stop fail and hand their request back.
  auto late = s.request_tx.try_send(s.request("late"));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().reason, channel::SendFailure::Disconnected);

  s.runs.release(0);
  s.runs.release(1);
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(s.next_answer());
  EXPECT_TRUE(s.terminated());
  EXPECT_EQ(s.runs.completed(), 2u);
  // The events are read only after Terminated has arrived, since the scheduler logs this line
  // before it reports its end. Target, text and level must all match on the same event.
  bool logged = false;
  for (const auto& e : capture->events())
    logged |= e.target == "oskavel_rt_core::driver::event_driven::sched" &&
              e.message == "[Sess-abcd0123] scheduler terminated" &&
              e.level == oskavel_telemetry::Level::Debug;
  EXPECT_TRUE(logged);
}

TEST(Scheduler, EverySenderGoneFinishesRunsInFlightThenTerminates) {
  SchedSession s({.npu_threads = 1});
  s.send("a");
  s.send("b");
  ASSERT_TRUE(s.runs.wait_started(1));
  // Dropping the sender closes the channel for new requests, but what is already queued can still
  // be received. So "b" becomes run 1 instead of being answered with an error.
  s.request_tx.reset();
  s.runs.release(0);
  ASSERT_TRUE(s.runs.wait_started(2)) << "the queued request still runs";
  // Run 1 is still held at this point, so an end reported now would have left a run in flight
  // behind.
  EXPECT_FALSE(s.terminated(20ms));
  s.runs.release(1);
  EXPECT_TRUE(s.next_answer());
  EXPECT_TRUE(s.next_answer());
  EXPECT_TRUE(s.terminated());
}

TEST(Scheduler, NpuThreadsGoBackBeforeTheEndIsReported) {
  auto capture = oskavel_telemetry::ScopedCapture::all_threads();
  SchedSession s({.npu_threads = 2, .hold_runs = false});
  s.send("a");
  EXPECT_TRUE(s.next_answer());
  s.signal(ShutdownSignal::Immediate);
  ASSERT_TRUE(s.terminated());
  // By the time Terminated arrives, both lines are there, in this order.
  std::vector<std::string> lines;
  // The filter keeps the lines of the fixture and of the scheduler, and the comparison covers the
  // whole list. A further line from either target, or the two in the other order, fails the test.
  for (const auto& e : capture->events())
    if (e.target == kFixtureTarget || e.target.ends_with("::sched")) lines.push_back(e.message);
  EXPECT_EQ(lines, (std::vector<std::string>{"NPU threads released",
                                             "[Sess-abcd0123] scheduler terminated"}));
}

TEST(Scheduler, AClosedShutdownChannelOrAnInternalFaultStopsAsImmediate) {
  {
    auto capture = oskavel_telemetry::ScopedCapture::all_threads();
    SchedSession s({.npu_threads = 1, .hold_runs = false});
    // No signal is sent here: losing the last sender is itself the reason to stop. The logged
    // message is what tells this end from an ordinary Immediate one.
    s.shutdown_tx.reset();
    EXPECT_TRUE(s.terminated());
    bool logged = false;
    for (const auto& e : capture->events())
      logged |= e.message == "the session manager should always hold sched_shutdown_tx";
    EXPECT_TRUE(logged);
  }
  for (bool batched : {false, true}) {
    SCOPED_TRACE(batched ? "batching" : "plain");
    // Both threads busy, two requests queued behind them; the thread that
    // comes back takes in a request for a model the program does not have.
    SessionOptions options{.npu_threads = 2};
    // With a batch size of 1 each request is a full batch by itself and no timer is armed, so the
    // steps and the expected answers are the same in both modes.
    if (batched) options.batching = batching(1, std::nullopt);
    SchedSession s(std::move(options));
    s.send("run0");
    s.send("run1");
    ASSERT_TRUE(s.runs.wait_started(2));
    s.send(s.request("no such model", 5));
    s.send("queued");
    s.runs.release(0);
    // Each gets its one answer; the run in flight finishes; then the end.
    std::set<std::string> terminated;
    // Run 0's outputs and the two error answers may arrive in any order, so each item is sorted by
    // what it holds. Run 1 is held and cannot be among them.
    for (int i = 0; i < 3; ++i) {
      auto item = s.next_answer();
      if (item) continue;  // run 0's outputs
      EXPECT_TRUE(is_terminated_error(item));
      terminated.insert(SchedSession::context_of(item));
    }
    EXPECT_EQ(terminated, (std::set<std::string>{"no such model", "queued"}));
    EXPECT_EQ(s.runs.records().size(), 2u);
    s.runs.release(1);
    EXPECT_TRUE(s.next_answer());
    EXPECT_TRUE(s.terminated());
  }
}

TEST(Scheduler, ARunThatCannotStartHasItsRequestAnsweredAndStopsTheSession) {
  SchedSession s({.npu_threads = 2, .hold_runs = false});
  // The failure is set up before the request is sent, so "doomed" is the run that meets it. No
  // shutdown signal follows: the failed start alone must end the session.
  s.runs.fail_next_start();
  s.send("doomed");
  auto item = s.next_answer();
  EXPECT_TRUE(is_terminated_error(item));
  EXPECT_EQ(SchedSession::context_of(item), "doomed");
  EXPECT_TRUE(s.terminated());
}

TEST(Scheduler, ASchedulerChannelOfCapacityZeroIsRefused) {
  auto [req_tx, req_rx] = channel::bounded<InferenceRequest>(1);
  auto [shut_tx, shut_rx] = channel::bounded<ShutdownSignal>(1);
  auto [coord_tx, coord_rx] = channel::bounded<CoordinatorEvent>(1);
  // Creation stands outside the EXPECT_THROW, so the exception has to come from run. The three
  // channels have capacity 1; the refused value is the 0 passed as run's third argument.
  auto scheduler = Scheduler::create({}, SessionId{}, coord_tx, 1, std::nullopt);
  EXPECT_THROW((void)Scheduler::run(std::move(scheduler), req_rx, 0, shut_rx),
               npu_utils::InvariantViolation);
}

TEST(SchedulerBatching, ATimerFlushesAPartialBatchAndStaleTimersDoNothing) {
  auto capture = oskavel_telemetry::ScopedCapture::all_threads();
  SchedSession s({.npu_threads = 1, .batching = batching(4, 20ms), .hold_runs = false});
  s.send(s.request("p0", 0, 4, 1));
  s.send(s.request("p1", 0, 4, 2));
  // Two samples of four do not fill the batch and the sender is still alive, so only the 20 ms
  // timer can start this run.
  ASSERT_TRUE(s.runs.wait_started(1));
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(s.next_answer());
  auto first = s.runs.records()[0];
  EXPECT_EQ(first.contexts, (std::vector<std::string>{"p0", "p1"}));
  ASSERT_EQ(first.inputs.size(), 1u);
  // The buffer has the full batch size, 4 samples of 4 bytes. Sample i starts at byte 4 * i: "p0"
  // fills 0 to 3, "p1" fills 4 to 7, and the two empty places stay zero.
  EXPECT_EQ(first.inputs[0].second,
            (std::vector<std::uint8_t>{1, 1, 1, 1, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0}));

  // Four at once make a full batch; the timer the first of them armed
  // fires later and finds a new generation.
  for (int i = 0; i < 4; ++i) s.send(fmt::format("f{}", i));
  ASSERT_TRUE(s.runs.wait_started(2));
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(s.next_answer());
  // The pause is three times the 20 ms timeout, which gives the timer armed by "f0" time to fire
  // before the runs are counted.
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(s.runs.records().size(), 2u) << "the stale timer started nothing";
  EXPECT_EQ(s.runs.records()[1].contexts.size(), 4u);
  s.signal(ShutdownSignal::Graceful);
  EXPECT_TRUE(s.terminated());
  bool enabled = false;
  for (const auto& e : capture->events())
    enabled |=
        e.message == "Dynamic batching is enabled" && e.level == oskavel_telemetry::Level::Info;
  EXPECT_TRUE(enabled);
}

TEST(SchedulerBatching, AStopWithAnArmedTimerEndsAtOnceAndAnswersThePendingRequest) {
  SchedSession s({.npu_threads = 1, .batching = batching(4, 10s), .hold_runs = false});
  s.send("pending");
  // Let the scheduler take it in and arm its timer.
  std::this_thread::sleep_for(20ms);
  auto started = std::chrono::steady_clock::now();
  s.signal(ShutdownSignal::Immediate);
  auto item = s.next_answer();
  EXPECT_TRUE(is_terminated_error(item));
  EXPECT_EQ(SchedSession::context_of(item), "pending");
  // The limit is half of the timer's 10 s, so an end within it cannot come from waiting the timer
  // out.
  EXPECT_TRUE(s.terminated(5s));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "the timer was cancelled";
  EXPECT_TRUE(s.runs.records().empty());
}

TEST(SchedulerBatching, PendingPartialBatchesStillRunWhenEverySenderIsGone) {
  // The two models get two samples and one, fewer than the batch size of 4, and there is no
  // timeout. Nothing but the closing of the request channel can start these batches.
  SchedSession s({.npu_threads = 1,
                  .models = 2,
                  .batching = batching(4, std::nullopt, 2),
                  .hold_runs = false});
  s.send(s.request("m0a", 0));
  s.send(s.request("m1a", 1));
  s.send(s.request("m0b", 0));
  s.request_tx.reset();
  std::set<std::string> answered;
  for (int i = 0; i < 3; ++i) {
    auto item = s.next_answer();
    EXPECT_TRUE(item);
    answered.insert(SchedSession::context_of(item));
  }
  EXPECT_EQ(answered, (std::set<std::string>{"m0a", "m0b", "m1a"}));
  EXPECT_TRUE(s.terminated());
  auto records = s.runs.records();
  ASSERT_EQ(records.size(), 2u) << "one partial batch per model";
  // The batches leave in model order, and each keeps the order in which its requests were sent,
  // although "m1a" was sent between the two of model 0.
  EXPECT_EQ(records[0].model_index, 0u);
  EXPECT_EQ(records[0].contexts, (std::vector<std::string>{"m0a", "m0b"}));
  EXPECT_EQ(records[1].contexts, (std::vector<std::string>{"m1a"}));
}

TEST(SchedulerBatching, RequestsThatDoNotFitAreAnsweredAndGracefulAnswersThePendingOnes) {
  SchedSession s({.npu_threads = 1, .batching = batching(2, std::nullopt)});
  // One sample is 4 bytes, so 3 bytes are refused on arrival. The refused request takes no place
  // in the list, which is why "b0" and "b1" still form a full batch of two, and the session goes
  // on serving.
  s.send(s.request("short", 0, 3));
  auto refused = s.next_answer();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().error.kind, RuntimeErrorKind::Kind::BadInputTensorSize);
  EXPECT_EQ(SchedSession::context_of(refused), "short");
  // Two more make a batch; a third waits for a partner that never comes.
  s.send("b0");
  s.send("b1");
  ASSERT_TRUE(s.runs.wait_started(1));
  s.send("lonely");
  s.signal(ShutdownSignal::Graceful);
  // Run 0 is held, so the first answer after the signal belongs to "lonely". The release then
  // brings two answers from one run, one for each request of the batch.
  auto item = s.next_answer();
  EXPECT_TRUE(is_terminated_error(item));
  EXPECT_EQ(SchedSession::context_of(item), "lonely");
  s.runs.release(0);
  EXPECT_TRUE(s.next_answer());
  EXPECT_TRUE(s.next_answer());
  EXPECT_TRUE(s.terminated());
}

}  // namespace
}  // namespace oskavel_rt_core::driver::sched_testing

namespace oskavel_rt_core::driver::sched_testing {
namespace {

// Three senders keep the session busy while it is told to stop: every
// request is either answered exactly once (outputs or SessionTerminated) or
// handed back to its sender by the closed request channel.
TEST(SchedulerStress, AStopUnderLoadLosesNoRequestAndAnswersNoneTwice) {
  for (bool batched : {false, true}) {
    SCOPED_TRACE(batched ? "batching" : "plain");
    SessionOptions options{.npu_threads = 4, .request_capacity = 8, .hold_runs = false};
    // A batch size of 3 with a 1 ms timeout lets the stop meet full batches, partial ones started
    // by a timer and lists that are still waiting.
    if (batched) options.batching = batching(3, std::chrono::milliseconds(1));
    SchedSession s(std::move(options));
    constexpr int kSenders = 3;
    constexpr int kPerSender = 300;
    // The sender threads write both counters while the main thread polls sent, hence the atomics.
    std::atomic<int> handed_back{0};
    std::atomic<int> sent{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < kSenders; ++t) {
      senders.emplace_back([&, t] {
        for (int i = 0; i < kPerSender; ++i) {
          auto r = s.request_tx.send(s.request(fmt::format("{}-{}", t, i)));
          // Attempts are counted, failed ones included, so the wait below can reach its threshold
          // whatever the outcome of each send.
          ++sent;
          if (!r) {
            EXPECT_EQ(r.error().reason, channel::SendFailure::Disconnected);
            ++handed_back;
          }
        }
      });
    }
    // The threshold is 3 * 300 / 3 = 300 of 900 attempts, so the stop comes once the session has
    // been under load and usually while the senders are still busy.
    ASSERT_TRUE(wait_until([&] { return sent >= kSenders * kPerSender / 3; }));
    s.signal(ShutdownSignal::Immediate);
    // Joining first makes handed_back final. The loop below uses it to work out how many answers
    // are still to come.
    for (auto& t : senders) t.join();
    std::set<std::string> seen;
    int outputs = 0;
    int terminated = 0;
    // Each of the 900 requests must end up in exactly one of the two counts. A lost one keeps the
    // sum below 900, and the receive then runs into its deadline and fails with both numbers.
    while (static_cast<int>(seen.size()) + handed_back < kSenders * kPerSender) {
      auto item = s.output_rx.recv_for(kDeadline);
      ASSERT_TRUE(item) << seen.size() << " answered, " << handed_back << " handed back";
      // The context "t-i" is unique to each request, so a failed insert means that a second answer
      // came for the same one.
      EXPECT_TRUE(seen.insert(SchedSession::context_of(*item)).second) << "answered twice";
      if (*item)
        ++outputs;
      else if (is_terminated_error(*item))
        ++terminated;
    }
    EXPECT_TRUE(s.terminated());
    EXPECT_FALSE(s.output_rx.recv_for(std::chrono::milliseconds(20))) << "no late answer";
    EXPECT_GT(outputs, 0);
    // An error of any other kind is counted in neither number, so it makes this sum fall short.
    EXPECT_EQ(outputs + terminated, static_cast<int>(seen.size()));
  }
}

}  // namespace
}  // namespace oskavel_rt_core::driver::sched_testing

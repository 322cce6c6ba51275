// The runner against a played session: sync and async runs, input checks,
// run_with, answers in several events, failures routed by tag, stray items,
// the session ending under waiting runs, abandoned and cancelled runs (also
// while waiting for room), and several runners at once.
#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <thread>

#include "oskavel-rt-core/src/session/log_target.h"
#include "oskavel-rt-core/tests/session/fake_session.h"
#include "oskavel-rt-core/tests/stop_text.h"
#include "oskavel-rt-core/tests/wait_until.h"
#include "oskavel-telemetry/src/capture.h"

namespace oskavel_rt_core::session {
namespace {

using async_runtime::AsyncRuntime;
using npu::HostBuffer;
using testing::Answer;
using testing::FakeSession;
using testing::FakeSessionOptions;
using testing::inputs_marked;
using Kind = RuntimeErrorKind::Kind;

std::shared_ptr<AsyncRuntime> start_runner_runtime(std::size_t workers = 2) {
  return AsyncRuntime::start({.name = "runner-test", .worker_threads = workers});
}

// The echo of inputs_marked(mark, fill): the two inputs back, in order.
void expect_echo(const RunResult& r, std::uint8_t mark, std::uint64_t fill) {
  // ASSERT leaves only this helper, not the calling test, so a failed run is reported here without
  // its missing value being read, and the test goes on.
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].len(), testing::kSizeA);
  EXPECT_EQ((*r)[1].len(), testing::kSizeB);
  EXPECT_EQ((*r)[0].bytes()[0], mark);
  std::uint64_t got = 0;
  // Bytes 1 to 8 hold the fill, low byte first: a fill of 258 is stored as 2, 1, 0, ... and is
  // read back as 2 | 1 << 8. The cast to 64 bits comes before the shift because shifts go up to
  // 56, past the width of int.
  for (int i = 0; i < 8; ++i) got |= std::uint64_t{(*r)[0].bytes()[1 + i]} << (8 * i);
  EXPECT_EQ(got, fill);
}

// Parentheses ask for n zero bytes; braces would be read as a list whose single element is n.
HostBuffer zeros(std::uint64_t n) {
  return HostBuffer::from_vec(std::vector<std::uint8_t>(n));
}

TEST(RunnerTest, BlockingAndAsyncRunsGetTheirOutputs) {
  auto rt = start_runner_runtime();
  FakeSession session(*rt, {});
  auto runner = Runner::create(session.runner_parts(), 0, rt->executor());
  expect_echo(runner->run_blocking(inputs_marked(1, 7)), 1, 7);
  expect_echo(rt->block_on(runner->run(inputs_marked(2, 8))), 2, 8);
  EXPECT_EQ(runner->pending_count(), 0u);
  // One request per run: neither the blocking nor the async path sends anything twice.
  EXPECT_EQ(session.requests_taken(), 2u);
}

TEST(RunnerTest, WrongInputsAreRefusedBeforeAnythingIsSent) {
  auto rt = start_runner_runtime();
  FakeSession session(*rt, {});
  auto runner = Runner::create(session.runner_parts(), 0, rt->executor());
  // The count is right and the second buffer is one byte short, so a check of the count alone
  // would let it pass.
  auto one_short = [] {
    std::vector<HostBuffer> v;
    v.push_back(zeros(testing::kSizeA));
    v.push_back(zeros(testing::kSizeB - 1));
    return v;
  };
  auto too_few = [] {
    std::vector<HostBuffer> v;
    v.push_back(zeros(testing::kSizeA));
    return v;
  };
  // Two valid inputs plus a third of 4 bytes: only the count is wrong here.
  auto too_many = [] {
    auto v = inputs_marked(0);
    v.push_back(zeros(4));
    return v;
  };
  // The unary plus turns each captureless lambda into a plain function pointer; without it the
  // three have different types and the list has no common one. make() is called afresh for each
  // path, since a run takes its buffers over.
  for (auto make : {+one_short, +too_few, +too_many}) {
    auto r = runner->run_blocking(make());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(), "bad input tensor size");
    auto a = rt->block_on(runner->run(make()));
    ASSERT_FALSE(a.has_value());
    EXPECT_EQ(a.error().kind, Kind::BadInputTensorSize);
  }
  EXPECT_EQ(session.requests_taken(), 0u);
  // No tag was used up by the refused runs.
  auto entered = runner->new_request(0);
  ASSERT_TRUE(entered.has_value());
  // Tag 0 is the first one given out. Had any of the six refused runs drawn a tag, this one would
  // be higher.
  EXPECT_EQ(entered->tag, 0u);
  // This entry was made by hand with no request sent for it, so no answer will ever clear it; it
  // has to be taken out here.
  runner->remove_request(entered->tag);
  expect_echo(runner->run_blocking(inputs_marked(3, 1)), 3, 1);
}

TEST(RunnerTest, RunWithOrdersInputsByTensorIndexAndSelectsOutputs) {
  auto rt = start_runner_runtime();
  FakeSession session(*rt, {});
  auto runner = Runner::create(session.runner_parts(), 0, rt->executor());
  auto in = inputs_marked(5, 9);
  // The inputs are named in reverse, b before a, so passing them on in the caller's order would
  // show up as indices {1, 0}.
  std::vector<std::pair<std::string, HostBuffer>> named;
  named.emplace_back("b", std::move(in[1]));
  named.emplace_back("a", std::move(in[0]));
  auto r = runner->run_with_blocking({"y", "x"}, std::move(named));
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  ASSERT_EQ(r->size(), 2u);
  // y was asked for first, so its buffer of kSizeB comes first, the reverse of the order a plain
  // run gives.
  EXPECT_EQ((*r)[0].len(), testing::kSizeB);
  EXPECT_EQ((*r)[1].len(), testing::kSizeA);
  ASSERT_EQ(session.input_indices().size(), 1u);
  EXPECT_EQ(session.input_indices()[0], (std::vector<std::uint32_t>{0, 1}));
  // Outputs keep the caller's order, unlike inputs, which are sorted by index: y is 101 and x is
  // 100, and they are sent as asked.
  EXPECT_EQ(session.selections()[0], (std::vector<std::uint32_t>{101, 100}));

  // Holds sizes rather than buffers, because the buffers are moved into the run and are made new
  // for each case.
  struct Case {
    std::vector<std::string> outputs;
    std::vector<std::pair<std::string, std::uint64_t>> inputs;
    std::string error;
  };
  // Unknown names are reported by name, for outputs and inputs alike. The rest share the size
  // error: a missing b, a given twice (the count of two is right, but b has no buffer), and a b
  // that is one byte too long.
  const Case cases[] = {
      {{"z"},
       {{"a", testing::kSizeA}, {"b", testing::kSizeB}},
       "failed to find tensor with name z in the given model"},
      {{"x"},
       {{"c", testing::kSizeA}, {"b", testing::kSizeB}},
       "failed to find tensor with name c in the given model"},
      {{"x"}, {{"a", testing::kSizeA}}, "bad input tensor size"},
      {{"x"}, {{"a", testing::kSizeA}, {"a", testing::kSizeA}}, "bad input tensor size"},
      {{"x"}, {{"a", testing::kSizeA}, {"b", testing::kSizeB + 1}}, "bad input tensor size"},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, HostBuffer>> inputs;
    for (auto& [name, size] : c.inputs) inputs.emplace_back(name, zeros(size));
    auto bad = rt->block_on(runner->run_with(c.outputs, std::move(inputs)));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().to_string(), c.error);
  }
  // Still the one request of the valid run above: each bad case was turned away before it reached
  // the session.
  EXPECT_EQ(session.requests_taken(), 1u);
}

// Outputs are appended as their events come in and are not sorted back into tensor order, so the
// buffer of kSizeB, which arrives first, stays at index 0.
TEST(RunnerTest, AnswerInTwoEventsKeepsArrivalOrder) {
  auto rt = start_runner_runtime();
  FakeSession session(*rt, {.answer = Answer::Split});
  auto runner = Runner::create(session.runner_parts(), 0, rt->executor());
  auto r = runner->run_blocking(inputs_marked(1, 2));
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].len(), testing::kSizeB);  // the first event's output
  EXPECT_EQ((*r)[1].len(), testing::kSizeA);
}

TEST(RunnerTest, FailuresAreRoutedToTheirRequest) {
  auto rt = start_runner_runtime();
  FakeSession session(*rt, {.workers = 2});
  auto runner = Runner::create(session.runner_parts(), 0, rt->executor());
  // The mark 0xFF makes the played session fail this request; the other one, started before this
  // is waited for, must not see that failure.
  auto bad = runner->start_blocking(inputs_marked(0xFF, 1));
  auto good = runner->start_blocking(inputs_marked(1, 2));
  ASSERT_TRUE(bad.has_value());
  ASSERT_TRUE(good.has_value());
  auto failed = bad->wait();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().to_string(),
            "runtime error: Fail to execute device operation: played failure");
  expect_echo(good->wait(), 1, 2);
}

TEST(RunnerTest, RoutingSurvivesItemsThatMatchNoRequest) {
  auto rt = start_runner_runtime();
  FakeSession session(*rt, {.gated = true});
  auto parts = session.runner_parts();
  // The sender is copied before parts is moved into the runner, so the test can put its own events
  // into the channel the runner reads.
  driver::OutputSender inject = parts.output_tx;
  auto runner = Runner::create(std::move(parts), 0, rt->executor());
  auto pending = runner->start_blocking(inputs_marked(1, 1));
  ASSERT_TRUE(pending.has_value());
  // Too short a context, an unknown tag, a last event for a request no longer
  // there: all dropped, the routing goes on.
  inject.send(driver::OutputEvent{HostBuffer::from_vec({1, 2, 3}), {}, false});
  inject.send(driver::OutputEvent{ContextCodec<std::uint64_t>::encode(77), {}, false});
  // Lets one answer through, the one for the first run. The gate then holds again, which keeps the
  // next run waiting for the failure injected below.
  session.open_gate(1);
  expect_echo(pending->wait(), 1, 1);
  inject.send(driver::OutputEvent{ContextCodec<std::uint64_t>::encode(0), {}, false});
  // A failure without a context reaches every waiting run.
  auto waiting = runner->start_blocking(inputs_marked(2, 2));
  ASSERT_TRUE(waiting.has_value());
  // The context is an empty buffer, so there is no tag to route by.
  inject.send(std::unexpected(
      driver::OutputFailure{HostBuffer(), RuntimeErrorKind::unit(Kind::RuntimeTerminated)}));
  auto r = waiting->wait();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, Kind::RuntimeTerminated);
  // The held answer to the failed run comes out now as well. Its entry is gone, so it must be
  // dropped without disturbing the new run.
  session.open_gate(100);
  expect_echo(runner->run_blocking(inputs_marked(3, 3)), 3, 3);
}

// A second last event for a request answered but not yet taken is logged
// and dropped: the first answer stands and the routing goes on.
TEST(RunnerTest, ALastEventTwiceIsLoggedAndTheFirstStands) {
  // Capture covers all threads because the message is logged by the routing on the runtime, not by
  // the test's own thread, and it starts before the runtime so that nothing is missed.
  auto capture = oskavel_telemetry::ScopedCapture::all_threads();
  auto rt = start_runner_runtime();
  FakeSession session(*rt, {.gated = true});
  auto parts = session.runner_parts();
  driver::OutputSender inject = parts.output_tx;
  auto runner = Runner::create(std::move(parts), 0, rt->executor());
  auto pending = runner->start_blocking(inputs_marked(1, 1));
  ASSERT_TRUE(pending.has_value());
  // Sent before the session may answer: the session's answer comes second.
  inject.send(driver::OutputEvent{ContextCodec<std::uint64_t>::encode(pending->tag()), {}, false});
  session.open_gate(100);
  // Takes a fresh snapshot on each call, keeping just the runner's error lines, so it can be
  // polled and then compared as a whole.
  auto twice = [&] {
    std::vector<std::string> lines;
    for (const auto& e : capture->events())
      if (e.target == kRunnerLogTarget && e.level == oskavel_telemetry::Level::Error)
        lines.push_back(e.message);
    return lines;
  };
  // This wait must come before pending->wait(): taking the answer removes the entry, and the
  // second last event would then match no request instead of being a repeat.
  ASSERT_TRUE(wait_until([&] { return !twice().empty(); }));
  EXPECT_EQ(
      twice(),
      (std::vector<std::string>{"the \"last\" output event for given request was issued twice"}));
  auto first = pending->wait();
  ASSERT_TRUE(first.has_value()) << first.error().to_string();
  // The injected event carried no outputs, so the answer is a success with an empty list; the
  // session's two echoed buffers were not added to it.
  EXPECT_TRUE(first->empty());
  expect_echo(runner->run_blocking(inputs_marked(3, 3)), 3, 3);
}

TEST(RunnerTest, WaitingRunsFailWhenTheSessionEnds) {
  auto rt = start_runner_runtime();
  FakeSession session(*rt, {.gated = true});
  auto runner = Runner::create(session.runner_parts(), 0, rt->executor());
  std::vector<PendingRun> runs;
  for (std::uint8_t i = 0; i < 4; ++i) {
    auto run = runner->start_blocking(inputs_marked(i, i));
    ASSERT_TRUE(run.has_value());
    runs.push_back(std::move(*run));
  }
  // One run must be in flight before the close starts. Otherwise the session could drop all four,
  // and the count of one answered run below would not hold.
  ASSERT_TRUE(wait_until([&] { return session.requests_taken() >= 1; }));
  // Started as a future because the close has to overlap the steps below: the run in flight stays
  // held until the gate opens.
  auto closed = rt->spawn_future(runner->close());
  // Once the session has stopped taking requests, the run in flight answers;
  // the queued ones are dropped by the session.
  while (!session.stopping()) std::this_thread::yield();
  // Opening the gate any earlier could let the session take and answer queued runs too, and the
  // split of one to three would no longer be fixed.
  session.open_gate(100);
  EXPECT_TRUE(closed.get());
  std::size_t answered = 0;
  std::size_t terminated = 0;
  for (auto& run : runs) {
    auto r = run.wait();
    if (r) {
      ++answered;
    } else {
      EXPECT_EQ(r.error().to_string(), "session has been already terminated");
      ++terminated;
    }
  }
  EXPECT_EQ(answered, 1u);
  EXPECT_EQ(terminated, 3u);
  // A run started after the end gets an error at once instead of waiting for an answer that cannot
  // come.
  auto late = runner->run_blocking(inputs_marked(9, 9));
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().kind, Kind::SessionTerminated);
  EXPECT_EQ(runner->pending_count(), 0u);
}

TEST(RunnerTest, AbandonedAndCancelledRunsLeaveNoEntry) {
  auto rt = start_runner_runtime();
  // With the gate shut, each held request keeps a worker busy. The second run must still be taken
  // while the first, abandoned one is held, so one worker would not do.
  FakeSession session(*rt, {.workers = 4, .gated = true});
  auto runner = Runner::create(session.runner_parts(), 0, rt->executor());
  {
    auto run = runner->start_blocking(inputs_marked(1, 1));
    ASSERT_TRUE(run.has_value());
    // Running out of time gives an empty result and leaves the run pending, so the entry is still
    // counted; it goes when the handle is destroyed at the end of the block.
    EXPECT_FALSE(run->wait_for(std::chrono::milliseconds(1)).has_value());
    EXPECT_EQ(runner->pending_count(), 1u);
  }
  EXPECT_EQ(runner->pending_count(), 0u);

  asio::cancellation_signal cancel;
  std::promise<std::string> outcome;
  asio::co_spawn(
      rt->executor(), runner->run(inputs_marked(2, 2)),
      asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e, RunResult) {
        try {
          if (e) std::rethrow_exception(e);
          outcome.set_value("completed");
        } catch (const std::system_error& x) {
          outcome.set_value(x.code() == asio::error::operation_aborted ? "aborted" : x.what());
        }
      }));
  // Two requests taken means the abandoned one and this one, so the cancellation meets a run that
  // has been sent and is waiting for its answer, not one still on its way.
  ASSERT_TRUE(
      wait_until([&] { return session.requests_taken() >= 2 && runner->pending_count() >= 1; }));
  asio::post(rt->executor(), [&] { cancel.emit(asio::cancellation_type::terminal); });
  // Blocks until the completion handler has run, so the count below is read after the coroutine
  // has ended.
  EXPECT_EQ(outcome.get_future().get(), "aborted");
  EXPECT_EQ(runner->pending_count(), 0u);
  // Their late answers are released by the routing task.
  session.open_gate(100);
  ASSERT_TRUE(wait_until([&] { return session.answers_sent() >= 2; }));
  expect_echo(runner->run_blocking(inputs_marked(3, 3)), 3, 3);
  EXPECT_EQ(runner->pending_count(), 0u);
}

TEST(RunnerTest, ARunCancelledWhileWaitingForRoomSendsNothing) {
  auto rt = start_runner_runtime();
  FakeSession session(*rt, {.input_queue_size = 1, .gated = true});
  auto runner = Runner::create(session.runner_parts(), 0, rt->executor());
  // One run held by the session's only run, one in the queue: full.
  auto first = runner->start_blocking(inputs_marked(1, 1));
  ASSERT_TRUE(first.has_value());
  // The first run must have left the queue before the second is started; with a queue of one, the
  // second would otherwise find no room.
  ASSERT_TRUE(wait_until([&] { return session.requests_taken() == 1; }));
  auto second = runner->start_blocking(inputs_marked(2, 2));
  ASSERT_TRUE(second.has_value());
  // The third waits for room; the cancellation, queued behind its start on
  // the same strand, reaches it waiting.
  auto strand = asio::make_strand(rt->executor());
  asio::cancellation_signal cancel;
  std::promise<std::string> outcome;
  asio::co_spawn(
      strand, runner->run(inputs_marked(3, 3)),
      asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e, RunResult r) {
        try {
          if (e) std::rethrow_exception(e);
          outcome.set_value(r ? "completed" : r.error().to_string());
        } catch (const std::system_error& x) {
          outcome.set_value(x.code() == asio::error::operation_aborted ? "aborted" : x.what());
        }
      }));
  // Terminal is the kind of cancellation that a coroutine started by co_spawn reacts to by
  // default; a partial or total one would be ignored.
  asio::post(strand, [&] { cancel.emit(asio::cancellation_type::terminal); });
  auto ending = outcome.get_future();
  // The limit turns a cancellation that goes unnoticed into a failed test rather than a hang.
  ASSERT_EQ(ending.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(ending.get(), "aborted");
  // The first two runs are still waiting; the third has taken its own entry out.
  EXPECT_EQ(runner->pending_count(), 2u);
  // Room again: the sent runs and later ones are answered; the withdrawn one
  // never reaches the session.
  session.open_gate(100);
  expect_echo(first->wait(), 1, 1);
  expect_echo(second->wait(), 2, 2);
  expect_echo(runner->run_blocking(inputs_marked(4, 4)), 4, 4);
  // Marks 1, 2 and 4. A withdrawn request that had still been queued would make this four.
  EXPECT_EQ(session.requests_taken(), 3u);
  EXPECT_EQ(runner->pending_count(), 0u);
}

TEST(RunnerTest, SeveralRunnersServeManyCallersAtOnce) {
  auto rt = start_runner_runtime(4);
  constexpr int kSessions = 3;
  constexpr int kThreads = 4;
  constexpr int kRuns = 150;
  // Declared after the runtime and before the runners, so on leaving the test the runners go
  // first, then the sessions, then the runtime they run on.
  std::vector<std::unique_ptr<FakeSession>> sessions;
  std::vector<std::shared_ptr<Runner>> runners;
  for (int s = 0; s < kSessions; ++s) {
    sessions.push_back(std::make_unique<FakeSession>(
        *rt, FakeSessionOptions{.workers = 3, .answer = s == 1 ? Answer::Split : Answer::Echo}));
    runners.push_back(Runner::create(sessions.back()->runner_parts(), 0, rt->executor()));
  }
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int s = 0; s < kSessions; ++s) {
    for (int t = 0; t < kThreads; ++t) {
      // s and t are copied because the loops change them while the threads run; the rest is taken
      // by reference and lives until the joins.
      threads.emplace_back([&, s, t] {
        for (int i = 0; i < kRuns; ++i) {
          // Each run gets its own fill: s = 2, t = 3, i = 5 gives 0x0000000200030005. i stays
          // below 150 and t below 4, so the fields do not overlap and an answer sent to the wrong
          // caller is noticed.
          std::uint64_t fill = (std::uint64_t(s) << 32) | (std::uint64_t(t) << 16) | i;
          RunResult r = (i % 2 == 0) ? runners[s]->run_blocking(inputs_marked(1, fill))
                                     : rt->block_on(runners[s]->run(inputs_marked(1, fill)));
          // A failed run is skipped, not reported here; it shows as a total below 3 * 4 * 150 =
          // 1800.
          if (!r || r->size() != 2) continue;
          // Session 1 answers in two events with the second buffer first, so the marked one is at
          // index 1 there and at index 0 elsewhere.
          auto& a = s == 1 ? (*r)[1] : (*r)[0];
          std::uint64_t got = 0;
          for (int k = 0; k < 8; ++k) got |= std::uint64_t{a.bytes()[1 + k]} << (8 * k);
          if (got == fill) ok.fetch_add(1);
        }
      });
    }
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), kSessions * kThreads * kRuns);
  for (auto& r : runners) EXPECT_EQ(r->pending_count(), 0u);
}

// The table itself, as its entries are used again request after request: each
// answer (in two events) reaches its own tag, a late answer to a tag that is
// gone is dropped, a removed tag may come again, a tag still present stops,
// and after the session's end nothing more is entered.
TEST(RunnerRequestsTest, EntriesUsedAgainKeepEachAnswerWithItsTag) {
  RunnerRequests table;
  // One output of a single byte. The largest mark used is 0xee, so the cast loses nothing.
  auto outputs_of = [](std::uint64_t mark) {
    TensorOutputs o;
    o.emplace_back(0, HostBuffer::from_vec({static_cast<std::uint8_t>(mark)}));
    return o;
  };
  for (std::uint64_t tag = 1; tag <= 6; ++tag) {
    auto slot = table.insert(tag, 1);
    ASSERT_TRUE(slot.has_value());
    // The previous tag has been taken or removed by now. Its late answer must neither bring an
    // entry back nor put 0xee into the one just inserted, which the size and the bytes checked
    // below would show.
    if (tag > 1) table.deliver(tag - 1, outputs_of(0xee), false);  // late: released
    EXPECT_EQ(table.size(), 1u);
    // True says that more events follow, so the outputs are stored but the request is not done
    // until the delivery with false.
    table.deliver(tag, outputs_of(tag), true);
    EXPECT_FALSE(RunnerRequests::is_done(**slot));
    table.deliver(tag, outputs_of(tag + 100), false);
    ASSERT_TRUE(RunnerRequests::is_done(**slot));
    // Tags 3 and 6 are removed with their answer unread, the others are taken; both ways must
    // leave an entry fit for the next tag.
    if (tag % 3 == 0) {
      table.remove(tag);  // abandoned after its answer
    } else {
      RunResult r = table.take_outputs(tag, **slot);
      ASSERT_TRUE(r.has_value()) << "tag " << tag;
      ASSERT_EQ(r->size(), 2u);
      EXPECT_EQ((*r)[0].bytes()[0], tag);
      EXPECT_EQ((*r)[1].bytes()[0], tag + 100);
    }
    // Taking the outputs also removes the entry, so no separate remove is needed on that path.
    EXPECT_EQ(table.size(), 0u);
  }

  auto again = table.insert(3, 1);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(oskavel_rt_core::testing::stop_text([&] { (void)table.insert(3, 1); }),
            "same tag was reused");
  // The refused insert has left the table as it was, with the earlier entry for tag 3 in place.
  EXPECT_EQ(table.size(), 1u);
  auto other = table.insert(9, 1);
  ASSERT_TRUE(other.has_value());
  // Reaches tag 3 alone; tag 9 stays waiting, which gives fail_all below an entry to end.
  table.fail(3, RuntimeErrorKind::unit(Kind::BadInputTensorSize));
  RunResult failed = table.take_outputs(3, **again);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, Kind::BadInputTensorSize);

  // Ends the entries still waiting and, with true, closes the table, so that the insert of tag 10
  // below is refused with the same error.
  table.fail_all(RuntimeErrorKind::unit(Kind::SessionTerminated), true);
  ASSERT_TRUE(RunnerRequests::is_done(**other));
  RunResult ended = table.take_outputs(9, **other);
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error().kind, Kind::SessionTerminated);
  auto refused = table.insert(10, 1);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, Kind::SessionTerminated);
  // Tags 3 and 9 left when their errors were taken, and tag 10 was not entered.
  EXPECT_EQ(table.size(), 0u);
}

}  // namespace
}  // namespace oskavel_rt_core::session

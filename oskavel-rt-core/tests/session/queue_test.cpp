// Submitter and receiver: tensor metas, contexts, collecting partial
// answers, input checks with their log line, a submit cancelled while it
// waits for room, a submit that never waits, a receive cancelled while it
// waits, 10 000 requests each returned once, failures with their context,
// time-outs, and the closes: queued requests still answered, the output
// queue released before waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

#include "npu-ir-common/src/shape/plain_shapes.h"
#include "oskavel-rt-core/tests/session/fake_session.h"
#include "oskavel-rt-core/tests/wait_until.h"
#include "oskavel-telemetry/src/capture.h"

namespace oskavel_rt_core::session {
namespace {

using async_runtime::AsyncRuntime;
using npu::HostBuffer;
using testing::FakeSession;
using testing::FakeSessionOptions;
using testing::inputs_marked;
using Outcome = RecvOutcome<std::uint64_t>;

std::shared_ptr<AsyncRuntime> start_queue_runtime(std::size_t workers = 2) {
  return AsyncRuntime::start({.name = "queue-test", .worker_threads = workers});
}

// Starts `op` on a strand and cancels it with the next step on that strand,
// so that the cancellation reaches it waiting; the error code it ended with
// (none when it ended without an error). Not ending within 30 s fails.
template <typename T>
std::optional<std::error_code> code_when_cancelled_waiting(const asio::any_io_executor& executor,
                                                           asio::awaitable<T> op) {
  auto strand = asio::make_strand(executor);
  asio::cancellation_signal signal;
  std::promise<std::exception_ptr> ended;
  asio::co_spawn(strand, std::move(op),
                 asio::bind_cancellation_slot(
                     signal.slot(), [&ended](std::exception_ptr e, T) { ended.set_value(e); }));
  asio::post(strand, [&signal] { signal.emit(asio::cancellation_type::terminal); });
  auto ending = ended.get_future();
  if (ending.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
    throw std::runtime_error("the cancelled operation did not end");
  try {
    if (std::exception_ptr failure = ending.get()) std::rethrow_exception(failure);
  } catch (const asio::system_error& e) {
    return e.code();
  }
  return std::nullopt;
}

HostBuffer bytes_of(std::vector<std::uint8_t> v) {
  return HostBuffer::from_vec(std::move(v));
}

TEST(TensorMetaTest, DynamicBatchingExpectsOneElementPerRequest) {
  auto model = testing::two_input_model();
  struct Case {
    std::optional<BatchConfig> batch;
    std::uint64_t a, b;
  };
  const Case cases[] = {
      {std::nullopt, 1024, 4096},
      {BatchConfig{BatchConfig::Kind::Static, 4, std::nullopt}, 1024, 4096},
      {BatchConfig{BatchConfig::Kind::Dynamic, 4, std::nullopt}, 256, 1024},
      {BatchConfig{BatchConfig::Kind::Dynamic, 4, std::chrono::milliseconds(5)}, 256, 1024},
  };
  for (const Case& c : cases) {
    auto metas = build_tensor_metas(*model, c.batch, 0);
    EXPECT_EQ(metas, (std::vector<TensorMeta>{{c.a, 0}, {c.b, 1}}));
  }
  EXPECT_THROW(build_tensor_metas(*model, std::nullopt, 1), npu_utils::InvariantViolation);
}

TEST(ContextCodecTest, ValuesAndListsInLittleEndian) {
  auto seven = ContextCodec<std::uint64_t>::encode(7);
  EXPECT_EQ(std::vector<std::uint8_t>(seven.bytes().begin(), seven.bytes().end()),
            (std::vector<std::uint8_t>{7, 0, 0, 0, 0, 0, 0, 0}));
  auto list = ContextCodec<std::vector<std::uint64_t>>::encode({1, 2});
  ASSERT_EQ(list.len(), 24u);
  EXPECT_EQ(list.bytes()[0], 2);
  EXPECT_EQ(list.bytes()[8], 1);
  EXPECT_EQ(list.bytes()[16], 2);
  EXPECT_EQ(ContextCodec<std::vector<std::uint64_t>>::decode(list.bytes()),
            (std::vector<std::uint64_t>{1, 2}));
  EXPECT_FALSE(ContextCodec<std::uint64_t>::decode(seven.bytes().first(7)).has_value());
  // A count larger than the bytes hold decodes to nothing.
  EXPECT_FALSE(ContextCodec<std::vector<std::uint64_t>>::decode(seven.bytes()).has_value());
}

// Events fed to a receiver directly: how partial answers are put together.
TEST(QueueReceiverTest, CollectsPartialAnswers) {
  auto [tx, rx] = channel::bounded<driver::OutputItem>(4);
  QueueReceiver receiver(QueueReceiver::Parts{driver::SessionId{}, std::move(rx), {}, nullptr, {}});
  auto event = [](std::uint64_t ctx, std::vector<std::pair<std::uint32_t, std::uint8_t>> outs,
                  bool more) {
    driver::OutputEvent e{ContextCodec<std::uint64_t>::encode(ctx), {}, more};
    for (auto [index, byte] : outs) e.outputs.emplace_back(index, bytes_of({byte}));
    return driver::OutputItem(std::move(e));
  };
  auto firsts = [](const RawRecvOutcome& o) {
    std::vector<std::uint8_t> v;
    for (auto& b : o.outputs) v.push_back(b.bytes()[0]);
    return v;
  };
  // One event with 7 then 3: that order.
  auto one = receiver.accept(event(1, {{7, 70}, {3, 30}}, false));
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(firsts(*one), (std::vector<std::uint8_t>{70, 30}));
  // 5 and 2 announced, 7 last: ascending stored indices merged with the last.
  EXPECT_FALSE(receiver.accept(event(2, {{5, 50}}, true)));
  EXPECT_FALSE(receiver.accept(event(2, {{2, 20}}, true)));
  auto merged = receiver.accept(event(2, {{7, 70}}, false));
  ASSERT_TRUE(merged.has_value());
  EXPECT_EQ(firsts(*merged), (std::vector<std::uint8_t>{20, 50, 70}));
  // The same index twice: the later buffer replaces the earlier.
  EXPECT_FALSE(receiver.accept(event(3, {{4, 1}}, true)));
  EXPECT_FALSE(receiver.accept(event(3, {{4, 2}}, true)));
  auto replaced = receiver.accept(event(3, {}, false));
  EXPECT_EQ(firsts(*replaced), (std::vector<std::uint8_t>{2}));
  // Interleaved requests: B's last comes before A's.
  EXPECT_FALSE(receiver.accept(event(10, {{1, 1}}, true)));
  auto b = receiver.accept(event(11, {{1, 9}}, false));
  EXPECT_EQ(ContextCodec<std::uint64_t>::decode(b->context->bytes()), 11u);
  auto a = receiver.accept(event(10, {{0, 5}}, false));
  EXPECT_EQ(ContextCodec<std::uint64_t>::decode(a->context->bytes()), 10u);
  EXPECT_EQ(firsts(*a), (std::vector<std::uint8_t>{5, 1}));
  // A failure carries its request's context and drops what it collected;
  // what another request collected stays.
  EXPECT_FALSE(receiver.accept(event(12, {{1, 1}}, true)));
  EXPECT_FALSE(receiver.accept(event(13, {{2, 3}}, true)));
  auto failed = receiver.accept(std::unexpected(
      driver::OutputFailure{ContextCodec<std::uint64_t>::encode(12),
                            RuntimeErrorKind::unit(RuntimeErrorKind::Kind::SessionTerminated)}));
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->kind, RawRecvOutcome::Kind::Failed);
  EXPECT_EQ(ContextCodec<std::uint64_t>::decode(failed->context->bytes()), 12u);
  EXPECT_EQ(receiver.partial_count(), 1u);
  auto other = receiver.accept(event(13, {{4, 4}}, false));
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(ContextCodec<std::uint64_t>::decode(other->context->bytes()), 13u);
  EXPECT_EQ(firsts(*other), (std::vector<std::uint8_t>{3, 4}));
  EXPECT_EQ(receiver.partial_count(), 0u);
}

// A collected buffer and a last event's buffer at one index: the smaller
// bytes first (a proper prefix is smaller), the collected one on a tie.
TEST(QueueReceiverTest, EqualIndicesAreOrderedByTheirBytes) {
  auto [tx, rx] = channel::bounded<driver::OutputItem>(4);
  QueueReceiver receiver(QueueReceiver::Parts{driver::SessionId{}, std::move(rx), {}, nullptr, {}});
  using Bytes = std::vector<std::uint8_t>;
  struct Case {
    Bytes stored;
    std::vector<Bytes> last;
    std::vector<Bytes> want;
  };
  const Case cases[] = {
      {{5}, {{3}, {7}}, {{3}, {5}, {7}}},
      {{5}, {{5, 0}}, {{5}, {5, 0}}},
      {{5, 0}, {{5}}, {{5}, {5, 0}}},
      {{5}, {{5}}, {{5}, {5}}},
  };
  std::uint64_t ctx = 0;
  for (const Case& c : cases) {
    ++ctx;
    driver::OutputEvent partial{ContextCodec<std::uint64_t>::encode(ctx), {}, true};
    partial.outputs.emplace_back(4, bytes_of(c.stored));
    const auto* stored = partial.outputs.back().second.bytes().data();
    EXPECT_FALSE(receiver.accept(driver::OutputItem(std::move(partial))));
    driver::OutputEvent last{ContextCodec<std::uint64_t>::encode(ctx), {}, false};
    for (const Bytes& b : c.last) last.outputs.emplace_back(4, bytes_of(b));
    auto got = receiver.accept(driver::OutputItem(std::move(last)));
    ASSERT_TRUE(got.has_value());
    std::vector<Bytes> bytes;
    std::size_t stored_at = got->outputs.size();
    for (std::size_t i = 0; i < got->outputs.size(); ++i) {
      auto v = got->outputs[i].bytes();
      bytes.emplace_back(v.begin(), v.end());
      if (v.data() == stored) stored_at = i;
    }
    EXPECT_EQ(bytes, c.want) << "case " << ctx;
    // Equal bytes: the collected buffer comes first.
    if (c.stored == c.last.front()) {
      EXPECT_EQ(stored_at, 0u) << "case " << ctx;
    }
  }
}

// With many requests in flight (each holds a sender of the output queue) a
// blocking receive waits for a group of answers at once. Every answer still
// comes, in order: those of a group that never fills (a pause, the last few
// answers), and a receive with a deadline or with no time at all ends on
// time when none comes.
TEST(QueueReceiverTest, ManyInFlightAnswersComeInGroupsAndNoneIsHeldBack) {
  constexpr std::uint64_t kAnswers = 100;
  constexpr std::uint64_t kLast = 3;  // fewer than a group
  auto [tx, rx] = channel::bounded<driver::OutputItem>(64);
  QueueReceiver receiver(QueueReceiver::Parts{driver::SessionId{}, std::move(rx), {}, nullptr, {}});
  std::vector<driver::OutputSender> in_flight(40, tx);
  std::promise<void> all_received;
  std::atomic<bool> still_in_flight{true};
  std::thread answering([&, tx = std::move(tx)]() mutable {
    for (std::uint64_t i = 0; i < kAnswers; ++i) {
      // The last few come after a pause, when the receiver has most likely
      // taken the rest and waits for more than them.
      if (i == kAnswers - kLast) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      driver::OutputEvent e{ContextCodec<std::uint64_t>::encode(i), {}, false};
      e.outputs.emplace_back(0, bytes_of({static_cast<std::uint8_t>(i)}));
      ASSERT_TRUE(tx.send(driver::OutputItem(std::move(e))));
      if (i % 5 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    // The requests stay in flight until every answer was received (a few
    // ms), or for 2 s: a receiver that holds answers back for a group that
    // never fills gets them only once the senders go.
    all_received.get_future().wait_for(std::chrono::seconds(2));
    still_in_flight = false;
    in_flight.clear();
  });
  for (std::uint64_t i = 0; i < kAnswers; ++i) {
    auto o = receiver.recv_blocking<std::uint64_t>(std::chrono::seconds(30));
    if (o.kind != Outcome::Kind::Outputs || o.outputs.size() != 1) {
      ADD_FAILURE() << "answer " << i << " did not come";
      break;
    }
    EXPECT_EQ(o.context, i);
    EXPECT_EQ(o.outputs[0].bytes()[0], static_cast<std::uint8_t>(i));
  }
  EXPECT_TRUE(still_in_flight.load());
  EXPECT_EQ(receiver.try_recv<std::uint64_t>().kind, Outcome::Kind::TimedOut);
  EXPECT_EQ(receiver.recv_blocking<std::uint64_t>(std::chrono::milliseconds(5)).kind,
            Outcome::Kind::TimedOut);
  all_received.set_value();
  answering.join();
  EXPECT_EQ(receiver.recv_blocking<std::uint64_t>(std::chrono::seconds(20)).kind,
            Outcome::Kind::Ended);
}

TEST(SubmitterTest, InputChecksLogTheSizeAndSendNothing) {
  auto rt = start_queue_runtime();
  FakeSession session(*rt, {});
  BasicSubmitter submitter(session.submitter_parts(), 0);
  EXPECT_EQ(submitter.debug_string().rfind("BasicSubmitter { sess_id: Sess-", 0), 0u);
  oskavel_telemetry::ScopedCapture capture;
  std::vector<HostBuffer> short_b;
  short_b.push_back(bytes_of(std::vector<std::uint8_t>(testing::kSizeA)));
  short_b.push_back(bytes_of(std::vector<std::uint8_t>(testing::kSizeB - 1)));
  auto r = submitter.submit_blocking(std::move(short_b), std::uint64_t{1});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "bad input tensor size");
  std::vector<HostBuffer> too_few;
  too_few.push_back(bytes_of(std::vector<std::uint8_t>(testing::kSizeA)));
  EXPECT_FALSE(submitter.submit_blocking(std::move(too_few), std::uint64_t{2}).has_value());
  auto too_many = inputs_marked(0);
  too_many.push_back(bytes_of({1}));
  EXPECT_FALSE(rt->block_on(submitter.submit(std::move(too_many), std::uint64_t{3})).has_value());
  std::vector<std::string> lines;
  for (auto& e : capture.events())
    if (e.target == "oskavel_rt_core::session::submitter") lines.push_back(e.message);
  EXPECT_EQ(
      lines,
      (std::vector<std::string>{"buffer len is: 4095, and tensor meta buffer size is: 4096"}));
  EXPECT_EQ(session.requests_taken(), 0u);
}

TEST(SubmitterTest, ACancelledSubmitWaitingForRoomSendsNothing) {
  auto rt = start_queue_runtime();
  FakeSession session(*rt, {.input_queue_size = 1, .gated = true});
  BasicSubmitter submitter(session.submitter_parts(), 0);
  QueueReceiver receiver(session.receiver_parts());
  // One request held by the session's only run, one in the queue: full.
  ASSERT_TRUE(submitter.submit_blocking(inputs_marked(1), std::uint64_t{1}));
  ASSERT_TRUE(wait_until([&] { return session.requests_taken() == 1; }));
  ASSERT_TRUE(submitter.submit_blocking(inputs_marked(1), std::uint64_t{2}));
  // The third waits for room; the cancellation, queued behind its start on
  // the same strand, reaches it waiting.
  EXPECT_EQ(code_when_cancelled_waiting(rt->executor(),
                                        submitter.submit(inputs_marked(1), std::uint64_t{3})),
            asio::error::operation_aborted);
  // Room again: later requests go through, the withdrawn one never arrives.
  session.open_gate(channel::AsyncSemaphore::kMaxPermits);
  ASSERT_TRUE(submitter.submit_blocking(inputs_marked(1), std::uint64_t{4}));
  std::set<std::uint64_t> seen;
  for (int n = 0; n < 3; ++n) {
    Outcome o = receiver.recv_blocking<std::uint64_t>(std::chrono::seconds(30));
    ASSERT_EQ(o.kind, Outcome::Kind::Outputs);
    seen.insert(*o.context);
  }
  EXPECT_EQ(seen, (std::set<std::uint64_t>{1, 2, 4}));
  EXPECT_EQ(receiver.recv_blocking<std::uint64_t>(std::chrono::milliseconds(100)).kind,
            Outcome::Kind::TimedOut);
  EXPECT_EQ(session.requests_taken(), 3u);
}

TEST(SubmitterTest, ATrySubmitSendsOnlyWhenThereIsRoomAndHandsTheRestBack) {
  auto rt = start_queue_runtime();
  FakeSession session(*rt, {.input_queue_size = 1, .gated = true});
  BasicSubmitter submitter(session.submitter_parts(), 0);
  QueueReceiver receiver(session.receiver_parts());
  auto context = [](std::uint64_t c) { return ContextCodec<std::uint64_t>::encode(c); };
  // Bad inputs are answered within the call, room or not.
  auto bad = submitter.try_submit_encoded({}, context(9));
  ASSERT_TRUE(bad.has_value());
  EXPECT_FALSE(bad->has_value());
  // One request held by the session's only run, one in the queue: full.
  ASSERT_TRUE(submitter.try_submit_encoded(inputs_marked(1), context(1)).value().has_value());
  ASSERT_TRUE(wait_until([&] { return session.requests_taken() == 1; }));
  ASSERT_TRUE(submitter.try_submit_encoded(inputs_marked(1), context(2)).value().has_value());
  auto full = submitter.try_submit_encoded(inputs_marked(1), context(3));
  ASSERT_FALSE(full.has_value());
  // The request handed back is sent once there is room.
  auto sent = rt->spawn_future(submitter.send_when_room(std::move(full.error())));
  session.open_gate(channel::AsyncSemaphore::kMaxPermits);
  EXPECT_TRUE(sent.get().has_value());
  std::set<std::uint64_t> seen;
  for (int n = 0; n < 3; ++n) {
    Outcome o = receiver.recv_blocking<std::uint64_t>(std::chrono::seconds(30));
    ASSERT_EQ(o.kind, Outcome::Kind::Outputs);
    seen.insert(*o.context);
  }
  EXPECT_EQ(seen, (std::set<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(session.requests_taken(), 3u);
}

TEST(QueueTest, TenThousandRequestsEachReturnedOnce) {
  auto rt = start_queue_runtime(4);
  FakeSession session(*rt, {.input_queue_size = 256,
                            .output_queue_size = 256,
                            .workers = 4,
                            .answer = testing::Answer::Split});
  auto submitter = std::make_shared<BasicSubmitter>(session.submitter_parts(), 0);
  QueueReceiver receiver(session.receiver_parts());
  constexpr std::uint64_t kCount = 10000;
  std::thread sender([&] {
    for (std::uint64_t i = 0; i < kCount; ++i) {
      auto r = (i % 2 == 0) ? submitter->submit_blocking(inputs_marked(1, i), i)
                            : rt->block_on(submitter->submit(inputs_marked(1, i), i));
      ASSERT_TRUE(r.has_value());
    }
  });
  std::set<std::uint64_t> seen;
  for (std::uint64_t n = 0; n < kCount; ++n) {
    Outcome o = (n % 2 == 0) ? receiver.recv_blocking<std::uint64_t>(std::nullopt)
                             : rt->block_on(receiver.recv<std::uint64_t>());
    ASSERT_EQ(o.kind, Outcome::Kind::Outputs);
    ASSERT_EQ(o.outputs.size(), 2u);
    // Indices 100 (stored first) then 101: the first input's echo leads.
    std::uint64_t fill = 0;
    for (int k = 0; k < 8; ++k) fill |= std::uint64_t{o.outputs[0].bytes()[1 + k]} << (8 * k);
    EXPECT_EQ(fill, *o.context);
    EXPECT_TRUE(seen.insert(*o.context).second);
  }
  sender.join();
  EXPECT_EQ(seen.size(), kCount);
  EXPECT_TRUE(rt->block_on(BasicSubmitter::close(std::move(*submitter))));
  EXPECT_EQ(receiver.recv_blocking<std::uint64_t>(std::nullopt).kind, Outcome::Kind::Ended);
  EXPECT_TRUE(rt->block_on(QueueReceiver::close(std::move(receiver))));
}

TEST(QueueTest, FailureComesWithItsContext) {
  auto rt = start_queue_runtime();
  FakeSession session(*rt, {});
  BasicSubmitter submitter(session.submitter_parts(), 0);
  QueueReceiver receiver(session.receiver_parts());
  ASSERT_TRUE(submitter.submit_blocking(inputs_marked(0xFF), std::uint64_t{42}).has_value());
  auto o = rt->block_on(receiver.recv<std::uint64_t>());
  ASSERT_EQ(o.kind, Outcome::Kind::Failed);
  EXPECT_EQ(o.context, 42u);
  EXPECT_EQ(o.error->to_string(),
            "runtime error: Fail to execute device operation: played failure");
  // The list context of the benchmark comes back as given.
  ASSERT_TRUE(submitter.submit_blocking(inputs_marked(1), std::vector<std::uint64_t>{1, 2}));
  auto l = receiver.recv_blocking<std::vector<std::uint64_t>>(std::nullopt);
  ASSERT_EQ(l.kind, RecvOutcome<std::vector<std::uint64_t>>::Kind::Outputs);
  EXPECT_EQ(l.context, (std::vector<std::uint64_t>{1, 2}));
}

TEST(QueueTest, ACancelledReceiveTakesNoAnswer) {
  auto rt = start_queue_runtime();
  FakeSession session(*rt, {});
  BasicSubmitter submitter(session.submitter_parts(), 0);
  QueueReceiver receiver(session.receiver_parts());
  // The receive waits on the empty queue; the cancellation, queued behind
  // its start on the same strand, reaches it waiting.
  EXPECT_EQ(code_when_cancelled_waiting(rt->executor(), receiver.recv<std::uint64_t>()),
            asio::error::operation_aborted);
  // The next answer goes to the next receive.
  ASSERT_TRUE(submitter.submit_blocking(inputs_marked(1), std::uint64_t{7}).has_value());
  auto o = receiver.recv_blocking<std::uint64_t>(std::chrono::seconds(30));
  ASSERT_EQ(o.kind, Outcome::Kind::Outputs);
  EXPECT_EQ(o.context, 7u);
}

TEST(QueueTest, ReceiveTimesOutAndKeepsWhatArrived) {
  auto rt = start_queue_runtime();
  FakeSession session(*rt, {.gated = true});
  BasicSubmitter submitter(session.submitter_parts(), 0);
  QueueReceiver receiver(session.receiver_parts());
  auto t0 = std::chrono::steady_clock::now();
  auto o = rt->block_on(receiver.recv_for<std::uint64_t>(std::chrono::milliseconds(50)));
  EXPECT_EQ(o.kind, Outcome::Kind::TimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(50));
  EXPECT_EQ(receiver.recv_blocking<std::uint64_t>(std::chrono::milliseconds(5)).kind,
            Outcome::Kind::TimedOut);
  ASSERT_TRUE(submitter.submit_blocking(inputs_marked(1), std::uint64_t{5}).has_value());
  session.open_gate(1);
  ASSERT_TRUE(wait_until([&] { return session.answers_sent() >= 1; }));
  // Already queued: returned even with no time left.
  auto ready = rt->block_on(receiver.recv_for<std::uint64_t>(std::chrono::nanoseconds(0)));
  ASSERT_EQ(ready.kind, Outcome::Kind::Outputs);
  EXPECT_EQ(ready.context, 5u);
}

TEST(QueueTest, SubmitterCloseLetsQueuedRequestsRunAndBeAnswered) {
  auto rt = start_queue_runtime();
  FakeSession session(*rt, {.input_queue_size = 64, .output_queue_size = 64, .gated = true});
  BasicSubmitter submitter(session.submitter_parts(), 0);
  QueueReceiver receiver(session.receiver_parts());
  constexpr std::uint64_t kCount = 40;
  for (std::uint64_t i = 0; i < kCount; ++i)
    ASSERT_TRUE(submitter.submit_blocking(inputs_marked(1, i), i).has_value());
  auto closed = rt->spawn_future(BasicSubmitter::close(std::move(submitter)));
  session.open_gate(kCount);
  std::set<std::uint64_t> seen;
  for (;;) {
    auto o = receiver.recv_blocking<std::uint64_t>(std::nullopt);
    if (o.kind == Outcome::Kind::Ended) break;
    ASSERT_EQ(o.kind, Outcome::Kind::Outputs);
    seen.insert(*o.context);
  }
  EXPECT_EQ(seen.size(), kCount);
  EXPECT_TRUE(closed.get());
}

TEST(QueueTest, ReceiverCloseReleasesTheOutputQueueBeforeWaiting) {
  auto rt = start_queue_runtime();
  // Runs blocked on a full output queue would hold the session forever.
  FakeSession session(*rt, {.input_queue_size = 64, .output_queue_size = 1, .workers = 4});
  BasicSubmitter submitter(session.submitter_parts(), 0);
  QueueReceiver receiver(session.receiver_parts());
  for (std::uint64_t i = 0; i < 20; ++i)
    ASSERT_TRUE(submitter.submit_blocking(inputs_marked(1, i), i).has_value());
  ASSERT_TRUE(wait_until([&] { return session.requests_taken() >= 4; }));
  EXPECT_TRUE(rt->block_on(QueueReceiver::close(std::move(receiver))));
  EXPECT_TRUE(session.terminated());
  auto late = submitter.submit_blocking(inputs_marked(1), std::uint64_t{99});
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().to_string(), "session has been already terminated");
  EXPECT_TRUE(rt->block_on(BasicSubmitter::close(std::move(submitter))));
}

TEST(QueueTest, ReceivesEndOnceTheSessionEndsWhileTheSubmitterLives) {
  // The submitter holds the output queue open for nobody: once the session
  // has ended, a receive waiting for answers and every later one end, after
  // the answers already queued.
  auto rt = start_queue_runtime();
  enum class Wait { Blocking, Coroutine };
  for (Wait wait : {Wait::Blocking, Wait::Coroutine}) {
    SCOPED_TRACE(wait == Wait::Blocking ? "blocking" : "coroutine");
    auto receive = [&](QueueReceiver& receiver) {
      if (wait == Wait::Blocking) return receiver.recv_blocking<std::uint64_t>(std::nullopt);
      return rt->block_on(receiver.recv<std::uint64_t>());
    };
    for (const bool queued : {true, false}) {
      SCOPED_TRACE(queued ? "answers queued" : "waiting");
      FakeSession session(*rt, {.gated = true});
      BasicSubmitter submitter(session.submitter_parts(), 0);
      QueueReceiver receiver(session.receiver_parts());
      std::vector<Outcome::Kind> kinds;
      if (queued) {
        for (std::uint64_t i = 0; i < 2; ++i)
          ASSERT_TRUE(submitter.submit_blocking(inputs_marked(1, i), i).has_value());
        session.open_gate(2);
        ASSERT_TRUE(wait_until([&] { return session.answers_sent() == 2; }));
        session.shut_down();
        ASSERT_TRUE(wait_until([&] { return session.terminated(); }));
      } else {
        std::thread ender([&] {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          session.shut_down();
        });
        kinds.push_back(receive(receiver).kind);
        ender.join();
      }
      for (int i = 0; i < (queued ? 4 : 1); ++i) kinds.push_back(receive(receiver).kind);
      using K = Outcome::Kind;
      const std::vector<K> expected =
          queued ? std::vector<K>{K::Outputs, K::Outputs, K::Ended, K::Ended}
                 : std::vector<K>{K::Ended, K::Ended};
      EXPECT_EQ(kinds, expected);
      auto late = submitter.submit_blocking(inputs_marked(1), std::uint64_t{99});
      ASSERT_FALSE(late.has_value());
      EXPECT_EQ(late.error().to_string(), "session has been already terminated");
    }
  }
}

}  // namespace
}  // namespace oskavel_rt_core::session

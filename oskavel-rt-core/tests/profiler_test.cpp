// The device profiler: SipHash-1-3 and the process ids against an
// independent implementation's values, record layouts, the tracer's clock
// (synchronisation, wraps, frequency), the queue poller on the simulated
// library, and records of a real run reaching the sink.
#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <functional>
#include <string>
#include <thread>

#include "npu-utils/src/invariant.h"
#include "oskavel-rt-core/src/npu/async_impl/threaded.h"
#include "oskavel-rt-core/src/npu/profiler/npu_profiler.h"
#include "oskavel-rt-core/src/npu/profiler/siphash.h"
#include "oskavel-rt-core/tests/sim_fixture.h"
#include "oskavel-rt-core/tests/sim_npu.h"
#include "oskavel-telemetry/src/capture.h"
#include "oskavel-telemetry/src/late_spans.h"
#include "oskavel-telemetry/src/span_clock.h"
#include "platform-sim/hardware/src/sim_program.h"

namespace oskavel_rt_core::npu {
namespace {

using namespace std::chrono_literals;
using testing::ScopedSim;

// Values from CPython 3.11's bytes hash (SipHash-1-3) with a zero key
// (PYTHONHASHSEED=0), an implementation independent of ours.
TEST(SipHash13, MatchesAnIndependentImplementation) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {{'a'}, 4644417185603328019ull},
      {{'a', 'b', 'c'}, 13851880170939887858ull},
      {{0, 1, 2, 3, 4, 5, 6, 7}, 16921169381604339434ull},
      {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, 17514137373579004394ull},
      {{0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 18272559074953213672ull},
  };
  for (const auto& c : cases) EXPECT_EQ(siphash13(0, 0, c.bytes), c.hash);
}

TEST(ProfilerPid, NineDigitsFromTheDeviceIdentity) {
  // npu:0:0-1 hashes index 0, kind 2 (fusion) as 8 bytes, then cores 0 and 1.
  DeviceId fused{0, DeviceCores::fusion(0, 1)};
  EXPECT_EQ(profiler_pid(fused),
            100000000u + static_cast<std::uint32_t>(18272559074953213672ull) % 100000000u);
  for (const DeviceId& id :
       {fused, DeviceId{3, DeviceCores::multi_core()}, DeviceId{1, DeviceCores::single(2)}}) {
    auto pid = profiler_pid(id);
    EXPECT_GE(pid, 100000000u);
    EXPECT_LT(pid, 200000000u);
  }
  EXPECT_NE(profiler_pid(DeviceId{1, DeviceCores::single(2)}),
            profiler_pid(DeviceId{1, DeviceCores::single(3)}));
  auto ctx = NpuProfiler::program_context(fused, 7, nullptr);
  EXPECT_EQ(ctx.model_name, "Model-0007");
  EXPECT_EQ(ctx.process_name, "npu:0:0-1");
}

std::uint64_t field(std::uint64_t record, const RecordLayout& l, bool index) {
  return index ? (record & l.index_mask) : (record & l.cycle_mask) >> l.cycle_shift;
}

TEST(RecordLayout, PerArchitecture) {
  auto l1 = RecordLayout::for_architecture(1);
  std::uint64_t r = (5ull << 16) | 0xc003;  // bits 14 and 15 are not part of the index
  EXPECT_EQ(field(r, l1, true), 3u);
  EXPECT_EQ(field(r, l1, false), 5u);
  auto l0 = RecordLayout::for_architecture(0);
  EXPECT_EQ(field((9ull << 32) | 0x12345678, l0, true), 0x12345678u);
  EXPECT_EQ(field((9ull << 32) | 0x12345678, l0, false), 9u);
  for (int id : {2, 1000}) EXPECT_EQ(RecordLayout::for_architecture(id).index_mask, 0xffffu);
  EXPECT_THROW(RecordLayout::for_architecture(7), npu_utils::InvariantViolation);
}

struct CollectingSink : ProfileSink {
  std::mutex mutex;
  std::vector<DecodedRecord> records;
  std::vector<std::string> names;
  std::vector<std::string> models;
  void record(const DecodedRecord& r) override {
    std::lock_guard lock(mutex);
    records.push_back(r);
    names.push_back(r.hint->name);
    models.push_back(r.program->model_name);
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return records.size();
  }
};

std::shared_ptr<const std::vector<ProfileHint>> tracer_hints() {
  return std::make_shared<const std::vector<ProfileHint>>(std::vector<ProfileHint>{
      {ProfileHint::Kind::TaskBegin, "Task", 0, 0, 0},
      {ProfileHint::Kind::Instruction, "Conv", 0, 0, 1},
      {ProfileHint::Kind::TaskEnd, "TaskEnd", 0, 0, 2},
  });
}

// Every architecture's record layout: a wrap adds 4294967295 cycles (not
// 2^32, nor 2^48 for the wider counters), whatever the cycle width.
TEST(Tracer, ClockStartsAtTheFirstSubmissionAndCountsWraps) {
  for (std::int32_t arch : {0, 1, 2, 1000}) {
    SCOPED_TRACE(arch);
    const RecordLayout l = RecordLayout::for_architecture(arch);
    auto sink = std::make_shared<CollectingSink>();
    Tracer t(l, 1, sink);  // 1 MHz: a cycle is a microsecond
    auto rec = [&](std::uint32_t hint, std::uint64_t cycle) {
      return ((cycle << l.cycle_shift) & l.cycle_mask) | hint;
    };
    EXPECT_EQ(t.process_record(rec(0, 10)).error().kind,
              NpuProfilerError::Kind::ProfilerNotSynchronized);
    EXPECT_EQ(t.on_task_submitted(0x1000, {}).error().kind,
              NpuProfilerError::Kind::ProgramNotFound);
    t.set_program(NpuProfiler::program_context(DeviceId{}, 1, tracer_hints()));
    EXPECT_THROW(t.set_program(NpuProfiler::program_context(DeviceId{}, 1, tracer_hints())),
                 npu_utils::InvariantViolation);
    auto start = std::chrono::system_clock::time_point(std::chrono::seconds(1000));
    ASSERT_TRUE(t.on_task_submitted(0x1000, start));
    ASSERT_TRUE(t.process_record(rec(0, 4294967000u)));  // TaskBegin: base cycle
    ASSERT_TRUE(t.process_record(rec(1, 4294967290u)));
    ASSERT_TRUE(t.process_record(rec(2, 4)));  // the counter went back: one wrap
    ASSERT_TRUE(t.process_record(rec(1, 2)));  // and a second one
    ASSERT_EQ(sink->records.size(), 4u);
    EXPECT_EQ(sink->records[0].elapsed_ns, 0u);
    EXPECT_EQ(sink->records[1].elapsed_ns, 290'000u);
    // 4294967295 - 4294967000 + 4 = 299 cycles.
    EXPECT_EQ(sink->records[2].elapsed_ns, 299'000u);
    EXPECT_EQ(sink->records[2].time, start + 299us);
    // 2 * 4294967295 - 4294967000 + 2 = 4294967592 cycles.
    EXPECT_EQ(sink->records[3].elapsed_ns, 4294967592'000u);
    for (const auto& r : sink->records) EXPECT_EQ(r.dram_base, 0x1000u);
    // A second TaskBegin without a submission waits for one.
    EXPECT_EQ(t.process_record(rec(0, 10)).error().kind,
              NpuProfilerError::Kind::ProfilerNotSynchronized);
    // A record naming no hint is dropped, not fatal.
    EXPECT_TRUE(t.process_record(rec(99, 10)));
    EXPECT_EQ(t.dropped(), 1u);
  }
}

using testing::open_sim;

std::vector<PollerMessage> collect(channel::Receiver<PollerMessage>& rx) {
  std::vector<PollerMessage> out;
  while (auto m = rx.recv_for(5s)) out.push_back(std::move(*m));
  return out;
}

TEST(ProfilePoller, StopBeforeTheFirstPopThenReleases) {
  ScopedSim sim;
  auto npu = open_sim();
  auto [stop_tx, stop_rx] = channel::bounded<Unit>(1);
  auto [tx, rx] = channel::unbounded<PollerMessage>();
  ASSERT_TRUE(stop_tx.send(Unit{}));
  profiler_thread(npu, 0, 16, std::move(stop_rx), std::move(tx), 1ms);
  auto got = collect(rx);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].kind, PollerMessage::Kind::Stopped);
  EXPECT_EQ(got[1].kind, PollerMessage::Kind::Batch);
  EXPECT_TRUE(got[1].records.empty());
  EXPECT_EQ(sim.sim().counter("calls:npu_profile_queue_pop"), 0u);
  EXPECT_EQ(sim.sim().counter("calls:npu_profile_queue_dealloc"), 1u);
}

TEST(ProfilePoller, BatchesInjectedRecordsAndReportsAFailedRelease) {
  ScopedSim sim;
  auto npu = open_sim();
  std::uint64_t records[] = {1, 2, 3};
  sim.sim().oskavel_sim_inject_profile_records(0, records, 3);
  sim.sim().oskavel_sim_fail("npu_profile_queue_dealloc", 5, 1);
  auto [stop_tx, stop_rx] = channel::bounded<Unit>(1);
  auto [tx, rx] = channel::unbounded<PollerMessage>();
  // The capture attaches to the poller's own thread.
  std::vector<oskavel_telemetry::CapturedEvent> logged;
  std::jthread poller([&, npu, stop_rx = std::move(stop_rx), tx = std::move(tx)]() mutable {
    oskavel_telemetry::ScopedCapture capture;
    profiler_thread(npu, 0, 16, std::move(stop_rx), std::move(tx), 1ms, {});
    logged = capture.events();
  });
  auto first = rx.recv_for(5s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->records, (std::vector<std::uint64_t>{1, 2, 3}));
  stop_tx.reset();  // a closed stop channel ends polling silently
  poller.join();
  auto rest = collect(rx);
  // The failed release is only logged: the stream still ends as usual.
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].kind, PollerMessage::Kind::Batch);
  EXPECT_TRUE(rest[0].records.empty());
  bool warned = false;
  for (const auto& e : logged)
    warned |= e.level == oskavel_telemetry::Level::Warn &&
              e.target == "oskavel_rt_core::npu::profiler" &&
              e.message == "failed to deallocate profile queue: Hal(5)";
  EXPECT_TRUE(warned);
}

TEST(ProfilePoller, RecordsLeftAtTheStopAreSentBeforeIt) {
  ScopedSim sim;
  auto npu = open_sim();
  auto [stop_tx, stop_rx] = channel::bounded<Unit>(1);
  auto [tx, rx] = channel::unbounded<PollerMessage>();
  std::jthread poller([&, npu, stop_rx = std::move(stop_rx), tx = std::move(tx)]() mutable {
    profiler_thread(npu, 0, 16, std::move(stop_rx), std::move(tx), 50ms, {});
  });
  for (int i = 0; i < 2500 && sim.sim().counter("calls:npu_profile_queue_pop") == 0; ++i)
    std::this_thread::sleep_for(2ms);
  // The device's last records, written while the poller sleeps, then the stop.
  std::uint64_t records[] = {4, 5};
  sim.sim().oskavel_sim_inject_profile_records(0, records, 2);
  ASSERT_TRUE(stop_tx.send(Unit{}));
  poller.join();
  auto got = collect(rx);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].records, (std::vector<std::uint64_t>{4, 5}));
  EXPECT_EQ(got[1].kind, PollerMessage::Kind::Stopped);
  EXPECT_TRUE(got[2].records.empty());
}

TEST(ProfilePoller, APopAskedForEndsTheWaitAndIsAnsweredAfterItsBatch) {
  ScopedSim sim;
  auto npu = open_sim();
  auto [stop_tx, stop_rx] = channel::bounded<Unit>(1);
  auto [pop_tx, pop_rx] = channel::unbounded<channel::OneshotSender<Unit>>();
  auto [tx, rx] = channel::unbounded<PollerMessage>();
  std::jthread poller([&, npu, stop_rx = std::move(stop_rx), pop_rx = std::move(pop_rx),
                       tx = std::move(tx)]() mutable {
    profiler_thread(npu, 0, 16, std::move(stop_rx), std::move(tx), 1h, {}, std::move(pop_rx));
  });
  for (int i = 0; i < 2500 && sim.sim().counter("calls:npu_profile_queue_pop") == 0; ++i)
    std::this_thread::sleep_for(2ms);
  std::uint64_t records[] = {7, 8};
  sim.sim().oskavel_sim_inject_profile_records(0, records, 2);
  auto [asked, popped] = channel::oneshot<Unit>();
  ASSERT_TRUE(pop_tx.send(std::move(asked)));
  ASSERT_TRUE(popped.recv_for(5s));  // an hour's wait ended by the request
  auto batch = rx.try_recv();
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->records, (std::vector<std::uint64_t>{7, 8}));
  ASSERT_TRUE(stop_tx.send(Unit{}));
  ASSERT_TRUE(pop_tx.send(channel::oneshot<Unit>().first));  // wakes it to see the stop
  poller.join();
}

TEST(ProfilePoller, AllocationFailureIsOneMessage) {
  ScopedSim sim;
  auto npu = open_sim();
  sim.sim().oskavel_sim_fail("npu_profile_queue_alloc", 12, 1);
  auto [stop_tx, stop_rx] = channel::bounded<Unit>(1);
  auto [tx, rx] = channel::unbounded<PollerMessage>();
  profiler_thread(npu, 0, 16, std::move(stop_rx), std::move(tx), 1ms);
  auto got = collect(rx);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].error, HalError::hal(12));
  EXPECT_EQ(sim.sim().counter("calls:npu_profile_queue_dealloc"), 0u);
  // Activation reports it instead of starting a profiler that sees nothing.
  sim.sim().oskavel_sim_fail("npu_profile_queue_alloc", 12, 1);
  EXPECT_EQ(NpuProfiler::activate(npu, nullptr).error(), HalError::hal(12));
}

// A profiler whose device has logged a task's three records (the task
// announced, the queue popped once before they were written).
std::unique_ptr<NpuProfiler> profiler_with_a_logged_task(ScopedSim& sim,
                                                         std::shared_ptr<CollectingSink> sink) {
  auto npu = open_sim();
  auto profiler = NpuProfiler::activate(npu, std::move(sink));
  if (!profiler) return nullptr;
  if (!(*profiler)->set_program(NpuProfiler::program_context(DeviceId{}, 1, tracer_hints())) ||
      !(*profiler)->notify_task(0x1000, oskavel_telemetry::SpanClock::now()))
    return nullptr;
  for (int i = 0; i < 2500 && sim.sim().counter("calls:npu_profile_queue_pop") == 0; ++i)
    std::this_thread::sleep_for(2ms);
  const RecordLayout l = RecordLayout::for_architecture(npu->config().architecture_id());
  std::uint64_t records[3];
  for (std::uint64_t hint = 0; hint < 3; ++hint)
    records[hint] = (((10 + hint) << l.cycle_shift) & l.cycle_mask) | hint;
  sim.sim().oskavel_sim_inject_profile_records(0, records, 3);
  return std::move(*profiler);
}

// The device's last records, still queued when it stops, reach the sink
// before the stop returns.
TEST(NpuProfiler, RecordsQueuedAtTheStopReachTheSink) {
  ScopedSim sim;
  auto sink = std::make_shared<CollectingSink>();
  auto profiler = profiler_with_a_logged_task(sim, sink);
  ASSERT_TRUE(profiler);
  ASSERT_TRUE(profiler->deactivate());
  EXPECT_EQ(sink->names, (std::vector<std::string>{"Task", "Conv", "TaskEnd"}));
  EXPECT_FALSE(profiler->notify_task(0x1000, oskavel_telemetry::SpanClock::now()));
}

// What the device logged before a recording is switched is asked for at
// once: its spans are out when the delivery returns, not a poll later; a
// stopped profiler is no longer asked.
// Both builds load programs and start tasks through these two steps: a
// profiler that has stopped costs its records, never the load or the task,
// and says so once per step; a live one says nothing.
TEST(NpuProfiler, AStoppedProfilerIsLoggedAndTheWorkGoesOn) {
  struct Case {
    bool stopped;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {false, {}},
      {true,
       {"the profiler has stopped: program not registered",
        "the profiler has stopped: task start not recorded"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stopped);
    ScopedSim sim;
    auto capture = oskavel_telemetry::ScopedCapture::all_threads();
    auto npu = open_sim();
    auto activated = NpuProfiler::activate(npu, std::make_shared<CollectingSink>());
    ASSERT_TRUE(activated);
    std::shared_ptr<NpuProfiler> profiler = std::move(*activated);
    if (c.stopped) ASSERT_TRUE(profiler->deactivate());
    platform_sim::SimProgram p;
    p.tasks.push_back({{0, 0, {}}, {platform_sim::SimOp::commit(0, 8)}});
    auto bin = p.encode();
    ProgramView v;
    v.binary = bin;
    v.area_count = 1;
    v.area_size = 4096;
    v.hints = tracer_hints();
    auto areas = load_program(npu, profiler.get(), v);
    ASSERT_TRUE(areas);
    EXPECT_EQ(areas->areas().size(), 1u);
    EXPECT_EQ(start_operand_job(OperandJob{areas->areas()[0].base, profiler, npu, {}}, 4),
              std::nullopt);
    EXPECT_EQ(sim.sim().counter("calls:npu_send_operand_scalar"), 2u);
    std::vector<std::string> warnings;
    for (const auto& e : capture->events())
      if (e.level == oskavel_telemetry::Level::Warn) warnings.push_back(e.message);
    EXPECT_EQ(warnings, c.warnings);
    if (!c.stopped) (void)profiler->deactivate();
  }
}

TEST(NpuProfiler, LoggedRecordsAreDeliveredOnRequest) {
  ScopedSim sim;
  auto sink = std::make_shared<CollectingSink>();
  auto profiler = profiler_with_a_logged_task(sim, sink);
  ASSERT_TRUE(profiler);
  oskavel_telemetry::deliver_late_spans();
  EXPECT_EQ(sink->names, (std::vector<std::string>{"Task", "Conv", "TaskEnd"}));
  EXPECT_TRUE(profiler->deliver(1s));  // nothing new: still answered
  ASSERT_TRUE(profiler->deactivate());
  EXPECT_FALSE(profiler->deliver(1s));
  oskavel_telemetry::deliver_late_spans();  // no source left to ask
  EXPECT_EQ(sink->size(), 3u);
}

// Waits for the event thread to end: its channel closes, so a task
// notification fails.
bool event_thread_ends(NpuProfiler& profiler) {
  for (int i = 0; i < 2500; ++i) {
    if (!profiler.notify_task(0x1000, oskavel_telemetry::SpanClock::now())) return true;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

// What ends the event loop with an error: a second program (a broken
// invariant), a task told before any program, a library error of the
// profile queue. The thread then stops; the reader is released with it.
TEST(NpuProfiler, ErrorsEndTheEventLoop) {
  struct Case {
    const char* name;
    std::function<bool(ScopedSim&, NpuProfiler&)> cause;
  };
  auto program = [] { return NpuProfiler::program_context(DeviceId{}, 1, tracer_hints()); };
  const Case cases[] = {
      {"second program",
       [&](ScopedSim&, NpuProfiler& p) {
         return p.set_program(program()) && p.set_program(program());
       }},
      {"task before the program",
       [&](ScopedSim&, NpuProfiler& p) {
         return bool(p.notify_task(0x1000, oskavel_telemetry::SpanClock::now()));
       }},
      {"failed pop",
       [&](ScopedSim& sim, NpuProfiler& p) {
         sim.sim().oskavel_sim_fail("npu_profile_queue_pop", 5, 1);
         return p.set_program(program()) &&
                p.notify_task(0x1000, oskavel_telemetry::SpanClock::now());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedSim sim;
    auto profiler = NpuProfiler::activate(open_sim(), std::make_shared<CollectingSink>());
    ASSERT_TRUE(profiler);
    ASSERT_TRUE(c.cause(sim, **profiler));
    EXPECT_TRUE(event_thread_ends(**profiler));
    EXPECT_EQ((*profiler)->deactivate().error().kind,
              NpuProfilerError::Kind::ProfilerChannelSendError);
    EXPECT_EQ(sim.sim().counter("calls:npu_profile_queue_dealloc"), 1u);
  }
}

// A real run: the program's hints reach the sink, tied to the task's area.
TEST(NpuProfiler, RecordsOfARunReachTheSink) {
  ScopedSim sim;
  struct Runner {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::thread thread{[this] { io.run(); }};
    ~Runner() {
      work.reset();
      thread.join();
    }
  } runner;
  auto& io = runner.io;
  asio::thread_pool blocking(1);
  auto sink = std::make_shared<CollectingSink>();
  {
    auto api = *AsyncNpuApiImpl::create(std::make_shared<RuntimeConfig>(),
                                        *device_api::DeviceFile::parse("/dev/npu0pe0-1"),
                                        {io.get_executor(), blocking.get_executor()}, sink);
    platform_sim::SimProgram p;
    p.tasks.push_back({{0, 0, {}},
                       {platform_sim::SimOp::profile_hint(0), platform_sim::SimOp::delay_us(200),
                        platform_sim::SimOp::profile_hint(1), platform_sim::SimOp::profile_hint(2),
                        platform_sim::SimOp::commit(0, 8)}});
    auto bin = p.encode();
    ProgramView v;
    v.binary = bin;
    v.area_count = 1;
    v.area_size = 4096;
    v.hints = tracer_hints();
    v.model_id = 3;
    auto areas = api->load(v);
    ASSERT_TRUE(areas);
    auto [tx, rx] = channel::unbounded<NpuEvent>();
    api->spawn_submit(areas->areas()[0], NpuTaskBody{}, 0, {}, tx);
    for (int i = 0; i < 5000 && sink->size() < 3; ++i) std::this_thread::sleep_for(2ms);
    EXPECT_TRUE(api->stop().recv_for(5s));
    ASSERT_EQ(sink->size(), 3u);
    EXPECT_EQ(sink->names, (std::vector<std::string>{"Task", "Conv", "TaskEnd"}));
    for (const auto& r : sink->records) EXPECT_EQ(r.dram_base, areas->areas()[0].base);
    EXPECT_GE(sink->records[1].elapsed_ns, 200'000u);  // 1 MHz clock over a 200 us delay
    EXPECT_EQ(sink->models[0], "Model-0003");
  }
}

}  // namespace
}  // namespace oskavel_rt_core::npu

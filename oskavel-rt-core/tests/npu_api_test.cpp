// Both NPU API builds end to end on the simulated library: write, an add-one
// program, commit, forwarded read, bytes checked; interleaved runs, padded
// slices, 8-tensor batches, a commit before its wait; then one fault table
// where every knob gives its error or event, under a deadline, with no lost
// request and no thread left after stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "npu-ir-common/src/shape/plain_shapes.h"
#include "npu-utils/tests/process_threads.h"
#include "oskavel-rt-core/src/async_runtime/async_runtime.h"
#include "oskavel-rt-core/src/npu/async_impl/threaded.h"
#include "oskavel-rt-core/src/npu/make_npu_api.h"
#include "oskavel-rt-core/src/npu/single_thread_impl.h"
#include "oskavel-rt-core/tests/sim_fixture.h"
#include "oskavel-rt-core/tests/wait_until.h"
#include "oskavel-telemetry/src/capture.h"
#include "platform-sim/hardware/src/sim_program.h"

namespace oskavel_rt_core::npu {
namespace {

using namespace std::chrono_literals;
using platform_sim::SimOp;
using platform_sim::SimProgram;
using platform_sim::SimTask;
using testing::ScopedSim;

// The driver side of one run: its event channel.
struct RunEnd {
  EventSender tx;
  channel::Receiver<NpuEvent> rx;
  RunEnd() { std::tie(tx, rx) = channel::unbounded<NpuEvent>(); }
  // The next event, or a failed test after the deadline (never a hang).
  NpuEvent next() {
    auto e = rx.recv_for(5s);
    if (!e) {
      ADD_FAILURE() << "no event within the deadline";
      return NpuEvent::failed({}, "timeout");
    }
    return std::move(*e);
  }
  bool quiet(std::chrono::milliseconds d = 50ms) { return !rx.recv_for(d).has_value(); }
};

std::vector<std::uint32_t> indices(const NpuEvent& e) {
  return {e.indices.values().begin(), e.indices.values().end()};
}

enum class Build { Threaded, SingleThread };

class NpuApiTest : public ::testing::TestWithParam<Build> {
 public:
  void SetUp() override {
    work_.emplace(io_.get_executor());
    runner_ = std::thread([this] { io_.run(); });
    config_ = std::make_shared<RuntimeConfig>();
  }
  void TearDown() override {
    api_.reset();
    work_.reset();
    io_.stop();
    runner_.join();
    blocking_.join();
  }

  std::shared_ptr<NpuApi> make(std::shared_ptr<RuntimeConfig> config = nullptr) {
    if (config) config_ = config;
    auto file = *device_api::DeviceFile::parse("/dev/npu0pe0-1");
    auto api = make_npu_api(config_, file,
                            NpuApiOptions{GetParam() == Build::SingleThread,
                                          {io_.get_executor(), blocking_.get_executor()},
                                          nullptr});
    if (!api) throw std::runtime_error(api.error().to_string());
    EXPECT_EQ((*api)->name(),
              GetParam() == Build::Threaded ? "AsyncNpuApiImpl" : "SingleThreadNpuApiImpl");
    api_ = *api;
    return api_;
  }

  // Runs the wait on the caller's thread for the single-thread build (as its
  // driver does), from another thread so the test can watch events.
  void wait(std::vector<WaitRequest> reqs) {
    if (GetParam() == Build::Threaded) return api_->register_commit_waits(std::move(reqs));
    waiters_.emplace_back(
        [api = api_, r = std::move(reqs)]() mutable { api->register_commit_waits(std::move(r)); });
  }
  void join_waiters() {
    for (auto& t : waiters_) t.join();
    waiters_.clear();
  }

  ScopedSim sim_;
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::thread runner_;
  asio::thread_pool blocking_{2};
  std::shared_ptr<RuntimeConfig> config_;
  std::shared_ptr<NpuApi> api_;
  std::vector<std::thread> waiters_;
};

constexpr std::uint64_t kArea = 64 * 1024;
constexpr std::uint64_t kIn = 0, kOut = 32 * 1024;

// Task (0, 0, -): 8 outputs, out_k = in_k + 1 + k over `len` bytes each,
// committed in order; task (0, 1, entry 5): the same with one output.
std::vector<std::uint8_t> program(std::uint64_t len, std::uint32_t outputs) {
  SimTask t{{0, 0, {}}, {}};
  for (std::uint32_t k = 0; k < outputs; ++k) {
    t.ops.push_back(
        SimOp::add(kOut + k * len, kIn + k * len, len, static_cast<std::uint8_t>(1 + k)));
    t.ops.push_back(SimOp::commit(kOut + k * len, len));
  }
  SimProgram p;
  p.tasks.push_back(t);
  p.tasks.push_back(SimTask{{0, 1, 5u}, {SimOp::add(kOut, kIn, len, 1), SimOp::commit(kOut, len)}});
  return p.encode();
}

ProgramView view(const std::vector<std::uint8_t>& binary, std::uint64_t areas) {
  ProgramView v;
  v.binary = binary;
  v.area_count = areas;
  v.area_size = kArea;
  return v;
}

// A few KiB and more than 16 KiB: both sizes go the whole way, also with a
// commit channel of capacity 0 (a rendezvous with the commit thread's poll).
TEST_P(NpuApiTest, WriteAddOneCommitForwardedReadOverInterleavedRuns) {
  struct Case {
    std::uint64_t commit_channel_capacity;
    std::uint64_t len;
  };
  const std::uint64_t kDefault = RuntimeConfig{}.commit_channel_capacity;
  const Case cases[] = {{kDefault, 4096}, {kDefault, 24 * 1024}, {0, 4096}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("capacity {}, {} B", c.commit_channel_capacity, c.len));
    const std::uint64_t kLen = c.len;
    auto config = std::make_shared<RuntimeConfig>();
    config->commit_channel_capacity = c.commit_channel_capacity;
    api_.reset();  // one open device at a time
    auto api = make(config);
    auto bin = program(kLen, 1);
    auto areas = api->load(view(bin, 2));
    ASSERT_TRUE(areas) << areas.error().to_string();
    ASSERT_EQ(areas->areas().size(), 2u);
    RunEnd runs[2];
    std::vector<std::uint8_t> in[2], out[2];
    for (int r = 0; r < 2; ++r) {
      in[r].resize(kLen);
      out[r].assign(kLen, 0);
      for (std::uint64_t i = 0; i < kLen; ++i) in[r][i] = static_cast<std::uint8_t>(i * (r + 3));
      api->write(WriteSource::borrowed(in[r]), areas->areas()[r].address(kIn), 10 + r, runs[r].tx);
    }
    for (int r = 0; r < 2; ++r) {
      auto e = runs[r].next();
      ASSERT_EQ(e.kind, NpuEvent::Kind::TensorsReady) << e.error;
      EXPECT_EQ(e.placement, TensorPlacement::NpuDram);
      EXPECT_EQ(indices(e), std::vector<std::uint32_t>{std::uint32_t(10 + r)});
    }
    for (int r = 0; r < 2; ++r) {
      std::vector<WaitRequest> w;
      w.push_back(WaitRequest{std::uint64_t(r), areas->areas()[r].address(kOut),
                              std::uint32_t(20 + r), WaitRequest::HostCopy{out[r], kLen}, true,
                              runs[r].tx});
      wait(std::move(w));
      api->spawn_submit(
          areas->areas()[r],
          NpuTaskBody{0, std::uint8_t(r), r ? std::optional<std::uint32_t>(5) : std::nullopt}, r,
          {}, runs[r].tx);
    }
    for (int r = 0; r < 2; ++r) {
      auto e = runs[r].next();
      ASSERT_EQ(e.kind, NpuEvent::Kind::TensorsReady) << e.error;
      EXPECT_EQ(e.placement, TensorPlacement::HostDram);
      EXPECT_EQ(indices(e), std::vector<std::uint32_t>{std::uint32_t(20 + r)});
      for (std::uint64_t i = 0; i < kLen; ++i)
        ASSERT_EQ(out[r][i], std::uint8_t(in[r][i] + 1)) << r << ":" << i;
      api->release_operand_slot();
    }
    join_waiters();
    EXPECT_TRUE(runs[0].quiet());
  }
}

// A task with a free operand slot is started before the call returns (the
// single-thread build also answers its copies before then).
TEST_P(NpuApiTest, StartsWithAFreeSlotAreDoneWhenTheCallReturns) {
  auto api = make();
  auto bin = program(64, 1);
  auto areas = api->load(view(bin, 1));
  ASSERT_TRUE(areas);
  const auto& area = areas->areas()[0];
  RunEnd run;
  std::vector<std::uint8_t> in(64, 9), out(64, 0);
  api->write(WriteSource::borrowed(in), area.address(kIn), 1, run.tx);
  auto written = GetParam() == Build::SingleThread ? run.rx.try_recv() : run.rx.recv_for(5s);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->kind, NpuEvent::Kind::TensorsReady);
  EXPECT_EQ(indices(*written), std::vector<std::uint32_t>{1});
  api->spawn_submit(area, NpuTaskBody{0, 0, {}}, 0, {}, run.tx);
  EXPECT_EQ(sim_.sim().counter("tasks_started"), 1u);
  std::vector<WaitRequest> w;
  w.push_back(WaitRequest{1, area.address(kOut), 2, WaitRequest::HostCopy{out, 64}, true, run.tx});
  wait(std::move(w));
  auto e = run.next();
  ASSERT_EQ(e.kind, NpuEvent::Kind::TensorsReady) << e.error;
  EXPECT_EQ(indices(e), std::vector<std::uint32_t>{2});
  EXPECT_EQ(out, std::vector<std::uint8_t>(64, 10));
  api->release_operand_slot();
  join_waiters();
}

// Events with the thread that delivered each.
class EventsByThread final : public EventSink {
 public:
  EventsByThread() {
    std::tie(tx_, rx_) = channel::unbounded<std::pair<NpuEvent, std::thread::id>>();
  }
  bool deliver(NpuEvent event) override {
    return tx_.send({std::move(event), std::this_thread::get_id()}).has_value();
  }
  // The next event and its thread, or a failed test after the deadline.
  std::pair<NpuEvent, std::thread::id> next() {
    auto e = rx_.recv_for(5s);
    if (!e) {
      ADD_FAILURE() << "no event within the deadline";
      return {NpuEvent::failed({}, "timeout"), {}};
    }
    return std::move(*e);
  }

 private:
  channel::Sender<std::pair<NpuEvent, std::thread::id>> tx_;
  channel::Receiver<std::pair<NpuEvent, std::thread::id>> rx_;
};

// Every copy is made by an I/O thread, never by the asking thread, whatever
// its size and whether the asker is a runtime worker: no runtime task blocks
// on the hardware library. Writes and the output reads of commits alike, the
// bytes right either way.
TEST_P(NpuApiTest, EveryCopyIsMadeByAnIoThread) {
  if (GetParam() == Build::SingleThread) GTEST_SKIP() << "threads only";
  auto rt = async_runtime::AsyncRuntime::start({.name = "asker", .worker_threads = 2});
  struct Case {
    const char* name;
    std::uint64_t len;
    bool on_worker;
  };
  const Case cases[] = {
      {"small, plain thread", 4096, false},
      {"larger, plain thread", 24 * 1024, false},
      {"small, worker", 4096, true},
      {"larger, worker", 24 * 1024, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto api = make();
    auto bin = program(c.len, 1);
    auto areas = api->load(view(bin, 1));
    ASSERT_TRUE(areas);
    const auto& area = areas->areas()[0];
    struct Seen {
      bool write_by_asker = false, read_by_asker = false;
      std::vector<std::uint8_t> out;
    };
    // A few rounds, each step once the one before is answered.
    auto ask = [&] {
      Seen seen;
      std::vector<std::uint8_t> in(c.len);
      for (std::uint64_t i = 0; i < c.len; ++i) in[i] = static_cast<std::uint8_t>(i * 7);
      auto events = std::make_shared<EventsByThread>();
      const EventSender tx(events);
      for (int round = 0; round < 3; ++round) {
        api->write(WriteSource::borrowed(in), area.address(kIn), 1, tx);
        auto [written, writer] = events->next();
        EXPECT_EQ(written.kind, NpuEvent::Kind::TensorsReady) << written.error;
        seen.write_by_asker |= writer == std::this_thread::get_id();
        seen.out.assign(c.len, 0);
        api->spawn_submit(area, NpuTaskBody{0, 0, {}}, 0, {}, tx);
        std::vector<WaitRequest> w;
        w.push_back(WaitRequest{1, area.address(kOut), 2, WaitRequest::HostCopy{seen.out, c.len},
                                true, tx});
        api->register_commit_waits(std::move(w));
        auto [read, reader] = events->next();
        EXPECT_EQ(read.kind, NpuEvent::Kind::TensorsReady) << read.error;
        seen.read_by_asker |= reader == std::this_thread::get_id();
        api->release_operand_slot();
        for (std::uint64_t i = 0; i < c.len; ++i)
          if (seen.out[i] != static_cast<std::uint8_t>(in[i] + 1)) {
            ADD_FAILURE() << "byte " << i;
            break;
          }
      }
      return seen;
    };
    Seen seen;
    if (c.on_worker) {
      std::promise<Seen> done;
      asio::post(rt->executor(), [&] { done.set_value(ask()); });
      seen = done.get_future().get();
    } else {
      seen = ask();
    }
    EXPECT_FALSE(seen.write_by_asker);
    EXPECT_FALSE(seen.read_by_asker);
  }
}

TEST_P(NpuApiTest, EightOutputsLeftInDramArriveAsOneEventAndACommitMayPrecedeItsWait) {
  auto api = make();
  constexpr std::uint64_t kLen = 256;
  auto bin = program(kLen, 8);
  auto areas = api->load(view(bin, 1));
  ASSERT_TRUE(areas);
  const auto& area = areas->areas()[0];
  RunEnd run;
  std::vector<IoWriteRequestTensor> batch;
  std::vector<std::vector<std::uint8_t>> inputs(8, std::vector<std::uint8_t>(kLen));
  for (std::uint32_t k = 0; k < 8; ++k) {
    std::fill(inputs[k].begin(), inputs[k].end(), std::uint8_t(k * 10));
    batch.push_back(IoWriteRequestTensor{WriteSource::owning(HostBuffer::copy_of(inputs[k])),
                                         area.address(kIn + k * kLen), k});
  }
  api->write_batch(std::move(batch), run.tx);
  for (std::uint32_t k = 0; k < 8; ++k)
    EXPECT_EQ(indices(run.next()), std::vector<std::uint32_t>{k});
  // Start first: the commits arrive before anyone waits for them.
  api->spawn_submit(area, NpuTaskBody{0, 0, {}}, 0, {}, run.tx);
  std::this_thread::sleep_for(50ms);
  std::vector<WaitRequest> waits;
  for (std::uint32_t k = 0; k < 8; ++k)
    waits.push_back(
        WaitRequest{7, area.address(kOut + k * kLen), 100 + k, std::nullopt, true, run.tx});
  wait(std::move(waits));
  std::vector<std::uint32_t> got;
  while (got.size() < 8) {
    auto e = run.next();
    ASSERT_EQ(e.kind, NpuEvent::Kind::TensorsReady) << e.error;
    auto v = indices(e);
    got.insert(got.end(), v.begin(), v.end());
    if (e.indices.empty()) break;
  }
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::uint32_t>{100, 101, 102, 103, 104, 105, 106, 107}));
  join_waiters();
  std::vector<std::uint8_t> out(kLen);
  ASSERT_TRUE(api->device()->read_from_dram(area.address(kOut + 7 * kLen), out));
  EXPECT_EQ(out[0], std::uint8_t(70 + 8));
}

// The commit thread's passes as its trace shows them: commits that came
// with no wait are kept (a pass whose device wait only timed out writes no
// statistics); one Wait naming them all is answered in the same pass, eight
// indices at once for a run and the rest at the pass's end, runs in
// ascending id whatever the order of their waits.
TEST_P(NpuApiTest, CommitThreadPassesKeepEarlyCommitsAndFlushRunsInOrder) {
  if (GetParam() == Build::SingleThread) GTEST_SKIP() << "threads only";
  constexpr std::uint64_t kLen = 256;
  constexpr std::string_view kTarget = "oskavel_rt_core::npu::async_impl::threaded";
  // The capture outlives the device's threads, which log while it lives.
  auto capture = oskavel_telemetry::ScopedCapture::all_threads();
  struct EndFirst {
    std::shared_ptr<NpuApi>& api;
    ~EndFirst() { api.reset(); }
  } end_first{api_};
  auto messages = [&] {
    std::vector<std::string> out;
    for (const auto& e : capture->events())
      if (e.target == kTarget) out.push_back(e.message);
    return out;
  };
  auto stats_lines = [&] {
    auto m = messages();
    return std::count_if(m.begin(), m.end(),
                         [](const std::string& x) { return x.starts_with("CommitServer Stats"); });
  };
  auto api = make();
  auto bin = program(kLen, 9);
  auto areas = api->load(view(bin, 2));
  ASSERT_TRUE(areas);
  const auto& first = areas->areas()[0];
  const auto& second = areas->areas()[1];
  RunEnd seven, three;
  api->spawn_submit(first, NpuTaskBody{0, 0, {}}, 0, {}, seven.tx);
  api->spawn_submit(second, NpuTaskBody{0, 1, 5u}, 1, {}, three.tx);
  const std::string all_kept =
      "CommitServer Stats { waiting_list:0, commit_cache: 10, io_requests: 0, commit_events: 0 }";
  ASSERT_TRUE(wait_until(
      [&] {
        auto m = messages();
        return std::find(m.begin(), m.end(), all_kept) != m.end();
      },
      10s));
  const auto before = stats_lines();
  std::this_thread::sleep_for(60ms);  // several passes of 10 ms device waits
  EXPECT_EQ(stats_lines(), before);

  const std::size_t mark = messages().size();
  std::vector<WaitRequest> waits;
  for (std::uint32_t k = 0; k < 9; ++k)
    waits.push_back(
        WaitRequest{7, first.address(kOut + k * kLen), 100 + k, std::nullopt, true, seven.tx});
  waits.push_back(WaitRequest{3, second.address(kOut), 200, std::nullopt, true, three.tx});
  api->register_commit_waits(std::move(waits));
  EXPECT_EQ(indices(seven.next()),
            (std::vector<std::uint32_t>{100, 101, 102, 103, 104, 105, 106, 107}));
  EXPECT_EQ(indices(seven.next()), std::vector<std::uint32_t>{108});
  EXPECT_EQ(indices(three.next()), std::vector<std::uint32_t>{200});

  std::vector<std::string> pass;
  for (auto m = messages(); const auto& x : std::span(m).subspan(mark))
    if (!x.starts_with("CommitInfo")) pass.push_back(x);
  ASSERT_FALSE(pass.empty());
  EXPECT_TRUE(pass[0].starts_with("Received [WaitRequest { addr: ")) << pass[0];
  std::vector<std::string> expected(pass.begin(), pass.begin() + 1);
  for (std::uint32_t k = 0; k < 9; ++k)
    expected.push_back(fmt::format("Found Tensor {} from commit_cache", 100 + k));
  expected.push_back("Found Tensor 200 from commit_cache");
  expected.push_back(
      "CommitServer Stats { waiting_list:0, commit_cache: 0, io_requests: 0, commit_events: 2 }");
  expected.push_back("Send 1 commit events to Run 3");
  expected.push_back("Send 1 commit events to Run 7");
  pass.resize(std::min(pass.size(), expected.size()));
  EXPECT_EQ(pass, expected);

  auto m = messages();
  EXPECT_NE(std::find(m.begin(), m.end(), "npu:0:0-1-commit-thread thread has started"), m.end());
  EXPECT_NE(std::find(m.begin(), m.end(), "Commit poller has started"), m.end());

  // An empty list of waits is still one message, with its pass's line.
  const std::size_t empty_mark = messages().size();
  api->register_commit_waits({});
  const auto empty_pass = [&] {
    auto all = messages();
    std::vector<std::string> out;
    for (const auto& x : std::span(all).subspan(empty_mark))
      if (x.starts_with("Received") || x.starts_with("CommitServer Stats")) out.push_back(x);
    return out;
  };
  ASSERT_TRUE(wait_until([&] { return empty_pass().size() >= 2; }, 10s));
  EXPECT_EQ(empty_pass(), (std::vector<std::string>{"Received []",
                                                    "CommitServer Stats { waiting_list:0, "
                                                    "commit_cache: 0, io_requests: 0, "
                                                    "commit_events: 0 }"}));
}

// The single-thread build's trace names its submitter and its commit
// server's steps: the write, the wait received, the list before each device
// wait, the commits received.
TEST_P(NpuApiTest, SingleThreadTraceNamesItsSteps) {
  if (GetParam() == Build::Threaded) GTEST_SKIP() << "single thread only";
  constexpr std::string_view kTarget = "oskavel_rt_core::npu::single_thread_impl";
  auto capture = oskavel_telemetry::ScopedCapture::all_threads();
  auto api = make();
  auto bin = program(64, 1);
  auto areas = api->load(view(bin, 1));
  ASSERT_TRUE(areas);
  const auto& area = areas->areas()[0];
  RunEnd run;
  std::vector<std::uint8_t> in(64, 1);
  api->write(WriteSource::borrowed(in), area.address(kIn), 1, run.tx);
  EXPECT_EQ(run.next().kind, NpuEvent::Kind::TensorsReady);
  std::vector<WaitRequest> w;
  w.push_back(WaitRequest{1, area.address(kOut), 2, std::nullopt, true, run.tx});
  api->spawn_submit(area, NpuTaskBody{0, 0, {}}, 0, std::move(w), run.tx);
  EXPECT_EQ(indices(run.next()), std::vector<std::uint32_t>{2});
  std::vector<std::string> got;
  for (const auto& e : capture->events())
    if (e.target == kTarget && !e.message.starts_with("CommitInfo")) got.push_back(e.message);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0],
            fmt::format("SingleThreadIoSubmitter::write(dest: {}, index: 1)", area.address(kIn)));
  EXPECT_TRUE(got[1].starts_with("Received [WaitRequest { addr: ")) << got[1];
  EXPECT_EQ(got[2], "CommitServer Stats { waiting_list:1, io_requests: 0, commit_events: 0 }");
  EXPECT_EQ(got[3], "Received 1 commits");
}

TEST_P(NpuApiTest, PaddedSlicesAreGatheredOnRead) {
  auto api = make();
  const auto& cfg = api->device()->config();
  std::uint32_t n = cfg.num_slices(), bulk = cfg.size_dram_bulk();
  std::uint64_t part = bulk / 2 + 1, padded = (part + bulk - 1) / bulk * bulk;
  std::vector<std::uint8_t> packed(part * n);
  for (std::size_t i = 0; i < packed.size(); ++i) packed[i] = static_cast<std::uint8_t>(i * 7);
  auto shape = npu_ir_common::TensorShape(npu_ir_common::UnlabeledShape{});
  auto device_bytes = pad_slices(SliceLayout{n, bulk}, shape, packed);
  ASSERT_TRUE(device_bytes);
  ASSERT_EQ(device_bytes->len(), padded * n);
  for (std::uint32_t s = 0; s < n; ++s)
    for (std::uint64_t i = part; i < padded; ++i)
      ASSERT_EQ(device_bytes->data()[s * padded + i], 0) << "padding";
  SimProgram p;
  p.tasks.push_back(
      SimTask{{0, 0, {}}, {SimOp::add(kOut, kIn, padded * n, 1), SimOp::commit(kOut, padded * n)}});
  auto bin = p.encode();
  auto areas = api->load(view(bin, 1));
  ASSERT_TRUE(areas);
  const auto& area = areas->areas()[0];
  RunEnd run;
  api->write(WriteSource::owning(std::move(*device_bytes)), area.address(kIn), 1, run.tx);
  EXPECT_EQ(run.next().kind, NpuEvent::Kind::TensorsReady);
  std::vector<std::uint8_t> out(packed.size());
  std::vector<WaitRequest> w;
  w.push_back(
      WaitRequest{1, area.address(kOut), 2, WaitRequest::HostCopy{out, padded * n}, false, run.tx});
  wait(std::move(w));
  api->spawn_submit(area, NpuTaskBody{0, 0, {}}, 0, {}, run.tx);
  auto e = run.next();
  ASSERT_EQ(e.kind, NpuEvent::Kind::TensorsReady) << e.error;
  for (std::size_t i = 0; i < packed.size(); ++i)
    ASSERT_EQ(out[i], std::uint8_t(packed[i] + 1)) << i;
  join_waiters();
}

TEST_P(NpuApiTest, ConstantsAreWrittenIntoEveryAreaAndCheckedAgainstIt) {
  auto api = make();
  std::vector<std::uint8_t> constant(100, 0x5a);
  auto bin = program(16, 1);
  ProgramView v = view(bin, 3);
  v.constants.push_back(ProgramView::Constant{9, constant, 1000, nullptr});
  auto areas = api->load(v);
  ASSERT_TRUE(areas);
  for (const auto& a : areas->areas()) {
    std::vector<std::uint8_t> back(100);
    ASSERT_TRUE(api->device()->read_from_dram(a.address(1000), back));
    EXPECT_EQ(back, constant);
  }
  EXPECT_EQ(sim_.sim().counter("dram_live"), 3u);
  v.constants[0].offset = kArea - 50;  // reaches past the area
  auto refused = api->load(v);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind.tag, NpuApiErrorKind::Tag::IoFailed);
  areas = DramAreas();  // the session ends: its areas are freed
  EXPECT_EQ(sim_.sim().counter("dram_live"), 0u);
}

// Many runs start tasks on one slot at once, beyond the operand depth: every
// task runs, no operand word interleaves, every slot comes back.
TEST_P(NpuApiTest, ConcurrentStartsOnOneSlotBeyondTheOperandDepth) {
  auto api = make();
  constexpr std::uint64_t kRuns = 40;
  auto bin = program(64, 1);
  auto areas = api->load(view(bin, kRuns));
  ASSERT_TRUE(areas);
  RunEnd run;
  std::vector<WaitRequest> waits;
  for (std::uint64_t r = 0; r < kRuns; ++r)
    waits.push_back(WaitRequest{r, areas->areas()[r].address(kOut), std::uint32_t(r), std::nullopt,
                                true, run.tx});
  wait(std::move(waits));
  std::vector<std::thread> starters;
  for (int t = 0; t < 4; ++t)
    starters.emplace_back([&, t] {
      for (std::uint64_t r = t; r < kRuns; r += 4)
        api->spawn_submit(areas->areas()[r], NpuTaskBody{0, 0, {}}, r, {}, run.tx);
    });
  for (auto& t : starters) t.join();
  std::set<std::uint32_t> done;
  while (done.size() < kRuns) {
    auto e = run.next();
    ASSERT_EQ(e.kind, NpuEvent::Kind::TensorsReady) << e.error;
    for (auto i : e.indices.values()) {
      done.insert(i);
      api->release_operand_slot();  // the task's first output is ready
    }
  }
  join_waiters();
  EXPECT_EQ(sim_.sim().counter("out_of_order"), 0u);
  // A task's commit is seen before its executor counts it as run.
  for (int i = 0; i < 10000 && sim_.sim().counter("tasks_run") < kRuns; ++i)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(sim_.sim().counter("tasks_run"), kRuns);
  if (auto* threaded = dynamic_cast<AsyncNpuApiImpl*>(api.get())) {
    EXPECT_EQ(threaded->operand_slots_in_use(), 0u);
  }
}

// Threads are told by id: a thread that an earlier test joined may still be
// listed for a moment when the test starts, and gone at its end.
TEST_P(NpuApiTest, StopEndsEveryThreadAndAnswersPendingWaits) {
  using npu_utils::testing::thread_ids;
  const auto before = thread_ids();
  {
    auto config = std::make_shared<RuntimeConfig>();
    config->commit_timeout_ms = std::nullopt;  // stop must not depend on a commit time-out
    config->io_thread_num = 3;
    auto api = make(config);
    auto areas = api->load(view(program(16, 1), 1));
    ASSERT_TRUE(areas);
    RunEnd run;
    std::vector<WaitRequest> w;
    w.push_back(WaitRequest{1, areas->areas()[0].address(kOut), 4, std::nullopt, true, run.tx});
    if (GetParam() == Build::Threaded) {
      wait(std::move(w));
      auto done = api->stop();
      EXPECT_TRUE(done.recv_for(5s)) << "stop did not complete";
      auto e = run.next();
      EXPECT_EQ(e.kind, NpuEvent::Kind::Failed);
      EXPECT_EQ(indices(e), std::vector<std::uint32_t>{4});
    } else {
      EXPECT_TRUE(api->stop().recv_for(1s));
    }
    api_.reset();
  }
  const auto left = [&] {
    std::vector<std::string> started;
    std::ranges::set_difference(thread_ids(), before, std::back_inserter(started));
    return started;
  };
  for (int i = 0; i < 1000 && !left().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(left(), std::vector<std::string>{}) << "threads left";
}

// Every knob gives its error or event within the deadline; nothing is lost.
TEST_P(NpuApiTest, FaultTable) {
  struct Case {
    const char* knob;
    // Drives the API; returns the event text expected ("" for an error result).
    std::function<void(NpuApiTest&, NpuApi&, const DramAddressRange&)> run;
  };
  auto expect_failed = [](RunEnd& run, std::vector<std::uint32_t> idx, std::string_view text) {
    auto e = run.next();
    EXPECT_EQ(e.kind, NpuEvent::Kind::Failed);
    EXPECT_EQ(indices(e), idx);
    EXPECT_NE(e.error.find(text), std::string::npos) << e.error;
  };
  std::vector<std::uint8_t> bytes(64, 1);
  const Case cases[] = {
      {"fail=npu_write_to_dram:-5:1",
       [&](NpuApiTest&, NpuApi& api, const DramAddressRange& a) {
         RunEnd run;
         api.write(WriteSource::borrowed(bytes), a.address(kIn), 3, run.tx);
         expect_failed(run, {3}, "Hal(-5)");
         api.write(WriteSource::borrowed(bytes), a.address(kIn), 4, run.tx);  // still served
         EXPECT_EQ(run.next().kind, NpuEvent::Kind::TensorsReady);
       }},
      {"fail=npu_write_to_dram:-5:1",  // a copy for the I/O threads
       [&](NpuApiTest&, NpuApi& api, const DramAddressRange& a) {
         RunEnd run;
         std::vector<std::uint8_t> big(24 * 1024, 1);
         api.write(WriteSource::borrowed(big), a.address(kIn), 3, run.tx);
         expect_failed(run, {3}, "Hal(-5)");
         api.write(WriteSource::borrowed(big), a.address(kIn), 4, run.tx);
         EXPECT_EQ(run.next().kind, NpuEvent::Kind::TensorsReady);
       }},
      {"fail=npu_read_from_dram:-7:1",
       [&](NpuApiTest& t, NpuApi& api, const DramAddressRange& a) {
         RunEnd run;
         std::vector<std::uint8_t> out(16);
         std::vector<WaitRequest> w;
         w.push_back(
             WaitRequest{1, a.address(kOut), 5, WaitRequest::HostCopy{out, 16}, true, run.tx});
         t.wait(std::move(w));
         api.spawn_submit(a, NpuTaskBody{0, 0, {}}, 0, {}, run.tx);
         auto e = run.next();
         EXPECT_EQ(e.kind, NpuEvent::Kind::Failed);
         EXPECT_EQ(indices(e), std::vector<std::uint32_t>{5});
         t.join_waiters();
       }},
      {"fail=npu_read_from_dram:-7:1",  // a read for the I/O threads: padded to 24 KiB
       [&](NpuApiTest& t, NpuApi& api, const DramAddressRange& a) {
         RunEnd run;
         std::vector<std::uint8_t> out(16);
         std::vector<WaitRequest> w;
         w.push_back(WaitRequest{1, a.address(kOut), 5, WaitRequest::HostCopy{out, 24 * 1024},
                                 false, run.tx});
         t.wait(std::move(w));
         api.spawn_submit(a, NpuTaskBody{0, 0, {}}, 0, {}, run.tx);
         expect_failed(run, {5}, "read from DRAM");
         t.join_waiters();
       }},
      {"fail=npu_send_operand_scalar:-3:1",
       [&](NpuApiTest& t, NpuApi& api, const DramAddressRange& a) {
         RunEnd run;
         api.spawn_submit(a, NpuTaskBody{0, 0, {}}, 9, {}, run.tx);
         auto e = run.next();
         EXPECT_EQ(e.kind, NpuEvent::Kind::TaskFailed);
         EXPECT_EQ(indices(e), std::vector<std::uint32_t>{9});
         EXPECT_NE(e.error.find("Error: -3"), std::string::npos) << e.error;
         if (auto* threaded = dynamic_cast<AsyncNpuApiImpl*>(&api)) {
           for (int i = 0; i < 2000 && threaded->operand_slots_in_use() != 0; ++i)
             std::this_thread::sleep_for(5ms);
           EXPECT_EQ(threaded->operand_slots_in_use(), 0u);  // the failed start gave its slot back
         }
         (void)t;
       }},
      // Nothing is retried: a failed wait fails the run waiting with the
      // library's code (the threaded build's interrupted wait with its own
      // text), and every later call, as the device is given up.
      {"interrupt=1",
       [&](NpuApiTest& t, NpuApi& api, const DramAddressRange& a) {
         const std::string fatal = dynamic_cast<AsyncNpuApiImpl*>(&api)
                                       ? "wait for commit has interrupted"
                                       : "NPU Fatal error (error code: 10)";
         RunEnd run;
         std::vector<WaitRequest> w;
         w.push_back(WaitRequest{1, a.address(kOut), 6, std::nullopt, true, run.tx});
         t.wait(std::move(w));
         expect_failed(run, {6}, fatal);
         t.join_waiters();
         EXPECT_EQ(api.lost(), fatal);
         api.write(WriteSource::borrowed(bytes), a.address(kIn), 7, run.tx);
         expect_failed(run, {7}, fatal);
       }},
      {"fail=npu_wait_for_commit_all:-5:3",
       [&](NpuApiTest& t, NpuApi& api, const DramAddressRange& a) {
         RunEnd run;
         std::vector<WaitRequest> w;
         w.push_back(WaitRequest{1, a.address(kOut), 6, std::nullopt, true, run.tx});
         t.wait(std::move(w));
         expect_failed(run, {6}, "NPU Fatal error (error code: -5)");
         t.join_waiters();
         EXPECT_EQ(api.lost(), "NPU Fatal error (error code: -5)");
       }},
      // Lost for a moment: the run waiting fails, and the device stays
      // given up once it is back.
      {"lost=1",
       [&](NpuApiTest& t, NpuApi& api, const DramAddressRange& a) {
         RunEnd run;
         std::vector<WaitRequest> w;
         w.push_back(WaitRequest{1, a.address(kOut), 6, std::nullopt, true, run.tx});
         t.wait(std::move(w));
         expect_failed(run, {6}, "NPU Fatal error (error code: 19)");
         t.join_waiters();
         t.sim_.sim().oskavel_sim_configure("lost=0");
         api.spawn_submit(a, NpuTaskBody{0, 0, {}}, 0, {}, run.tx);
         auto e = run.next();
         EXPECT_EQ(e.kind, NpuEvent::Kind::TaskFailed);
         EXPECT_EQ(e.error, "NPU Fatal error (error code: 19)");
       }},
      // Lost for good while a run waits (its commits held back): the waiting
      // run fails with a clear text, and so does every later call, at once,
      // though the device is back. The device is given up while the API is
      // still held: its handle closed (the library's memory with it) and its
      // threads ended.
      {"timeout=1",
       [&](NpuApiTest& t, NpuApi& api, const DramAddressRange& a) {
         const std::string lost = "NPU Fatal error (error code: 19)";
         // The API's own threads: its I/O threads and commit thread.
         const std::size_t own =
             dynamic_cast<AsyncNpuApiImpl*>(&api) ? t.config_->io_thread_num + 1 : 0;
         // (Each names itself once it runs.)
         EXPECT_TRUE(wait_until([&] { return testing::threads_named("npu:0:0-1-") == own; }, 10s));
         EXPECT_EQ(api.lost(), std::nullopt);
         RunEnd run;
         std::vector<WaitRequest> w;
         w.push_back(WaitRequest{1, a.address(kOut), 8, std::nullopt, true, run.tx});
         t.wait(std::move(w));
         t.sim_.sim().oskavel_sim_configure("lost=1");
         expect_failed(run, {8}, lost);
         t.join_waiters();
         EXPECT_EQ(api.lost(), lost);
         EXPECT_TRUE(wait_until(
             [&] {
               return testing::threads_named("npu:0:0-1-") == 0 &&
                      t.sim_.sim().counter("devices_open") == 0;
             },
             10s))
             << testing::threads_named("npu:0:0-1-") << " threads left";
         EXPECT_EQ(t.sim_.sim().counter("dram_live"), 0u);
         t.sim_.sim().oskavel_sim_configure("lost=0;timeout=0");
         std::vector<std::uint8_t> big(24 * 1024, 1);
         api.write(WriteSource::borrowed(bytes), a.address(kIn), 9, run.tx);
         expect_failed(run, {9}, lost);
         api.write(WriteSource::borrowed(big), a.address(kIn), 10, run.tx);
         expect_failed(run, {10}, lost);
         api.spawn_submit(a, NpuTaskBody{0, 0, {}}, 3, {}, run.tx);
         auto e = run.next();
         EXPECT_EQ(e.kind, NpuEvent::Kind::TaskFailed);
         EXPECT_EQ(e.error, lost);
         EXPECT_TRUE(api.stop().recv_for(1s));
       }},
      // Commits reported with a count that cannot be trusted are lost: the
      // run waiting fails, and the next one is served.
      {"bad_commit_count=1",
       [&](NpuApiTest& t, NpuApi& api, const DramAddressRange& a) {
         for (std::uint32_t index : {4, 5}) {
           RunEnd run;
           std::vector<WaitRequest> w;
           w.push_back(WaitRequest{1, a.address(kOut), index, std::nullopt, true, run.tx});
           t.wait(std::move(w));
           api.spawn_submit(a, NpuTaskBody{0, 0, {}}, 0, {}, run.tx);
           auto e = run.next();
           t.join_waiters();
           if (index == 4) {
             EXPECT_EQ(e.kind, NpuEvent::Kind::Failed);
             EXPECT_EQ(e.error,
                       "NPU Fatal error (error code: 38): NPU npu:0:0-1 reported more commits "
                       "than it was given room for: the outputs waited for are lost");
             t.sim_.sim().oskavel_sim_configure("bad_commit_count=0");
           } else {
             EXPECT_EQ(e.kind, NpuEvent::Kind::TensorsReady) << e.error;
           }
         }
       }},
      {"timeout=1",
       [&](NpuApiTest& t, NpuApi& api, const DramAddressRange& a) {
         RunEnd run;
         api.spawn_submit(a, NpuTaskBody{0, 0, {}}, 0, {}, run.tx);
         std::vector<WaitRequest> w;
         w.push_back(WaitRequest{1, a.address(kOut), 11, std::nullopt, true, run.tx});
         if (dynamic_cast<AsyncNpuApiImpl*>(&api) == nullptr) {
           // The caller's own wait goes on in slices until the commit shows.
           t.wait(std::move(w));
           EXPECT_TRUE(run.quiet(150ms));
           t.sim_.sim().oskavel_sim_configure("timeout=0");
           EXPECT_EQ(run.next().kind, NpuEvent::Kind::TensorsReady);
           t.join_waiters();
           return;
         }
         t.wait(std::move(w));
         EXPECT_TRUE(run.quiet(100ms));
         EXPECT_TRUE(api.stop().recv_for(5s));
         expect_failed(run, {11}, "stopped");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.knob);
    sim_.sim().oskavel_sim_reset();
    auto api = make();
    auto bin = program(16, 1);
    auto areas = api->load(view(bin, 1));
    ASSERT_TRUE(areas);
    ASSERT_EQ(sim_.sim().oskavel_sim_configure(c.knob), 0);
    c.run(*this, *api, areas->areas()[0]);
    areas = DramAreas();
    api_.reset();
    api.reset();
  }
}

TEST_P(NpuApiTest, FailedLoadsReportTheirKindAndFreeWhatTheyAllocated) {
  auto api = make();
  auto bin = program(16, 1);
  sim_.sim().oskavel_sim_fail("npu_program_binary", -9, 1);
  auto r = api->load(view(bin, 1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "fail to program the device (device: npu:0:0-1, code: -9)");
  // The third area does not fit the device's DRAM.
  ProgramView big = view(bin, 3);
  big.area_size = api->device()->dram_size() / 3 + 1;
  r = api->load(big);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind.tag, NpuApiErrorKind::Tag::MemoryAllocFailed);
  EXPECT_EQ(r.error().cause, OSKAVEL_HAL_NO_MEMORY);
  EXPECT_EQ(sim_.sim().counter("dram_live"), 0u);
  std::vector<std::uint8_t> constant(8, 1);
  ProgramView with_constant = view(bin, 2);
  with_constant.constants.push_back(ProgramView::Constant{1, constant, 0, nullptr});
  sim_.sim().oskavel_sim_fail("npu_write_to_dram", -5, 1);
  r = api->load(with_constant);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            "fail to IO operation (DramWrite) (device: npu:0:0-1, code: -5)");
  EXPECT_EQ(sim_.sim().counter("dram_live"), 0u);
}

TEST_P(NpuApiTest, ZeroCountsAreRefusedBeforeAnythingStarts) {
  if (GetParam() == Build::SingleThread) GTEST_SKIP() << "threads only";
  struct Case {
    void (*change)(RuntimeConfig&);
    const char* text;
  };
  const Case cases[] = {
      {+[](RuntimeConfig& c) { c.io_thread_num = 0; }, "io_thread_num must be greater than 0"},
      {+[](RuntimeConfig& c) { c.commit_batch_size = 0; },
       "commit_batch_size must be greater than 0"},
      {+[](RuntimeConfig& c) { c.commit_batch_size = 25; },
       "commit_batch_size must be less than or equal 24"},
      {+[](RuntimeConfig& c) {
         c.commit_thread_pinning_policy = CpuPinningPolicy::round_robin(0, 2);
       },
       "CpuPinningPolicy of CommitEventHandler doesn't allow the RoundRobin policy"},
      {+[](RuntimeConfig& c) { c.io_thread_pinning_policy = CpuPinningPolicy::round_robin(3, 3); },
       "invalid Runtime Config: the round-robin range 3..3 of io_thread_pinning_policy is empty"},
  };
  for (const Case& c : cases) {
    auto config = std::make_shared<RuntimeConfig>();
    c.change(*config);
    auto api = AsyncNpuApiImpl::create(config, *device_api::DeviceFile::parse("/dev/npu0pe0-1"),
                                       {io_.get_executor(), blocking_.get_executor()});
    ASSERT_FALSE(api);
    EXPECT_EQ(api.error().kind, RuntimeErrorKind::Kind::InvalidRuntimeConfig);
    EXPECT_EQ(api.error().to_string(), std::string("invalid runtime config: ") + c.text);
  }
  EXPECT_EQ(sim_.sim().counter("calls:create_npu"), 0u);

  // Past the configuration's checks, the I/O threads' start refuses the
  // empty range itself and starts no thread.
  auto npu = RawNpu::open(*device_api::DeviceFile::parse("/dev/npu0pe0-1"));
  ASSERT_TRUE(npu);
  RuntimeConfig empty_range;
  empty_range.io_thread_pinning_policy = CpuPinningPolicy::round_robin(3, 3);
  auto io = spawn_io_threads(empty_range, *npu);
  ASSERT_FALSE(io);
  EXPECT_EQ(io.error(), "invalid Runtime Config");
  EXPECT_EQ(testing::threads_named("npu:0:0-1-io-"), 0u);
}

// A device whose operand queue could hold no task is refused once opened,
// before any thread starts (every start would wait for ever). Creation
// writes no start line: the coordinator writes one after each load.
TEST_P(NpuApiTest, ADeviceWithNoOperandRoomIsRefused) {
  if (GetParam() == Build::SingleThread) GTEST_SKIP() << "threads only";
  auto capture = oskavel_telemetry::ScopedCapture::all_threads();
  const auto file = *device_api::DeviceFile::parse("/dev/npu0pe0-1");
  const AsyncNpuApiImpl::Executors executors{io_.get_executor(), blocking_.get_executor()};
  ASSERT_TRUE(AsyncNpuApiImpl::create(std::make_shared<RuntimeConfig>(), file, executors));
  ASSERT_EQ(sim_.sim().oskavel_sim_configure("operand_queue_depth=0"), 0);
  auto api = AsyncNpuApiImpl::create(std::make_shared<RuntimeConfig>(), file, executors);
  ASSERT_FALSE(api);
  EXPECT_EQ(api.error().kind, RuntimeErrorKind::Kind::InvalidRuntimeConfig);
  EXPECT_EQ(api.error().to_string(), "invalid runtime config: capacity cannot be zero");
  EXPECT_EQ(sim_.sim().counter("calls:create_npu"), 2u);
  for (const auto& e : capture->events())
    EXPECT_EQ(e.message.find("has started.."), std::string::npos) << e.message;
  sim_.sim().oskavel_sim_reset();
}

// A sink that forwards to a run's channel and counts its own end.
class CountingSink final : public EventSink {
 public:
  CountingSink(EventSender to, std::atomic<int>& ended) : to_(std::move(to)), ended_(ended) {}
  ~CountingSink() override { ended_.fetch_add(1); }
  bool deliver(NpuEvent e) override { return to_.send(std::move(e)); }

 private:
  EventSender to_;
  std::atomic<int>& ended_;
};

// A task's commit waits travel with its start: registered once it started
// (the forwarded output arrives), dropped unanswered when the start fails
// (only TaskFailed arrives, and every sender of the request ends).
// Every commit reaches its wait: a slow task's (run by the element's
// thread, after its wait has reached the commit thread) and a quick one's
// (there already) in turns; and a commit that came with no wait is kept
// until its wait comes, though the commit thread has looked at the device
// in between.
TEST_P(NpuApiTest, CommitsReachTheirWaitsWhoeverMeetsThem) {
  constexpr std::uint64_t kLen = 64;
  SimTask slow{{0, 0, {}},
               {SimOp::delay_us(2000), SimOp::add(kOut, kIn, kLen, 1), SimOp::commit(kOut, kLen)}};
  SimTask quick{{0, 1, 5u}, {SimOp::add(kOut, kIn, kLen, 2), SimOp::commit(kOut, kLen)}};
  SimProgram p;
  p.tasks = {slow, quick};
  auto bin = p.encode();
  auto api = make();
  auto areas = api->load(view(bin, 1));
  ASSERT_TRUE(areas);
  const auto& area = areas->areas()[0];
  std::vector<std::uint8_t> in(kLen), out(kLen);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    const bool is_slow = round % 2 == 0;
    const bool wait_late = round >= 10;  // the commit comes before its wait
    RunEnd run;
    std::fill(in.begin(), in.end(), static_cast<std::uint8_t>(round));
    std::fill(out.begin(), out.end(), 0);
    api->write(WriteSource::borrowed(in), area.address(kIn), 1, run.tx);
    ASSERT_EQ(run.next().kind, NpuEvent::Kind::TensorsReady);
    auto wait_for_out = [&] {
      std::vector<WaitRequest> w;
      w.push_back(WaitRequest{std::uint64_t(round), area.address(kOut), 2,
                              WaitRequest::HostCopy{out, kLen}, true, run.tx});
      wait(std::move(w));
    };
    api->spawn_submit(area,
                      NpuTaskBody{0, std::uint8_t(is_slow ? 0 : 1),
                                  is_slow ? std::nullopt : std::optional<std::uint32_t>(5)},
                      0, {}, run.tx);
    if (wait_late) std::this_thread::sleep_for(is_slow ? 40ms : 30ms);
    wait_for_out();
    auto e = run.next();
    ASSERT_EQ(e.kind, NpuEvent::Kind::TensorsReady) << e.error;
    EXPECT_EQ(indices(e), std::vector<std::uint32_t>{2});
    EXPECT_EQ(
        out, std::vector<std::uint8_t>(kLen, static_cast<std::uint8_t>(round + (is_slow ? 1 : 2))));
    api->release_operand_slot();
    join_waiters();
    EXPECT_TRUE(run.quiet(5ms));
  }
}

// Each output of a task copied back to the host is answered by an event of
// its own, in the order waited for, once copied.
TEST_P(NpuApiTest, EachOutputCopiedBackIsAnsweredByItsOwnEvent) {
  auto api = make();
  constexpr std::uint64_t kLen = 64;
  constexpr std::uint32_t kOutputs = 3;
  auto areas = api->load(view(program(kLen, kOutputs), 1));
  ASSERT_TRUE(areas) << areas.error().to_string();
  const auto& area = areas->areas()[0];
  RunEnd run;
  std::vector<std::vector<std::uint8_t>> out(kOutputs, std::vector<std::uint8_t>(kLen, 0));
  std::vector<WaitRequest> waits;
  for (std::uint32_t k = 0; k < kOutputs; ++k)
    waits.push_back(WaitRequest{9, area.address(kOut + k * kLen), 30 + k,
                                WaitRequest::HostCopy{out[k], kLen}, true, run.tx});
  // Started first: every commit is there before the waits are (the task is
  // quick, so the start may have run it already).
  api->spawn_submit(area, NpuTaskBody{0, 0, {}}, 1, {}, run.tx);
  std::this_thread::sleep_for(100ms);
  wait(std::move(waits));
  for (std::uint32_t k = 0; k < kOutputs; ++k) {
    auto e = run.next();
    ASSERT_EQ(e.kind, NpuEvent::Kind::TensorsReady) << e.error;
    EXPECT_EQ(e.placement, TensorPlacement::HostDram);
    EXPECT_EQ(indices(e), (std::vector<std::uint32_t>{30 + k}));
    // The device memory starts zeroed: output k is its input plus 1 + k.
    EXPECT_EQ(out[k][0], 1 + k) << k;
  }
  join_waiters();
  api->release_operand_slot();
  EXPECT_TRUE(run.quiet());
}

TEST_P(NpuApiTest, TaskStartCarriesItsWaits) {
  auto api = make();
  auto bin = program(64, 1);
  auto areas = api->load(view(bin, 1));
  ASSERT_TRUE(areas);
  const auto& area = areas->areas()[0];
  std::atomic<int> ended{0};
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "failed start" : "started");
    if (fail) {
      ASSERT_EQ(sim_.sim().oskavel_sim_configure("fail=npu_send_operand_scalar:-3:1"), 0);
    }
    RunEnd run;
    std::vector<std::uint8_t> out(64, 0);
    {
      EventSender sender(std::make_shared<CountingSink>(run.tx, ended));
      std::vector<WaitRequest> w;
      w.push_back(
          WaitRequest{3, area.address(kOut), 21, WaitRequest::HostCopy{out, 64}, true, sender});
      api->spawn_submit(area, NpuTaskBody{0, 0, {}}, 4, std::move(w), sender);
    }
    auto e = run.next();
    if (fail) {
      EXPECT_EQ(e.kind, NpuEvent::Kind::TaskFailed);
      EXPECT_EQ(indices(e), std::vector<std::uint32_t>{4});
    } else {
      ASSERT_EQ(e.kind, NpuEvent::Kind::TensorsReady) << e.error;
      EXPECT_EQ(indices(e), std::vector<std::uint32_t>{21});
      EXPECT_EQ(e.placement, TensorPlacement::HostDram);
      EXPECT_EQ(out[0], 1);
      api->release_operand_slot();
    }
    for (int i = 0; i < 1000 && ended.load() != (fail ? 2 : 1); ++i)
      std::this_thread::sleep_for(5ms);
    EXPECT_EQ(ended.load(), fail ? 2 : 1);
    EXPECT_TRUE(run.quiet());
  }
  if (auto* threaded = dynamic_cast<AsyncNpuApiImpl*>(api.get())) {
    EXPECT_EQ(threaded->operand_slots_in_use(), 0u);
  }
}

// After a stop, requests are answered at once with the failure.
TEST_P(NpuApiTest, RequestsAfterStopAreAnswered) {
  if (GetParam() == Build::SingleThread) GTEST_SKIP() << "threads only";
  auto api = make();
  auto areas = api->load(view(program(16, 1), 1));
  ASSERT_TRUE(areas);
  ASSERT_TRUE(api->stop().recv_for(5s));
  RunEnd run;
  std::vector<std::uint8_t> bytes(16, 1);
  api->write(WriteSource::borrowed(bytes), areas->areas()[0].address(kIn), 3, run.tx);
  auto e = run.next();
  EXPECT_EQ(e.kind, NpuEvent::Kind::Failed);
  EXPECT_EQ(e.error, "the NPU API has stopped");
  api->spawn_submit(areas->areas()[0], NpuTaskBody{0, 0, {}}, 5, {}, run.tx);
  EXPECT_EQ(run.next().kind, NpuEvent::Kind::TaskFailed);
}

INSTANTIATE_TEST_SUITE_P(Builds, NpuApiTest,
                         ::testing::Values(Build::Threaded, Build::SingleThread),
                         [](const auto& info) {
                           return info.param == Build::Threaded ? "Threaded" : "SingleThread";
                         });

}  // namespace
}  // namespace oskavel_rt_core::npu

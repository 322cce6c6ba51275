// Device profile records as tracing output, end to end on the simulated
// library: with a Chrome trace installed, opening a device profiles it, and
// injected records become hint events and Task / Instruction / IoWait spans
// with the device's times, their task as parent and the program's fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <thread>

#include "oskavel-rt-core/src/npu/make_npu_api.h"
#include "oskavel-rt-core/src/npu/profiler/hint_spans.h"
#include "oskavel-rt-core/tests/chrome_trace.h"
#include "oskavel-rt-core/tests/sim_fixture.h"
#include "oskavel-telemetry/src/capture.h"
#include "oskavel-telemetry/src/collector.h"
#include "oskavel-telemetry/src/dynamic_registry/registry.h"
#include "oskavel-telemetry/src/exporter/chrome/exporter.h"
#include "oskavel-telemetry/src/exporter/telemetry_layer.h"
#include "oskavel-telemetry/src/span_clock.h"
#include "platform-sim/hardware/src/sim_program.h"

namespace oskavel_rt_core::npu {
namespace {

using namespace std::chrono_literals;
using oskavel_telemetry::CapturedEvent;
using oskavel_telemetry::Level;
using testing::ScopedSim;
using testing::TraceRecord;
using Fields = std::vector<std::pair<std::string, std::string>>;

// A registry (where the trace is attached) and a capture, for every thread.
struct Pipeline {
  std::shared_ptr<oskavel_telemetry::DynamicRegistry> registry =
      oskavel_telemetry::DynamicRegistry::create();
  std::shared_ptr<oskavel_telemetry::CaptureLayer> capture =
      std::make_shared<oskavel_telemetry::CaptureLayer>();
  oskavel_telemetry::ProcessScopedDispatch dispatch{
      oskavel_telemetry::Collector::create({{registry, nullptr}, {capture, nullptr}}).value()};

  bool closed(std::string_view name) const {
    for (const auto& s : capture->closed_spans())
      if (s.name == name) return true;
    return false;
  }
};

struct Runner {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  asio::thread_pool blocking{1};
  std::thread thread{[this] { io.run(); }};
  ~Runner() {
    work.reset();
    thread.join();
    blocking.join();
  }
  NpuApiOptions options() {
    NpuApiOptions o;
    o.executors = {io.get_executor(), blocking.get_executor()};
    return o;
  }
};

const device_api::DeviceFile& device() {
  static const auto file = *device_api::DeviceFile::parse("/dev/npu0pe0-1");
  return file;
}

// TaskBegin, an instruction, a load and the wait for it, TaskEnd.
std::shared_ptr<const std::vector<ProfileHint>> span_hints() {
  using K = ProfileHint::Kind;
  return std::make_shared<const std::vector<ProfileHint>>(std::vector<ProfileHint>{
      {K::TaskBegin, "TaskBegin", 0, 2, 0, 0},
      {K::Instruction, "Conv2d", 0, 2, 7, 0},
      {K::AsyncLoadBegin, "Load", 0, 2, 8, 5},
      {K::AsyncIoWaitEnd, "Wait", 0, 2, 9, 5},
      {K::TaskEnd, "TaskEnd", 0, 2, 10, 0},
  });
}

const TraceRecord* find_event(const std::vector<TraceRecord>& trace, std::string_view name) {
  for (const auto& e : trace)
    if (e.ph == "X" && e.name == name) return &e;
  return nullptr;
}

Fields fields_of(const CapturedEvent& e) {
  return e.fields;
}

TEST(ProfileSpans, InjectedRecordsBecomeTheTraceOfTheTask) {
  ScopedSim sim;
  Pipeline p;
  Runner runner;
  const auto layout =
      RecordLayout::for_architecture((*RawNpu::open(device()))->config().architecture_id());
  auto record = [&](std::uint64_t hint, std::uint64_t cycle) {
    return (cycle << layout.cycle_shift) | hint;
  };
  // The simulated clock runs at 1 MHz: a cycle is a microsecond.
  const std::uint64_t records[] = {record(0, 1000), record(1, 1250), record(2, 1300),
                                   record(3, 1500), record(4, 1600)};
  auto text = std::make_shared<std::string>();
  std::uint64_t base = 0;
  std::uint32_t pid = 0;
  {
    auto guard = oskavel_telemetry::add_layer(
                     oskavel_telemetry::telemetry_layer(
                         oskavel_telemetry::chrome::Exporter::begin(
                             std::make_unique<oskavel_telemetry::StringWriter>(text))
                             .value()))
                     .value();
    const auto allocs = sim.sim().counter("calls:npu_profile_queue_alloc");
    auto api = *make_npu_api(std::make_shared<RuntimeConfig>(), device(), runner.options());
    EXPECT_EQ(sim.sim().counter("calls:npu_profile_queue_alloc"), allocs + 1);
    platform_sim::SimProgram program;
    program.tasks.push_back({{0, 0, {}}, {platform_sim::SimOp::commit(0, 8)}});
    auto binary = program.encode();
    ProgramView view;
    view.binary = binary;
    view.area_count = 1;
    view.area_size = 4096;
    view.hints = span_hints();
    view.model_id = 9;
    auto areas = api->load(view);
    ASSERT_TRUE(areas);
    base = areas->areas()[0].base;
    pid = profiler_pid(api->device_id());
    // Records waiting before the task starts are placed once it has.
    sim.sim().oskavel_sim_inject_profile_records(0, records, std::size(records));
    auto [tx, rx] = channel::unbounded<NpuEvent>();
    api->spawn_submit(areas->areas()[0], NpuTaskBody{}, 0, {}, tx);
    for (int i = 0; i < 2500 && !p.closed("Task"); ++i) std::this_thread::sleep_for(2ms);
    EXPECT_TRUE(api->stop().recv_for(5s));
  }
  ASSERT_TRUE(p.closed("Task"));

  // One TRACE hint event per record, fields in each callsite's order.
  std::vector<CapturedEvent> hint_events;
  for (const auto& e : p.capture->events())
    if (e.target == "telemetry" && e.level == Level::Trace) hint_events.push_back(e);
  const std::string b = std::to_string(base);
  const std::vector<std::pair<std::string, Fields>> expected = {
      {"TaskBegin",
       {{"uid", "0"},
        {"cycle", "1000"},
        {"dram_base", b},
        {"pe_index", "0"},
        {"execution_index", "2"}}},
      {"Conv2d",
       {{"uid", "1"},
        {"cycle", "1250"},
        {"dram_base", b},
        {"pe_index", "0"},
        {"execution_index", "2"},
        {"instruction_index", "7"}}},
      {"AsyncLoadBegin",
       {{"uid", "2"},
        {"cycle", "1300"},
        {"pe_index", "0"},
        {"dram_base", b},
        {"execution_index", "2"},
        {"instruction_index", "8"},
        {"completion_id", "5"}}},
      {"AsyncIoWaitEnd",
       {{"uid", "3"},
        {"cycle", "1500"},
        {"dram_base", b},
        {"pe_index", "0"},
        {"execution_index", "2"},
        {"completion_id", "5"}}},
      {"TaskEnd",
       {{"uid", "4"},
        {"cycle", "1600"},
        {"dram_base", b},
        {"pe_index", "0"},
        {"execution_index", "2"}}},
  };
  ASSERT_EQ(hint_events.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(hint_events[i].message, expected[i].first);
    EXPECT_EQ(fields_of(hint_events[i]), expected[i].second) << expected[i].first;
  }

  // The Chrome trace: device times relative to the task, parents, fields.
  ASSERT_TRUE(text->ends_with("]"));
  const auto trace = testing::read_trace(*text);
  const auto* task = find_event(trace, "Task");
  const auto* conv = find_event(trace, "Conv2d");
  const auto* wait = find_event(trace, "IoWait");
  ASSERT_TRUE(task && conv && wait) << *text;
  const double t0 = task->ts.value();
  EXPECT_NEAR(task->dur.value(), 600.0, 0.01);
  EXPECT_NEAR(conv->ts.value() - t0, 0.0, 0.01);  // from the previous hint
  EXPECT_NEAR(conv->dur.value(), 250.0, 0.01);
  EXPECT_NEAR(wait->ts.value() - t0, 300.0, 0.01);  // from its load's start
  EXPECT_NEAR(wait->dur.value(), 200.0, 0.01);
  for (const auto* e : {task, conv, wait}) {
    EXPECT_EQ(e->cat, "NPU");
    EXPECT_EQ(e->pid.value(), pid);
    EXPECT_EQ(e->tid.value(), base);
  }
  EXPECT_EQ(task->arg("parent_span_id"), "0000000000000000");
  EXPECT_EQ(task->arg("model_name"), "Model-0009");
  EXPECT_EQ(task->arg("dram_base"), b);
  EXPECT_EQ(task->arg("execution_index"), "2");
  for (const auto* child : {conv, wait}) {
    EXPECT_EQ(child->arg("parent_span_id"), task->arg("span_id"));
    EXPECT_EQ(child->arg("trace_id"), task->arg("trace_id"));
  }
  EXPECT_EQ(conv->arg("instruction_index"), "7");
  EXPECT_EQ(conv->arg("profile_uid"), "1");
  EXPECT_EQ(conv->arg("profile_start_cycle"), "1000");
  EXPECT_EQ(conv->arg("profile_end_cycle"), "1250");
  EXPECT_EQ(wait->arg("completion_id"), "5");
  EXPECT_EQ(wait->arg("profile_uid"), "3");
  EXPECT_EQ(wait->arg("profile_start_cycle"), "1300");
  EXPECT_EQ(wait->arg("profile_end_cycle"), "1500");
  // The device is the trace's process.
  bool named = false;
  for (const auto& e : trace)
    named |= e.name == "process_name" && e.pid.value() == pid && e.arg("name") == "npu:0:0-1";
  EXPECT_TRUE(named) << *text;

  // Without a trace installed, opening a device profiles nothing.
  EXPECT_FALSE(oskavel_telemetry::profiler_enabled());
  const auto allocs = sim.sim().counter("calls:npu_profile_queue_alloc");
  auto api = *make_npu_api(std::make_shared<RuntimeConfig>(), device(), runner.options());
  EXPECT_EQ(sim.sim().counter("calls:npu_profile_queue_alloc"), allocs);
  EXPECT_TRUE(api->stop().recv_for(5s));
}

// The spans' edges, fed straight through a tracer: a task whose end record
// was lost ends at its last hint when the next task begins, and a wait whose
// load was never seen covers the gap since the previous hint.
TEST(ProfileSpans, LostRecordsLeaveSpansWithinTheDeviceTimes) {
  using K = ProfileHint::Kind;
  auto program_hints = std::make_shared<const std::vector<ProfileHint>>(std::vector<ProfileHint>{
      {K::TaskBegin, "TaskBegin", 0, 0, 0, 0},
      {K::Instruction, "MatMul", 0, 0, 1, 0},
      {K::AsyncIoWaitEnd, "Wait", 0, 0, 2, 6},
      {K::TaskEnd, "TaskEnd", 0, 0, 3, 0},
  });
  Pipeline p;
  auto text = std::make_shared<std::string>();
  {
    auto guard = oskavel_telemetry::add_layer(
                     oskavel_telemetry::telemetry_layer(
                         oskavel_telemetry::chrome::Exporter::begin(
                             std::make_unique<oskavel_telemetry::StringWriter>(text))
                             .value()))
                     .value();
    Tracer tracer(RecordLayout::for_architecture(0), 1, std::make_shared<HintSpans>());
    tracer.set_program(NpuProfiler::program_context(DeviceId{}, 1, program_hints));
    auto rec = [](std::uint64_t hint, std::uint64_t cycle) { return (cycle << 32) | hint; };
    const auto now = oskavel_telemetry::SpanClock::now();
    ASSERT_TRUE(tracer.on_task_submitted(0x1000, now));
    ASSERT_TRUE(tracer.process_record(rec(0, 100)));
    ASSERT_TRUE(tracer.process_record(rec(1, 150)));  // the task's end is lost
    ASSERT_TRUE(tracer.on_task_submitted(0x2000, now));
    for (auto r : {rec(0, 400), rec(2, 460), rec(3, 500)}) ASSERT_TRUE(tracer.process_record(r));
  }
  const auto trace = testing::read_trace(*text);
  std::vector<TraceRecord> tasks;
  const TraceRecord* wait = nullptr;
  for (const auto& e : trace) {
    if (e.ph != "X") continue;
    if (e.name == "Task") tasks.push_back(e);
    if (e.name == "IoWait") wait = &e;
  }
  ASSERT_EQ(tasks.size(), 2u) << *text;
  ASSERT_TRUE(wait);
  std::sort(tasks.begin(), tasks.end(),
            [](const TraceRecord& a, const TraceRecord& b) { return a.ts.value() < b.ts.value(); });
  EXPECT_EQ(tasks[0].tid.value(), 0x1000u);
  EXPECT_NEAR(tasks[0].dur.value(), 50.0, 0.01);
  EXPECT_EQ(tasks[1].tid.value(), 0x2000u);
  EXPECT_NEAR(tasks[1].dur.value(), 100.0, 0.01);
  EXPECT_NEAR(wait->ts.value() - tasks[1].ts.value(), 0.0, 0.01);
  EXPECT_NEAR(wait->dur.value(), 60.0, 0.01);
  EXPECT_EQ(wait->arg("parent_span_id"), tasks[1].arg("span_id"));
  EXPECT_EQ(wait->arg("profile_start_cycle"), "400");
}

// Below TRACE, records build no hint event and no instruction span; the
// tasks (INFO) are still traced.
TEST(ProfileSpans, BelowTraceOnlyTasksAreBuilt) {
  using K = ProfileHint::Kind;
  auto capture = std::make_shared<oskavel_telemetry::CaptureLayer>();
  oskavel_telemetry::ScopedDispatch dispatch{
      oskavel_telemetry::Collector::create(
          {{capture, nullptr}},
          std::make_shared<const oskavel_telemetry::Filter>(
              oskavel_telemetry::Filter::level(oskavel_telemetry::LevelFilter::Info)))
          .value()};
  Tracer tracer(RecordLayout::for_architecture(0), 1, std::make_shared<HintSpans>());
  tracer.set_program(NpuProfiler::program_context(
      DeviceId{}, 1,
      std::make_shared<const std::vector<ProfileHint>>(std::vector<ProfileHint>{
          {K::TaskBegin, "TaskBegin", 0, 0, 0, 0},
          {K::Instruction, "MatMul", 0, 0, 1, 0},
          {K::TaskEnd, "TaskEnd", 0, 0, 2, 0},
      })));
  ASSERT_TRUE(tracer.on_task_submitted(0x1000, oskavel_telemetry::SpanClock::now()));
  for (std::uint64_t r : {(10ull << 32) | 0, (20ull << 32) | 1, (30ull << 32) | 2})
    ASSERT_TRUE(tracer.process_record(r));
  EXPECT_TRUE(capture->events().empty());
  const auto spans = capture->closed_spans();
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].name, "Task");
  EXPECT_EQ(spans[0].level, Level::Info);
}

}  // namespace
}  // namespace oskavel_rt_core::npu

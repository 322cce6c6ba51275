// Costs of the tracing core, each against a baseline in the same run: a
// disabled event and a "telemetry" span with no layer against an empty
// non-inlined call; an INFO line written to /dev/null against formatting it;
// spans per second from 1 and 8 threads into a Chrome trace against the
// trace writer fed directly; a run-like span's fields formatted where it is
// made against texts left to the exporter; a run's spans on the thread that
// makes them under a profile; the span clock against the system clock.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <fmt/ranges.h>

#include "oskavel-telemetry/src/dynamic_registry/registry.h"
#include "oskavel-telemetry/src/exporter/chrome/exporter.h"
#include "oskavel-telemetry/src/exporter/csv_exporter.h"
#include "oskavel-telemetry/src/exporter/telemetry_layer.h"
#include "oskavel-telemetry/src/logging.h"
#include "oskavel-telemetry/src/span_clock.h"
#include "oskavel-telemetry/src/tracing.h"

namespace oskavel_telemetry {
namespace {

int dev_null() {
  static const int fd = ::open("/dev/null", O_WRONLY);
  return fd;
}

// The process's logging at INFO, printing to /dev/null.
struct Installed {
  Installed() {
    auto out =
        std::make_shared<LogLayer>([](std::string_view line) { write_all(dev_null(), line); },
                                   [] { return std::chrono::system_clock::now(); });
    set_global_default(make_log_subscriber(LevelFilter::Info, out));
  }
};
const Installed installed;

[[gnu::noinline]] void empty_call(int v) {
  benchmark::DoNotOptimize(v);
}

void BM_EmptyCall(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) empty_call(++i);
}
BENCHMARK(BM_EmptyCall);

// A span's time, read from 1 and 4 threads at once.
void BM_SystemClockNow(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(std::chrono::system_clock::now());
}
BENCHMARK(BM_SystemClockNow)->Threads(1)->Threads(4);

void BM_SpanClockNow(benchmark::State& state) {
  // Past the calibration of the process's first reads.
  for (int i = 0; i < 100 && span_clock::source() == span_clock::Source::Calibrating; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  for (auto _ : state) benchmark::DoNotOptimize(SpanClock::now());
  state.SetLabel(span_clock::source() == span_clock::Source::Counter ? "counter" : "system clock");
}
BENCHMARK(BM_SpanClockNow)->Threads(1)->Threads(4);

void BM_DisabledEvent(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) OSK_EVENT(Level::Debug, "bench", (("i", ++i)), "value {}", i);
}
BENCHMARK(BM_DisabledEvent);

void BM_TelemetrySpanWithoutLayer(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    Span s = OSK_TRACE_SPAN("telemetry", "Task", (("uid", ++i)));
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_TelemetrySpanWithoutLayer);

void BM_FormatInfoLine(benchmark::State& state) {
  static constexpr std::string_view names[] = {"message", "k"};
  static constinit Callsite callsite{
      Metadata{"event", "bench", Level::Info, Kind::Event, names, "", 0}};
  LogLayer layer([](std::string_view) {}, [] { return std::chrono::system_clock::now(); });
  int i = 0;
  for (auto _ : state) {
    const FieldValue values[] = {FieldValue::display(fmt::format("value {}", ++i)),
                                 to_field_value("text")};
    std::string line = layer.format(Event{&callsite.metadata(), values, nullptr},
                                    std::chrono::system_clock::now());
    benchmark::DoNotOptimize(line);
  }
}
BENCHMARK(BM_FormatInfoLine);

void BM_InfoLineToDevNull(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) OSK_EVENT(Level::Info, "bench", (("k", "text")), "value {}", ++i);
}
BENCHMARK(BM_InfoLineToDevNull);

std::unique_ptr<chrome::Exporter> dev_null_trace() {
  return chrome::Exporter::begin(FileWriter::create("/dev/null", 8192).value()).value();
}

// End to end: attach a trace layer, let `threads` threads make spans, then
// remove the layer, which waits until every span is in the file.
void BM_SpansIntoChromeTrace(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  constexpr int kSpansPerThread = 20000;
  double dropped = 0;
  for (auto _ : state) {
    auto layer = telemetry_layer(dev_null_trace(), ExportSettings{1u << 22, 512});
    std::optional<DynamicLayerGuard> guard = add_layer(layer).value();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([] {
        for (int i = 0; i < kSpansPerThread; ++i)
          Span s = OSK_INFO_SPAN("bench", "span", (("name", "Task"), ("i", i)));
      });
    }
    for (auto& w : workers) w.join();
    guard.reset();
    dropped += static_cast<double>(layer->dropped());
  }
  state.SetItemsProcessed(state.iterations() * threads * kSpansPerThread);
  state.counters["dropped"] = dropped;
}
BENCHMARK(BM_SpansIntoChromeTrace)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// Counts the spans it is given, then hands them on to `inner` when there is
// one: a benchmark that makes spans faster than they are written waits for
// the count instead of letting the bounded queue drop them.
class CountingExporter final : public SpanExporter {
 public:
  explicit CountingExporter(std::shared_ptr<std::atomic<std::uint64_t>> count,
                            std::unique_ptr<SpanExporter> inner = nullptr)
      : count_(std::move(count)), inner_(std::move(inner)) {}
  npu_utils::Result<void> export_batch(std::span<const SpanRecord> batch) override {
    npu_utils::Result<void> done = inner_ ? inner_->export_batch(batch) : npu_utils::Result<void>{};
    count_->fetch_add(batch.size(), std::memory_order_release);
    return done;
  }
  npu_utils::Result<void> shutdown() override {
    return inner_ ? inner_->shutdown() : npu_utils::Result<void>{};
  }
  std::string debug() const override { return "CountingExporter"; }
  bool keeps_records() const override { return inner_ && inner_->keeps_records(); }

 private:
  std::shared_ptr<std::atomic<std::uint64_t>> count_;
  std::unique_ptr<SpanExporter> inner_;
};

// What a runtime span costs its thread while a profile is installed: its
// export layer paused through the registry (range 0: no span is made for it)
// or recording into a Chrome trace (range 1). A run makes 47. The loop makes
// spans far faster than they are written: every few thousand it waits (not
// timed) until the trace has them, so what it times is recording, not the
// bounded queue dropping what it has no room for.
void BM_SpanUnderProfile(benchmark::State& state) {
  constexpr std::uint64_t kBetweenWaits = 4096;
  auto exported = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto layer = telemetry_layer(std::make_unique<CountingExporter>(exported, dev_null_trace()));
  std::optional<DynamicLayerGuard> guard = add_layer(layer).value();
  const bool recording = state.range(0) == 1;
  if (!recording) (void)current_registry()->pause(guard->id());
  std::uint64_t made = 0;
  for (auto _ : state) {
    {
      Span s = OSK_INFO_SPAN(
          "telemetry", "run",
          (("name", std::string_view("Inference")), ("cat", std::string_view("Runtime"))));
      auto entered = s.enter();
      benchmark::DoNotOptimize(s);
    }
    if (recording && ++made % kBetweenWaits == 0) {
      state.PauseTiming();
      while (exported->load(std::memory_order_acquire) < made) std::this_thread::yield();
      state.ResumeTiming();
    }
  }
  guard.reset();
  state.counters["dropped"] = static_cast<double>(layer->dropped());
}
BENCHMARK(BM_SpanUnderProfile)->Arg(0)->Arg(1);

// A span shaped like a run's CPU-task span under a recording profile: its
// fixed texts and a task's debug text (about 200 bytes) formatted on the
// span's thread (0) against literals and the text left to the exporter (1).
struct TaskLike {
  std::vector<std::uint32_t> inputs{3, 4, 5, 6}, outputs{7, 8};
  std::uint32_t id = 11, operator_index = 2;
};
std::string task_text(const TaskLike& t) {
  return fmt::format(
      "Task {{ id: {}, kind: CpuTask {{ operator_index: {} }}, inputs: [{}], outputs: [{}], "
      "waits: [], name: \"an operator with a long name\", placement: Host }}",
      t.id, t.operator_index, fmt::join(t.inputs, ", "), fmt::join(t.outputs, ", "));
}
void BM_SpanFieldsUnderProfile(benchmark::State& state) {
  auto layer = telemetry_layer(dev_null_trace());
  std::optional<DynamicLayerGuard> guard = add_layer(layer).value();
  const auto task = std::make_shared<const TaskLike>();
  for (auto _ : state) {
    if (state.range(0) == 0) {
      Span s = OSK_INFO_SPAN(
          "telemetry", "submit_cpu_task",
          (("task", task_text(*task)), ("operator_idx", 2),
           ("name", std::string_view("SubmitCPUTask")), ("cat", std::string_view("Runtime")),
           ("driver", std::string_view("event_driven"))));
      auto entered = s.enter();
      benchmark::DoNotOptimize(s);
    } else {
      Span s = OSK_INFO_SPAN("telemetry", "submit_cpu_task",
                             (("task", deferred<task_text>(task, *task)), ("operator_idx", 2),
                              ("name", StaticText("SubmitCPUTask")), ("cat", StaticText("Runtime")),
                              ("driver", StaticText("event_driven"))));
      auto entered = s.enter();
      benchmark::DoNotOptimize(s);
    }
  }
  guard.reset();
  state.counters["dropped"] = static_cast<double>(layer->dropped());
}
// Fewer spans than the queue holds: none is dropped, so each is recorded.
BENCHMARK(BM_SpanFieldsUnderProfile)->Arg(0)->Arg(1)->Iterations(50000);

// What a run's spans cost the thread that makes them under a recording
// profile: a root span entered and 46 spans inside it, most with static
// texts, every fifth shaped like a CPU task's (a deferred text that keeps
// its subject). Then the export thread takes them (not timed), so each
// round makes its spans from what came back from that thread, as the runs
// of a profile do. Run it on two cores or more.
void BM_RunOfSpansUnderProfile(benchmark::State& state) {
  constexpr int kSpans = 47;
  auto exported = std::make_shared<std::atomic<std::uint64_t>>(0);
  ExportSettings settings;
  settings.max_batch = kSpans;  // a round's spans wake the export thread
  auto layer = telemetry_layer(std::make_unique<CountingExporter>(exported), settings);
  std::optional<DynamicLayerGuard> guard = add_layer(layer).value();
  const auto task = std::make_shared<const TaskLike>();
  std::uint64_t made = 0;
  for (auto _ : state) {
    {
      Span run = OSK_INFO_SPAN("telemetry", "run",
                               (("name", StaticText("Inference")), ("cat", StaticText("Runtime"))));
      auto in_run = run.enter();
      for (int i = 1; i < kSpans; ++i) {
        if (i % 5 == 0) {
          Span s = OSK_INFO_SPAN(
              "telemetry", "submit_cpu_task",
              (("task", deferred<task_text>(task, *task)), ("operator_idx", i),
               ("name", StaticText("SubmitCPUTask")), ("cat", StaticText("Runtime")),
               ("driver", StaticText("event_driven"))));
          auto entered = s.enter();
        } else {
          Span s = OSK_INFO_SPAN("telemetry", "handle_event",
                                 (("name", StaticText("HandleEvent")),
                                  ("cat", StaticText("Runtime")),
                                  ("driver", StaticText("event_driven"))));
          auto entered = s.enter();
        }
      }
    }
    made += kSpans;
    state.PauseTiming();
    while (exported->load(std::memory_order_acquire) < made) std::this_thread::yield();
    state.ResumeTiming();
  }
  guard.reset();
  state.SetItemsProcessed(state.iterations() * kSpans);
  state.counters["dropped"] = static_cast<double>(layer->dropped());
}
BENCHMARK(BM_RunOfSpansUnderProfile);

void BM_ChromeWriterDirect(benchmark::State& state) {
  auto exporter = dev_null_trace();
  std::vector<SpanRecord> batch(512);
  const auto now = exporter->init_time() + std::chrono::microseconds(1);
  for (std::size_t k = 0; k < batch.size(); ++k) {
    SpanRecord& r = batch[k];
    r.attributes = {{"thread.name", to_field_value("main")},
                    {"thread.id", to_field_value(1u)},
                    {"name", to_field_value("Task")},
                    {"i", to_field_value(static_cast<int>(k))}};
    r.start = now;
    r.end = now + std::chrono::microseconds(3);
    r.trace_id = 7;
    r.span_id = k + 1;
  }
  for (auto _ : state) benchmark::DoNotOptimize(exporter->export_batch(batch));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(batch.size()));
}
BENCHMARK(BM_ChromeWriterDirect);

// A data-frame profile's rows of 512 runtime-like spans (texts, numbers, a
// category and a column the spans lack) written to /dev/null.
void BM_CsvWriterDirect(benchmark::State& state) {
  auto exporter =
      CsvExporter::create(FileWriter::create("/dev/null", 1 << 16).value(), {"Runtime"},
                          {"cat", "name", "thread.id", "dram_base", "pe_index",
                           "execution_index", "instruction_index", "operator_index"})
          .value();
  std::vector<SpanRecord> batch(512);
  const auto now = std::chrono::system_clock::now();
  for (std::size_t k = 0; k < batch.size(); ++k) {
    SpanRecord& r = batch[k];
    r.name = "handle_event";
    r.attributes = {{"thread.name", to_field_value("main")},
                    {"thread.id", to_field_value(1u)},
                    {"name", FieldValue(std::in_place_type<StaticText>, StaticText("HandleEvent"))},
                    {"cat", FieldValue(std::in_place_type<StaticText>, StaticText("Runtime"))},
                    {"driver", FieldValue(std::in_place_type<StaticText>, StaticText("event_driven"))},
                    {"operator_index", to_field_value(static_cast<int>(k % 7))}};
    r.start = now;
    r.end = now + std::chrono::microseconds(3);
    r.trace_id = 7;
    r.span_id = k + 1;
    r.parent_span_id = 1;
  }
  for (auto _ : state) benchmark::DoNotOptimize(exporter->export_batch(batch));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(batch.size()));
}
BENCHMARK(BM_CsvWriterDirect);

}  // namespace
}  // namespace oskavel_telemetry

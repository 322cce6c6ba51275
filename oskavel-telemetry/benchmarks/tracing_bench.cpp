// Costs of the tracing core, each against a baseline in the same run: a
// disabled event and a "telemetry" span with no layer against an empty
// non-inlined call; an INFO line written to /dev/null against formatting it;
// spans per second from 1 and 8 threads into a Chrome trace against the
// trace writer fed directly; what the export thread does with a run's
// closed spans (records, then a Chrome trace or a data frame's rows) against
// the writers fed records directly; a run-like span's fields formatted where
// it is made against texts left to the exporter; a run's spans on the thread that
// makes them under a profile against the least a recorder of them pays (two
// clock reads and a line of record a span); the span clock against the
// system clock.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <fmt/ranges.h>

#include "oskavel-telemetry/src/dynamic_registry/registry.h"
#include "oskavel-telemetry/src/exporter/chrome/exporter.h"
#include "oskavel-telemetry/src/exporter/closed_span_records.h"
#include "oskavel-telemetry/src/exporter/csv_exporter.h"
#include "oskavel-telemetry/src/exporter/filter_exporter.h"
#include "oskavel-telemetry/src/exporter/telemetry_layer.h"
#include "oskavel-telemetry/src/logging.h"
#include "oskavel-telemetry/src/span_clock.h"
#include "oskavel-telemetry/src/thread_state.h"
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
  settings.wake_at = kSpans;  // a round's spans wake the export thread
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

// The least any recorder of those spans pays on their thread, the baseline
// of the one above: per span the span clock's two ordered reads and one
// cache line of record (where it was made, its ids, start and end, three
// words of fields) in a block of 64 that another thread reads once it is
// full, no parent lookup, filter, pool or field copy. (The one above also
// pays the harness's pause of its timing each round, about a microsecond.)
void BM_RunOfSpansFloor(benchmark::State& state) {
  constexpr int kSpans = 47;
  constexpr std::size_t kPerBlock = 64, kBlocks = 64;
  struct alignas(64) Record {
    const void* site;
    std::uint64_t id, parent_id;
    std::int64_t start, end;
    std::uint64_t fields[3];
  };
  static_assert(sizeof(Record) == 64);
  std::vector<Record> ring(kPerBlock * kBlocks);
  std::atomic<std::uint64_t> published{0}, read{0};
  std::atomic<bool> done{false};
  std::thread reader([&] {
    std::uint64_t seen = 0, sum = 0;
    while (!done.load(std::memory_order_acquire)) {
      const std::uint64_t upto = published.load(std::memory_order_acquire);
      for (; seen < upto; ++seen) {
        const Record& r = ring[seen % ring.size()];
        sum += r.id + static_cast<std::uint64_t>(r.end - r.start) + r.fields[0];
      }
      read.store(seen, std::memory_order_release);
      std::this_thread::yield();
    }
    benchmark::DoNotOptimize(sum);
  });
  static const int sites[2] = {};
  std::uint64_t made = 0, next_id = 1;
  auto record = [&](const void* site, std::uint64_t id, std::uint64_t parent, std::int64_t start) {
    Record& r = ring[made % ring.size()];
    r = Record{site, id, parent, start, SpanClock::now_ns(), {made, 3, 5}};
    if (++made % kPerBlock == 0) published.store(made, std::memory_order_release);
  };
  for (auto _ : state) {
    const std::uint64_t root = next_id++;
    const std::int64_t root_start = SpanClock::now_ns();
    for (int i = 1; i < kSpans; ++i) {
      const std::int64_t start = SpanClock::now_ns();
      record(&sites[1], next_id++, root, start);
    }
    record(&sites[0], root, 0, root_start);
    // Room for the next round. The reader keeps up, so this rarely waits:
    // no pause of the timing (which costs about a microsecond a round).
    while (made - read.load(std::memory_order_acquire) > ring.size() - 2 * kPerBlock)
      std::this_thread::yield();
  }
  done.store(true, std::memory_order_release);
  reader.join();
  state.SetItemsProcessed(state.iterations() * kSpans);
}
BENCHMARK(BM_RunOfSpansFloor);

// Keeps the closed copy of every span that closes, as the export layer
// queues it, for the benchmarks of what the export thread makes of them.
class ClosingLayer final : public Layer {
 public:
  void on_close(SpanNode& span) override { on_close_with(span, detail::thread_state()); }
  void on_close_with(SpanNode& span, detail::ThreadState&) override {
    auto* closed = new ClosedSpan();
    (void)closed->fill(span, span.closed_end().value_or(SpanClock::now()));
    spans.push_back(closed);
  }
  unsigned wanted_calls() const override { return 0; }
  // Lets the spans go, and the nodes they hold.
  void release() {
    std::vector<SpanNode*> held;
    for (ClosedSpan* span : spans)
      if (SpanNode* node = span->held()) held.push_back(node);
    let_go_all(held);
    for (ClosedSpan* span : spans) delete span;
    spans.clear();
  }

  std::vector<ClosedSpan*> spans;
};

// What a run's span fields' deferred texts write (the operator's name and
// text, a task's and a device area's debug texts, a queue's state).
struct OperatorLike {
  std::string kind;
  std::string name;
  std::uint32_t index = 0;
};
std::string operator_name(const OperatorLike& op) {
  return op.kind;
}
std::string operator_text(const OperatorLike& op) {
  return fmt::format("{}\nname: {}#{}", op.kind, op.kind, op.index);
}
std::string short_task_text(const TaskLike& t) {
  return fmt::format("Task {{ id: {}, inputs: [{}], outputs: [{}], kind: CpuTask({}) }}", t.id,
                     fmt::join(t.inputs, ", "), fmt::join(t.outputs, ", "), t.operator_index);
}
std::string npu_task_text(const TaskLike& t) {
  return fmt::format("NpuTaskBody {{ pe_id: 0, task_info_index: {}, entry: Some(0) }}", t.id);
}
std::string outputs_text(const TaskLike& t) {
  return fmt::format("{}", fmt::join(t.outputs, ", "));
}
std::string area_text(std::uint64_t base, std::uint64_t limit) {
  return fmt::format("DramAddressRange {{ base: {}, limit: {} }}", base, limit);
}
std::string model_name(const TaskLike&) {
  return "Inference (Model-0000)";
}
std::string model_id(const TaskLike&) {
  return "Model-0000";
}
std::string sender_text(std::uint64_t len) {
  return fmt::format("Sender {{ len: {} }}", len);
}

// The 44 spans of a blocking run of a small model (two NPU transfers each
// way, one NPU task, five CPU tasks), with the fields the runtime gives them.
void run_like_spans(const std::shared_ptr<const TaskLike>& task,
                    const std::shared_ptr<const std::vector<OperatorLike>>& ops) {
  Span run = OSK_INFO_SPAN("telemetry", "run",
                           (("name", StaticText("Inference")), ("cat", StaticText("Runtime"))));
  auto in_run = run.enter();
  {
    Span s = OSK_INFO_SPAN(
        "telemetry", "enqueue",
        (("sched_tx", deferred_number<sender_text>(0, true)), ("name", StaticText("Enqueue")),
         ("cat", StaticText("Runtime")), ("driver", StaticText("event_driven"))));
  }
  Span work =
      OSK_INFO_SPAN("telemetry", "run",
                    (("name", deferred<model_name>(task, *task)), ("cat", StaticText("Runtime")),
                     ("driver", StaticText("event_driven")), ("span_type", StaticText("async")),
                     ("model_id", deferred<model_id>(task, *task))));
  auto in_work = work.enter();
  {
    Span feed = OSK_INFO_SPAN("telemetry", "feed_inputs",
                              (("name", StaticText("FeedInputs")), ("cat", StaticText("Runtime"))));
    auto entered = feed.enter();
    for (std::uint64_t dest : {4294967296u, 4294975488u}) {
      Span s = OSK_INFO_SPAN(
          "telemetry", "write_to_dram",
          (("dest", dest), ("name", StaticText("WriteToDram")), ("cat", StaticText("Runtime"))));
    }
  }
  const auto handle_event = [] {
    Span commit =
        OSK_INFO_SPAN("telemetry", "handle_commit_data",
                      (("name", StaticText("HandleCommitData")), ("cat", StaticText("Runtime"))));
    auto entered = commit.enter();
    Span s = OSK_INFO_SPAN("telemetry", "handle_event",
                           (("name", StaticText("HandleEvent")), ("cat", StaticText("Runtime")),
                            ("driver", StaticText("event_driven"))));
  };
  for (int i = 0; i < 3; ++i) handle_event();
  {
    Span npu = OSK_INFO_SPAN(
        "telemetry", "submit_npu_task",
        (("area", deferred_numbers<area_text>(4294967296, 4294983680)),
         ("task", deferred<npu_task_text>(task, *task)), ("name", StaticText("SubmitNPUTask")),
         ("cat", StaticText("Runtime")), ("driver", StaticText("event_driven"))));
    auto entered = npu.enter();
    {
      Span s =
          OSK_INFO_SPAN("telemetry", "submit_commit_waits",
                        (("indices", deferred<outputs_text>(task, *task)),
                         ("enable_io_forward", true), ("name", StaticText("SubmitCommitWaits")),
                         ("cat", StaticText("Runtime")), ("driver", StaticText("event_driven"))));
    }
    {
      Span s =
          OSK_INFO_SPAN("telemetry", "send_operand_triple",
                        (("pe_id", 0u), ("task_info_index", 0u), ("operand1", 0u), ("operand2", 0u),
                         ("operand3", 1u), ("name", StaticText("SendOperandTriple")),
                         ("cat", StaticText("Runtime"))));
    }
    {
      Span s =
          OSK_INFO_SPAN("telemetry", "wait_for_commit_all",
                        (("timeout_ms", std::uint64_t{0}), ("span_type", StaticText("async")),
                         ("name", StaticText("WaitForCommitAll")), ("cat", StaticText("Runtime"))));
    }
    for (std::uint64_t src : {4294971392u, 4294979584u}) {
      Span s = OSK_INFO_SPAN(
          "telemetry", "read_from_dram",
          (("src", src), ("name", StaticText("ReadFromDram")), ("cat", StaticText("Runtime"))));
    }
  }
  for (std::uint32_t op = 0; op < ops->size(); ++op) {
    handle_event();
    {
      Span s =
          OSK_INFO_SPAN("telemetry", "submit_cpu_task",
                        (("task", deferred<short_task_text>(task, *task)), ("operator_idx", op),
                         ("name", StaticText("SubmitCPUTask")), ("cat", StaticText("Runtime")),
                         ("driver", StaticText("event_driven"))));
    }
    {
      const OperatorLike& o = (*ops)[op];
      Span s = OSK_INFO_SPAN(
          "telemetry", "calculate_multi_outputs",
          (("name", deferred<operator_name>(ops, o)), ("cat", StaticText("Runtime")),
           ("operator_index", op), ("external_operator", deferred<operator_text>(ops, o))));
    }
    Span s =
        OSK_INFO_SPAN("telemetry", "update_cpu_task_outputs",
                      (("name", StaticText("UpdateCPUTaskOutputs")), ("cat", StaticText("Runtime")),
                       ("driver", StaticText("event_driven"))));
  }
  Span s = OSK_INFO_SPAN("telemetry", "inference_completed",
                         (("name", StaticText("InferenceCompleted")),
                          ("cat", StaticText("Runtime")), ("driver", StaticText("event_driven"))));
}

// What the export thread does with 12 runs' closed spans (528) once it has
// taken them: pieces of 64 handed to `exporter`, which writes the spans
// themselves, or (`by_records`, or one that does not) whose records are made
// and handed to it, then their subjects let go (the queue and the spans'
// return to their pools are left out). Per span; against BM_ChromeWriterDirect and
// BM_CsvWriterDirect, which are given records made once.
void export_closed_spans(benchmark::State& state, SpanExporter& exporter, bool by_records = false) {
  auto layer = std::make_shared<ClosingLayer>();
  {
    std::optional<DynamicLayerGuard> guard = add_layer(layer).value();
    const auto task = std::make_shared<const TaskLike>();
    const auto ops = std::make_shared<const std::vector<OperatorLike>>(
        std::vector<OperatorLike>{{"Reshape", "x", 0},
                                  {"Reshape", "y", 1},
                                  {"Add", "Add", 2},
                                  {"Requantize", "Relu", 3},
                                  {"Mul", "Mul", 4}});
    for (int i = 0; i < 12; ++i) run_like_spans(task, ops);
  }
  const std::vector<ClosedSpan*>& spans = layer->spans;
  constexpr std::size_t kPiece = 64;
  std::vector<SpanRecord> records(kPiece);
  RecordFilling filling(exporter.attribute_names());
  const bool borrowed = !exporter.keeps_records();
  const bool closed_path = exporter.writes_closed_spans() && !by_records;
  for (auto _ : state) {
    for (std::size_t at = 0; at < spans.size(); at += kPiece) {
      const std::size_t count = std::min(kPiece, spans.size() - at);
      if (closed_path) {
        benchmark::DoNotOptimize(
            exporter.export_closed(std::span<ClosedSpan* const>(spans.data() + at, count)));
        continue;
      }
      for (std::size_t i = 0; i < count; ++i)
        fill_record(*spans[at + i], records[i], filling, borrowed);
      benchmark::DoNotOptimize(
          exporter.export_batch(std::span<const SpanRecord>(records.data(), count)));
      release_subjects(std::span<SpanRecord>(records.data(), count));
    }
    // The 528 as one take.
    if (closed_path) benchmark::DoNotOptimize(exporter.end_of_take());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(spans.size()));
  layer->release();
}

// A Chrome-trace profile's: the category filter in front of the trace writer.
void BM_ClosedSpansIntoChromeTrace(benchmark::State& state) {
  FilterExporter exporter({"Runtime"}, dev_null_trace());
  export_closed_spans(state, exporter);
}
BENCHMARK(BM_ClosedSpansIntoChromeTrace);

// The same through records made of the spans, as an exporter that does not
// write the queued spans themselves is given them.
void BM_ClosedSpansIntoChromeTraceByRecords(benchmark::State& state) {
  FilterExporter exporter({"Runtime"}, dev_null_trace());
  export_closed_spans(state, exporter, /*by_records=*/true);
}
BENCHMARK(BM_ClosedSpansIntoChromeTraceByRecords);

// A data-frame profile's: the CSV writer with the profile's columns.
std::unique_ptr<CsvExporter> profile_csv_exporter() {
  return CsvExporter::create(FileWriter::create("/dev/null", 1 << 16).value(), {"NPU", "Runtime"},
                             {"cat", "name", "thread.id", "dram_base", "pe_index",
                              "execution_index", "instruction_index", "operator_index"})
      .value();
}

void BM_ClosedSpansIntoCsv(benchmark::State& state) {
  auto exporter = profile_csv_exporter();
  export_closed_spans(state, *exporter);
}
BENCHMARK(BM_ClosedSpansIntoCsv);

void BM_ClosedSpansIntoCsvByRecords(benchmark::State& state) {
  auto exporter = profile_csv_exporter();
  export_closed_spans(state, *exporter, /*by_records=*/true);
}
BENCHMARK(BM_ClosedSpansIntoCsvByRecords);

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

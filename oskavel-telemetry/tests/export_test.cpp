// The span-export pipeline: spans through the registry into a Chrome trace,
// removal, pausing, a stalled or failing exporter, many threads while layers
// come and go, and the process's trace output.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <barrier>
#include <condition_variable>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

#include "npu-utils/src/invariant.h"
#include "oskavel-telemetry/src/capture.h"
#include "oskavel-telemetry/src/collector.h"
#include "oskavel-telemetry/src/dynamic_registry/filtered.h"
#include "oskavel-telemetry/src/dynamic_registry/registry.h"
#include "oskavel-telemetry/src/exporter/chrome/exporter.h"
#include "oskavel-telemetry/src/exporter/closed_span_records.h"
#include "oskavel-telemetry/src/exporter/csv_exporter.h"
#include "oskavel-telemetry/src/exporter/filter_exporter.h"
#include "oskavel-telemetry/src/exporter/telemetry_layer.h"
#include "oskavel-telemetry/src/span_clock.h"
#include "oskavel-telemetry/src/thread_info.h"
#include "oskavel-telemetry/src/trace_output.h"
#include "oskavel-telemetry/src/tracing.h"
#include "oskavel-telemetry/tests/trace_check.h"

namespace oskavel_telemetry {
namespace {

using namespace std::chrono_literals;

// A registry plus a capture, for every thread (the exporter thread too).
struct Pipeline {
  std::shared_ptr<DynamicRegistry> registry = DynamicRegistry::create();
  std::shared_ptr<CaptureLayer> capture = std::make_shared<CaptureLayer>();
  ProcessScopedDispatch dispatch{
      Collector::create({{registry, nullptr}, {capture, nullptr}}).value()};

  std::vector<CapturedEvent> events_with(std::string_view text) const {
    std::vector<CapturedEvent> found;
    for (const auto& e : capture->events())
      if (e.message.find(text) != std::string::npos) found.push_back(e);
    return found;
  }
};

std::shared_ptr<SwitchableExporterLayer> chrome_layer(std::shared_ptr<std::string> text,
                                                      ExportSettings settings = {}) {
  return telemetry_layer(chrome::Exporter::begin(std::make_unique<StringWriter>(text)).value(),
                         settings);
}

std::string check(const std::string& text, bool parents_present = true,
                  std::size_t* events = nullptr) {
  testing::TraceCheck c;
  c.parents_present = parents_present;
  std::string problem = testing::check_trace(text, c);
  if (events != nullptr) *events = c.events;
  return problem;
}

// Takes the spans of some categories and keeps the names of those it gets.
struct CategoryExporter final : SpanExporter {
  std::vector<std::string> cats{"Runtime", "7"};
  std::shared_ptr<std::vector<std::string>> names = std::make_shared<std::vector<std::string>>();
  npu_utils::Result<void> export_batch(std::span<const SpanRecord> batch) override {
    for (const SpanRecord& s : batch) names->push_back(s.name);
    return {};
  }
  npu_utils::Result<void> shutdown() override { return {}; }
  std::string debug() const override { return "CategoryExporter"; }
  const std::vector<std::string>* categories() const override { return &cats; }
};

// An exporter that takes only some categories is handed only their spans
// (and those without one), in their order: the others get no record.
TEST(ExportPipeline, AnExporterOfSomeCategoriesGetsOnlyTheirSpans) {
  Pipeline p;
  auto exporter = std::make_unique<CategoryExporter>();
  auto names = exporter->names;
  {
    DynamicLayerGuard guard = add_layer(telemetry_layer(std::move(exporter))).value();
    { Span s = OSK_INFO_SPAN("t", "host", (("cat", "Runtime"))); }
    { Span s = OSK_INFO_SPAN("t", "device", (("cat", StaticText("NPU")))); }
    { Span s = OSK_INFO_SPAN("t", "plain", ()); }
    { Span s = OSK_INFO_SPAN("t", "numbered", (("cat", 7))); }
    { Span s = OSK_INFO_SPAN("t", "other_number", (("cat", 8))); }
    {
      Span s = OSK_INFO_SPAN("t", "recorded", (("cat", "NPU")));
      s.record("cat", StaticText("Runtime"));
    }
    // The last of two "cat" fields decides, wherever the field is among
    // the span's (past the five a closed span holds in its own lines too).
    { Span s = OSK_INFO_SPAN("t", "last_in", (("cat", "NPU"), ("cat", StaticText("Runtime")))); }
    { Span s = OSK_INFO_SPAN("t", "last_out", (("cat", "Runtime"), ("cat", StaticText("NPU")))); }
    {
      Span s = OSK_INFO_SPAN(
          "t", "far_in", (("a", 1), ("b", 2), ("c", 3), ("d", 4), ("e", 5), ("f", 6), ("cat", "7")));
    }
    {
      Span s = OSK_INFO_SPAN("t", "far_out", (("a", 1), ("b", 2), ("c", 3), ("d", 4), ("e", 5),
                                              ("f", 6), ("cat", StaticText("NPU"))));
    }
    // Names close to "cat" but not it: no category.
    { Span s = OSK_INFO_SPAN("t", "cats", (("cats", "NPU"), ("ca", "NPU"))); }
  }
  EXPECT_EQ(*names, (std::vector<std::string>{"host", "plain", "numbered", "recorded", "last_in",
                                              "far_in", "cats"}));
}

// Static texts cut from one buffer: the same text at other places, texts at
// one place with other lengths, and more of them than the set remembers.
constexpr char kCategoryTexts[] = "RuntimeNPU7RuntimeRuntimNPU77NPURuntimeNPU";
struct Cut {
  std::size_t at = 0, size = 0;
};
constexpr std::size_t kTextsSize = sizeof kCategoryTexts - 1;
constexpr auto kCuts = [] {
  constexpr std::size_t sizes[] = {0, 1, 3, 6, 7, 8};
  std::array<Cut, kTextsSize * std::size(sizes)> cuts{};
  std::size_t n = 0;
  for (std::size_t at = 0; at < kTextsSize; ++at)
    for (std::size_t size : sizes) cuts[n++] = {at, std::min(size, kTextsSize - at)};
  return cuts;
}();
template <std::size_t... I>
std::vector<StaticText> category_slices(std::index_sequence<I...>) {
  return {StaticText(std::string_view(kCategoryTexts + kCuts[I].at, kCuts[I].size))...};
}

// A category set knows a static text again by its place and length: it
// gives what looking the text up gives, on every thread, however its
// entries are replaced.
TEST(ExportPipeline, ACategorySetAnswersStaticTextsAsItsNames) {
  const CategorySet set({"Runtime", "NPU", "7", ""});
  const std::vector<StaticText> texts = category_slices(std::make_index_sequence<kCuts.size()>());
  const auto expected = [&](std::string_view text) {
    return text == "Runtime" || text == "NPU" || text == "7" || text.empty();
  };
  std::size_t admitted = 0;
  for (StaticText text : texts) admitted += expected(text.text) ? 1 : 0;
  ASSERT_GT(admitted, 5u);
  ASSERT_LT(admitted, texts.size() - 5);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        for (std::size_t i = 0; i < texts.size(); ++i) {
          const StaticText text = texts[(i * (t + 1) + round) % texts.size()];
          if (set.admits(text) != expected(text.text)) ++wrong;
        }
      }
      if (set.admits(StaticText("")) != true || set.admits(StaticText("Runtim")) != false) ++wrong;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(ExportPipeline, SpansReachTheTraceWithThreadAttributesAndParents) {
  Pipeline p;
  auto text = std::make_shared<std::string>();
  std::uint64_t outer_id = 0;
  {
    DynamicLayerGuard guard = add_layer(chrome_layer(text)).value();
    EXPECT_TRUE(profiler_enabled());
    Span outer = OSK_INFO_SPAN("t", "outer", (("name", "Inference"), ("cat", "Runtime")));
    outer_id = outer.id();
    Entered in_outer = outer.enter();
    std::thread([] {
      set_current_thread_name("worker-thread-with-a-long-name");
      Span lone = OSK_INFO_SPAN("t", "lone", (("name", "Lone")));
    }).join();
    Span inner = OSK_INFO_SPAN("t", "inner", (("name", "Task")));
  }
  EXPECT_FALSE(profiler_enabled());
  ASSERT_TRUE(text->ends_with("]"));
  std::size_t events = 0;
  EXPECT_EQ(check(*text, true, &events), "");
  EXPECT_EQ(events, 3u);
  const std::string outer_hex = hex_id(outer_id, 16);
  EXPECT_NE(text->find(R"("name":"Task")"), std::string::npos);
  EXPECT_NE(text->find(R"("parent_span_id":")" + outer_hex), std::string::npos);
  EXPECT_NE(text->find(R"({"args":{"name":"main"},"name":"thread_name")"), std::string::npos);
  EXPECT_NE(text->find(R"({"args":{"name":"worker-thread-with-a-long-name"})"), std::string::npos);
  EXPECT_NE(text->find(fmt::format(R"("thread.id":"{}")", current_thread_number())),
            std::string::npos);
}

std::atomic<int> described{0};
std::atomic<std::uint64_t> described_on{0};
std::string describe(const std::string& s) {
  ++described;
  described_on = current_thread_number();
  return "described " + s;
}

// A span whose category the exporter does not take lets its deferred texts'
// subjects go as it closes, and its node serves the next span, whether the
// span was refused or taken.
TEST(ExportPipeline, ASpanOfAnotherCategoryKeepsNothingAlive) {
  Pipeline p;
  auto exporter = std::make_unique<CategoryExporter>();
  auto names = exporter->names;
  DynamicLayerGuard guard = add_layer(telemetry_layer(std::move(exporter))).value();
  for (const bool refused : {true, false}) {
    SCOPED_TRACE(refused);
    auto subject = std::make_shared<const std::string>("graph");
    const std::weak_ptr<const std::string> watched = subject;
    const SpanNode* node = nullptr;
    {
      const auto what = deferred<describe>(subject, *subject);
      subject.reset();
      Span s = refused ? OSK_INFO_SPAN("t", "refused", (("what", what), ("cat", StaticText("NPU"))))
                       : OSK_INFO_SPAN("t", "taken", (("what", what), ("cat", StaticText("7"))));
      node = s.node();
    }
    if (refused) {
      EXPECT_TRUE(watched.expired());
      Span next = OSK_INFO_SPAN("t", "next", ());
      EXPECT_EQ(next.node(), node);
    }
  }
  guard.reset();
  EXPECT_EQ(*names, (std::vector<std::string>{"next", "taken"}));
}

// A deferred field costs its span a pointer: the text is written on the
// exporter's thread, from a subject the span's record kept alive.
TEST(ExportPipeline, ADeferredFieldIsWrittenByTheExporterFromTheSubjectItKeeps) {
  // No capture layer: it would write the field's text when the span closes.
  ProcessScopedDispatch dispatch{Collector::create({{DynamicRegistry::create(), nullptr}}).value()};
  auto text = std::make_shared<std::string>();
  described = 0;
  std::weak_ptr<const std::string> watched;
  {
    // No export before removal: the interval outlasts the test.
    ExportSettings settings;
    settings.flush_interval = std::chrono::hours(1);
    DynamicLayerGuard guard = add_layer(chrome_layer(text, settings)).value();
    {
      auto subject = std::make_shared<const std::string>("task 7");
      watched = subject;
      Span s = OSK_INFO_SPAN(
          "t", "s",
          (("name", StaticText("Task")), ("what", deferred<describe>(subject, *subject))));
      subject.reset();
    }
    EXPECT_EQ(described, 0);
    EXPECT_FALSE(watched.expired());  // the queued span holds it
  }
  EXPECT_EQ(check(*text), "");
  EXPECT_NE(text->find(R"("what":"described task 7")"), std::string::npos) << *text;
  EXPECT_NE(text->find(R"("name":"Task")"), std::string::npos);
  EXPECT_GE(described, 1);
  EXPECT_NE(described_on, current_thread_number());
  // Exported records are kept for their buffers, but let the subject go.
  EXPECT_TRUE(watched.expired());
}

// A span whose deferred field keeps its subject, seen by two export layers:
// each holds the span's node, the first where the closing thread's hold was
// the only one and the second beside the first's, and the subject lives
// until both have written the text.
TEST(ExportPipeline, TwoExportLayersEachKeepADeferredSubjectUntilTheirExport) {
  ProcessScopedDispatch dispatch{Collector::create({{DynamicRegistry::create(), nullptr}}).value()};
  auto first_text = std::make_shared<std::string>();
  auto second_text = std::make_shared<std::string>();
  ExportSettings settings;
  settings.flush_interval = std::chrono::hours(1);
  std::optional<DynamicLayerGuard> first = add_layer(chrome_layer(first_text, settings)).value();
  std::optional<DynamicLayerGuard> second = add_layer(chrome_layer(second_text, settings)).value();
  const std::size_t nodes = spare_node_count();
  std::weak_ptr<const std::string> watched;
  {
    auto subject = std::make_shared<const std::string>("task 8");
    watched = subject;
    Span s = OSK_INFO_SPAN("t", "s", (("what", deferred<describe>(subject, *subject))));
    subject.reset();
  }
  EXPECT_FALSE(watched.expired());
  first.reset();
  EXPECT_FALSE(watched.expired());  // the second layer's queued span still holds it
  second.reset();
  EXPECT_TRUE(watched.expired());
  for (const auto& text : {first_text, second_text}) {
    EXPECT_EQ(check(*text), "");
    EXPECT_NE(text->find(R"("what":"described task 8")"), std::string::npos) << *text;
  }
  // The node is back among this thread's spares once both let it go.
  EXPECT_EQ(spare_node_count(), std::max<std::size_t>(nodes, 1));
}

// Keeps every record it is given (as a channel to another thread does).
class KeepingExporter final : public SpanExporter {
 public:
  npu_utils::Result<void> export_batch(std::span<const SpanRecord> batch) override {
    kept->insert(kept->end(), batch.begin(), batch.end());
    return {};
  }
  npu_utils::Result<void> shutdown() override { return {}; }
  std::string debug() const override { return "KeepingExporter"; }
  // Outlives the exporter, which the layer destroys when it is removed.
  std::shared_ptr<std::vector<SpanRecord>> kept = std::make_shared<std::vector<SpanRecord>>();
};

// An exporter that keeps its records past the call gets deferred texts that
// keep their subject: the text can still be written after every span node
// has gone back to its pool and the layer is gone.
TEST(ExportPipeline, ARecordKeptPastItsExportKeepsItsDeferredSubject) {
  ProcessScopedDispatch dispatch{Collector::create({{DynamicRegistry::create(), nullptr}}).value()};
  auto exporter = std::make_unique<KeepingExporter>();
  const std::shared_ptr<std::vector<SpanRecord>> kept = exporter->kept;
  std::weak_ptr<const std::string> watched;
  {
    DynamicLayerGuard guard = add_layer(telemetry_layer(std::move(exporter))).value();
    auto subject = std::make_shared<const std::string>("task 9");
    watched = subject;
    Span s = OSK_INFO_SPAN("t", "s", (("what", deferred<describe>(subject, *subject))));
    subject.reset();
  }
  ASSERT_EQ(kept->size(), 1u);
  EXPECT_FALSE(watched.expired());
  const FieldValue* what = kept->front().attribute("what");
  ASSERT_NE(what, nullptr);
  EXPECT_EQ(what->text(), "described task 9");
  kept->clear();
  EXPECT_TRUE(watched.expired());
}

// Makes each closing span's record straight from its node, as the
// conversion for a single span does: what the export layer's records must
// equal.
struct ReferenceRecords final : Layer {
  std::vector<SpanRecord> records;
  void on_close(SpanNode& span) override { records.push_back(make_span_record(span)); }
  unsigned wanted_calls() const override { return 0; }
};

std::string number_text(std::uint64_t n) {
  return "#" + std::to_string(n);
}
std::string pair_text(std::uint64_t a, std::uint64_t b) {
  return std::to_string(a) + ".." + std::to_string(b);
}

// Every kind of value, in fields made with the span, recorded later or
// replacing a value, more fields than the closed span holds in its own
// lines and more deferred texts than it keeps apart, reaches the exporter as
// the span held it; a kept record keeps each deferred subject alive.
TEST(ExportPipeline, EveryKindOfFieldReachesTheRecordAsTheSpanHeldIt) {
  ProcessScopedDispatch dispatch{Collector::create({{DynamicRegistry::create(), nullptr}}).value()};
  auto reference = std::make_shared<ReferenceRecords>();
  auto exporter = std::make_unique<KeepingExporter>();
  const std::shared_ptr<std::vector<SpanRecord>> kept = exporter->kept;
  std::vector<std::weak_ptr<const std::string>> watched;
  const auto t0 = std::chrono::system_clock::now();
  {
    DynamicLayerGuard reference_guard = add_layer(reference).value();
    DynamicLayerGuard guard = add_layer(telemetry_layer(std::move(exporter))).value();
    std::vector<std::shared_ptr<const std::string>> subjects;
    for (const char* text : {"a", "b", "c", "d"}) {
      subjects.push_back(std::make_shared<const std::string>(text));
      watched.push_back(subjects.back());
    }
    const auto at = [&](int us) { return t0 + std::chrono::microseconds(us); };
    {
      Span root = OSK_SPAN_WITH(SpanOptions::root().starting_at(at(0)).ending_at(at(90)),
                                Level::Info, "t", "plain",
                                (("flag", true), ("signed", -5), ("unsigned", 7u),
                                 ("wide", (u128{3} << 100) | 9), ("real", 2.5),
                                 ("owned", std::string("text")), ("shown", display(42)),
                                 ("static", StaticText("fixed"))));
      Entered in_root = root.enter();
      {
        Span s = OSK_SPAN_WITH(
            SpanOptions{}.starting_at(at(10)).ending_at(at(20)), Level::Info, "t", "deferred",
            (("one", deferred<describe>(subjects[0], *subjects[0])),
             ("two", deferred<describe>(subjects[1], *subjects[1], 0, /*display=*/true)),
             ("three", deferred<describe>(subjects[2], *subjects[2])),
             ("number", deferred_number<number_text>(12, /*display=*/true)),
             ("numbers", deferred_numbers<pair_text>(~std::uint64_t{0} - 1, 1ull << 63))));
      }
      {
        Span s = OSK_SPAN_WITH(SpanOptions{}.starting_at(at(30)).ending_at(at(40)), Level::Info,
                               "t", "recorded", (("n", 1), ("cat", StaticText("Runtime"))));
        s.record("n", 2);
        s.record("later", deferred<describe>(subjects[3], *subjects[3]));
      }
      Span empty =
          OSK_SPAN_WITH(SpanOptions{}.starting_at(at(50)).ending_at(at(60)), Level::Info, "t",
                        "empty", ());
    }
    subjects.clear();
  }
  ASSERT_EQ(kept->size(), 4u);
  ASSERT_EQ(reference->records.size(), 4u);
  for (std::size_t i = 0; i < kept->size(); ++i) {
    const SpanRecord& got = (*kept)[i];
    const SpanRecord& want = reference->records[i];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.start, want.start);
    EXPECT_EQ(got.end, want.end);
    EXPECT_TRUE(got.trace_id == want.trace_id);
    EXPECT_EQ(got.span_id, want.span_id);
    EXPECT_EQ(got.parent_span_id, want.parent_span_id);
    ASSERT_EQ(got.attributes.size(), want.attributes.size());
    for (std::size_t a = 0; a < got.attributes.size(); ++a) {
      EXPECT_EQ(got.attributes[a].first, want.attributes[a].first);
      EXPECT_EQ(got.attributes[a].second.storage().index(),
                want.attributes[a].second.storage().index())
          << want.attributes[a].first;
      EXPECT_EQ(got.attributes[a].second.log_text(), want.attributes[a].second.log_text())
          << want.attributes[a].first;
    }
  }
  // Closed in the order deferred, recorded, empty, plain.
  EXPECT_EQ((*kept)[0].end, t0 + std::chrono::microseconds(20));
  EXPECT_EQ((*kept)[0].parent_span_id, (*kept)[3].span_id);
  EXPECT_EQ((*kept)[3].name, "plain");
  reference->records.clear();
  for (const auto& w : watched) EXPECT_FALSE(w.expired());  // the kept records hold them
  kept->clear();
  for (const auto& w : watched) EXPECT_TRUE(w.expired());
}

// Hands the records the export layer makes to the exporter it wraps: the
// path of an exporter that does not write the queued spans themselves.
class RecordsOf final : public SpanExporter {
 public:
  explicit RecordsOf(std::unique_ptr<SpanExporter> inner) : inner_(std::move(inner)) {}
  npu_utils::Result<void> export_batch(std::span<const SpanRecord> batch) override {
    return inner_->export_batch(batch);
  }
  npu_utils::Result<void> shutdown() override { return inner_->shutdown(); }
  std::string debug() const override { return "RecordsOf"; }
  const std::vector<std::string>* categories() const override { return inner_->categories(); }
  const std::vector<std::string>* attribute_names() const override {
    return inner_->attribute_names();
  }
  bool keeps_records() const override { return inner_->keeps_records(); }

 private:
  std::unique_ptr<SpanExporter> inner_;
};

// A Chrome trace or CSV table written from the queued spans is the one
// written from their records, byte for byte: every kind of value (more
// fields and deferred texts than a closed span holds in its own lines,
// texts to escape or quote, names the conversion reads or writes itself),
// async spans, named and unnamed threads, spans of one callsite whose static
// texts change, a span the conversion refuses and one of another category,
// the trace alone and behind a category filter.
TEST(ExportPipeline, AFileWrittenFromTheQueuedSpansIsTheOneOfTheirRecords) {
  ProcessScopedDispatch dispatch{Collector::create({{DynamicRegistry::create(), nullptr}}).value()};
  const auto t0 = std::chrono::system_clock::now();
  const auto subject = std::make_shared<const std::string>("sub\"ject");
  const auto at = [&](int us) { return t0 + std::chrono::microseconds(us); };
  enum class Kind { Chrome, Filtered, Csv };
  for (const Kind kind : {Kind::Chrome, Kind::Filtered, Kind::Csv}) {
    SCOPED_TRACE(static_cast<int>(kind));
    const bool filtered = kind == Kind::Filtered;
    const auto chrome = [&](std::shared_ptr<std::string> text) -> std::unique_ptr<SpanExporter> {
      if (kind == Kind::Csv) {
        return CsvExporter::create(
                   std::make_unique<StringWriter>(text), {"Runtime", "NPU"},
                   {"cat", "name", "thread.id", "thread.name", "flag", "off", "signed", "wide",
                    "real", "owned", "shown", "one", "numbers", "n", "later", "pid", "missing"})
            .value();
      }
      auto made = chrome::Exporter::begin_at(std::make_unique<StringWriter>(text), t0).value();
      if (!filtered) return made;
      return std::make_unique<FilterExporter>(std::vector<std::string>{"Runtime", "NPU"},
                                              std::move(made));
    };
    auto direct = std::make_shared<std::string>();
    auto recorded = std::make_shared<std::string>();
    {
      auto direct_exporter = chrome(direct);
      ASSERT_TRUE(direct_exporter->writes_closed_spans());
      DynamicLayerGuard direct_guard =
          add_layer(telemetry_layer(std::move(direct_exporter))).value();
      DynamicLayerGuard recorded_guard =
          add_layer(telemetry_layer(std::make_unique<RecordsOf>(chrome(recorded)))).value();
      const auto spans = [&](int from) {
        Span root = OSK_SPAN_WITH(
            SpanOptions::root().starting_at(at(from)).ending_at(at(from + 90)), Level::Info, "t",
            "plain",
            (("flag", true), ("signed", -5), ("unsigned", 7u), ("wide", (u128{3} << 100) | 9),
             ("real", 2.5), ("owned", std::string("te\"xt\n")), ("shown", display(42)),
             ("static", StaticText("fixed")), ("cat", StaticText("Runtime")), ("start_ts", 3),
             ("off", false)));
        Entered in_root = root.enter();
        {
          Span s = OSK_SPAN_WITH(
              SpanOptions{}.starting_at(at(from + 10)).ending_at(at(from + 20)), Level::Info, "t",
              "deferred",
              (("one", deferred<describe>(subject, *subject)),
               ("two", deferred<describe>(subject, *subject, 0, /*display=*/true)),
               ("number", deferred_number<number_text>(12, /*display=*/true)),
               ("numbers", deferred_numbers<pair_text>(~std::uint64_t{0} - 1, 1ull << 63)),
               ("cat", std::string("NPU")), ("device_name", StaticText("dev\t0")), ("pid", 77u),
               ("tid", std::string("12"))));
          s.record("later", deferred<describe>(subject, *subject));
        }
        {
          Span s =
              OSK_SPAN_WITH(SpanOptions{}.starting_at(at(from + 30)).ending_at(at(from + 40)),
                            Level::Info, "t", "async",
                            (("span_type", StaticText("async")), ("name", StaticText("shown name")),
                             ("n", 1), ("cat", StaticText("Runtime"))));
          s.record("n", -2);
        }
        // Left out of both (a process id that reads as no number).
        Span bad = OSK_SPAN_WITH(SpanOptions{}.starting_at(at(from + 50)).ending_at(at(from + 60)),
                                 Level::Info, "t", "bad",
                                 (("pid", StaticText("x")), ("marker", StaticText("refused"))));
        // Spans of one callsite whose static texts change from span to
        // span, the last with a field recorded over with a number.
        for (int k = 0; k < 4; ++k) {
          Span s = OSK_SPAN_WITH(
              SpanOptions{}.starting_at(at(from + 70 + k)).ending_at(at(from + 71 + k)),
              Level::Info, "t", "changing",
              (("name", k % 2 == 0 ? StaticText("even") : StaticText("odd")),
               ("cat", StaticText("Runtime")),
               ("driver", k < 2 ? StaticText("first") : StaticText("then"))));
          if (k == 3) s.record("driver", k);
        }
        // Left out by the filter alone.
        Span other = OSK_SPAN_WITH(
            SpanOptions{}.starting_at(at(from + 60)).ending_at(at(from + 70)), Level::Info, "t",
            "other", (("cat", StaticText("Elsewhere")), ("flag", true)));
      };
      spans(0);
      std::thread([&] {
        set_current_thread_name("na\"med");
        spans(100);
      }).join();
      std::thread([&] { spans(200); }).join();
    }
    EXPECT_EQ(*direct, *recorded);
    if (kind == Kind::Csv) {
      // Header and every span but the one of another category, thrice (a
      // text of one holds a line break).
      EXPECT_EQ(std::count(direct->begin(), direct->end(), '\n'), 1 + 3 * (8 + 1)) << *direct;
      EXPECT_NE(direct->find(",\"described sub\"\"ject\","), std::string::npos) << *direct;
      EXPECT_NE(direct->find(",Runtime,shown name,"), std::string::npos) << *direct;
      EXPECT_NE(direct->find(",\"na\"\"med\","), std::string::npos) << *direct;
      continue;
    }
    EXPECT_EQ(check(*direct, false), "");
    // (An event's name is the span's "name" field.)
    EXPECT_EQ(direct->find("\"cat\":\"Elsewhere\"") == std::string::npos, filtered);
    EXPECT_NE(direct->find("\"numbers\":\"18446744073709551614..9223372036854775808\""),
              std::string::npos);
    EXPECT_NE(direct->find("\"name\":\"shown name\",\"ph\":\"b\""), std::string::npos);
    EXPECT_NE(direct->find("\"driver\":\"3\""), std::string::npos);
    EXPECT_NE(direct->find("\"driver\":\"then\""), std::string::npos);
    EXPECT_NE(direct->find("\"name\":\"odd\""), std::string::npos);
    EXPECT_EQ(direct->find("refused"), std::string::npos);
  }
}

// Notes the queued spans it is given, call by call, and each end of a take
// (as -1).
class TakesExporter final : public SpanExporter {
 public:
  npu_utils::Result<void> export_batch(std::span<const SpanRecord>) override {
    return npu_utils::fail("records given");
  }
  npu_utils::Result<void> shutdown() override { return {}; }
  std::string debug() const override { return "TakesExporter"; }
  bool writes_closed_spans() const override { return true; }
  npu_utils::Result<void> export_closed(std::span<ClosedSpan* const> batch) override {
    calls->push_back(static_cast<int>(batch.size()));
    return {};
  }
  npu_utils::Result<void> end_of_take() override {
    calls->push_back(-1);
    return {};
  }
  std::shared_ptr<std::vector<int>> calls = std::make_shared<std::vector<int>>();
};

// The export layer ends each take of queued spans once, after its calls
// (a data-frame profile flushes its file there), also through a category
// filter: bursts of more spans than a call takes, and single spans.
TEST(ExportPipeline, EachTakeOfQueuedSpansEndsOnceAfterItsCalls) {
  ProcessScopedDispatch dispatch{Collector::create({{DynamicRegistry::create(), nullptr}}).value()};
  for (const bool filtered : {false, true}) {
    SCOPED_TRACE(filtered);
    auto exporter = std::make_unique<TakesExporter>();
    const auto calls = exporter->calls;
    std::unique_ptr<SpanExporter> outer = std::move(exporter);
    if (filtered)
      outer =
          std::make_unique<FilterExporter>(std::vector<std::string>{"Runtime"}, std::move(outer));
    {
      DynamicLayerGuard guard = add_layer(telemetry_layer(std::move(outer))).value();
      for (int burst = 0; burst < 20; ++burst) {
        for (int i = 0; i < (burst % 2 == 0 ? 300 : 1); ++i)
          Span s = OSK_INFO_SPAN("t", "taken", (("cat", StaticText("Runtime"))));
        std::this_thread::sleep_for(std::chrono::microseconds(300));
      }
    }
    int spans = 0;
    bool in_take = false;
    for (const int call : *calls) {
      if (call < 0) {
        EXPECT_TRUE(in_take) << "a take ended without spans";
        in_take = false;
        continue;
      }
      EXPECT_GT(call, 0);
      EXPECT_LE(call, 64);
      spans += call;
      in_take = true;
    }
    EXPECT_FALSE(in_take) << "the last take did not end";
    EXPECT_EQ(spans, 10 * 300 + 10);
  }
}

// Keeps the records it is given, which hold the attributes of some names.
class SomeAttributesExporter final : public SpanExporter {
 public:
  npu_utils::Result<void> export_batch(std::span<const SpanRecord> batch) override {
    kept->insert(kept->end(), batch.begin(), batch.end());
    return {};
  }
  npu_utils::Result<void> shutdown() override { return {}; }
  std::string debug() const override { return "SomeAttributesExporter"; }
  const std::vector<std::string>* attribute_names() const override { return &names; }
  std::vector<std::string> names{"b", "cat", "thread.id", "later"};
  std::shared_ptr<std::vector<SpanRecord>> kept = std::make_shared<std::vector<SpanRecord>>();
};

// An exporter that reads only some attributes gets records of those alone,
// in the span's order, values as the span held them; the others are never
// made, so a deferred text among them keeps no subject alive (nor is it
// written).
TEST(ExportPipeline, AnExporterOfSomeAttributesGetsRecordsOfThoseAlone) {
  ProcessScopedDispatch dispatch{Collector::create({{DynamicRegistry::create(), nullptr}}).value()};
  auto reference = std::make_shared<ReferenceRecords>();
  auto exporter = std::make_unique<SomeAttributesExporter>();
  const std::shared_ptr<std::vector<SpanRecord>> kept = exporter->kept;
  auto wanted_subject = std::make_shared<const std::string>("wanted");
  auto unwanted_subject = std::make_shared<const std::string>("unwanted");
  const std::weak_ptr<const std::string> wanted_watch = wanted_subject;
  const std::weak_ptr<const std::string> unwanted_watch = unwanted_subject;
  {
    DynamicLayerGuard reference_guard = add_layer(reference).value();
    DynamicLayerGuard guard = add_layer(telemetry_layer(std::move(exporter))).value();
    {
      Span s =
          OSK_INFO_SPAN("t", "some",
                        (("a", 1), ("b", 2), ("bb", 3), ("cat", StaticText("Runtime")), ("ca", 4),
                         ("unwanted", deferred<describe>(unwanted_subject, *unwanted_subject))));
      s.record("b", deferred<describe>(wanted_subject, *wanted_subject));
      s.record("later", -6);
    }
    Span none = OSK_INFO_SPAN("t", "none", (("x", 1), ("y", StaticText("z"))));
  }
  unwanted_subject.reset();
  wanted_subject.reset();
  ASSERT_EQ(kept->size(), 2u);
  ASSERT_EQ(reference->records.size(), 2u);
  const std::vector<std::string> names{"b", "cat", "thread.id", "later"};
  for (std::size_t i = 0; i < kept->size(); ++i) {
    const SpanRecord& got = (*kept)[i];
    std::vector<std::pair<std::string_view, std::string>> want;
    for (const auto& [key, value] : reference->records[i].attributes)
      if (std::ranges::find(names, key) != names.end()) want.emplace_back(key, value.log_text());
    std::vector<std::pair<std::string_view, std::string>> have;
    for (const auto& [key, value] : got.attributes) have.emplace_back(key, value.log_text());
    EXPECT_EQ(have, want) << got.name;
    EXPECT_EQ(got.span_id, reference->records[i].span_id);
  }
  EXPECT_EQ((*kept)[0].attributes.size(), 4u);  // thread.id, b, cat, later
  EXPECT_EQ((*kept)[1].attributes.size(), 1u);  // thread.id
  reference->records.clear();
  EXPECT_FALSE(wanted_watch.expired());  // the kept record holds it
  EXPECT_TRUE(unwanted_watch.expired());
  kept->clear();
  EXPECT_TRUE(wanted_watch.expired());
}

// Which names a record is filled with, known again by their place: a name
// at the place of another of another length, or of the same text elsewhere,
// and more names than it remembers, each asked twice; all of them without
// a list.
TEST(RecordFilling, WantsTheNamesOfItsListWhereverTheyAre) {
  const std::vector<std::string> list{"name", "cat", "thread.id"};
  RecordFilling filling(&list);
  static constexpr char kText[] = "names";
  const std::string copy = "cat";
  for (int round = 0; round < 2; ++round) {
    EXPECT_FALSE(filling.wants(std::string_view(kText, 5)));
    EXPECT_TRUE(filling.wants(std::string_view(kText, 4)));
    EXPECT_FALSE(filling.wants(std::string_view(kText, 3)));
    EXPECT_TRUE(filling.wants(copy));
    EXPECT_FALSE(filling.wants(""));
  }
  std::vector<std::string> many;
  for (int i = 0; i < 500; ++i) many.push_back(i % 3 == 0 ? "cat" : "c" + std::to_string(i));
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < 500; ++i) EXPECT_EQ(filling.wants(many[i]), i % 3 == 0) << i;
  EXPECT_TRUE(filling.wants_thread_id());
  EXPECT_FALSE(filling.wants_thread_name());
  RecordFilling all;
  EXPECT_TRUE(all.wants("anything"));
  EXPECT_TRUE(all.wants_thread_name());
}

// Exports nothing until its gate opens, then keeps every record and the
// text of its "what" field, written during the call (a record it keeps may
// not write a deferred text later: it says it keeps none).
class GatedKeepingExporter final : public SpanExporter {
 public:
  explicit GatedKeepingExporter(std::shared_future<void> gate) : gate_(std::move(gate)) {}
  npu_utils::Result<void> export_batch(std::span<const SpanRecord> batch) override {
    gate_.wait();
    kept->insert(kept->end(), batch.begin(), batch.end());
    for (const SpanRecord& r : batch)
      whats->push_back(r.attribute("what") != nullptr ? r.attribute("what")->text() : "");
    return {};
  }
  npu_utils::Result<void> shutdown() override { return {}; }
  std::string debug() const override { return "GatedKeepingExporter"; }
  bool keeps_records() const override { return false; }
  std::shared_ptr<std::vector<SpanRecord>> kept = std::make_shared<std::vector<SpanRecord>>();
  std::shared_ptr<std::vector<std::string>> whats = std::make_shared<std::vector<std::string>>();

 private:
  std::shared_future<void> gate_;
};

// A queued span's record outlives its node: the node goes back to the
// closing thread's pool as the span closes, and the next span made there
// takes it, while the first still waits for the exporter; only a node whose
// fields keep a subject alive waits with its span. The closed spans come
// back to that thread's pool once exported.
TEST(ExportPipeline, AQueuedSpansNodeServesTheNextSpanAtOnce) {
  ProcessScopedDispatch dispatch{Collector::create({{DynamicRegistry::create(), nullptr}}).value()};
  std::promise<void> gate;
  auto exporter = std::make_unique<GatedKeepingExporter>(gate.get_future().share());
  const auto kept = exporter->kept;
  const auto whats = exporter->whats;
  std::optional<DynamicLayerGuard> guard = add_layer(telemetry_layer(std::move(exporter))).value();
  const std::size_t nodes = spare_node_count();
  const std::size_t closed = spare_closed_span_count();
  const SpanNode* first_node = nullptr;
  std::uint64_t first_id = 0, second_id = 0;
  {
    Span first = OSK_INFO_SPAN("t", "first", (("i", 1), ("name", StaticText("First"))));
    first_node = first.node();
    first_id = first.id();
  }
  EXPECT_EQ(spare_node_count(), std::max<std::size_t>(nodes, 1));
  {
    Span second = OSK_INFO_SPAN("t", "second", (("i", 2)));
    EXPECT_EQ(second.node(), first_node);
    second_id = second.id();
  }
  EXPECT_EQ(spare_closed_span_count(), std::max<std::size_t>(closed, 2) - 2);
  // A span whose field keeps a subject alive holds its node (and the
  // subject with it) until it is exported.
  auto subject = std::make_shared<const std::string>("kept");
  const std::weak_ptr<const std::string> watched = subject;
  {
    Span third = OSK_INFO_SPAN("t", "third", (("what", deferred<describe>(subject, *subject))));
    subject.reset();
  }
  EXPECT_EQ(spare_node_count(), std::max<std::size_t>(nodes, 1) - 1);
  EXPECT_FALSE(watched.expired());
  gate.set_value();
  guard.reset();
  EXPECT_TRUE(watched.expired());
  EXPECT_EQ(spare_node_count(), std::max<std::size_t>(nodes, 1));
  EXPECT_EQ(spare_closed_span_count(), std::max<std::size_t>(closed, 3));
  ASSERT_EQ(kept->size(), 3u);
  EXPECT_EQ(*whats, (std::vector<std::string>{"", "", "described kept"}));
  EXPECT_EQ((*kept)[0].name, "first");
  EXPECT_EQ((*kept)[0].span_id, first_id);
  ASSERT_NE((*kept)[0].attribute("i"), nullptr);
  EXPECT_EQ((*kept)[0].attribute("i")->text(), "1");
  ASSERT_NE((*kept)[0].attribute("name"), nullptr);
  EXPECT_EQ((*kept)[0].attribute("name")->text(), "First");
  EXPECT_EQ((*kept)[1].name, "second");
  EXPECT_EQ((*kept)[1].span_id, second_id);
  EXPECT_EQ((*kept)[1].attribute("i")->text(), "2");
  EXPECT_EQ((*kept)[1].attribute("name"), nullptr);
}

// Exports nothing until its gate opens, then notes what each record says.
class GatedExporter final : public SpanExporter {
 public:
  struct Seen {
    std::uint64_t span_id, parent_span_id;
    SystemTime start, end;
  };
  explicit GatedExporter(std::shared_future<void> gate) : gate_(std::move(gate)) {}
  npu_utils::Result<void> export_batch(std::span<const SpanRecord> batch) override {
    gate_.wait();
    for (const SpanRecord& r : batch)
      seen->push_back({r.span_id, r.parent_span_id, r.start, r.end});
    return {};
  }
  npu_utils::Result<void> shutdown() override { return {}; }
  std::string debug() const override { return "GatedExporter"; }

  // Outlives the exporter, which the layer destroys when it is removed.
  std::shared_ptr<std::vector<Seen>> seen = std::make_shared<std::vector<Seen>>();

 private:
  std::shared_future<void> gate_;
};

// The exporter thread holds each closed span until it is written, and makes
// its record there: the parent still closes on the closing thread as soon as
// its last child has, and the record keeps the parent's id and the time the
// span closed, however late it is written.
TEST(ExportPipeline, AQueuedSpanLetsItsParentCloseAndKeepsItsCloseTime) {
  Pipeline p;
  std::promise<void> gate;
  auto exporter = std::make_unique<GatedExporter>(gate.get_future().share());
  const auto seen = exporter->seen;
  std::optional<DynamicLayerGuard> guard = add_layer(telemetry_layer(std::move(exporter))).value();
  std::weak_ptr<const std::string> watched;
  std::uint64_t outer_id = 0, inner_id = 0;
  {
    auto subject = std::make_shared<const std::string>("task 7");
    watched = subject;
    Span outer = OSK_INFO_SPAN("t", "outer", (("name", "outer")));
    outer_id = outer.id();
    Entered in_outer = outer.enter();
    Span inner = OSK_INFO_SPAN("t", "inner", (("what", deferred<describe>(subject, *subject))));
    inner_id = inner.id();
  }
  const SystemTime closed_by = SpanClock::now();
  const auto closed = p.capture->closed_spans();
  ASSERT_EQ(closed.size(), 2u);
  EXPECT_EQ(closed[0].id, inner_id);
  EXPECT_EQ(closed[1].id, outer_id);
  EXPECT_FALSE(watched.expired());  // the queued span holds it
  gate.set_value();
  guard.reset();
  EXPECT_TRUE(watched.expired());  // written, then let go
  ASSERT_EQ(seen->size(), 2u);
  const auto& inner = (*seen)[0];
  const auto& outer = (*seen)[1];
  EXPECT_EQ(inner.span_id, inner_id);
  EXPECT_EQ(inner.parent_span_id, outer_id);
  EXPECT_EQ(outer.span_id, outer_id);
  EXPECT_EQ(outer.parent_span_id, 0u);
  EXPECT_LE(outer.start, inner.start);
  EXPECT_LE(inner.start, inner.end);
  EXPECT_LE(inner.end, outer.end);
  EXPECT_LE(outer.end, closed_by);
}

TEST(ExportPipeline, RemovalCompletesTheTraceAndALateSpanIsDropped) {
  Pipeline p;
  auto text = std::make_shared<std::string>();
  auto layer = chrome_layer(text);
  std::optional<DynamicLayerGuard> guard = add_layer(layer).value();
  Span late = OSK_INFO_SPAN("t", "late", (("name", "late")));
  { Span early = OSK_INFO_SPAN("t", "early", (("name", "early"))); }
  guard.reset();
  const std::string complete = *text;
  ASSERT_TRUE(complete.ends_with("]"));
  late = Span();  // closes after removal: reaches nobody
  layer->on_close(const_cast<SpanNode&>(*OSK_INFO_SPAN("t", "direct", ()).node()));
  EXPECT_EQ(*text, complete);
  EXPECT_EQ(complete.find("late"), std::string::npos);
  EXPECT_EQ(check(complete), "");
}

TEST(ExportPipeline, APausedLayerExportsNothingUntilResumed) {
  Pipeline p;
  auto text = std::make_shared<std::string>();
  {
    DynamicLayerGuard guard =
        add_layer(dynamic_registry::Filtered::telemetry_target(chrome_layer(text))).value();
    EXPECT_TRUE(p.registry->pause(guard.id()).value());
    { Span s = OSK_TRACE_SPAN("telemetry", "paused", (("name", "paused"))); }
    EXPECT_FALSE(p.registry->resume(guard.id()).value());
    { Span s = OSK_TRACE_SPAN("telemetry", "resumed", (("name", "resumed"))); }
    { Span s = OSK_INFO_SPAN("other", "filtered", (("name", "filtered"))); }
  }
  EXPECT_EQ(text->find("paused"), std::string::npos);
  EXPECT_EQ(text->find("filtered"), std::string::npos);
  EXPECT_NE(text->find("resumed"), std::string::npos);
}

// Keeps the "i" field of every span it gets, in its order.
struct OrderExporter final : SpanExporter {
  std::shared_ptr<std::vector<std::int64_t>> seen = std::make_shared<std::vector<std::int64_t>>();
  npu_utils::Result<void> export_batch(std::span<const SpanRecord> batch) override {
    for (const SpanRecord& s : batch)
      for (const auto& [name, value] : s.attributes)
        if (name == "i") seen->push_back(*value.get_if<std::int64_t>());
    return {};
  }
  npu_utils::Result<void> shutdown() override { return {}; }
  std::string debug() const override { return "OrderExporter"; }
};

// The closing threads queue spans without a lock: every span arrives once,
// each thread's in the order they closed, also when two export layers see
// the same spans (the second queues them apart) and while batches are taken
// as they fill.
TEST(ExportPipeline, EverySpanArrivesOnceInItsThreadsOrderFromManyThreads) {
  constexpr int kThreads = 4;
  constexpr std::int64_t kSpans = 3000;
  for (const int layers : {1, 2}) {
    Pipeline p;
    std::vector<std::shared_ptr<std::vector<std::int64_t>>> seen;
    std::vector<DynamicLayerGuard> guards;
    for (int l = 0; l < layers; ++l) {
      auto exporter = std::make_unique<OrderExporter>();
      seen.push_back(exporter->seen);
      ExportSettings settings{1 << 16, 64};
      settings.wake_at = 64;  // taken as they fill, not only at removal
      guards.push_back(add_layer(telemetry_layer(std::move(exporter), settings)).value());
    }
    std::vector<std::thread> threads;
    for (std::int64_t t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        for (std::int64_t i = 0; i < kSpans; ++i)
          Span s = OSK_INFO_SPAN("t", "s", (("i", t * kSpans + i)));
      });
    }
    for (auto& t : threads) t.join();
    guards.clear();  // drains every queue
    for (const auto& got : seen) {
      ASSERT_EQ(got->size(), static_cast<std::size_t>(kThreads * kSpans)) << layers;
      std::vector<std::int64_t> next(kThreads);
      for (std::int64_t t = 0; t < kThreads; ++t) next[t] = t * kSpans;
      bool ordered = true;
      for (const std::int64_t i : *got) ordered = ordered && i == next[i / kSpans]++;
      EXPECT_TRUE(ordered) << layers;
    }
  }
}

// Counts the spans it is given, for a thread that waits for them.
class WaitedExporter final : public SpanExporter {
 public:
  npu_utils::Result<void> export_batch(std::span<const SpanRecord> batch) override {
    {
      std::lock_guard lock(state->mutex);
      state->spans += batch.size();
    }
    state->changed.notify_all();
    return {};
  }
  npu_utils::Result<void> shutdown() override { return {}; }
  std::string debug() const override { return "WaitedExporter"; }

  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t spans = 0;
    // Whether `n` spans arrived before a generous deadline (a lost wake-up
    // leaves them queued for good).
    bool reaches(std::size_t n) {
      std::unique_lock lock(mutex);
      return changed.wait_for(lock, 20s, [&] { return spans >= n; });
    }
  };
  std::shared_ptr<State> state = std::make_shared<State>();
};

// Spans are exported while the layer stays, however they come: one at a
// time after the exporter thread found the queue empty and slept (each close
// then wakes it, and one racing its going to sleep must not be missed), and
// in a burst from several threads, whose fill marks wake it when its
// interval would not.
TEST(ExportPipeline, SpansAreExportedWhileTheLayerStaysAfterAPauseAndInABurst) {
  // The bursts: a mark that many closes reach at once, and a low one that
  // the exporter thread's takes keep crossing (a closing thread's count of
  // queued spans can then be from before the last take).
  for (const auto& [burst, mark] : {std::pair{false, 1000}, {true, 1000}, {true, 4}}) {
    Pipeline p;
    auto exporter = std::make_unique<WaitedExporter>();
    const auto state = exporter->state;
    ExportSettings settings;
    settings.queue_capacity = 1 << 17;
    // A take soon after the wake, so the next one finds the queue empty; in
    // the burst, only the fill marks take spans.
    settings.flush_interval = burst ? std::chrono::microseconds(1h) : 0us;
    settings.wake_at = mark;
    DynamicLayerGuard guard = add_layer(telemetry_layer(std::move(exporter), settings)).value();
    if (!burst) {
      for (std::size_t i = 1; i <= 300; ++i) {
        { Span s = OSK_INFO_SPAN("t", "s", ()); }
        ASSERT_TRUE(state->reaches(i)) << "span " << i << " never exported";
        // Now and then well past the exporter thread's going to sleep.
        if (i % 3 == 0) std::this_thread::sleep_for(100us);
      }
      continue;
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([] {
        for (int i = 0; i < 20000; ++i) Span s = OSK_INFO_SPAN("t", "s", ());
      });
    for (auto& t : threads) t.join();
    // Fewer than a mark's worth may wait for the interval.
    EXPECT_TRUE(state->reaches(4 * 20000 - (settings.wake_at - 1)));
  }
}

// Where the closing threads fence themselves (a system without one fence
// for all threads), a span closing as the exporter thread goes to sleep
// still wakes it. Set once for the process: in a child.
void exported_one_at_a_time_with_full_fences() {
  detail::use_full_fences();
  if (detail::asymmetric_fences()) std::_Exit(2);
  ProcessScopedDispatch dispatch{Collector::create({{DynamicRegistry::create(), nullptr}}).value()};
  auto exporter = std::make_unique<WaitedExporter>();
  const auto state = exporter->state;
  ExportSettings settings;
  settings.flush_interval = 0us;
  DynamicLayerGuard guard = add_layer(telemetry_layer(std::move(exporter), settings)).value();
  for (std::size_t i = 1; i <= 300; ++i) {
    { Span s = OSK_INFO_SPAN("t", "s", ()); }
    if (!state->reaches(i)) std::_Exit(1);
    if (i % 3 == 0) std::this_thread::sleep_for(100us);
  }
  std::_Exit(0);
}

TEST(ExportPipeline, SpansAreExportedOneAtATimeWhereClosingThreadsFenceThemselves) {
  EXPECT_EXIT(exported_one_at_a_time_with_full_fences(), ::testing::ExitedWithCode(0), "");
}

// Notes the size of every batch it is given. The sizes outlive it.
class SizesExporter final : public SpanExporter {
 public:
  npu_utils::Result<void> export_batch(std::span<const SpanRecord> batch) override {
    sizes->push_back(batch.size());
    return {};
  }
  npu_utils::Result<void> shutdown() override { return {}; }
  std::string debug() const override { return "SizesExporter"; }

  std::shared_ptr<std::vector<std::size_t>> sizes = std::make_shared<std::vector<std::size_t>>();
};

// The taken spans reach the exporter in order, in calls of at most a piece
// (and at most a batch): a run waits out one such call, not the whole take.
TEST(ExportPipeline, TakenSpansGoToTheExporterInPieces) {
  const struct {
    std::size_t spans, max_batch, piece;
    std::vector<std::size_t> sizes;
  } cases[] = {
      {8, 512, 3, {3, 3, 2}},
      {6, 512, 3, {3, 3}},
      {2, 512, 64, {2}},
      {130, 512, 64, {64, 64, 2}},
      {5, 512, 0, {1, 1, 1, 1, 1}},  // no piece: one span a call
  };
  for (const auto& c : cases) {
    Pipeline p;
    auto exporter = std::make_unique<SizesExporter>();
    const auto sizes = exporter->sizes;
    ExportSettings settings{1 << 16, c.max_batch};
    settings.flush_interval = std::chrono::hours(1);  // taken at removal, all at once
    settings.piece = c.piece;
    {
      DynamicLayerGuard guard = add_layer(telemetry_layer(std::move(exporter), settings)).value();
      for (std::size_t i = 0; i < c.spans; ++i) Span s = OSK_INFO_SPAN("t", "s", ());
    }
    EXPECT_EQ(*sizes, c.sizes) << c.spans << " spans, pieces of " << c.piece;
  }
}

// Blocks in its first export until released. Its count outlives it: the
// layer destroys its exporter when it is removed.
class StalledExporter final : public SpanExporter {
 public:
  npu_utils::Result<void> export_batch(std::span<const SpanRecord> batch) override {
    if (!entered_.exchange(true)) {
      first_.set_value();
      release_.get_future().wait();
    }
    *exported += batch.size();
    return {};
  }
  npu_utils::Result<void> shutdown() override { return {}; }
  std::string debug() const override { return "StalledExporter"; }

  std::atomic<bool> entered_{false};
  std::promise<void> first_;
  std::promise<void> release_;
  std::shared_ptr<std::size_t> exported = std::make_shared<std::size_t>(0);
};

// An export layer of queues of 4 spans whose exporter has taken the first
// span and stalls on it until `release`.
struct StalledLayer {
  StalledLayer() {
    auto exporter = std::make_unique<StalledExporter>();
    stalled = exporter.get();
    auto entered = stalled->first_.get_future();
    exported = stalled->exported;
    layer = telemetry_layer(std::move(exporter), ExportSettings{4, 512});
    guard = add_layer(layer).value();
    { Span first = OSK_INFO_SPAN("t", "s", ()); }
    entered.wait();
  }
  // A failed check leaves no export thread stalled behind it.
  ~StalledLayer() { release(); }
  // Lets the exporter go on, then removes the layer (which drains it).
  void release() {
    if (!guard) return;
    stalled->release_.set_value();
    guard.reset();
  }

  StalledExporter* stalled;
  std::shared_ptr<std::size_t> exported;
  std::shared_ptr<SwitchableExporterLayer> layer;
  std::optional<DynamicLayerGuard> guard;
};

TEST(ExportPipeline, AFullQueueDropsAndCountsSpansAndRemovalWarns) {
  Pipeline p;
  StalledLayer stalled;
  for (int i = 0; i < 10; ++i) Span s = OSK_INFO_SPAN("t", "s", ());
  EXPECT_EQ(stalled.layer->dropped(), 6u);
  stalled.release();
  EXPECT_EQ(*stalled.exported, 5u);
  const auto warnings = p.events_with("spans were dropped");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, Level::Warn);
  EXPECT_EQ(warnings[0].message, "6 spans were dropped because the export queue was full");
}

// Each closing thread's queue is bounded on its own: a stalled exporter
// keeps a capacity of spans from every thread and drops the rest of each.
TEST(ExportPipeline, EachThreadsQueueHoldsItsCapacityWhileTheExporterStalls) {
  Pipeline p;
  StalledLayer stalled;
  // The threads run together: one that ended would leave its queue to the
  // next.
  std::barrier together(3);
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&] {
      together.arrive_and_wait();
      for (int i = 0; i < 10; ++i) Span s = OSK_INFO_SPAN("t", "s", ());
      together.arrive_and_wait();
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(stalled.layer->dropped(), 3u * 6u);
  stalled.release();
  EXPECT_EQ(*stalled.exported, 1u + 3u * 4u);
}

// Spans still queued when their thread ends are exported all the same, in
// their order: at once (threads one after another, each taking over the
// queues the last one left) and while many threads run together.
TEST(ExportPipeline, SpansQueuedByThreadsThatEndAreExportedInOrder) {
  const struct {
    int threads;
    bool together;
    std::int64_t spans;
  } cases[] = {{12, false, 150}, {32, true, 400}};
  for (const auto& c : cases) {
    Pipeline p;
    auto exporter = std::make_unique<OrderExporter>();
    const auto seen = exporter->seen;
    ExportSettings settings;
    settings.flush_interval = std::chrono::hours(1);  // taken at removal or at a mark
    std::optional<DynamicLayerGuard> guard =
        add_layer(telemetry_layer(std::move(exporter), settings)).value();
    const auto make = [&](std::int64_t t) {
      for (std::int64_t i = 0; i < c.spans; ++i)
        Span s = OSK_INFO_SPAN("t", "s", (("i", t * c.spans + i)));
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < c.threads; ++t) {
      threads.emplace_back(make, t);
      if (!c.together) threads.back().join();
    }
    for (auto& t : threads)
      if (t.joinable()) t.join();
    guard.reset();
    ASSERT_EQ(seen->size(), static_cast<std::size_t>(c.threads * c.spans)) << c.threads;
    // Each thread's spans in the order they closed, whichever thread's
    // queue they went to.
    std::vector<std::int64_t> next(c.threads);
    for (int t = 0; t < c.threads; ++t) next[t] = t * c.spans;
    bool ordered = true;
    for (const std::int64_t i : *seen) ordered = ordered && i == next[i / c.spans]++;
    EXPECT_TRUE(ordered) << c.threads;
  }
}

// A layer removed while threads close spans into it: every span is exported
// once at most, none is counted as dropped, and a span queued past the last
// take lets its subject go once its thread finds the layer gone.
TEST(ExportPipeline, RemovalWhileThreadsCloseSpansLosesNoSubject) {
  Pipeline p;
  auto exporter = std::make_unique<OrderExporter>();
  const auto seen = exporter->seen;
  auto layer = telemetry_layer(std::move(exporter));
  std::optional<DynamicLayerGuard> guard = add_layer(layer).value();
  constexpr int kThreads = 4;
  std::atomic<bool> removed{false};
  std::vector<std::weak_ptr<const std::string>> subjects(kThreads);
  std::vector<std::thread> threads;
  std::promise<void> second_ready;
  std::shared_future<void> second = second_ready.get_future().share();
  std::atomic<int> started{0}, looped{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ++started;
      for (std::int64_t i = 0; !removed.load() || i < 2000; ++i) {
        auto subject = std::make_shared<const std::string>("kept");
        subjects[t] = subject;
        Span s = OSK_INFO_SPAN(
            "t", "s", (("i", t * 1000000 + i), ("what", deferred<describe>(subject, *subject))));
      }
      // A span for another layer: the thread's queue for the removed one
      // gives back what it still holds.
      ++looped;
      second.wait();
      Span s = OSK_INFO_SPAN("t", "after", ());
    });
  }
  while (started.load() < kThreads) std::this_thread::yield();
  std::this_thread::sleep_for(5ms);
  guard.reset();
  removed = true;
  while (looped.load() < kThreads) std::this_thread::yield();
  auto after = add_layer(telemetry_layer(std::make_unique<OrderExporter>())).value();
  second_ready.set_value();
  for (auto& t : threads) t.join();
  EXPECT_EQ(layer->dropped(), 0u);
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(subjects[t].expired()) << t;
  std::vector<std::int64_t> last(kThreads, -1);
  bool once_in_order = true;
  for (const std::int64_t i : *seen) {
    const auto t = static_cast<std::size_t>(i / 1000000);
    once_in_order = once_in_order && i % 1000000 > last[t];
    last[t] = i % 1000000;
  }
  EXPECT_TRUE(once_in_order);
  EXPECT_FALSE(seen->empty());
}

TEST(ExportPipeline, AWriteErrorStopsTheExporterAndIsReportedOnce) {
  Pipeline p;
  auto full = FileWriter::create("/dev/full", 64).value();
  auto layer = telemetry_layer(chrome::Exporter::begin(std::move(full)).value());
  {
    DynamicLayerGuard guard = add_layer(layer).value();
    for (int i = 0; i < 50; ++i) Span s = OSK_INFO_SPAN("t", "s", (("name", "a span")));
  }
  EXPECT_TRUE(layer->exporter_failed());
  const auto errors = p.events_with("span export stopped");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].level, Level::Error);
  EXPECT_NE(errors[0].message.find("No space left on device"), std::string::npos);
  // The process goes on: the registry still serves.
  OSK_INFO("t", "still here");
  EXPECT_EQ(p.events_with("still here").size(), 1u);
}

class ThrowingExporter final : public SpanExporter {
 public:
  npu_utils::Result<void> export_batch(std::span<const SpanRecord>) override {
    npu_utils::invariant_failed("Failed to send events");
  }
  npu_utils::Result<void> shutdown() override { return {}; }
  std::string debug() const override { return "ThrowingExporter"; }
};

TEST(ExportPipeline, AnInvariantStopInsideTheExporterEndsOnlyThatExporter) {
  Pipeline p;
  auto layer = telemetry_layer(std::make_unique<ThrowingExporter>());
  std::weak_ptr<const std::string> watched;
  {
    DynamicLayerGuard guard = add_layer(layer).value();
    auto subject = std::make_shared<const std::string>("task 7");
    watched = subject;
    Span s = OSK_INFO_SPAN("t", "s", (("what", deferred<describe>(subject, *subject))));
  }
  EXPECT_TRUE(layer->exporter_failed());
  // The spans it was given are let go all the same.
  EXPECT_TRUE(watched.expired());
  const auto errors = p.events_with("span export stopped: Failed to send events");
  EXPECT_EQ(errors.size(), 1u);
}

TEST(ExportPipeline, ASpanBeforeTheTraceBeganIsLeftOutAndReported) {
  Pipeline p;
  auto text = std::make_shared<std::string>();
  {
    DynamicLayerGuard guard = add_layer(chrome_layer(text)).value();
    Span early = OSK_SPAN_WITH(SpanOptions{}.starting_at(std::chrono::system_clock::now() - 1h),
                               Level::Info, "t", "early", (("name", "early")));
  }
  EXPECT_EQ(text->find("early"), std::string::npos);
  EXPECT_EQ(check(*text), "");
  const auto errors = p.events_with("base time is eariler than start time: ");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].message.starts_with("span left out of the trace: "));
}

TEST(ExportPipeline, ExplicitTimesAndParents) {
  Pipeline p;
  auto text = std::make_shared<std::string>();
  {
    DynamicLayerGuard guard = add_layer(chrome_layer(text)).value();
    const auto t0 = std::chrono::system_clock::now() + 1ms;
    Span task = OSK_SPAN_WITH(SpanOptions::root().starting_at(t0).ending_at(t0 + 100us),
                              Level::Trace, "telemetry", "Task", (("name", "Task")));
    Span io = OSK_SPAN_WITH(SpanOptions::child_of(task).starting_at(t0 + 10us).ending_at(t0 + 20us),
                            Level::Trace, "telemetry", "IoWait",
                            (("name", "IoWait"), ("span_type", "async")));
  }
  EXPECT_EQ(check(*text), "");
  EXPECT_NE(text->find(R"("dur":100.0)"), std::string::npos);
  EXPECT_NE(text->find(R"("ph":"b")"), std::string::npos);
}

TEST(ExportPipeline, EightThreadsWhileLayersComeAndGo) {
  Pipeline p;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      set_current_thread_name(fmt::format("emitter-{}", t));
      while (!stop.load()) {
        Span outer = OSK_INFO_SPAN("t", "outer", (("name", "outer"), ("i", t)));
        Entered in_outer = outer.enter();
        Span inner = OSK_TRACE_SPAN("telemetry", "inner", (("name", "inner")));
        Entered in_inner = inner.enter();
        Span async = OSK_INFO_SPAN("t", "async", (("name", "async"), ("span_type", "a")));
        OSK_INFO("t", "event {}", t);
      }
    });
  }
  std::vector<std::shared_ptr<std::string>> traces;
  for (int round = 0; round < 10; ++round) {
    auto a = std::make_shared<std::string>();
    auto b = std::make_shared<std::string>();
    traces.push_back(a);
    traces.push_back(b);
    DynamicLayerGuard ga = add_layer(chrome_layer(a)).value();
    DynamicLayerGuard gb =
        add_layer(dynamic_registry::Filtered::telemetry_target(chrome_layer(b))).value();
    std::this_thread::sleep_for(2ms);
  }
  stop = true;
  for (auto& t : threads) t.join();
  std::size_t total = 0;
  for (const auto& text : traces) {
    std::size_t events = 0;
    EXPECT_EQ(check(*text, false, &events), "");
    total += events;
  }
  EXPECT_GT(total, 0u);
}

void write_trace_and_exit(const char* path) {
  if (!init_profiler_output_once(std::string(path))) std::_Exit(3);
  // The second set-up in a process does nothing.
  if (!init_profiler_output_once(std::string(path) + ".second")) std::_Exit(4);
  Span outer = OSK_INFO_SPAN("t", "outer", (("name", "outer")));
  { Span inner = OSK_INFO_SPAN("t", "inner", (("name", "inner"))); }
  outer = Span();
  std::exit(0);  // normal exit: the layer is removed and the trace completed
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(TraceOutput, NormalExitCompletesTheTraceAndTheSetUpRunsOnce) {
  const std::string path = fmt::format("/tmp/osk-trace-{}.json", ::getpid());
  EXPECT_EXIT(write_trace_and_exit(path.c_str()), ::testing::ExitedWithCode(0), "");
  const std::string text = read_file(path);
  std::size_t events = 0;
  EXPECT_EQ(check(text, true, &events), "") << text;
  EXPECT_EQ(events, 2u);
  EXPECT_FALSE(std::ifstream(path + ".second").good());
  std::remove(path.c_str());
}

void trace_to_missing_folder() {
  const auto r = init_profiler_output_once(std::string("/no/such/folder/trace.json"));
  std::_Exit(!r && r.error().to_string().starts_with("failed to create the trace file ") ? 0 : 1);
}

TEST(TraceOutput, AFileThatCannotBeCreatedFailsTheSetUp) {
  EXPECT_EXIT(trace_to_missing_folder(), ::testing::ExitedWithCode(0), "");
}

void drop_and_exit(const char* path) {
  if (!init_profiler_output(path)) std::_Exit(3);
  { Span s = OSK_INFO_SPAN("t", "s", (("name", "s"))); }
  if (!drop_profiler_output() || drop_profiler_output()) std::_Exit(4);
  // Completed on drop: the file is whole before the process ends.
  const std::string text = read_file(path);
  std::_Exit(text.ends_with("]") && text.find(R"("name":"s")") != std::string::npos ? 0 : 5);
}

TEST(TraceOutput, DroppingTheGuardCompletesTheTrace) {
  const std::string path = fmt::format("/tmp/osk-trace-drop-{}.json", ::getpid());
  EXPECT_EXIT(drop_and_exit(path.c_str()), ::testing::ExitedWithCode(0), "");
  std::remove(path.c_str());
}

}  // namespace
}  // namespace oskavel_telemetry

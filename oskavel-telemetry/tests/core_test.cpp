// Callsites, levels, dispatch, spans and their parents, through the capture layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <thread>
#include <unordered_set>
#include <vector>

#include "npu-utils/src/invariant.h"
#include "oskavel-telemetry/src/capture.h"
#include "oskavel-telemetry/src/collector.h"
#include "oskavel-telemetry/src/dynamic_callsite.h"
#include "oskavel-telemetry/src/dynamic_registry/registry.h"
#include "oskavel-telemetry/src/tracing.h"

namespace oskavel_telemetry {
namespace {

int evaluations = 0;
int counted(int v) {
  ++evaluations;
  return v;
}

TEST(Events, CarryTargetLevelOrderedFieldsSpansAndThread) {
  ScopedCapture capture;
  {
    Span outer = OSK_INFO_SPAN("t::outer", "outer", (("k", 1)));
    Entered entered = outer.enter();
    Span inner = OSK_DEBUG_SPAN("t::inner", "inner", ());
    Entered inner_entered = inner.enter();
    OSK_EVENT(Level::Warn, "t::event", (("b", 2u), ("a", "text"), ("c", true)), "hello {}", 42);
  }
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, Level::Warn);
  EXPECT_EQ(events[0].target, "t::event");
  EXPECT_EQ(events[0].message, "hello 42");
  const std::vector<std::pair<std::string, std::string>> fields{
      {"b", "2"}, {"a", "text"}, {"c", "true"}};
  EXPECT_EQ(events[0].fields, fields);
  EXPECT_EQ(events[0].spans, (std::vector<std::string>{"outer", "inner"}));
  EXPECT_EQ(events[0].thread_name, "main");
}

TEST(Events, ALevelChosenAtRunTime) {
  ScopedCapture capture;
  for (Level level : {Level::Debug, Level::Warn}) OSK_EVENT_AT(level, "t", (("n", 1)), "at {}", 2);
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].level, Level::Debug);
  EXPECT_EQ(events[1].level, Level::Warn);
  EXPECT_EQ(events[1].message, "at 2");
  EXPECT_EQ(events[1].field("n"), "1");
}

TEST(Events, ArgumentsAreEvaluatedOnlyWhenEnabled) {
  evaluations = 0;
  // No subscriber on this thread and none process-wide: nothing is enabled.
  OSK_INFO("t", "{}", counted(1));
  OSK_EVENT(Level::Error, "t", (("v", counted(2))), "x");
  Span span = OSK_INFO_SPAN("t", "s", (("v", counted(3))));
  EXPECT_TRUE(span.is_disabled());
  EXPECT_EQ(evaluations, 0);
  {
    ScopedCapture capture;
    OSK_INFO("t", "{}", counted(1));
    OSK_EVENT(Level::Error, "t", (("v", counted(2))), "x");
    EXPECT_EQ(evaluations, 2);
  }
  OSK_INFO("t", "{}", counted(1));
  EXPECT_EQ(evaluations, 2);
}

// Level x target x installed level: printed, captured by a profiler layer, or nothing.
TEST(Events, FiltersPassOnlyWhatTheirLayerAccepts) {
  auto capture = std::make_shared<CaptureLayer>();
  auto only_telemetry = std::make_shared<const Filter>(Filter::target_is("telemetry"));
  auto collector =
      Collector::create({Collector::Slot{capture, only_telemetry}},
                        std::make_shared<const Filter>(Filter::level(LevelFilter::Info)))
          .value();
  ScopedDispatch dispatch(collector);
  OSK_INFO("telemetry", "a");
  OSK_DEBUG("telemetry", "b");  // below the collector's level
  OSK_INFO("other", "c");       // refused by the layer's filter
  const auto events = capture->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "a");
}

// A layer that says how verbose it may ever want callsites.
// Its events may have a bound of their own (a span export wants none).
class BoundedLayer final : public Layer {
 public:
  explicit BoundedLayer(std::optional<LevelFilter> bound) : bound_(bound), events_(bound) {}
  BoundedLayer(std::optional<LevelFilter> bound, std::optional<LevelFilter> events)
      : bound_(bound), events_(events) {}
  std::optional<LevelFilter> max_level_hint() const override { return bound_; }
  std::optional<LevelFilter> max_event_level_hint() const override { return events_; }

 private:
  std::optional<LevelFilter> bound_;
  std::optional<LevelFilter> events_;
};

// The level a collector reports is the bound every callsite checks first: one
// too low loses events, so each case is worked out from its slots by hand.
TEST(LevelBounds, ACollectorWantsAtMostItsWidestSlotCutByItsOwnFilter) {
  using L = LevelFilter;
  const auto layer = [](std::optional<L> bound) { return std::make_shared<BoundedLayer>(bound); };
  const auto level = [](L l) { return std::make_shared<const Filter>(Filter::level(l)); };
  const auto unbounded = std::make_shared<const Filter>(Filter::target_is("t"));
  struct Case {
    const char* name;
    std::vector<Collector::Slot> slots;
    std::shared_ptr<const Filter> global;
    std::optional<L> expected;
  };
  const std::vector<Case> cases{
      {"no slot", {}, nullptr, L::Off},
      {"a layer without a bound", {{layer(std::nullopt), nullptr}}, nullptr, std::nullopt},
      {"its filter bounds it", {{layer(std::nullopt), level(L::Warn)}}, nullptr, L::Warn},
      {"the tighter of layer and filter", {{layer(L::Error), level(L::Info)}}, nullptr, L::Error},
      {"the widest slot",
       {{layer(std::nullopt), level(L::Warn)}, {layer(L::Debug), nullptr}},
       nullptr,
       L::Debug},
      {"one unbounded slot leaves no bound",
       {{layer(L::Error), nullptr}, {layer(std::nullopt), unbounded}},
       nullptr,
       std::nullopt},
      {"the collector's filter cuts an unbounded slot",
       {{layer(std::nullopt), nullptr}},
       level(L::Warn),
       L::Warn},
      {"the collector's filter cuts no narrower slot",
       {{layer(L::Error), nullptr}},
       level(L::Trace),
       L::Error},
      {"an unbounded collector filter keeps the slots' bound",
       {{layer(L::Info), nullptr}},
       unbounded,
       L::Info},
  };
  for (const Case& c : cases) {
    auto collector = Collector::create(c.slots, c.global).value();
    EXPECT_EQ(collector->max_level_hint(), c.expected) << c.name;
  }
}

// The events' bound is the same walk over the layers' event bounds: a layer
// that takes no events leaves it to the others, and the filters cut it alike.
TEST(LevelBounds, TheEventBoundFollowsTheLayersThatTakeEvents) {
  using L = LevelFilter;
  const auto spans_only = [] { return std::make_shared<BoundedLayer>(std::nullopt, L::Off); };
  const auto layer = [](std::optional<L> bound) { return std::make_shared<BoundedLayer>(bound); };
  const auto level = [](L l) { return std::make_shared<const Filter>(Filter::level(l)); };
  struct Case {
    const char* name;
    std::vector<Collector::Slot> slots;
    std::shared_ptr<const Filter> global;
    std::optional<L> spans, events;
  };
  const std::vector<Case> cases{
      {"a layer of spans only", {{spans_only(), nullptr}}, nullptr, std::nullopt, L::Off},
      {"beside a filtered log",
       {{spans_only(), nullptr}, {layer(std::nullopt), level(L::Warn)}},
       nullptr,
       std::nullopt,
       L::Warn},
      {"beside an unbounded layer",
       {{spans_only(), nullptr}, {layer(std::nullopt), nullptr}},
       nullptr,
       std::nullopt,
       std::nullopt},
      {"the collector's filter cuts both",
       {{layer(std::nullopt), nullptr}},
       level(L::Info),
       L::Info,
       L::Info},
  };
  for (const Case& c : cases) {
    auto collector = Collector::create(c.slots, c.global).value();
    EXPECT_EQ(collector->max_level_hint(), c.spans) << c.name;
    EXPECT_EQ(collector->max_event_level_hint(), c.events) << c.name;
  }
  // The same through a registry, which is off while empty.
  auto registry = DynamicRegistry::create();
  auto collector = Collector::create({{registry, nullptr}}).value();
  EXPECT_EQ(collector->max_event_level_hint(), L::Off);
  const LayerId spans = registry->add_layer(spans_only()).value();
  EXPECT_EQ(collector->max_level_hint(), std::nullopt);
  EXPECT_EQ(collector->max_event_level_hint(), L::Off);
  (void)registry->add_layer(layer(L::Debug)).value();
  EXPECT_EQ(collector->max_event_level_hint(), L::Debug);
  ASSERT_TRUE(registry->remove_layer(spans).has_value());
  EXPECT_EQ(collector->max_level_hint(), L::Debug);
}

TEST(LevelBounds, ARegistryIsOffWhileEmptyAndFollowsItsLayers) {
  auto registry = DynamicRegistry::create();
  auto collector = Collector::create({{registry, nullptr}}).value();
  EXPECT_EQ(collector->max_level_hint(), LevelFilter::Off);
  const LayerId info =
      registry->add_layer(std::make_shared<BoundedLayer>(LevelFilter::Info)).value();
  EXPECT_EQ(collector->max_level_hint(), LevelFilter::Info);
  const LayerId any = registry->add_layer(std::make_shared<CaptureLayer>()).value();
  EXPECT_EQ(collector->max_level_hint(), std::nullopt);
  ASSERT_TRUE(registry->remove_layer(any).has_value());
  EXPECT_EQ(collector->max_level_hint(), LevelFilter::Info);
  ASSERT_TRUE(registry->remove_layer(info).has_value());
  EXPECT_EQ(collector->max_level_hint(), LevelFilter::Off);
}

TEST(Spans, ParentsAreCurrentExplicitOrNone) {
  ScopedCapture capture;
  std::uint64_t a_id = 0, b_id = 0, c_id = 0, d_id = 0;
  {
    Span a = OSK_INFO_SPAN("t", "a", ());
    a_id = a.id();
    Entered in_a = a.enter();
    Span b = OSK_INFO_SPAN("t", "b", ());
    Span c = OSK_SPAN_WITH(SpanOptions::root(), Level::Info, "t", "c", ());
    Span d = OSK_SPAN_WITH(SpanOptions::child_of(b), Level::Info, "t", "d", ());
    b_id = b.id();
    c_id = c.id();
    d_id = d.id();
    EXPECT_EQ(b.node()->parent_id(), a_id);
    EXPECT_EQ(c.node()->parent_id(), 0u);
    EXPECT_EQ(d.node()->parent_id(), b_id);
    EXPECT_EQ(d.node()->trace_id, a.node()->trace_id);
    EXPECT_NE(c.node()->trace_id, a.node()->trace_id);
    EXPECT_EQ(Span::current().id(), a_id);
  }
  EXPECT_EQ(Span::current().id(), 0u);
  // Children close before their parents, whatever order the handles went in.
  std::vector<std::uint64_t> order;
  for (const auto& s : capture.closed_spans()) order.push_back(s.id);
  const auto pos = [&](std::uint64_t id) { return std::find(order.begin(), order.end(), id); };
  EXPECT_LT(pos(d_id), pos(b_id));
  EXPECT_LT(pos(b_id), pos(a_id));
  EXPECT_EQ(order.size(), 4u);
  EXPECT_NE(pos(c_id), order.end());
}

// A span made on the node a child span had (the thread's last spent one)
// has nothing of that span: no parent, no fields, its own trace.
TEST(Spans, ASpanMadeOnAReusedNodeKeepsNothingOfTheSpanBefore) {
  ScopedCapture capture;
  Span root = OSK_INFO_SPAN("t", "root", ());
  Entered in_root = root.enter();
  const SpanNode* used = nullptr;
  {
    Span child = OSK_INFO_SPAN("t", "child",
                               (("a", 1), ("b", std::string("text")), ("c", StaticText("s")),
                                ("d", 2.5), ("e", true), ("f", 3u), ("g", display(4))));
    child.record("h", 5);
    child.set_end_time(std::chrono::system_clock::now());
    used = child.node();
  }
  Span next = OSK_SPAN_WITH(SpanOptions::root(), Level::Info, "t", "next", ());
  ASSERT_EQ(next.node(), used);
  EXPECT_EQ(next.node()->parent, nullptr);
  EXPECT_EQ(next.node()->parent_id(), 0u);
  EXPECT_NE(next.node()->trace_id, root.node()->trace_id);
  EXPECT_EQ(next.node()->field_count(), 0u);
  EXPECT_FALSE(next.node()->explicit_end().has_value());
  EXPECT_EQ(next.node()->dynamic_filter_map, 0u);
  EXPECT_TRUE(next.node()->target_layers == kAllTargetLayers);
}

TEST(Spans, IdsAreNeverZeroOrReused) {
  ScopedCapture capture;
  std::set<std::uint64_t> ids;
  for (int i = 0; i < 100; ++i) {
    Span s = OSK_INFO_SPAN("t", "s", ());
    EXPECT_NE(s.id(), 0u);
    ids.insert(s.id());
  }
  EXPECT_EQ(ids.size(), 100u);
}

TEST(Spans, IdsOfSpansMadeOnManyThreadsAtOnceAreDistinct) {
  // Each thread takes ids in blocks: threads that make several blocks' worth
  // at once, and threads started after others ended, never share one.
  auto capture = ScopedCapture::all_threads();
  constexpr int kThreads = 6;
  constexpr int kSpans = 700;
  std::vector<std::vector<std::uint64_t>> made(2 * kThreads);
  for (int wave = 0; wave < 2; ++wave) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&ids = made[wave * kThreads + t]] {
        for (int i = 0; i < kSpans; ++i) {
          Span s = OSK_INFO_SPAN("t", "s", ());
          ids.push_back(s.id());
        }
      });
    }
    for (std::thread& t : threads) t.join();
  }
  std::unordered_set<std::uint64_t> all;
  for (const auto& ids : made) {
    ASSERT_EQ(ids.size(), static_cast<std::size_t>(kSpans));
    for (std::uint64_t id : ids) {
      EXPECT_NE(id, 0u);
      all.insert(id);
    }
  }
  EXPECT_EQ(all.size(), static_cast<std::size_t>(2 * kThreads * kSpans));
}

// Each thread draws its roots' trace ids from a sequence of its own: however
// many threads make roots at once, and threads started after others ended,
// no id is 0 or shared by two roots, and a child keeps its root's.
TEST(Spans, RootTraceIdsAreNeverZeroOrSharedAcrossThreads) {
  auto capture = ScopedCapture::all_threads();
  constexpr int kRoots = 500;
  for (const int threads : {1, 3, 8}) {
    SCOPED_TRACE(threads);
    std::vector<std::vector<u128>> made(2 * threads);
    std::atomic<int> children_apart{0};
    for (int wave = 0; wave < 2; ++wave) {
      std::vector<std::thread> running;
      for (int t = 0; t < threads; ++t) {
        running.emplace_back([&ids = made[wave * threads + t], &children_apart] {
          for (int i = 0; i < kRoots; ++i) {
            Span root = OSK_SPAN_WITH(SpanOptions::root(), Level::Info, "t", "root", ());
            Span child = OSK_SPAN_WITH(SpanOptions::child_of(root), Level::Info, "t", "c", ());
            if (child.node()->trace_id != root.node()->trace_id) ++children_apart;
            ids.push_back(root.node()->trace_id);
          }
        });
      }
      for (std::thread& t : running) t.join();
    }
    EXPECT_EQ(children_apart.load(), 0);
    std::set<u128> all;
    for (const auto& ids : made) {
      for (const u128 id : ids) {
        // Neither half is left empty (a 64-bit id widened).
        EXPECT_TRUE(static_cast<std::uint64_t>(id >> 64) != 0 &&
                    static_cast<std::uint64_t>(id) != 0);
        all.insert(id);
      }
    }
    EXPECT_EQ(all.size(), static_cast<std::size_t>(2 * threads * kRoots));
  }
}

// The span's references end on several threads at once, each after
// recording into the span and making a child of it there: the span closes
// once, after every child and holding every recorded value, whichever
// thread lets go last (the maker's handle first, or last).
TEST(Spans, ASpanSharedAcrossThreadsClosesOnceAfterItsLastReference) {
  auto capture = ScopedCapture::all_threads();
  for (const int threads : {1, 2, 4}) {
    for (const bool maker_last : {false, true}) {
      SCOPED_TRACE(fmt::format("{} threads, maker last: {}", threads, maker_last));
      std::optional<Span> shared = OSK_INFO_SPAN("t", "shared", ());
      const std::uint64_t shared_id = shared->id();
      std::promise<void> go;
      std::shared_future<void> started = go.get_future().share();
      std::atomic<int> done{0};
      std::vector<std::thread> running;
      for (int t = 0; t < threads; ++t) {
        running.emplace_back([copy = *shared, started, t, &done]() mutable {
          // A span keeps the names it records (static texts), not copies.
          static constexpr std::string_view names[] = {"from0", "from1", "from2", "from3"};
          started.wait();
          copy.record(names[t], t);
          {
            Span child = OSK_SPAN_WITH(SpanOptions::child_of(copy), Level::Info, "t", "child", ());
          }
          copy = Span();
          ++done;
        });
      }
      if (!maker_last) shared.reset();
      go.set_value();
      if (maker_last) {
        while (done.load() < threads) std::this_thread::yield();
        shared.reset();
      }
      for (std::thread& t : running) t.join();
      const auto spans = capture->closed_spans();
      const auto last = std::find_if(spans.rbegin(), spans.rend(),
                                     [&](const CapturedSpan& s) { return s.id == shared_id; });
      ASSERT_NE(last, spans.rend());
      EXPECT_EQ(std::count_if(spans.begin(), spans.end(),
                              [&](const CapturedSpan& s) { return s.id == shared_id; }),
                1);
      // Every child closed before it, and it holds every thread's value.
      const auto child = [&](const CapturedSpan& s) { return s.parent_id == shared_id; };
      EXPECT_EQ(std::count_if(spans.begin(), spans.end(), child), threads);
      EXPECT_EQ(std::count_if(last.base(), spans.end(), child), 0);
      EXPECT_EQ(last->fields.size(), static_cast<std::size_t>(threads));
    }
  }
}

// Children of the thread's current span count themselves in it, whichever
// guard holds it (one counting a reference or one that took the handle's),
// and wherever and whenever they end: on this thread before the guard, on
// another one after it, or on another one at about the same time. The
// current span closes once, after all of them.
TEST(Spans, ChildrenOfTheCurrentSpanKeepItOpenUntilTheLastEnds) {
  auto capture = ScopedCapture::all_threads();
  enum class Ends { HereFirst, ElsewhereAfter, ElsewhereMeanwhile };
  for (const bool moved : {false, true}) {
    for (const Ends ends : {Ends::HereFirst, Ends::ElsewhereAfter, Ends::ElsewhereMeanwhile}) {
      SCOPED_TRACE(fmt::format("moved guard: {}, ends: {}", moved, static_cast<int>(ends)));
      std::uint64_t parent_id = 0;
      std::vector<Span> children;
      {
        Span parent = OSK_INFO_SPAN("t", "parent", ());
        parent_id = parent.id();
        std::optional<Entered> guard;
        if (moved) {
          guard.emplace(std::move(parent).enter());
        } else {
          guard.emplace(parent.enter());
          parent = Span();
        }
        for (int i = 0; i < 3; ++i) children.push_back(OSK_INFO_SPAN("t", "child", ()));
        if (ends == Ends::HereFirst) children.clear();
        if (ends == Ends::ElsewhereMeanwhile) {
          std::promise<void> go;
          std::thread ender([&children, started = go.get_future()]() mutable {
            started.wait();
            children.clear();
          });
          go.set_value();
          guard.reset();
          ender.join();
        }
      }
      if (ends == Ends::ElsewhereAfter) std::thread([&children] { children.clear(); }).join();
      const auto spans = capture->closed_spans();
      const auto closes = [&](const CapturedSpan& s) { return s.id == parent_id; };
      ASSERT_EQ(std::count_if(spans.begin(), spans.end(), closes), 1);
      const auto at = std::find_if(spans.begin(), spans.end(), closes);
      const auto child = [&](const CapturedSpan& s) { return s.parent_id == parent_id; };
      EXPECT_EQ(std::count_if(spans.begin(), at, child), 3);
      EXPECT_EQ(std::count_if(at, spans.end(), child), 0);
    }
  }
}

TEST(Spans, RecordedValuesJoinTheFields) {
  ScopedCapture capture;
  {
    Span s = OSK_INFO_SPAN("t", "s", (("a", 1), ("b", 2)));
    s.record("b", 3);
    s.record("c", "x");
  }
  const auto spans = capture.closed_spans();
  ASSERT_EQ(spans.size(), 1u);
  const std::vector<std::pair<std::string, std::string>> fields{{"a", "1"}, {"b", "3"}, {"c", "x"}};
  EXPECT_EQ(spans[0].fields, fields);
}

TEST(Spans, AnEnteredSpanExitsOnItsOwnThread) {
  // The guard holds a reference of its own, or the one it took from the handle.
  for (const bool taken : {false, true}) {
    SCOPED_TRACE(taken);
    ScopedCapture capture;
    Span s = OSK_INFO_SPAN("t", "s", ());
    const std::uint64_t id = s.id();
    std::optional<Entered> entered(taken ? std::move(s).enter() : s.enter());
    std::string stop;
    std::thread other([&] {
      try {
        entered->exit();
      } catch (const npu_utils::InvariantViolation& e) {
        stop = e.what();
      }
    });
    other.join();
    EXPECT_NE(stop.find("exits on thread"), std::string::npos) << stop;
    // The entering thread's stack is untouched: the span is still current.
    EXPECT_EQ(Span::current().id(), id);
    s = Span();
    EXPECT_TRUE(capture.closed_spans().empty());
    entered.reset();
    EXPECT_EQ(Span::current().id(), 0u);
    EXPECT_EQ(capture.closed_spans().size(), 1u);
  }
}

// A guard made from its handle (`std::move(span).enter()`) holds the span in
// the handle's place: the span closes when the last of its holders ends (the
// guard, a child, and the handle unless the guard took it), after its child.
TEST(Spans, AGuardThatTakesItsHandleHoldsTheSpanInItsPlace) {
  enum class Last { Guard, Child, Handle };
  for (const bool taken : {false, true}) {
    for (const Last last : {Last::Guard, Last::Child, Last::Handle}) {
      SCOPED_TRACE(::testing::Message()
                   << "taken " << taken << ", last " << static_cast<int>(last));
      ScopedCapture capture;
      std::optional<Span> span(OSK_INFO_SPAN("t", "outer", ()));
      const std::uint64_t id = span->id();
      std::optional<Entered> entered(taken ? std::move(*span).enter() : span->enter());
      EXPECT_EQ(span->is_disabled(), taken);
      EXPECT_EQ(Span::current().id(), id);
      std::optional<Span> child(OSK_INFO_SPAN("t", "inner", ()));
      EXPECT_EQ(child->node()->parent_id(), id);
      if (last != Last::Child) child.reset();
      if (last != Last::Guard) entered.reset();
      if (last != Last::Handle) span.reset();
      EXPECT_EQ(Span::current().id(), last == Last::Guard ? id : 0u);
      // Only a handle the guard took holds nothing.
      const bool outer_closed = taken && last == Last::Handle;
      EXPECT_EQ(capture.closed_spans().size(),
                (last == Last::Child ? 0u : 1u) + (outer_closed ? 1u : 0u));
      child.reset();
      entered.reset();
      span.reset();
      const auto spans = capture.closed_spans();
      ASSERT_EQ(spans.size(), 2u);
      EXPECT_EQ(spans[0].name, "inner");
      EXPECT_EQ(spans[1].name, "outer");
      EXPECT_EQ(Span::current().id(), 0u);
    }
  }
}

class EventInsideCallback final : public Layer {
 public:
  void on_event(const Event&) override {
    ++seen;
    OSK_ERROR("t", "from inside a layer");
  }
  int seen = 0;
};

TEST(Events, AnEventEmittedInsideALayerCallbackReachesNoLayer) {
  auto layer = std::make_shared<EventInsideCallback>();
  ScopedDispatch dispatch(Collector::create({Collector::Slot{layer, nullptr}}).value());
  OSK_INFO("t", "outside");
  EXPECT_EQ(layer->seen, 1);
}

TEST(ThreadNames, FullForSpansAndFifteenBytesForTheSystem) {
  EXPECT_EQ(os_thread_name("oskavel-runtime-io-thread-1"), "oskavel-runtime");
  EXPECT_EQ(os_thread_name("short"), "short");
  // "é" is two bytes: it is left out whole rather than cut.
  EXPECT_EQ(os_thread_name("abcdefghijklmné"), "abcdefghijklmn");
  std::thread t([] {
    EXPECT_EQ(*current_thread_name(), "");
    set_current_thread_name("Runtime-0-commit-thread");
    EXPECT_EQ(*current_thread_name(), "Runtime-0-commit-thread");
    char os[32] = {};
    pthread_getname_np(pthread_self(), os, sizeof os);
    EXPECT_STREQ(os, "Runtime-0-commi");
  });
  t.join();
}

// A span keeps the name its thread had when the span was made: through a
// rename, and after the thread has ended.
TEST(ThreadNames, ASpanKeepsTheNameItsThreadHadWhenItWasMade) {
  struct KeepsNames : Layer {
    void on_close(SpanNode& span) override { names.push_back(span.thread_name); }
    std::vector<std::shared_ptr<const std::string>> names;
  };
  auto layer = std::make_shared<KeepsNames>();
  ProcessScopedDispatch dispatch(Collector::create({Collector::Slot{layer, nullptr}}).value());
  const std::string first = "a worker with its first long name";
  const std::string second = "the same worker under a second long name";
  std::thread([&] {
    set_current_thread_name(first);
    { Span s = OSK_INFO_SPAN("t", "a", ()); }
    Span kept = OSK_INFO_SPAN("t", "b", ());
    set_current_thread_name(second);
    kept = Span();
    { Span s = OSK_INFO_SPAN("t", "c", ()); }
  }).join();
  // Texts made now may take the memory of what the thread let go.
  const std::vector<std::string> filler(64, std::string(48, 'y'));
  ASSERT_EQ(layer->names.size(), 3u);
  EXPECT_EQ(*layer->names[0], first);
  EXPECT_EQ(*layer->names[1], first);
  EXPECT_EQ(*layer->names[2], second);
}

TEST(ThreadNumbers, AreNeverReused) {
  std::set<std::uint64_t> numbers{current_thread_number()};
  for (int i = 0; i < 4; ++i) {
    std::thread t([&] { numbers.insert(current_thread_number()); });
    t.join();
  }
  EXPECT_EQ(numbers.size(), 5u);
}

// Runs its task when the thread ends.
struct AtThreadEnd {
  std::function<void()> task;
  ~AtThreadEnd() {
    if (task) task();
  }
};

// A thread-local made before the thread's first span is destroyed after the
// tracing core's own per-thread record: spans made, entered and closed in its
// destructor still nest and reach the layer, and the thread keeps its number.
TEST(ThreadState, SpansMadeAfterTheThreadsRecordEndedStillNest) {
  auto capture = ScopedCapture::all_threads();
  std::uint64_t number = 0;
  std::uint64_t late_number = 0;
  std::thread([&] {
    thread_local AtThreadEnd at_end;
    at_end.task = [&] {
      late_number = current_thread_number();
      Span outer = OSK_INFO_SPAN("t", "late outer", ());
      auto entered = outer.enter();
      Span inner = OSK_INFO_SPAN("t", "late inner", ());
    };
    number = current_thread_number();
    Span early = OSK_INFO_SPAN("t", "early", ());
    auto entered = early.enter();
  }).join();
  const auto spans = capture->closed_spans();
  ASSERT_EQ(spans.size(), 3u);
  EXPECT_EQ(spans[0].name, "early");
  EXPECT_EQ(spans[1].name, "late inner");
  EXPECT_EQ(spans[2].name, "late outer");
  EXPECT_EQ(spans[1].parent_id, spans[2].id);
  EXPECT_EQ(spans[2].parent_id, 0u);
  EXPECT_EQ(late_number, number);
}

std::string quoted_upper(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}
std::string sender(std::uint64_t n) {
  return fmt::format("Sender {{ len: {} }}", n);
}
std::string range(std::uint64_t base, std::uint64_t limit) {
  return fmt::format("Range {{ base: {}, limit: {} }}", base, limit);
}

// A text reads and compares the same whether a string, a literal or a
// deferred writer holds it; only quoted against bare texts differ.
TEST(FieldValues, TextsReadTheSameWhateverHoldsThem) {
  const auto subject = std::make_shared<const std::string>("a\"b");
  struct Case {
    FieldValue value;
    std::string text, log;
    bool held;
  };
  const Case cases[] = {
      {to_field_value(std::string("A\"B")), "A\"B", R"("A\"B")", true},
      {to_field_value(StaticText("A\"B")), "A\"B", R"("A\"B")", true},
      {to_field_value(deferred<quoted_upper>(subject, *subject)), "A\"B", R"("A\"B")", false},
      {to_field_value(DisplayText{"A\"B"}), "A\"B", "A\"B", true},
      {to_field_value(deferred<quoted_upper>(subject, *subject, 0, true)), "A\"B", "A\"B", false},
      {to_field_value(deferred_number<sender>(3, true)), "Sender { len: 3 }", "Sender { len: 3 }",
       false},
      // Both numbers whole, the top bit of each too.
      {to_field_value(deferred_numbers<range>(~std::uint64_t{0} - 1, std::uint64_t{1} << 63)),
       "Range { base: 18446744073709551614, limit: 9223372036854775808 }",
       R"("Range { base: 18446744073709551614, limit: 9223372036854775808 }")", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.value.text(), c.text);
    EXPECT_EQ(c.value.log_text(), c.log);
    EXPECT_EQ(c.value.held_text().has_value(), c.held);
    if (c.held) {
      EXPECT_EQ(*c.value.held_text(), c.text);
    }
  }
  // Quoted texts equal each other, bare texts each other, never across.
  EXPECT_EQ(cases[0].value, cases[1].value);
  EXPECT_EQ(cases[1].value, cases[2].value);
  EXPECT_EQ(cases[3].value, cases[4].value);
  EXPECT_NE(cases[0].value, cases[3].value);
  EXPECT_NE(cases[2].value, cases[4].value);
  EXPECT_NE(to_field_value(StaticText("1")), to_field_value(1));
  // Other kinds keep their own comparison: the kind counts, then the value.
  EXPECT_NE(to_field_value(1), to_field_value(1u));
  EXPECT_EQ(to_field_value(0.0), to_field_value(-0.0));
  EXPECT_NE(to_field_value(2), to_field_value(3));
}

// A value of each kind a field holds, the last a deferred text of `subject`.
std::vector<FieldValue> one_of_each_kind(const std::shared_ptr<const std::string>& subject) {
  return {
      to_field_value(true),
      to_field_value(-5),
      to_field_value(7u),
      to_field_value((u128{1} << 100) + 3),
      to_field_value(2.5),
      to_field_value(std::string(40, 's')),
      to_field_value(DisplayText{"display"}),
      to_field_value(StaticText("static")),
      to_field_value(deferred<quoted_upper>(subject, *subject)),
  };
}

// Every kind of value comes out of a move, a copy and an assignment as it
// went in, of its own kind; a moved deferred text hands its subject on
// instead of sharing it.
TEST(FieldValues, KeepTheirKindAndValueWhenMovedOrCopied) {
  const auto subject = std::make_shared<const std::string>("x");
  std::vector<FieldValue> values = one_of_each_kind(subject);
  // A narrow integer, a message and the empty value besides (the deferred
  // text stays at 9).
  values.insert(values.begin() + 2, to_field_value(static_cast<std::int8_t>(-7)));
  values.push_back(FieldValue::display("message"));
  values.push_back(FieldValue());
  for (const FieldValue& value : values) {
    SCOPED_TRACE(value.log_text());
    FieldValue source = value;
    EXPECT_EQ(source.storage().index(), value.storage().index());
    FieldValue moved = std::move(source);
    EXPECT_EQ(moved, value);
    EXPECT_EQ(moved.storage().index(), value.storage().index());
    FieldValue assigned = to_field_value(0);
    assigned = moved;
    EXPECT_EQ(assigned, value);
    assigned = to_field_value(0);
    assigned = std::move(moved);
    EXPECT_EQ(assigned.storage().index(), value.storage().index());
    EXPECT_EQ(assigned.text(), value.text());
  }
  // The array, `values`' deferred text and its moves' last holder.
  const long held = subject.use_count();
  FieldValue copy = values[9];
  EXPECT_EQ(subject.use_count(), held + 1);
  FieldValue moved = std::move(copy);
  EXPECT_EQ(subject.use_count(), held + 1);
  // Fields keep their values when their list grows.
  std::vector<Field> fields;
  for (const FieldValue& value : values) fields.push_back(Field{"f", value});
  for (std::size_t i = 0; i < std::size(values); ++i) EXPECT_EQ(fields[i].value, values[i]) << i;
  // What a value keeps goes with its last copy, however the copies were made,
  // and only then.
  EXPECT_EQ(subject.use_count(), held + 2);
  {
    FieldValue a = values[9];
    FieldValue b = std::move(a);
    FieldValue c = b;
    FieldValue d = to_field_value(1);
    d = c;
    EXPECT_EQ(subject.use_count(), held + 5);
  }
  EXPECT_EQ(subject.use_count(), held + 2);
  fields.clear();
  EXPECT_EQ(subject.use_count(), held + 1);
}

// A span's fields read back as they were given and recorded, of their own
// kind, in their order: more than the node holds in its own lines, each
// kind replaced by another (a number or static text, held in the field
// itself, by a text held beside the fields and back).
TEST(SpanNodes, FieldsKeepTheirKindValueAndOrderWhenRecordedOver) {
  const auto subject = std::make_shared<const std::string>("x");
  const std::vector<FieldValue> kinds = one_of_each_kind(subject);
  static const std::string_view names[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i"};
  std::vector<FieldValue> given(std::begin(kinds), std::end(kinds));
  SpanNode* node = make_span_node();
  node->assign_fields(names, given);
  std::vector<Field> want;
  for (std::size_t i = 0; i < std::size(kinds); ++i) want.push_back(Field{names[i], kinds[i]});
  const auto expect_fields = [&](const char* when) {
    SCOPED_TRACE(when);
    const std::vector<Field> got = node->fields();
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].name, want[i].name);
      EXPECT_EQ(got[i].value.storage().index(), want[i].value.storage().index()) << i;
      EXPECT_EQ(got[i].value, want[i].value) << i;
    }
  };
  expect_fields("given");
  // Each field takes the next kind, twice round (a new name joins the end).
  for (std::size_t round = 1; round <= 2; ++round) {
    for (std::size_t i = 0; i < std::size(kinds); ++i) {
      const FieldValue& value = kinds[(i + round) % std::size(kinds)];
      node->record(names[i], value);
      want[i].value = value;
    }
    expect_fields("recorded over");
  }
  node->record("j", to_field_value(StaticText("new")));
  want.push_back(Field{"j", to_field_value(StaticText("new"))});
  expect_fields("recorded anew");
  let_go(node);
}

}  // namespace
}  // namespace oskavel_telemetry

namespace oskavel_telemetry {
namespace {

TEST(RunTimeTargets, GetOneCallsitePerLevelAndTarget) {
  EXPECT_FALSE(log_enabled(Level::Info, "rt::a"));
  ScopedCapture capture;
  for (const char* target : {"rt::a", "rt::b", "rt::a"}) log_event(Level::Warn, target, "m");
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].target, "rt::b");
  EXPECT_EQ(events[2].level, Level::Warn);
  EXPECT_EQ(events[2].message, "m");
  EXPECT_TRUE(log_enabled(Level::Trace, "rt::a"));
}

TEST(RunTimeTargets, ATargetIsItsTextNotItsAddress) {
  ScopedCapture capture;
  // One buffer, its text changed in place between events: each event has
  // the text the buffer holds then, at each level.
  std::string target = "rt::c";
  for (const char* text : {"rt::c", "rt::d", "rt::c", "rt::e"}) {
    target.replace(0, target.size(), text);
    log_event(Level::Warn, target, text);
    log_event(Level::Error, target, text);
  }
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 8u);
  for (const auto& e : events) EXPECT_EQ(e.target, e.message);
  EXPECT_EQ(events[3].level, Level::Error);
  EXPECT_EQ(events[3].target, "rt::d");
}

}  // namespace
}  // namespace oskavel_telemetry

namespace oskavel_telemetry {
namespace {

TEST(Capture, AllThreadsSeesOtherThreadsUnlessTheyHaveTheirOwn) {
  auto capture = ScopedCapture::all_threads();
  std::thread([] { OSK_WARN("t", "from a worker"); }).join();
  std::thread([] {
    ScopedCapture own;
    OSK_WARN("t", "kept by the worker");
  }).join();
  const auto events = capture->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "from a worker");
}

std::string same_text(const std::string& s) {
  return s;
}

// The state a fresh node has: what a recycled one must look like again.
void expect_fresh(const SpanNode& node) {
  EXPECT_EQ(node.metadata, nullptr);
  EXPECT_EQ(node.id, 0u);
  EXPECT_EQ(node.parent, nullptr);
  EXPECT_EQ(node.parent_id(), 0u);
  EXPECT_EQ(node.thread_name, nullptr);
  EXPECT_EQ(node.slot_rejections, 0u);
  EXPECT_EQ(node.dynamic_filter_map, 0u);
  EXPECT_TRUE(node.target_layers == kAllTargetLayers);
  EXPECT_EQ(node.refs.load(), 1u);
  EXPECT_EQ(node.holds.load(), 1u);
  EXPECT_EQ(node.closed_at, SystemTime{});
  EXPECT_TRUE(node.tells_enter_exit);
  EXPECT_EQ(node.field_count(), 0u);
  EXPECT_TRUE(node.follows().empty());
  EXPECT_FALSE(node.explicit_end().has_value());
}

// Takes nodes on this thread until `wanted` comes back (at most `limit`),
// then lets them all go; true when it came back.
bool comes_back(const SpanNode* wanted, int limit) {
  std::vector<SpanNode*> made;
  bool found = false;
  for (int i = 0; i < limit && !found; ++i) {
    made.push_back(make_span_node());
    if (made.back() == wanted) {
      found = true;
      expect_fresh(*made.back());
    }
  }
  for (SpanNode* node : made) let_go(node);
  return found;
}

// Where the field that keeps a subject alive comes from.
enum class Given { AtCreation, Recorded, Replacing };

void node_let_go_elsewhere(Given given) {
  static const std::string_view names[] = {"task", "n"};
  auto subject = std::make_shared<const std::string>("a graph");
  const std::weak_ptr<const std::string> watched = subject;
  SpanNode* node = make_span_node();
  node->id = 42;
  node->parent_span_id = 7;
  node->thread_name = std::make_shared<const std::string>("worker");
  node->slot_rejections = 3;
  node->target_layers = 1;
  node->closed_at = std::chrono::system_clock::now();
  node->tells_enter_exit = false;
  node->holds.fetch_add(1);  // an export layer keeps it past its close
  const std::string& text = *subject;
  FieldValue kept = to_field_value(deferred<same_text>(std::move(subject), text));
  FieldValue values[] = {given == Given::AtCreation ? std::move(kept) : to_field_value(3),
                         to_field_value(1)};
  node->assign_fields(names, values);
  if (given != Given::AtCreation)
    node->record(given == Given::Recorded ? "later" : "task", std::move(kept));
  node->add_follows(5);
  node->set_end(std::chrono::system_clock::now());
  let_go(node);  // the closing thread's hold
  EXPECT_FALSE(watched.expired());
  std::thread([node] { let_go(node); }).join();
  EXPECT_TRUE(watched.expired());
  EXPECT_TRUE(comes_back(node, 20000));
}

// A node let go on another thread (as the export thread lets spans go) goes
// back to the thread that made it, as fresh as a new one, and what its
// fields kept alive is released when it is let go: a field it was made with,
// one recorded later, or one that replaced a recorded value.
TEST(SpanNodes, ANodeLetGoElsewhereComesBackFreshToItsThread) {
  for (const Given given : {Given::AtCreation, Given::Recorded, Given::Replacing}) {
    SCOPED_TRACE(static_cast<int>(given));
    node_let_go_elsewhere(given);
  }
}

// An export batch mixes spans of several threads: letting the batch go
// returns each spent node to the thread that made it, fresh, and leaves a
// node another holder still reads until that holder lets go too.
TEST(SpanNodes, ABatchLetGoTogetherReturnsEachNodeToItsOwnThread) {
  constexpr int kThreads = 2;
  // Thread t's nodes, made in runs of different lengths so that the batch
  // below changes pools inside runs and at their ends.
  std::vector<SpanNode*> made[kThreads];
  std::promise<void> let_gone;
  std::shared_future<void> gone = let_gone.get_future().share();
  std::vector<std::promise<void>> ready(kThreads);
  // One thread looks at a time, the last first: a node sent to another
  // thread's pool would come home only after that thread took it.
  std::vector<std::promise<void>> looked(kThreads);
  bool back[kThreads][8] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 8; ++i) made[t].push_back(make_span_node());
      ready[t].set_value();
      gone.wait();
      if (t + 1 < kThreads) looked[t + 1].get_future().wait();
      for (int i = 0; i < 8; ++i) back[t][i] = comes_back(made[t][i], 20000);
      looked[t].set_value();
    });
  }
  for (auto& r : ready) r.get_future().wait();
  SpanNode* held = made[1][3];
  held->holds.fetch_add(1);  // a second export layer still reads it
  const int order[][2] = {{0, 0}, {0, 1}, {1, 0}, {0, 2}, {1, 1}, {1, 2}, {1, 3}, {0, 3},
                          {0, 4}, {0, 5}, {1, 4}, {0, 6}, {1, 5}, {1, 6}, {1, 7}, {0, 7}};
  std::vector<SpanNode*> batch;
  for (const auto& [t, i] : order) batch.push_back(made[t][i]);
  let_go_all(batch);
  EXPECT_EQ(held->holds.load(), 1u);
  let_go(held);
  let_gone.set_value();
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(back[t][i]) << "thread " << t << " node " << i;
}

// Nodes let go elsewhere, in one batch or several, come back as this
// thread's spares, counted; after a burst the pool keeps what a thread keeps
// (4096 nodes), the last let go among them, and frees the rest.
TEST(SpanNodes, ReturnedNodesAreCountedAndABurstIsCutBack) {
  constexpr std::size_t kKept = 4096;
  const struct {
    std::size_t nodes;
    std::size_t batches;
  } cases[] = {{1, 1}, {100, 1}, {100, 3}, {kKept, 1}, {kKept + 1, 1}, {6000, 1}, {6000, 7}};
  for (const auto& c : cases) {
    std::thread([&] {
      // A new thread may take over an ended one's pool, spares and all.
      std::vector<SpanNode*> drained;
      while (spare_node_count() > 0) drained.push_back(make_span_node());
      std::vector<SpanNode*> made;
      for (std::size_t i = 0; i < c.nodes; ++i) made.push_back(make_span_node());
      std::thread([&] {
        const std::size_t per = (c.nodes + c.batches - 1) / c.batches;
        for (std::size_t at = 0; at < c.nodes; at += per)
          let_go_all(std::span<SpanNode* const>(made).subspan(at, std::min(per, c.nodes - at)));
      }).join();
      EXPECT_EQ(spare_node_count(), c.nodes) << c.nodes << " in " << c.batches;
      SpanNode* taken = make_span_node();
      EXPECT_EQ(spare_node_count(), std::min(c.nodes, kKept) - 1) << c.nodes << " in " << c.batches;
      // What is kept is what was let go: the spares are taken without a new node.
      const std::unordered_set<SpanNode*> returned(made.begin(), made.end());
      bool all_returned = true;
      std::vector<SpanNode*> spares{taken};
      while (spare_node_count() > 0) spares.push_back(make_span_node());
      for (SpanNode* node : spares) all_returned = all_returned && returned.contains(node);
      EXPECT_TRUE(all_returned) << c.nodes << " in " << c.batches;
      EXPECT_EQ(spares.size(), std::min(c.nodes, kKept));
      // The node let go last is kept (the freed ones are those let go first).
      EXPECT_NE(std::ranges::find(spares, made.back()), spares.end()) << c.nodes;
      let_go_all(spares);
      let_go_all(drained);
    }).join();
  }
}

// A node let go on another thread with more fields than it holds in place,
// owned texts among them, and spans it follows, comes back with none of
// them: the next span made from it holds its own fields alone.
TEST(SpanNodes, ANodeLetGoElsewhereBringsBackNoneOfItsValues) {
  static const std::string_view names[] = {"a", "b", "c", "d", "e", "f", "g", "h"};
  std::thread([] {
    std::vector<SpanNode*> drained;
    while (spare_node_count() > 0) drained.push_back(make_span_node());
    SpanNode* node = make_span_node();
    std::vector<FieldValue> values;
    for (int i = 0; i < 8; ++i)
      values.push_back(i % 2 == 0 ? to_field_value(std::string(40, 'x')) : to_field_value(i));
    node->assign_fields(names, values);
    node->add_follows(5);
    std::thread([node] { let_go(node); }).join();
    SpanNode* again = make_span_node();
    ASSERT_EQ(again, node);
    expect_fresh(*again);
    EXPECT_FALSE(again->has_other_fields());
    FieldValue fewer[] = {to_field_value(std::string("own")), to_field_value(2)};
    again->assign_fields(std::span(names).first(2), fewer);
    const std::vector<Field> fields = again->fields();
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[0].name, "a");
    EXPECT_EQ(fields[0].value, to_field_value(std::string("own")));
    EXPECT_EQ(fields[1].value, to_field_value(2));
    let_go(again);
    let_go_all(drained);
  }).join();
}

// Taking the last spare let go on a thread takes the nodes returned to it
// from elsewhere by then, unless it holds such nodes still; nodes returned
// after that are taken later: every one comes back, counted, and no new
// node is made meanwhile.
TEST(SpanNodes, NodesReturnedAroundTheLastOwnSpareAllComeBack) {
  std::thread([] {
    std::vector<SpanNode*> drained;
    while (spare_node_count() > 0) drained.push_back(make_span_node());
    std::vector<SpanNode*> own, before, after;
    for (int i = 0; i < 2; ++i) own.push_back(make_span_node());
    for (int i = 0; i < 3; ++i) before.push_back(make_span_node());
    for (int i = 0; i < 3; ++i) after.push_back(make_span_node());
    detail::ThreadState& state = detail::thread_state();
    for (SpanNode* node : own) let_go(node, state);
    std::thread([&] { let_go_all(before); }).join();
    EXPECT_EQ(spare_node_count(), 5u);
    // The second is the last own spare: the three returned are taken in.
    for (SpanNode*& node : own) node = make_span_node();
    SpanNode* first_returned = make_span_node();
    EXPECT_EQ(std::ranges::count(before, first_returned), 1);
    EXPECT_EQ(spare_node_count(), 2u);
    // Its last own spare again, while two returned ones wait.
    let_go(own.back(), state);
    std::thread([&] { let_go_all(after); }).join();
    EXPECT_EQ(spare_node_count(), 6u);
    EXPECT_EQ(make_span_node(), own.back());
    std::unordered_set<SpanNode*> returned(before.begin(), before.end());
    returned.insert(after.begin(), after.end());
    returned.erase(first_returned);
    std::vector<SpanNode*> taken{first_returned};
    for (std::size_t i = 0; i < 5; ++i) {
      SpanNode* node = make_span_node();
      EXPECT_EQ(returned.erase(node), 1u);
      taken.push_back(node);
    }
    EXPECT_EQ(spare_node_count(), 0u);
    let_go_all(taken);
    let_go_all(own);
    let_go_all(drained);
  }).join();
}

// A node that outlives the thread that made it is let go safely and serves
// a later thread.
TEST(SpanNodes, ANodeOutlivingItsThreadServesALaterThread) {
  SpanNode* node = nullptr;
  std::thread([&] { node = make_span_node(); }).join();
  let_go(node);
  bool found = false;
  std::thread([&] { found = comes_back(node, 20000); }).join();
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace oskavel_telemetry

// The dynamic layer registry: ids, filters, "target_layers", the enabled walk,
// filtered layers, pausing, type queries and installation.
#include <gtest/gtest.h>

#include "npu-utils/src/invariant.h"

#include "oskavel-telemetry/src/capture.h"
#include "oskavel-telemetry/src/collector.h"
#include "oskavel-telemetry/src/dynamic_registry/filter_state.h"
#include "oskavel-telemetry/src/dynamic_registry/filtered.h"
#include "oskavel-telemetry/src/dynamic_registry/registry.h"
#include "oskavel-telemetry/src/tracing.h"

namespace oskavel_telemetry {
namespace {

using dynamic_registry::Filtered;

// Records the callbacks it gets, as "kind:name" texts.
class RecordingLayer : public Layer {
 public:
  explicit RecordingLayer(bool answer = true) : answer_(answer) {}
  bool enabled(const Metadata&) override {
    ++asked;
    return answer_;
  }
  void on_new_span(SpanNode& s) override { log.push_back("new:" + name(s)); }
  void on_enter(SpanNode& s) override { log.push_back("enter:" + name(s)); }
  void on_exit(SpanNode& s) override { log.push_back("exit:" + name(s)); }
  void on_close(SpanNode& s) override { log.push_back("close:" + name(s)); }
  void on_record(SpanNode& s, std::string_view, const FieldValue&) override {
    log.push_back("record:" + name(s));
  }
  void on_event(const Event& e) override { log.push_back("event:" + e.values[0].text()); }
  void on_follows_from(SpanNode& s, SpanNode& cause) override {
    log.push_back("follows:" + name(s) + "<-" + name(cause));
  }
  std::atomic<bool>* recording_switch() override { return &recording; }

  std::vector<std::string> log;
  int asked = 0;
  std::atomic<bool> recording{true};

 private:
  static std::string name(const SpanNode& s) { return std::string(s.metadata->name); }
  bool answer_;
};

// Registers two filters when added.
class TwoFilterLayer : public Layer {
 public:
  npu_utils::Result<void> on_register_dynamic(DynamicRegistry& r, LayerId id) override {
    first = TRY(r.register_filter(id));
    second = TRY(r.register_filter(id));
    return {};
  }
  std::uint64_t first = 0, second = 0;
};

struct Registry {
  std::shared_ptr<DynamicRegistry> registry = DynamicRegistry::create();
  ScopedDispatch dispatch{Collector::create({Collector::Slot{registry, nullptr}}).value()};
};

TEST(DynamicRegistryIds, AReleasedIdIsHandedOutFirstAndTheLimitLeavesTheRegistryUnchanged) {
  Registry r;
  std::vector<std::shared_ptr<Layer>> layers;
  for (int i = 0; i < 128; ++i) {
    auto id = r.registry->add_layer(std::make_shared<RecordingLayer>());
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(*id, static_cast<LayerId>(i));
  }
  const auto full = r.registry->add_layer(std::make_shared<RecordingLayer>());
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().to_string(), "assertion failed: layer_id.0 < MAX_NUM_DYNAMIC_LAYERS");
  EXPECT_EQ(r.registry->layer_count(), 128u);
  ASSERT_TRUE(r.registry->remove_layer(5).has_value());
  ASSERT_TRUE(r.registry->remove_layer(9).has_value());
  EXPECT_EQ(r.registry->add_layer(std::make_shared<RecordingLayer>()).value(), 9u);
  EXPECT_EQ(r.registry->add_layer(std::make_shared<RecordingLayer>()).value(), 5u);
  EXPECT_FALSE(r.registry->remove_layer(200).has_value());
}

TEST(DynamicRegistryFilters, IdsAreBitsReleasedWithTheirLayerAndReusedHigherFirst) {
  Registry r;
  auto a = std::make_shared<TwoFilterLayer>();
  const LayerId id = r.registry->add_layer(a).value();
  EXPECT_EQ(a->first, 1u);
  EXPECT_EQ(a->second, 2u);
  ASSERT_TRUE(r.registry->remove_layer(id).has_value());
  auto b = std::make_shared<TwoFilterLayer>();
  (void)r.registry->add_layer(b).value();
  EXPECT_EQ(b->first, 2u);  // released last, handed out first
  EXPECT_EQ(b->second, 1u);
}

TEST(DynamicRegistryFilters, TheSixtyFifthFilterIsRefusedAndChangesNothing) {
  Registry r;
  for (int i = 0; i < 64; ++i)
    ASSERT_TRUE(
        r.registry->add_layer(Filtered::telemetry_target(std::make_shared<RecordingLayer>())));
  const auto refused =
      r.registry->add_layer(Filtered::telemetry_target(std::make_shared<RecordingLayer>()));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "filter IDs should not be greater than 64");
  EXPECT_EQ(r.registry->layer_count(), 64u);
  // The layer id was not used up either.
  EXPECT_EQ(r.registry->add_layer(std::make_shared<RecordingLayer>()).value(), 64u);
}

TEST(FilterBits, LimitsAndSteps) {
  EXPECT_EQ(dynamic_registry::filter_bit(0).value(), 1u);
  EXPECT_EQ(dynamic_registry::filter_bit(63).value(), std::uint64_t{1} << 63);
  EXPECT_EQ(dynamic_registry::filter_bit(64).error().to_string(),
            "filter IDs should not be greater than 64");
  EXPECT_EQ(dynamic_registry::next_filter_bit(4).value(), 8u);
  EXPECT_FALSE(dynamic_registry::next_filter_bit(std::uint64_t{1} << 63).has_value());
  EXPECT_TRUE(dynamic_registry::TargetLayerSet::contains(u128{1} << 127, 127));
  EXPECT_THROW((void)dynamic_registry::TargetLayerSet::contains(kAllTargetLayers, 128),
               npu_utils::InvariantViolation);
}

TEST(InterestAccumulation, Table) {
  using I = Interest;
  const std::tuple<std::optional<I>, I, I> cases[] = {
      {std::nullopt, I::Never, I::Never},  {std::nullopt, I::Always, I::Always},
      {I::Always, I::Never, I::Sometimes}, {I::Always, I::Sometimes, I::Sometimes},
      {I::Always, I::Always, I::Always},   {I::Sometimes, I::Always, I::Sometimes},
      {I::Never, I::Always, I::Never},     {I::Never, I::Sometimes, I::Never},
  };
  for (const auto& [current, next, result] : cases)
    EXPECT_EQ(dynamic_registry::accumulate_interest(current, next), result);
}

TEST(TargetLayers, AnEventOrSpanReachesOnlyTheLayersItNames) {
  Registry r;
  std::vector<std::shared_ptr<RecordingLayer>> layers;
  for (int i = 0; i < 3; ++i) {
    layers.push_back(std::make_shared<RecordingLayer>());
    (void)r.registry->add_layer(layers.back()).value();
  }
  OSK_EVENT(Level::Info, "t", (("target_layers", std::uint64_t{1})), "one");
  OSK_INFO("t", "all");
  OSK_EVENT(Level::Info, "t", (("target_layers", std::int64_t{1})), "signed");
  {
    Span s = OSK_INFO_SPAN("t", "s", (("target_layers", std::uint64_t{5})));
    Entered e = s.enter();
    s.record("x", 1);
  }
  // Made on the node the span before had: it names no layers, so reaches all.
  {
    Span u = OSK_INFO_SPAN("t", "u", ());
  }
  const std::vector<std::string> all_span{"new:s", "enter:s", "record:s", "exit:s", "close:s"};
  std::vector<std::string> expected0{"event:one", "event:all", "event:signed"};
  expected0.insert(expected0.end(), all_span.begin(), all_span.end());
  expected0.insert(expected0.end(), {"new:u", "close:u"});
  EXPECT_EQ(layers[0]->log, expected0);
  EXPECT_EQ(layers[1]->log,
            (std::vector<std::string>{"event:all", "event:signed", "new:u", "close:u"}));
  std::vector<std::string> expected2{"event:all", "event:signed"};
  expected2.insert(expected2.end(), all_span.begin(), all_span.end());
  expected2.insert(expected2.end(), {"new:u", "close:u"});
  EXPECT_EQ(layers[2]->log, expected2);
}

// A follows-from reaches the layers of the span that follows, whatever the
// other span names.
TEST(TargetLayers, AFollowsFromReachesTheLayersOfTheFirstSpanOnly) {
  Registry r;
  std::vector<std::shared_ptr<RecordingLayer>> layers;
  for (int i = 0; i < 3; ++i) {
    layers.push_back(std::make_shared<RecordingLayer>());
    (void)r.registry->add_layer(layers.back()).value();
  }
  {
    Span a = OSK_INFO_SPAN("t", "a", (("target_layers", std::uint64_t{1})));
    Span b = OSK_INFO_SPAN("t", "b", (("target_layers", std::uint64_t{4})));
    Span all = OSK_INFO_SPAN("t", "all", ());
    b.follows_from(a);
    a.follows_from(b);
    all.follows_from(a);
  }
  EXPECT_EQ(layers[0]->log, (std::vector<std::string>{"new:a", "new:all", "follows:a<-b",
                                                      "follows:all<-a", "close:all", "close:a"}));
  EXPECT_EQ(layers[1]->log, (std::vector<std::string>{"new:all", "follows:all<-a", "close:all"}));
  EXPECT_EQ(layers[2]->log, (std::vector<std::string>{"new:b", "new:all", "follows:b<-a",
                                                      "follows:all<-a", "close:all", "close:b"}));
}

TEST(TargetLayers, ASecondValueIsAnInvariantStop) {
  const std::string_view names[] = {"target_layers", "target_layers"};
  const FieldValue values[] = {to_field_value(std::uint64_t{1}), to_field_value(std::uint64_t{2})};
  try {
    (void)dynamic_registry::target_layers_of(names, values);
    FAIL();
  } catch (const npu_utils::InvariantViolation& e) {
    EXPECT_STREQ(e.what(), "assertion failed: self.filter.replace(value as u128).is_none()");
  }
}

// The span macros say whether a callsite names "target_layers"; a callsite
// made by hand does not, and its field names are looked through: both reach
// the same layers.
TEST(TargetLayers, ACallsiteThatDoesNotSayIsLookedThrough) {
  static constexpr std::string_view named[] = {"a", "target_layers"};
  static constexpr std::string_view unnamed[] = {"a", "b"};
  static constinit Callsite by_hand_named{
      Metadata{"named", "t", Level::Info, Kind::Span, named, "", 0}};
  static constinit Callsite by_hand_unnamed{
      Metadata{"unnamed", "t", Level::Info, Kind::Span, unnamed, "", 0}};
  Registry r;
  auto first = std::make_shared<RecordingLayer>();
  auto second = std::make_shared<RecordingLayer>();
  (void)r.registry->add_layer(first).value();
  (void)r.registry->add_layer(second).value();
  for (Callsite* callsite : {&by_hand_named, &by_hand_unnamed}) {
    FieldValue values[] = {to_field_value(1), to_field_value(std::uint64_t{2})};
    Span s = new_span(*callsite, values, SpanOptions{});
    EXPECT_FALSE(s.is_disabled());
  }
  {
    Span s = OSK_INFO_SPAN("t", "macro_named", (("a", 1), ("target_layers", std::uint64_t{2})));
    Span u = OSK_INFO_SPAN("t", "macro_unnamed", (("a", 1), ("b", 2)));
    EXPECT_EQ(s.node()->metadata->target_layers_field, TargetLayersField::Present);
    EXPECT_EQ(u.node()->metadata->target_layers_field, TargetLayersField::Absent);
  }
  EXPECT_EQ(first->log, (std::vector<std::string>{"new:unnamed", "close:unnamed",
                                                  "new:macro_unnamed", "close:macro_unnamed"}));
  EXPECT_EQ(second->log,
            (std::vector<std::string>{"new:named", "close:named", "new:unnamed", "close:unnamed",
                                      "new:macro_named", "new:macro_unnamed", "close:macro_unnamed",
                                      "close:macro_named"}));
}

TEST(EnabledWalk, TheFirstNoStopsTheWalkAndClearsTheMap) {
  Registry r;
  auto no = std::make_shared<RecordingLayer>(false);
  auto yes = std::make_shared<RecordingLayer>(true);
  (void)r.registry->add_layer(no).value();
  (void)r.registry->add_layer(yes).value();
  dynamic_registry::thread_enabled_map() = 0xF0;
  OSK_INFO("t", "x");
  EXPECT_EQ(no->asked, 1);
  EXPECT_EQ(yes->asked, 0);
  EXPECT_TRUE(no->log.empty());
  EXPECT_TRUE(yes->log.empty());
  EXPECT_EQ(dynamic_registry::thread_enabled_map(), 0u);
}

TEST(EnabledWalk, WithNoLayersNothingIsBuilt) {
  Registry r;
  int evaluated = 0;
  OSK_EVENT(Level::Trace, "telemetry", (("v", ++evaluated)), "x");
  // Under a thread-scoped dispatcher every callsite is asked: the registry says yes.
  EXPECT_EQ(evaluated, 1);
  EXPECT_EQ(r.registry->register_callsite(
                Metadata{"x", "telemetry", Level::Trace, Kind::Event, {}, {}, 0}),
            Interest::Never);
}

TEST(FilteredLayers, SeeOnlyWhatTheirFilterAcceptsWhileOthersSeeEverything) {
  Registry r;
  auto inner = std::make_shared<RecordingLayer>();
  auto plain = std::make_shared<RecordingLayer>();
  (void)r.registry->add_layer(Filtered::telemetry_target(inner)).value();
  (void)r.registry->add_layer(plain).value();
  OSK_TRACE("telemetry", "hint");
  OSK_DEBUG("ziv_ide::quantization::convolution", "conv");
  {
    Span refused = OSK_INFO_SPAN("other", "refused", ());
    EXPECT_EQ(dynamic_registry::thread_enabled_map(), 0u);  // the decision was consumed
    Span taken = OSK_TRACE_SPAN("telemetry", "taken", ());
  }
  EXPECT_EQ(inner->log, (std::vector<std::string>{"event:hint", "new:taken", "close:taken"}));
  EXPECT_EQ(plain->log, (std::vector<std::string>{"event:hint", "event:conv", "new:refused",
                                                  "new:taken", "close:taken", "close:refused"}));
}

TEST(FilteredLayers, APausedLayerGetsNothingAndPauseResumeAnswerThePreviousState) {
  Registry r;
  auto inner = std::make_shared<RecordingLayer>();
  const LayerId id = r.registry->add_layer(Filtered::telemetry_target(inner)).value();
  EXPECT_TRUE(r.registry->pause(id).value());
  EXPECT_FALSE(r.registry->pause(id).value());
  OSK_TRACE("telemetry", "while paused");
  EXPECT_EQ(dynamic_registry::thread_enabled_map(), 0u);
  EXPECT_FALSE(r.registry->resume(id).value());
  EXPECT_TRUE(r.registry->resume(id).value());
  OSK_TRACE("telemetry", "resumed");
  EXPECT_EQ(inner->log, (std::vector<std::string>{"event:resumed"}));
  EXPECT_FALSE(r.registry->pause(id + 1).has_value());
}

TEST(FilteredLayers, CannotBeAFixedLayerOfACollector) {
  const auto collector = Collector::create(
      {Collector::Slot{Filtered::telemetry_target(std::make_shared<RecordingLayer>()), nullptr}});
  ASSERT_FALSE(collector.has_value());
  EXPECT_EQ(collector.error().to_string(),
            "`dynamic_registry::Filtered` only can be used as a dynamic layer");
}

TEST(FilteredLayers, RegisterTheirFilterOnce) {
  Registry r;
  auto filtered = Filtered::telemetry_target(std::make_shared<RecordingLayer>());
  ASSERT_TRUE(r.registry->add_layer(filtered).has_value());
  const auto again = r.registry->add_layer(filtered);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().to_string(),
            "assertion failed: self.id.replace(dyn_registry.register_filter(layer_id)).is_none()");
  EXPECT_EQ(r.registry->layer_count(), 1u);
}

TEST(TypeQueries, AnswerForTheRegistryAndEachLayer) {
  Registry r;
  EXPECT_EQ(current_registry(), r.registry.get());
  EXPECT_EQ(current_subscriber()->downcast(type_key<RecordingLayer>()), nullptr);
  auto inner = std::make_shared<CaptureLayer>();
  {
    DynamicLayerGuard guard = add_layer(Filtered::telemetry_target(inner)).value();
    EXPECT_EQ(current_subscriber()->downcast(type_key<CaptureLayer>()), inner.get());
    EXPECT_NE(current_subscriber()->downcast(type_key<dynamic_registry::PerLayerFilterMarker>()),
              nullptr);
    EXPECT_NE(current_subscriber()->downcast(type_key<dynamic_registry::TelemetryTargetFilter>()),
              nullptr);
  }
  EXPECT_EQ(current_subscriber()->downcast(type_key<CaptureLayer>()), nullptr);
}

TEST(AddLayer, WithoutARegistryIsAnError) {
  ScopedCapture capture;  // a subscriber without a registry
  const auto guard = add_layer(std::make_shared<RecordingLayer>());
  ASSERT_FALSE(guard.has_value());
  EXPECT_EQ(guard.error().to_string(), "`DynamicRegistryLayer` is not registered");
}

void install_twice() {
  auto a = std::make_shared<RecordingLayer>();
  auto b = std::make_shared<RecordingLayer>();
  auto ga = install_dynamic_layer(a);
  auto gb = install_dynamic_layer(b);
  if (!ga || !gb || ga->id() != 0 || gb->id() != 1) std::_Exit(1);
  OSK_INFO("t", "both");
  std::_Exit(a->log.size() == 1 && b->log.size() == 1 ? 0 : 2);
}

TEST(InstallDynamicLayer, InstallsTheSubscriberOnceAndEveryLayerInIt) {
  EXPECT_EXIT(install_twice(), ::testing::ExitedWithCode(0), "");
}

// Acts on closes only, as the span export does.
class ClosesOnly : public Layer {
 public:
  void on_close(SpanNode&) override { ++closes; }
  unsigned wanted_calls() const override { return 0; }
  int closes = 0;
};

// A callsite is asked on each use only while some layer decides per use; a
// fixed layer whose filter refuses the callsite does not make it ask.
TEST(CallsiteInterest, IsFixedUnlessALayerDecidesOnEachUse) {
  using I = Interest;
  const Metadata span{"s", "telemetry", Level::Info, Kind::Span, {}, {}, 0};
  const Metadata log{"l", "other", Level::Info, Kind::Event, {}, {}, 0};
  struct Case {
    const char* layers;
    I span, log;
  };
  for (const Case& c : std::vector<Case>{{"", I::Never, I::Sometimes},
                                         {"x", I::Always, I::Always},
                                         {"xx", I::Always, I::Always},
                                         {"xr", I::Sometimes, I::Sometimes},
                                         {"f", I::Sometimes, I::Sometimes}}) {
    auto registry = DynamicRegistry::create();
    for (const char* k = c.layers; *k != 0; ++k) {
      std::shared_ptr<Layer> layer;
      if (*k == 'x') layer = std::make_shared<ClosesOnly>();
      if (*k == 'r') layer = std::make_shared<RecordingLayer>();
      if (*k == 'f') layer = Filtered::telemetry_target(std::make_shared<ClosesOnly>());
      ASSERT_TRUE(registry->add_layer(layer).has_value());
    }
    // As the runtime's logging sets it up: the log output refuses "telemetry".
    auto collector =
        Collector::create(
            {Collector::Slot{registry, nullptr},
             Collector::Slot{std::make_shared<RecordingLayer>(),
                             std::make_shared<const Filter>(Filter::target_is_not("telemetry"))}})
            .value();
    EXPECT_EQ(collector->register_callsite(span), c.span) << c.layers;
    EXPECT_EQ(collector->register_callsite(log), c.log) << c.layers;
  }
}

// Beside a layer that skips entering and leaving, one that wants them gets
// every call.
TEST(CallsiteInterest, ALayerWantingEnterAndExitGetsThemBesideOneThatDoesNot) {
  Registry r;
  auto closes = std::make_shared<ClosesOnly>();
  auto recording = std::make_shared<RecordingLayer>();
  (void)r.registry->add_layer(closes).value();
  {
    Span s = OSK_INFO_SPAN("telemetry", "before", ());
    auto entered = s.enter();
  }
  (void)r.registry->add_layer(recording).value();
  {
    Span s = OSK_INFO_SPAN("telemetry", "s", ());
    auto entered = s.enter();
  }
  EXPECT_EQ(closes->closes, 2);
  EXPECT_EQ(recording->log, (std::vector<std::string>{"new:s", "enter:s", "exit:s", "close:s"}));
}

// Whether entering and leaving a span is told is settled when it is made: a
// layer added meanwhile that wants the calls gets neither of that span's (no
// leaving without entering), and both of the next span's.
TEST(CallsiteInterest, ALayerAddedWhileASpanIsOpenGetsItsEnterAndExitOnlyForLaterSpans) {
  Registry r;
  auto closes = std::make_shared<ClosesOnly>();
  auto recording = std::make_shared<RecordingLayer>();
  (void)r.registry->add_layer(closes).value();
  {
    Span open = OSK_INFO_SPAN("telemetry", "open", ());
    (void)r.registry->add_layer(recording).value();
    auto entered = open.enter();
    Span later = OSK_INFO_SPAN("telemetry", "later", ());
    auto entered_later = later.enter();
  }
  EXPECT_EQ(closes->closes, 2);
  EXPECT_EQ(recording->log, (std::vector<std::string>{"new:later", "enter:later", "exit:later",
                                                      "close:later", "close:open"}));
}

// Under the process-wide subscriber callsites keep their interest: a layer
// refusing on each use is still asked on each use, and once it is gone a
// layer that decides nothing per use gets the spans.
void per_use_decisions_under_the_process_default() {
  auto refusing = std::make_shared<RecordingLayer>(false);
  auto guard = install_dynamic_layer(refusing);
  if (!guard) std::_Exit(1);
  int evaluated = 0;
  for (int i = 0; i < 2; ++i) OSK_EVENT(Level::Info, "telemetry", (("v", ++evaluated)), "x");
  if (evaluated != 0 || refusing->asked != 2 || !refusing->log.empty()) std::_Exit(2);
  guard->reset();
  auto closes = std::make_shared<ClosesOnly>();
  auto added = add_layer(closes);
  if (!added) std::_Exit(3);
  for (int i = 0; i < 2; ++i) {
    Span s = OSK_INFO_SPAN("telemetry", "s", ());
    auto entered = s.enter();
  }
  std::_Exit(closes->closes == 2 ? 0 : 4);
}

TEST(CallsiteInterest, HoldsUnderTheProcessDefault) {
  EXPECT_EXIT(per_use_decisions_under_the_process_default(), ::testing::ExitedWithCode(0), "");
}

// Layers told of closes only still get the spans their "target_layers" name.
TEST(CallsiteInterest, ClosesOnlyLayersGetTheSpansAddressedToThem) {
  Registry r;
  auto first = std::make_shared<ClosesOnly>();
  auto second = std::make_shared<ClosesOnly>();
  (void)r.registry->add_layer(first).value();
  (void)r.registry->add_layer(second).value();
  {
    Span s = OSK_INFO_SPAN("telemetry", "to_second", (("target_layers", std::uint64_t{2})));
  }
  {
    Span s = OSK_INFO_SPAN("telemetry", "to_all", ());
  }
  EXPECT_EQ(first->closes, 1);
  EXPECT_EQ(second->closes, 2);
}

// The process-wide collector asks its layers' filters about a span's
// callsite once, and again once a layer is added or removed (a filter that
// answers otherwise by then is heard); each callsite keeps its own answer.
void filter_decisions_kept_per_callsite() {
  auto registry = DynamicRegistry::create();
  auto log = std::make_shared<RecordingLayer>();
  int asked = 0;
  bool refuse = true;
  auto counting = std::make_shared<const Filter>([&](const Metadata& m) {
    ++asked;
    return !(refuse && m.target == "telemetry");
  });
  if (!set_global_default(
          Collector::create({Collector::Slot{registry, nullptr}, Collector::Slot{log, counting}})
              .value()))
    std::_Exit(1);
  // Two spans at each of two callsites; the filter calls they took.
  const auto spans = [&] {
    const int before = asked;
    for (int i = 0; i < 2; ++i) {
      Span t = OSK_INFO_SPAN("telemetry", "hidden", ());
      Span o = OSK_INFO_SPAN("other", "shown", ());
    }
    return asked - before;
  };
  const std::vector<std::string> shown{"new:shown", "close:shown", "new:shown", "close:shown"};
  (void)registry->add_layer(std::make_shared<ClosesOnly>()).value();
  if (spans() == 0 || log->log != shown) std::_Exit(2);
  log->log.clear();
  if (spans() != 0 || log->log != shown) std::_Exit(3);
  log->log.clear();
  refuse = false;
  const LayerId added = registry->add_layer(std::make_shared<ClosesOnly>()).value();
  (void)spans();
  if (log->log.size() != 8 || log->log[0] != "new:hidden" || log->log[1] != "new:shown")
    std::_Exit(4);
  log->log.clear();
  refuse = true;
  if (!registry->remove_layer(added)) std::_Exit(5);
  (void)spans();
  std::_Exit(log->log == shown ? 0 : 6);
}

TEST(CallsiteInterest, TheProcessDefaultKeepsFilterDecisionsUntilLayersChange) {
  EXPECT_EXIT(filter_decisions_kept_per_callsite(), ::testing::ExitedWithCode(0), "");
}

// Drops the span it holds, and adds a layer to its registry, when the span
// named "outer" closes: a walk inside the registry's walk, over a list that
// changed meanwhile.
class ChangingLayer : public RecordingLayer {
 public:
  void on_close(SpanNode& s) override {
    RecordingLayer::on_close(s);
    if (s.metadata->name != "outer" || !registry) return;
    (void)registry->add_layer(added).value();
    held = Span();
  }
  std::shared_ptr<DynamicRegistry> registry;
  std::shared_ptr<RecordingLayer> added = std::make_shared<RecordingLayer>();
  Span held;
};

// Each thread walks the registry's layers from its own copy of the list,
// taken again when the list changed: spans alternating between two
// registries on one thread reach only their own registry's layers, a layer
// added or removed between two spans is in or out from the next one on, and
// a close inside a close (a layer letting go of a span it held) walks the
// new list while the outer walk finishes the list it began with.
TEST(RegistryWalks, FollowTheCurrentListOfTheirOwnRegistry) {
  auto first = DynamicRegistry::create();
  auto second = DynamicRegistry::create();
  auto both = Collector::create({Collector::Slot{first, nullptr}, Collector::Slot{second, nullptr}})
                  .value();
  ScopedDispatch dispatch(both);
  auto a = std::make_shared<RecordingLayer>();
  auto b = std::make_shared<RecordingLayer>();
  (void)first->add_layer(a).value();
  const LayerId b_id = second->add_layer(b).value();
  for (int i = 0; i < 2; ++i) {
    Span one = OSK_INFO_SPAN("t", "one", (("target_layers", std::uint64_t{1})));
    Span two = OSK_INFO_SPAN("t", "two", ());
  }
  auto c = std::make_shared<RecordingLayer>();
  const LayerId c_id = first->add_layer(c).value();
  {
    Span s = OSK_INFO_SPAN("t", "after_add", ());
  }
  ASSERT_TRUE(second->remove_layer(b_id).has_value());
  {
    Span s = OSK_INFO_SPAN("t", "after_remove", ());
  }
  const std::vector<std::string> a_log{"new:one",         "new:two",          "close:two",
                                       "close:one",       "new:one",          "new:two",
                                       "close:two",       "close:one",        "new:after_add",
                                       "close:after_add", "new:after_remove", "close:after_remove"};
  EXPECT_EQ(a->log, a_log);
  // "one" names layer 0 alone: the second registry's layer is layer 0 too.
  const std::vector<std::string> b_log{"new:one",       "new:two",        "close:two", "close:one",
                                       "new:one",       "new:two",        "close:two", "close:one",
                                       "new:after_add", "close:after_add"};
  EXPECT_EQ(b->log, b_log);
  const std::vector<std::string> c_log{"new:after_add", "close:after_add", "new:after_remove",
                                       "close:after_remove"};
  EXPECT_EQ(c->log, c_log);

  ASSERT_TRUE(first->remove_layer(c_id).has_value());
  auto changing = std::make_shared<ChangingLayer>();
  changing->registry = first;
  auto last = std::make_shared<RecordingLayer>();
  (void)first->add_layer(changing).value();
  (void)first->add_layer(last).value();
  changing->held = OSK_INFO_SPAN("t", "inner", ());
  {
    Span outer = OSK_INFO_SPAN("t", "outer", ());
  }
  {
    Span next = OSK_INFO_SPAN("t", "next", ());
  }
  // The inner close reached the added layer; the outer close went on to
  // the layer after the one that changed the list, and not to the new one.
  EXPECT_EQ(changing->log, (std::vector<std::string>{"new:inner", "new:outer", "close:outer",
                                                     "close:inner", "new:next", "close:next"}));
  EXPECT_EQ(last->log, (std::vector<std::string>{"new:inner", "new:outer", "close:inner",
                                                 "close:outer", "new:next", "close:next"}));
  EXPECT_EQ(changing->added->log,
            (std::vector<std::string>{"close:inner", "new:next", "close:next"}));
}

}  // namespace
}  // namespace oskavel_telemetry

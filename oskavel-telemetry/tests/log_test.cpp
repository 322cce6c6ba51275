// Log lines: their exact text, the level from OSKAVEL_LOG_LEVEL, the
// "telemetry" exception, and the once-per-process installation.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "oskavel-telemetry/src/capture.h"
#include "oskavel-telemetry/src/dispatch.h"
#include "oskavel-telemetry/src/dynamic_callsite.h"
#include "oskavel-telemetry/src/dynamic_registry/registry.h"
#include "oskavel-telemetry/src/exporter/telemetry_layer.h"
#include "oskavel-telemetry/src/logging.h"
#include "oskavel-telemetry/src/tracing.h"

namespace oskavel_telemetry {
namespace {

using std::chrono::microseconds;
using std::chrono::seconds;

// A constant clock makes the time stamp the same on each line, so tests can compare whole lines.
SystemTime fixed_time() {
  return SystemTime(seconds(1797501600) + microseconds(123456));  // 2026-12-17T10:00:00.123456Z
}

// The sink holds its own reference to the vector, so the lines stay valid for whichever of the
// layer and this object lives longer.
struct Lines {
  std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<LogLayer> layer() const {
    return std::make_shared<LogLayer>([l = lines](std::string_view s) { l->emplace_back(s); },
                                      fixed_time);
  }
};

TEST(LogLines, GoldenForms) {
  Lines out;
  ScopedDispatch dispatch(make_log_subscriber(LevelFilter::Info, out.layer()));
  {
    // A value wrapped in `display` is printed bare, as `k=v`, where a plain string is quoted, as
    // in `k="text"`. The guards are destroyed in reverse order, so `inner` is left before `outer`,
    // and the lines after the block carry no span prefix.
    Span outer = OSK_INFO_SPAN("t", "outer", (("k", display("v"))));
    Entered a = outer.enter();
    Span inner = OSK_INFO_SPAN("t", "inner", ());
    Entered b = inner.enter();
    OSK_EVENT(Level::Info, "oskavel::runtime", (("k", "text")), "message");
  }
  OSK_WARN("oskavel_device::list", "leaving {} out", "npu1");
  OSK_ERROR("x", "e");
  // One field of each kind: the float keeps its decimal as `1.0`, and the quote and the newline
  // inside the string are escaped, so the event stays on one line.
  OSK_EVENT(Level::Info, "x", (("n", -3), ("u", 7u), ("f", 1.0), ("b", false), ("s", "a\"b\n")),
            "m");
  {
    Span s = OSK_INFO_SPAN("t", "s", (("a", 1), ("b", "q")));
    Entered e = s.enter();
    OSK_INFO("x", "in s");
  }
  // Level names are padded on the left to five characters, hence two spaces before INFO and one
  // before ERROR. Spans are joined by colons, and one without fields, like `inner`, has no braces.
  const std::vector<std::string> expected{
      "2026-12-17T10:00:00.123456Z  INFO outer{k=v}:inner: oskavel::runtime: message k=\"text\"\n",
      "2026-12-17T10:00:00.123456Z  WARN oskavel_device::list: leaving npu1 out\n",
      "2026-12-17T10:00:00.123456Z ERROR x: e\n",
      "2026-12-17T10:00:00.123456Z  INFO x: m n=-3 u=7 f=1.0 b=false s=\"a\\\"b\\n\"\n",
      "2026-12-17T10:00:00.123456Z  INFO s{a=1 b=\"q\"}: x: in s\n",
  };
  EXPECT_EQ(*out.lines, expected);
}

// Level x target x installed level: a log line or nothing.
TEST(LogLines, LevelAndTargetTable) {
  struct Case {
    LevelFilter installed;
    Level level;
    std::string_view target;
    bool printed;
  };
  // The target exception is an exact match: "telemetry" is kept out of the log even at an admitted
  // level, while "telemetry::x" is logged like any other target.
  const Case cases[] = {
      {LevelFilter::Info, Level::Info, "a", true},
      {LevelFilter::Info, Level::Warn, "a", true},
      {LevelFilter::Info, Level::Debug, "a", false},
      {LevelFilter::Info, Level::Trace, "a", false},
      {LevelFilter::Warn, Level::Info, "a", false},
      {LevelFilter::Warn, Level::Error, "a", true},
      {LevelFilter::Error, Level::Warn, "a", false},
      {LevelFilter::Off, Level::Error, "a", false},
      {LevelFilter::Info, Level::Info, "telemetry", false},
      {LevelFilter::Off, Level::Error, "telemetry", false},
      {LevelFilter::Info, Level::Info, "telemetry::x", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(
        fmt::format("{} {} {}", level_filter_name(c.installed), level_name(c.level), c.target));
    Lines out;
    // Each row gets a fresh subscriber, but the callsites below are reused: the Info one for "a"
    // is passed under Info and later under Warn, so the answer from the first row must not stick.
    ScopedDispatch dispatch(make_log_subscriber(c.installed, out.layer()));
    // One callsite per level and target pair, as the code has them.
    const bool telemetry = c.target == "telemetry", sub = c.target == "telemetry::x";
    // Just the pairs in the table have a branch. A new row such as Warn with "telemetry" would log
    // to "a" until its own branch is added here.
    switch (c.level) {
      case Level::Error:
        if (telemetry)
          OSK_ERROR("telemetry", "m");
        else
          OSK_ERROR("a", "m");
        break;
      case Level::Warn:
        OSK_WARN("a", "m");
        break;
      case Level::Info:
        if (telemetry)
          OSK_INFO("telemetry", "m");
        else if (sub)
          OSK_INFO("telemetry::x", "m");
        else
          OSK_INFO("a", "m");
        break;
      case Level::Debug:
        OSK_DEBUG("a", "m");
        break;
      case Level::Trace:
        OSK_TRACE("a", "m");
        break;
    }
    EXPECT_EQ(out.lines->size(), c.printed ? 1u : 0u);
  }
}

TEST(LogLevel, FromTheEnvironmentValue) {
  // Case is ignored. An unset variable and one that is not valid UTF-8 both fall back to Info,
  // whereas an empty one is an error, as are the levels below Info and the longer spelling
  // "WARNING".
  const std::pair<std::optional<std::string>, std::optional<LevelFilter>> cases[] = {
      {std::nullopt, LevelFilter::Info}, {"info", LevelFilter::Info},   {"Warn", LevelFilter::Warn},
      {"warn", LevelFilter::Warn},       {"ERROR", LevelFilter::Error}, {"off", LevelFilter::Off},
      {"\xff", LevelFilter::Info},       {"debug", std::nullopt},       {"", std::nullopt},
      {"TRACE", std::nullopt},           {"WARNING", std::nullopt},
  };
  for (const auto& [value, level] : cases) {
    const auto got = log_level_from(value);
    // This has to stop the test on a mismatch, since `*got` is read next.
    ASSERT_EQ(got.has_value(), level.has_value()) << value.value_or("<unset>");
    if (level) {
      EXPECT_EQ(*got, *level);
    }
  }
  // The message shows the value in upper case, so "debug" is reported as DEBUG; the empty value
  // below leaves two spaces in a row.
  EXPECT_EQ(log_level_from("debug").error().to_string(),
            "invalid log level DEBUG in the environment variable `OSKAVEL_LOG_LEVEL`");
  EXPECT_EQ(log_level_from("").error().to_string(),
            "invalid log level  in the environment variable `OSKAVEL_LOG_LEVEL`");
}

// In a child process: standard output goes to a file, then the check runs.
std::string stdout_of(void (*body)()) {
  char path[] = "/tmp/osk-log-XXXXXX";
  const int fd = ::mkstemp(path);
  // A copy of the original output is kept so that it can be put back after the body has run.
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(fd, STDOUT_FILENO);
  // Nothing here flushes stdio, so the text must have reached the descriptor by the time the body
  // returns.
  body();
  ::dup2(saved, STDOUT_FILENO);
  ::close(fd);
  // The file is opened again by name, which starts reading at the beginning and has to happen
  // before the unlink.
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  ::unlink(path);
  return text.str();
}

// Installation lasts for the whole process, so it runs in the child of the death test and leaves
// the other tests without a global subscriber.
TEST(LogInstall, FirstInstallWinsAndASecondOneWarns) {
  EXPECT_EXIT(
      {
        const std::string text = stdout_of([] {
          // Separate exit codes tell the failures apart: 2 when the first install is refused, 3
          // when the second is accepted, 1 when the text is wrong.
          if (!install_logging(LevelFilter::Warn)) std::_Exit(2);
          if (install_logging(LevelFilter::Info)) std::_Exit(3);
          // This line would show up if the second install had replaced Warn with Info.
          OSK_INFO("x", "not printed");
          OSK_ERROR("x", "printed");
        });
        const bool ok =
            text.find(" WARN oskavel::runtime: do not set up logging\n") != std::string::npos &&
            text.find("ERROR x: printed\n") != std::string::npos &&
            text.find("not printed") == std::string::npos;
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Installed once per process, so each level runs in a child: the level bounds
// every check until a profiling layer is added, whose "telemetry" events then
// arrive at any level, and the bound comes back when it goes.
LevelFilter bounds_level = LevelFilter::Off;
// Gathers the results of the checks in the child, where they decide the exit code; a failure there
// is not seen by gtest as an assertion.
bool bounds_ok = true;

// The bound is stored as a number, and the cast turns it back into the filter it was stored from.
LevelFilter bound() {
  return static_cast<LevelFilter>(detail::max_level.load());
}

void log_with_a_passing_profiler() {
  const LevelFilter level = bounds_level;
  bool& ok = bounds_ok;
  if (!install_logging(level)) std::_Exit(2);
  ok = ok && bound() == level;
  ok = ok && log_enabled(Level::Error, "x") == admits(level, Level::Error);
  // These hold for all three levels the test uses, as none of them admits Debug or Trace.
  ok = ok && !log_enabled(Level::Debug, "x") && !log_enabled(Level::Trace, "telemetry");
  OSK_ERROR("x", "first");
  OSK_INFO("x", "second");
  {
    auto profiler = std::make_shared<CaptureLayer>();
    // The guard keeps the layer registered until the end of the block, which is what brings the
    // bound back down for the last check.
    DynamicLayerGuard guard = add_layer(profiler).value();
    ok = ok && bound() == LevelFilter::Trace;
    OSK_TRACE("telemetry", "hint");
    // The bound is now Trace, so this event is no longer stopped by it, yet it must not reach the
    // profiler: its target is not "telemetry" and the log's level does not admit Debug. One
    // captured event proves it.
    OSK_DEBUG("x", "never");
    const auto events = profiler->events();
    ok = ok && events.size() == 1 && events[0].message == "hint";
  }
  ok = ok && bound() == level && !log_enabled(Level::Trace, "telemetry");
}

// Off, Error and Info give zero, one and two log lines, so the expected text differs for each
// level.
TEST(LogInstall, TheLevelBoundsEveryCheckWhileNoProfilingLayerListens) {
  for (LevelFilter level : {LevelFilter::Off, LevelFilter::Error, LevelFilter::Info}) {
    EXPECT_EXIT(
        {
          bounds_level = level;
          const std::string text = stdout_of(log_with_a_passing_profiler);
          std::string expected;
          if (admits(level, Level::Error)) expected += " ERROR x: first\n";
          if (admits(level, Level::Info)) expected += "  INFO x: second\n";
          // The lines without their time stamps (27 characters).
          std::string shown;
          for (std::size_t at = 0; at < text.size();) {
            // Relies on each line ending in a newline; `end` is then the start of the next line.
            const std::size_t end = text.find('\n', at) + 1;
            // For the "first" line, 27 characters of stamp and 16 of text make `end - at` 43, so
            // 43 - 27 = 16 characters are kept, newline included.
            shown += text.substr(at + 27, end - at - 27);
            at = end;
          }
          std::_Exit(bounds_ok && shown == expected ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << level_filter_name(level);
  }
}

// Counts the spans it gets.
struct CountingExporter final : SpanExporter {
  // The counter is shared because the exporter is moved into the layer; the test copies the
  // pointer before that move and can read it after the layer is gone.
  std::shared_ptr<std::atomic<int>> count = std::make_shared<std::atomic<int>>(0);
  npu_utils::Result<void> export_batch(std::span<const SpanRecord> batch) override {
    *count += static_cast<int>(batch.size());
    return {};
  }
  npu_utils::Result<void> shutdown() override { return {}; }
  std::string debug() const override { return "CountingExporter"; }
};

// Events have a bound of their own, beside the general one that `bound` reads, so spans can be let
// through without opening the log checks.
LevelFilter event_bound() {
  return static_cast<LevelFilter>(detail::max_event_level.load());
}

// A profile (a span export, which takes no events) lifts the bound of spans
// only: the log checks still end at the log's level. Paused, it wants no span
// at all, so none is made until it resumes.
void log_under_a_profile() {
  bool ok = install_logging(LevelFilter::Warn);
  auto exporter = std::make_unique<CountingExporter>();
  const auto exported = exporter->count;
  auto layer = telemetry_layer(std::move(exporter));
  {
    DynamicLayerGuard guard = add_layer(layer).value();
    DynamicRegistry& registry = *current_registry();
    ok = ok && bound() == LevelFilter::Trace && event_bound() == LevelFilter::Warn;
    ok = ok && !log_enabled(Level::Info, "x") && log_enabled(Level::Warn, "x");
    // The span is a temporary, so it closes at the end of this statement and becomes the first one
    // to export.
    ok = ok && !OSK_TRACE_SPAN("telemetry", "before", ()).is_disabled();
    // While paused, both bounds fall back to the log's Warn, and a span made now is disabled.
    ok = ok && registry.pause(guard.id()).value();
    ok = ok && bound() == LevelFilter::Warn && event_bound() == LevelFilter::Warn;
    ok = ok && OSK_TRACE_SPAN("telemetry", "paused", ()).is_disabled();
    // Here `resume` yields false where `pause` yielded true, so the negation is part of the check.
    ok = ok && !registry.resume(guard.id()).value();
    ok = ok && bound() == LevelFilter::Trace;
    ok = ok && !OSK_TRACE_SPAN("telemetry", "after", ()).is_disabled();
  }
  // Read after the guard has removed the layer. The spans "before" and "after" make two; "paused"
  // was never made.
  ok = ok && exported->load() == 2;
  ok = ok && bound() == LevelFilter::Warn && event_bound() == LevelFilter::Warn;
  // Ends the child itself, so the death test needs no exit of its own.
  std::_Exit(ok ? 0 : 1);
}

TEST(LogInstall, AProfileLiftsOnlyTheSpanBoundAndAPausedOneNeither) {
  EXPECT_EXIT(log_under_a_profile(), ::testing::ExitedWithCode(0), "");
}

// The variable is set inside the child, so the parent's environment stays as it was. "debug" is a
// known level name but not an accepted one, and the refusal must come before any global subscriber
// is set.
TEST(LogInstall, AnInvalidLevelInstallsNothing) {
  EXPECT_EXIT(
      {
        ::setenv("OSKAVEL_LOG_LEVEL", "debug", 1);
        const auto result = setup_logging();
        std::_Exit(!result.has_value() && !has_global_default() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace oskavel_telemetry

namespace oskavel_telemetry {
namespace {

TEST(LogLines, TelemetryReachesProfilerLayersWhateverTheLevel) {
  for (LevelFilter level : {LevelFilter::Off, LevelFilter::Info}) {
    Lines out;
    // Declared before the layer's guard, so the guard is destroyed first and the layer is removed
    // while this dispatch is still in place.
    ScopedDispatch dispatch(make_log_subscriber(level, out.layer()));
    auto profiler = std::make_shared<CaptureLayer>();
    DynamicLayerGuard guard = add_layer(profiler).value();
    OSK_TRACE("telemetry", "hint");
    OSK_INFO("oskavel::runtime", "runtime");
    const auto events = profiler->events();
    // With Off just the hint arrives; with Info the runtime event follows it. The profiler is thus
    // held to the log's level for targets other than "telemetry". The assertion also protects the
    // access to `events[0]`.
    ASSERT_EQ(events.size(), level == LevelFilter::Off ? 1u : 2u);
    EXPECT_EQ(events[0].message, "hint");
    // The log shows "telemetry" never, the rest by level.
    EXPECT_EQ(out.lines->size(), level == LevelFilter::Off ? 0u : 1u);
  }
}

}  // namespace
}  // namespace oskavel_telemetry

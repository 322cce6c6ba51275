// The process-wide configuration: the choice of source from the environment,
// poisoning of a failed first build, scoped replacement, and the real
// process environment read once in a child process.
#include "npu-config/src/global_config.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <stdlib.h>

#include "npu-config/src/presets.h"
#include "npu-config/src/sram_units.h"
#include "npu-config/tests/config_result.h"
#include "npu-utils/src/invariant.h"
#include "npu-utils/src/printed.h"
#include "npu-utils/tests/in_child.h"
#include "oskavel-telemetry/src/capture.h"

namespace npu_config {
namespace {

using Env = std::map<std::string, std::string>;

// The map is moved into the closure, so the returned function owns its data and may outlive the
// argument. A missing name gives nullopt, while a name mapped to an empty string gives that
// string; the two lead to different outcomes in the Failures test.
EnvLookup lookup(Env env) {
  return [env = std::move(env)](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

using testing::error_of;

TEST(LoadGlobalConfig, SourceFromTheEnvironment) {
  struct Case {
    const char* what;
    Env env;
    const char* preset;
  };
  // The byte 0xff cannot occur in UTF-8, so a variable holding it is passed over and the next
  // source is tried: the second variable if that is usable, otherwise the tamrel default.
  const std::vector<Case> cases = {
      {"nothing set", {}, "tamrel"},
      {"first variable only is read",
       {{"NPU_GLOBAL_CONFIG_PATH", "corvanta"}, {"ZVK_CONFIG_PATH", "tamrel-b0"}},
       "corvanta"},
      {"second variable", {{"ZVK_CONFIG_PATH", "tamrel-b0"}}, "tamrel-b0"},
      {"letter case of a preset name",
       {{"NPU_GLOBAL_CONFIG_PATH", "CORVANTA-4PE"}},
       "corvanta-4pe"},
      {"a value that is not valid Unicode counts as unset",
       {{"NPU_GLOBAL_CONFIG_PATH", "\xff"}, {"ZVK_CONFIG_PATH", "corvanta"}},
       "corvanta"},
      {"both not valid Unicode",
       {{"NPU_GLOBAL_CONFIG_PATH", "\xff"}, {"ZVK_CONFIG_PATH", "\xfe"}},
       "tamrel"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    auto c = load_global_config(lookup(tc.env));
    ASSERT_TRUE(c) << error_of(c);
    // Compares by value against the named preset, so this shows which source was chosen but not
    // that the preset's own numbers are right.
    EXPECT_EQ(*c, *Config::from_name(tc.preset));
  }
  // Literal numbers for the default choice, so the check does not rest on the preset lookup used
  // in the loop above.
  const Config base = *load_global_config(lookup({}));
  EXPECT_EQ(base.architecture_id, 0u);
  EXPECT_EQ(base.num_pe, 2u);
  EXPECT_EQ(base.num_slices, 64u);
  EXPECT_EQ(base.max_dram_access_width, 32u);
  EXPECT_EQ(base.num_slices_per_pe, 64u);
}

TEST(LoadGlobalConfig, LogsTheSliceCountAndTheRecordAtDebugLevel) {
  // The capture has to exist before the load, because the events are emitted while the
  // configuration is being loaded.
  oskavel_telemetry::ScopedCapture capture;
  const Config config = *load_global_config(lookup({}));
  const auto events = capture.events();
  // Stops the test on a wrong count, since the lines below index both events.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].level, oskavel_telemetry::Level::Debug);
  EXPECT_EQ(events[0].target, "npu_config::config");
  EXPECT_EQ(events[0].message, fmt::format("num_slices: {}", config.num_slices));
  EXPECT_EQ(events[1].message, "global config:\n" + npu_utils::debug_alt(config));
  // 23 characters are the 15 of the heading with its newline plus the 8 of the record's opening.
  EXPECT_EQ(events[1].message.substr(0, 23), "global config:\nConfig {");
}

TEST(LoadGlobalConfig, Failures) {
  EXPECT_EQ(error_of(load_global_config(lookup({{"NPU_GLOBAL_CONFIG_PATH", "/no/such.yaml"}}))),
            "called `Result::unwrap()` on an `Err` value: '/no/such.yaml' is specified, but "
            "failed to load config\n\nCaused by:\n    0: cannot load config by npu id.\n    1: "
            "cannot load config from a file.\n    2: /no/such.yaml\n    3: No such file or "
            "directory (os error 2)");
  // An empty value counts as set: it is tried as a source and fails, instead of falling through to
  // the default preset.
  EXPECT_TRUE(error_of(load_global_config(lookup({{"ZVK_CONFIG_PATH", ""}})))
                  .starts_with("called `Result::unwrap()` on an `Err` value: '' is specified, "
                               "but failed to load config\n\nCaused by:\n"));

  // mkdtemp overwrites the X characters in place, so this must be a writable array; from then on
  // it holds the path of the new directory.
  char pattern[] = "/tmp/npu-global-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string file = std::string(pattern) + "/zero.yaml";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the load reads it.
  std::ofstream(file) << "num_pe: 0\n";
  // The file is readable here, and the rejected value is reported by the bare assertion text,
  // without the "is specified, but failed to load" wrapper of the cases above.
  EXPECT_EQ(error_of(load_global_config(lookup({{"NPU_GLOBAL_CONFIG_PATH", file}}))),
            "assertion failed: self.num_pe >= 1");
  // An incompatible version stops with its own text alone.
  const std::string future = std::string(pattern) + "/future.yaml";
  std::ofstream(future) << "version: [1, 1, 0]\n";
  EXPECT_EQ(error_of(load_global_config(lookup({{"NPU_GLOBAL_CONFIG_PATH", future}}))),
            "The given configuration file (w/ version 1.1.0) is not compatible with the current "
            "version(1.0.0).");
  std::filesystem::remove_all(pattern);
}

TEST(GlobalConfigCellTest, FailedBuildStaysFailed) {
  GlobalConfigCell cell;
  // Counts each variable asked for, across both calls to get.
  int lookups = 0;
  EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
    ++lookups;
    if (name == "NPU_GLOBAL_CONFIG_PATH") return std::string("no-such-config");
    return std::nullopt;
  };
  // Both start empty, so a call that fails to throw leaves an empty string and the text checks
  // below fail.
  std::string first, second;
  try {
    (void)cell.get(env);
  } catch (const npu_utils::InvariantViolation& e) {
    first = e.text();
  }
  // The same lookup is passed again, yet the cell must answer with the poisoned text and not
  // repeat the original error.
  try {
    (void)cell.get(env);
  } catch (const npu_utils::InvariantViolation& e) {
    second = e.text();
  }
  EXPECT_TRUE(
      first.starts_with("called `Result::unwrap()` on an `Err` value: 'no-such-config' "
                        "is specified, but failed to load config"))
      << first;
  EXPECT_EQ(second, "Once instance has previously been poisoned");
  // One lookup shows two things: the first build stopped asking once the first variable had a
  // value, and the second call never reached the environment.
  EXPECT_EQ(lookups, 1);
}

TEST(GlobalConfigCellTest, OneBuildForRacingCallers) {
  GlobalConfigCell cell;
  // Atomic because any of the threads may be the one that runs the build.
  std::atomic<int> lookups{0};
  EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
    // Only the first variable is counted. With nothing set, a single build asks for the second one
    // too, so counting both would not give one per build.
    if (name == "NPU_GLOBAL_CONFIG_PATH") ++lookups;
    return std::nullopt;
  };
  std::vector<const Config*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // The index is captured by value because the loop changes it while threads run. Each thread
    // writes only its own slot of a vector that is already full size, so no lock is needed.
    threads.emplace_back([&, i] { seen[i] = &cell.get(env); });
  }
  for (auto& t : threads) t.join();
  // Compares addresses, not contents: the callers must share one object.
  for (const Config* c : seen) EXPECT_EQ(c, seen[0]);
  EXPECT_EQ(lookups.load(), 1);
  EXPECT_EQ(seen[0]->architecture_id, 0u);
}

TEST(ScopedGlobalConfigTest, SeveralGenerationsInOneProcess) {
  const Config& corvanta = *Config::from_name("corvanta-2pe");
  // A copy, so narrowing the access width below leaves the shared preset untouched.
  Config narrow = *Config::from_name("tamrel");
  narrow.sram_access_width = 4;
  {
    ScopedGlobalConfig outer(corvanta);
    EXPECT_EQ(global_config().architecture_id, 1u);
    EXPECT_EQ(global_config().num_slices, 128u);
    {
      ScopedGlobalConfig inner(narrow);
      EXPECT_EQ(global_config().sram_access_width, 4u);
      // The conversions follow the innermost scope: 3 units of 4 bytes are 12 bytes, and 12 bytes
      // are 3 units.
      EXPECT_EQ(sram_units_to_bytes(3), 12u);
      EXPECT_EQ(*to_sram_access_units(12), 3u);
    }
    // Ending the inner scope brings the outer configuration back, with its 8-byte units, so 3
    // units are now 24 bytes and 12 bytes no longer divide evenly.
    EXPECT_EQ(global_config().architecture_id, 1u);
    EXPECT_EQ(sram_units_to_bytes(3), 24u);
    EXPECT_EQ(*to_sram_access_units(16), 2u);
    EXPECT_EQ(to_sram_access_units(12).error().to_string(), "8 alignment is required.");
    // 8 * 2^30 bytes are aligned but make 2^30 units, one more than the largest accepted count,
    // 2^30 - 1 = 1073741823, which the next line checks.
    EXPECT_EQ(to_sram_access_units(8ull << 30).error().to_string(), "TryFromError");
    EXPECT_EQ(*to_sram_access_units(8ull * ((1ull << 30) - 1)), 1073741823u);
  }
}

// A reference taken under a scope on another thread stays valid, and keeps
// its value, after the scope ends and another begins.
TEST(ScopedGlobalConfigTest, ReferenceOutlivesItsScopeOnAnotherThread) {
  Config first = *Config::from_name("tamrel");
  first.num_slices = 11;
  Config second = first;
  second.num_slices = 22;
  std::promise<void> taken;
  std::promise<void> scope_ended;
  std::uint32_t before = 0;
  std::uint32_t after = 0;
  std::uint32_t now = 0;
  // Held in an optional so that this thread can end the scope and start another at chosen points
  // while the reader is still running.
  std::optional<ScopedGlobalConfig> scope(std::in_place, first);
  std::thread reader([&] {
    const Config& seen = global_config();
    before = seen.num_slices;
    taken.set_value();
    scope_ended.get_future().wait();
    // Reads through the old reference once its scope is gone and a different configuration is in
    // force.
    after = seen.num_slices;
    now = global_config().num_slices;
  });
  // The scope may end only after the reader holds its reference; otherwise the reader could see
  // another configuration from the start.
  taken.get_future().wait();
  scope.reset();
  scope.emplace(second);
  // Signalled after the second scope is in place, so the reader's fresh call finds 22.
  scope_ended.set_value();
  reader.join();
  EXPECT_EQ(before, 11u);
  EXPECT_EQ(after, 11u);
  EXPECT_EQ(now, 22u);
}

// Runs `body` in a child process with the given environment variables set
// and returns what it returned.
std::string in_child(const Env& env, const std::function<std::string()>& body) {
  // Both variables are cleared first, so values inherited from whoever runs the tests cannot
  // affect the result.
  return npu_utils::testing::run_in_child([&] {
    ::unsetenv("NPU_GLOBAL_CONFIG_PATH");
    ::unsetenv("ZVK_CONFIG_PATH");
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    return body();
  });
}

// Turns a thrown invariant into ordinary text, so a child's body can return it as its result. The
// prefix keeps it apart from a normal value.
std::string stop_or(const std::function<std::string()>& f) {
  try {
    return f();
  } catch (const npu_utils::InvariantViolation& e) {
    return "stop: " + e.text();
  }
}

TEST(GlobalConfigProcess, ReadsTheEnvironmentOnce) {
  const std::string out = in_child({{"ZVK_CONFIG_PATH", "corvanta-4pe"}}, [] {
    const Config& first = global_config();
    ::setenv("ZVK_CONFIG_PATH", "tamrel", 1);  // too late: built already
    const Config& second = global_config();
    // corvanta-4pe has 256 slices and tamrel 64, so a second read of the environment would show up
    // in the number as well as in the address comparison.
    return fmt::format("{} {} {}", first.num_slices, second.num_slices, &first == &second);
  });
  EXPECT_EQ(out, "256 256 true");
}

TEST(GlobalConfigProcess, PoisonedAfterAFailedFirstBuild) {
  const std::string out = in_child({{"NPU_GLOBAL_CONFIG_PATH", "not-a-config"}}, [] {
    const std::string first = stop_or([] { return std::to_string(global_config().num_pe); });
    ::unsetenv("NPU_GLOBAL_CONFIG_PATH");
    // With the bad variable gone a new build would succeed with the default, so the failure here
    // comes from the cell's remembered state.
    const std::string second = stop_or([] { return std::to_string(global_config().num_pe); });
    // The first 60 characters are enough to identify the original error; they end inside the
    // quoted name, after "not-a-co".
    return first.substr(0, 60) + "|" + second;
  });
  EXPECT_EQ(out,
            "stop: called `Result::unwrap()` on an `Err` value: 'not-a-co|stop: Once instance "
            "has previously been poisoned");
}

}  // namespace
}  // namespace npu_config

/*
 * Exercises values that are built on first use: a cell that builds once even under concurrent
 * calls, a cell that also keeps a failure, and a setting whose default can be covered by
 * overrides. An override lasts as long as its guard object, and reads see the latest one still
 * alive, or else the default.
 */
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "npu-utils/src/error.h"
#include "npu-utils/src/once_cell.h"
#include "npu-utils/src/setting.h"

namespace npu_utils {
namespace {

TEST(OnceCell, BuildsOnceAcrossThreads) {
  OnceCell<int> cell;
  std::atomic<int> builds{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      EXPECT_EQ(cell.get_or_init([&] {
        builds.fetch_add(1);
        return 42;
      }),
                42);
    });
  }
  // Joining makes sure that the calls have finished before the counter and the cell are read.
  for (auto& t : threads) t.join();
  EXPECT_EQ(builds.load(), 1);
  ASSERT_NE(cell.get(), nullptr);
}

TEST(OnceCell, ThrowingBuildLeavesItEmpty) {
  OnceCell<int> cell;
  // The lambda needs its explicit int return type, since a body that only throws would deduce
  // void. After the throw the cell can be filled by a later call.
  EXPECT_THROW(cell.get_or_init([]() -> int { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_EQ(cell.get(), nullptr);
  EXPECT_EQ(cell.get_or_init([] { return 1; }), 1);
}

TEST(PoisonedOnceCell, FirstFailureStays) {
  PoisonedOnceCell<int, Error> cell;
  int calls = 0;
  auto failing = [&]() -> Result<int> {
    ++calls;
    return fail("broken");
  };
  EXPECT_EQ(cell.get_or_init(failing).error().message(), "broken");
  // This initialiser would succeed, but the stored error is returned and its 3 never appears,
  // unlike the plain cell, which allows another try.
  EXPECT_EQ(cell.get_or_init([]() -> Result<int> { return 3; }).error().message(), "broken");
  EXPECT_EQ(calls, 1);
}

TEST(Setting, OverridesNestAndRestore) {
  int defaults_built = 0;
  Setting<std::string> setting([&] {
    ++defaults_built;
    return std::string("default");
  });
  EXPECT_EQ(*setting.get(), "default");
  {
    auto outer = setting.override_with("outer");
    // A value obtained earlier keeps reading "outer" while the inner override comes and goes.
    auto held = setting.get();
    {
      auto inner = setting.override_with("inner");
      EXPECT_EQ(*setting.get(), "inner");
    }
    EXPECT_EQ(*setting.get(), "outer");
    EXPECT_EQ(*held, "outer");
  }
  EXPECT_EQ(*setting.get(), "default");
  EXPECT_EQ(defaults_built, 1);
}

// The lock-free read of the default must give way to every override, also
// one made before the first read and one ending out of order.
TEST(Setting, WithReadsWhatGetReads) {
  Setting<std::string> setting([] { return std::string("default"); });
  auto read = [&] { return setting.with([](const std::string& v) { return v; }); };
  {
    auto early = setting.override_with("early");
    EXPECT_EQ(read(), "early");
  }
  // The first read builds the default; the second finds it already built.
  EXPECT_EQ(read(), "default");
  EXPECT_EQ(read(), "default");
  // The optional allows the outer guard to be ended while the inner one is alive, an order that
  // nested scopes cannot produce.
  std::optional<Setting<std::string>::ScopedOverride> outer(setting.override_with("outer"));
  auto inner = setting.override_with("inner");
  EXPECT_EQ(read(), "inner");
  outer.reset();
  EXPECT_EQ(read(), "inner");
  { auto moved = std::move(inner); }
  EXPECT_EQ(read(), "default");
}

TEST(Setting, OverrideBeforeFirstUseSkipsTheDefault) {
  bool built = false;
  Setting<int> setting([&] {
    built = true;
    return 0;
  });
  // The guard needs a name: an unnamed temporary would end the override before the read.
  auto guard = setting.override_with(5);
  EXPECT_EQ(*setting.get(), 5);
  EXPECT_FALSE(built);
}

}  // namespace
}  // namespace npu_utils

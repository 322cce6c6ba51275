// The adaptive spell: it grows to cover the waits of work that comes back to
// back, stays bounded, and falls back to the short spell once work stops
// coming; spinners never take every usable core.
#include "oskavel-rt-core/src/async_runtime/spin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "oskavel-rt-core/tests/wait_until.h"

namespace oskavel_rt_core::async_runtime {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

struct Wait {
  bool parked;  // else found while spinning
  nanoseconds waited;
};

struct SpellCase {
  const char* name;
  std::vector<Wait> waits;
  nanoseconds at_least;
  nanoseconds at_most;
};

TEST(SpinWindow, SpellFollowsTheGapsBetweenPiecesOfWork) {
  const nanoseconds shortest = kSpinBeforePark;
  const nanoseconds longest = SpinWindow::kLongest;
  const std::vector<SpellCase> cases = {
      {"fresh", {}, shortest, shortest},
      // A park woken soon after: next time the spell catches that wake-up.
      {"short park", {{true, 120us}}, 121us, longest},
      {"parks never pass the bound", {{true, 240us}, {true, 200us}, {true, 250us}}, 250us, longest},
      // Work that stopped coming: the core goes back after the short spell.
      {"long park", {{true, 100us}, {true, 5ms}}, shortest, shortest},
      {"idle then busy again", {{true, 5ms}, {true, 80us}}, 81us, longest},
      // Back-to-back work found while spinning keeps room for one late hop.
      {"found", {{false, 20us}, {false, 20us}, {false, 20us}}, 60us, longest},
      // One early find does not undo what a park taught.
      {"early find after a park", {{true, 150us}, {false, 1us}}, 150us, longest},
  };
  for (const SpellCase& c : cases) {
    SpinWindow w;
    for (const Wait& x : c.waits) {
      if (x.parked)
        w.parked(x.waited);
      else
        w.found(x.waited);
    }
    EXPECT_GE(w.spell(), c.at_least) << c.name;
    EXPECT_LE(w.spell(), c.at_most) << c.name;
  }
}

TEST(SpinWindow, ManyShortFindsBringTheSpellDown) {
  SpinWindow w;
  w.parked(200us);
  const nanoseconds after_park = w.spell();
  for (int i = 0; i < 100; ++i) w.found(2us);
  EXPECT_LT(w.spell(), after_park);
  EXPECT_LE(w.spell(), 120us);  // the margin and the small gaps
}

TEST(SpinPlace, OneCoreIsAlwaysLeftToTheThreadThatWorks) {
  // Spinners of earlier tests' threads have left their places.
  ASSERT_TRUE(wait_until([] { return SpinPlace::taken() == 0; }, 10s));
  std::vector<std::unique_ptr<SpinPlace>> places;
  for (int i = 0; i < usable_cores() + 2; ++i) places.push_back(std::make_unique<SpinPlace>());
  int held = 0;
  for (const auto& p : places) held += static_cast<bool>(*p) ? 1 : 0;
  EXPECT_EQ(held, usable_cores() - 1);
  // A place given back can be taken again; a refused one gives nothing back.
  auto it = std::find_if(places.begin(), places.end(), [](const auto& p) { return !!*p; });
  if (it != places.end()) {
    it->reset();
    EXPECT_TRUE(static_cast<bool>(SpinPlace()));
  }
  places.clear();
  EXPECT_EQ(SpinPlace::taken(), 0);
  // A window without a place does not spin: it looks once.
  if (usable_cores() == 1) {
    SpinWindow w;
    int looks = 0;
    EXPECT_FALSE(w.spin([&] { return ++looks > 1; }));
    EXPECT_EQ(looks, 1);
  }
}

TEST(SpinWindow, SpinStopsWhenReadyAndLearnsTheWait) {
  SpinWindow w;
  int looks = 0;
  EXPECT_TRUE(w.spin([&] { return ++looks >= 3; }) || usable_cores() == 1);
  // A refused place looks once; a held one until ready.
  if (usable_cores() > 1) {
    EXPECT_EQ(looks, 3);
  }
  EXPECT_GE(w.spell(), kSpinBeforePark);
}

}  // namespace
}  // namespace oskavel_rt_core::async_runtime

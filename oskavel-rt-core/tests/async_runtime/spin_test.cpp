// The adaptive spell: it covers the waits of work that comes back to back
// when they are shorter than a wake-up, parks at once for longer ones, stays
// bounded, and falls back to the short spell once work stops coming; at most
// one spinner per request in flight, never on every usable core.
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
  const nanoseconds none = 0ns;
  const std::vector<SpellCase> cases = {
      {"fresh", {}, shortest, shortest},
      // Back-to-back work found while spinning keeps room for one late hop.
      {"found", {{false, 20us}, {false, 20us}, {false, 20us}}, shortest, longest},
      {"found waits never pass the bound", {{false, 29us}, {false, 29us}}, shortest, longest},
      // A park woken sooner than a wake-up's cost: spinning would have won.
      {"short park", {{true, 20us}}, 70us, longest},
      // A wait longer than a wake-up costs a wake-up, not a core.
      {"long wait", {{true, 120us}}, none, none},
      {"long waits", {{true, 60us}, {true, 45us}, {true, 200us}}, none, none},
      // Waits that shrink to the wake-up itself come back to spinning.
      {"waits shrink", {{true, 120us}, {true, 10us}, {true, 10us}, {true, 10us}, {true, 10us},
                        {true, 10us}, {true, 10us}},
       shortest, longest},
      // Work that stopped coming: the core goes back after the short spell.
      {"idle", {{true, 20us}, {true, 5ms}}, shortest, shortest},
      {"idle after long waits", {{true, 200us}, {true, 5ms}}, shortest, shortest},
      // One early find does not undo what a park taught.
      {"early find after a park", {{true, 25us}, {false, 1us}}, 70us, longest},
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
  w.parked(28us);
  const nanoseconds after_park = w.spell();
  for (int i = 0; i < 100; ++i) w.found(2us);
  EXPECT_LT(w.spell(), after_park);
  EXPECT_LE(w.spell(), 60us);  // the margin and the small gaps
}

TEST(SpinWindow, ALongWaitSiteDoesNotSpin) {
  InFlight request = InFlight::begin();
  SpinWindow w;
  w.parked(500us);
  int looks = 0;
  EXPECT_FALSE(w.spin([&] { return ++looks > 1; }));
  EXPECT_EQ(looks, 1);
}

TEST(SpinPlace, OneSpinnerPerRequestAndOneCoreIsAlwaysLeftToTheThreadThatWorks) {
  // Spinners and requests of earlier tests' threads have left.
  ASSERT_TRUE(wait_until([] { return SpinPlace::taken() == 0 && InFlight::count() == 0; }, 10s));
  const int n = usable_cores() + 2;
  auto places_held = [n] {
    std::vector<std::unique_ptr<SpinPlace>> places;
    for (int i = 0; i < n; ++i) places.push_back(std::make_unique<SpinPlace>());
    int held = 0;
    for (const auto& p : places) held += static_cast<bool>(*p) ? 1 : 0;
    return held;
  };
  // Nothing in flight: nobody spins.
  EXPECT_EQ(places_held(), 0);
  std::vector<InFlight> requests;
  requests.push_back(InFlight::begin());
  EXPECT_EQ(places_held(), std::min(1, usable_cores() - 1));
  // A request moved on is still one; one that ended is none.
  InFlight moved = std::move(requests.back());
  EXPECT_EQ(InFlight::count(), 1);
  EXPECT_EQ(places_held(), std::min(1, usable_cores() - 1));
  moved = InFlight();
  EXPECT_EQ(InFlight::count(), 0);
  requests.clear();
  for (int i = 0; i < n; ++i) requests.push_back(InFlight::begin());
  std::vector<std::unique_ptr<SpinPlace>> places;
  for (int i = 0; i < n; ++i) places.push_back(std::make_unique<SpinPlace>());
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
  requests.clear();
  SpinWindow w;
  int looks = 0;
  EXPECT_FALSE(w.spin([&] { return ++looks > 1; }));
  EXPECT_EQ(looks, 1);
}

TEST(SpinWindow, SpinStopsWhenReadyAndLearnsTheWait) {
  InFlight request = InFlight::begin();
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

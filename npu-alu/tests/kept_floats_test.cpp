// Scratch floats kept between calls: one store for every thread, bounded.
#include <gtest/gtest.h>

#include <latch>
#include <set>
#include <thread>
#include <vector>

#include "npu-alu/src/alu/kept_floats.h"

namespace npu_alu::alu {
namespace {

// A product's scratch taken by one pool thread after another (as the pool's
// threads take turns at a model's products) is the same storage each time:
// each thread kept a copy of its own before, and the process grew as more
// of them had run one.
TEST(KeptFloats, ScratchGivenBackOnOneThreadServesTheNextCallOnAnother) {
  constexpr std::size_t kCount = std::size_t{1} << 20;
  std::vector<const float*> seen;
  // Every thread lives on until all have run theirs: what one thread kept
  // for itself stays kept.
  std::latch all_done(6);
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    std::latch ran(1);
    threads.emplace_back([&] {
      {
        KeptFloats scratch(kCount);
        scratch.first(kCount).back() = 1.0f;  // every float is there
        seen.push_back(scratch.data());
      }
      ran.count_down();
      all_done.arrive_and_wait();
    });
    ran.wait();
  }
  for (std::thread& t : threads) t.join();
  // (Another test's kept scratch of the same size may take turns with it.)
  EXPECT_LE(std::set<const float*>(seen.begin(), seen.end()).size(), 2u);
  // Two at once take storage of their own.
  KeptFloats a(kCount), b(kCount);
  EXPECT_NE(a.data(), b.data());
}

}  // namespace
}  // namespace npu_alu::alu

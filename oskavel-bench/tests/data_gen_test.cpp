// Generated batches and the random buffers under them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "npu-utils/tests/stop_text.h"
#include "oskavel-bench/src/data_gen/generated_batch.h"
#include "oskavel-rt-core/src/diagnostics/diagnostics.h"

namespace oskavel_bench {
namespace {

TEST(GeneratedBatches, OneBufferPerInputOfItsSize) {
  const std::uint64_t sizes[] = {150528, 4, 0, 13};
  GeneratedBatch batch({{7, 0}, {8, 0}, {9, 0}}, sizes);
  EXPECT_EQ(batch.ids(), (std::vector<std::uint64_t>{7, 8, 9}));
  auto inputs = batch.take_inputs();
  ASSERT_EQ(inputs.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(inputs[i].len(), sizes[i]);
    if (sizes[i] > 0) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(inputs[i].data()) % 4096, 0u);
    }
  }
  // Random bytes: a large buffer is not one repeated byte.
  const std::uint8_t* b = inputs[0].data();
  EXPECT_NE(std::count(b, b + sizes[0], b[0]), static_cast<std::ptrdiff_t>(sizes[0]));
  EXPECT_EQ(npu_utils::testing::stop_text([&] { (void)batch.take_inputs(); }),
            "the inputs are taken already");
  GeneratedBatch shorter({{1, 0}}, sizes, 5);
  auto cut = shorter.take_inputs();
  EXPECT_EQ(cut[0].len(), 150523u);
  EXPECT_EQ(cut[1].len(), 0u);
}

// A batch generated in an earlier one's place is that batch alone: its ids,
// its inputs (fresh ones, also when the earlier inputs were never taken).
TEST(GeneratedBatches, TheNextInPlaceOfTheLast) {
  const std::uint64_t sizes[] = {64, 8};
  GeneratedBatch batch({{1, 0}, {2, 0}, {3, 0}}, sizes);
  auto first = batch.take_inputs();
  batch.generate({{4, 0}}, sizes);
  EXPECT_EQ(batch.ids(), (std::vector<std::uint64_t>{4}));
  auto second = batch.take_inputs();
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0].len(), 64u);
  EXPECT_EQ(second[1].len(), 8u);
  EXPECT_FALSE(std::equal(first[0].data(), first[0].data() + 64, second[0].data()));
  batch.generate({{5, 0}, {6, 0}}, sizes, 3);
  batch.generate({{7, 0}, {8, 0}}, sizes, 3);
  EXPECT_EQ(batch.ids(), (std::vector<std::uint64_t>{7, 8}));
  auto shorter = batch.take_inputs();
  ASSERT_EQ(shorter.size(), 2u);
  EXPECT_EQ(shorter[0].len(), 61u);
  EXPECT_EQ(shorter[1].len(), 5u);
  EXPECT_EQ(npu_utils::testing::stop_text([&] { (void)batch.take_inputs(); }),
            "the inputs are taken already");
}

// Sets made ahead as far as their room goes, the rest when taken: every set
// has the inputs' sizes less the shortfall and bytes of its own, and a new
// making drops the sets not taken.
TEST(BatchInputs, MadeAheadWithinTheirRoomElseWhenTaken) {
  const std::uint64_t half = BatchInputs::kAheadBytes / 2;
  const struct {
    std::vector<std::uint64_t> sizes;
    std::uint64_t shortfall, asked, ahead;
    std::vector<std::uint64_t> lengths;
  } cases[] = {
      {{64, 8}, 0, 3, 3, {64, 8}},
      {{64, 8}, 3, 2, 2, {61, 5}},
      {{16}, 0, 0, 0, {16}},
      {{}, 0, 2, 2, {}},
      // Whole pages count: two halves do not fit.
      {{half}, 0, 3, 1, {half}},
      {{half - 4096, 1}, 0, 3, 1, {half - 4096, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.sizes.size() << " inputs, asked " << c.asked);
    BatchInputs inputs(c.sizes, c.shortfall);
    EXPECT_FALSE(inputs.ready());
    inputs.make_ahead(c.asked);
    std::vector<std::vector<oskavel_rt_core::npu::HostBuffer>> sets;
    // One made now is none of those made ahead.
    sets.push_back(inputs.make());
    for (std::uint64_t i = 0; i < c.ahead + 2; ++i) {
      EXPECT_EQ(inputs.ready(), i < c.ahead) << i;
      sets.push_back(inputs.next());
    }
    for (std::size_t i = 0; i < sets.size(); ++i) {
      ASSERT_EQ(sets[i].size(), c.lengths.size()) << i;
      for (std::size_t k = 0; k < c.lengths.size(); ++k) EXPECT_EQ(sets[i][k].len(), c.lengths[k]);
      if (i == 0 || c.lengths.empty() || c.lengths[0] < 64) continue;
      const std::uint8_t* a = sets[i - 1][0].data();
      EXPECT_FALSE(std::equal(a, a + 64, sets[i][0].data())) << i;
    }
    inputs.make_ahead(c.asked);
    if (c.ahead > 0) {
      EXPECT_TRUE(inputs.ready());
      inputs.make_ahead(0);
    }
    EXPECT_FALSE(inputs.ready());
  }
}

TEST(Xoshiro256pp, ReferenceOutputsAndZeroSeed) {
  std::array<std::uint8_t, 32> seed{};
  seed[0] = 1;
  seed[8] = 2;
  seed[16] = 3;
  seed[24] = 4;
  oskavel_rt_core::Xoshiro256pp g(seed);
  // rotl(s0 + s3, 23) + s0 for the state (1, 2, 3, 4).
  EXPECT_EQ(g.next(), 41943041u);
  std::array<std::uint8_t, 32> zero{};
  oskavel_rt_core::Xoshiro256pp z(zero);
  auto from_zero = oskavel_rt_core::Xoshiro256pp::from_u64(0);
  const std::uint64_t first = z.next();
  EXPECT_EQ(first, from_zero.next());
  EXPECT_NE(first, 0u);
}

}  // namespace
}  // namespace oskavel_bench

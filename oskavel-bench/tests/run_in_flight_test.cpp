// The throughput run's books of batches in flight.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "oskavel-bench/src/model_bench/in_flight.h"

namespace oskavel_bench::run_steps {
namespace {

using namespace std::chrono_literals;

WorkMessage works_of(const std::vector<std::uint64_t>& ids) {
  WorkMessage m;
  for (std::uint64_t id : ids) m.push_back({id, 0});
  return m;
}

// Batches in a slot (consecutive ids from 0 in the room made) and kept by
// their first id alike: each taken once with its ids and start, in any
// order; an id that starts no batch in flight is not taken.
TEST(InFlightBatches, TakenOnceWithTheirIdsAndStarts) {
  const struct {
    const char* name;
    std::uint64_t batch_size, room;
    std::vector<std::vector<std::uint64_t>> batches;
    std::vector<std::uint64_t> not_in_flight;
  } cases[] = {
      {"ones in their slots", 1, 4, {{0}, {1}, {2}, {3}}, {4, 9}},
      {"ones past the room", 1, 2, {{0}, {1}, {2}, {7}}, {3, 6}},
      {"threes", 3, 3, {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}, {9, 10, 11}}, {1, 4, 12}},
      {"not consecutive", 3, 4, {{0, 2, 1}, {3, 4, 5}, {6, 7}, {8, 9, 10}}, {1, 2, 7, 9}},
      {"no room", 2, 0, {{0, 1}, {2, 3}, {5, 4}}, {1, 4}},
      {"unset batch size", 0, 2, {{0}, {1}, {2}}, {3}},
  };
  const Instant t0 = Instant{} + 10s;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InFlight books(c.room, c.batch_size);
    EXPECT_TRUE(books.empty());
    for (std::size_t i = 0; i < c.batches.size(); ++i)
      books.put(works_of(c.batches[i]), t0 + std::chrono::milliseconds(i));
    InFlight::Entry taken;
    for (std::uint64_t id : c.not_in_flight) EXPECT_FALSE(books.take(id, taken)) << id;
    for (std::size_t i = c.batches.size(); i-- > 0;) {
      EXPECT_FALSE(books.empty());
      ASSERT_TRUE(books.take(c.batches[i].front(), taken)) << i;
      EXPECT_EQ(taken.ids, c.batches[i]);
      EXPECT_EQ(taken.start, t0 + std::chrono::milliseconds(i));
      EXPECT_FALSE(books.take(c.batches[i].front(), taken)) << i;
    }
    EXPECT_TRUE(books.empty());
    // A slot taken serves again.
    books.put(works_of(c.batches[0]), t0);
    ASSERT_TRUE(books.take(c.batches[0].front(), taken));
    EXPECT_EQ(taken.ids, c.batches[0]);
    EXPECT_TRUE(books.empty());
  }
}

}  // namespace
}  // namespace oskavel_bench::run_steps

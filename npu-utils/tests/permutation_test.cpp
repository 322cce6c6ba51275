#include "npu-utils/src/permutation.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace npu_utils {
namespace {

using Tags = std::vector<std::string>;
using Positions = std::vector<std::size_t>;

Positions positions_of(const Permutation& p) {
  return {p.begin(), p.end()};
}

struct PermutationCase {
  const char* name;
  Tags from;
  Tags to;
  std::variant<Positions, std::string> expected;  // positions or error text
};

void check_permutation(const PermutationCase& c, const Result<Permutation>& r) {
  SCOPED_TRACE(c.name);
  if (const auto* pos = std::get_if<Positions>(&c.expected)) {
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(positions_of(*r), *pos);
  } else {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), std::get<std::string>(c.expected));
  }
}

TEST(Permutation, ApplyCases) {
  const std::vector<PermutationCase> cases = {
      {"both empty", {}, {}, Positions{}},
      {"rotation", {"W", "H", "C"}, {"C", "W", "H"}, Positions{2, 0, 1}},
      {"identity", {"N", "C"}, {"N", "C"}, Positions{0, 1}},
      {"to lacks an axis",
       {"W", "H", "C"},
       {"H", "W"},
       std::string("different length of sequences: from.into_iter().count() (3) != "
                   "permutation.len() (2)")},
      {"repeated position", {"W", "H"}, {"W", "W"}, std::string("invalid permutation")},
      {"gap in positions", {"W", "H", "C"}, {"C"}, std::string("invalid permutation")},
      {"unknown tag wins over other failures",
       {"W", "H"},
       {"W", "W", "N"},
       std::string("incompatible sequences")},
      {"from repeats a tag", {"W", "W"}, {"W", "W"}, std::string("invalid permutation")},
      {"from repeats a tag, to once",
       {"W", "H", "W"},
       {"H", "W"},
       std::string("different length of sequences: from.into_iter().count() (3) != "
                   "permutation.len() (2)")},
  };
  for (const PermutationCase& c : cases) check_permutation(c, Permutation::apply(c.from, c.to));
}

TEST(Permutation, FromSequencesCases) {
  const std::vector<PermutationCase> cases = {
      {"both empty", {}, {}, Positions{}},
      {"new axis skipped", {"H", "W"}, {"N", "W", "H"}, Positions{1, 0}},
      {"nothing in common", {"H", "W"}, {"N", "C"}, Positions{}},
      {"not a prefix of from", {"W", "H", "C"}, {"C"}, std::string("invalid permutation")},
      {"prefix of from", {"W", "H", "C"}, {"H", "W"}, Positions{1, 0}},
      {"repeated", {"W", "H"}, {"W", "W", "H"}, std::string("invalid permutation")},
      {"first occurrence found", {"W", "W"}, {"W"}, Positions{0}},
  };
  for (const PermutationCase& c : cases)
    check_permutation(c, Permutation::from_sequences(c.from, c.to));
}

// The positions from_sequences and apply check: first occurrences, repeats
// kept; an absent element is skipped, or the error of the strict lookup.
TEST(Permutation, SequencePositionsBeforeTheCheck) {
  const std::string incompatible = "incompatible sequences";
  struct Case {
    Tags from, to;
    Positions positions;
    std::variant<Positions, std::string> strict;
  };
  const std::vector<Case> cases = {
      {{"N", "C", "H", "W"}, {"C", "N"}, {1, 0}, Positions{1, 0}},
      {{"N", "C", "H", "W"}, {"W", "N"}, {3, 0}, Positions{3, 0}},
      {{"N", "C", "H", "W"}, {"G"}, {}, incompatible},
      {{"W", "H"}, {"W", "W", "H"}, {0, 0, 1}, Positions{0, 0, 1}},
      {{"W", "W", "H"}, {"H", "W"}, {2, 0}, Positions{2, 0}},
      {{}, {"W"}, {}, incompatible},
      {{"H", "W"}, {"N", "W"}, {1}, incompatible},
      {{"H"}, {}, {}, Positions{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.from) + " " + ::testing::PrintToString(c.to));
    EXPECT_EQ(sequence_positions(c.from, c.to), c.positions);
    const auto strict = positions_in_sequence_or_error(c.from, c.to);
    if (const auto* positions = std::get_if<Positions>(&c.strict)) {
      ASSERT_TRUE(strict.has_value()) << strict.error().message();
      EXPECT_EQ(*strict, *positions);
    } else {
      ASSERT_FALSE(strict.has_value());
      EXPECT_EQ(strict.error().message(), std::get<std::string>(c.strict));
    }
  }
}

TEST(Permutation, ElementsMatchThroughPointersAndReferences) {
  const std::vector<int> w_h_c = {7, 8, 9};
  std::vector<const int*> from = {&w_h_c[0], &w_h_c[1], &w_h_c[2]};
  const int c = 9, w = 7, h = 8;  // equal values at other addresses
  std::vector<const int*> to = {&c, &w, &h};
  auto r = Permutation::apply(from, to);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(positions_of(*r), (Positions{2, 0, 1}));

  std::vector<std::reference_wrapper<const int>> refs = {std::cref(h), std::cref(w)};
  auto lenient = Permutation::from_sequences(w_h_c, refs);
  ASSERT_TRUE(lenient.has_value());
  EXPECT_EQ(positions_of(*lenient), (Positions{1, 0}));
}

TEST(Permutation, PositionsAreReadable) {
  auto r = Permutation::apply(Tags{"A", "B", "C"}, Tags{"B", "C", "A"});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0], 1u);
  EXPECT_EQ(std::vector<std::size_t>(r->positions().begin(), r->positions().end()),
            (Positions{1, 2, 0}));
}

}  // namespace
}  // namespace npu_utils

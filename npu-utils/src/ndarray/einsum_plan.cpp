// Parsing einsum subscripts and sorting their letters into the groups of
// one batched matrix product.
#include "npu-utils/src/ndarray/einsum_plan.h"

#include <algorithm>
#include <array>
#include <limits>

#include "npu-utils/src/ndarray/shape_error.h"

namespace npu_utils::nd {

namespace einsum_detail {

// ASCII only, whatever the locale. This keeps every letter that reaches slot() below the 128
// entries of LetterSizes.
bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// True for an empty string, so an operand without axes, or a scalar output, passes.
bool all_letters(std::string_view s) {
  return std::ranges::all_of(s, is_letter);
}

bool contains(std::string_view s, char c) {
  return s.find(c) != std::string_view::npos;
}

// A letter's index into per-letter tables (letters are ASCII).
std::size_t slot(char c) {
  // The cast matters where char is signed. The table lookup stays in bounds only for characters
  // that passed is_letter ('z' is 122).
  return static_cast<unsigned char>(c);
}

// Marks a letter not seen yet. Zero can't serve, because it is a legal axis size.
constexpr std::size_t kNoSize = std::numeric_limits<std::size_t>::max();
using LetterSizes = std::array<std::size_t, 128>;

// The operand's distinct letters in first-appearance order and each one's
// size; a letter repeated over axes of different sizes fails.
Result<std::string> distinct_letters(std::size_t operand, std::string_view letters,
                                     std::span<const std::size_t> shape, LetterSizes& sizes) {
  // Must come before the loop, which indexes `letters` by axis.
  if (letters.size() != shape.size())
    return fail("einsum operand {} has {} axes but {} subscript letters \"{}\"", operand,
                shape.size(), letters.size(), letters);
  std::string distinct;
  for (std::size_t axis = 0; axis < shape.size(); ++axis) {
    const char c = letters[axis];
    // Sizes within one operand must match exactly, and 1 does not stretch here: "ii" over 3x3
    // gives "i", over 3x1 it fails.
    std::size_t& size = sizes[slot(c)];
    if (size == kNoSize) {
      size = shape[axis];
      distinct.push_back(c);
    } else if (size != shape[axis]) {
      return fail("einsum operand {} repeats letter '{}' over axes of sizes {} and {}", operand, c,
                  size, shape[axis]);
    }
  }
  return distinct;
}

std::size_t saturating_product(std::size_t a, std::size_t b) {
  // Dividing tests for overflow without causing it; the a != 0 test guards the division. A zero
  // factor still brings a saturated product back to 0.
  if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a)
    return std::numeric_limits<std::size_t>::max();
  return a * b;
}

// Fills the operand's plan: its diagonal, its sums, and its packed axes from
// the letter groups in `packed_letters` order.
EinsumOperandPlan operand_plan(std::string_view letters, std::string_view distinct,
                               std::string_view summed, std::string_view packed_letters,
                               const LetterSizes& common) {
  EinsumOperandPlan plan;
  for (char c : letters) plan.distinct_of_axis.push_back(distinct.find(c));
  // Positions in `kept` are counted after the summed axes are gone, matching pack(), which folds
  // those first. With distinct "iqj", summed "q" and packed "ji", summed is {1}, kept is "ij" and
  // packed_from is {1, 0}.
  std::string kept;
  for (std::size_t k = 0; k < distinct.size(); ++k) {
    if (contains(summed, distinct[k]))
      plan.summed.push_back(k);
    else
      kept.push_back(distinct[k]);
  }
  for (char c : packed_letters) {
    plan.packed_from.push_back(kept.find(c));
    // The common size, not the operand's own: where the two differ, pack() repeats the axis with
    // stride 0.
    plan.packed_shape.push_back(common[slot(c)]);
  }
  return plan;
}

std::size_t group_volume(std::string_view group, const LetterSizes& common) {
  // An empty group has volume 1, so a plan without batch letters still runs one product.
  std::size_t v = 1;
  for (char c : group) v *= common[slot(c)];  // within a checked element count
  return v;
}

}  // namespace einsum_detail

Result<EinsumSubscripts> parse_einsum_subscripts(std::string_view text) {
  using namespace einsum_detail;
  const std::size_t comma = text.find(',');
  const std::size_t arrow = text.find("->");
  // With the comma before the arrow, the length arrow - comma - 1 below cannot wrap. A second
  // comma ends up in a later piece and fails the letter check.
  if (comma == std::string_view::npos || arrow == std::string_view::npos || comma > arrow)
    return fail("Invalid string");
  EinsumSubscripts s{std::string(text.substr(0, comma)),
                     std::string(text.substr(comma + 1, arrow - comma - 1)),
                     std::string(text.substr(arrow + 2))};
  if (!all_letters(s.lhs) || !all_letters(s.rhs) || !all_letters(s.output))
    return fail("Invalid string");
  for (std::size_t i = 0; i < s.output.size(); ++i)
    if (s.output.find(s.output[i], i + 1) != std::string::npos)
      return fail("Requested output has duplicate index");
  for (char c : s.output)
    if (!contains(s.lhs, c) && !contains(s.rhs, c))
      return fail("Requested output contains an index not found in inputs");
  return s;
}

Result<EinsumPlan> plan_einsum(std::string_view subscripts, std::span<const std::size_t> lhs_shape,
                               std::span<const std::size_t> rhs_shape) {
  using namespace einsum_detail;
  EinsumPlan plan;
  plan.subscripts = TRY(parse_einsum_subscripts(subscripts));
  const EinsumSubscripts& s = plan.subscripts;

  LetterSizes lhs_sizes, rhs_sizes, common;
  lhs_sizes.fill(kNoSize);
  rhs_sizes.fill(kNoSize);
  const std::string lhs = TRY(distinct_letters(0, s.lhs, lhs_shape, lhs_sizes));
  const std::string rhs = TRY(distinct_letters(1, s.rhs, rhs_shape, rhs_sizes));

  // A letter of size 1 in one operand stretches to the other's size.
  common.fill(kNoSize);
  for (char c : lhs) common[slot(c)] = lhs_sizes[slot(c)];
  for (char c : rhs) {
    std::size_t& size = common[slot(c)];
    const std::size_t r = rhs_sizes[slot(c)];
    // Sizes 1 and 5 give 5 in either order, 3 and 5 fail, and 1 against 0 gives 0.
    if (size == kNoSize || size == 1) {
      size = r;
    } else if (r != 1 && r != size) {
      return fail("einsum letter '{}' has size {} in the first operand and {} in the second", c,
                  size, r);
    }
  }

  std::string batch, lhs_free, rhs_free, contracted, lhs_summed, rhs_summed;
  // Output letters are grouped by which operands hold them; the parser has ensured that at least
  // one does.
  for (char c : s.output) {
    const bool in_lhs = contains(lhs, c), in_rhs = contains(rhs, c);
    (in_lhs && in_rhs ? batch : in_lhs ? lhs_free : rhs_free).push_back(c);
  }
  // Contracted letters keep the left operand's order, and both packed orders reuse that one
  // string, so a depth index means the same element on both sides.
  for (char c : lhs) {
    if (contains(s.output, c)) continue;
    (contains(rhs, c) ? contracted : lhs_summed).push_back(c);
  }
  for (char c : rhs)
    if (!contains(s.output, c) && !contains(lhs, c)) rhs_summed.push_back(c);

  plan.lhs = operand_plan(s.lhs, lhs, lhs_summed, batch + lhs_free + contracted, common);
  plan.rhs = operand_plan(s.rhs, rhs, rhs_summed, batch + contracted + rhs_free, common);
  // Broadcasting can make a packed operand larger than the operand itself.
  if (!checked_element_count(plan.lhs.packed_shape.span()) ||
      !checked_element_count(plan.rhs.packed_shape.span()))
    return fail_shape(ShapeErrorKind::Overflow);

  // For "bij,bjk->kib" the product is "bik" and output_from is {2, 1, 0}. When output_from counts
  // up from 0, run_einsum returns the product without permuting it.
  const std::string product = batch + lhs_free + rhs_free;
  for (char c : product) plan.product_shape.push_back(common[slot(c)]);
  for (char c : s.output) {
    plan.output_from.push_back(product.find(c));
    plan.output_shape.push_back(common[slot(c)]);
  }
  // Needs its own check: in "i,j->ij" both operands can be small enough while their outer product
  // is not.
  if (!checked_element_count(plan.output_shape.span())) return fail_shape(ShapeErrorKind::Overflow);

  plan.batch = group_volume(batch, common);
  plan.rows = group_volume(lhs_free, common);
  plan.columns = group_volume(rhs_free, common);
  plan.depth = group_volume(contracted, common);
  // Unlike depth, this also counts letters summed within one operand. It can span both operands,
  // beyond what the checks above cover, so it saturates.
  for (char c : contracted + lhs_summed + rhs_summed)
    plan.terms = saturating_product(plan.terms, common[slot(c)]);
  return plan;
}

}  // namespace npu_utils::nd

// The plan of a two-operand einsum contraction: the subscripts "ab,bc->ac"
// parsed and checked against the operands' shapes, and the contraction laid
// out as one batched matrix product C[b, m, n] = sum over k of
// A[b, m, k] * B[b, k, n]. Each letter falls in one group:
//   batch       in both operands and the output,
//   free        in one operand and the output (m for the left, n for the right),
//   contracted  in both operands, not in the output (k),
//   summed      in one operand only and not in the output: summed out of that
//               operand before the product.
// The plan is untyped; einsum.h runs it for each element type.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "npu-utils/src/error.h"
#include "npu-utils/src/ndarray/layout.h"

namespace npu_utils::nd {

// Each operand's letters and the output's, one per axis, in axis order.
struct EinsumSubscripts {
  std::string lhs;
  std::string rhs;
  std::string output;
};

// "lhs,rhs->output" with ASCII letters (a-z, A-Z) only; anything else fails
// with "Invalid string". An output letter given twice fails with "Requested
// output has duplicate index", one in neither operand with "Requested
// output contains an index not found in inputs".
[[nodiscard]] Result<EinsumSubscripts> parse_einsum_subscripts(std::string_view text);

// How one operand is brought into its place in the product.
struct EinsumOperandPlan {
  // Per axis of the operand: the position of its letter among the
  // operand's distinct letters (first appearance order). A letter given
  // twice takes the diagonal.
  Shape distinct_of_axis;
  // Positions among the distinct letters summed out before the product.
  Shape summed;
  // Per axis of the packed operand (batch, then free, then contracted
  // letters; for the right operand batch, contracted, free): the position
  // among the letters kept after the sums, and its size after broadcasting.
  Shape packed_from;
  Shape packed_shape;
};

struct EinsumPlan {
  EinsumSubscripts subscripts;
  EinsumOperandPlan lhs;
  EinsumOperandPlan rhs;
  // The product's extents: batch, rows (lhs free), columns (rhs free),
  // contracted; each the product of its letters' sizes.
  std::size_t batch = 1;
  std::size_t rows = 1;
  std::size_t columns = 1;
  std::size_t depth = 1;
  // The product's result is [batch letters, lhs free, rhs free]; output
  // axis i is its axis output_from[i].
  Shape product_shape;
  Shape output_from;
  Shape output_shape;
  // How many products each output element sums (every letter absent from
  // the output, summed ones included), saturated at the largest size_t.
  std::size_t terms = 1;
};

// Checks the subscripts against the operands' shapes. Besides the texts of
// parse_einsum_subscripts: an operand whose rank is not its number of
// letters, a letter repeated in one operand over axes of different sizes,
// and a letter whose sizes in the two operands differ and neither is 1 fail
// with texts naming them; a result too large to count fails with the shape
// error Overflow.
[[nodiscard]] Result<EinsumPlan> plan_einsum(std::string_view subscripts,
                                             std::span<const std::size_t> lhs_shape,
                                             std::span<const std::size_t> rhs_shape);

}  // namespace npu_utils::nd

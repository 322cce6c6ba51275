// The host model of one second-generation vector-engine pass: the stream of
// 32-bit words the earlier stages left, one branch code per element, the
// pass cache and the checkpoint that lets a node read the cache before a
// later node writes it, and the loop that runs the pass's nodes over them.
#pragma once

#include <cstdint>
#include <optional>
#include <ranges>
#include <span>
#include <unordered_map>
#include <vector>

#include "npu-ir-common/src/tensor.h"
#include "npu-ir/src/tu_ops/corvanta/ve_pass.h"

namespace npu_ir::tu_ops::corvanta::ve_pass {

// Branch codes: bits 0-2 a thermometer code of the branch id (id 4 sets all
// four bits), bit 3 the group-valid flag.
inline constexpr std::uint8_t kGroupValidBit = 0x08;
// The thermometer code of a branch id 0..4; "invalid branch id" above.
[[nodiscard]] npu_utils::Result<std::uint8_t> branch_code(std::uint64_t id);
// The branch id a code stands for (0, 1, 3, 7, 8, 9, 11, 15 give 0, 1, 2,
// 3, 0, 1, 2, 4); any other code is an error naming it.
[[nodiscard]] npu_utils::Result<std::uint32_t> branch_id_of_code(std::uint8_t code);
// The per-slice step of `Filter`: the values of the elements (codes and
// values walked together, positions from 0) that `condition` accepts with
// access width `n`, in order, appended to `out`; then, unless `reduce`,
// zeros up to `slice_volume` values appended for this slice. Errors of
// ValidBranchIds::accepts are returned.
[[nodiscard]] npu_utils::Result<void> collect_valid_values(std::span<const std::uint8_t> codes,
                                                           std::span<const std::uint32_t> values,
                                                           const ValidBranchIds& condition,
                                                           std::uint64_t n, bool reduce,
                                                           std::uint64_t slice_volume,
                                                           std::vector<std::uint32_t>& out);

// The code of the first declaration `value` passes (a NaN takes code 0 at
// once); none passing, "invalid branch id" and an ordered test of the other
// kind are errors.
[[nodiscard]] npu_utils::Result<std::uint8_t> branch_code_of(const BranchDecls& decls,
                                                             const PassValue& value);

// One branch-log code per value, in order: branch_code_of over `decls`.
[[nodiscard]] npu_utils::Result<std::vector<std::uint8_t>> branch_log_codes(
    std::span<const PassValue> values, const BranchDecls& decls);

// r blocks of n false flags followed by n true flags (n > 0 when r > 0),
// computed where they are read rather than stored.
inline auto alternating_flags(std::uint64_t n, std::uint64_t r) {
  return std::views::iota(std::uint64_t{0}, r * 2 * n) |
         std::views::transform([n](std::uint64_t p) { return (p / n) % 2 == 1; });
}

// The positions, ascending, of the axes whose tag equals one of `tags`
// (same kind, label text and stride).
[[nodiscard]] std::vector<std::size_t> tagged_axis_positions(
    std::span<const npu_ir_common::AxisTagSize> axes, std::span<const npu_ir_common::AxisTag> tags);

// For every tag of `to`, its position in `from`; "invalid permutation" when
// `to` is not a rearrangement of `from`.
[[nodiscard]] npu_utils::Result<std::vector<std::size_t>> axis_tag_permutation(
    const std::vector<npu_ir_common::AxisTag>& from, const std::vector<npu_ir_common::AxisTag>& to);

// Where a `Load` operand's tensor comes from.
struct VeLoadIdHash {
  std::size_t operator()(const VeLoadId& id) const noexcept;
};
using OperandTensors = std::unordered_map<VeLoadId, const npu_ir_common::Tensor*, VeLoadIdHash>;

struct VePassState {
  std::uint64_t node_index = 0;
  std::optional<std::vector<std::uint8_t>> branch_log;
  std::vector<std::uint8_t> branches;
  std::optional<npu_ir_common::Tensor> cache;
  npu_ir_common::Tensor stream;
};

struct VePassCalculatorBuilder {
  VePassState state;
  VePassCalculatorBuilder set_branch_log(std::optional<std::vector<std::uint8_t>> log) && {
    state.branch_log = std::move(log);
    return std::move(*this);
  }
  VePassCalculatorBuilder set_stream(npu_ir_common::Tensor stream) && {
    state.stream = std::move(stream);
    return std::move(*this);
  }
};

class VePassCalculator {
 public:
  // Fails with "both cache shape and cache element type should be set" when
  // only one is given; without a cache the filter is dropped.
  [[nodiscard]] static npu_utils::Result<VePassCalculator> create(
      VePassCalculatorBuilder builder, OperandTensors operand_tensors, bool is_split_concat_noop,
      std::optional<npu_ir_common::BufferShape> cache_shape,
      std::optional<npu_ir_common::ElementType> cache_element_type,
      std::optional<std::uint64_t> write_cache_filter);

  // Generates the branch codes and runs the nodes to the end. A cache read
  // that no later node writes back is an error rather than zeros.
  [[nodiscard]] npu_utils::Result<void> calculate(const VePass& pass);

  const VePassState& state() const { return state_; }
  npu_ir_common::Tensor take_stream() && { return std::move(state_.stream); }

 private:
  VePassCalculator() = default;
  friend struct NodeRun;
  // One node's effect on the state (ve_pass_nodes.cpp): advance, or the
  // state to continue from (a restored checkpoint).
  [[nodiscard]] npu_utils::Result<std::optional<VePassState>> evaluate_node(const VePassNode& node);

  OperandTensors operand_tensors_;
  std::optional<npu_ir_common::BufferShape> cache_shape_;
  std::optional<npu_ir_common::ElementType> cache_element_type_;
  std::optional<std::uint64_t> write_cache_filter_;
  std::optional<VePassState> checkpoint_;
  VePassState state_;
  bool is_split_concat_noop_ = false;
  // Per-branch lists reused by every node.
  std::vector<std::uint64_t> scratch_selected_;
  std::vector<std::uint32_t> scratch_operand_;
  std::vector<std::uint32_t> scratch_staging_;
};

}  // namespace npu_ir::tu_ops::corvanta::ve_pass

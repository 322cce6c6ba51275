// The vector-engine pass calculator's set-up, branch-code generation and
// node loop. What a compiled pass can get wrong is an error naming the
// condition; the node evaluation itself is in ve_pass_nodes.cpp.
#include "npu-ir/src/tu_ops/corvanta/ve_pass_calculator.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "npu-config/src/global_config.h"
#include "npu-ir-common/src/buffer/buffer_view.h"
#include "npu-ir/src/tu_ops/corvanta/ve_pass_stream.h"
#include "npu-ir/src/tu_ops/strided_walk.h"
#include "npu-utils/src/ndarray/row_major_vec.h"

namespace npu_ir::tu_ops::corvanta::ve_pass {

namespace {

using npu_ir_common::ElementKind;
using npu_utils::fail;
using npu_utils::Result;

// The stream's elements as pass values, in logical order: singles for a
// Float32 stream, integers for an Int32 one.
Result<std::vector<PassValue>> stream_values(const npu_ir_common::Tensor& stream) {
  // Both accepted kinds are four bytes wide, so the view below yields exactly one 32-bit word per
  // element. Other kinds are refused before the view is taken.
  const ElementKind kind = stream.element_type().kind();
  if (kind != ElementKind::Float32 && kind != ElementKind::Int32) {
    return fail("Invalid type reference of `i32` to tensor of type `{}`", stream.element_type());
  }
  // A Float32 stream is read as its bit patterns, as an Int32 one is.
  const std::vector<std::int32_t> words =
      npu_utils::nd::to_row_major_vec(TRY(stream.view_unchecked()));
  std::vector<PassValue> out;
  out.reserve(words.size());
  for (const std::int32_t w : words) {
    // bit_cast keeps the bits: the word 0x3F800000 becomes 1.0 in a Float32 stream and 1065353216
    // in an Int32 one. A numeric conversion would corrupt the floats.
    out.push_back(kind == ElementKind::Float32 ? PassValue::from_f32(std::bit_cast<float>(w))
                                               : PassValue::from_i32(w));
  }
  return out;
}

}  // namespace

// Encodes an id as that many low bits set, so id 3 gives 0x07. Only ids 0 to 4 have a code, and
// the full 64-bit id is compared before it indexes the table.
Result<std::uint8_t> branch_code(std::uint64_t id) {
  static constexpr std::uint8_t kCodes[] = {0x00, 0x01, 0x03, 0x07, 0x0F};
  if (id >= std::size(kCodes)) return fail("invalid branch id");
  return kCodes[id];
}

// Undoes branch_code and also accepts bit 3 set on the codes of ids 0 to 2: 11 is 3 with bit 3
// added and still gives id 2. 15 is id 4's own code, so it does not fold into id 3. Values outside
// the list, such as 2, are errors.
Result<std::uint32_t> branch_id_of_code(std::uint8_t code) {
  switch (code) {
    case 0:
    case 8:
      return 0;
    case 1:
    case 9:
      return 1;
    case 3:
    case 11:
      return 2;
    case 7:
      return 3;
    case 15:
      return 4;
    default:
      return fail("invalid branch code {}", code);
  }
}

// Appends to out the values whose code and position satisfy the condition, keeping their order and
// what out already held. Surplus codes or values beyond the shorter span are ignored. On an error,
// out keeps what was appended so far.
Result<void> collect_valid_values(std::span<const std::uint8_t> codes,
                                  std::span<const std::uint32_t> values,
                                  const ValidBranchIds& condition, std::uint64_t n, bool reduce,
                                  std::uint64_t slice_volume, std::vector<std::uint32_t>& out) {
  const std::size_t start = out.size();
  const std::size_t count = std::min(codes.size(), values.size());
  for (std::size_t p = 0; p < count; ++p)
    if (TRY(condition.accepts(codes[p], p, n))) out.push_back(values[p]);
  // Without reduction, each call adds exactly slice_volume entries: with 10 entries before, a
  // volume of 8 and 5 accepted values, out goes from 15 to 18 with three zeros. More than 8
  // accepted values would be cut to 8.
  if (!reduce) out.resize(start + slice_volume, 0);
  return {};
}

Result<std::uint8_t> branch_code_of(const BranchDecls& decls, const PassValue& value) {
  if (decls.decls.empty()) return fail("no branch declarations to match {}", value);
  // Two outcomes are kept apart: TRY passes on a failure of the selection itself, while an empty
  // result means that nothing matched. The chosen id must still be one that branch_code can
  // encode.
  const auto match = TRY(decls.select(value));
  if (!match) return fail("no branch declaration matches {}", value);
  return branch_code(match->first);
}

// Gives one code per value in the same order; the first value without a code fails the whole call.
Result<std::vector<std::uint8_t>> branch_log_codes(std::span<const PassValue> values,
                                                   const BranchDecls& decls) {
  std::vector<std::uint8_t> codes;
  codes.reserve(values.size());
  for (const PassValue& v : values) codes.push_back(TRY(branch_code_of(decls, v)));
  return codes;
}

// Positions come out ascending, in the order of axes and not of tags: axes A, B, C with tags C, A
// give 0, 2. Tags that match no axis are ignored.
std::vector<std::size_t> tagged_axis_positions(std::span<const npu_ir_common::AxisTagSize> axes,
                                               std::span<const npu_ir_common::AxisTag> tags) {
  std::vector<std::size_t> positions;
  for (std::size_t k = 0; k < axes.size(); ++k) {
    if (std::ranges::find(tags, axes[k].tag) != tags.end()) positions.push_back(k);
  }
  return positions;
}

// Entry i of the result is the place in from of the tag at to[i]: from A, B, C to C, A, B gives 2,
// 0, 1.
Result<std::vector<std::size_t>> axis_tag_permutation(
    const std::vector<npu_ir_common::AxisTag>& from,
    const std::vector<npu_ir_common::AxisTag>& to) {
  if (from.size() != to.size()) return fail("invalid permutation");
  std::vector<std::size_t> out;
  std::vector<bool> used(from.size(), false);
  for (const auto& tag : to) {
    const auto it = std::ranges::find(from, tag);
    if (it == from.end()) return fail("invalid permutation");
    const auto at = static_cast<std::size_t>(it - from.begin());
    // find returns the first match, so a repeated tag lands on a used place and fails, even when
    // both lists repeat it. With equal lengths, this makes the result a full permutation.
    if (used[at]) return fail("invalid permutation");
    used[at] = true;
    out.push_back(at);
  }
  return out;
}

// Hashes exactly what equality compares: the alternative, the id and, for Vacc, the row. A member
// added to equality may be left out here, but one that equality ignores must not be hashed.
std::size_t VeLoadIdHash::operator()(const VeLoadId& id) const noexcept {
  return std::visit(
      [&](const auto& k) -> std::size_t {
        using K = std::decay_t<decltype(k)>;
        std::size_t h = id.index() * 0x9E3779B97F4A7C15ull;
        if constexpr (std::is_same_v<K, VeLoadId::Vacc>) {
          return h ^ (k.id.value * 0x517cc1b727220a95ull) ^ (k.row_id.value + 1);
        } else {
          return h ^ (k.id.value * 0x517cc1b727220a95ull);
        }
      },
      static_cast<const VeLoadId::variant&>(id));
}

Result<VePassCalculator> VePassCalculator::create(
    VePassCalculatorBuilder builder, OperandTensors operand_tensors, bool is_split_concat_noop,
    std::optional<npu_ir_common::BufferShape> cache_shape,
    std::optional<npu_ir_common::ElementType> cache_element_type,
    std::optional<std::uint64_t> write_cache_filter) {
  if (cache_shape.has_value() != cache_element_type.has_value()) {
    return fail("both cache shape and cache element type should be set");
  }
  VePassCalculator c;
  c.operand_tensors_ = std::move(operand_tensors);
  c.is_split_concat_noop_ = is_split_concat_noop;
  // A filter has no meaning without a cache, so it is kept only when a cache shape is given.
  if (cache_shape) c.write_cache_filter_ = write_cache_filter;
  c.cache_shape_ = std::move(cache_shape);
  c.cache_element_type_ = std::move(cache_element_type);
  // The builder's state is taken whole, so calculate starts from the node index and stream it
  // holds.
  c.state_ = std::move(builder.state);
  return c;
}

// Works in three stages: a branch code per stream element from gen_branch, then the group-valid
// bit from aug_branch, then the nodes in order. The codes must be complete and stored in state_
// before the first node is evaluated.
Result<void> VePassCalculator::calculate(const VePass& pass) {
  return guard_stops([&]() -> Result<void> {
    // This reference follows state_, whose stream can be replaced in the node loop, so it is used
    // only before that loop.
    const npu_ir_common::Tensor& stream = state_.stream;
    std::vector<std::uint8_t> codes;
    if (std::holds_alternative<GenBranch::WithNone>(pass.gen_branch)) {
      codes.assign(stream.shape().volume(), 0);
    } else if (std::holds_alternative<GenBranch::WithLog>(pass.gen_branch)) {
      if (!state_.branch_log) return fail("branch log should exist in `GenBranch::WithLog` mode");
      codes = std::move(*state_.branch_log);
      // Moving the vector out leaves the optional engaged, so it is reset explicitly; the log is
      // consumed once.
      state_.branch_log.reset();
    } else {
      const auto& decls = std::get<GenBranch::WithBranchDecls>(pass.gen_branch).branch_decls;
      codes = TRY(branch_log_codes(TRY(stream_values(stream)), decls));
    }

    if (const auto* count = std::get_if<AugBranch::WithCount>(&pass.aug_branch)) {
      const StreamLayout layout = TRY(StreamLayout::of(*TRY(stream.shape().as_buffer())));
      const std::uint64_t g = count->group_size;
      const std::uint64_t v = layout.shape.slice_volume();
      // Tested before the remainder below, which would otherwise divide by zero.
      if (g == 0) return fail("zero group size");
      // v a multiple of 2g, without forming 2g (a decoded size may be huge).
      if (v % g != 0 || (v / g) % 2 != 0) return fail("invalid group size");
      // n blocks of g invalid then g valid bytes over the stream's layout.
      const std::uint64_t bytes = std::uint64_t{npu_config::global_config().num_slices} * v;
      // The flags cover num_slices * v positions, and this bound keeps every layout offset within
      // them.
      if (bytes < layout.words) return fail(npu_ir_common::kShapeRangeExceedsBuffer);
      if (layout.count != codes.size()) {
        return fail("branch codes and group-valid bytes of unequal length ({} != {})", codes.size(),
                    layout.count);
      }
      // Every offset lies below `bytes` (checked above).
      const auto valid_flags = alternating_flags(g, bytes / g / 2);
      // The flag is looked up by the element's offset in the layout, not by its logical index k.
      // With g = 4, offset 5 falls in a valid block and offset 9 in an invalid one.
      for (std::uint64_t k = 0; k < layout.count; ++k) {
        const bool valid = valid_flags[layout.offset(k)];
        // The old bit is cleared first, so a group-valid bit already present in a logged code does
        // not survive.
        codes[k] =
            static_cast<std::uint8_t>((codes[k] & ~kGroupValidBit) | (valid ? kGroupValidBit : 0));
      }
    } else if (std::holds_alternative<AugBranch::WithValid>(pass.aug_branch)) {
      return fail("not yet implemented");
    }

    // Codes computed from the stream fit by construction; this catches a supplied log of another
    // length.
    if (stream.shape().volume() != codes.size()) {
      return fail("invalid input length({} != {})", stream.shape().volume(), codes.size());
    }
    state_.branches = std::move(codes);

    while (state_.node_index < pass.nodes.size()) {
      auto replacement = TRY(evaluate_node(pass.nodes[state_.node_index]));
      if (replacement) {
        // A replacement brings its own node_index, so the loop resumes there and must not advance
        // it as well.
        state_ = std::move(*replacement);
      } else {
        ++state_.node_index;
      }
    }
    // A cache read whose value no later WriteCache supplied would leave
    // zeros in the result.
    if (checkpoint_) return fail("calculation failed to complete with calculated cache");
    return {};
  });
}

}  // namespace npu_ir::tu_ops::corvanta::ve_pass

namespace npu_ir::vector_ops {

// Dispatches on the kind of condition. Only the bitmap uses position and n, so n may be 0 for the
// other two.
npu_utils::Result<bool> ValidBranchIds::accepts(std::uint8_t code, std::uint64_t position,
                                                std::uint64_t n) const {
  // The code is decoded before the search, so an unknown code is an error and not a mere mismatch.
  // An empty id list accepts nothing.
  if (const auto* b = std::get_if<ValidBranch>(this)) {
    const std::uint32_t id = TRY(tu_ops::corvanta::ve_pass::branch_id_of_code(code));
    return std::ranges::any_of(b->ids, [&](BranchId listed) { return listed.value == id; });
  }
  // Group 1 accepts codes with the group-valid bit set and group 0 those without it; any other
  // group id accepts none.
  if (const auto* g = std::get_if<ValidGroup>(this))
    return g->id.value == ((code & tu_ops::corvanta::ve_pass::kGroupValidBit) != 0 ? 1u : 0u);
  if (n == 0) return npu_utils::fail("zero access width");
  // The bitmap repeats every n positions: bitmap 0b0101 with n = 4 accepts position 6, as 6 % 4
  // selects bit 2. A width above 8 is not refused outright, only once the remainder passes 7.
  const std::uint64_t bit = position % n;
  if (bit > 7) return npu_utils::fail("invalid bit index");
  return ((std::get<ValidBitmap>(*this).bitmap >> bit) & 1u) != 0;
}

}  // namespace npu_ir::vector_ops

// The pass program evaluator's node steps: the arithmetic nodes over the
// selected cells and their operands, the fixed-point conversions, the
// filters, splits and concatenations that regroup the stream, and the global
// and local reductions.
#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "npu-alu/src/float_conversion.h"
#include "npu-alu/src/ve_bridge.h"
#include "npu-ir/src/tu_ops/stage_helpers.h"
#include "npu-ir/src/vector_ops/pass_eval_state.h"

namespace npu_ir::vector_ops::pass_eval_detail {

// Position entries index src, where 0 is the cell's own value, 1 its fetched operand and 2 the
// branch's f32 constant. With position {1, 0, 2} the step receives (operand, own, constant).
// Results go straight into env_, so a later branch that selects the same cell reads the earlier
// branch's result.
Result<void> PassEvaluator::eval_ternary(const PassNode& node, const PassOp::Ternary& op) {
  if (op.position.size() != 3) return fail("position.len({}) == 3", op.position.size());
  TRY(regroup_half_if(TRY(is_float_alu_node(node))));
  // The constant may stand second or third but not first, and triples such as {1, 2, 1} are
  // refused although their indexes are in range.
  static constexpr std::array<std::array<std::uint64_t, 3>, 7> kAccepted = {
      {{1, 2, 0}, {1, 1, 2}, {1, 0, 2}, {0, 0, 2}, {0, 1, 2}, {0, 2, 1}, {0, 2, 0}}};
  const std::array<std::uint64_t, 3> pos = {op.position[0], op.position[1], op.position[2]};
  const bool accepted = std::ranges::find(kAccepted, pos) != kAccepted.end();
  for (const Branch& b : node.branches) {
    if (!b.operand) return fail("a fused multiply-add branch has no operand");
    if (!b.operand2) return fail("a fused multiply-add branch has no second operand");
    if (!b.operand2->is_f32()) return fail("not f32");
    const CellSelector s = selector_of(b);
    TRY(select_cells(s));
    TRY(fetch_operand(*b.operand, s));
    TRY(same_length(selected_.size(), operand_.size(), "selected cells and operands"));
    // This comes before the position check, so a branch that selects nothing passes even when the
    // triple is not in the table.
    if (selected_.empty()) continue;
    if (!accepted) return fail("invalid position {}", op.position);
    const LaneValue c = LaneValue::of(*b.operand2);
    for (std::size_t k = 0; k < selected_.size(); ++k) {
      LaneValue& own = env_[selected_[k]].slot;
      // The three sources are copied before own is overwritten, since own is itself one of them.
      const LaneValue src[3] = {own, operand_[k], c};
      own = TRY(evaluate_ternary(op.op, src[pos[0]], src[pos[1]], src[pos[2]], kind_));
    }
  }
  return {};
}

// Positions pick from {own value, operand}, so {0, 1} computes own op operand and {1, 0} swaps the
// sides. With {0, 0} the operand is unused, but it is still fetched and its count must match the
// selection.
Result<void> PassEvaluator::eval_binary(const PassNode& node, const PassOp::Binary& op) {
  if (op.position.size() != 2) return fail("position.len({}) == 2", op.position.size());
  TRY(regroup_half_if(TRY(is_float_alu_node(node))));
  const std::uint64_t p0 = op.position[0];
  const std::uint64_t p1 = op.position[1];
  for (const Branch& b : node.branches) {
    if (!b.operand) return fail("a binary branch has no operand");
    const CellSelector s = selector_of(b);
    TRY(select_cells(s));
    TRY(fetch_operand(*b.operand, s));
    TRY(same_length(selected_.size(), operand_.size(), "selected cells and operands"));
    if (selected_.empty()) continue;
    // Guards the index into the two-element src. As in the ternary step, a branch with no selected
    // cells is skipped before its positions are judged.
    if (p0 > 1 || p1 > 1) return fail("invalid position {}", op.position);
    for (std::size_t k = 0; k < selected_.size(); ++k) {
      LaneValue& own = env_[selected_[k]].slot;
      const LaneValue src[2] = {own, operand_[k]};
      // The try form writes own directly when it can handle the case. Otherwise the Result form
      // computes the value or reports the error, reading the copies in src, so nothing depends on
      // what own holds by then.
      if (!try_evaluate_binary(op.op, src[p0], src[p1], kind_, own))
        own = TRY(evaluate_binary(op.op, src[p0], src[p1], kind_));
    }
  }
  return {};
}

Result<void> PassEvaluator::eval_unary(const PassNode& node, const PassOp::Unary& op) {
  TRY(regroup_half_if(TRY(is_float_alu_node(node))));
  for (const Branch& b : node.branches) {
    const CellSelector s = selector_of(b);
    TRY(select_cells(s));
    // With an operand the result is computed from the operand alone and replaces the cell's value.
    // Without one the cell's own value is the input.
    if (b.operand) {
      TRY(fetch_operand(*b.operand, s));
      TRY(same_length(selected_.size(), operand_.size(), "selected cells and operands"));
      for (std::size_t k = 0; k < selected_.size(); ++k)
        env_[selected_[k]].slot = TRY(evaluate_unary(op.op, operand_[k], kind_));
    } else {
      for (const std::uint32_t i : selected_)
        env_[i].slot = TRY(evaluate_unary(op.op, env_[i].slot, kind_));
    }
  }
  return {};
}

// Converts env_ in place. Missing cells stay missing, while any other cell must carry an i32. The
// tag is checked cell by cell, so a failure leaves the cells before it already converted.
Result<void> PassEvaluator::eval_fxp_to_fp(std::uint32_t int_width) {
  if (int_width >= 32) return fail("fixed-point integer width {} is not below 32", int_width);
  for (EnvCell& c : env_) {
    if (c.slot.is_missing()) continue;
    if (c.slot.tag != LaneValue::Tag::PoI32) return fail("not a fxp");
    c.slot = LaneValue::f32(npu_alu::fixed_point_to_f32(c.slot.as_i32(), int_width, kind_));
  }
  return {};
}

// The reverse conversion, under the same rules: missing cells pass through, and a present cell
// that is not f32 ends the step.
Result<void> PassEvaluator::eval_fp_to_fxp(std::uint32_t int_width) {
  if (int_width >= 32) return fail("fixed-point integer width {} is not below 32", int_width);
  for (EnvCell& c : env_) {
    if (c.slot.is_missing()) continue;
    if (c.slot.tag != LaneValue::Tag::PoF32) return fail("not a fp");
    c.slot = LaneValue::i32(npu_alu::f32_to_fixed_point(c.slot.as_f32(), int_width));
  }
  return {};
}

namespace {

// The cells of one slice whose lane bit is set in `mask`, in order, appended
// to `out`: bit (p mod n), p counted from the slice's start. The lane count
// comes from the chip configuration, which may hold 0.
Result<void> select_pass_elements_by_mask(std::span<const EnvCell> slice, std::uint8_t mask,
                                          std::uint64_t n, std::vector<EnvCell>& out) {
  TRY(nonzero(n, "lane count"));
  for (std::size_t p = 0; p < slice.size(); ++p) {
    // With n = 8 and mask 0x05, a slice of 10 cells keeps positions 0, 2 and 8, because position 8
    // wraps to bit 0.
    const std::uint64_t bit = p % n;
    // The mask holds 8 bits. A lane count above 8 is therefore accepted until a slice actually
    // reaches position 8, and fails there.
    if (bit >= 8) return fail("invalid bit index");
    if (((mask >> bit) & 1) != 0) out.push_back(slice[p]);
  }
  return {};
}

// The cells of one slice whose id the selector names, in order, appended to
// `out`.
void select_pass_elements_by_id(std::span<const EnvCell> slice, const CellSelector& s,
                                std::vector<EnvCell>& out) {
  for (const EnvCell& c : slice)
    if (s.selects(c.valid_id)) out.push_back(c);
}

// The cells of one slice that the selector accepts, in order, appended to
// `out`; then, unless the filter reduces, `fill` cells up to the slice
// volume.
Result<void> collect_valid_values(std::span<const EnvCell> slice, const CellSelector& s,
                                  std::uint64_t n, bool reduce, std::uint64_t slice_volume,
                                  const EnvCell& fill, std::vector<EnvCell>& out) {
  const std::size_t before = out.size();
  if (s.kind == CellSelector::Kind::Bitmap)
    TRY(select_pass_elements_by_mask(slice, s.bitmap, n, out));
  else
    select_pass_elements_by_id(slice, s, out);
  // At most slice.size() cells were appended, and filter_slices passes slices no longer than
  // slice_volume, so this resize grows and does not cut. With a volume of 8 and 3 kept cells, 5
  // fill cells follow. A short last slice is also brought up to the full volume.
  if (!reduce) out.resize(before + slice_volume, fill);
  return {};
}

// The cells cut into slices of `slice_length` (the last one shorter), each
// filtered on its own with positions counted from its start; the filtered
// slices appended to `out` in slice order.
Result<void> filter_slices(std::span<const EnvCell> cells, std::uint64_t slice_length,
                           const CellSelector& s, std::uint64_t lanes, bool reduce,
                           const EnvCell& fill, std::vector<EnvCell>& out) {
  // slice_length must not be zero, or at would not advance; eval_filter checks this before
  // calling.
  for (std::size_t at = 0; at < cells.size(); at += slice_length) {
    const std::size_t end = std::min<std::size_t>(at + slice_length, cells.size());
    TRY(collect_valid_values(cells.subspan(at, end - at), s, lanes, reduce, slice_length, fill,
                             out));
  }
  return {};
}

// Each reduced cell takes the id of the parked cell beside it, and the
// parked value too where that id is the key.
Result<void> merge_by_key(std::span<const EnvCell> parked, std::span<EnvCell> reduced,
                          std::uint64_t key) {
  // Cells are paired by index, so both streams must have equal length before either is read.
  TRY(same_length(parked.size(), reduced.size(), "parked and reduced cells"));
  if (key > UINT32_MAX) return fail("group id {} does not fit in 32 bits", key);
  for (std::size_t i = 0; i < parked.size(); ++i) {
    reduced[i].valid_id = parked[i].valid_id;
    if (parked[i].valid_id == key) reduced[i].slot = parked[i].slot;
  }
  return {};
}

}  // namespace

// Branches are chained: each one filters what the previous branch left in env_, not the original
// stream. The result is built in next_ and swapped in, as the filter cannot write over the cells
// it is still reading.
Result<void> PassEvaluator::eval_filter(const PassNode& node, const PassOp::Filter& op) {
  for (const Branch& b : node.branches) {
    const std::uint64_t v = TRY(nonzero(shape_.slice_volume(), "slice volume"));
    const CellSelector s = selector_of(b);
    next_.clear();
    // The filler is made from the first cell's slot, so an empty stream has to skip the call. It
    // then stays empty, with no slices padded.
    if (!env_.empty())
      TRY(filter_slices(env_, v, s, full_, op.reduce, filler(0, env_[0].slot), next_));
    std::swap(env_, next_);
  }
  return {};
}

// With half_ 4, a slice of 8 cells becomes 4 cells, 4 fills, 4 cells, 4 fills, doubling the
// stream. Bypass leaves it untouched. The fill cells carry id 0.
Result<void> PassEvaluator::eval_split(const PassOp::Split& op) {
  if (op.mode == ConcatMode::Bypass) return {};
  const std::uint64_t v = TRY(nonzero(shape_.slice_volume(), "slice volume"));
  TRY(nonzero(half_, "half access width"));
  next_.clear();
  // Every half-width group of a slice is followed by as many fill cells.
  const std::span<const EnvCell> cells(env_);
  for (std::size_t at = 0; at < cells.size(); at += v) {
    const auto slice = cells.subspan(at, std::min<std::size_t>(v, cells.size() - at));
    tu_ops::pad_chunks_with_entry(slice, half_, filler(0, cells[0].slot), half_, next_);
  }
  std::swap(env_, next_);
  return {};
}

Result<void> PassEvaluator::eval_concat(const PassOp::Concat& op) {
  const std::uint64_t t = shape_.tail_shape_alignment();
  next_.clear();
  if (op.mode == ConcatMode::Bypass) {
    // A tail already aligned to the full access needs no padding, so env_ is kept as it is.
    if (t == full_) return {};
    if (t != half_)
      return fail("buffering concat on an input with reduced tail shape is not allowed");
    TRY(nonzero(half_, "half access width"));
    // Each half access is widened by half_ fill cells that take the id of its first cell. A
    // remainder shorter than half_ is dropped.
    for (std::size_t at = 0; at + half_ <= env_.size(); at += half_) {
      next_.insert(next_.end(), env_.begin() + static_cast<std::ptrdiff_t>(at),
                   env_.begin() + static_cast<std::ptrdiff_t>(at + half_));
      next_.resize(next_.size() + half_, filler(env_[at].valid_id, env_[at].slot));
    }
  } else if (volume_of(shape_.in_slice_shape()) == 1) {
    TRY(nonzero(t, "tail alignment"));
    // A row of t cells keeps its first m and is then filled to a full access. With half_ 4 and
    // full_ 8, t = 2 gives 2 cells and 6 fills, while t = 8 gives 4 cells and 4 fills.
    const std::uint64_t m = std::min(t, half_);
    const std::span<const EnvCell> cells(env_);
    for (std::size_t at = 0; at + t <= cells.size(); at += t) {
      TRY(tu_ops::keep_row_prefix(cells.subspan(at, t), t, m, next_));
      next_.resize(next_.size() + (full_ - m), filler(cells[at].valid_id, cells[at].slot));
    }
  } else {
    const std::uint64_t tail = volume_of(shape_.tail_shape());
    if (tail != half_ && tail != full_)
      return fail("buffering concat on an input with reduced tail shape is not allowed");
    const std::uint64_t v = TRY(nonzero(shape_.slice_volume(), "slice volume"));
    // Rows of t cells are cut to their first half_ cells below, so t must be at least that long.
    // The zero test matters on its own when half_ is zero too.
    if (t == 0 || t < half_) return fail("tail alignment {} is below half an access", t);
    // An odd number of half-width rows would end in the middle of an access, so one more half is
    // filled. With t 8, half_ 4 and an in-slice volume of 3, a slice of 24 cells keeps 12 and
    // gains 4 fills, 16 in all. The fill takes its id from the first cell of the whole stream,
    // hence the empty check.
    const bool odd = volume_of(shape_.in_slice_shape()) % 2 == 1;
    if (odd && env_.empty()) return fail("an empty stream has no first cell");
    const std::span<const EnvCell> cells(env_);
    for (std::size_t at = 0; at + v <= cells.size(); at += v) {
      TRY(tu_ops::keep_row_prefix(cells.subspan(at, v), t, half_, next_));
      if (odd) next_.resize(next_.size() + half_, filler(cells[0].valid_id, cells[0].slot));
    }
  }
  std::swap(env_, next_);
  return {};
}

// Folds reduction_ratio consecutive slices, position by position, into one slice. For an adding op
// with slice volume 2 and ratio 3, the values 1 2 3 4 5 6 become 9 12, and broadcast repeats them
// as 9 12 9 12 9 12. Cells after the last whole chunk are dropped.
Result<void> PassEvaluator::eval_global_reduce(const PassNode& node,
                                               const PassOp::GlobalReduce& op) {
  const std::uint64_t v = shape_.slice_volume();
  std::uint64_t c = 0;
  if (__builtin_mul_overflow(op.reduction_ratio, v, &c))
    return fail("global reduction ratio {} leaves 64 bits", op.reduction_ratio);
  // A zero here means that the ratio or the slice volume is zero; either would keep one of the
  // loops below from advancing.
  TRY(nonzero(c, "global reduction chunk"));
  const LaneValue identity = LaneValue::of(global_reduce_identity(op.op));
  next_.clear();
  for (std::size_t at = 0; at + c <= env_.size(); at += c) {
    const std::size_t acc = next_.size();
    // The accumulators take their ids from the chunk's first slice. The later slices must then
    // show the same id at the same position, or the reduction fails.
    for (std::size_t i = 0; i < v; ++i) next_.push_back(EnvCell{env_[at + i].valid_id, identity});
    for (std::size_t from = at; from < at + c; from += v) {
      for (std::size_t i = 0; i < v; ++i) {
        EnvCell& a = next_[acc + i];
        const EnvCell& x = env_[from + i];
        if (a.valid_id != x.valid_id) return fail("id0 ({}) != id1 ({})", a.valid_id, x.valid_id);
        a.slot = TRY(global_reduce_step(op.op, a.slot, x.slot, kind_));
      }
    }
    if (op.broadcast) {
      next_.resize(acc + c);
      for (std::size_t k = v; k < c; ++k) next_[acc + k] = next_[acc + k % v];
    }
  }
  // A group parked by an earlier global reduction is merged into this result, which requires both
  // to have the same number of cells. This branch returns before the node's own group is looked
  // at.
  if (pending_group_) {
    const auto& [g, parked] = *pending_group_;
    TRY(merge_by_key(parked, next_, g));
    std::swap(env_, next_);
    return {};
  }
  // Parking leaves env_ unswapped, so the next node still sees the unreduced stream. Only the
  // first branch is examined, and it must have no explicit valid ids.
  if (!node.branches.empty() && node.branches[0].valid_ids.empty()) {
    if (const auto* group =
            std::get_if<ValidBranchIds::ValidGroup>(&node.branches[0].valid_branch_ids)) {
      // Parked for a later global reduction to merge into.
      pending_group_.emplace(group->id.value, next_);
      return {};
    }
  }
  std::swap(env_, next_);
  return {};
}

// Runs each op over the same stream, giving one row of results per op. For example, half_ 4 and
// in-slice volume 4 make a group of 16 cells. With o = 8 and i = 2, 32 cells form 2 groups of 2
// chunks, and each chunk yields 4 lanes, so a row has 16 cells. Every result cell carries the
// first declared branch's id.
Result<PassEnd> PassEvaluator::eval_local_reduce(const PassOp::LocalReduce& op) {
  if (ops_.branches.decls.empty()) return fail("a local reduction needs a branch declaration");
  const std::uint64_t first_id = ops_.branches.decls[0].id.value;
  if (first_id > UINT32_MAX) return fail("branch id {} does not fit in 32 bits", first_id);
  const auto id0 = static_cast<std::uint32_t>(first_id);
  TRY(regroup_half_if(true));
  const std::uint64_t o = op.reduction_outer_stride;
  const std::uint64_t i = op.reduction_inner_stride;
  const std::uint64_t outer = std::max(o, half_);
  const std::uint64_t group = volume_of(shape_.in_slice_shape()) * half_;
  // This protects the division below, and since group is a multiple of half_ it also ensures that
  // half_ is nonzero, which the stepping in local_reduce_chunk relies on. With no ops the division
  // is skipped.
  if (!op.ops.empty()) TRY(nonzero(group, "local reduction group"));

  // rows[r]: op r's lists, group by group; the stream interleaves them by group.
  std::vector<std::vector<EnvCell>> rows(op.ops.size());
  const std::size_t groups = op.ops.empty() ? 0 : env_.size() / group;
  // Every chunk's lanes start at the identity; the chunks fill them in place.
  const std::uint64_t lanes = std::max(i, half_);
  const std::size_t chunks = outer == 0 ? 0 : groups * (group / outer);
  for (std::size_t r = 0; r < op.ops.size(); ++r) {
    const LaneValue identity = LaneValue::of(local_reduce_identity(op.ops[r]));
    rows[r].assign(chunks * lanes, EnvCell{id0, identity});
    // c counts chunks across groups and is not reset per group, so it gives the chunk's place in
    // the row. The inner loop runs group / outer times per group, which keeps c within the chunks
    // allotted above.
    std::size_t c = 0;
    for (std::size_t k = 0; k < groups; ++k) {
      for (std::size_t at = k * group; at + outer <= (k + 1) * group; at += outer, ++c) {
        TRY(local_reduce_chunk(op.ops[r], identity, std::span(env_).subspan(at, outer), o, i,
                               std::span(rows[r]).subspan(c * lanes, lanes)));
      }
    }
  }
  next_.clear();
  if (groups != 0) {
    // All rows have the same length, so the first one gives the share per group. Two ops over two
    // groups come out as row 0 group 0, row 1 group 0, row 0 group 1, row 1 group 1.
    const std::size_t per_group = rows.empty() ? 0 : rows[0].size() / groups;
    for (std::size_t k = 0; k < groups; ++k)
      for (const auto& row : rows)
        next_.insert(next_.end(), row.begin() + static_cast<std::ptrdiff_t>(k * per_group),
                     row.begin() + static_cast<std::ptrdiff_t>((k + 1) * per_group));
  }
  if (op.store && groups != 0) {
    BufferShape row_shape = TRY(local_reduce_shape(shape_, op.ops.size(), o, i));
    const auto axes = row_shape.axes();
    const std::optional<std::size_t> at = find_acc_row_axis(axes);
    if (!at) return fail("the accumulator result has no \"acc_row\" axis");
    // The shape describes all rows together, but each op's row is stored as its own entry, so the
    // row axis is removed. Only the values are stored, without their ids.
    row_shape.remove_axis(*at);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      std::vector<LaneValue> slots;
      slots.reserve(rows[r].size());
      for (const EnvCell& c : rows[r]) slots.push_back(c.slot);
      put(RhsId::VAcc{PassId{pass_index_}, RowId{r}}, StoredPassValue{row_shape, std::move(slots)});
    }
  }
  const bool blocking = op.store && op.store_mode == StoreMode::Blocking;
  // A non-blocking store leaves env_ as the regrouped input, so the reduced cells are found only
  // in the stored rows. Without a store, or with a blocking one, the reduced stream replaces env_.
  if (!op.store || blocking) std::swap(env_, next_);
  if (blocking) return PassEnd::VAcc{op.ops.size()};
  return PassEnd::Sram{};
}

// One chunk of O cells reduced to I lanes.
Result<void> PassEvaluator::local_reduce_chunk(LocalReduceOp op, LaneValue identity,
                                               std::span<const EnvCell> chunk, std::uint64_t o,
                                               std::uint64_t i, std::span<EnvCell> out) {
  const std::uint64_t lanes = out.size();
  // Lanes beyond the end of a short list fold in a typed zero, not the op's identity.
  const LaneValue fill = is_float_op(op) ? LaneValue::f32(0.0f) : LaneValue::i32(0);
  auto fold_list = [&](std::span<const LaneValue> list) -> Result<void> {
    // The loop below stops at lanes, so a longer list would lose its tail silently.
    if (list.size() > lanes)
      return fail("lane lists of unequal length ({} > {})", list.size(), lanes);
    for (std::size_t j = 0; j < lanes; ++j) {
      EnvCell& a = out[j];
      const LaneValue b = j < list.size() ? list[j] : fill;
      // Input and output are the same slot here. The fallback reads a.slot again, so it relies on
      // the try form leaving the slot unchanged when it returns false.
      if (!try_local_reduce_step(op, a.slot, b, kind_, a.slot))
        a.slot = TRY(local_reduce_step(op, a.slot, b, kind_));
    }
    return {};
  };
  if (i == 0) return fail("zero reduction inner stride");
  // The caller sizes out to max(i, half_), so each of the i cells has a lane. With i = 2, half_ 4
  // and a chunk of 8, lane 0 folds cells 0, 2, 4, 6, lane 1 folds cells 1, 3, 5, 7, and lanes 2
  // and 3 fold zeros.
  if (i >= 2) {
    // Each sub-chunk of i cells is one lane list, filled up to the lanes.
    for (std::size_t at = 0; at + i <= chunk.size(); at += i) {
      for (std::size_t j = 0; j < lanes; ++j) {
        EnvCell& a = out[j];
        const LaneValue b = j < i ? chunk[at + j].slot : fill;
        if (!try_local_reduce_step(op, a.slot, b, kind_, a.slot))
          a.slot = TRY(local_reduce_step(op, a.slot, b, kind_));
      }
    }
    return {};
  }
  // From here i is 1. Each half_-wide vector is first reduced in runs of this length into
  // operand_, used as scratch, and that list is then folded into the lanes.
  const std::uint64_t run = std::min(o, half_);
  for (std::size_t at = 0; at + half_ <= chunk.size(); at += half_) {
    const auto vec = chunk.subspan(at, half_);
    operand_.clear();
    // One missing cell makes the whole vector count as identities, so its present cells are left
    // out as well.
    if (std::ranges::any_of(vec, [](const EnvCell& c) { return c.slot.is_missing(); })) {
      operand_.assign(half_, identity);
    } else if (op == LocalReduceOp::LocalReduceAddF) {
      std::array<std::uint32_t, 4> words{};
      if (vec.size() != words.size())
        return fail("the group adder takes {} lanes, not {}", words.size(), vec.size());
      for (std::size_t j = 0; j < vec.size(); ++j) {
        if (vec[j].slot.tag != LaneValue::Tag::PoF32) return fail("not f32");
        words[j] = vec[j].slot.bits;
      }
      // The adder returns its results as integer words holding f32 bit patterns, so they are
      // reinterpreted rather than converted.
      for (const std::int32_t w : TRY(npu_alu::ve_fp_max_exponent(words, run)))
        operand_.push_back(LaneValue::f32_bits(static_cast<std::uint32_t>(w)));
    } else {
      // The runs must cover the vector exactly, or the last one would read past its end; a zero
      // run would not advance the loop.
      if (run == 0 || half_ % run != 0)
        return fail("invalid group size: {} for {} lanes", run, half_);
      for (std::size_t r = 0; r < half_; r += run) {
        LaneValue v = identity;
        for (std::size_t j = r; j < r + run; ++j)
          v = TRY(local_reduce_step(op, v, vec[j].slot, kind_));
        operand_.push_back(v);
      }
      // The run results sit at the front and identities take the rest. For an integer add with
      // half_ 4 and run 2, cells 1 2 3 4 give 3, 7 and two identities.
      operand_.resize(half_, identity);
    }
    TRY(fold_list(operand_));
  }
  return {};
}

}  // namespace npu_ir::vector_ops::pass_eval_detail

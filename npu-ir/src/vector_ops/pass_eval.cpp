// The pass program evaluator: runs a `PassOps` program over its inputs on
// the host, cell by cell as the vector engine's ALU chain would, with the
// branches that pick operands, the regrouping and reduction nodes, the
// stored results later passes load, and the second run that resolves a
// cache read before the cache is written.
//
// Everything a compiled program can get wrong is an error value naming the
// condition. Buffers are reused from node to node: no allocation per lane.
//
// The node steps are in pass_eval_nodes.cpp.
#include "npu-ir/src/vector_ops/pass_eval_state.h"

#include <cmath>
#include <string>

#include <fmt/format.h>

#include "npu-ir/src/tu_ops/stage_helpers.h"
#include "npu-ir/src/tu_ops/valid_count_generator.h"

namespace npu_ir::vector_ops {
namespace pass_eval_detail {

// Turns the three ways of naming valid cells into one selector, so the cell loops test a single
// type. The last case is taken by elimination: `std::get` throws if the variant holds something
// other than a bitmap.
CellSelector selector_of(const ValidBranchIds& v) {
  if (const auto* b = std::get_if<ValidBranchIds::ValidBranch>(&v))
    return {CellSelector::Kind::Ids, b->ids, 0, 0};
  if (const auto* g = std::get_if<ValidBranchIds::ValidGroup>(&v))
    return {CellSelector::Kind::Id, {}, g->id.value, 0};
  return {CellSelector::Kind::Bitmap, {}, 0, std::get<ValidBranchIds::ValidBitmap>(v).bitmap};
}

// An explicit id list on the branch takes precedence; `valid_branch_ids` counts only when that
// list is empty.
CellSelector selector_of(const Branch& b) {
  if (!b.valid_ids.empty()) return {CellSelector::Kind::Ids, b.valid_ids, 0, 0};
  return selector_of(b.valid_branch_ids);
}

// An empty axis list has volume 1, the empty product.
std::uint64_t volume_of(const std::vector<AxisTagSize>& axes) {
  std::uint64_t v = 1;
  for (const auto& a : axes) v *= a.size;
  return v;
}

// `what` opens the message, as in "inputs and input shapes of unequal length (2 != 1)".
Result<void> same_length(std::size_t a, std::size_t b, std::string_view what) {
  if (a == b) return {};
  return fail("{} of unequal length ({} != {})", what, a, b);
}

// Guards values about to be used as a divisor or a loop step, where 0 would divide by zero or
// never advance. The value is handed back so that the check can wrap the expression that produces
// it.
Result<std::uint64_t> nonzero(std::uint64_t v, std::string_view what) {
  if (v == 0) return fail("zero {}", what);
  return v;
}

// Sets up the evaluator's state in the order the passes depend on: the list of results to keep,
// the stream `env_` from input 0, then the stored inputs and constant vectors that operands load.
// What is left in the stream after the last pass is the result.
Result<std::vector<PassValue>> PassEvaluator::run(std::vector<std::vector<PassValue>> inputs,
                                                  std::span<const BufferShape> shapes) {
  // Collects the passes whose results are read later, as a load or as a custom input, so that
  // `run_passes` stores just those. A pass may be listed twice, which does no harm to the
  // membership test there.
  for (const OperandUsers& users : {load_users(ops_), custom_input_users(ops_)}) {
    for (const auto& [id, passes] : users) {
      if (const auto* p = std::get_if<RhsId::Pass>(&id)) kept_passes_.push_back(p->inner.value);
      if (const auto* v = std::get_if<RhsId::VAcc>(&id)) kept_passes_.push_back(v->inner.value);
    }
  }
  if (inputs.empty()) return fail("at least one input required");
  TRY(same_length(inputs.size(), shapes.size(), "inputs and input shapes"));
  if (ops_.input_alloc_types.empty()) return fail("at least one input_alloc_type required");
  TRY(same_length(inputs.size(), ops_.input_alloc_types.size(),
                  "inputs and input allocation types"));

  std::vector<LaneValue> first = Reuse<LaneValue>::take();
  first.reserve(inputs[0].size());
  env_.reserve(inputs[0].size());
  const auto& decls = ops_.branches.decls;
  // Shortcut for a first declaration that accepts every value: the per-value `select` call is
  // skipped. The id must fit the 32 bits of a cell's `valid_id`; a larger one goes through the
  // general path.
  if (!decls.empty() && std::holds_alternative<InputCmp::True>(decls[0].cmp) &&
      decls[0].id.value <= UINT32_MAX) {
    // Every value takes the first declaration, a NaN branch 0.
    const auto id = static_cast<std::uint32_t>(decls[0].id.value);
    first.resize(inputs[0].size());
    env_.resize(inputs[0].size());
    for (std::size_t i = 0; i < first.size(); ++i) {
      const LaneValue v = LaneValue::of(inputs[0][i]);
      const bool nan = v.tag == LaneValue::Tag::PoF32 && std::isnan(v.as_f32());
      first[i] = v;
      env_[i] = EnvCell{nan ? 0 : id, v};
    }
  } else {
    for (const PassValue& v : inputs[0]) {
      first.push_back(LaneValue::of(v));
      // A value that no declaration selects gets no cell, so the stream can be shorter than the
      // input. The stored copy in `first` keeps every original value, while the cell takes the
      // value `select` returned.
      if (const auto chosen = TRY(ops_.branches.select(v)))
        env_.push_back(EnvCell{chosen->first, LaneValue::of(chosen->second)});
    }
  }
  // Input 0 is stored as well as streamed, so a later operand or custom input can read it again.
  shape_ = shapes[0];
  put(RhsId::Input{InputId{0}, ops_.input_alloc_types[0]},
      StoredPassValue{shapes[0], std::move(first)});
  // The remaining inputs never enter the stream here; they are stored for passes to load by id.
  for (std::size_t k = 1; k < inputs.size(); ++k) {
    std::vector<LaneValue> values;
    values.reserve(inputs[k].size());
    for (const PassValue& v : inputs[k]) values.push_back(LaneValue::of(v));
    put(RhsId::Input{InputId{k}, ops_.input_alloc_types[k]},
        StoredPassValue{shapes[k], std::move(values)});
  }
  for (std::size_t k = 0; k < ops_.const_vectors.size(); ++k) {
    const auto& c = ops_.const_vectors[k];
    std::vector<LaneValue> values;
    if (!c.empty()) {
      values.reserve(env_.size());
      // The vector repeats to the length of the initial stream: 3 constants over 8 cells give
      // positions 0 1 2 0 1 2 0 1. An empty vector is stored without values, which also keeps the
      // modulo away from 0.
      for (std::size_t i = 0; i < env_.size(); ++i)
        values.push_back(LaneValue::of(c[i % c.size()]));
    }
    put(RhsId::ConstVector{ConstVectorId{k}}, StoredPassValue{shape_, std::move(values)});
  }

  TRY(run_passes());

  std::vector<PassValue> out;
  out.reserve(env_.size());
  // Fails if a lane is still a missing marker, so an uncomputed value cannot leave as a number.
  TRY(unwrap_lane_values(std::span<const EnvCell>(env_), &EnvCell::slot, out));
  return out;
}

// Runs the passes in order over the shared stream and shape. Each pass takes its input, renumbers
// its cells, is checked against the shape, runs once or twice, and is stored if a later reader
// needs it.
Result<void> PassEvaluator::run_passes() {
  std::vector<EnvCell> snapshot;
  for (std::uint64_t p = 0; p < ops_.passes.size(); ++p) {
    const Pass& pass = ops_.passes[p];
    // The input must be taken before numbering: cells from a stored or accumulator input arrive
    // with id 0, and the position rules then overwrite it. Both steps precede the snapshot, so a
    // second run starts from the same ids.
    TRY(take_pass_input(pass));
    TRY(number_by_position(pass));
    const auto aligned = shape_.checked_aligned_volume();
    if (!aligned) return fail("the aligned volume of the pass input leaves 64 bits");
    if (env_.size() != *aligned)
      return fail("invalid input length({} != {})", env_.size(), *aligned);

    // Only a cache read can leave cells missing: keep the input for a
    // second run where the pass has one.
    const bool reads_cache = std::ranges::any_of(pass.nodes, [](const PassNode& n) {
      return std::ranges::any_of(n.branches, [](const Branch& b) {
        return b.operand && std::holds_alternative<RhsValue::Cached>(*b.operand);
      });
    });
    BufferShape shape_snapshot;
    if (reads_cache) {
      snapshot = env_;
      shape_snapshot = shape_;
    }
    // The cache belongs to one pass. It is cleared before the first run but deliberately not
    // between the two runs, since the second run needs what the first one wrote.
    if (cache_) Reuse<LaneValue>::give(std::move(cache_->values));
    cache_.reset();
    pass_index_ = p;
    // For an accumulator input, `vacc_input` has already arranged the rows, so node 0 is not run.
    const bool skip_first = pass.vacc_input_info.has_value();
    PassEnd end = TRY(run_pass(pass, skip_first));
    // Reads made before the write yielded missing markers, and those spread through the operations
    // that used them. The second run restores stream and shape and finds the cache filled. Markers
    // that remain, as when the pass never writes the cache, are an error, not a reason for a third
    // run.
    if (reads_cache && any_missing()) {
      // A cache read before its write: run again with the cache now known.
      env_ = snapshot;
      shape_ = shape_snapshot;
      end = TRY(run_pass(pass, skip_first));
      if (any_missing()) return fail("calculation failed to complete with calculated cache");
    }
    if (std::ranges::find(kept_passes_, p) != kept_passes_.end()) TRY(keep_result(p, end));
  }
  return {};
}

// An accumulator input wins over a custom one; with neither, the pass goes on with the stream and
// shape the previous pass left.
Result<void> PassEvaluator::take_pass_input(const Pass& pass) {
  if (pass.vacc_input_info) return vacc_input(*pass.vacc_input_info);
  if (!pass.custom_input) return {};
  if (const auto* il = std::get_if<RhsId::Interleaved>(&*pass.custom_input)) {
    const StoredPassValue* lhs = find(RhsId::Input{il->lhs, RhsAllocType::Auto{}});
    if (lhs == nullptr) return fail("lhs ({}) not found", to_string(il->lhs));
    const StoredPassValue* rhs = find(RhsId::Input{il->rhs, RhsAllocType::Auto{}});
    if (rhs == nullptr) return fail("rhs ({}) not found", to_string(il->rhs));
    const std::uint64_t chunk = TRY(nonzero(il->chunk_size, "interleave chunk size"));
    env_.clear();
    const auto& a = lhs->values;
    const auto& b = rhs->values;
    // Alternates chunks of both inputs: with chunk size 2, a0 to a3 and b0 to b3 become a0 a1 b0
    // b1 a2 a3 b2 b3. If one input is shorter, the rest of the other follows without gaps.
    for (std::size_t at = 0; at < a.size() || at < b.size(); at += chunk) {
      for (std::size_t i = at; i < std::min<std::size_t>(at + chunk, a.size()); ++i)
        env_.push_back(EnvCell{0, a[i]});
      for (std::size_t i = at; i < std::min<std::size_t>(at + chunk, b.size()); ++i)
        env_.push_back(EnvCell{0, b[i]});
    }
    // The added axis of size 2 accounts for the two inputs, so the volume can match the doubled
    // stream when `run_passes` compares them. The remaining axes come from the left input alone.
    auto in = lhs->shape.in_slice_shape();
    in.push_back(AxisTagSize{AxisTag::none(), 2});
    shape_ = BufferShape(lhs->shape.partitioning_shape(), std::move(in), lhs->shape.tail_shape(),
                         lhs->shape.tail_shape_alignment());
    return {};
  }
  const StoredPassValue* s = find(*pass.custom_input);
  if (s == nullptr) return fail("custom input({}) not found", to_string(*pass.custom_input));
  // Stored results carry no branch ids, so cells start at 0 until `number_by_position` assigns
  // others.
  env_.resize(s->values.size());
  for (std::size_t i = 0; i < env_.size(); ++i) env_[i] = EnvCell{0, s->values[i]};
  shape_ = s->shape;
  return {};
}

// Builds the stream from accumulator rows stored by `keep_result`. Rows of the highest-numbered
// pass that has some are used; a single row is taken as it is, otherwise the first two in store
// order are interleaved by slice.
Result<void> PassEvaluator::vacc_input(const VAccInputInfo& info) {
  std::optional<std::uint64_t> latest;
  for (const auto& [key, value] : store_)
    if (const auto* v = std::get_if<RhsId::VAcc>(&key))
      latest = std::max(latest.value_or(0), v->inner.value);
  if (!latest) return fail("no vector-accumulator rows stored for the pass input");
  std::vector<const StoredPassValue*> rows;
  for (const auto& [key, value] : store_)
    if (const auto* v = std::get_if<RhsId::VAcc>(&key); v != nullptr && v->inner.value == *latest)
      rows.push_back(&value);

  // Spreads the first lane of each whole group over that group: with an inner limit of 4, a b c d
  // e f g h becomes a a a a e e e e. The fill starts one lane later, so the source it refers to is
  // not overwritten. An incomplete last group is left alone.
  auto broadcast = [&](std::vector<LaneValue> values) -> Result<std::vector<LaneValue>> {
    if (!info.broadcast_read) return values;
    const std::uint64_t g = TRY(nonzero(info.inner_limit, "inner limit"));
    for (std::size_t at = 0; at + g <= values.size(); at += g)
      std::fill(values.begin() + static_cast<std::ptrdiff_t>(at + 1),
                values.begin() + static_cast<std::ptrdiff_t>(at + g), values[at]);
    return values;
  };

  env_.clear();
  if (rows.size() == 1) {
    const auto values = TRY(broadcast(rows[0]->values));
    env_.resize(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) env_[i] = EnvCell{0, values[i]};
    shape_ = rows[0]->shape;
    return {};
  }
  const auto r0 = TRY(broadcast(rows[0]->values));
  const auto r1 = TRY(broadcast(rows[1]->values));
  const std::uint64_t v = TRY(nonzero(rows[0]->shape.slice_volume(), "slice volume of a row"));
  // Takes one slice volume from each row in turn: with v = 8, cells 0 to 7 of row 0, then 0 to 7
  // of row 1, then 8 to 15 of row 0.
  for (std::size_t at = 0; at < r0.size() || at < r1.size(); at += v) {
    for (std::size_t i = at; i < std::min<std::size_t>(at + v, r0.size()); ++i)
      env_.push_back(EnvCell{0, r0[i]});
    for (std::size_t i = at; i < std::min<std::size_t>(at + v, r1.size()); ++i)
      env_.push_back(EnvCell{0, r1[i]});
  }
  const BufferShape& s = rows[0]->shape;
  auto in = s.in_slice_shape();
  // The row axis goes in front of the in-slice axes, since the rows alternate by whole slices.
  in.insert(in.begin(), AxisTagSize{AxisTag::none(), 2});
  shape_ =
      BufferShape(s.partitioning_shape(), std::move(in), s.tail_shape(), s.tail_shape_alignment());
  return {};
}

// Replaces the branch ids with ids derived from cell positions. If neither form below applies, the
// ids the cells already have stay in force.
Result<void> PassEvaluator::number_by_position(const Pass& pass) {
  if (const auto* wc = std::get_if<BranchByPosition::WithCount>(&pass.branch_by_position)) {
    std::uint64_t g = wc->group_size;
    // With an accumulator input, node 0 is skipped by `run_pass`; if that node is a bypass split,
    // the run length is halved here, for example 16 to 8. The zero check has to follow the shift,
    // because a group size of 1 becomes 0.
    if (pass.vacc_input_info && !pass.nodes.empty()) {
      const auto* split = std::get_if<PassOp::Split>(&pass.nodes[0].pass_op);
      if (split != nullptr && split->mode == ConcatMode::Bypass) g >>= 1;
    }
    TRY(nonzero(g, "group size"));
    // Alternating runs of g cells: 0 for the even runs, 1 for the odd ones.
    for (std::size_t i = 0; i < env_.size(); ++i) env_[i].valid_id = (i / g) % 2;
  } else if (const auto* wv = std::get_if<BranchByPosition::WithValid>(&pass.branch_by_position)) {
    const auto generator =
        TRY(tu_ops::ValidCountGenerator::execute(wv->input_shape, wv->original_shape.axes()));
    const auto mask = TRY(generator.valid_mask());
    // The mask is indexed by cell below, so its length has to equal the stream's. Just the low bit
    // of an entry becomes the id.
    if (mask.size() != env_.size())
      return fail("valid_map.len() ({}) != self.env.len() ({})", mask.size(), env_.size());
    for (std::size_t i = 0; i < env_.size(); ++i) env_[i].valid_id = mask[i] & 1;
  }
  return {};
}

// Applies the nodes in order and returns where the last one leaves its result; a pass with no node
// to run ends in `Sram`.
Result<PassEnd> PassEvaluator::run_pass(const Pass& pass, bool skip_first_node) {
  PassEnd end = PassEnd::Sram{};
  for (std::size_t i = 0; i < pass.nodes.size(); ++i) {
    if (i == 0 && skip_first_node) continue;
    const PassNode& node = pass.nodes[i];
    end = TRY(eval_node(node));
    // The shape moves on after the node has run, because the node steps read `shape_` as the shape
    // of their input.
    shape_ = TRY(output_shape(node, shape_));
    // A node that ends elsewhere than `Sram` closes the pass, so it is accepted in the last
    // position alone.
    if (!std::holds_alternative<PassEnd::Sram>(end) && i + 1 != pass.nodes.size())
      return fail("pass_end({}) == PassEnd::Sram || is_last_node({})", to_string(end), false);
  }
  return end;
}

// Stores the stream's values, without their branch ids, under the pass number. A `VAcc` end is cut
// into one entry per row, the form `vacc_input` looks for; other ends are stored whole.
Result<void> PassEvaluator::keep_result(std::uint64_t p, const PassEnd& end) {
  std::vector<LaneValue> slots = Reuse<LaneValue>::take();
  slots.resize(env_.size());
  for (std::size_t i = 0; i < env_.size(); ++i) slots[i] = env_[i].slot;
  if (!std::holds_alternative<PassEnd::VAcc>(end)) {
    put(RhsId::Pass{PassId{p}}, StoredPassValue{shape_, std::move(slots)});
    return {};
  }
  const auto axes = shape_.axes();
  const std::optional<std::size_t> at = find_acc_row_axis(axes);
  if (!at) return fail("the accumulator result has no \"acc_row\" axis");
  const std::uint64_t rows = TRY(nonzero(axes[*at].size, "accumulator row count"));
  BufferShape row_shape = shape_;
  row_shape.remove_axis(*at);
  // Rows are consecutive runs of the stream: 32 cells with an "acc_row" size of 2 give rows 0 and
  // 1 of 16 cells each. Fewer cells than rows would make the length 0 and the loop below endless,
  // hence the check.
  const std::uint64_t per_row = TRY(nonzero(slots.size() / rows, "accumulator row length"));
  for (std::uint64_t k = 0, from = 0; from < slots.size(); ++k, from += per_row) {
    const auto to = std::min<std::uint64_t>(from + per_row, slots.size());
    put(RhsId::VAcc{PassId{p}, RowId{k}},
        StoredPassValue{row_shape,
                        std::vector<LaneValue>(slots.begin() + static_cast<std::ptrdiff_t>(from),
                                               slots.begin() + static_cast<std::ptrdiff_t>(to))});
  }
  return {};
}

// Dispatches on the operation and reports where the result goes. `WriteVrf` and `LocalReduce` are
// the cases that choose their own end; the others finish in `Sram`.
Result<PassEnd> PassEvaluator::eval_node(const PassNode& node) {
  return std::visit(
      [&](const auto& op) -> Result<PassEnd> {
        using T = std::remove_cvref_t<decltype(op)>;
        if constexpr (std::is_same_v<T, PassOp::Ternary>) {
          TRY(eval_ternary(node, op));
        } else if constexpr (std::is_same_v<T, PassOp::Binary>) {
          TRY(eval_binary(node, op));
        } else if constexpr (std::is_same_v<T, PassOp::Unary>) {
          TRY(eval_unary(node, op));
        } else if constexpr (std::is_same_v<T, PassOp::FxpToFp>) {
          TRY(eval_fxp_to_fp(op.int_width));
        } else if constexpr (std::is_same_v<T, PassOp::FpToFxp>) {
          TRY(eval_fp_to_fxp(op.int_width));
        } else if constexpr (std::is_same_v<T, PassOp::WriteCache>) {
          // Copies the current stream into the cache and lets it pass on unchanged. A second write
          // in the same pass replaces the first, whose buffer is handed back for reuse.
          StoredPassValue c{shape_, Reuse<LaneValue>::take()};
          c.values.reserve(env_.size());
          if (cache_) Reuse<LaneValue>::give(std::move(cache_->values));
          for (const EnvCell& cell : env_) c.values.push_back(cell.slot);
          cache_ = std::move(c);
        } else if constexpr (std::is_same_v<T, PassOp::WriteVrf>) {
          return PassEnd::Vrf{};
        } else if constexpr (std::is_same_v<T, PassOp::Filter>) {
          TRY(eval_filter(node, op));
        } else if constexpr (std::is_same_v<T, PassOp::Split>) {
          TRY(eval_split(op));
        } else if constexpr (std::is_same_v<T, PassOp::Concat>) {
          TRY(eval_concat(op));
        } else if constexpr (std::is_same_v<T, PassOp::GlobalReduce>) {
          TRY(eval_global_reduce(node, op));
        } else {
          // Keeps the chain exhaustive: a new operation without a case above stops compilation
          // here.
          static_assert(std::is_same_v<T, PassOp::LocalReduce>);
          return eval_local_reduce(op);
        }
        return PassEnd::Sram{};
      },
      static_cast<const PassOp::variant&>(node.pass_op));
}

// The floating-point units take half an access: of every whole group of A
// cells the first H stay.
Result<void> PassEvaluator::regroup_half_if(bool condition) {
  // Streams aligned to something other than the full access are left as they are.
  if (!condition || shape_.tail_shape_alignment() != full_) return {};
  TRY(nonzero(full_, "access width"));
  std::size_t kept = 0;
  // Compacts in place: `kept` never passes `i`, so no cell is overwritten before it is read. With
  // A = 8 and H = 4, cells 0 to 3 and 8 to 11 move to the front. An incomplete last group is
  // dropped.
  for (std::size_t at = 0; at + full_ <= env_.size(); at += full_)
    for (std::size_t i = at; i < at + half_; ++i) env_[kept++] = env_[i];
  env_.resize(kept);
  return {};
}

// Records the positions of the selected cells for `fetch_operand`, so it has to run first and
// again whenever the stream or its ids change.
Result<void> PassEvaluator::select_cells(const CellSelector& s) {
  selected_.resize(env_.size());
  std::size_t n = 0;
  for (std::uint32_t i = 0; i < env_.size(); ++i) {
    // The index is written every time, but `n` advances only on a match, so a rejected index is
    // overwritten by the next one; this avoids a branch per cell. Ids 0 1 1 0 with a selector for
    // id 1 leave positions 1 and 2.
    selected_[n] = i;
    n += s.selects(env_[i].valid_id) ? 1 : 0;
  }
  selected_.resize(n);
  all_selected_ = n == env_.size();
  return {};
}

// Fills `operand_` for the selected cells in stream order. Constants and loads give one value per
// entry of `selected_`; a cached operand with its own branch is picked by that branch instead, so
// its length may differ.
Result<void> PassEvaluator::fetch_operand(const RhsValue& v, const CellSelector& s) {
  operand_.clear();
  if (const auto* c = std::get_if<RhsValue::Const>(&v)) {
    operand_.resize(selected_.size(), LaneValue::of(c->v));
    return {};
  }
  if (const auto* cached = std::get_if<RhsValue::Cached>(&v)) {
    const CellSelector own = cached->branch ? selector_of(*cached->branch) : s;
    if (!cache_) {
      if (env_.empty()) return fail("lhs must not be empty");
      // Before the cache is written the reads give markers, which `run_passes` later detects.
      // Their kind is taken from the first cell of the stream, which is why an empty stream is an
      // error.
      const LaneValue marker = LaneValue::missing(env_[0].slot.is_float_kind());
      for (const EnvCell& c : env_)
        if (own.selects(c.valid_id)) operand_.push_back(marker);
      return {};
    }
    TRY(same_length(cache_->values.size(), env_.size(), "cache and stream"));
    for (std::size_t i = 0; i < env_.size(); ++i)
      if (own.selects(env_[i].valid_id)) operand_.push_back(cache_->values[i]);
    return {};
  }
  TRY(load_operand(std::get<RhsValue::Load>(v)));
  if (all_selected_ && full_operand_.size() == selected_.size()) {
    // Every cell takes its own loaded value: no gather.
    std::swap(operand_, full_operand_);
    return {};
  }
  operand_.resize(selected_.size());
  for (std::size_t k = 0; k < selected_.size(); ++k) operand_[k] = full_operand_[selected_[k]];
  return {};
}

// A stored operand read through its tiles: each tile re-reads its chunk
// `tiles` times and steps over `stride` chunks of the level outside it.
Result<void> PassEvaluator::load_operand(const RhsValue::Load& load) {
  // Works in three steps: check the expected length, describe the read as nested levels of size
  // and step, then walk those levels to fill `full_operand_` with one value per stream cell.
  const StoredPassValue* s = find(load.id);
  if (s == nullptr) return fail("rhs({}) not found", to_string(load.id));
  const std::uint64_t n = s->values.size();
  std::uint64_t multiplier = load.tile.tiles;
  std::uint64_t stride = load.tile.stride;
  for (const Tile& t : load.rest_tiles) {
    multiplier *= t.tiles;
    stride *= t.stride;
  }
  // Rejecting a zero product also rules out a zero stride in a single tile, which the rounding
  // division further down relies on.
  TRY(nonzero(stride, "tile stride"));
  if (env_.size() != n * multiplier / stride)
    return fail("self.env.len({}) == pass_v.po_evals().len({}) * multiplier({}) / stride({})",
                env_.size(), n, multiplier, stride);
  // Levels innermost first: chunk sizes c1, c2 / c1, ..., then n / ck.
  levels_.clear();
  const std::size_t tile_count = 1 + load.rest_tiles.size();
  auto tile_at = [&](std::size_t j) -> const Tile& {
    return j == 0 ? load.tile : load.rest_tiles[j - 1];
  };
  std::vector<std::uint64_t> chunk_sizes;
  chunk_sizes.reserve(tile_count);
  for (std::size_t j = 0; j < tile_count; ++j)
    chunk_sizes.push_back(TRY(nonzero(tile_at(j).chunk_size, "tile chunk size")));
  std::uint64_t step = 1;
  // Without tiles the levels read the operand straight through: 8 values in chunks of 4 give sizes
  // 4 and 2 with steps 1 and 4.
  for (const std::uint64_t size : tu_ops::level_sizes(chunk_sizes, n, 1)) {
    levels_.push_back(Level{size, step, false});
    step *= size;
  }
  for (std::size_t j = 0; j < tile_count; ++j) {
    // Original level j + 1 sits after the j + 1 levels inside it and the j
    // repeat levels already inserted.
    const std::size_t outer = 2 * j + 1;
    const Tile& t = tile_at(j);
    Level& l = levels_[outer];
    // Rounds up so that a partial stride still reads its first chunk: 3 chunks at stride 2 leave
    // 2, the first and the third.
    l.size = (l.size + t.stride - 1) / t.stride;
    l.step *= t.stride;
    // A repeat level has step 0, so it reads the same chunk again. With 8 values, chunk 4, 2 tiles
    // and stride 1, the levels become 4 by step 1, 2 by step 0 and 2 by step 4, reading 0-3, 0-3,
    // 4-7, 4-7.
    levels_.insert(levels_.begin() + static_cast<std::ptrdiff_t>(outer), Level{t.tiles, 0, true});
  }
  std::uint64_t total = 1;
  for (const Level& l : levels_) total *= l.size;
  // The earlier length check divides with truncation and the levels round up, so the exact product
  // is compared again before the stream length is relied on.
  TRY(same_length(total, env_.size(), "loaded operand and stream"));
  full_operand_.resize(total);
  counters_.assign(levels_.size(), 0);
  std::uint64_t offset = 0;
  for (std::uint64_t k = 0; k < total; ++k) {
    if (offset >= n) return fail("a loaded operand reads position {} of {}", offset, n);
    full_operand_[k] = s->values[offset];
    // Level 0 is innermost and moves fastest. A level that is full takes back its whole advance
    // and carries to the next one out.
    for (std::size_t d = 0; d < levels_.size(); ++d) {
      offset += levels_[d].step;
      if (++counters_[d] < levels_[d].size) break;
      offset -= levels_[d].step * levels_[d].size;
      counters_[d] = 0;
    }
  }
  return {};
}

}  // namespace pass_eval_detail

// Each call builds its own evaluator, so stored results and the cache do not carry over from one
// evaluation to the next.
npu_utils::Result<std::vector<PassValue>> evaluate(
    const PassOps& ops, std::vector<std::vector<PassValue>> inputs,
    std::span<const npu_ir_common::BufferShape> input_shapes) {
  pass_eval_detail::PassEvaluator e(ops);
  return e.run(std::move(inputs), input_shapes);
}

}  // namespace npu_ir::vector_ops

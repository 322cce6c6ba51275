// The pass program evaluator: runs a `PassOps` program over its inputs on
// the host, cell by cell as the vector engine's ALU chain would, with the
// branches that pick operands, the regrouping and reduction nodes, the
// stored results later passes load, and the second run that resolves a
// cache read before the cache is written.
//
// Everything a compiled program can get wrong is an error value naming the
// condition. Buffers are reused from node to node: no allocation per lane.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "npu-alu/src/float_conversion.h"
#include "npu-alu/src/ve_bridge.h"
#include "npu-config/src/global_config.h"
#include "npu-ir/src/tu_ops/valid_count_generator.h"
#include "npu-ir/src/vector_ops/lane_ops.h"
#include "npu-ir/src/vector_ops/pass_ops.h"

namespace npu_ir::vector_ops {

using npu_ir_common::AxisTag;
using npu_ir_common::AxisTagSize;
using npu_ir_common::BufferShape;
using npu_utils::fail;
using npu_utils::Result;

namespace {

struct Cell {
  std::uint32_t valid_id = 0;
  LaneValue slot;
};

struct Stored {
  BufferShape shape;
  std::vector<LaneValue> values;
};

// The cells one branch applies to.
struct Selector {
  enum class Kind { Ids, Id, Bitmap } kind = Kind::Ids;
  std::span<const BranchId> ids;
  std::uint64_t id = 0;
  std::uint8_t bitmap = 0;

  // By branch number; a bitmap selects by position, in `Filter` only.
  bool selects(std::uint32_t valid_id) const {
    switch (kind) {
      case Kind::Ids:
        return std::ranges::any_of(ids, [&](BranchId b) { return b.value == valid_id; });
      case Kind::Id:
        return id == valid_id;
      case Kind::Bitmap:
        return false;
    }
    return false;
  }
};

Selector selector_of(const ValidBranchIds& v) {
  if (const auto* b = std::get_if<ValidBranchIds::ValidBranch>(&v))
    return {Selector::Kind::Ids, b->ids, 0, 0};
  if (const auto* g = std::get_if<ValidBranchIds::ValidGroup>(&v))
    return {Selector::Kind::Id, {}, g->id.value, 0};
  return {Selector::Kind::Bitmap, {}, 0, std::get<ValidBranchIds::ValidBitmap>(v).bitmap};
}

Selector selector_of(const Branch& b) {
  if (!b.valid_ids.empty()) return {Selector::Kind::Ids, b.valid_ids, 0, 0};
  return selector_of(b.valid_branch_ids);
}

bool is_acc_row_axis(const AxisTagSize& a) {
  return a.tag.get_label() != nullptr && a.tag.label_text() == "acc_row";
}

std::uint64_t volume_of(const std::vector<AxisTagSize>& axes) {
  std::uint64_t v = 1;
  for (const auto& a : axes) v *= a.size;
  return v;
}

Result<void> same_length(std::size_t a, std::size_t b, std::string_view what) {
  if (a == b) return {};
  return fail("{} of unequal length ({} != {})", what, a, b);
}

Result<std::uint64_t> nonzero(std::uint64_t v, std::string_view what) {
  if (v == 0) return fail("zero {}", what);
  return v;
}

// Large vectors a finished evaluation leaves to the next one on the same
// thread, so that a program over millions of lanes does not fault its
// buffers' pages in afresh on every call. At most kKeepBytes stay per
// element type and thread; vectors below kMinBytes are not worth keeping.
template <typename T>
class Reuse {
 public:
  // An empty vector, with the capacity of a kept one when there is one.
  static std::vector<T> take() {
    auto& kept = pool();
    if (kept.empty()) return {};
    std::vector<T> v = std::move(kept.back());
    kept.pop_back();
    v.clear();
    return v;
  }
  static void give(std::vector<T>&& v) {
    const std::size_t bytes = v.capacity() * sizeof(T);
    if (bytes < kMinBytes) return;
    auto& kept = pool();
    std::size_t held = bytes;
    for (const auto& k : kept) held += k.capacity() * sizeof(T);
    if (held > kKeepBytes) return;
    kept.push_back(std::move(v));
    // Largest last: take() hands out the biggest first.
    std::ranges::sort(kept, {}, [](const std::vector<T>& k) { return k.capacity(); });
  }

 private:
  static constexpr std::size_t kMinBytes = std::size_t{1} << 20;
  static constexpr std::size_t kKeepBytes = std::size_t{48} << 20;
  static std::vector<std::vector<T>>& pool() {
    thread_local std::vector<std::vector<T>> kept;
    return kept;
  }
};

// One level of the strided read of a loaded operand.
struct Level {
  std::uint64_t size;
  std::uint64_t step;
  bool repeat;
};

class Evaluator {
 public:
  explicit Evaluator(const PassOps& ops)
      : ops_(ops),
        full_(npu_config::global_config().ve_max_access_width),
        half_(npu_config::global_config().ve_half_access_width()),
        kind_(npu_config::global_config().architecture_kind()),
        env_(Reuse<Cell>::take()),
        next_(Reuse<Cell>::take()),
        selected_(Reuse<std::uint32_t>::take()),
        operand_(Reuse<LaneValue>::take()),
        full_operand_(Reuse<LaneValue>::take()) {}
  ~Evaluator() {
    Reuse<Cell>::give(std::move(env_));
    Reuse<Cell>::give(std::move(next_));
    Reuse<std::uint32_t>::give(std::move(selected_));
    Reuse<LaneValue>::give(std::move(operand_));
    Reuse<LaneValue>::give(std::move(full_operand_));
    for (auto& [id, stored] : store_) Reuse<LaneValue>::give(std::move(stored.values));
    if (cache_) Reuse<LaneValue>::give(std::move(cache_->values));
  }
  Evaluator(const Evaluator&) = delete;
  Evaluator& operator=(const Evaluator&) = delete;

  Result<std::vector<PassValue>> run(std::vector<std::vector<PassValue>> inputs,
                                     std::span<const BufferShape> shapes);

 private:
  // Start-up and passes.
  Result<void> run_passes();
  Result<void> take_pass_input(const Pass& pass);
  Result<void> vacc_input(const VAccInputInfo& info);
  Result<void> number_by_position(const Pass& pass);
  Result<PassEnd> run_pass(const Pass& pass, bool skip_first_node);
  Result<void> keep_result(std::uint64_t p, const PassEnd& end);
  bool any_missing() const {
    return std::ranges::any_of(env_, [](const Cell& c) { return c.slot.is_missing(); });
  }

  // Nodes.
  Result<PassEnd> eval_node(const PassNode& node);
  Result<void> regroup_half_if(bool condition);
  Result<void> eval_ternary(const PassNode& node, const PassOp::Ternary& op);
  Result<void> eval_binary(const PassNode& node, const PassOp::Binary& op);
  Result<void> eval_unary(const PassNode& node, const PassOp::Unary& op);
  Result<void> eval_fxp_to_fp(std::uint32_t int_width);
  Result<void> eval_fp_to_fxp(std::uint32_t int_width);
  Result<void> eval_filter(const PassNode& node, const PassOp::Filter& op);
  Result<void> eval_split(const PassOp::Split& op);
  Result<void> eval_concat(const PassOp::Concat& op);
  Result<void> eval_global_reduce(const PassNode& node, const PassOp::GlobalReduce& op);
  Result<PassEnd> eval_local_reduce(const PassOp::LocalReduce& op);
  // One chunk of O cells reduced into the lanes of `out`, which start at
  // the reduction's identity.
  Result<void> local_reduce_chunk(LocalReduceOp op, LaneValue identity, std::span<const Cell> chunk,
                                  std::uint64_t o, std::uint64_t i, std::span<Cell> out);

  // Operands: `operand_` gets one slot per selected cell, in cell order.
  Result<void> select_cells(const Selector& s);
  Result<void> fetch_operand(const RhsValue& v, const Selector& s);
  Result<void> load_operand(const RhsValue::Load& load);
  Cell filler(std::uint32_t valid_id, LaneValue like) const { return Cell{valid_id, like.zero()}; }

  // The value store, in insertion order.
  const Stored* find(const RhsId& id) const {
    for (const auto& [key, value] : store_)
      if (key == id) return &value;
    return nullptr;
  }
  void put(RhsId id, Stored value) {
    for (auto& [key, old] : store_) {
      if (key == id) {
        Reuse<LaneValue>::give(std::move(old.values));
        old = std::move(value);
        return;
      }
    }
    store_.emplace_back(std::move(id), std::move(value));
  }

  const PassOps& ops_;
  const std::uint64_t full_;
  const std::uint64_t half_;
  const ArchitectureKind kind_;

  std::vector<Cell> env_;
  BufferShape shape_;
  std::vector<std::pair<RhsId, Stored>> store_;
  std::vector<std::uint64_t> kept_passes_;
  std::uint64_t pass_index_ = 0;
  std::optional<Stored> cache_;
  std::optional<std::pair<std::uint64_t, std::vector<Cell>>> pending_group_;

  // Scratch reused by every node.
  std::vector<Cell> next_;
  std::vector<std::uint32_t> selected_;
  bool all_selected_ = false;
  std::vector<LaneValue> operand_;
  std::vector<LaneValue> full_operand_;
  std::vector<Level> levels_;
  std::vector<std::uint64_t> counters_;
};

Result<std::vector<PassValue>> Evaluator::run(std::vector<std::vector<PassValue>> inputs,
                                              std::span<const BufferShape> shapes) {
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
      env_[i] = Cell{nan ? 0 : id, v};
    }
  } else {
    for (const PassValue& v : inputs[0]) {
      first.push_back(LaneValue::of(v));
      if (const auto chosen = TRY(ops_.branches.select(v)))
        env_.push_back(Cell{chosen->first, LaneValue::of(chosen->second)});
    }
  }
  shape_ = shapes[0];
  put(RhsId::Input{InputId{0}, ops_.input_alloc_types[0]}, Stored{shapes[0], std::move(first)});
  for (std::size_t k = 1; k < inputs.size(); ++k) {
    std::vector<LaneValue> values;
    values.reserve(inputs[k].size());
    for (const PassValue& v : inputs[k]) values.push_back(LaneValue::of(v));
    put(RhsId::Input{InputId{k}, ops_.input_alloc_types[k]}, Stored{shapes[k], std::move(values)});
  }
  for (std::size_t k = 0; k < ops_.const_vectors.size(); ++k) {
    const auto& c = ops_.const_vectors[k];
    std::vector<LaneValue> values;
    if (!c.empty()) {
      values.reserve(env_.size());
      for (std::size_t i = 0; i < env_.size(); ++i)
        values.push_back(LaneValue::of(c[i % c.size()]));
    }
    put(RhsId::ConstVector{ConstVectorId{k}}, Stored{shape_, std::move(values)});
  }

  TRY(run_passes());

  if (any_missing()) return fail("cannot unwrap uncalculated value");
  std::vector<PassValue> out;
  out.reserve(env_.size());
  for (const Cell& c : env_)
    out.push_back(c.slot.tag == LaneValue::Tag::PoF32 ? PassValue::f32(c.slot.as_f32())
                                                      : PassValue::i32(c.slot.as_i32()));
  return out;
}

Result<void> Evaluator::run_passes() {
  std::vector<Cell> snapshot;
  for (std::uint64_t p = 0; p < ops_.passes.size(); ++p) {
    const Pass& pass = ops_.passes[p];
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
    if (cache_) Reuse<LaneValue>::give(std::move(cache_->values));
    cache_.reset();
    pass_index_ = p;
    const bool skip_first = pass.vacc_input_info.has_value();
    PassEnd end = TRY(run_pass(pass, skip_first));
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

Result<void> Evaluator::take_pass_input(const Pass& pass) {
  if (pass.vacc_input_info) return vacc_input(*pass.vacc_input_info);
  if (!pass.custom_input) return {};
  if (const auto* il = std::get_if<RhsId::Interleaved>(&*pass.custom_input)) {
    const Stored* lhs = find(RhsId::Input{il->lhs, RhsAllocType::Auto{}});
    if (lhs == nullptr) return fail("lhs ({}) not found", to_string(il->lhs));
    const Stored* rhs = find(RhsId::Input{il->rhs, RhsAllocType::Auto{}});
    if (rhs == nullptr) return fail("rhs ({}) not found", to_string(il->rhs));
    const std::uint64_t chunk = TRY(nonzero(il->chunk_size, "interleave chunk size"));
    env_.clear();
    const auto& a = lhs->values;
    const auto& b = rhs->values;
    for (std::size_t at = 0; at < a.size() || at < b.size(); at += chunk) {
      for (std::size_t i = at; i < std::min<std::size_t>(at + chunk, a.size()); ++i)
        env_.push_back(Cell{0, a[i]});
      for (std::size_t i = at; i < std::min<std::size_t>(at + chunk, b.size()); ++i)
        env_.push_back(Cell{0, b[i]});
    }
    auto in = lhs->shape.in_slice_shape();
    in.push_back(AxisTagSize{AxisTag::none(), 2});
    shape_ = BufferShape(lhs->shape.partitioning_shape(), std::move(in), lhs->shape.tail_shape(),
                         lhs->shape.tail_shape_alignment());
    return {};
  }
  const Stored* s = find(*pass.custom_input);
  if (s == nullptr) return fail("custom input({}) not found", to_string(*pass.custom_input));
  env_.resize(s->values.size());
  for (std::size_t i = 0; i < env_.size(); ++i) env_[i] = Cell{0, s->values[i]};
  shape_ = s->shape;
  return {};
}

Result<void> Evaluator::vacc_input(const VAccInputInfo& info) {
  std::optional<std::uint64_t> latest;
  for (const auto& [key, value] : store_)
    if (const auto* v = std::get_if<RhsId::VAcc>(&key))
      latest = std::max(latest.value_or(0), v->inner.value);
  if (!latest) return fail("no vector-accumulator rows stored for the pass input");
  std::vector<const Stored*> rows;
  for (const auto& [key, value] : store_)
    if (const auto* v = std::get_if<RhsId::VAcc>(&key); v != nullptr && v->inner.value == *latest)
      rows.push_back(&value);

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
    for (std::size_t i = 0; i < values.size(); ++i) env_[i] = Cell{0, values[i]};
    shape_ = rows[0]->shape;
    return {};
  }
  const auto r0 = TRY(broadcast(rows[0]->values));
  const auto r1 = TRY(broadcast(rows[1]->values));
  const std::uint64_t v = TRY(nonzero(rows[0]->shape.slice_volume(), "slice volume of a row"));
  for (std::size_t at = 0; at < r0.size() || at < r1.size(); at += v) {
    for (std::size_t i = at; i < std::min<std::size_t>(at + v, r0.size()); ++i)
      env_.push_back(Cell{0, r0[i]});
    for (std::size_t i = at; i < std::min<std::size_t>(at + v, r1.size()); ++i)
      env_.push_back(Cell{0, r1[i]});
  }
  const BufferShape& s = rows[0]->shape;
  auto in = s.in_slice_shape();
  in.insert(in.begin(), AxisTagSize{AxisTag::none(), 2});
  shape_ =
      BufferShape(s.partitioning_shape(), std::move(in), s.tail_shape(), s.tail_shape_alignment());
  return {};
}

Result<void> Evaluator::number_by_position(const Pass& pass) {
  if (const auto* wc = std::get_if<BranchByPosition::WithCount>(&pass.branch_by_position)) {
    std::uint64_t g = wc->group_size;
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
    if (mask.size() != env_.size())
      return fail("valid_map.len() ({}) != self.env.len() ({})", mask.size(), env_.size());
    for (std::size_t i = 0; i < env_.size(); ++i) env_[i].valid_id = mask[i] & 1;
  }
  return {};
}

Result<PassEnd> Evaluator::run_pass(const Pass& pass, bool skip_first_node) {
  PassEnd end = PassEnd::Sram{};
  for (std::size_t i = 0; i < pass.nodes.size(); ++i) {
    if (i == 0 && skip_first_node) continue;
    const PassNode& node = pass.nodes[i];
    end = TRY(eval_node(node));
    shape_ = TRY(output_shape(node, shape_));
    if (!std::holds_alternative<PassEnd::Sram>(end) && i + 1 != pass.nodes.size())
      return fail("pass_end({}) == PassEnd::Sram || is_last_node({})", to_string(end), false);
  }
  return end;
}

Result<void> Evaluator::keep_result(std::uint64_t p, const PassEnd& end) {
  std::vector<LaneValue> slots = Reuse<LaneValue>::take();
  slots.resize(env_.size());
  for (std::size_t i = 0; i < env_.size(); ++i) slots[i] = env_[i].slot;
  if (!std::holds_alternative<PassEnd::VAcc>(end)) {
    put(RhsId::Pass{PassId{p}}, Stored{shape_, std::move(slots)});
    return {};
  }
  const auto axes = shape_.axes();
  const auto at = std::ranges::find_if(axes, is_acc_row_axis);
  if (at == axes.end()) return fail("the accumulator result has no \"acc_row\" axis");
  const std::uint64_t rows = TRY(nonzero(at->size, "accumulator row count"));
  BufferShape row_shape = shape_;
  row_shape.remove_axis(static_cast<std::size_t>(at - axes.begin()));
  const std::uint64_t per_row = TRY(nonzero(slots.size() / rows, "accumulator row length"));
  for (std::uint64_t k = 0, from = 0; from < slots.size(); ++k, from += per_row) {
    const auto to = std::min<std::uint64_t>(from + per_row, slots.size());
    put(RhsId::VAcc{PassId{p}, RowId{k}},
        Stored{row_shape, std::vector<LaneValue>(slots.begin() + static_cast<std::ptrdiff_t>(from),
                                                 slots.begin() + static_cast<std::ptrdiff_t>(to))});
  }
  return {};
}

Result<PassEnd> Evaluator::eval_node(const PassNode& node) {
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
          Stored c{shape_, Reuse<LaneValue>::take()};
          c.values.reserve(env_.size());
          if (cache_) Reuse<LaneValue>::give(std::move(cache_->values));
          for (const Cell& cell : env_) c.values.push_back(cell.slot);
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
          static_assert(std::is_same_v<T, PassOp::LocalReduce>);
          return eval_local_reduce(op);
        }
        return PassEnd::Sram{};
      },
      static_cast<const PassOp::variant&>(node.pass_op));
}

// The floating-point units take half an access: of every whole group of A
// cells the first H stay.
Result<void> Evaluator::regroup_half_if(bool condition) {
  if (!condition || shape_.tail_shape_alignment() != full_) return {};
  std::size_t kept = 0;
  for (std::size_t at = 0; at + full_ <= env_.size(); at += full_)
    for (std::size_t i = at; i < at + half_; ++i) env_[kept++] = env_[i];
  env_.resize(kept);
  return {};
}

Result<void> Evaluator::select_cells(const Selector& s) {
  selected_.resize(env_.size());
  std::size_t n = 0;
  for (std::uint32_t i = 0; i < env_.size(); ++i) {
    selected_[n] = i;
    n += s.selects(env_[i].valid_id) ? 1 : 0;
  }
  selected_.resize(n);
  all_selected_ = n == env_.size();
  return {};
}

Result<void> Evaluator::fetch_operand(const RhsValue& v, const Selector& s) {
  operand_.clear();
  if (const auto* c = std::get_if<RhsValue::Const>(&v)) {
    operand_.resize(selected_.size(), LaneValue::of(c->v));
    return {};
  }
  if (const auto* cached = std::get_if<RhsValue::Cached>(&v)) {
    const Selector own = cached->branch ? selector_of(*cached->branch) : s;
    if (!cache_) {
      if (env_.empty()) return fail("lhs must not be empty");
      const LaneValue marker = LaneValue::missing(env_[0].slot.is_float_kind());
      for (const Cell& c : env_)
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
Result<void> Evaluator::load_operand(const RhsValue::Load& load) {
  const Stored* s = find(load.id);
  if (s == nullptr) return fail("rhs({}) not found", to_string(load.id));
  const std::uint64_t n = s->values.size();
  std::uint64_t multiplier = load.tile.tiles;
  std::uint64_t stride = load.tile.stride;
  for (const Tile& t : load.rest_tiles) {
    multiplier *= t.tiles;
    stride *= t.stride;
  }
  TRY(nonzero(stride, "tile stride"));
  if (env_.size() != n * multiplier / stride)
    return fail("self.env.len({}) == pass_v.po_evals().len({}) * multiplier({}) / stride({})",
                env_.size(), n, multiplier, stride);
  // Levels innermost first: chunk sizes c1, c2 / c1, ..., then n / ck.
  levels_.clear();
  std::uint64_t inner = 1;
  std::uint64_t step = 1;
  const std::size_t tile_count = 1 + load.rest_tiles.size();
  auto tile_at = [&](std::size_t j) -> const Tile& {
    return j == 0 ? load.tile : load.rest_tiles[j - 1];
  };
  for (std::size_t j = 0; j < tile_count; ++j) {
    const std::uint64_t c = TRY(nonzero(tile_at(j).chunk_size, "tile chunk size"));
    levels_.push_back(Level{c / inner, step, false});
    step *= c / inner;
    inner = c;
  }
  levels_.push_back(Level{n / inner, step, false});
  for (std::size_t j = 0; j < tile_count; ++j) {
    // Original level j + 1 sits after the j + 1 levels inside it and the j
    // repeat levels already inserted.
    const std::size_t outer = 2 * j + 1;
    const Tile& t = tile_at(j);
    Level& l = levels_[outer];
    l.size = (l.size + t.stride - 1) / t.stride;
    l.step *= t.stride;
    levels_.insert(levels_.begin() + static_cast<std::ptrdiff_t>(outer), Level{t.tiles, 0, true});
  }
  std::uint64_t total = 1;
  for (const Level& l : levels_) total *= l.size;
  TRY(same_length(total, env_.size(), "loaded operand and stream"));
  full_operand_.resize(total);
  counters_.assign(levels_.size(), 0);
  std::uint64_t offset = 0;
  for (std::uint64_t k = 0; k < total; ++k) {
    if (offset >= n) return fail("a loaded operand reads position {} of {}", offset, n);
    full_operand_[k] = s->values[offset];
    for (std::size_t d = 0; d < levels_.size(); ++d) {
      offset += levels_[d].step;
      if (++counters_[d] < levels_[d].size) break;
      offset -= levels_[d].step * levels_[d].size;
      counters_[d] = 0;
    }
  }
  return {};
}

Result<void> Evaluator::eval_ternary(const PassNode& node, const PassOp::Ternary& op) {
  if (op.position.size() != 3) return fail("position.len({}) == 3", op.position.size());
  TRY(regroup_half_if(TRY(is_float_alu_node(node))));
  static constexpr std::array<std::array<std::uint64_t, 3>, 7> kAccepted = {
      {{1, 2, 0}, {1, 1, 2}, {1, 0, 2}, {0, 0, 2}, {0, 1, 2}, {0, 2, 1}, {0, 2, 0}}};
  const std::array<std::uint64_t, 3> pos = {op.position[0], op.position[1], op.position[2]};
  const bool accepted = std::ranges::find(kAccepted, pos) != kAccepted.end();
  for (const Branch& b : node.branches) {
    if (!b.operand) return fail("a fused multiply-add branch has no operand");
    if (!b.operand2) return fail("a fused multiply-add branch has no second operand");
    if (!b.operand2->is_f32()) return fail("not f32");
    const Selector s = selector_of(b);
    TRY(select_cells(s));
    TRY(fetch_operand(*b.operand, s));
    TRY(same_length(selected_.size(), operand_.size(), "selected cells and operands"));
    if (selected_.empty()) continue;
    if (!accepted) return fail("invalid position {}", op.position);
    const LaneValue c = LaneValue::of(*b.operand2);
    for (std::size_t k = 0; k < selected_.size(); ++k) {
      LaneValue& own = env_[selected_[k]].slot;
      const LaneValue src[3] = {own, operand_[k], c};
      own = TRY(evaluate_ternary(op.op, src[pos[0]], src[pos[1]], src[pos[2]], kind_));
    }
  }
  return {};
}

Result<void> Evaluator::eval_binary(const PassNode& node, const PassOp::Binary& op) {
  if (op.position.size() != 2) return fail("position.len({}) == 2", op.position.size());
  TRY(regroup_half_if(TRY(is_float_alu_node(node))));
  const std::uint64_t p0 = op.position[0];
  const std::uint64_t p1 = op.position[1];
  for (const Branch& b : node.branches) {
    if (!b.operand) return fail("a binary branch has no operand");
    const Selector s = selector_of(b);
    TRY(select_cells(s));
    TRY(fetch_operand(*b.operand, s));
    TRY(same_length(selected_.size(), operand_.size(), "selected cells and operands"));
    if (selected_.empty()) continue;
    if (p0 > 1 || p1 > 1) return fail("invalid position {}", op.position);
    for (std::size_t k = 0; k < selected_.size(); ++k) {
      LaneValue& own = env_[selected_[k]].slot;
      const LaneValue src[2] = {own, operand_[k]};
      if (!try_evaluate_binary(op.op, src[p0], src[p1], kind_, own))
        own = TRY(evaluate_binary(op.op, src[p0], src[p1], kind_));
    }
  }
  return {};
}

Result<void> Evaluator::eval_unary(const PassNode& node, const PassOp::Unary& op) {
  TRY(regroup_half_if(TRY(is_float_alu_node(node))));
  for (const Branch& b : node.branches) {
    const Selector s = selector_of(b);
    TRY(select_cells(s));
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

Result<void> Evaluator::eval_fxp_to_fp(std::uint32_t int_width) {
  if (int_width >= 32) return fail("fixed-point integer width {} is not below 32", int_width);
  for (Cell& c : env_) {
    if (c.slot.is_missing()) continue;
    if (c.slot.tag != LaneValue::Tag::PoI32) return fail("not a fxp");
    c.slot = LaneValue::f32(npu_alu::fixed_point_to_f32(c.slot.as_i32(), int_width, kind_));
  }
  return {};
}

Result<void> Evaluator::eval_fp_to_fxp(std::uint32_t int_width) {
  if (int_width >= 32) return fail("fixed-point integer width {} is not below 32", int_width);
  for (Cell& c : env_) {
    if (c.slot.is_missing()) continue;
    if (c.slot.tag != LaneValue::Tag::PoF32) return fail("not a fp");
    c.slot = LaneValue::i32(npu_alu::f32_to_fixed_point(c.slot.as_f32(), int_width));
  }
  return {};
}

Result<void> Evaluator::eval_filter(const PassNode& node, const PassOp::Filter& op) {
  for (const Branch& b : node.branches) {
    const std::uint64_t v = TRY(nonzero(shape_.slice_volume(), "slice volume"));
    const Selector s = selector_of(b);
    next_.clear();
    for (std::size_t at = 0; at < env_.size(); at += v) {
      const std::size_t end = std::min<std::size_t>(at + v, env_.size());
      const std::size_t before = next_.size();
      for (std::size_t i = at; i < end; ++i) {
        bool take = false;
        if (s.kind == Selector::Kind::Bitmap) {
          const std::uint64_t bit = (i - at) % full_;
          if (bit >= 8) return fail("invalid bit index");
          take = ((s.bitmap >> bit) & 1) != 0;
        } else {
          take = s.selects(env_[i].valid_id);
        }
        if (take) next_.push_back(env_[i]);
      }
      if (!op.reduce) next_.resize(before + v, filler(0, env_[0].slot));
    }
    std::swap(env_, next_);
  }
  return {};
}

Result<void> Evaluator::eval_split(const PassOp::Split& op) {
  if (op.mode == ConcatMode::Bypass) return {};
  const std::uint64_t v = TRY(nonzero(shape_.slice_volume(), "slice volume"));
  TRY(nonzero(half_, "half access width"));
  next_.clear();
  for (std::size_t at = 0; at < env_.size(); at += v) {
    const std::size_t slice_end = std::min<std::size_t>(at + v, env_.size());
    for (std::size_t g = at; g < slice_end; g += half_) {
      const std::size_t group_end = std::min<std::size_t>(g + half_, slice_end);
      next_.insert(next_.end(), env_.begin() + static_cast<std::ptrdiff_t>(g),
                   env_.begin() + static_cast<std::ptrdiff_t>(group_end));
      next_.resize(next_.size() + half_, filler(0, env_[0].slot));
    }
  }
  std::swap(env_, next_);
  return {};
}

Result<void> Evaluator::eval_concat(const PassOp::Concat& op) {
  const std::uint64_t t = shape_.tail_shape_alignment();
  next_.clear();
  if (op.mode == ConcatMode::Bypass) {
    if (t == full_) return {};
    if (t != half_)
      return fail("buffering concat on an input with reduced tail shape is not allowed");
    for (std::size_t at = 0; at + half_ <= env_.size(); at += half_) {
      next_.insert(next_.end(), env_.begin() + static_cast<std::ptrdiff_t>(at),
                   env_.begin() + static_cast<std::ptrdiff_t>(at + half_));
      next_.resize(next_.size() + half_, filler(env_[at].valid_id, env_[at].slot));
    }
  } else if (volume_of(shape_.in_slice_shape()) == 1) {
    TRY(nonzero(t, "tail alignment"));
    const std::uint64_t m = std::min(t, half_);
    for (std::size_t at = 0; at + t <= env_.size(); at += t) {
      next_.insert(next_.end(), env_.begin() + static_cast<std::ptrdiff_t>(at),
                   env_.begin() + static_cast<std::ptrdiff_t>(at + m));
      next_.resize(next_.size() + (full_ - m), filler(env_[at].valid_id, env_[at].slot));
    }
  } else {
    const std::uint64_t tail = volume_of(shape_.tail_shape());
    if (tail != half_ && tail != full_)
      return fail("buffering concat on an input with reduced tail shape is not allowed");
    const std::uint64_t v = TRY(nonzero(shape_.slice_volume(), "slice volume"));
    if (t == 0 || t < half_) return fail("tail alignment {} is below half an access", t);
    const bool odd = volume_of(shape_.in_slice_shape()) % 2 == 1;
    if (odd && env_.empty()) return fail("an empty stream has no first cell");
    for (std::size_t at = 0; at + v <= env_.size(); at += v) {
      for (std::size_t g = at; g + t <= at + v; g += t)
        next_.insert(next_.end(), env_.begin() + static_cast<std::ptrdiff_t>(g),
                     env_.begin() + static_cast<std::ptrdiff_t>(g + half_));
      if (odd) next_.resize(next_.size() + half_, filler(env_[0].valid_id, env_[0].slot));
    }
  }
  std::swap(env_, next_);
  return {};
}

Result<void> Evaluator::eval_global_reduce(const PassNode& node, const PassOp::GlobalReduce& op) {
  const std::uint64_t v = shape_.slice_volume();
  std::uint64_t c = 0;
  if (__builtin_mul_overflow(op.reduction_ratio, v, &c))
    return fail("global reduction ratio {} leaves 64 bits", op.reduction_ratio);
  TRY(nonzero(c, "global reduction chunk"));
  const LaneValue identity = LaneValue::of(global_reduce_identity(op.op));
  next_.clear();
  for (std::size_t at = 0; at + c <= env_.size(); at += c) {
    const std::size_t acc = next_.size();
    for (std::size_t i = 0; i < v; ++i) next_.push_back(Cell{env_[at + i].valid_id, identity});
    for (std::size_t from = at; from < at + c; from += v) {
      for (std::size_t i = 0; i < v; ++i) {
        Cell& a = next_[acc + i];
        const Cell& x = env_[from + i];
        if (a.valid_id != x.valid_id) return fail("id0 ({}) != id1 ({})", a.valid_id, x.valid_id);
        a.slot = TRY(global_reduce_step(op.op, a.slot, x.slot, kind_));
      }
    }
    if (op.broadcast) {
      next_.resize(acc + c);
      for (std::size_t k = v; k < c; ++k) next_[acc + k] = next_[acc + k % v];
    }
  }
  if (pending_group_) {
    const auto& [g, parked] = *pending_group_;
    TRY(same_length(parked.size(), next_.size(), "parked and reduced cells"));
    if (g > UINT32_MAX) return fail("group id {} does not fit in 32 bits", g);
    for (std::size_t i = 0; i < parked.size(); ++i) {
      next_[i].valid_id = parked[i].valid_id;
      if (parked[i].valid_id == g) next_[i].slot = parked[i].slot;
    }
    std::swap(env_, next_);
    return {};
  }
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

Result<PassEnd> Evaluator::eval_local_reduce(const PassOp::LocalReduce& op) {
  if (ops_.branches.decls.empty()) return fail("a local reduction needs a branch declaration");
  const std::uint64_t first_id = ops_.branches.decls[0].id.value;
  if (first_id > UINT32_MAX) return fail("branch id {} does not fit in 32 bits", first_id);
  const auto id0 = static_cast<std::uint32_t>(first_id);
  TRY(regroup_half_if(true));
  const std::uint64_t o = op.reduction_outer_stride;
  const std::uint64_t i = op.reduction_inner_stride;
  const std::uint64_t outer = std::max(o, half_);
  const std::uint64_t group = volume_of(shape_.in_slice_shape()) * half_;
  if (!op.ops.empty()) TRY(nonzero(group, "local reduction group"));

  // rows[r]: op r's lists, group by group; the stream interleaves them by group.
  std::vector<std::vector<Cell>> rows(op.ops.size());
  const std::size_t groups = op.ops.empty() ? 0 : env_.size() / group;
  // Every chunk's lanes start at the identity; the chunks fill them in place.
  const std::uint64_t lanes = std::max(i, half_);
  const std::size_t chunks = outer == 0 ? 0 : groups * (group / outer);
  for (std::size_t r = 0; r < op.ops.size(); ++r) {
    const LaneValue identity = LaneValue::of(local_reduce_identity(op.ops[r]));
    rows[r].assign(chunks * lanes, Cell{id0, identity});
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
    const std::size_t per_group = rows.empty() ? 0 : rows[0].size() / groups;
    for (std::size_t k = 0; k < groups; ++k)
      for (const auto& row : rows)
        next_.insert(next_.end(), row.begin() + static_cast<std::ptrdiff_t>(k * per_group),
                     row.begin() + static_cast<std::ptrdiff_t>((k + 1) * per_group));
  }
  if (op.store && groups != 0) {
    BufferShape row_shape = TRY(local_reduce_shape(shape_, op.ops.size(), o, i));
    const auto axes = row_shape.axes();
    const auto at = std::ranges::find_if(axes, is_acc_row_axis);
    if (at == axes.end()) return fail("the accumulator result has no \"acc_row\" axis");
    row_shape.remove_axis(static_cast<std::size_t>(at - axes.begin()));
    for (std::size_t r = 0; r < rows.size(); ++r) {
      std::vector<LaneValue> slots;
      slots.reserve(rows[r].size());
      for (const Cell& c : rows[r]) slots.push_back(c.slot);
      put(RhsId::VAcc{PassId{pass_index_}, RowId{r}}, Stored{row_shape, std::move(slots)});
    }
  }
  const bool blocking = op.store && op.store_mode == StoreMode::Blocking;
  if (!op.store || blocking) std::swap(env_, next_);
  if (blocking) return PassEnd::VAcc{op.ops.size()};
  return PassEnd::Sram{};
}

// One chunk of O cells reduced to I lanes.
Result<void> Evaluator::local_reduce_chunk(LocalReduceOp op, LaneValue identity,
                                           std::span<const Cell> chunk, std::uint64_t o,
                                           std::uint64_t i, std::span<Cell> out) {
  const std::uint64_t lanes = out.size();
  const LaneValue fill = is_float_op(op) ? LaneValue::f32(0.0f) : LaneValue::i32(0);
  auto fold_list = [&](std::span<const LaneValue> list) -> Result<void> {
    if (list.size() > lanes)
      return fail("lane lists of unequal length ({} > {})", list.size(), lanes);
    for (std::size_t j = 0; j < lanes; ++j) {
      Cell& a = out[j];
      const LaneValue b = j < list.size() ? list[j] : fill;
      if (!try_local_reduce_step(op, a.slot, b, kind_, a.slot))
        a.slot = TRY(local_reduce_step(op, a.slot, b, kind_));
    }
    return {};
  };
  if (i == 0) return fail("zero reduction inner stride");
  if (i >= 2) {
    // Each sub-chunk of i cells is one lane list, filled up to the lanes.
    for (std::size_t at = 0; at + i <= chunk.size(); at += i) {
      for (std::size_t j = 0; j < lanes; ++j) {
        Cell& a = out[j];
        const LaneValue b = j < i ? chunk[at + j].slot : fill;
        if (!try_local_reduce_step(op, a.slot, b, kind_, a.slot))
          a.slot = TRY(local_reduce_step(op, a.slot, b, kind_));
      }
    }
    return {};
  }
  const std::uint64_t run = std::min(o, half_);
  for (std::size_t at = 0; at + half_ <= chunk.size(); at += half_) {
    const auto vec = chunk.subspan(at, half_);
    operand_.clear();
    if (std::ranges::any_of(vec, [](const Cell& c) { return c.slot.is_missing(); })) {
      operand_.assign(half_, identity);
    } else if (op == LocalReduceOp::LocalReduceAddF) {
      std::array<std::uint32_t, 4> words{};
      if (vec.size() != words.size())
        return fail("the group adder takes {} lanes, not {}", words.size(), vec.size());
      for (std::size_t j = 0; j < vec.size(); ++j) {
        if (vec[j].slot.tag != LaneValue::Tag::PoF32) return fail("not f32");
        words[j] = vec[j].slot.bits;
      }
      for (const std::int32_t w : TRY(npu_alu::ve_fp_max_exponent(words, run)))
        operand_.push_back(LaneValue::f32_bits(static_cast<std::uint32_t>(w)));
    } else {
      if (run == 0 || half_ % run != 0)
        return fail("invalid group size: {} for {} lanes", run, half_);
      for (std::size_t r = 0; r < half_; r += run) {
        LaneValue v = identity;
        for (std::size_t j = r; j < r + run; ++j)
          v = TRY(local_reduce_step(op, v, vec[j].slot, kind_));
        operand_.push_back(v);
      }
      operand_.resize(half_, identity);
    }
    TRY(fold_list(operand_));
  }
  return {};
}

}  // namespace

Result<std::vector<PassValue>> evaluate(const PassOps& ops,
                                        std::vector<std::vector<PassValue>> inputs,
                                        std::span<const BufferShape> input_shapes) {
  Evaluator e(ops);
  return e.run(std::move(inputs), input_shapes);
}

}  // namespace npu_ir::vector_ops

// The pass program evaluator's state: the cells of the stream, the stored
// values, the branch selectors, the buffers kept between evaluations, and the
// evaluator whose steps pass_eval.cpp (the run, the passes and the operands)
// and pass_eval_nodes.cpp (the nodes) define. Include only in those two.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "npu-config/src/global_config.h"
#include "npu-ir/src/vector_ops/lane_ops.h"
#include "npu-ir/src/vector_ops/pass_ops.h"

namespace npu_ir::vector_ops::pass_eval_detail {

using npu_ir_common::AxisTag;
using npu_ir_common::AxisTagSize;
using npu_ir_common::BufferShape;
using npu_utils::fail;
using npu_utils::Result;

struct EnvCell {
  std::uint32_t valid_id = 0;
  LaneValue slot;
};

struct StoredPassValue {
  BufferShape shape;
  std::vector<LaneValue> values;
};

// The cells one branch applies to.
struct CellSelector {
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

CellSelector selector_of(const ValidBranchIds& v);
CellSelector selector_of(const Branch& b);
std::uint64_t volume_of(const std::vector<AxisTagSize>& axes);
Result<void> same_length(std::size_t a, std::size_t b, std::string_view what);
Result<std::uint64_t> nonzero(std::uint64_t v, std::string_view what);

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

class PassEvaluator {
 public:
  explicit PassEvaluator(const PassOps& ops)
      : ops_(ops),
        full_(npu_config::global_config().ve_max_access_width),
        half_(npu_config::global_config().ve_half_access_width()),
        kind_(npu_config::global_config().architecture_kind()),
        env_(Reuse<EnvCell>::take()),
        next_(Reuse<EnvCell>::take()),
        selected_(Reuse<std::uint32_t>::take()),
        operand_(Reuse<LaneValue>::take()),
        full_operand_(Reuse<LaneValue>::take()) {}
  ~PassEvaluator() {
    Reuse<EnvCell>::give(std::move(env_));
    Reuse<EnvCell>::give(std::move(next_));
    Reuse<std::uint32_t>::give(std::move(selected_));
    Reuse<LaneValue>::give(std::move(operand_));
    Reuse<LaneValue>::give(std::move(full_operand_));
    for (auto& [id, stored] : store_) Reuse<LaneValue>::give(std::move(stored.values));
    if (cache_) Reuse<LaneValue>::give(std::move(cache_->values));
  }
  PassEvaluator(const PassEvaluator&) = delete;
  PassEvaluator& operator=(const PassEvaluator&) = delete;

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
    return std::ranges::any_of(env_, [](const EnvCell& c) { return c.slot.is_missing(); });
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
  Result<void> local_reduce_chunk(LocalReduceOp op, LaneValue identity,
                                  std::span<const EnvCell> chunk, std::uint64_t o, std::uint64_t i,
                                  std::span<EnvCell> out);

  // Operands: `operand_` gets one slot per selected cell, in cell order.
  Result<void> select_cells(const CellSelector& s);
  Result<void> fetch_operand(const RhsValue& v, const CellSelector& s);
  Result<void> load_operand(const RhsValue::Load& load);
  EnvCell filler(std::uint32_t valid_id, LaneValue like) const {
    return EnvCell{valid_id, like.zero()};
  }

  // The value store, in insertion order.
  const StoredPassValue* find(const RhsId& id) const {
    for (const auto& [key, value] : store_)
      if (key == id) return &value;
    return nullptr;
  }
  void put(RhsId id, StoredPassValue value) {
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

  std::vector<EnvCell> env_;
  BufferShape shape_;
  std::vector<std::pair<RhsId, StoredPassValue>> store_;
  std::vector<std::uint64_t> kept_passes_;
  std::uint64_t pass_index_ = 0;
  std::optional<StoredPassValue> cache_;
  std::optional<std::pair<std::uint64_t, std::vector<EnvCell>>> pending_group_;

  // Scratch reused by every node.
  std::vector<EnvCell> next_;
  std::vector<std::uint32_t> selected_;
  bool all_selected_ = false;
  std::vector<LaneValue> operand_;
  std::vector<LaneValue> full_operand_;
  std::vector<Level> levels_;
  std::vector<std::uint64_t> counters_;
};

}  // namespace npu_ir::vector_ops::pass_eval_detail

// The buffer shape of a pass program's stream node by node, the storing
// local reduction's shape, and which passes read each stored operand.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "npu-config/src/global_config.h"
#include "npu-ir/src/vector_ops/pass_ops.h"
#include "npu-isa/src/alu_id.h"
#include "npu-utils/src/overloaded.h"

namespace npu_ir::vector_ops {

using npu_ir_common::AxisTag;
using npu_ir_common::AxisTagSize;
using npu_ir_common::BufferShape;
using npu_ir_common::TaggedShape;
using npu_utils::fail;
using npu_utils::Result;

namespace {

// Computes how a node changes the buffer shape of the stream, and collects which passes read each
// stored operand. `output_shape` copies the input shape into an editable `Lists`, applies the rule
// for the node's operation, then runs a shared cleanup and rebuilds a `BufferShape`. In the axis
// lists the last entry is the innermost, so reductions walk from the back. Rules that cannot be
// met return a failure, and the caller's shape stays untouched because the edits are made on the
// copy.
constexpr std::string_view kAccRow = "acc_row";

// The three axis lists of a shape being edited.
struct Lists {
  TaggedShape partitioning;
  TaggedShape in_slice;
  TaggedShape tail;
  std::uint64_t alignment;

  explicit Lists(const BufferShape& s)
      : partitioning(s.partitioning_shape()),
        in_slice(s.in_slice_shape()),
        tail(s.tail_shape()),
        alignment(s.tail_shape_alignment()) {}
  // Callable only on an expiring object because it moves the axis lists out; the `Lists` must not
  // be used afterwards.
  BufferShape shape() && {
    return BufferShape(std::move(partitioning.axes_mut()), std::move(in_slice.axes_mut()),
                       std::move(tail.axes_mut()), alignment);
  }
};

// Only the outermost tail axis is narrowed, and never widened: with limit 32, a size of 64 becomes
// 32 and a size of 8 stays.
Result<void> clamp_first_tail_axis(Lists& l, std::uint64_t limit) {
  if (l.tail.ndim() == 0) return fail("the tail shape has no axis to narrow");
  auto& a = l.tail.axes_mut().front();
  a.size = std::min(a.size, limit);
  return {};
}

// `which` only names the list in the error text.
Result<AxisTagSize> take_first(TaggedShape& t, std::string_view which) {
  if (t.ndim() == 0) return fail("the {} shape has no axis left to move", which);
  AxisTagSize a = t.axes().front();
  t.axes_mut().erase(t.axes_mut().begin());
  return a;
}

// Moves the in-slice pair split by 2 from the end of the in-slice list:
// into the tail (`keep`) or away.
Result<void> fold_in_slice_pair(Lists& l, bool keep) {
  auto& in = l.in_slice.axes_mut();
  while (!in.empty() && in.back().size == 1) in.pop_back();
  // The split below needs a last axis, so an in-slice list that is empty after trimming gets a
  // placeholder of size 1.
  if (in.empty()) in.push_back(AxisTagSize{AxisTag::label("trivial"), 1});
  l.in_slice.tile_axis(in.size() - 1, 2);
  AxisTagSize inner = in.back();
  in.pop_back();
  // The factor of 2 lands in front of the existing tail axes, as the outermost tail axis.
  if (keep) l.tail.axes_mut().insert(l.tail.axes_mut().begin(), std::move(inner));
  return {};
}

Result<void> global_reduce_shape(Lists& l, std::uint64_t ratio) {
  auto& part = l.partitioning.axes_mut();
  std::uint64_t q = ratio;
  // Drops whole partitioning axes from the innermost outwards until they cover the ratio: ratio 8
  // over trailing sizes 4, 2 goes 8, 4, 1 and removes both. An axis larger than the remainder
  // takes q to 0, which also ends the loop.
  while (q > 1) {
    if (part.empty()) return fail("the partitioning shape cannot cover reduction ratio {}", ratio);
    if (part.back().size == 0) return fail("a partitioning axis of size 0 divides the ratio");
    q /= part.back().size;
    part.pop_back();
  }
  q = ratio;
  // Refills the partitioning from the outermost in-slice axes by the same count. At least one axis
  // moves, and axes move whole.
  do {
    const AxisTagSize a = TRY(take_first(l.in_slice, "in-slice"));
    if (a.size == 0) return fail("an in-slice axis of size 0 divides the ratio");
    q /= a.size;
    part.push_back(a);
  } while (q > 1);
  return {};
}

// The default rule: a floating-point unit narrows the tail to half width.
Result<std::optional<std::uint64_t>> default_rule(const PassNode& node, Lists& l,
                                                  std::uint64_t half) {
  // An empty result tells `output_shape` to keep the current alignment; a value replaces it.
  if (!node.alu_id) return std::optional<std::uint64_t>{};
  const auto alu = npu_isa::AluId::from_index(node.alu_id->value);
  if (!alu.is_unit()) return fail("{} is not alu id", node.alu_id->value);
  if (!alu.in_fp_unit_set()) return std::optional<std::uint64_t>{};
  TRY(clamp_first_tail_axis(l, half));
  return std::optional<std::uint64_t>{half};
}

// Keys stay in order of first use. Comparing with the last recorded pass is enough to avoid
// duplicates because callers visit passes in ascending order.
void add_user(OperandUsers& users, const RhsId& id, std::uint64_t pass) {
  auto it = std::ranges::find_if(users, [&](const auto& e) { return e.first == id; });
  if (it == users.end()) {
    users.emplace_back(id, std::vector<std::uint64_t>{pass});
  } else if (it->second.back() != pass) {
    it->second.push_back(pass);
  }
}

}  // namespace

std::optional<std::size_t> find_acc_row_axis(std::span<const AxisTagSize> entries) {
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (is_acc_row(entries[i].tag)) return i;
  return std::nullopt;
}

std::string to_string(const PassEnd& e) {
  return std::visit(npu_utils::Overloaded{
                        [](const PassEnd::Sram&) -> std::string { return "Sram"; },
                        [](const PassEnd::Vrf&) -> std::string { return "Vrf"; },
                        [](const PassEnd::VAcc& v) -> std::string {
                          return fmt::format("VAcc {{ num_rows: {} }}", v.num_rows);
                        },
                    },
                    static_cast<const PassEnd::variant&>(e));
}

Result<bool> is_float_alu_node(const PassNode& node) {
  // Tested before the ALU lookup, so a `Concat` never fails on its ALU index.
  if (std::holds_alternative<PassOp::Concat>(node.pass_op)) return true;
  if (!node.alu_id) return false;
  const auto alu = npu_isa::AluId::from_index(node.alu_id->value);
  if (!alu.is_unit()) return fail("{} is not alu id", node.alu_id->value);
  return alu.in_fp_unit_set();
}

Result<BufferShape> local_reduce_shape(const BufferShape& input, std::uint64_t rows,
                                       std::uint64_t outer_stride, std::uint64_t inner_stride) {
  const std::uint64_t half = npu_config::global_config().ve_half_access_width();
  Lists l(input);
  TRY(clamp_first_tail_axis(l, half));
  if (inner_stride == 0 || outer_stride % inner_stride != 0)
    return fail("reduction outer stride {} is not a multiple of inner stride {}", outer_stride,
                inner_stride);
  // `b` counts the inner positions to step over and `e` the lanes to reduce. Strides 8 and 2 give
  // b = 2, e = 4: a tail of 32 splits into 16, 2, then the 16 into 4, 4, and the reduced 4
  // shrinks, leaving 4, 1, 2.
  std::uint64_t e = outer_stride / inner_stride;
  std::uint64_t b = inner_stride;
  TaggedShape* list = &l.tail;
  bool in_tail = true;
  std::size_t k = l.tail.ndim();
  while (e != 1 || b != 1) {
    // Once the tail is used up, the walk continues from the innermost in-slice axis.
    if (in_tail && k == 0) {
      in_tail = false;
      list = &l.in_slice;
      k = l.in_slice.ndim();
    }
    if (k == 0)
      return fail("the axes cannot cover the reduction strides ({}, {})", outer_stride,
                  inner_stride);
    --k;
    const std::uint64_t s = list->axes()[k].size;
    if (b >= 2) {
      if (b < s) {
        TRY(list->split_axis(k, b));
        // Moves k to the inner part just split off, so the next step down reaches the outer part,
        // where the reduction begins.
        ++k;
        b = 1;
      } else {
        if (s == 0) return fail("an axis of size 0 in a reduction");
        b /= s;
      }
    } else if (e < s) {
      TRY(list->split_axis(k, e));
      ++k;
      list->axes_mut()[k].size = 1;
      e = 1;
    } else {
      // The axis lies wholly within the reduced lanes, so it collapses and the rest of `e` carries
      // on to the next axis outwards.
      list->axes_mut()[k].size = 1;
      if (s == 0) return fail("an axis of size 0 in a reduction");
      e /= s;
    }
  }
  auto& in = l.in_slice.axes_mut();
  // If the walk stayed in the tail, the row axis goes last in-slice; otherwise it goes right
  // before the axis where the walk stopped. In-slice 8 with strides 64 and 32 over a tail of 32
  // becomes 4, rows, 1.
  const std::size_t at = in_tail ? in.size() : k;
  in.insert(in.begin() + static_cast<std::ptrdiff_t>(at),
            AxisTagSize{AxisTag::label(kAccRow), rows});
  l.alignment = half;
  return std::move(l).shape();
}

Result<BufferShape> output_shape(const PassNode& node, const BufferShape& input) {
  const auto& config = npu_config::global_config();
  const std::uint64_t full = config.ve_max_access_width;
  const std::uint64_t half = config.ve_half_access_width();
  Lists l(input);
  // The alignment to set at the end; left empty, the one already in `l` stands.
  std::optional<std::uint64_t> pending;
  const PassOp& op = node.pass_op;
  if (const auto* split = std::get_if<PassOp::Split>(&op)) {
    // Merging first makes axis 0 the whole tail. With full 64 and half 32, a tail of 128 leaves 2
    // in-slice and 64 in the tail; buffering moves another 2 and leaves 32.
    l.tail.merge_all_axes(AxisTag::none(), false);
    TRY(l.tail.split_axis(0, full));
    l.in_slice.axes_mut().push_back(TRY(take_first(l.tail, "tail")));
    if (split->mode == ConcatMode::Buffering) {
      TRY(l.tail.split_axis(0, half));
      l.in_slice.axes_mut().push_back(TRY(take_first(l.tail, "tail")));
    }
    pending = full;
  } else if (const auto* concat = std::get_if<PassOp::Concat>(&op)) {
    if (concat->mode == ConcatMode::Bypass) {
      pending = full;
    } else if (l.in_slice.volume() == 1) {
      TRY(clamp_first_tail_axis(l, half));
      pending = full;
    } else if (l.tail.volume() == half) {
      // Two half-width tails join into a full one: an in-slice 6 becomes 3 and the 2 moves into
      // the tail. With a tail that is already full, the 2 is dropped instead.
      TRY(fold_in_slice_pair(l, true));
      pending = full;
    } else if (l.tail.volume() == full) {
      TRY(fold_in_slice_pair(l, false));
    } else {
      return fail("buffering concat on an input with reduced tail shape is not allowed");
    }
  } else if (const auto* lr = std::get_if<PassOp::LocalReduce>(&op);
             lr != nullptr && lr->store_mode == StoreMode::Blocking) {
    // Each operation of the reduction gets one accumulator row. Other store modes fall through to
    // the default rule.
    l = Lists(TRY(local_reduce_shape(input, lr->ops.size(), lr->reduction_outer_stride,
                                     lr->reduction_inner_stride)));
  } else if (const auto* gr = std::get_if<PassOp::GlobalReduce>(&op);
             gr != nullptr && !gr->broadcast) {
    if (gr->reduction_ratio >= 2) TRY(global_reduce_shape(l, gr->reduction_ratio));
  } else {
    pending = TRY(default_rule(node, l, half));
  }
  if (pending) l.alignment = *pending;
  // The row axis is kept even with a single row, so `find_acc_row_axis` can still locate it by its
  // tag.
  std::erase_if(l.in_slice.axes_mut(),
                [](const AxisTagSize& a) { return a.size <= 1 && !is_acc_row(a.tag); });
  // The merged tail keeps the innermost axis's tag; an empty tail has no last axis to take it
  // from.
  if (l.tail.ndim() != 0) l.tail.merge_all_axes(l.tail.axes().back().tag, false);
  return std::move(l).shape();
}

OperandUsers load_users(const PassOps& ops) {
  OperandUsers users;
  for (std::uint64_t p = 0; p < ops.passes.size(); ++p) {
    for (const PassNode& node : ops.passes[p].nodes) {
      for (const Branch& b : node.branches) {
        if (!b.operand) continue;
        // The whole source is the key, so an interleaved load is recorded under the pair and not
        // under its two inputs.
        if (const auto* load = std::get_if<RhsValue::Load>(&*b.operand))
          add_user(users, load->id, p);
      }
    }
  }
  return users;
}

OperandUsers custom_input_users(const PassOps& ops) {
  OperandUsers users;
  for (std::uint64_t p = 0; p < ops.passes.size(); ++p)
    if (ops.passes[p].custom_input) add_user(users, *ops.passes[p].custom_input, p);
  return users;
}

}  // namespace npu_ir::vector_ops

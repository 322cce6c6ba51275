// Text forms of the `pass_ops` program records: operand sources, tiles,
// operands, the program's summary and its passes table.
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "npu-ir/src/vector_ops/pass_list_print.h"
#include "npu-ir/src/vector_ops/pass_ops.h"
#include "npu-isa/src/alu_id.h"
#include "npu-utils/src/printed.h"
#include "npu-utils/src/text_table.h"

namespace npu_ir::vector_ops {

// Renders the records of a pass program as text, from single identifiers up to the whole program.
// The small `to_string` overloads are building blocks: the form of a loaded operand embeds the
// form of its source, which in turn embeds the identifier forms. The table is built pass by pass,
// with `node_rows` turning a node into three-cell rows laid out by the kind of operation. The
// program is only read, and malformed argument positions or ALU numbers print as placeholders
// instead of failing.
std::string to_string(InputId id) {
  return fmt::format("InputId {}", id.value);
}
std::string to_string(PassId id) {
  return fmt::format("PassId {}", id.value);
}
std::string to_string(RowId id) {
  return fmt::format("R{}", id.value);
}
std::string to_string(ConstVectorId id) {
  return fmt::format("ConstVectorId {}", id.value);
}

std::string to_string(const RhsId& id) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::remove_cvref_t<decltype(x)>;
        if constexpr (std::is_same_v<T, rhs_id::Input>) {
          return to_string(x.inner) + " base " + codec::debug_string(x.base);
        } else if constexpr (std::is_same_v<T, rhs_id::Pass>) {
          // The suffix separates a pass's own result from a row it left in the accumulator:
          // "PassId 2 Out" against "PassId 2 VAcc[R1]".
          return to_string(x.inner) + " Out";
        } else if constexpr (std::is_same_v<T, rhs_id::VAcc>) {
          return fmt::format("{} VAcc[{}]", to_string(x.inner), to_string(x.row_id));
        } else if constexpr (std::is_same_v<T, rhs_id::ConstVector>) {
          return to_string(x.inner);
        } else {
          // A new alternative of `RhsId` without its own case stops the build here instead of
          // printing in the interleaved form.
          static_assert(std::is_same_v<T, rhs_id::Interleaved>);
          return fmt::format("Interleave({}, {}, chunk_size={})", to_string(x.lhs),
                             to_string(x.rhs), x.chunk_size);
        }
      },
      static_cast<const RhsId::variant&>(id));
}

// The repetition count comes first, unlike the field order: chunk_size 16, tiles 4, stride 32
// gives "tile(4x, 16, stride=32)".
std::string to_string(const Tile& t) {
  return fmt::format("tile({}x, {}, stride={})", t.tiles, t.chunk_size, t.stride);
}

std::string to_string(const RhsValue& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::remove_cvref_t<decltype(x)>;
        if constexpr (std::is_same_v<T, rhs_value::Const>) {
          return to_string(x.v);
        } else if constexpr (std::is_same_v<T, rhs_value::Cached>) {
          // The optional branch is not shown, so cached operands that differ only in their branch
          // print alike.
          return "Cached";
        } else {
          // Tiles of a single repetition are left out.
          std::string out = to_string(x.id) + " ";
          // Tracks whether a tile has been printed, not the position in the list. With repetition
          // counts 1, 4, 2 the first tile is skipped and the other two are joined by one comma,
          // with none in front. If every tile is skipped, the text ends with the space after the
          // source.
          bool first = true;
          auto add = [&](const Tile& t) {
            if (t.tiles < 2) return;
            if (!first) out += ", ";
            out += to_string(t);
            first = false;
          };
          add(x.tile);
          for (const auto& t : x.rest_tiles) add(t);
          return out;
        }
      },
      static_cast<const RhsValue::variant&>(v));
}

// Ends with a newline, so the passes table can be appended directly.
std::string to_string(const PassOps& ops) {
  std::string out = "branches: " + to_string(ops.branches) + "\ninput_types: ";
  write_value_types(out, ops.input_types, ", ");
  out += "\ninput_shapes:\n";
  write_buffer_shapes(out, ops.input_shapes, "\n");
  out += fmt::format("\noutput_initial_zero: {}\n", ops.output_initial_zero);
  return out;
}

namespace {

// "X" for each of the program's n branch numbers a branch applies to.
std::string validity_text(const Branch& b, std::size_t n) {
  // A non-empty `valid_ids` takes precedence over the list inside `valid_branch_ids`. When both
  // lists are empty the result is all "_".
  if (!b.valid_ids.empty() ||
      std::holds_alternative<ValidBranchIds::ValidBranch>(b.valid_branch_ids)) {
    const auto& ids = !b.valid_ids.empty()
                          ? b.valid_ids
                          : std::get<ValidBranchIds::ValidBranch>(b.valid_branch_ids).ids;
    // One character per declared branch: n = 4 with numbers 0 and 2 gives "X_X_". Numbers at or
    // beyond n are dropped, which keeps the write inside the string.
    std::string out(n, '_');
    for (const BranchId id : ids)
      if (id.value < n) out[id.value] = 'X';
    return out;
  }
  // Groups and bitmaps are printed as stored rather than spread over n characters: bitmap 5 gives
  // "Bitmap 0b101" whatever n is.
  if (const auto* g = std::get_if<ValidBranchIds::ValidGroup>(&b.valid_branch_ids))
    return fmt::format("Group{}", g->id.value);
  return fmt::format("Bitmap {:#b}",
                     std::get<ValidBranchIds::ValidBitmap>(b.valid_branch_ids).bitmap);
}

// An absent operand prints as "$0", the same text the argument lists use for their first entry.
std::string operand_text(const std::optional<RhsValue>& v) {
  return v ? to_string(*v) : std::string("$0");
}

// The entry at a position of an operation's argument list; a malformed
// position prints as "?" rather than stopping a diagnostic.
std::string argument(const std::vector<std::string>& args, const std::vector<std::uint64_t>& pos,
                     std::size_t k) {
  // `pos[k]` names the entry shown in slot k, so arguments can appear swapped: entries {"$0",
  // "Cached"} with positions {1, 0} print "Cached" in slot 0. The size of `pos` must be tested
  // before `pos[k]` is read.
  return k < pos.size() && pos[k] < args.size() ? args[pos[k]] : std::string("?");
}

// Unary, binary and ternary operations give one row per branch, so such a node without branches
// adds no row and its ALU does not appear. The other operations give exactly one row.
void node_rows(npu_utils::TextTable& table, const PassNode& node, std::size_t n) {
  std::string alu;
  if (node.alu_id) {
    const auto id = npu_isa::AluId::from_index(node.alu_id->value);
    alu = id.is_unit() ? id.name() : fmt::format("unknown alu({})", node.alu_id->value);
  }
  auto row = [&](std::string op, std::string valid) {
    // The exchange leaves `alu` empty after the first row, so the ALU name heads the node's rows
    // and is blank on the following ones.
    table.add_row({std::exchange(alu, std::string()), std::move(op), std::move(valid)});
  };
  // Used for operations whose rows do not depend on a branch; they are marked as applying to every
  // declared branch.
  const std::string all(n, 'X');
  std::visit(
      [&](const auto& op) {
        using T = std::remove_cvref_t<decltype(op)>;
        if constexpr (std::is_same_v<T, PassOp::Binary>) {
          for (const Branch& b : node.branches)
            row(fmt::format("{}({}, {})", name_of(op.op),
                            argument({"$0", operand_text(b.operand)}, op.position, 0),
                            argument({"$0", operand_text(b.operand)}, op.position, 1)),
                validity_text(b, n));
        } else if constexpr (std::is_same_v<T, PassOp::Ternary>) {
          for (const Branch& b : node.branches) {
            // A missing second operand shows as "?", whereas a missing first one falls back to
            // "$0".
            const std::vector<std::string> args = {"$0", operand_text(b.operand),
                                                   b.operand2 ? to_string(*b.operand2) : "?"};
            row(fmt::format("{}({}, {}, {})", name_of(op.op), argument(args, op.position, 0),
                            argument(args, op.position, 1), argument(args, op.position, 2)),
                validity_text(b, n));
          }
        } else if constexpr (std::is_same_v<T, PassOp::Unary>) {
          for (const Branch& b : node.branches)
            row(fmt::format("{}({})", name_of(op.op), operand_text(b.operand)),
                validity_text(b, n));
        } else if constexpr (std::is_same_v<T, PassOp::Filter>) {
          // Only the first branch is consulted, since the row shows a filter's validity and no
          // operand.
          row(fmt::format("Filter(reduce={})", op.reduce),
              node.branches.empty() ? std::string("?") : validity_text(node.branches[0], n));
        } else if constexpr (std::is_same_v<T, PassOp::WriteCache>) {
          row(fmt::format("WriteCache({})", codec::debug_string(op.cache_alloc_type)), all);
        } else if constexpr (std::is_same_v<T, PassOp::FxpToFp>) {
          row(fmt::format("FxpToFp(int_width={})", op.int_width), all);
        } else if constexpr (std::is_same_v<T, PassOp::FpToFxp>) {
          row(fmt::format("FpToFxp(int_width={})", op.int_width), all);
        } else if constexpr (std::is_same_v<T, PassOp::WriteVrf>) {
          row("WriteVrf()", all);
        } else if constexpr (std::is_same_v<T, PassOp::Split>) {
          row(fmt::format("Split({})", name_of(op.mode)), all);
        } else if constexpr (std::is_same_v<T, PassOp::Concat>) {
          row(fmt::format("Concat({})", name_of(op.mode)), all);
        } else if constexpr (std::is_same_v<T, PassOp::LocalReduce>) {
          std::vector<std::string_view> names;
          for (const LocalReduceOp o : op.ops) names.push_back(name_of(o));
          row(fmt::format("[{}](reduction={}/{},store={},store_mode={})", fmt::join(names, ", "),
                          op.reduction_outer_stride, op.reduction_inner_stride, op.store,
                          name_of(op.store_mode)),
              all);
        } else {
          static_assert(std::is_same_v<T, PassOp::GlobalReduce>);
          row(fmt::format("{}(reduction_ratio={},broadcast={})", name_of(op.op), op.reduction_ratio,
                          op.broadcast),
              all);
        }
      },
      static_cast<const PassOp::variant&>(node.pass_op));
}

}  // namespace

// Passes are numbered by their position in `ops.passes`. The count of branch declarations is taken
// once and handed to each node, so the "X"/"_" strings have the same length throughout the table.
std::string passes_table(const PassOps& ops) {
  const std::size_t n = ops.branches.decls.size();
  npu_utils::TextTable table;
  for (std::size_t i = 0; i < ops.passes.size(); ++i) {
    const Pass& pass = ops.passes[i];
    table.add_row({fmt::format("Pass {}", i),
                   pass.custom_input ? to_string(*pass.custom_input) : std::string(), ""});
    for (const PassNode& node : pass.nodes) node_rows(table, node, n);
  }
  return table.render();
}

std::string to_string(const PassOps& ops, bool alternate) {
  return alternate ? to_string(ops) + passes_table(ops) : to_string(ops);
}

}  // namespace npu_ir::vector_ops

// Codecs of the `pass_ops` program records: operands and their sources,
// branches, nodes, passes and the program itself (their text forms are in
// pass_ops_text.cpp).
#include "npu-ir/src/vector_ops/pass_ops.h"

#include <array>
#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "npu-ir/src/codec/layout.h"
#include "npu-ir/src/common/wire/ir_common_codecs.h"
#include "npu-ir/src/vector_ops/pass_list_print.h"
#include "npu-ir/src/vector_ops/unit_payload.h"
#include "npu-isa/src/alu_id.h"
#include "npu-utils/src/printed.h"
#include "npu-utils/src/text_table.h"

namespace vo = npu_ir::vector_ops;

namespace npu_ir::codec {

// Gives the program's records their layouts, from operand sources up to the whole program, listing
// printed names beside member pointers for a record and names in order for a variant. The codec
// definitions follow once the layouts are known. Two types have hand-written codec functions:
// `RhsValue`, because its stored form has one more kind than its decoded form, and `PassOps`,
// because it prints in two styles. Both still use `LayoutCodec` for the parts that need no special
// handling, and reading a program goes through `read_pass_ops`.
template <>
struct Layout<vo::rhs_id::Input> {
  static constexpr std::string_view name = "Input";
  static constexpr auto fields = std::tuple{field("inner", &vo::rhs_id::Input::inner),
                                            field("base", &vo::rhs_id::Input::base)};
};
template <>
struct Layout<vo::rhs_id::Pass> {
  static constexpr std::string_view name = "Pass";
  static constexpr auto fields = std::tuple{field("inner", &vo::rhs_id::Pass::inner)};
};
template <>
struct Layout<vo::rhs_id::VAcc> {
  static constexpr std::string_view name = "VAcc";
  static constexpr auto fields = std::tuple{field("inner", &vo::rhs_id::VAcc::inner),
                                            field("row_id", &vo::rhs_id::VAcc::row_id)};
};
template <>
struct Layout<vo::rhs_id::ConstVector> {
  static constexpr std::string_view name = "ConstVector";
  static constexpr auto fields = std::tuple{field("inner", &vo::rhs_id::ConstVector::inner)};
};
template <>
struct Layout<vo::rhs_id::Interleaved> {
  static constexpr std::string_view name = "Interleaved";
  static constexpr auto fields = std::tuple{
      field("lhs", &vo::rhs_id::Interleaved::lhs), field("rhs", &vo::rhs_id::Interleaved::rhs),
      field("chunk_size", &vo::rhs_id::Interleaved::chunk_size)};
};
// Only `RhsId` itself is named in the codec definitions below; its five payload records have just
// the layouts above.
template <>
struct Layout<vo::RhsId> {
  static constexpr std::string_view name = "RhsId";
  static constexpr std::array variants = {struct_variant("Input"), struct_variant("Pass"),
                                          struct_variant("VAcc"), struct_variant("ConstVector"),
                                          struct_variant("Interleaved")};
};

template <>
struct Layout<vo::Tile> {
  static constexpr std::string_view name = "Tile";
  static constexpr auto fields =
      std::tuple{field("chunk_size", &vo::Tile::chunk_size), field("tiles", &vo::Tile::tiles),
                 field("stride", &vo::Tile::stride)};
};

template <>
struct Layout<vo::rhs_value::Const> {
  static constexpr std::string_view name = "Const";
  static constexpr auto fields = std::tuple{field("v", &vo::rhs_value::Const::v)};
};
// The branch is optional, and whether it is set decides which of two stored forms `write` picks.
template <>
struct Layout<vo::rhs_value::Cached> {
  static constexpr std::string_view name = "Cached";
  static constexpr auto fields = std::tuple{field("branch", &vo::rhs_value::Cached::branch)};
};
template <>
struct Layout<vo::rhs_value::Load> {
  static constexpr std::string_view name = "Load";
  static constexpr auto fields =
      std::tuple{field("id", &vo::rhs_value::Load::id), field("tile", &vo::rhs_value::Load::tile),
                 field("rest_tiles", &vo::rhs_value::Load::rest_tiles)};
};
// The decoded form; the stored form (four indices) is read and written by hand below.
template <>
struct Layout<vo::RhsValue> {
  static constexpr std::string_view name = "RhsValue";
  // Debug output and equality go by these three kinds, while `read` and `write` do not use this
  // list. A new kind of operand has to be added here and in both hand-written functions.
  static constexpr std::array variants = {struct_variant("Const"), struct_variant("Cached"),
                                          struct_variant("Load")};
};

template <>
struct Layout<vo::Branch> {
  static constexpr std::string_view name = "Branch";
  static constexpr auto fields =
      std::tuple{field("valid_ids", &vo::Branch::valid_ids), field("operand", &vo::Branch::operand),
                 field("operand2", &vo::Branch::operand2),
                 field("valid_branch_ids", &vo::Branch::valid_branch_ids)};
};
template <>
struct Layout<vo::PassNode> {
  static constexpr std::string_view name = "PassNode";
  static constexpr auto fields =
      std::tuple{field("alu_id", &vo::PassNode::alu_id), field("pass_op", &vo::PassNode::pass_op),
                 field("branches", &vo::PassNode::branches)};
};

// The kinds without fields, here `NotReady` and further down `None` and the two `WithNone`, get a
// unit payload instead of a field tuple and are marked `unit_variant` in their variant lists.
NPU_UNIT_PAYLOAD(vo::branch_logger::NotReady);
template <>
struct Layout<vo::branch_logger::Ready> {
  static constexpr std::string_view name = "Ready";
  static constexpr auto fields =
      std::tuple{field("branch_logger_base", &vo::branch_logger::Ready::branch_logger_base),
                 field("branch_logger_limit", &vo::branch_logger::Ready::branch_logger_limit)};
};
template <>
struct Layout<vo::BranchLogger> {
  static constexpr std::string_view name = "BranchLogger";
  static constexpr std::array variants = {unit_variant("NotReady"), struct_variant("Ready")};
};

NPU_UNIT_PAYLOAD(vo::option_branch_logger::None);
template <>
struct Layout<vo::option_branch_logger::Some> {
  static constexpr std::string_view name = "Some";
  static constexpr auto fields =
      std::tuple{field("branch_logger", &vo::option_branch_logger::Some::branch_logger)};
};
template <>
struct Layout<vo::OptionBranchLogger> {
  static constexpr std::string_view name = "OptionBranchLogger";
  // An option spelled out as a variant of its own, not a std::optional, so it prints and encodes
  // through these two names, with `None` at index 0.
  static constexpr std::array variants = {unit_variant("None"), struct_variant("Some")};
};

NPU_UNIT_PAYLOAD(vo::branch_fetch_info::WithNone);
template <>
struct Layout<vo::branch_fetch_info::WithLog> {
  static constexpr std::string_view name = "WithLog";
  static constexpr auto fields =
      std::tuple{field("branch_logger", &vo::branch_fetch_info::WithLog::branch_logger)};
};
template <>
struct Layout<vo::branch_fetch_info::WithBranchDecls> {
  static constexpr std::string_view name = "WithBranchDecls";
  static constexpr auto fields =
      std::tuple{field("branch_decls", &vo::branch_fetch_info::WithBranchDecls::branch_decls)};
};
template <>
struct Layout<vo::BranchFetchInfo> {
  static constexpr std::string_view name = "BranchFetchInfo";
  // The empty kind comes first, so a fetch without branch information has index 0, a log 1 and
  // branch declarations 2.
  static constexpr std::array variants = {unit_variant("WithNone"), struct_variant("WithLog"),
                                          struct_variant("WithBranchDecls")};
};

NPU_UNIT_PAYLOAD(vo::branch_by_position::WithNone);
template <>
struct Layout<vo::branch_by_position::WithCount> {
  static constexpr std::string_view name = "WithCount";
  static constexpr auto fields =
      std::tuple{field("group_size", &vo::branch_by_position::WithCount::group_size)};
};
template <>
struct Layout<vo::branch_by_position::WithValid> {
  static constexpr std::string_view name = "WithValid";
  static constexpr auto fields =
      std::tuple{field("input_shape", &vo::branch_by_position::WithValid::input_shape),
                 field("original_shape", &vo::branch_by_position::WithValid::original_shape)};
};
template <>
struct Layout<vo::branch_by_position::WithCustomWrite> {
  static constexpr std::string_view name = "WithCustomWrite";
  static constexpr auto fields =
      std::tuple{field("vrf_address", &vo::branch_by_position::WithCustomWrite::vrf_address)};
};
template <>
struct Layout<vo::BranchByPosition> {
  static constexpr std::string_view name = "BranchByPosition";
  // Both this type and `BranchFetchInfo` have a `WithNone`, but in separate namespaces and as
  // separate types, so neither can be passed for the other.
  static constexpr std::array variants = {unit_variant("WithNone"), struct_variant("WithCount"),
                                          struct_variant("WithValid"),
                                          struct_variant("WithCustomWrite")};
};

template <>
struct Layout<vo::VAccInputInfo> {
  static constexpr std::string_view name = "VAccInputInfo";
  static constexpr auto fields =
      std::tuple{field("outer_limit", &vo::VAccInputInfo::outer_limit),
                 field("outer_stride", &vo::VAccInputInfo::outer_stride),
                 field("inner_limit", &vo::VAccInputInfo::inner_limit),
                 field("broadcast_read", &vo::VAccInputInfo::broadcast_read)};
};

template <>
struct Layout<vo::Pass> {
  static constexpr std::string_view name = "Pass";
  // A pass carries the fetched and the positional branch information side by side, each with its
  // own empty kind, so the layout itself allows both to be set at once.
  static constexpr auto fields =
      std::tuple{field("nodes", &vo::Pass::nodes),
                 field("branch_fetch_info", &vo::Pass::branch_fetch_info),
                 field("branch_by_position", &vo::Pass::branch_by_position),
                 field("write_log", &vo::Pass::write_log),
                 field("custom_input", &vo::Pass::custom_input),
                 field("vacc_input_info", &vo::Pass::vacc_input_info),
                 field("segments", &vo::Pass::segments),
                 field("num_branch_ids", &vo::Pass::num_branch_ids)};
};

template <>
struct Layout<vo::PassOps> {
  static constexpr std::string_view name = "PassOps";
  // All eight fields are listed, and writing, reading and equality go by this list. The alternate
  // debug style below prints only four of them, so two programs that differ only in `aux_flag` are
  // unequal yet look the same there.
  static constexpr auto fields =
      std::tuple{field("branches", &vo::PassOps::branches),
                 field("input_types", &vo::PassOps::input_types),
                 field("input_alloc_types", &vo::PassOps::input_alloc_types),
                 field("input_shapes", &vo::PassOps::input_shapes),
                 field("passes", &vo::PassOps::passes),
                 field("output_initial_zero", &vo::PassOps::output_initial_zero),
                 field("aux_flag", &vo::PassOps::aux_flag),
                 field("const_vectors", &vo::PassOps::const_vectors)};
};

}  // namespace npu_ir::codec

// `RhsValue` and `PassOps` are left out on purpose: their codec members are written by hand below,
// and defining them here as well would define them twice.
NPU_CODEC_DEFINE(vo::RhsId)
NPU_CODEC_DEFINE(vo::Tile)
NPU_CODEC_DEFINE(vo::Branch)
NPU_CODEC_DEFINE(vo::PassNode)
NPU_CODEC_DEFINE(vo::BranchLogger)
NPU_CODEC_DEFINE(vo::OptionBranchLogger)
NPU_CODEC_DEFINE(vo::BranchFetchInfo)
NPU_CODEC_DEFINE(vo::BranchByPosition)
NPU_CODEC_DEFINE(vo::VAccInputInfo)
NPU_CODEC_DEFINE(vo::Pass)

// A cached value without a branch is written in its short form.
npu_ir::codec::DecodeResult<vo::RhsValue> npu_ir::codec::Codec<vo::RhsValue>::read(Reader& r) {
  using Stored = vo::SerializedRhsValue;
  // Entering can fail, and then the function returns before `nested` exists. Once constructed,
  // `nested` lives until the function returns, so it spans the payload reads on every path below.
  TRY(r.enter());
  Nested nested(r);
  // The count is that of the stored forms, four, not of the three decoded kinds. The switch has no
  // default and whatever leaves it is read as a `Load`, so the bound passed here is what keeps an
  // unknown index from being taken for one.
  switch (static_cast<Stored>(TRY(r.read_variant_index(vo::kSerializedRhsValueCount)))) {
    case Stored::Const:
      return vo::RhsValue(vo::rhs_value::Const{TRY(codec::read<vo::PassValue>(r))});
    case Stored::Cached:
      // The short form has no payload: nothing after the index is consumed, and the branch stays
      // empty.
      return vo::RhsValue(vo::rhs_value::Cached{});
    case Stored::CachedWithBranch:
      // The payload is a whole optional, not a bare `ValidBranchIds`. If that optional is empty,
      // the result equals the one from the short form, and writing it back yields the short form.
      return vo::RhsValue(
          vo::rhs_value::Cached{TRY(codec::read<std::optional<vo::ValidBranchIds>>(r))});
    // Leaves the switch so that the function ends in a return whatever the index.
    case Stored::Load:
      break;
  }
  return vo::RhsValue(TRY(codec::read<vo::rhs_value::Load>(r)));
}
void npu_ir::codec::Codec<vo::RhsValue>::write(Writer& w, const vo::RhsValue& v) {
  using Stored = vo::SerializedRhsValue;
  const auto& base = static_cast<const vo::RhsValue::variant&>(v);
  // Checked before anything is written. A valueless variant would match neither test below, so the
  // `Load` index would go out first and std::get would then throw, leaving a half-written value.
  NPU_ENSURE(!base.valueless_by_exception(), "enumeration value is valueless");
  if (const auto* c = std::get_if<vo::rhs_value::Const>(&base)) {
    w.put_variant_index(std::to_underlying(Stored::Const));
    codec::write(w, c->v);
  } else if (const auto* cached = std::get_if<vo::rhs_value::Cached>(&base)) {
    // A `Cached` without a branch is complete with its index; one with a branch gets the other
    // index and a payload.
    if (!cached->branch) {
      w.put_variant_index(std::to_underlying(Stored::Cached));
    } else {
      w.put_variant_index(std::to_underlying(Stored::CachedWithBranch));
      // Writes the optional itself and not the value inside it, because `read` expects an optional
      // after this index; writing `*cached->branch` would put the reader out of step.
      codec::write(w, cached->branch);
    }
  } else {
    // The only alternative left after the two tests, so std::get cannot fail here.
    w.put_variant_index(std::to_underlying(Stored::Load));
    codec::write(w, std::get<vo::rhs_value::Load>(base));
  }
}
void npu_ir::codec::Codec<vo::RhsValue>::debug(npu_utils::Formatter& f, const vo::RhsValue& v) {
  // Goes by the decoded layout, so a cached value prints as `Cached` whichever of the two stored
  // forms it came from.
  LayoutCodec<vo::RhsValue>::debug(f, v);
}
bool npu_ir::codec::Codec<vo::RhsValue>::equal(const vo::RhsValue& a, const vo::RhsValue& b) {
  return LayoutCodec<vo::RhsValue>::equal(a, b);
}

// The program prints its text form in the plain debug style, and only
// branches, input types, input shapes and passes in the alternate style.
npu_ir::codec::DecodeResult<vo::PassOps> npu_ir::codec::Codec<vo::PassOps>::read(Reader& r) {
  // `read_pass_ops` calls `LayoutCodec` directly; if it came back to this function, the two would
  // call each other without end.
  return vo::read_pass_ops(r);
}
void npu_ir::codec::Codec<vo::PassOps>::write(Writer& w, const vo::PassOps& v) {
  LayoutCodec<vo::PassOps>::write(w, v);
}
void npu_ir::codec::Codec<vo::PassOps>::debug(npu_utils::Formatter& f, const vo::PassOps& v) {
  // The plain style must return here, otherwise the structured form would be appended to the text
  // form.
  if (!f.alternate()) {
    f.write(vo::to_string(v));
    return;
  }
  // The allocation types of the inputs, `output_initial_zero`, `aux_flag` and `const_vectors` do
  // not appear, so this output is not enough to tell two programs apart; use equality for that.
  npu_utils::DebugStruct s(f, "PassOps");
  s.field("branches", Debugged{v.branches});
  s.field("input_types", Debugged{v.input_types});
  s.field("input_shapes", Debugged{v.input_shapes});
  s.field("passes", Debugged{v.passes});
  s.finish();
}
bool npu_ir::codec::Codec<vo::PassOps>::equal(const vo::PassOps& a, const vo::PassOps& b) {
  return LayoutCodec<vo::PassOps>::equal(a, b);
}

namespace npu_ir::vector_ops {

// Reads the eight fields by the layout and returns a decoding failure to the caller as the result;
// it does not check that the fields agree with each other.
codec::DecodeResult<PassOps> read_pass_ops(codec::Reader& r) {
  return codec::LayoutCodec<PassOps>::read(r);
}

}  // namespace npu_ir::vector_ops

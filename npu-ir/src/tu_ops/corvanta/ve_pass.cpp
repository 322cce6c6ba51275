// Codecs of the second-generation vector-engine pass records and of the
// command stage `OptionVePass`.
#include "npu-ir/src/tu_ops/corvanta/ve_pass.h"

#include <array>
#include <string_view>

#include "npu-ir/src/codec/layout.h"
#include "npu-ir/src/common/wire/ir_common_codecs.h"
#include "npu-ir/src/vector_ops/pass_op_unit_payload.h"
#include "npu-ir/src/vector_ops/unit_payload.h"

namespace vp = npu_ir::tu_ops::corvanta::ve_pass;
namespace cv = npu_ir::tu_ops::corvanta;

namespace npu_ir::codec {

// Describes the vector-engine pass records to the codec as data: each Layout specialisation gives
// a record's name with either its member pointers or the list of its variant's alternatives.
// Payload structs come before the variant that holds them, and operands before the branches, nodes
// and pass built from them, ending in OptionVePass. The codec macros after the namespace rely on
// these specialisations, so they have to come last. Tuples and variant lists keep the header's
// order, and a change of order there must be repeated here. Value rules, such as a usable group
// size, are left to VePassCalculator.
template <>
struct Layout<vp::ve_lhs_input::SramLhs> {
  static constexpr std::string_view name = "SramLhs";
  static constexpr auto fields = std::tuple{field("shape", &vp::ve_lhs_input::SramLhs::shape)};
};
template <>
struct Layout<vp::ve_lhs_input::VaccLhs> {
  static constexpr std::string_view name = "VaccLhs";
  static constexpr auto fields =
      std::tuple{field("multi_row", &vp::ve_lhs_input::VaccLhs::multi_row),
                 field("shape", &vp::ve_lhs_input::VaccLhs::shape)};
};
// The entries follow the base variant's alternatives: index 0 is SramLhs, index 1 VaccLhs. An
// entry holds a name and whether there is a payload, but no C++ type, so the order has to be kept
// by hand.
template <>
struct Layout<vp::VeLhsInput> {
  static constexpr std::string_view name = "VeLhsInput";
  static constexpr std::array variants = {struct_variant("SramLhs"), struct_variant("VaccLhs")};
};

// gen_branch and aug_branch each have their own WithNone, two distinct types with the same name,
// so each needs its own unit payload. Under this one, calculate gives every stream element code 0.
NPU_UNIT_PAYLOAD(vp::gen_branch::WithNone);
// read_branch only identifies a log: calculate takes the codes from the log already placed in its
// state and does not consult this id.
template <>
struct Layout<vp::gen_branch::WithLog> {
  static constexpr std::string_view name = "WithLog";
  static constexpr auto fields =
      std::tuple{field("read_branch", &vp::gen_branch::WithLog::read_branch)};
};
// calculate matches each stream element against these declarations to find its code, which works
// only for Float32 and Int32 streams.
template <>
struct Layout<vp::gen_branch::WithBranchDecls> {
  static constexpr std::string_view name = "WithBranchDecls";
  static constexpr auto fields =
      std::tuple{field("branch_decls", &vp::gen_branch::WithBranchDecls::branch_decls)};
};
template <>
struct Layout<vp::GenBranch> {
  static constexpr std::string_view name = "GenBranch";
  static constexpr std::array variants = {unit_variant("WithNone"), struct_variant("WithLog"),
                                          struct_variant("WithBranchDecls")};
};

NPU_UNIT_PAYLOAD(vp::aug_branch::WithNone);
// Any 64-bit count can be held, zero included. calculate later requires a non-zero size whose
// double divides the stream's slice volume: 4 suits a slice volume of 16 but not one of 12.
template <>
struct Layout<vp::aug_branch::WithCount> {
  static constexpr std::string_view name = "WithCount";
  static constexpr auto fields =
      std::tuple{field("group_size", &vp::aug_branch::WithCount::group_size)};
};
template <>
struct Layout<vp::aug_branch::WithValid> {
  static constexpr std::string_view name = "WithValid";
  static constexpr auto fields =
      std::tuple{field("input_shape", &vp::aug_branch::WithValid::input_shape),
                 field("original_shape", &vp::aug_branch::WithValid::original_shape)};
};
template <>
struct Layout<vp::AugBranch> {
  static constexpr std::string_view name = "AugBranch";
  static constexpr std::array variants = {unit_variant("WithNone"), struct_variant("WithCount"),
                                          struct_variant("WithValid")};
};

// This operation has its own struct in ve_pass_op, while the other alternatives of VePassOp are
// shared vector_ops::pass_op types.
template <>
struct Layout<vp::ve_pass_op::LocalReduce> {
  static constexpr std::string_view name = "LocalReduce";
  static constexpr auto fields =
      std::tuple{field("ops", &vp::ve_pass_op::LocalReduce::ops),
                 field("reduce_axes", &vp::ve_pass_op::LocalReduce::reduce_axes),
                 field("store", &vp::ve_pass_op::LocalReduce::store),
                 field("store_mode", &vp::ve_pass_op::LocalReduce::store_mode)};
};
// Positions match the std::variant: Ternary is 0, WriteVrf 7, LocalReduce 10 and GlobalReduce 11.
// An operation inserted in the middle shifts the index of those after it. WriteVrf is the one
// alternative listed without fields.
template <>
struct Layout<vp::VePassOp> {
  static constexpr std::string_view name = "VePassOp";
  static constexpr std::array variants = {
      struct_variant("Ternary"),    struct_variant("Binary"),      struct_variant("Unary"),
      struct_variant("WriteCache"), struct_variant("FxpToFp"),     struct_variant("FpToFxp"),
      struct_variant("Filter"),     unit_variant("WriteVrf"),      struct_variant("Split"),
      struct_variant("Concat"),     struct_variant("LocalReduce"), struct_variant("GlobalReduce")};
};

template <>
struct Layout<vp::ve_load_id::Vrf> {
  static constexpr std::string_view name = "Vrf";
  static constexpr auto fields = std::tuple{field("id", &vp::ve_load_id::Vrf::id)};
};
// Both members identify the source: equality and VeLoadIdHash include row_id, so two rows of one
// accumulator are different lookup keys.
template <>
struct Layout<vp::ve_load_id::Vacc> {
  static constexpr std::string_view name = "Vacc";
  static constexpr auto fields = std::tuple{field("id", &vp::ve_load_id::Vacc::id),
                                            field("row_id", &vp::ve_load_id::Vacc::row_id)};
};
template <>
struct Layout<vp::ve_load_id::BrLog> {
  static constexpr std::string_view name = "BrLog";
  static constexpr auto fields = std::tuple{field("id", &vp::ve_load_id::BrLog::id)};
};
// Vrf and BrLog both hold a lone id, so only the alternative tells Vrf 3 from BrLog 3;
// VeLoadIdHash mixes in the index for the same reason.
template <>
struct Layout<vp::VeLoadId> {
  static constexpr std::string_view name = "VeLoadId";
  static constexpr std::array variants = {struct_variant("Vrf"), struct_variant("Vacc"),
                                          struct_variant("BrLog")};
};

template <>
struct Layout<vp::Tile> {
  static constexpr std::string_view name = "Tile";
  static constexpr auto fields =
      std::tuple{field("inner_axis", &vp::Tile::inner_axis), field("axis", &vp::Tile::axis),
                 field("size", &vp::Tile::size)};
};
template <>
struct Layout<vp::Slice> {
  static constexpr std::string_view name = "Slice";
  static constexpr auto fields =
      std::tuple{field("axis", &vp::Slice::axis), field("offset", &vp::Slice::offset),
                 field("size", &vp::Slice::size)};
};

template <>
struct Layout<vp::ve_rhs::Const> {
  static constexpr std::string_view name = "Const";
  static constexpr auto fields = std::tuple{field("v", &vp::ve_rhs::Const::v)};
};
// An absent group here does not mean that the cache is unfiltered: write_cache_filter_group takes
// the first group named by any Cached operand of the pass.
template <>
struct Layout<vp::ve_rhs::Cached> {
  static constexpr std::string_view name = "Cached";
  static constexpr auto fields =
      std::tuple{field("write_cache_filter", &vp::ve_rhs::Cached::write_cache_filter)};
};
// No tiling or slicing is an empty list, whereas reshape_as and stride have an explicit absent
// state. An absent stride and a stride of 0 therefore compare unequal.
template <>
struct Layout<vp::ve_rhs::Load> {
  static constexpr std::string_view name = "Load";
  static constexpr auto fields = std::tuple{
      field("id", &vp::ve_rhs::Load::id), field("reshape_as", &vp::ve_rhs::Load::reshape_as),
      field("tiles", &vp::ve_rhs::Load::tiles), field("slices", &vp::ve_rhs::Load::slices),
      field("stride", &vp::ve_rhs::Load::stride)};
};
template <>
struct Layout<vp::VeRhs> {
  static constexpr std::string_view name = "VeRhs";
  static constexpr std::array variants = {struct_variant("Const"), struct_variant("Cached"),
                                          struct_variant("Load")};
};

// The two operands differ in kind: operand may be a constant, a cached value or a load, while
// operand2 can only be an immediate PassValue. valid_branch_ids is the condition that
// ValidBranchIds::accepts tests for an element.
template <>
struct Layout<vp::VePassBranch> {
  static constexpr std::string_view name = "VePassBranch";
  static constexpr auto fields = std::tuple{
      field("operand", &vp::VePassBranch::operand), field("operand2", &vp::VePassBranch::operand2),
      field("valid_branch_ids", &vp::VePassBranch::valid_branch_ids)};
};
template <>
struct Layout<vp::VePassNode> {
  static constexpr std::string_view name = "VePassNode";
  static constexpr auto fields = std::tuple{field("alu_id", &vp::VePassNode::alu_id),
                                            field("pass_op", &vp::VePassNode::pass_op),
                                            field("branches", &vp::VePassNode::branches)};
};

// cache_shape and cache_element_type are independent options in the record, so one can be present
// without the other; VePassCalculator::create refuses that pair. The order of nodes is
// significant, because calculate steps through them by index and write_cache_filter_group takes
// the first match.
template <>
struct Layout<vp::VePass> {
  static constexpr std::string_view name = "VePass";
  static constexpr auto fields =
      std::tuple{field("input_shape", &vp::VePass::input_shape),
                 field("input_element_type", &vp::VePass::input_element_type),
                 field("branch_log", &vp::VePass::branch_log),
                 field("cache_shape", &vp::VePass::cache_shape),
                 field("cache_element_type", &vp::VePass::cache_element_type),
                 field("cache_size_in_8way", &vp::VePass::cache_size_in_8way),
                 field("output_shape", &vp::VePass::output_shape),
                 field("output_element_type", &vp::VePass::output_element_type),
                 field("nodes", &vp::VePass::nodes),
                 field("gen_branch", &vp::VePass::gen_branch),
                 field("aug_branch", &vp::VePass::aug_branch),
                 field("write_branch", &vp::VePass::write_branch),
                 field("is_split_concat_noop", &vp::VePass::is_split_concat_noop),
                 field("segments", &vp::VePass::segments),
                 field("num_branch_ids", &vp::VePass::num_branch_ids)};
};

NPU_UNIT_PAYLOAD(cv::option_ve_pass::None);
template <>
struct Layout<cv::option_ve_pass::Some> {
  static constexpr std::string_view name = "Some";
  static constexpr auto fields = std::tuple{field("ve_pass", &cv::option_ve_pass::Some::ve_pass)};
};
// None is index 0 and Some index 1. OptionVePass::get turns the two into a null pointer or a
// pointer to the held pass.
template <>
struct Layout<cv::OptionVePass> {
  static constexpr std::string_view name = "OptionVePass";
  static constexpr std::array variants = {unit_variant("None"), struct_variant("Some")};
};

}  // namespace npu_ir::codec

// One definition for each type the header declares; payload structs such as WithLog have a Layout
// but no entry here. VePass differs from the rest: its read is routed through read_ve_pass, and
// its debug and equality through the named LayoutCodec members.
NPU_CODEC_DEFINE(vp::VeLhsInput)
NPU_CODEC_DEFINE(vp::GenBranch)
NPU_CODEC_DEFINE(vp::AugBranch)
NPU_CODEC_DEFINE(vp::VePassOp)
NPU_CODEC_DEFINE(vp::VeLoadId)
NPU_CODEC_DEFINE(vp::Tile)
NPU_CODEC_DEFINE(vp::Slice)
NPU_CODEC_DEFINE(vp::VeRhs)
NPU_CODEC_DEFINE(vp::VePassBranch)
NPU_CODEC_DEFINE(vp::VePassNode)
NPU_CODEC_CHECK_MIN_SIZE(vp::VePass)
NPU_CODEC_DEFINE_READ_BY(vp::read_ve_pass, vp::VePass)
NPU_CODEC_DEFINE_DEBUG_BY(::npu_ir::codec::LayoutCodec<vp::VePass>::debug, vp::VePass)
NPU_CODEC_DEFINE_EQUAL_BY(::npu_ir::codec::LayoutCodec<vp::VePass>::equal, vp::VePass)
NPU_CODEC_DEFINE(cv::OptionVePass)

npu_ir::codec::DecodeResult<vp::VePass> vp::read_ve_pass(codec::Reader& r) {
  // The qualified function name puts the parameter list and body in the scope of ve_pass, so codec
  // and VePass resolve without a prefix here, while the return type before the name has to be
  // spelled out.
  return codec::LayoutCodec<VePass>::read(r);
}

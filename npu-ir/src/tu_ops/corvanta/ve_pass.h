// `VePass`: the vector-engine pass program that a second-generation
// tensor-unit command carries (its stage `OptionVePass`): the input, cache and
// output layouts, the ALU nodes with their branches and operands, and how
// branch numbers are generated, augmented and logged.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "npu-ir-common/src/axis/axis_tag.h"
#include "npu-ir-common/src/element_type.h"
#include "npu-ir-common/src/shape/buffer_shape.h"
#include "npu-ir-common/src/shape/tagged_shape.h"
#include "npu-ir/src/codec/codec.h"
#include "npu-ir/src/vector_ops/identifier.h"
#include "npu-ir/src/vector_ops/pass_op.h"
#include "npu-ir/src/vector_ops/pass_op_codes.h"
#include "npu-ir/src/vector_ops/pass_values.h"
#include "npu-utils/src/value_copies.h"

namespace npu_ir_common {
class Tensor;
class TensorMap;
struct TensorIndex;
}  // namespace npu_ir_common

namespace npu_ir::tu_ops::corvanta::ve_pass {

// Shared with the `pass_ops` family.
using vector_ops::AluId;
using vector_ops::BinaryOp;
using vector_ops::BranchDecl;
using vector_ops::BranchDecls;
using vector_ops::BranchId;
using vector_ops::CacheAllocType;
using vector_ops::ConcatMode;
using vector_ops::GlobalReduceOp;
using vector_ops::GroupId;
using vector_ops::InputCmp;
using vector_ops::LocalReduceOp;
using vector_ops::PassValue;
using vector_ops::PassValueType;
using vector_ops::RhsAllocType;
using vector_ops::RowId;
using vector_ops::StoreMode;
using vector_ops::TernaryOp;
using vector_ops::UnaryOp;
using vector_ops::ValidBranchIds;
using vector_ops::ValidIds;
using ConcatSplitMode = vector_ops::ConcatMode;

// A branch log.
NPU_VECTOR_OPS_IDENTIFIER(BrLogId);
// A vector accumulator.
NPU_VECTOR_OPS_IDENTIFIER(VaccId);
// A vector register file.
NPU_VECTOR_OPS_IDENTIFIER(VrfId);

namespace ve_lhs_input {
struct SramLhs {
  npu_ir_common::BufferShape shape;
  friend bool operator==(const SramLhs&, const SramLhs&) = default;
};
struct VaccLhs {
  bool multi_row = false;
  npu_ir_common::BufferShape shape;
  friend bool operator==(const VaccLhs&, const VaccLhs&) = default;
};
}  // namespace ve_lhs_input

// Where the pass input comes from, with its layout.
struct VeLhsInput : std::variant<ve_lhs_input::SramLhs, ve_lhs_input::VaccLhs> {
  NPU_COPIES_OUT_OF_LINE(VeLhsInput);
  using variant::variant;
  using SramLhs = ve_lhs_input::SramLhs;
  using VaccLhs = ve_lhs_input::VaccLhs;
  friend bool operator==(const VeLhsInput&, const VeLhsInput&) = default;
};
using VePassInputShape = VeLhsInput;

namespace gen_branch {
struct WithNone {
  friend bool operator==(const WithNone&, const WithNone&) = default;
};
struct WithLog {
  BrLogId read_branch;
  friend bool operator==(const WithLog&, const WithLog&) = default;
};
struct WithBranchDecls {
  BranchDecls branch_decls;
  friend bool operator==(const WithBranchDecls&, const WithBranchDecls&) = default;
};
}  // namespace gen_branch

// How branch numbers are generated.
struct GenBranch
    : std::variant<gen_branch::WithNone, gen_branch::WithLog, gen_branch::WithBranchDecls> {
  NPU_COPIES_OUT_OF_LINE(GenBranch);
  using variant::variant;
  using WithNone = gen_branch::WithNone;
  using WithLog = gen_branch::WithLog;
  using WithBranchDecls = gen_branch::WithBranchDecls;
  friend bool operator==(const GenBranch&, const GenBranch&) = default;
};

namespace aug_branch {
struct WithNone {
  friend bool operator==(const WithNone&, const WithNone&) = default;
};
struct WithCount {
  std::uint64_t group_size = 0;
  friend bool operator==(const WithCount&, const WithCount&) = default;
};
struct WithValid {
  npu_ir_common::BufferShape input_shape;
  npu_ir_common::TaggedShape original_shape;
  friend bool operator==(const WithValid&, const WithValid&) = default;
};
}  // namespace aug_branch

// How the branch numbers are augmented.
struct AugBranch
    : std::variant<aug_branch::WithNone, aug_branch::WithCount, aug_branch::WithValid> {
  NPU_COPIES_OUT_OF_LINE(AugBranch);
  using variant::variant;
  using WithNone = aug_branch::WithNone;
  using WithCount = aug_branch::WithCount;
  using WithValid = aug_branch::WithValid;
  friend bool operator==(const AugBranch&, const AugBranch&) = default;
};

namespace ve_pass_op {
// The local reduction of a `VePass` node: over the listed axes.
struct LocalReduce {
  std::vector<LocalReduceOp> ops;
  std::vector<npu_ir_common::AxisTag> reduce_axes;
  bool store = false;
  StoreMode store_mode = StoreMode::Blocking;
  friend bool operator==(const LocalReduce&, const LocalReduce&) = default;
};
}  // namespace ve_pass_op

struct VePassOp : std::variant<vector_ops::pass_op::Ternary, vector_ops::pass_op::Binary,
                               vector_ops::pass_op::Unary, vector_ops::pass_op::WriteCache,
                               vector_ops::pass_op::FxpToFp, vector_ops::pass_op::FpToFxp,
                               vector_ops::pass_op::Filter, vector_ops::pass_op::WriteVrf,
                               vector_ops::pass_op::Split, vector_ops::pass_op::Concat,
                               ve_pass_op::LocalReduce, vector_ops::pass_op::GlobalReduce> {
  NPU_COPIES_OUT_OF_LINE(VePassOp);
  using variant::variant;
  using Ternary = vector_ops::pass_op::Ternary;
  using Binary = vector_ops::pass_op::Binary;
  using Unary = vector_ops::pass_op::Unary;
  using WriteCache = vector_ops::pass_op::WriteCache;
  using FxpToFp = vector_ops::pass_op::FxpToFp;
  using FpToFxp = vector_ops::pass_op::FpToFxp;
  using Filter = vector_ops::pass_op::Filter;
  using WriteVrf = vector_ops::pass_op::WriteVrf;
  using Split = vector_ops::pass_op::Split;
  using Concat = vector_ops::pass_op::Concat;
  using LocalReduce = ve_pass_op::LocalReduce;
  using GlobalReduce = vector_ops::pass_op::GlobalReduce;
  friend bool operator==(const VePassOp&, const VePassOp&) = default;
};

namespace ve_load_id {
struct Vrf {
  VrfId id;
  friend bool operator==(const Vrf&, const Vrf&) = default;
};
struct Vacc {
  VaccId id;
  RowId row_id;
  friend bool operator==(const Vacc&, const Vacc&) = default;
};
struct BrLog {
  BrLogId id;
  friend bool operator==(const BrLog&, const BrLog&) = default;
};
}  // namespace ve_load_id

// The storage a loaded operand comes from.
struct VeLoadId : std::variant<ve_load_id::Vrf, ve_load_id::Vacc, ve_load_id::BrLog> {
  using variant::variant;
  using Vrf = ve_load_id::Vrf;
  using Vacc = ve_load_id::Vacc;
  using BrLog = ve_load_id::BrLog;
  friend bool operator==(const VeLoadId&, const VeLoadId&) = default;
};
using OperandSource = VeLoadId;

// One tiling step of a loaded operand.
struct Tile {
  std::optional<npu_ir_common::AxisTag> inner_axis;
  npu_ir_common::AxisTag axis;
  std::uint64_t size = 0;
  friend bool operator==(const Tile&, const Tile&) = default;
};

struct Slice {
  npu_ir_common::AxisTag axis;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  friend bool operator==(const Slice&, const Slice&) = default;
};

namespace ve_rhs {
struct Const {
  PassValue v;
  friend bool operator==(const Const&, const Const&) = default;
};
struct Cached {
  std::optional<GroupId> write_cache_filter;
  friend bool operator==(const Cached&, const Cached&) = default;
};
struct Load {
  VeLoadId id;
  std::optional<npu_ir_common::BufferShape> reshape_as;
  std::vector<Tile> tiles;
  std::vector<Slice> slices;
  std::optional<std::uint64_t> stride;
  friend bool operator==(const Load&, const Load&) = default;
};
}  // namespace ve_rhs

// The operand of a branch.
struct VeRhs : std::variant<ve_rhs::Const, ve_rhs::Cached, ve_rhs::Load> {
  NPU_COPIES_OUT_OF_LINE(VeRhs);
  using variant::variant;
  using Const = ve_rhs::Const;
  using Cached = ve_rhs::Cached;
  using Load = ve_rhs::Load;
  friend bool operator==(const VeRhs&, const VeRhs&) = default;
};
using VePassOperand = VeRhs;

struct VePassBranch {
  std::optional<VeRhs> operand;
  std::optional<PassValue> operand2;
  ValidBranchIds valid_branch_ids;
  friend bool operator==(const VePassBranch&, const VePassBranch&) = default;
};

struct VePassNode {
  std::optional<AluId> alu_id;
  VePassOp pass_op;
  std::vector<VePassBranch> branches;
  friend bool operator==(const VePassNode&, const VePassNode&) = default;
};

struct VePass {
  VeLhsInput input_shape;
  npu_ir_common::ElementType input_element_type = npu_ir_common::ElementType::float32();
  std::optional<npu_ir_common::BufferShape> branch_log;
  std::optional<npu_ir_common::BufferShape> cache_shape;
  std::optional<npu_ir_common::ElementType> cache_element_type;
  std::optional<std::uint64_t> cache_size_in_8way;
  std::optional<npu_ir_common::BufferShape> output_shape;
  std::optional<npu_ir_common::ElementType> output_element_type;
  std::vector<VePassNode> nodes;
  GenBranch gen_branch;
  AugBranch aug_branch;
  std::optional<BrLogId> write_branch;
  bool is_split_concat_noop = false;
  std::uint64_t segments = 0;
  std::uint64_t num_branch_ids = 0;
  friend bool operator==(const VePass&, const VePass&) = default;

  // Runs the pass over `stage_input` (ve_pass_run.cpp): the tensors of
  // `input_ids` are the pass's vector-register-file inputs by position,
  // `vacc_input` its accumulator input, and the bytes of `byte_input` (a
  // Uint8 tensor) its branch log. One output tensor, in SRAM.
  [[nodiscard]] npu_utils::Result<std::vector<npu_ir_common::Tensor>> execute(
      const npu_ir_common::TensorMap& tensors,
      std::span<const npu_ir_common::TensorIndex> input_ids,
      std::optional<npu_ir_common::TensorIndex> vacc_input,
      std::optional<npu_ir_common::TensorIndex> byte_input,
      const npu_ir_common::Tensor& stage_input) const;

  // The group that filters what a WriteCache stores: that of the first
  // Cached operand, nodes and their branches in list order, that names one.
  [[nodiscard]] std::optional<std::uint64_t> write_cache_filter_group() const;
};

// Reads one pass at the cursor (the `Some` payload of `OptionVePass`).
[[nodiscard]] codec::DecodeResult<VePass> read_ve_pass(codec::Reader& r);

// The buffer shape a node's operation gives from the shape it receives
// (the input is copied, never changed). Split and concatenation are
// identities when the pass marks them no-ops; a storing local reduction of
// several ops and a global reduction without broadcast are "not yet
// implemented".
[[nodiscard]] npu_utils::Result<npu_ir_common::BufferShape> output_shape(
    const VePassOp& op, const npu_ir_common::BufferShape& input, bool is_split_concat_noop);

}  // namespace npu_ir::tu_ops::corvanta::ve_pass

namespace npu_ir::tu_ops::corvanta {

namespace option_ve_pass {
struct None {
  friend bool operator==(const None&, const None&) = default;
};
struct Some {
  ve_pass::VePass ve_pass;
  friend bool operator==(const Some&, const Some&) = default;
};
}  // namespace option_ve_pass

// The pass stage of a command: an option with a 4-byte index, `None` or
// `Some { ve_pass }`.
struct OptionVePass : std::variant<option_ve_pass::None, option_ve_pass::Some> {
  NPU_COPIES_OUT_OF_LINE(OptionVePass);
  using variant::variant;
  using None = option_ve_pass::None;
  using Some = option_ve_pass::Some;
  // The held pass, if any.
  const ve_pass::VePass* get() const {
    const auto* some = std::get_if<Some>(static_cast<const variant*>(this));
    return some ? &some->ve_pass : nullptr;
  }
  friend bool operator==(const OptionVePass&, const OptionVePass&) = default;
};

}  // namespace npu_ir::tu_ops::corvanta

NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::ve_pass::VeLhsInput);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::ve_pass::GenBranch);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::ve_pass::AugBranch);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::ve_pass::VePassOp);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::ve_pass::VeLoadId);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::ve_pass::Tile);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::ve_pass::Slice);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::ve_pass::VeRhs);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::ve_pass::VePassBranch);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::ve_pass::VePassNode);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::ve_pass::VePass);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::OptionVePass);

namespace npu_ir::tu_ops::corvanta::ve_pass {

// A load's storage in its codec's debug form, for the keyed lookup's error.
inline void debug_fmt(npu_utils::Formatter& f, const VeLoadId& id) {
  codec::Codec<VeLoadId>::debug(f, id);
}

}  // namespace npu_ir::tu_ops::corvanta::ve_pass

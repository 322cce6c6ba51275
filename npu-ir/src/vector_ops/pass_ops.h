// `PassOps`: the vector-engine pass program of the operator kind
// `LowLevelPassOps`: passes of nodes, each node one `PassOp` with the
// branches that choose its operands, plus the per-pass sources of branch
// numbers, branch logs and inputs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "npu-ir-common/src/shape/buffer_shape.h"
#include "npu-ir-common/src/shape/tagged_shape.h"
#include "npu-ir/src/codec/codec.h"
#include "npu-ir/src/vector_ops/identifier.h"
#include "npu-ir/src/vector_ops/pass_op.h"
#include "npu-ir/src/vector_ops/pass_values.h"

namespace npu_ir::vector_ops {

namespace rhs_id {
struct Input {
  InputId inner;
  RhsAllocType base;
  friend bool operator==(const Input&, const Input&) = default;
};
struct Pass {
  PassId inner;
  friend bool operator==(const Pass&, const Pass&) = default;
};
struct VAcc {
  PassId inner;
  RowId row_id;
  friend bool operator==(const VAcc&, const VAcc&) = default;
};
struct ConstVector {
  ConstVectorId inner;
  friend bool operator==(const ConstVector&, const ConstVector&) = default;
};
struct Interleaved {
  InputId lhs;
  InputId rhs;
  std::uint64_t chunk_size = 0;
  friend bool operator==(const Interleaved&, const Interleaved&) = default;
};
}  // namespace rhs_id

// The stored source of an operand.
struct RhsId : std::variant<rhs_id::Input, rhs_id::Pass, rhs_id::VAcc, rhs_id::ConstVector,
                            rhs_id::Interleaved> {
  using variant::variant;
  using Input = rhs_id::Input;
  using Pass = rhs_id::Pass;
  using VAcc = rhs_id::VAcc;
  using ConstVector = rhs_id::ConstVector;
  using Interleaved = rhs_id::Interleaved;
  friend bool operator==(const RhsId&, const RhsId&) = default;
};

// One level of the strided read of a loaded operand.
struct Tile {
  std::uint64_t chunk_size = 0;
  std::uint64_t tiles = 0;
  std::uint64_t stride = 0;
  friend bool operator==(const Tile&, const Tile&) = default;
};

namespace rhs_value {
struct Const {
  PassValue v;
  friend bool operator==(const Const&, const Const&) = default;
};
struct Cached {
  std::optional<ValidBranchIds> branch;
  friend bool operator==(const Cached&, const Cached&) = default;
};
struct Load {
  RhsId id;
  Tile tile;
  std::vector<Tile> rest_tiles;
  friend bool operator==(const Load&, const Load&) = default;
};
}  // namespace rhs_value

// The operand of a branch. Stored with four indices (a cached value without
// a branch has two encodings); decoded to three variants.
struct RhsValue : std::variant<rhs_value::Const, rhs_value::Cached, rhs_value::Load> {
  using variant::variant;
  using Const = rhs_value::Const;
  using Cached = rhs_value::Cached;
  using Load = rhs_value::Load;
  friend bool operator==(const RhsValue&, const RhsValue&) = default;
};

// The stored form of an operand: its variant indices. Both `Cached` (no
// branch) and `CachedWithBranch` (an optional branch) decode as
// `RhsValue::Cached`.
enum class SerializedRhsValue : std::uint32_t { Const, Cached, CachedWithBranch, Load };
inline constexpr std::size_t kSerializedRhsValueCount = 4;

struct Branch {
  std::vector<BranchId> valid_ids;
  std::optional<RhsValue> operand;
  std::optional<PassValue> operand2;
  ValidBranchIds valid_branch_ids;
  friend bool operator==(const Branch&, const Branch&) = default;
};

struct PassNode {
  std::optional<AluId> alu_id;
  PassOp pass_op;
  std::vector<Branch> branches;
  friend bool operator==(const PassNode&, const PassNode&) = default;
};

namespace branch_logger {
struct NotReady {
  friend bool operator==(const NotReady&, const NotReady&) = default;
};
struct Ready {
  std::uint64_t branch_logger_base = 0;
  std::uint64_t branch_logger_limit = 0;
  friend bool operator==(const Ready&, const Ready&) = default;
};
}  // namespace branch_logger

struct BranchLogger : std::variant<branch_logger::NotReady, branch_logger::Ready> {
  using variant::variant;
  using NotReady = branch_logger::NotReady;
  using Ready = branch_logger::Ready;
  friend bool operator==(const BranchLogger&, const BranchLogger&) = default;
};

namespace option_branch_logger {
struct None {
  friend bool operator==(const None&, const None&) = default;
};
struct Some {
  BranchLogger branch_logger;
  friend bool operator==(const Some&, const Some&) = default;
};
}  // namespace option_branch_logger

// An option with a 4-byte index: `None` or `Some { branch_logger }`.
struct OptionBranchLogger : std::variant<option_branch_logger::None, option_branch_logger::Some> {
  using variant::variant;
  using None = option_branch_logger::None;
  using Some = option_branch_logger::Some;
  friend bool operator==(const OptionBranchLogger&, const OptionBranchLogger&) = default;
};

namespace branch_fetch_info {
struct WithNone {
  friend bool operator==(const WithNone&, const WithNone&) = default;
};
struct WithLog {
  BranchLogger branch_logger;
  friend bool operator==(const WithLog&, const WithLog&) = default;
};
struct WithBranchDecls {
  BranchDecls branch_decls;
  friend bool operator==(const WithBranchDecls&, const WithBranchDecls&) = default;
};
}  // namespace branch_fetch_info

// How a pass obtains branch numbers: none, from a branch log, or by
// comparing values with declarations.
struct BranchFetchInfo : std::variant<branch_fetch_info::WithNone, branch_fetch_info::WithLog,
                                      branch_fetch_info::WithBranchDecls> {
  using variant::variant;
  using WithNone = branch_fetch_info::WithNone;
  using WithLog = branch_fetch_info::WithLog;
  using WithBranchDecls = branch_fetch_info::WithBranchDecls;
  friend bool operator==(const BranchFetchInfo&, const BranchFetchInfo&) = default;
};

namespace branch_by_position {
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
struct WithCustomWrite {
  std::uint64_t vrf_address = 0;
  friend bool operator==(const WithCustomWrite&, const WithCustomWrite&) = default;
};
}  // namespace branch_by_position

struct BranchByPosition
    : std::variant<branch_by_position::WithNone, branch_by_position::WithCount,
                   branch_by_position::WithValid, branch_by_position::WithCustomWrite> {
  using variant::variant;
  using WithNone = branch_by_position::WithNone;
  using WithCount = branch_by_position::WithCount;
  using WithValid = branch_by_position::WithValid;
  using WithCustomWrite = branch_by_position::WithCustomWrite;
  friend bool operator==(const BranchByPosition&, const BranchByPosition&) = default;
};

// Addressing of a vector-accumulator input.
struct VAccInputInfo {
  std::uint64_t outer_limit = 0;
  std::uint64_t outer_stride = 0;
  std::uint64_t inner_limit = 0;
  bool broadcast_read = false;
  friend bool operator==(const VAccInputInfo&, const VAccInputInfo&) = default;
};

struct Pass {
  std::vector<PassNode> nodes;
  BranchFetchInfo branch_fetch_info;
  BranchByPosition branch_by_position;
  OptionBranchLogger write_log;
  std::optional<RhsId> custom_input;
  std::optional<VAccInputInfo> vacc_input_info;
  std::uint64_t segments = 0;
  std::uint64_t num_branch_ids = 0;
  friend bool operator==(const Pass&, const Pass&) = default;
};

// The program: inputs described position by position, passes in execution
// order, and the constant vectors that operands name by position.
struct PassOps {
  BranchDecls branches;
  std::vector<PassValueType> input_types;
  std::vector<RhsAllocType> input_alloc_types;
  std::vector<npu_ir_common::BufferShape> input_shapes;
  std::vector<Pass> passes;
  bool output_initial_zero = false;
  // A second flag of the encoded program; decoded and kept, read by nothing.
  bool aux_flag = false;
  std::vector<std::vector<PassValue>> const_vectors;
  friend bool operator==(const PassOps&, const PassOps&) = default;
};

// Where a node's result goes: on to the next node (or SRAM), the vector
// register file, or `num_rows` rows of the vector accumulator.
namespace pass_end {
struct Sram {
  friend bool operator==(const Sram&, const Sram&) = default;
};
struct Vrf {
  friend bool operator==(const Vrf&, const Vrf&) = default;
};
struct VAcc {
  std::uint64_t num_rows = 0;
  friend bool operator==(const VAcc&, const VAcc&) = default;
};
}  // namespace pass_end

struct PassEnd : std::variant<pass_end::Sram, pass_end::Vrf, pass_end::VAcc> {
  using variant::variant;
  using Sram = pass_end::Sram;
  using Vrf = pass_end::Vrf;
  using VAcc = pass_end::VAcc;
  friend bool operator==(const PassEnd&, const PassEnd&) = default;
};
// Debug text: "Sram", "Vrf", "VAcc { num_rows: 2 }".
std::string to_string(const PassEnd& e);

// Whether the node runs on a half-width floating-point unit: every `Concat`,
// otherwise a node whose ALU is one of the floating-point units. An ALU
// index of 31 or more fails with "{} is not alu id".
[[nodiscard]] npu_utils::Result<bool> is_float_alu_node(const PassNode& node);

// The buffer shape after the node, from the shape before it.
[[nodiscard]] npu_utils::Result<npu_ir_common::BufferShape> output_shape(
    const PassNode& node, const npu_ir_common::BufferShape& input);
// The accumulator-row axis's tag: the label tag "acc_row", by tag equality
// (a tag of another variant, a label with a stride among them, is not it).
inline bool is_acc_row(const npu_ir_common::AxisTag& tag) {
  return tag == npu_ir_common::AxisTag::label("acc_row");
}
// The position of the first entry whose tag is_acc_row, walking the entries
// (the axes of one or more shapes, as one sequence) in order.
std::optional<std::size_t> find_acc_row_axis(std::span<const npu_ir_common::AxisTagSize> entries);

// The shape after a storing `LocalReduce`: the reduced lanes shrink to 1, an
// "acc_row" axis of `rows` joins the in-slice axes, the alignment becomes
// the half access width.
[[nodiscard]] npu_utils::Result<npu_ir_common::BufferShape> local_reduce_shape(
    const npu_ir_common::BufferShape& input, std::uint64_t rows, std::uint64_t outer_stride,
    std::uint64_t inner_stride);

// For each stored operand, the passes that read it (pass indices ascending,
// each once): through a `Load` operand, or as the pass's custom input.
using OperandUsers = std::vector<std::pair<RhsId, std::vector<std::uint64_t>>>;
OperandUsers load_users(const PassOps& ops);
OperandUsers custom_input_users(const PassOps& ops);

// Runs the program over its inputs (one value list and one buffer shape per
// input) and gives the values of the final stream in order.
[[nodiscard]] npu_utils::Result<std::vector<PassValue>> evaluate(
    const PassOps& ops, std::vector<std::vector<PassValue>> inputs,
    std::span<const npu_ir_common::BufferShape> input_shapes);

// Reads one program at the cursor (the `ops` field of `LowLevelPassOps`).
[[nodiscard]] codec::DecodeResult<PassOps> read_pass_ops(codec::Reader& r);

// Text forms of the identifiers: "InputId 0", "PassId 2", "R1", "ConstVectorId 3".
std::string to_string(InputId id);
std::string to_string(PassId id);
std::string to_string(RowId id);
std::string to_string(ConstVectorId id);
// Text forms: "InputId 0 base Auto", "PassId 2 VAcc[R1]", ...; a tile of two
// or more `tiles` "tile(4x, 16, stride=32)".
std::string to_string(const RhsId& id);
std::string to_string(const Tile& t);
std::string to_string(const RhsValue& v);
// The program's header lines: "branches: ..", "input_types: ..",
// "input_shapes:", the shapes one per line, "output_initial_zero: ..".
std::string to_string(const PassOps& ops);
// The alternate form: the header lines followed by the passes table, a row
// per pass ("Pass {}", its custom input) and rows per node (ALU, operation,
// the branch numbers it applies to, "X" or "_" per declaration).
std::string to_string(const PassOps& ops, bool alternate);
std::string passes_table(const PassOps& ops);

}  // namespace npu_ir::vector_ops

NPU_CODEC_DECLARE(npu_ir::vector_ops::RhsId);
NPU_CODEC_DECLARE(npu_ir::vector_ops::Tile);
NPU_CODEC_DECLARE(npu_ir::vector_ops::RhsValue);
NPU_CODEC_DECLARE(npu_ir::vector_ops::Branch);
NPU_CODEC_DECLARE(npu_ir::vector_ops::PassNode);
NPU_CODEC_DECLARE(npu_ir::vector_ops::BranchLogger);
NPU_CODEC_DECLARE(npu_ir::vector_ops::OptionBranchLogger);
NPU_CODEC_DECLARE(npu_ir::vector_ops::BranchFetchInfo);
NPU_CODEC_DECLARE(npu_ir::vector_ops::BranchByPosition);
NPU_CODEC_DECLARE(npu_ir::vector_ops::VAccInputInfo);
NPU_CODEC_DECLARE(npu_ir::vector_ops::Pass);
NPU_CODEC_DECLARE(npu_ir::vector_ops::PassOps);

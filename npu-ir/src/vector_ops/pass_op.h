// `PassOp`: the step of one node of a pass program, twelve kinds. The
// payload records of eleven kinds are shared with the second-generation
// `VePassOp`; only `LocalReduce` differs (strides here, axes there).
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "npu-ir-common/src/axis/axis_tag.h"
#include "npu-ir-common/src/element_type.h"
#include "npu-ir/src/codec/codec.h"
#include "npu-ir/src/vector_ops/pass_op_codes.h"
#include "npu-ir/src/vector_ops/pass_values.h"

namespace npu_ir::vector_ops {

namespace pass_op {
// Holds the operation of one pass node as a value: a small parameter record per kind, and
// `PassOp`, a variant whose active alternative says which step to run. The records carry only the
// parameters of the operation; the operands are described by the branches of the node, which is
// why the evaluator's steps for kinds such as `Ternary` and `Binary` take both the node and the
// record. Records compare member by member, so two operations are equal when kind and parameters
// agree.
struct Ternary {
  TernaryOp op = TernaryOp::FmaF;
  std::vector<std::uint64_t> position;
  friend bool operator==(const Ternary&, const Ternary&) = default;
};
struct Binary {
  BinaryOp op = BinaryOp::BitAnd;
  std::vector<std::uint64_t> position;
  bool acc_proceed_always = false;
  friend bool operator==(const Binary&, const Binary&) = default;
};
struct Unary {
  UnaryOp op = UnaryOp::Exp;
  friend bool operator==(const Unary&, const Unary&) = default;
};
struct WriteCache {
  RhsAllocType cache_alloc_type;
  friend bool operator==(const WriteCache&, const WriteCache&) = default;
};
struct FxpToFp {
  std::uint32_t int_width = 0;
  friend bool operator==(const FxpToFp&, const FxpToFp&) = default;
};
struct FpToFxp {
  std::uint32_t int_width = 0;
  // Not handed to the evaluator, whose `eval_fp_to_fxp` takes the width alone; it still takes part
  // in equality and in the codec.
  npu_ir_common::ElementType element_type = npu_ir_common::ElementType::float32();
  friend bool operator==(const FpToFxp&, const FpToFxp&) = default;
};
struct Filter {
  bool reduce = false;
  // Empty means that no axis is named. The type does not tie it to `reduce`, so either can be set
  // without the other.
  std::optional<npu_ir_common::AxisTag> in_slice_reduce_axis_tag;
  friend bool operator==(const Filter&, const Filter&) = default;
};
// Has no fields, so any two values are equal and the choice of this alternative is the whole
// information.
struct WriteVrf {
  friend bool operator==(const WriteVrf&, const WriteVrf&) = default;
};
// Has the same single field as `Concat` but stays a type of its own, so that the variant can be
// queried by type.
struct Split {
  ConcatMode mode = ConcatMode::Bypass;
  friend bool operator==(const Split&, const Split&) = default;
};
struct Concat {
  ConcatMode mode = ConcatMode::Bypass;
  friend bool operator==(const Concat&, const Concat&) = default;
};
// The local reduction of a `pass_ops` node: walks by two strides.
struct LocalReduce {
  // The evaluator reduces a chunk with one operation at a time, starting its output lanes at the
  // identity of that operation.
  std::vector<LocalReduceOp> ops;
  std::uint64_t reduction_outer_stride = 0;
  std::uint64_t reduction_inner_stride = 0;
  bool store = false;
  StoreMode store_mode = StoreMode::Blocking;
  friend bool operator==(const LocalReduce&, const LocalReduce&) = default;
};
struct GlobalReduce {
  GlobalReduceOp op = GlobalReduceOp::GlobalReduceMulF;
  std::uint64_t reduction_ratio = 0;
  bool broadcast = false;
  friend bool operator==(const GlobalReduce&, const GlobalReduce&) = default;
};
}  // namespace pass_op

// Deriving from std::variant gives a distinct named type to which a layout can be attached, with
// the inherited constructors still accepting any payload record. The order of the alternatives
// must agree with the names listed in pass_op.cpp. A default-constructed `PassOp` holds the first
// alternative, a `Ternary` with `FmaF` and no positions.
struct PassOp
    : std::variant<pass_op::Ternary, pass_op::Binary, pass_op::Unary, pass_op::WriteCache,
                   pass_op::FxpToFp, pass_op::FpToFxp, pass_op::Filter, pass_op::WriteVrf,
                   pass_op::Split, pass_op::Concat, pass_op::LocalReduce, pass_op::GlobalReduce> {
  using variant::variant;
  using Ternary = pass_op::Ternary;
  using Binary = pass_op::Binary;
  using Unary = pass_op::Unary;
  using WriteCache = pass_op::WriteCache;
  using FxpToFp = pass_op::FxpToFp;
  using FpToFxp = pass_op::FpToFxp;
  using Filter = pass_op::Filter;
  using WriteVrf = pass_op::WriteVrf;
  using Split = pass_op::Split;
  using Concat = pass_op::Concat;
  using LocalReduce = pass_op::LocalReduce;
  using GlobalReduce = pass_op::GlobalReduce;
  // Compares the variant base: first which alternative is active, then the payloads.
  friend bool operator==(const PassOp&, const PassOp&) = default;
};

}  // namespace npu_ir::vector_ops

// The shared payload records, so that both operation enums use one codec.
NPU_CODEC_DECLARE(npu_ir::vector_ops::pass_op::Ternary);
NPU_CODEC_DECLARE(npu_ir::vector_ops::pass_op::Binary);
NPU_CODEC_DECLARE(npu_ir::vector_ops::pass_op::Unary);
NPU_CODEC_DECLARE(npu_ir::vector_ops::pass_op::WriteCache);
NPU_CODEC_DECLARE(npu_ir::vector_ops::pass_op::FxpToFp);
NPU_CODEC_DECLARE(npu_ir::vector_ops::pass_op::FpToFxp);
NPU_CODEC_DECLARE(npu_ir::vector_ops::pass_op::Filter);
NPU_CODEC_DECLARE(npu_ir::vector_ops::pass_op::Split);
NPU_CODEC_DECLARE(npu_ir::vector_ops::pass_op::Concat);
NPU_CODEC_DECLARE(npu_ir::vector_ops::pass_op::LocalReduce);
NPU_CODEC_DECLARE(npu_ir::vector_ops::pass_op::GlobalReduce);
NPU_CODEC_DECLARE(npu_ir::vector_ops::PassOp);

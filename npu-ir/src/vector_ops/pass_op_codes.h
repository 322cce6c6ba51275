// The operation codes of vector-engine pass nodes, shared by both pass
// program families: what a node computes (ternary, binary, unary, local and
// global reductions) and how it splits, concatenates and stores. Each is a
// plain enumeration encoded as its 4-byte index and printed by its name.
#pragma once

#include <cstdint>
#include <string_view>

#include "npu-ir/src/codec/codec.h"

namespace npu_ir::vector_ops {

enum class TernaryOp : std::uint32_t { FmaF };

enum class BinaryOp : std::uint32_t {
  BitAnd,
  BitOr,
  BitXor,
  LeftShift,
  LogicRightShift,
  ArithRightShift,
  AddFxp,
  AddFxpSat,
  SubFxp,
  SubFxpSat,
  LeftShiftSat,
  MulFxp,
  MulInt,
  ArithRightShiftRound,
  AddF,
  SubF,
  MulF,
  DivF,
  MinF,
  MaxF,
  AbsMinF,
  AbsMaxF,
  MinI,
  MaxI,
  AbsMinI,
  AbsMaxI,
};

enum class UnaryOp : std::uint32_t { Exp, NegExp, Sqrt, Tanh, Sigmoid, Erf, Log, Sin, Cos, NegF };

enum class LocalReduceOp : std::uint32_t {
  LocalReduceAddFxpSat,
  LocalReduceAddF,
  LocalReduceMaxI,
  LocalReduceMaxF,
  LocalReduceMinI,
  LocalReduceMinF,
};

enum class GlobalReduceOp : std::uint32_t {
  GlobalReduceMulF,
  GlobalReduceAddFxp,
  GlobalReduceAddFxpSat,
  GlobalReduceAddF,
  GlobalReduceMaxI,
  GlobalReduceMaxF,
  GlobalReduceMinI,
  GlobalReduceMinF,
};

// How a split or concatenation moves data: straight through or buffered.
enum class ConcatMode : std::uint32_t { Bypass, Buffering };

enum class StoreMode : std::uint32_t { Blocking, Snoop };

// The variant names, as printed.
std::string_view name_of(TernaryOp op);
std::string_view name_of(BinaryOp op);
std::string_view name_of(UnaryOp op);
std::string_view name_of(LocalReduceOp op);
std::string_view name_of(GlobalReduceOp op);
std::string_view name_of(ConcatMode mode);
std::string_view name_of(StoreMode mode);

}  // namespace npu_ir::vector_ops

NPU_CODEC_DECLARE(npu_ir::vector_ops::TernaryOp);
NPU_CODEC_DECLARE(npu_ir::vector_ops::BinaryOp);
NPU_CODEC_DECLARE(npu_ir::vector_ops::UnaryOp);
NPU_CODEC_DECLARE(npu_ir::vector_ops::LocalReduceOp);
NPU_CODEC_DECLARE(npu_ir::vector_ops::GlobalReduceOp);
NPU_CODEC_DECLARE(npu_ir::vector_ops::ConcatMode);
NPU_CODEC_DECLARE(npu_ir::vector_ops::StoreMode);

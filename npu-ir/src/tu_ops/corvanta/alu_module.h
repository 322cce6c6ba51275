// The ALU modules of the second-generation vector engine (`CorvantaAlu`),
// which the vector engine and the vector-register-file indexers name.
#pragma once

#include <cstdint>

#include "npu-ir/src/codec/codec.h"

namespace npu_ir::tu_ops::corvanta {

enum class CorvantaAlu : std::uint32_t {
  Tamrel,
  LogicAnd,
  LogicOr,
  LogicXor,
  LogicLshift,
  LogicRshift,
  FxpAdd,
  FxpLshift,
  FxpMul,
  FxpRshift,
  FpFma,
  FpFpu,
  FpExp,
  FpMul0,
  FpMul1,
  FpDiv,
  ClipAdd,
  ClipMin,
  ClipMax,
};
using VeAluModule = CorvantaAlu;

}  // namespace npu_ir::tu_ops::corvanta

NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::CorvantaAlu);

// The tensors one execution of the low-level program moves through device
// memory: what it reads (and must find there) and what it writes.
#pragma once

#include <cstdint>
#include <set>

#include "npu-ir/src/lir/low_level_ir.h"
#include "npu-utils/src/error.h"

namespace npu_ir {

// Tensors read by the execution's loads and gathers, less those its own
// stores write and those holding constant data. A position outside the
// program stops with "index out of range"; a read tensor that the program
// does not hold is the error "no tensor exists for {}".
[[nodiscard]] npu_utils::Result<std::set<std::uint64_t>> execution_inputs(const LowLevelIr& lir,
                                                                          std::uint64_t pe,
                                                                          std::uint64_t execution);
// Every tensor the program's executions read from device memory (by
// loads and gathers), constants too.
std::set<std::uint64_t> device_read_tensors(const LowLevelIr& lir);
// Tensors written by the execution's stores. Positions as above.
std::set<std::uint64_t> execution_outputs(const LowLevelIr& lir, std::uint64_t pe,
                                          std::uint64_t execution);

}  // namespace npu_ir

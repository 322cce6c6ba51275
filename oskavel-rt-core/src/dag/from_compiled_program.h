// The task graph's input from a compiled program: the low-level program and
// binary move over; the NPU task table, profile points and memory needs are
// read from the program's description; each tensor's device size becomes its
// `aligned_size`.
#pragma once

#include "oskavel-compiler/src/metadata/compiled_program.h"
#include "oskavel-rt-core/src/dag/compiled_parts.h"

namespace oskavel_rt_core::dag {

// Consumes the program. Whether the parts make a task graph is `build_dag`'s
// to judge (an execution without a task, a profile point out of range).
CompiledParts to_compiled_parts(oskavel_compiler::CompiledProgram program);

}  // namespace oskavel_rt_core::dag

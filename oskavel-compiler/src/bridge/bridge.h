// The two exchanges with the compiler: asking its version and compiling
// models into one program. Each starts, feeds and waits for its own child.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "oskavel-compiler/src/bridge/bridge_error.h"
#include "oskavel-compiler/src/bridge/child_process.h"
#include "oskavel-compiler/src/bridge/compile_summary.h"
#include "oskavel-compiler/src/bridge/protocol.h"

namespace oskavel_compiler {

struct BridgeCompileResult {
  CompileSummary compile_summary;
  // The program: a view of `response`, the compiler's whole answer, which
  // keeps its bytes (a large program is not copied out of it).
  std::span<const std::uint8_t> output;
  npu_utils::MappedBytes response;
  std::vector<std::size_t> inputs;
  std::vector<std::size_t> outputs;
  std::uint32_t number_of_models = 0;
  TargetIr target = TargetIr::Enf;
};

// The compiler at `program` (found once by the caller, see
// `find_compiler_program`) under the process-wide bridge settings. A
// requested `stop` kills the child (see `exchange_with_child`).
BridgeResult<GetVersionResponse> bridge_get_version(const std::string& program,
                                                    std::stop_token stop = {});

// `compiler_config` is the user's options already written as YAML text;
// `extra_config` must be UTF-8 (checked before any child starts).
BridgeResult<BridgeCompileResult> bridge_compile(
    const std::string& program, const CompileSettings& settings,
    const std::optional<std::string>& compiler_config,
    const std::optional<std::vector<std::uint8_t>>& extra_config,
    std::span<const std::span<const std::uint8_t>> models, std::stop_token stop = {});

}  // namespace oskavel_compiler

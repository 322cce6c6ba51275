// The runtime's interface to the compiler: its version, the version rule,
// and compiling models into a compiled model.
#pragma once

#include <span>
#include <stop_token>

#include "oskavel-compiler/src/api/assembly.h"
#include "oskavel-compiler/src/api/compile_params.h"
#include "oskavel-compiler/src/bridge/bridge.h"
#include "oskavel-compiler/src/versions/required_versions.h"

namespace oskavel_compiler {

inline constexpr std::string_view kExpectedCompilerVersion = "0.10.0";
inline constexpr std::string_view kExpectedCompilerRevision = "f8f05c8ea";

// Asks a fresh compiler child for its version; a requested `stop` kills it
// (an `Io` error of kind Interrupted).
BridgeResult<GetVersionResponse> compiler_version(std::stop_token stop = {});

// The version must lie in the toolchain range (a text that is no semantic
// version fails too); with `warn`, a revision other than the expected one
// is a warning.
BridgeResult<void> check_compiler_version(const GetVersionResponse& response,
                                          const RequiredVersions& required, bool warn);

// Version, check, compile, decode and assembly. The program is found once
// and both children run it. Output the assembly cannot represent (an
// undecodable or non-executable program, indexes of 2^32 or more, counts
// that miss the program's lists) is `IncompatibleCompiler`. A requested
// `stop` ends the compile early: the running child is killed and the result
// is an `Io` error of kind Interrupted.
BridgeResult<CompiledModel> compile(const CompileParams& params,
                                    std::span<const LoadedModel> models, std::stop_token stop = {});

}  // namespace oskavel_compiler

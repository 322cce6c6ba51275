// The compile entry and the compiler version check.
#include "oskavel-compiler/src/api/compile.h"

#include <fstream>

#include <fmt/format.h>

#include "npu-ir/src/oskavel_ir/oskavel_ir.h"
#include "npu-utils/src/invariant.h"
#include "oskavel-telemetry/src/tracing.h"

namespace oskavel_compiler {

namespace {

// Runs a compilation from finding the compiler to assembling its answer. compile wraps
// compile_unnoted, so an error from any step passes through noted_in_log before the caller sees
// it. The version is asked for and checked before the models are sent, and is kept: output that
// cannot be decoded or represented is reported by incompatible with that version as the one found.
// compiler_version and check_compiler_version offer the asking and the checking on their own.
constexpr const char* kTarget = "oskavel_compiler::api";

// The required side names the one expected build, version and revision joined by '#', even though
// the check itself accepts a range of versions.
BridgeError incompatible(const GetVersionResponse& v, std::string detail = {}) {
  return BridgeError::incompatible_compiler(
      fmt::format("{}#{}", kExpectedCompilerVersion, kExpectedCompilerRevision),
      fmt::format("{}#{}", v.version, v.git_revision), std::move(detail));
}

// Declared ahead because compile calls it before its definition further down.
BridgeResult<CompiledModel> compile_unnoted(const CompileParams& params,
                                            std::span<const LoadedModel> models,
                                            std::stop_token stop);

BridgeResult<GetVersionResponse> version_of(const std::string& program, std::stop_token stop = {}) {
  return bridge_get_version(program, std::move(stop));
}

}  // namespace

BridgeResult<GetVersionResponse> compiler_version(std::stop_token stop) {
  const auto settings = bridge_process_settings().get();
  const std::string program = TRY(find_compiler_program(*settings));
  return version_of(program, std::move(stop));
}

BridgeResult<void> check_compiler_version(const GetVersionResponse& response,
                                          const RequiredVersions& required, bool warn) {
  // A version that is no semantic version counts as an incompatible compiler.
  const auto version = SemVer::parse(response.version);
  // The parse result is tested first, since it may be dereferenced only when it holds a version.
  if (!version || !required.toolchain.matches(*version)) {
    return std::unexpected(incompatible(response));
  }
  // A differing revision is logged and still succeeds. compile passes false for warn, so it says
  // nothing of one.
  if (warn && response.git_revision != kExpectedCompilerRevision) {
    OSK_WARN(kTarget,
             "oskavel-compiler and the dependent IR may be not compatible: ({}#{} != {}#{})",
             response.version, response.git_revision, kExpectedCompilerVersion,
             kExpectedCompilerRevision);
  }
  return {};
}

namespace {

// A compiler that ended without an answer wrote nothing to its log: the
// log says how it ended (the error's own text is kept for the caller).
BridgeError noted_in_log(BridgeError e, const CompileParams& params) {
  if (e.compiler_end().empty() || !params.settings.log_path) return e;
  // Opened for appending, so that what the log already holds stays. If the open fails, the writes
  // do nothing and the caller still gets the error unchanged.
  std::ofstream log(*params.settings.log_path, std::ios::app);
  log << "oskavel-runtime: the compiler gave no complete answer (" << e.to_string()
      << "): " << e.compiler_end() << "\n";
  return e;
}

}  // namespace

BridgeResult<CompiledModel> compile(const CompileParams& params,
                                    std::span<const LoadedModel> models, std::stop_token stop) {
  auto compiled = compile_unnoted(params, models, std::move(stop));
  if (!compiled) return std::unexpected(noted_in_log(std::move(compiled).error(), params));
  return compiled;
}

namespace {

BridgeResult<CompiledModel> compile_unnoted(const CompileParams& params,
                                            std::span<const LoadedModel> models,
                                            std::stop_token stop) {
  const auto settings = bridge_process_settings().get();
  const std::string program = TRY(find_compiler_program(*settings));
  // The stop token is copied here, not moved, because the compile exchange below needs it too.
  const GetVersionResponse version = TRY(version_of(program, stop));
  TRY(check_compiler_version(version, current_required_versions(), false));

  std::optional<std::string> yaml;
  if (params.compiler_config) {
    auto text = params.compiler_config->to_yaml();
    if (!text) return std::unexpected(BridgeError::yaml(std::move(text).error()));
    yaml = std::move(*text);
  }
  std::vector<std::span<const std::uint8_t>> bytes;
  bytes.reserve(models.size());
  // These are views, not copies: the loaded models must stay alive until bridge_compile has sent
  // them.
  for (const LoadedModel& m : models) bytes.push_back(m.bytes());
  BridgeCompileResult result =
      TRY(bridge_compile(program, params.settings, yaml, params.extra_config, bytes, stop));
  // The target is not read from the compiler's answer: bridge_compile derives it from the
  // requested setting, taking Enf for an absent or unknown name. A mismatch therefore means the
  // caller asked for another form.
  if (result.target != TargetIr::Enf) {
    npu_utils::invariant_failed(fmt::format("Not supported target ir: {}", as_str(result.target)));
  }

  // The output is a view into result.response, so result must outlive this decoding.
  auto ir = npu_ir::OskavelIr::from_bytes(result.output);
  if (!ir) {
    OSK_ERROR(kTarget, "failed to deserialize OskavelIR: {}", ir.error().to_string());
    return std::unexpected(incompatible(
        version,
        fmt::format("The compiled program could not be decoded: {}", ir.error().to_string())));
  }
  auto executable = npu_ir::Executable::try_from(*ir);
  if (!executable) {
    OSK_ERROR(kTarget, "OskavelIR must be an executable");
    return std::unexpected(
        incompatible(version, "The compiled program is not an executable program."));
  }
  std::vector<std::uint64_t> inputs(result.inputs.begin(), result.inputs.end());
  std::vector<std::uint64_t> outputs(result.outputs.begin(), result.outputs.end());
  // Must precede the assembly, which casts indexes and dereferences sizes on the strength of this
  // check.
  if (auto ok = check_representable(*executable, models.size(), inputs, outputs); !ok) {
    OSK_ERROR(kTarget, "the compiled program cannot be represented: {}", ok.error().to_string());
    return std::unexpected(incompatible(
        version,
        fmt::format("The compiled program cannot be represented: {}", ok.error().to_string())));
  }
  return assemble_compiled_model(std::move(*executable), models, std::move(inputs),
                                 std::move(outputs));
}

}  // namespace

}  // namespace oskavel_compiler

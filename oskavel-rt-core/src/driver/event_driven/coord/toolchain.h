// The coordinator's view of the outside tools: the compiler (its version and
// compiling models) and the version compatibility checks of the hardware
// library, driver and firmware. One process-wide setting, real by default;
// tests scope-override it to admit programs without a compiler child.
#pragma once

#include <expected>
#include <functional>
#include <span>
#include <stop_token>

#include "device-api/src/device.h"
#include "npu-utils/src/setting.h"
#include "oskavel-compiler/src/api/assembly.h"
#include "oskavel-compiler/src/api/compile_params.h"
#include "oskavel-compiler/src/bridge/bridge_error.h"
#include "oskavel-compiler/src/bridge/protocol.h"
#include "oskavel-rt-core/src/errors.h"

namespace oskavel_rt_core::driver {

struct Toolchain {
  // Ends early once the token's stop is requested (the runtime's creator
  // is gone).
  std::function<oskavel_compiler::BridgeResult<oskavel_compiler::GetVersionResponse>(
      std::stop_token)>
      compiler_version;
  // Ends early once the token's stop is requested (the registration's
  // caller is gone).
  std::function<oskavel_compiler::BridgeResult<oskavel_compiler::CompiledModel>(
      const oskavel_compiler::CompileParams&, std::span<const oskavel_compiler::LoadedModel>,
      std::stop_token)>
      compile;
  // The loaded hardware library and the compiler (by its version answer,
  // asked once by the caller) against the versions this runtime needs.
  std::function<std::expected<void, CompatibilityError>(
      const oskavel_compiler::BridgeResult<oskavel_compiler::GetVersionResponse>&)>
      check_compatibility;
  // The same for one listed device.
  std::function<std::expected<void, CompatibilityError>(const device_api::Device&)> diagnose_device;

  // The compiler child process and the real checks.
  static Toolchain real();
};

npu_utils::Setting<Toolchain>& toolchain_setting();
std::shared_ptr<const Toolchain> toolchain();

}  // namespace oskavel_rt_core::driver

// The real toolchain: the compiler bridge and the compatibility checks.
#include "oskavel-rt-core/src/driver/event_driven/coord/toolchain.h"

#include "npu-utils/src/never_destroyed.h"
#include "oskavel-compiler/src/api/compile.h"
#include "oskavel-rt-core/src/npu/compatibility.h"

namespace oskavel_rt_core::driver {

// Fills a table of callables that forward to the compiler bridge and the compatibility checks, and
// publishes it through one process-wide setting. The lambdas capture nothing, so copies of the
// result share no state through them.
Toolchain Toolchain::real() {
  Toolchain t;
  t.compiler_version = [](std::stop_token stop) {
    return oskavel_compiler::compiler_version(std::move(stop));
  };
  t.compile = [](const oskavel_compiler::CompileParams& params,
                 std::span<const oskavel_compiler::LoadedModel> models, std::stop_token stop) {
    return oskavel_compiler::compile(params, models, std::move(stop));
  };
  t.check_compatibility =
      [](const oskavel_compiler::BridgeResult<oskavel_compiler::GetVersionResponse>& compiler) {
        return npu::check_compatibility(compiler);
      };
  t.diagnose_device = [](const device_api::Device& listing) {
    return npu::check_device_compatibility(listing);
  };
  return t;
}

// The local static is built on the first call, once even when threads race to it, and every call
// returns that same object.
npu_utils::Setting<Toolchain>& toolchain_setting() {
  // Never destroyed: threads may still read it while the process exits.
  static npu_utils::NeverDestroyed<npu_utils::Setting<Toolchain>> setting(
      [] { return Toolchain::real(); });
  return setting.get();
}

// Shared ownership keeps the toolchain alive for as long as a caller holds the pointer.
std::shared_ptr<const Toolchain> toolchain() {
  return toolchain_setting().get();
}

}  // namespace oskavel_rt_core::driver

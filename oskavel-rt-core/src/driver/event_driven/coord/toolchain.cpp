// The real toolchain: the compiler bridge and the compatibility checks.
#include "oskavel-rt-core/src/driver/event_driven/coord/toolchain.h"

namespace oskavel_rt_core::driver {

Toolchain Toolchain::real() {
  Toolchain t;
  t.compiler_version = [] { return oskavel_compiler::compiler_version(); };
  t.compile = [](const oskavel_compiler::CompileParams& params,
                 std::span<const oskavel_compiler::LoadedModel> models) {
    return oskavel_compiler::compile(params, models);
  };
  // TODO(coord): the compatibility check lands with the compiler-bridge work.
  t.check_compatibility = []() -> std::expected<void, CompatibilityError> { return {}; };
  t.diagnose_device = [](const device_api::Device&) -> std::expected<void, CompatibilityError> {
    return {};
  };
  return t;
}

npu_utils::Setting<Toolchain>& toolchain_setting() {
  static npu_utils::Setting<Toolchain> setting([] { return Toolchain::real(); });
  return setting;
}

std::shared_ptr<const Toolchain> toolchain() {
  return toolchain_setting().get();
}

}  // namespace oskavel_rt_core::driver

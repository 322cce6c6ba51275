// The version compatibility checks: the installed hardware library and
// compiler toolchain, and each device's firmware and kernel driver, against
// the required-versions row of this runtime. The first mismatch is reported.
#pragma once

#include <expected>
#include <string_view>

#include "device-api/src/device.h"
#include "oskavel-compiler/src/api/compile.h"
#include "oskavel-compiler/src/versions/semver.h"
#include "oskavel-rt-core/src/errors.h"

namespace oskavel_rt_core::npu {

using CompatibilityResult = std::expected<void, CompatibilityError>;

// The library, then the compiler's version answer, which the caller has
// already asked for (the runtime asks once and also prints it). "sim" and
// "zvk" libraries are matched against the toolchain range
// (`IncompatibleToolchain`), "tamrel" and "xrt" against the library range
// (`IncompatibleLibHal`). The answer goes through the compiler version rule
// (a revision other than the expected one only warns); a missing compiler is
// `CompilerNotFound`, a version outside the range `IncompatibleToolchain`,
// any other bridge failure `Others` with its text. A library that cannot be
// loaded is `Others` with the loader's text. A library version that is no
// semantic version stops with "invalid HAL version string".
[[nodiscard]] CompatibilityResult check_compatibility(
    const oskavel_compiler::BridgeResult<oskavel_compiler::GetVersionResponse>& compiler);

// The device's firmware ("fw_version") and then its driver ("version"),
// both read now: a read failure is `Others` with the device error's text;
// the firmware is judged before the driver (`IncompatibleFirmware`,
// `IncompatibleDriver`).
[[nodiscard]] CompatibilityResult check_device_compatibility(const device_api::Device& device);

// A driver or firmware version text up to its first ",", as a semantic
// version; one that does not parse stops with "invalid version string from
// driver or firmware: '{}'" (the whole text).
oskavel_compiler::SemVer parse_driver_version(std::string_view text);

}  // namespace oskavel_rt_core::npu

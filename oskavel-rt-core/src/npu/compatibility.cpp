// Version compatibility of the library, the compiler and each device.
#include "oskavel-rt-core/src/npu/compatibility.h"

#include <fmt/format.h>

#include "npu-utils/src/invariant.h"
#include "oskavel-compiler/src/api/compile.h"
#include "oskavel-compiler/src/versions/required_versions.h"
#include "oskavel-rt-core/src/npu/raw/hal.h"

namespace oskavel_rt_core::npu {

namespace {

using Kind = CompatibilityError::Kind;
using oskavel_compiler::BridgeError;
using oskavel_compiler::SemVer;
using oskavel_compiler::VersionRange;

// Compares the versions found on the host and on a device with the required-versions row,
// returning at the first failure so that later checks do not run. The host check judges the loaded
// library and then the compiler answer handed in by the caller; the device check reads both
// version texts before it judges either. A version outside its range comes back as an error value
// that carries the range and the found version, while a version text that does not parse stops
// through invariant_failed.
CompatibilityResult within(const VersionRange& range, const SemVer& version, Kind mismatch) {
  if (range.matches(version)) return {};
  return std::unexpected(
      CompatibilityError::mismatch(mismatch, range.to_string(), version.to_string()));
}

CompatibilityError from_bridge(const BridgeError& e) {
  switch (e.kind()) {
    case BridgeError::Kind::CompilerNotFound:
      return CompatibilityError{Kind::CompilerNotFound, {}, {}, {}, {}};
    case BridgeError::Kind::IncompatibleCompiler:
      return CompatibilityError::mismatch(Kind::IncompatibleToolchain, e.incompatible()->required,
                                          e.incompatible()->found);
    // Other bridge kinds keep only their printed text, so callers cannot tell them apart by Kind.
    default:
      return CompatibilityError::others(e.to_string());
  }
}

std::expected<SemVer, CompatibilityError> device_version(const device_api::Device& device,
                                                         device_api::VersionAttribute attribute) {
  auto text = device.version_attribute(attribute);
  if (!text) return std::unexpected(CompatibilityError::others(text.error().to_string()));
  return parse_driver_version(*text);
}

}  // namespace

SemVer parse_driver_version(std::string_view text) {
  // Without a comma, find gives npos and substr keeps the whole text; "1.2.3, abc" is parsed as
  // "1.2.3".
  auto version = SemVer::parse(text.substr(0, text.find(',')));
  if (!version)
    npu_utils::invariant_failed(
        fmt::format("invalid version string from driver or firmware: '{}'", text));
  return std::move(*version);
}

CompatibilityResult check_compatibility(
    const oskavel_compiler::BridgeResult<oskavel_compiler::GetVersionResponse>& compiler) {
  const auto& row = oskavel_compiler::current_required_versions();
  // Comes before hal_version() and hal_type(), so a load failure is returned as an error and never
  // reaches the version parse, which would stop.
  if (const auto& hal = ensure_hal_loaded(); !hal)
    return std::unexpected(CompatibilityError::others(hal.error().to_string()));
  auto version = SemVer::parse(hal_version());
  if (!version) npu_utils::invariant_failed("invalid HAL version string");
  switch (hal_type()) {
    case HalType::Tamrel:
    case HalType::Xrt:
      if (auto ok = within(row.hal, *version, Kind::IncompatibleLibHal); !ok) return ok;
      break;
    case HalType::Sim:
    case HalType::Zvk:
      // Shares its mismatch kind with the compiler check below, so IncompatibleToolchain alone
      // does not tell which of the two failed.
      if (auto ok = within(row.toolchain, *version, Kind::IncompatibleToolchain); !ok) return ok;
      break;
  }
  // Looked at only once the library has passed: with both a library mismatch and a missing
  // compiler, the mismatch is reported.
  if (!compiler) return std::unexpected(from_bridge(compiler.error()));
  if (auto ok = oskavel_compiler::check_compiler_version(*compiler, row, true); !ok)
    return std::unexpected(from_bridge(ok.error()));
  return {};
}

CompatibilityResult check_device_compatibility(const device_api::Device& device) {
  const auto& row = oskavel_compiler::current_required_versions();
  auto firmware = TRY(device_version(device, device_api::VersionAttribute::FwVersion));
  // Read before the firmware is judged, so an unreadable driver version gives Others even when the
  // firmware is out of range.
  auto driver = TRY(device_version(device, device_api::VersionAttribute::Version));
  if (auto ok = within(row.firmware, firmware, Kind::IncompatibleFirmware); !ok) return ok;
  return within(row.driver, driver, Kind::IncompatibleDriver);
}

}  // namespace oskavel_rt_core::npu

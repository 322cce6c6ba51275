// The required-versions table and its once-per-process build.
#include "oskavel-compiler/src/versions/required_versions.h"

#include <array>
#include <vector>

#include <fmt/format.h>

#include "npu-utils/src/invariant.h"
#include "npu-utils/src/never_destroyed.h"
#include "npu-utils/src/once_cell.h"

namespace oskavel_compiler {

namespace {

struct RowTexts {
  std::string_view rt, firmware, driver, hal, toolchain;
};

// The table of required versions, one row per runtime release range.
constexpr std::array<RowTexts, 2> kRequiredVersions = {{
    {">=0.10.0-dev, <0.11.0", ">=1.3.0, <1.8.0", ">=1.5.0, <1.10.0", ">=0.11.0, <0.13.0",
     ">=0.10.0-dev, <0.11.0"},
    {">=0.10.1-dev, <0.11.0", ">=1.3.0, <1.8.0", ">=1.5.0, <1.10.0", ">=0.11.0, <0.13.0",
     ">=0.10.0-dev, <0.11.0"},
}};

npu_utils::Result<VersionRange> range(std::string_view text, std::string_view field) {
  auto r = VersionRange::parse(text);
  if (!r) return npu_utils::fail("invalid {} version: {}", field, r.error().to_string());
  return r;
}

// The matching row, or the stop text.
std::expected<const RequiredVersions*, std::string> build_and_select() {
  auto rt = SemVer::parse(kRuntimeVersion);
  if (!rt) {
    return std::unexpected(
        fmt::format("invalid version '{}': {}", kRuntimeVersion, rt.error().to_string()));
  }
  // Kept for the life of the process and never destroyed: readers hold
  // references into it, on threads that may still run while it exits.
  static npu_utils::NeverDestroyed<std::vector<RequiredVersions>> kept;
  std::vector<RequiredVersions>& table = kept.get();
  for (const RowTexts& t : kRequiredVersions) {
    auto row = RequiredVersions::create(t.rt, t.firmware, t.driver, t.hal, t.toolchain);
    if (!row) return std::unexpected(row.error().to_string());
    table.push_back(std::move(*row));
  }
  for (const RequiredVersions& row : table) {
    if (row.rt.matches(*rt)) return &row;
  }
  return std::unexpected(std::string("No required versions found"));
}

}  // namespace

npu_utils::Result<RequiredVersions> RequiredVersions::create(std::string_view rt,
                                                             std::string_view firmware,
                                                             std::string_view driver,
                                                             std::string_view hal,
                                                             std::string_view toolchain) {
  return RequiredVersions{TRY(range(rt, "RT")), TRY(range(firmware, "FIRMWARE")),
                          TRY(range(driver, "DRIVER")), TRY(range(hal, "HAL")),
                          TRY(range(toolchain, "TOOLCHAIN"))};
}

const RequiredVersions& current_required_versions() {
  // Never destroyed: threads may still read it while the process exits.
  using Cell = npu_utils::PoisonedOnceCell<const RequiredVersions*, std::string>;
  static npu_utils::NeverDestroyed<Cell> cell;
  const auto& row = cell.get().get_or_init(build_and_select);
  if (!row) npu_utils::invariant_failed(row.error());
  return **row;
}

}  // namespace oskavel_compiler

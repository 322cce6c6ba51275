// The compiled-in table of the component versions each runtime release works
// with (firmware, driver, hardware library, compiler toolchain), built once
// per process, and the row that applies to this runtime.
#pragma once

#include <string_view>

#include "oskavel-compiler/src/versions/semver.h"

namespace oskavel_compiler {

// The runtime's own release version.
inline constexpr std::string_view kRuntimeVersion = "0.10.1";

struct RequiredVersions {
  VersionRange rt;
  VersionRange firmware;
  VersionRange driver;
  VersionRange hal;
  VersionRange toolchain;

  // Parses the five range texts in field order; a text that does not parse
  // is an error naming its field ("invalid FIRMWARE version: ...").
  [[nodiscard]] static npu_utils::Result<RequiredVersions> create(std::string_view rt,
                                                                  std::string_view firmware,
                                                                  std::string_view driver,
                                                                  std::string_view hal,
                                                                  std::string_view toolchain);
};

// The row whose `rt` range holds the runtime version; the same object on
// every call. A table that fails to build stops this call and every later
// one with the same text ("No required versions found" when no row holds
// the runtime version).
const RequiredVersions& current_required_versions();

}  // namespace oskavel_compiler

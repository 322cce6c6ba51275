// Build constants, filled in by the build.
#include "oskavel-rt-core/src/build_info.h"

#include <fmt/format.h>

#include "oskavel-compiler/src/versions/required_versions.h"

#ifndef OSKAVEL_GIT_SHORT_HASH
// Takes effect only when the build has not defined the macro; a definition given there must be a
// quoted string literal, because it is returned as a string_view.
#define OSKAVEL_GIT_SHORT_HASH "000000000"
#endif
#ifndef OSKAVEL_BUILD_TIMESTAMP
#define OSKAVEL_BUILD_TIMESTAMP "1970-01-01T00:00:00Z"
#endif

namespace oskavel_rt_core {

std::string_view runtime_version() {
  return oskavel_compiler::kRuntimeVersion;
}
std::string_view runtime_git_short_hash() {
  // The literal has static storage, so the returned view never dangles.
  return OSKAVEL_GIT_SHORT_HASH;
}
std::string_view runtime_build_timestamp() {
  return OSKAVEL_BUILD_TIMESTAMP;
}

std::string full_version() {
  return fmt::format("RuzevazIV (v{}, rev: {}, built at: {})", runtime_version(),
                     runtime_git_short_hash(), runtime_build_timestamp());
}

}  // namespace oskavel_rt_core

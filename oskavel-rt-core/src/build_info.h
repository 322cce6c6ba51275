// The runtime's build constants: version, source revision (nine hexadecimal
// digits) and build time (RFC 3339, UTC), fixed when the library is
// configured; the Python module shows the same texts.
#pragma once

#include <string>
#include <string_view>

namespace oskavel_rt_core {

std::string_view runtime_version();
std::string_view runtime_git_short_hash();
std::string_view runtime_build_timestamp();
// "RuzevazIV (v0.10.1, rev: 0123456789, built at: 2026-12-17T04:00:00Z)"
std::string full_version();

}  // namespace oskavel_rt_core

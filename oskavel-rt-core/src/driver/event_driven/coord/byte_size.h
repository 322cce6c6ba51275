// Byte sizes in log lines: binary units ("1.5 kiB", "192.0 MiB") for files
// and device memory, decimal units ("1.5 KB") for models given as bytes;
// below one unit the plain count ("900 B").
#pragma once

#include <cstdint>
#include <string>

namespace oskavel_rt_core::driver {

std::string binary_size(std::uint64_t bytes);
std::string decimal_size(std::uint64_t bytes);

}  // namespace oskavel_rt_core::driver

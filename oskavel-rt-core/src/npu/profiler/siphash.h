// SipHash-1-3 (one compression round, three finalisation rounds), the hash
// behind the profiler's stable process ids.
#pragma once

#include <cstdint>
#include <span>

namespace oskavel_rt_core::npu {

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> bytes);

}  // namespace oskavel_rt_core::npu

// The process-wide model number a registration takes (0, 1, 2, ... for every
// accepted registration, failed admissions included).
#pragma once

#include <cstdint>

namespace oskavel_rt_core::driver {

std::uint32_t next_model_number();

}  // namespace oskavel_rt_core::driver

// Capacity for a large buffer that is about to be written whole, asked to
// be backed by transparent huge pages: its first write then faults 2 MiB at
// a time instead of 4 KiB. The pages stay untouched until written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace npu_utils {

// Reserves `bytes` in `v` (empty) and advises huge pages for the whole 2 MiB
// pages inside the reservation; below 4 MiB only reserves.
void reserve_with_huge_pages(std::vector<std::uint8_t>& v, std::size_t bytes);

}  // namespace npu_utils

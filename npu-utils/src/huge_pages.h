// Capacity for a large buffer that is about to be written whole, asked to
// be backed by transparent huge pages: its first write then faults 2 MiB at
// a time instead of 4 KiB. The pages stay untouched until written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace npu_utils {

// Advises huge pages for the whole 2 MiB pages inside [data, data + bytes);
// below 4 MiB nothing.
void advise_huge_pages(void* data, std::size_t bytes);

// Reserves `bytes` in `v` (empty) and advises huge pages for the whole 2 MiB
// pages inside the reservation; below 4 MiB only reserves.
template <typename A>
void reserve_with_huge_pages(std::vector<std::uint8_t, A>& v, std::size_t bytes) {
  v.reserve(bytes);
  advise_huge_pages(v.data(), v.capacity());
}

}  // namespace npu_utils

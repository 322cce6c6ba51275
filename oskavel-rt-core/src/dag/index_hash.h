// Hash maps and sets keyed by tensor or task index. The keys are dense
// program indices, never outside input, so one multiply is hash enough.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

namespace oskavel_rt_core::dag {

struct IndexHash {
  std::size_t operator()(std::uint32_t key) const noexcept {
    return static_cast<std::size_t>(std::uint64_t{key} * 0x517cc1b727220a95ull);
  }
};

template <typename V>
using IndexMap = std::unordered_map<std::uint32_t, V, IndexHash>;
using IndexSet = std::unordered_set<std::uint32_t, IndexHash>;

}  // namespace oskavel_rt_core::dag

// An index set in order, for comparing with expected sets.
#pragma once

#include <cstdint>
#include <set>

#include "oskavel-rt-core/src/dag/index_hash.h"

namespace oskavel_rt_core::testing {

inline std::set<std::uint32_t> sorted(const dag::IndexSet& s) {
  return {s.begin(), s.end()};
}

}  // namespace oskavel_rt_core::testing

// Helpers shared by the array tests: stop texts and iota storage.
#pragma once

#include <numeric>
#include <string>
#include <vector>

#include "npu-utils/src/invariant.h"
#include "npu-utils/tests/stop_text.h"

namespace npu_utils::nd::testing {

using npu_utils::testing::stop_text;

template <typename T = int>
std::vector<T> iota_vec(std::size_t n, T first = T{}) {
  std::vector<T> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

using Sizes = std::vector<std::size_t>;
using SignedStrides = std::vector<std::ptrdiff_t>;

}  // namespace npu_utils::nd::testing

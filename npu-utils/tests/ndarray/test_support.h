// Helpers shared by the array tests: stop texts and iota storage.
#pragma once

#include <numeric>
#include <string>
#include <vector>

#include "npu-utils/src/invariant.h"

namespace npu_utils::nd::testing {

// The text an operation stops with, or "<no stop>".
template <typename F>
std::string stop_text(F&& f) {
  try {
    f();
  } catch (const InvariantViolation& e) {
    return e.text();
  }
  return "<no stop>";
}

template <typename T = int>
std::vector<T> iota_vec(std::size_t n, T first = T{}) {
  std::vector<T> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

using Sizes = std::vector<std::size_t>;
using SignedStrides = std::vector<std::ptrdiff_t>;

}  // namespace npu_utils::nd::testing

// `Border`: the (before, after) pair of one axis that padding and masking
// take, one per axis in axis order, and its printed list form.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace npu_utils::nd {

struct Border {
  std::int64_t before = 0;
  std::int64_t after = 0;

  friend bool operator==(const Border&, const Border&) = default;
};

// "[(0, 3), (1, -2)]".
std::string display_borders(std::span<const Border> borders);

}  // namespace npu_utils::nd

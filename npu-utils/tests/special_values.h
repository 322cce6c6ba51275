// Test constants: the double values a conversion must treat specially.
#pragma once

#include <limits>

namespace npu_utils::test_values {

inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The distance from 1.0 to the next double.
inline constexpr double kEps = std::numeric_limits<double>::epsilon();

}  // namespace npu_utils::test_values

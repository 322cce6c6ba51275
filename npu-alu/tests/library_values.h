// What a run-at-a-time form of a per-value rule makes of bit patterns,
// against the rule itself, bit for bit (NaN payloads included).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include <gtest/gtest.h>

namespace npu_alu::testing {

// `in_place` on the patterns against `library` per value, then on the last
// `lengths` of them (runs that leave partial blocks and vectors).
template <typename InPlace, typename Library>
void expect_library_values(const char* name, const std::vector<std::uint32_t>& patterns,
                           InPlace in_place, Library library,
                           std::initializer_list<std::size_t> lengths) {
  const auto check = [&](const std::vector<std::uint32_t>& of) {
    std::vector<float> values;
    for (const std::uint32_t p : of) values.push_back(std::bit_cast<float>(p));
    in_place(values);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < of.size(); ++i) {
      const float x = std::bit_cast<float>(of[i]);
      const float want = library(x);
      if (std::bit_cast<std::uint32_t>(values[i]) != std::bit_cast<std::uint32_t>(want) &&
          wrong++ < 8)
        ADD_FAILURE() << std::hexfloat << name << "(" << x << "): " << values[i] << ", not "
                      << want;
    }
    EXPECT_EQ(wrong, 0u);
  };
  check(patterns);
  for (const std::size_t length : lengths) {
    SCOPED_TRACE(length);
    check(std::vector<std::uint32_t>(patterns.end() - length, patterns.end()));
  }
}

}  // namespace npu_alu::testing

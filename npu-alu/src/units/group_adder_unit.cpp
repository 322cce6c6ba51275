// Per group: the largest exponent, contributions aligned to it with ties
// away from zero, a 32-bit sum rounded to binary32, and the group's class.
#include "npu-alu/src/units/group_adder_unit.h"

#include <algorithm>

#include "npu-alu/src/units/float_class.h"

namespace npu_alu {

std::array<std::uint32_t, 4> fp32_group_add_model(const std::array<std::uint32_t, 4>& access,
                                                  std::uint32_t group_size) {
  std::array<std::uint32_t, 4> result{};
  if (group_size == 0) return result;
  std::size_t out = 0;
  for (std::size_t start = 0; start < access.size(); start += group_size, ++out) {
    const std::size_t end = std::min<std::size_t>(start + group_size, access.size());
    int emax = 0;
    for (std::size_t i = start; i < end; ++i)
      emax = std::max(emax, static_cast<int>((access[i] >> 23) & 0xFF));
    std::int32_t sum = 0;  // |sum| < 2^28: four terms below 2^26
    units::ClassWord group{};
    for (std::size_t i = start; i < end; ++i) {
      const std::uint32_t v = access[i];
      group = units::fold_class(group, units::classify_f32(v));
      const int exp = static_cast<int>((v >> 23) & 0xFF);
      if (exp == 0) continue;
      const std::int64_t x = std::int64_t{(1 << 23) | static_cast<std::int32_t>(v & 0x7FFFFF)} * 4;
      const int d = emax - exp;
      if (d >= 27) continue;
      sum += static_cast<std::int32_t>(units::align_round((v >> 31) != 0 ? -x : x, d));
    }
    result[out] = group.kind == units::FloatClass::Finite
                      ? units::round_sum_to_f32(sum, emax + 38, 27)
                      : units::special_result(group);
  }
  return result;
}

}  // namespace npu_alu

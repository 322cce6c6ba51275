// Long calculations whose results are each their own (an element, a row)
// cut into parts on the data-parallel pool: one rule for how long a part
// is, whichever kind computes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <ranges>

#include "npu-utils/src/parallel/parallel_for_each.h"

namespace npu_utils {

// The least part by what an element costs: a few arithmetic operations (a
// sum, a magnitude, a copy), or a function of the C library's kind (erf,
// exp, tanh).
inline constexpr std::size_t kCheapPart = 65536;
inline constexpr std::size_t kCostlyPart = 2048;

// `run(first, end)` over `count` elements in parts of whole `unit`s (rows;
// the last part may end short), two parts a thread, none shorter than
// `least` elements (a shorter one costs more to hand to another thread
// than it saves). Under two parts the calling thread runs it all; nothing
// runs for no elements. Each result being its own, the parts change no
// value. A part cannot fail; an invariant stop one throws is thrown again
// from here.
template <typename Run>
void for_each_part(std::size_t count, std::size_t unit, std::size_t least, Run&& run) {
  if (count == 0) return;
  unit = std::max<std::size_t>(1, unit);
  const auto threads = static_cast<std::size_t>(std::max(1, parallel_threads()));
  const std::size_t units = (count + unit - 1) / unit;
  const std::size_t per_part = std::max(
      {std::size_t{1}, (least + unit - 1) / unit, (units + 2 * threads - 1) / (2 * threads)});
  const std::size_t parts = (units + per_part - 1) / per_part;
  if (parts < 2) {
    run(std::size_t{0}, count);
    return;
  }
  (void)parallel_try_for_each(
      std::views::iota(std::size_t{0}, parts), [&](std::size_t k) -> Result<void> {
        run(k * per_part * unit, std::min(count, (k + 1) * per_part * unit));
        return {};
      });
}

}  // namespace npu_utils

// The output length check.
#include "oskavel-rt-core/src/session/output_length.h"

#include <algorithm>

#include <fmt/format.h>

namespace oskavel_rt_core::session {

std::optional<std::string> output_length_error(const DescribedLength& described,
                                               std::uint64_t produced) {
  const std::uint64_t most = std::max(described.size, described.reach);
  if (produced >= described.reach && produced <= most) return std::nullopt;
  const std::string what =
      described.name ? fmt::format("output \"{}\"", *described.name) : std::string("an output");
  if (described.reach == most)
    return fmt::format("{} has {} bytes, but its description has {} bytes", what, produced, most);
  return fmt::format("{} has {} bytes, but its description has {} to {} bytes", what, produced,
                     described.reach, most);
}

}  // namespace oskavel_rt_core::session

// The check of a produced output's byte length against its description,
// made before an output is handed on (to the run's answers, to NumPy): a
// buffer shorter than its layout reaches, or longer than its description,
// is an error naming the output and both sizes, never a shortened or
// wrongly viewed result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace oskavel_rt_core::session {

struct DescribedLength {
  // The output's name, when it has one.
  std::optional<std::string_view> name;
  // The bytes its description gives (a device size may include padding).
  std::uint64_t size = 0;
  // The bytes its layout reaches (at most `size`; 0 without elements).
  std::uint64_t reach = 0;
};

// Nothing when `produced` lies in [reach, size], else the error's text:
// `output "y" has 0 bytes, but its description has 8 bytes`.
std::optional<std::string> output_length_error(const DescribedLength& described,
                                               std::uint64_t produced);

}  // namespace oskavel_rt_core::session

// The output length check: every length outside the described range is an
// error naming the output and both sizes.
#include "oskavel-rt-core/src/session/output_length.h"

#include <gtest/gtest.h>

namespace oskavel_rt_core::session {
namespace {

TEST(OutputLength, EveryWrongLengthIsNamed) {
  struct Case {
    DescribedLength described;
    std::uint64_t produced;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      // Exact: 2 x 3 floats.
      {{"y", 24, 24}, 24, std::nullopt},
      {{"y", 24, 24}, 0, "output \"y\" has 0 bytes, but its description has 24 bytes"},
      {{"y", 24, 24}, 23, "output \"y\" has 23 bytes, but its description has 24 bytes"},
      {{"y", 24, 24}, 25, "output \"y\" has 25 bytes, but its description has 24 bytes"},
      {{"y", 24, 24}, 40, "output \"y\" has 40 bytes, but its description has 24 bytes"},
      // A device size with padding: the exact and the padded length pass.
      {{"z", 64, 24}, 24, std::nullopt},
      {{"z", 64, 24}, 64, std::nullopt},
      {{"z", 64, 24}, 8, "output \"z\" has 8 bytes, but its description has 24 to 64 bytes"},
      {{"z", 64, 24}, 65, "output \"z\" has 65 bytes, but its description has 24 to 64 bytes"},
      // No elements: nothing to reach; more than the description is wrong.
      {{"e", 0, 0}, 0, std::nullopt},
      {{"e", 0, 0}, 8, "output \"e\" has 8 bytes, but its description has 0 bytes"},
      {{std::nullopt, 4, 4}, 1, "an output has 1 bytes, but its description has 4 bytes"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(output_length_error(c.described, c.produced), c.error)
        << c.described.size << " " << c.described.reach << " " << c.produced;
  }
}

}  // namespace
}  // namespace oskavel_rt_core::session

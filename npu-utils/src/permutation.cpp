// Permutation: the validity test and the error reports of its constructors.
#include "npu-utils/src/permutation.h"

#include <algorithm>

namespace npu_utils::permutation_detail {

bool is_permutation(std::span<const std::size_t> positions) {
  // Sorts a copy, since the caller keeps the original order as its result.
  std::vector<std::size_t> sorted(positions.begin(), positions.end());
  std::ranges::sort(sorted);
  std::size_t expected = 0;
  for (std::size_t p : sorted) {
    // A duplicate or a gap breaks the count: 0, 1, 1 fails at the second 1, where 2 is expected.
    // An empty list passes.
    if (p != expected) return false;
    ++expected;
  }
  return true;
}

Error incompatible_sequences() {
  return Error("incompatible sequences");
}

Error invalid_permutation() {
  return Error("invalid permutation");
}

// Reached once the positions have passed is_permutation: `from` = a, b with `to` = a gives counts
// 2 and 1.
Error different_length(std::size_t from_count, std::size_t permutation_len) {
  return Error::format(
      "different length of sequences: from.into_iter().count() ({}) != permutation.len() ({})",
      from_count, permutation_len);
}

}  // namespace npu_utils::permutation_detail

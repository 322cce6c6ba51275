// The element offsets of an index space of a rank known at compile time,
// produced one at a time in row-major order (last axis fastest): the sum of
// index x stride, with wrapping unsigned arithmetic. Sizes, strides and the
// index live in fixed storage, so the walk allocates nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "npu-utils/src/invariant.h"

namespace npu_utils::nd {

// The ranks a fixed-rank walk is made for; larger ranks take the general walk.
inline constexpr std::size_t kMaxFixedRank = 12;

template <std::size_t N>
class FixedRankOffsets {
  static_assert(N <= kMaxFixedRank);

 public:
  FixedRankOffsets(std::span<const std::uint64_t> dims, std::span<const std::uint64_t> strides) {
    NPU_ASSERT(dims.size() == N && strides.size() == N);
    for (std::size_t a = 0; a < N; ++a) {
      dims_[a] = dims[a];
      strides_[a] = strides[a];
    }
  }

  // The offset of the current index, then the index one step on; nothing
  // once the first axis has wrapped. An axis of size 0 does not end the walk
  // by itself, so a creator does not start one over an empty space.
  std::optional<std::uint64_t> next() {
    if (done_) return std::nullopt;
    std::uint64_t offset = 0;
    for (std::size_t a = 0; a < N; ++a) offset += index_[a] * strides_[a];
    std::size_t a = N;
    for (; a > 0; --a) {
      if (++index_[a - 1] < dims_[a - 1]) break;
      index_[a - 1] = 0;
    }
    if (a == 0) done_ = true;
    return offset;
  }

 private:
  std::array<std::uint64_t, N> dims_{};
  std::array<std::uint64_t, N> strides_{};
  std::array<std::uint64_t, N> index_{};
  bool done_ = false;
};

}  // namespace npu_utils::nd

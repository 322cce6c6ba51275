// The strided accumulate loops.
#include "npu-alu/src/kernels/accumulate.h"

#include <bit>
#include <cmath>

#include "npu-alu/src/float_conversion.h"
#include "npu-utils/src/ndarray/fixed_rank_offsets.h"

namespace npu_alu {

namespace {

npu_utils::Result<std::size_t> checked(std::int64_t offset, std::size_t len) {
  if (offset < 0 || static_cast<std::uint64_t>(offset) >= len)
    return npu_utils::fail("index out of bounds: the len is {} but the index is {}", len,
                           static_cast<std::uint64_t>(offset));
  return static_cast<std::size_t>(offset);
}

template <typename T, typename Combine>
npu_utils::Result<void> fold(std::span<const T> source, std::span<T> destination,
                             npu_utils::nd::StridedOffsets& walk, Combine combine) {
  for (const T& x : source) {
    const auto offset = walk.next();
    if (!offset) break;
    const std::size_t o = TRY(checked(*offset, destination.size()));
    destination[o] = combine(destination[o], x);
  }
  return {};
}

}  // namespace

float accumulate_max_f32(float destination, float source, ArchitectureKind kind) {
  const float a = canonicalize_f32(destination, kind);
  const float b = canonicalize_f32(source, kind);
  if (a > b) return a;
  if (b > a) return b;
  if (std::isnan(a) || std::isnan(b)) return a + b;
  // Equal: the source, but +0 wins against -0 either way.
  return (a == 0.0f && !std::signbit(a)) ? a : b;
}

npu_utils::Result<void> accumulate_max(std::span<const float> source, std::span<float> destination,
                                       npu_utils::nd::StridedOffsets walk, ArchitectureKind kind) {
  return fold(source, destination, walk,
              [kind](float a, float b) { return accumulate_max_f32(a, b, kind); });
}

npu_utils::Result<void> accumulate_sum(std::span<const float> source, std::span<float> destination,
                                       npu_utils::nd::StridedOffsets walk, ArchitectureKind kind) {
  return fold(source, destination, walk,
              [kind](float a, float b) { return canonicalize_f32(a + b, kind); });
}

npu_utils::Result<void> accumulate_sum(std::span<const std::int32_t> source,
                                       std::span<std::int32_t> destination,
                                       npu_utils::nd::StridedOffsets walk) {
  return fold(source, destination, walk, [](std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
  });
}

template <std::size_t N>
npu_utils::Result<void> accumulate_max(std::span<const float> source, std::span<float> destination,
                                       const std::array<std::uint64_t, N>& sizes,
                                       const std::array<std::int64_t, N>& strides,
                                       ArchitectureKind kind) {
  // A space with an empty axis holds no index: the walk is not started.
  for (const std::uint64_t s : sizes)
    if (s == 0) return {};
  std::array<std::uint64_t, N> wrapped{};
  for (std::size_t a = 0; a < N; ++a) wrapped[a] = static_cast<std::uint64_t>(strides[a]);
  npu_utils::nd::FixedRankOffsets<N> walk(sizes, wrapped);
  for (const float x : source) {
    const auto offset = walk.next();
    if (!offset) break;
    const std::size_t o = TRY(checked(static_cast<std::int64_t>(*offset), destination.size()));
    destination[o] = accumulate_max_f32(destination[o], x, kind);
  }
  return {};
}

#define NPU_ACCUMULATE_RANK(N)                                                       \
  template npu_utils::Result<void> accumulate_max<N>(                                \
      std::span<const float>, std::span<float>, const std::array<std::uint64_t, N>&, \
      const std::array<std::int64_t, N>&, ArchitectureKind);
NPU_ACCUMULATE_RANK(0)
NPU_ACCUMULATE_RANK(1)
NPU_ACCUMULATE_RANK(2)
NPU_ACCUMULATE_RANK(3)
NPU_ACCUMULATE_RANK(4)
NPU_ACCUMULATE_RANK(5)
NPU_ACCUMULATE_RANK(6)
NPU_ACCUMULATE_RANK(7)
NPU_ACCUMULATE_RANK(8)
NPU_ACCUMULATE_RANK(9)
NPU_ACCUMULATE_RANK(10)
NPU_ACCUMULATE_RANK(11)
NPU_ACCUMULATE_RANK(12)
#undef NPU_ACCUMULATE_RANK

}  // namespace npu_alu

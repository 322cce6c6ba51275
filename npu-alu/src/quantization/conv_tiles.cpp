// Filter packing and the position-by-channel tiles of the proven-safe
// convolution path. The scalar tile is the reference; the AVX2 tile sums the
// same pairs with vpmaddwd and is chosen at run time.
#include "npu-alu/src/quantization/conv_tiles.h"

#include <algorithm>
#include <cstring>

#include "npu-alu/src/quantization/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define OSKAVEL_CONV_TILES_X86 1
#endif

namespace npu_alu::conv_detail {

// The initialisers build on one another, so the members must stay declared in this order: pairs_,
// blocks_, block_size_, data_. With 20 outputs per group, 9 taps and depth 3 there are 2 pairs, 2
// blocks and 9 x 2 x 16 x 2 = 576 values per block. The zero fill of data_ supplies all padding,
// as the loops write only real weights.
PackedFilter::PackedFilter(std::span<const std::int16_t> weights, std::size_t groups,
                           std::size_t group_outputs, std::size_t taps, std::size_t depth)
    : pairs_((depth + 1) / 2),
      blocks_((group_outputs + kTileChannels - 1) / kTileChannels),
      block_size_(taps * pairs_ * kTileChannels * 2),
      data_(groups * blocks_ * block_size_, 0) {
  const std::size_t terms = taps * depth;
  for (std::size_t g = 0; g < groups; ++g)
    for (std::size_t b = 0; b < blocks_; ++b) {
      std::int16_t* dst = data_.data() + (g * blocks_ + b) * block_size_;
      const std::size_t first = b * kTileChannels;
      // With 20 outputs the second block has first 16 and count 4, so its channels 4 to 15 stay
      // zero.
      const std::size_t count = std::min(kTileChannels, group_outputs - first);
      for (std::size_t t = 0; t < taps; ++t)
        for (std::size_t p = 0; p < pairs_; ++p, dst += kTileChannels * 2)
          for (std::size_t j = 0; j < count; ++j) {
            // Rows are indexed over all groups, each terms values long. The copy turns them round
            // so that the channels of one pair lie side by side.
            const std::int16_t* row = weights.data() + (g * group_outputs + first + j) * terms;
            dst[2 * j] = row[t * depth + 2 * p];
            // For an odd depth the last pair has no second value. Reading it anyway would take the
            // next tap's first weight, or run past the end of the weights on the last row. The
            // zero left here cancels whatever the input holds in that place.
            if (2 * p + 1 < depth) dst[2 * j + 1] = row[t * depth + 2 * p + 1];
          }
    }
}

namespace {

void multiply_tile_scalar(std::size_t positions, const std::int16_t* const* rows,
                          std::span<const std::size_t> tap_offsets, std::size_t pairs,
                          const std::int16_t* block, std::int32_t* tile) {
  // The whole tile is cleared, so rows from positions upwards end as zeros. The AVX2 tile leaves
  // those rows unwritten, so a caller can rely only on the first positions rows.
  std::fill_n(tile, kTilePositions * kTileChannels, 0);
  // block is never reset between taps: it moves on by one pair of all channels per step, which
  // must match the tap-then-pair order in which PackedFilter wrote it.
  for (const std::size_t offset : tap_offsets)
    for (std::size_t p = 0; p < pairs; ++p, block += kTileChannels * 2)
      for (std::size_t m = 0; m < positions; ++m) {
        // x1 is read even for the padded pair of an odd depth, hence the need for 2 x pairs
        // readable values per run.
        const std::int32_t x0 = rows[m][offset + 2 * p], x1 = rows[m][offset + 2 * p + 1];
        for (std::size_t j = 0; j < kTileChannels; ++j)
          tile[m * kTileChannels + j] += x0 * block[2 * j] + x1 * block[2 * j + 1];
      }
}

#ifdef OSKAVEL_CONV_TILES_X86

// M positions x 16 channels in 2M accumulators; each step broadcasts one
// pair of a position against a pair of every channel (vpmaddwd: a pair of
// 16-bit products summed exactly while no operand is -32768).
template <std::size_t M>
__attribute__((target("avx2"))) void multiply_tile_avx2(const std::int16_t* const* rows,
                                                        std::span<const std::size_t> tap_offsets,
                                                        std::size_t pairs,
                                                        const std::int16_t* block,
                                                        std::int32_t* tile) {
  // At M = 6 this is 12 accumulators, which with w0, w1, x and one product comes to the 16 vector
  // registers of x86-64.
  __m256i acc[M][2];
  for (auto& a : acc) a[0] = a[1] = _mm256_setzero_si256();
  for (const std::size_t offset : tap_offsets) {
    const std::int16_t* at[M];
    for (std::size_t m = 0; m < M; ++m) at[m] = rows[m] + offset;
    for (std::size_t p = 0; p < pairs; ++p, block += kTileChannels * 2) {
      const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
      // Sixteen 16-bit values are the pairs of 8 channels, so w0 covers channels 0 to 7 and w1
      // channels 8 to 15.
      const __m256i w1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 16));
      for (std::size_t m = 0; m < M; ++m) {
        std::int32_t pair;
        // Two neighbouring inputs are moved as one 32-bit unit. memcpy does this without alignment
        // or aliasing demands on the row pointer.
        std::memcpy(&pair, at[m] + 2 * p, sizeof pair);
        const __m256i x = _mm256_set1_epi32(pair);
        // An input pair (3, -2) against weights (10, 4) adds 30 - 8 = 22 to that channel's lane.
        acc[m][0] = _mm256_add_epi32(acc[m][0], _mm256_madd_epi16(x, w0));
        acc[m][1] = _mm256_add_epi32(acc[m][1], _mm256_madd_epi16(x, w1));
      }
    }
  }
  // Lane j already belongs to channel j, so the sums are stored without a shuffle.
  for (std::size_t m = 0; m < M; ++m) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(tile + m * kTileChannels), acc[m][0]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(tile + m * kTileChannels + 8), acc[m][1]);
  }
}

#endif

}  // namespace

void multiply_tile(std::size_t positions, const std::int16_t* const* rows,
                   std::span<const std::size_t> tap_offsets, std::size_t pairs,
                   const std::int16_t* block, std::int32_t* tile) {
#ifdef OSKAVEL_CONV_TILES_X86
  // The cases below and the two 8-lane halves of the AVX2 tile are written for exactly these
  // sizes; changing either constant means reworking both.
  static_assert(kTilePositions == 6 && kTileChannels == 16);
  // The AVX2 instantiations may run only behind this test, as their instructions fault on a
  // processor without them.
  if (has_avx2()) {
    switch (positions) {
      case 6:
        return multiply_tile_avx2<6>(rows, tap_offsets, pairs, block, tile);
      case 5:
        return multiply_tile_avx2<5>(rows, tap_offsets, pairs, block, tile);
      case 4:
        return multiply_tile_avx2<4>(rows, tap_offsets, pairs, block, tile);
      case 3:
        return multiply_tile_avx2<3>(rows, tap_offsets, pairs, block, tile);
      case 2:
        return multiply_tile_avx2<2>(rows, tap_offsets, pairs, block, tile);
      case 1:
        return multiply_tile_avx2<1>(rows, tap_offsets, pairs, block, tile);
      // Zero positions falls through to the scalar tile, which then only clears the output.
      default:
        break;
    }
  }
#endif
  multiply_tile_scalar(positions, rows, tap_offsets, pairs, block, tile);
}

}  // namespace npu_alu::conv_detail

#undef OSKAVEL_CONV_TILES_X86

// Depthwise filter packing and the row kernel of the proven-safe depthwise
// path. The scalar row is the reference; the AVX2 row interleaves two taps'
// inputs and sums each channel's pair with vpmaddwd, chosen at run time.
#include "npu-alu/src/quantization/depthwise_rows.h"

#include "npu-alu/src/quantization/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define OSKAVEL_DEPTHWISE_X86 1
#endif

namespace npu_alu::conv_detail {

// Blocks round up, so 20 channels take 2 blocks and the last 12 channel places keep the zeros
// data_ starts with, as does the second half of an odd last tap. taps_ and blocks_ are declared
// before data_, so both are set when pairs() and the size of data_ are worked out.
PackedDepthwiseFilter::PackedDepthwiseFilter(std::span<const std::int16_t> weights,
                                             std::size_t channels, std::size_t taps)
    : taps_(taps),
      blocks_((channels + kDepthwiseBlock - 1) / kDepthwiseBlock),
      data_(blocks_ * pairs() * kDepthwiseBlock * 2, 0) {
  for (std::size_t c = 0; c < channels; ++c)
    for (std::size_t t = 0; t < taps; ++t) {
      const std::size_t b = c / kDepthwiseBlock, p = t / 2;
      // With 3 taps (2 pairs), channel 21 at tap 1 goes to block 1, pair 0, as channel 5 of its
      // block. Its slot is 16 + 0 + 2 + 1 = 19, so the index is (1 x 2 + 0) x 32 + 19 = 83.
      data_[(b * pairs() + p) * kDepthwiseBlock * 2 + depthwise_slot(c % kDepthwiseBlock, t % 2)] =
          weights[c * taps + t];
    }
}

namespace {

void depthwise_row_scalar(std::span<const std::int16_t* const> tap_rows, std::size_t step,
                          std::size_t count, const PackedDepthwiseFilter& filter,
                          std::int32_t* sums, std::size_t sums_stride) {
  // Counts the padding channels of the last block too, so both rows write 16 x blocks sums per
  // pixel. The room behind each pixel in sums must allow for that.
  const std::size_t channels = filter.blocks() * kDepthwiseBlock;
  for (std::size_t k = 0; k < count; ++k)
    for (std::size_t c = 0; c < channels; ++c) {
      const std::int16_t* w = filter.block(c / kDepthwiseBlock);
      std::int32_t sum = 0;
      for (std::size_t t = 0; t < tap_rows.size(); ++t)
        sum += std::int32_t{tap_rows[t][k * step + c]} *
               w[(t / 2) * kDepthwiseBlock * 2 + depthwise_slot(c % kDepthwiseBlock, t % 2)];
      sums[k * sums_stride + c] = sum;
    }
}

#ifdef OSKAVEL_DEPTHWISE_X86

__attribute__((target("avx2"))) void depthwise_row_avx2(
    std::span<const std::int16_t* const> tap_rows, std::size_t step, std::size_t count,
    const PackedDepthwiseFilter& filter, std::int32_t* sums, std::size_t sums_stride) {
  const std::size_t taps = tap_rows.size(), pairs = filter.pairs();
  for (std::size_t k = 0; k < count; ++k)
    for (std::size_t b = 0; b < filter.blocks(); ++b) {
      // First input channel of this block at pixel k. The loads below read 16 values from here,
      // even where fewer channels are in use.
      const std::size_t at = k * step + b * kDepthwiseBlock;
      const std::int16_t* w = filter.block(b);
      __m256i low = _mm256_setzero_si256(), high = _mm256_setzero_si256();
      for (std::size_t p = 0; p < pairs; ++p, w += kDepthwiseBlock * 2) {
        const __m256i x0 =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tap_rows[2 * p] + at));
        // An odd last tap pairs with itself against zero weights.
        const std::int16_t* second = tap_rows[2 * p + 1 < taps ? 2 * p + 1 : 2 * p];
        const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(second + at));
        const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w));
        const __m256i w1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 16));
        // The unpack alternates x0 and x1 within each 128-bit half, which yields channels 0-3 and
        // 8-11 here and 4-7 and 12-15 below. vpmaddwd then forms x0 x w0 + x1 x w1 per channel in
        // 32 bits, which is why the weights are packed in that split order.
        low = _mm256_add_epi32(low, _mm256_madd_epi16(_mm256_unpacklo_epi16(x0, x1), w0));
        high = _mm256_add_epi32(high, _mm256_madd_epi16(_mm256_unpackhi_epi16(x0, x1), w1));
      }
      // low holds channels 0-3 | 8-11, high 4-7 | 12-15.
      std::int32_t* dst = sums + k * sums_stride + b * kDepthwiseBlock;
      // Selector 0x20 joins the lower halves of low and high into channels 0-7, and 0x31 below
      // joins the upper halves into 8-15, so the sums leave in plain channel order.
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst),
                          _mm256_permute2x128_si256(low, high, 0x20));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 8),
                          _mm256_permute2x128_si256(low, high, 0x31));
    }
}

#endif

}  // namespace

void depthwise_row(std::span<const std::int16_t* const> tap_rows, std::size_t step,
                   std::size_t count, const PackedDepthwiseFilter& filter, std::int32_t* sums,
                   std::size_t sums_stride) {
#ifdef OSKAVEL_DEPTHWISE_X86
  // The AVX2 row is compiled for its own target, so it may run only after this check of the host.
  if (has_avx2()) return depthwise_row_avx2(tap_rows, step, count, filter, sums, sums_stride);
#endif
  depthwise_row_scalar(tap_rows, step, count, filter, sums, sums_stride);
}

}  // namespace npu_alu::conv_detail

#undef OSKAVEL_DEPTHWISE_X86

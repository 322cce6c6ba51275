// What the quantised convolutions share: their 8-bit operands as offset
// i32 values, the per-channel requantisation lists, the checked and the
// proven-safe accumulation, and the requantise-and-clamp of one accumulator.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "npu-alu/src/fixed_point.h"
#include "npu-alu/src/quantization/operand_maps.h"
#include "npu-alu/src/requant_params.h"
#include "npu-alu/src/wrapping.h"
#include "npu-utils/src/error.h"
#include "npu-utils/src/ndarray/row_major_vec.h"
#include "npu-utils/src/ndarray/storage.h"
#include "npu-utils/src/ndarray/view.h"

namespace npu_alu::conv_detail {

// The plain path's operands in row-major order (its index arithmetic reads
// them so): the input minus the input zero point, and the filter widened with
// each output channel's zero point taken off its [channel, ...] slice.
template <typename T>
npu_utils::nd::Storage<std::int32_t> input_minus_zero_point(npu_utils::nd::View<T> input,
                                                            std::int32_t zero_point) {
  return npu_utils::nd::into_row_major_vec(subtract_zero_point(input, zero_point));
}
// `channel_axis` is the filter's axis of output channels; `channels` of them
// are taken, each with its entry of `zero_points`.
template <typename T>
npu_utils::Result<npu_utils::nd::Storage<std::int32_t>> filter_minus_channel_zero_points(
    npu_utils::nd::View<T> filter, std::size_t channel_axis, std::size_t channels,
    std::span<const std::int32_t> zero_points) {
  const npu_utils::nd::Array<std::int32_t> wide = widen_to_i32(filter);
  npu_utils::nd::Storage<std::int32_t> out;
  out.reserve(wide.len() / std::max<std::size_t>(filter.shape()[channel_axis], 1) * channels);
  for (std::size_t c = 0; c < channels; ++c) {
    const npu_utils::nd::Storage<std::int32_t> slice = npu_utils::nd::into_row_major_vec(
        TRY(subtract_channel_zero_point(wide.view().index_axis(channel_axis, c), zero_points, c)));
    out.insert(out.end(), slice.begin(), slice.end());
  }
  return out;
}

// The values of `v` as one contiguous row-major run (copied into `copy` only
// when the view is not laid out that way).
template <typename T>
std::span<const T> contiguous(npu_utils::nd::View<T> v, std::vector<T>& copy) {
  if (const auto span = v.as_contiguous_span(); span && v.is_standard_layout()) return *span;
  copy = npu_utils::nd::to_row_major_vec(v);
  return copy;
}

// The smallest and largest of `values` (0, 0 when empty).
std::pair<std::int32_t, std::int32_t> value_range(std::span<const std::uint8_t> values);
std::pair<std::int32_t, std::int32_t> value_range(std::span<const std::int8_t> values);

// The largest |v - offset| over `values`, exact in 64 bits.
template <typename T>
std::int64_t max_distance(std::span<const T> values, std::int64_t offset) {
  if (values.empty()) return 0;
  const auto [lo, hi] = value_range(values);
  return std::max(std::abs(lo - offset), std::abs(hi - offset));
}

// Operands minus their offset fit 16 bits for the plain path's pair
// products when this is their largest magnitude: -32768 is left out, so no
// pair of products can reach 2^31.
inline constexpr std::int64_t kMaxI16Operand = 32767;

// out[i] = in[i] - offset; the caller has checked every difference fits 16
// bits (the offset itself need not).
void widen_to_i16(std::span<const std::uint8_t> in, std::int32_t offset, std::int16_t* out);
void widen_to_i16(std::span<const std::int8_t> in, std::int32_t offset, std::int16_t* out);

// The requantisation of `count` channels: the record's lists as they are when
// `multiplier` holds exactly `count` entries, otherwise `count` copies of each
// list's first entry. Lists too short for that are an error.
struct ChannelRequant {
  std::vector<std::int32_t> multiplier;
  std::vector<std::int8_t> left_shift;
  std::vector<std::int32_t> filter_offsets;
  std::int32_t output_offset = 0;
};
npu_utils::Result<ChannelRequant> channel_requant(const ConvRequantParams& params,
                                                  std::size_t count);

// The bias entries of `count` channels, or an error when the bias is shorter.
npu_utils::Result<std::vector<std::int32_t>> channel_bias(npu_utils::nd::View<std::int32_t> bias,
                                                          std::size_t count);

// The stored value: requantised, offset without wrap-around, clamped to T.
template <typename T>
constexpr T clamp_to(std::int32_t q) {
  constexpr std::int32_t lo = std::numeric_limits<T>::min();
  constexpr std::int32_t hi = std::numeric_limits<T>::max();
  return static_cast<T>(q < lo ? lo : (q > hi ? hi : q));
}
inline std::int32_t requantize(const ChannelRequant& r, std::size_t oc, std::int32_t acc) {
  return add_offset_saturating(
      multiply_by_quantized_multiplier(acc, r.multiplier[oc], r.left_shift[oc]), r.output_offset);
}

// bias + sum of window[i] x weights[i] in index order, each product wrapping
// and each partial sum checked; false when a partial sum leaves i32.
inline bool checked_dot(std::int32_t bias, std::span<const std::int32_t> window,
                        std::span<const std::int32_t> weights, std::int32_t& acc) {
  acc = bias;
  for (std::size_t i = 0; i < window.size(); ++i)
    if (__builtin_add_overflow(acc, wrapping_mul(window[i], weights[i]), &acc)) return false;
  return true;
}

// The largest magnitude among `values` (as a 64-bit value).
std::int64_t max_magnitude(std::span<const std::int32_t> values);

// True when |bias| + terms x max_x x max_w stays within i32: then no partial
// sum of any order leaves the range and no product wraps, so any
// accumulation order and width gives the checked result.
bool sum_cannot_overflow(std::int32_t bias, std::size_t terms, std::int64_t max_x,
                         std::int64_t max_w);

// Plain dot products for the proven-safe path (vectorised).
std::int32_t dot_i32(const std::int32_t* a, const std::int32_t* b, std::size_t n);
// out[i] = clamp_to<T>(add_offset_saturating(
// multiply_by_quantized_multiplier(values[i], multipliers[i], shifts[i]),
// offset)): the channels rescaled by the per-channel row form.
void requantize_row(const std::int32_t* values, const std::int32_t* multipliers,
                    const std::int8_t* shifts, std::int32_t offset, std::uint8_t* out,
                    std::size_t n);
void requantize_row(const std::int32_t* values, const std::int32_t* multipliers,
                    const std::int8_t* shifts, std::int32_t offset, std::int8_t* out,
                    std::size_t n);
// requantize_row over `rows` rows of n values with the same channel lists,
// row r's values at values + r x stride and its results at out + r x stride.
void requantize_rows(const std::int32_t* values, std::size_t rows, std::size_t stride,
                     const std::int32_t* multipliers, const std::int8_t* shifts,
                     std::int32_t offset, std::uint8_t* out, std::size_t n);
void requantize_rows(const std::int32_t* values, std::size_t rows, std::size_t stride,
                     const std::int32_t* multipliers, const std::int8_t* shifts,
                     std::int32_t offset, std::int8_t* out, std::size_t n);
// acc[i] += a[i] x b[i] for i < n.
void multiply_add_i32(std::int32_t* acc, const std::int32_t* a, const std::int32_t* b,
                      std::size_t n);

}  // namespace npu_alu::conv_detail

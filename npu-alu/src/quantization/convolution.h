// The quantised 2-D and N-dimensional grouped convolutions over channels-last
// 8-bit arrays: offsets removed in i32, checked i32 accumulation from the
// bias, per-output-channel requantisation and clamping. No padding inside.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "npu-alu/src/requant_params.h"
#include "npu-utils/src/error.h"
#include "npu-utils/src/ndarray/array.h"
#include "npu-utils/src/ndarray/view.h"

namespace npu_alu {

// Input [N, H, W, C] or [H, W, C], filter [OC, KH, KW, C / groups], bias of
// at least OC entries. Returns [N, OH, OW, OC] (or [OH, OW, OC]) of T.
// Output elements are computed n, oh, ow, oc with oc fastest; the first
// running sum that leaves i32 fails with "overflow occurred during
// accumulation, bias: {}". Emits the window and result trace records.
// T is std::uint8_t or std::int8_t.
template <typename T>
[[nodiscard]] npu_utils::Result<npu_utils::nd::Array<T>> quantized_conv2d(
    const ConvRequantParams& params, npu_utils::nd::View<T> input, npu_utils::nd::View<T> filter,
    npu_utils::nd::View<std::int32_t> bias, std::array<std::size_t, 2> stride,
    std::array<std::size_t, 2> dilation, std::size_t groups);

// quantized_conv2d with its filter side (requantisation lists, bias, the
// filter widened and packed) made once for any number of inputs, as the
// slices of one partitioned convolution are: run() gives quantized_conv2d's
// result and errors for each input. Copies share one read-only state, so
// several threads may run one at once.
template <typename T>
class PreparedQuantizedConv2d {
 public:
  // The filter is copied; errors as quantized_conv2d gives them for the
  // filter, bias and record.
  [[nodiscard]] static npu_utils::Result<PreparedQuantizedConv2d> create(
      const ConvRequantParams& params, npu_utils::nd::View<T> filter,
      npu_utils::nd::View<std::int32_t> bias, std::array<std::size_t, 2> stride,
      std::array<std::size_t, 2> dilation, std::size_t groups);

  // `slice` is the record of this input's slice: a copy of the one the
  // kernel was made from with its slice_index set (with_slice_index). Only
  // that index, which the traces print, is read from it.
  [[nodiscard]] npu_utils::Result<npu_utils::nd::Array<T>> run(
      npu_utils::nd::View<T> input, const ConvRequantParams& slice) const;

 private:
  struct State;
  std::shared_ptr<const State> state_;
};

// Input [N, s_1 .. s_d, C], weight [O, k_1 .. k_d, C / groups], any d >= 0.
// Output elements are computed n, group, oc, position (row-major); channels
// beyond groups x (O / groups) stay 0.
template <typename T>
[[nodiscard]] npu_utils::Result<npu_utils::nd::Array<T>> quantized_grouped_conv(
    const ConvRequantParams& params, npu_utils::nd::View<T> input, npu_utils::nd::View<T> weight,
    npu_utils::nd::View<std::int32_t> bias, std::span<const std::size_t> strides,
    std::span<const std::size_t> dilations, std::size_t groups);

}  // namespace npu_alu

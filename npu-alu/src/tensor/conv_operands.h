// Preparing convolution operands on the host: padding or cropping of height
// and width, zero-point dilation, mirroring, and the gathers of dilation and
// image-to-column. Arrays are [N, H, W, C] unless stated. The gather and the
// padding serve elements of 1, 2, 4 and 8 bytes; the rest 8-bit elements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "npu-utils/src/error.h"
#include "npu-utils/src/ndarray/array.h"
#include "npu-utils/src/ndarray/view.h"

namespace npu_alu {

// Output [N, H', W', C] with H' = fh x (H - 1) + 1 and W' likewise: input
// values at multiples of the factors, the fill elsewhere (entry 0 of a
// one-entry list, else entry n). Factors 0, an empty input plane, or a fill
// list of neither 1 nor N entries are errors.
template <typename T>
[[nodiscard]] npu_utils::Result<npu_utils::nd::Array<T>> dilation_gather(
    npu_utils::nd::View<T> input, std::size_t factor_h, std::size_t factor_w,
    std::span<const T> fill);

// [A, B, H, W] to [A, B, KH, KW, OH, OW]: output (a, b, kh, kw, oh, ow) holds
// input[a, b, oh x sh + kh x dh, ow x sw + kw x dw]. Windows that leave the
// input are an error.
struct ImageToColumn {
  std::size_t kernel_h = 1, kernel_w = 1;
  std::size_t stride_h = 1, stride_w = 1;
  std::size_t dilation_h = 1, dilation_w = 1;
  std::size_t output_h = 0, output_w = 0;
};
template <typename T>
[[nodiscard]] npu_utils::Result<npu_utils::nd::Array<T>> image_to_column_gather(
    npu_utils::nd::View<T> input, const ImageToColumn& geometry);

// Height and width padded by signed amounts (negative ones crop) with `fill`.
// Fails with "expected positive padded height but got {}" (then width).
template <typename T>
[[nodiscard]] npu_utils::Result<npu_utils::nd::Array<T>> pad_height_width(
    npu_utils::nd::View<T> input, std::int64_t top, std::int64_t bottom, std::int64_t left,
    std::int64_t right, T fill);

// Factors (1, 1) copy; otherwise the dilation above, with the errors
// "per-channel or per-layer quantization" for a fill list of neither 1 nor N
// entries and "expected positive dilated height but got {}" (then width).
template <typename T>
[[nodiscard]] npu_utils::Result<npu_utils::nd::Array<T>> dilate_height_width(
    npu_utils::nd::View<T> input, std::size_t factor_h, std::size_t factor_w,
    std::span<const T> fill);

// output[n, y, x, c] = input[n, H - 1 - y, W - 1 - x, c], row-major.
template <typename T>
npu_utils::nd::Array<T> flip_height_width(npu_utils::nd::View<T> input);

}  // namespace npu_alu

// Convolutions over two spatial axes whose groups hold few input channels
// each (a depthwise one holds one): a group's channels are laid out once as
// padded planes (a strided window's columns split by phase, so that the
// columns of adjacent outputs adjoin), and each output row is computed
// across its positions in vector lanes with the taps' weights broadcast.
// No window is gathered. Each lane adds its terms in the reference order:
// the bias, then the taps row-major, then the group's channels, each product
// and sum rounded on its own (no fused multiply-add); the padding's values
// are terms like any other. Tasks on the data-parallel pool compute whole
// output rows, so the bytes do not depend on the thread count.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "npu-alu/src/requant_params.h"
#include "npu-utils/src/error.h"
#include "npu-utils/src/ndarray/array.h"
#include "npu-utils/src/ndarray/view.h"

namespace npu_alu::alu {

// The largest group depth the planes serve; deeper groups reuse each load
// across several output channels in the matrix products' tiles.
inline constexpr std::size_t kPlaneGroupDepth = 8;

// A window over an unpadded input: padding before and after, strides and
// dilations per spatial axis (height, width), and the group count.
struct PlaneWindow {
  std::array<std::size_t, 2> pad_begin{}, pad_end{}, stride{1, 1}, dilation{1, 1};
  std::size_t groups = 1;
};

// Whether the planes serve a convolution of input [N, H, W, C] and filter
// [C_out, KH, KW, C / groups]: two spatial axes, several groups of at most
// kPlaneGroupDepth channels that divide C and C_out.
bool planes_serve(std::span<const std::size_t> input_shape,
                  std::span<const std::size_t> filter_shape, std::size_t groups);

// The f32 convolution of `input` [N, H, W, C] (any strides, padded here with
// zeros by `window`) with `weight` [C_out, KH, KW, C / groups] (any strides)
// and C_out `bias` values: element (n, oh, ow, oc) written at out + n x
// out_strides[0] + oh x out_strides[1] + ow x out_strides[2] + oc x
// out_strides[3]. The caller has checked the operands (planes_serve, output
// sizes of at least one) as conv_nd does. `lanes`: 8 keeps to vectors of
// eight lanes, 0 takes the widest the processor runs (the same bytes).
void plane_conv_into(npu_utils::nd::View<float> input, npu_utils::nd::View<float> weight,
                     std::span<const float> bias, const PlaneWindow& window, float* out,
                     std::array<std::ptrdiff_t, 4> out_strides, std::size_t lanes = 0);

// quantized_grouped_conv of `input` [N, H, W, C] padded by `window` with
// `fill`, as [N, C_out, OH, OW] (channels first): the same sums and
// requantisation, the same errors for output sizes, requantisation lists
// and bias. Nothing when a running sum might leave i32 or the result is
// empty: the checked route gives its bytes or errors then.
template <typename T>
[[nodiscard]] npu_utils::Result<std::optional<npu_utils::nd::Array<T>>> quantized_plane_conv(
    const ConvRequantParams& params, npu_utils::nd::View<T> input, T fill,
    npu_utils::nd::View<T> weight, npu_utils::nd::View<std::int32_t> bias,
    const PlaneWindow& window, std::size_t lanes = 0);

}  // namespace npu_alu::alu

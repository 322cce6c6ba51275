// Debug trace records of the quantised convolutions: per output element a
// window record (what was read) and a result record (what was produced), each
// in its own "conv_calc" span. Nothing is formatted unless debug is enabled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace npu_alu {

inline constexpr const char* kConvTraceTarget = "ziv_ide::quantization::convolution";

// The paired operands of one dot product, walked together: item i is
// "(x,y), " in upper-case hexadecimal of the 32-bit patterns, preceded by
// "\n{i}:\t" when i is a multiple of 32; items joined by `separator`.
std::string pair_dump_text(std::span<const std::int32_t> x, std::span<const std::int32_t> y,
                           std::string_view separator = {});

// Whether the window and result records would reach a subscriber; the kernels
// take their traced path only then.
bool conv_trace_enabled();

// Window record of the 2-D and grouped kernel: origin (ih, iw), dilated
// extents, output position, the group g with its depth cf, and the pairs of
// the offset window and weights in (kh, kw, c) order.
struct ConvWindowTrace {
  std::size_t slice_index = 0;
  std::size_t group = 0;
  std::size_t group_depth = 0;
  std::size_t ih = 0, dkh = 0, iw = 0, dkw = 0;
  std::size_t oh = 0, ow = 0, oc = 0;
};
void trace_conv2d_window(const ConvWindowTrace& at, std::span<const std::int32_t> window,
                         std::span<const std::int32_t> weights, std::int32_t bias);
// Same record without the group line.
void trace_depthwise_window(const ConvWindowTrace& at, std::span<const std::int32_t> window,
                            std::span<const std::int32_t> weights, std::int32_t bias);
// Result record: acc, the requantised value before clamping, and the
// channel's multiplier and shift with the output offset; the 2-D and grouped
// kernel and the depthwise kernel write the same text.
void trace_conv2d_result(std::int32_t acc, std::int32_t quantized, std::int32_t multiplier,
                         std::int8_t left_shift, std::int32_t output_offset);
void trace_depthwise_result(std::int32_t acc, std::int32_t quantized, std::int32_t multiplier,
                            std::int8_t left_shift, std::int32_t output_offset);

}  // namespace npu_alu

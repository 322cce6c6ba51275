// The text of the convolution trace records and their emission through the
// tracing core (level DEBUG, one fresh span per record).
#include "npu-alu/src/quantization/conv_trace.h"

#include <string>

#include <fmt/format.h>

#include "oskavel-telemetry/src/callsite.h"
#include "oskavel-telemetry/src/macros.h"

namespace npu_alu {
namespace {

namespace tel = oskavel_telemetry;

constexpr std::string_view kTail = ",\n                            ";

// Values are printed as the upper-case hexadecimal of their 32-bit pattern.
std::uint32_t bits(std::int32_t v) {
  // The conversion is modulo 2^32, so -1 prints as FFFFFFFF rather than with a minus sign.
  return static_cast<std::uint32_t>(v);
}

// Texts are built from fmt::format pieces: fmt::format_to into a string
// compiles fmt's whole formatting engine into this file (most of its
// compile time).
std::string window_text(const ConvWindowTrace& at, bool with_group,
                        std::span<const std::int32_t> window, std::span<const std::int32_t> weights,
                        std::int32_t bias) {
  std::string text = fmt::format("\nslice:  NxHP[{}],", at.slice_index);
  // The depthwise record passes false here, so group and group_depth of its trace position are not
  // read.
  if (with_group) text += fmt::format("\ncommon: G[{}], |C|={},", at.group, at.group_depth);
  text += fmt::format("\ninput:  H[{}.._+{}]W[{}.._+{}],\noutput: H[{}]W[{}]C[{}],", at.ih, at.dkh,
                      at.iw, at.dkw, at.oh, at.ow, at.oc);
  text += "\ninput_slice X weight_slice: ";
  text += pair_dump_text(window, weights);
  text += fmt::format(",\nbias: {:X}", bits(bias));
  text += kTail;
  return text;
}

// The text arrives complete, so callers test conv_trace_enabled() before building it.
void emit(const std::string& text) {
  const auto span = OSK_DEBUG_SPAN(kConvTraceTarget, "conv_calc", ());
  // The guard has to be a named local: it keeps the span entered until after the event below,
  // which places the record inside its own span.
  const auto entered = span.enter();
  OSK_DEBUG(kConvTraceTarget, "{}", text);
}

}  // namespace

std::string pair_dump_text(std::span<const std::int32_t> x, std::span<const std::int32_t> y,
                           std::string_view separator) {
  std::string text;
  // Extra items of the longer list are left out without notice.
  const std::size_t pairs = std::min(x.size(), y.size());
  for (std::size_t i = 0; i < pairs; ++i) {
    // The separator comes before the index header, so at item 32 the text runs separator, newline,
    // "32:", tab. For x = {1, -1} and y = {2, 3} with no separator the result is a newline, "0:",
    // a tab and "(1,2), (FFFFFFFF,3), ", with the last comma and blank kept.
    if (i > 0) text += separator;
    if (i % 32 == 0) text += fmt::format("\n{}:\t", i);
    text += fmt::format("({:X},{:X}), ", bits(x[i]), bits(y[i]));
  }
  return text;
}

bool conv_trace_enabled() {
  // One callsite serves every call and is constant-initialised, so no start-up order is involved.
  // Its name, target and level match the span opened in emit, so the answer here concerns the same
  // kind of span.
  static constinit tel::Callsite callsite{tel::Metadata{
      "conv_calc", kConvTraceTarget, tel::Level::Debug, tel::Kind::Span, {}, __FILE__, __LINE__}};
  return tel::callsite_enabled(callsite);
}

void trace_conv2d_window(const ConvWindowTrace& at, std::span<const std::int32_t> window,
                         std::span<const std::int32_t> weights, std::int32_t bias) {
  // Testing before window_text matters because the dump formats every operand pair, which is
  // costly for each output element.
  if (!conv_trace_enabled()) return;
  emit(window_text(at, true, window, weights, bias));
}

void trace_depthwise_window(const ConvWindowTrace& at, std::span<const std::int32_t> window,
                            std::span<const std::int32_t> weights, std::int32_t bias) {
  if (!conv_trace_enabled()) return;
  emit(window_text(at, false, window, weights, bias));
}

namespace {

void trace_result(std::int32_t acc, std::int32_t quantized, std::int32_t multiplier,
                  std::int8_t left_shift, std::int32_t output_offset) {
  if (!conv_trace_enabled()) return;
  // The numbers are decimal here, unlike the operands and bias of the window record: an acc of -1
  // prints as -1, a bias of -1 as FFFFFFFF.
  emit(
      fmt::format("\nacc: {},\nquantized: {} (multiplier({}), left_shift({}), output_offset({})){}",
                  acc, quantized, multiplier, static_cast<int>(left_shift), output_offset, kTail));
}

}  // namespace

// Both result entry points forward to trace_result, so a change of its format shows in the records
// of both kernels.
void trace_conv2d_result(std::int32_t acc, std::int32_t quantized, std::int32_t multiplier,
                         std::int8_t left_shift, std::int32_t output_offset) {
  trace_result(acc, quantized, multiplier, left_shift, output_offset);
}

void trace_depthwise_result(std::int32_t acc, std::int32_t quantized, std::int32_t multiplier,
                            std::int8_t left_shift, std::int32_t output_offset) {
  trace_result(acc, quantized, multiplier, left_shift, output_offset);
}

}  // namespace npu_alu

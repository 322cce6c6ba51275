// An i8 3 x 3 convolution (padding 1, any stride) as the second-generation
// tensor unit computes it, for the command interpreters' tests and
// benchmark: every output pixel's nine windows of C channels laid out in
// SRAM row by row (pixels spread over the slices), the filter loaded into
// the tensor register file one MAC row per output channel, the dot-product
// engine contracting channels in the tail and taps in the head, and the
// commit placing the i32 accumulators. The plain 64-bit loop over the same
// multiply-adds is the reference.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-ir-common/src/buffer/buffer.h"
#include "npu-ir-common/src/shape/buffer_shape.h"
#include "npu-ir/src/tu_ops/corvanta/tensor_unit.h"
#include "npu-utils/src/error.h"

namespace npu_config {
struct Config;
}

namespace npu_executor::testing {

struct TuConvolution {
  std::uint64_t height = 0;
  std::uint64_t width = 0;
  // The MAC width in elements: one window row fills one MAC row.
  std::uint64_t channels = 0;
  // MAC rows.
  std::uint64_t outs = 0;
  std::uint64_t stride = 1;
  // NHWC with N = 1, and [outs][3][3][channels].
  std::vector<std::int8_t> image;
  std::vector<std::int8_t> filter;

  // Operands from a byte pattern (the weights and pixels differ).
  static TuConvolution with_pattern(std::uint64_t height, std::uint64_t width,
                                    std::uint64_t channels, std::uint64_t outs,
                                    std::uint64_t stride);

  std::uint64_t out_height() const { return (height + 2 - 3) / stride + 1; }
  std::uint64_t out_width() const { return (width + 2 - 3) / stride + 1; }
  std::uint64_t pixels() const { return out_height() * out_width(); }
  // Pixels per slice under the process-wide chip.
  std::uint64_t positions() const;

  // The SRAM input: slice s, position q (pixel q x slices + s), tap t, the
  // channels under that tap (zero outside the image).
  npu_ir_common::BufferShape rows_shape() const;
  npu_ir_common::Buffer rows() const;
  // The filter input of the register-file load: in every slice, each output
  // channel's taps and channels one after another.
  npu_ir_common::BufferShape filter_shape() const;
  npu_ir_common::Buffer filter_rows() const;

  // The register file image the load leaves: in every slice, MAC row j
  // (register_file_size / outs bytes) starting with output channel j's
  // weights.
  npu_ir::tu_ops::corvanta::LoadTensorRegisterFile filter_load() const;
  // The pass over the rows into the accumulators' commit (no pass, cast or
  // transpose).
  [[nodiscard]] npu_utils::Result<npu_ir::tu_ops::corvanta::CommandTuExec> tu_exec() const;
  // The same stages as one unit of a LowLevelTuOps program that loads the
  // filter itself (fetch input, then filter input).
  [[nodiscard]] npu_utils::Result<npu_ir::tu_ops::TensorUnit> unit() const;
  // The unit with a vector engine between the engine and the commit that
  // rescales every accumulator by `scale` (rounding as the device's
  // fixed-point multiply) into the range of an i8, still one word each.
  [[nodiscard]] npu_utils::Result<npu_ir::tu_ops::TensorUnit> requantising_unit(double scale) const;
  // The committed layout (i32 accumulators).
  [[nodiscard]] npu_utils::Result<npu_ir_common::BufferShape> output_shape() const;

  // out[(y x out_width + x) x outs + o], in 64 bits.
  std::vector<std::int64_t> reference() const;
  // The committed accumulators in the same order.
  [[nodiscard]] npu_utils::Result<std::vector<std::int32_t>> accumulators(
      const npu_ir_common::Buffer& committed) const;
};

// The command interpreters' tests share one small convolution and its
// tensors, run on the corvanta chip.
const npu_config::Config& corvanta();

// The error's message, or "(no error)".
std::string command_message(const npu_utils::Result<std::vector<Buffer>>& r);

// 16 x 30 image, stride 2: 8 x 15 = 120 output pixels, two per slice (the
// last eight slices hold one), so positions past the image are computed
// from zero rows and never read.
TuConvolution small_convolution();

struct ConvolutionTensors {
  TuConvolution conv;
  std::vector<Tensor> tensors;  // rows, filter, trf image, output
};

// 0 rows, 1 filter rows, 2 register-file image (declared), 3 output.
ConvolutionTensors convolution_tensors();

// The committed accumulators equal the 64-bit reference modulo 2^32.
void expect_convolution(const TuConvolution& conv, const Buffer& committed);

// The commit that places what reaches it as it comes: every slice axis of
// `input` an output axis of its own, in order, unpadded, with the input's
// tail alignment.
npu_ir::tu_ops::corvanta::CommitUnit commit_in_order(const npu_ir_common::BufferShape& input,
                                                     const npu_ir_common::ElementType& type);

}  // namespace npu_executor::testing

// A small 8-bit convolution as one first-generation TuExec command: every
// slice convolves its own C x W rows with K taps at stride 2, one position
// of zero padding in front, into two MAC rows (output channels), with
// non-zero zero points on both operands. The case holds the input and the
// register-file image, the declared output, the command, and the Int32
// accumulators of a plain 64-bit loop in the output's order.
#pragma once

#include <cstdint>
#include <vector>

#include "npu-ir-common/src/tensor.h"
#include "npu-ir/src/tu_ops/tamrel/command.h"

namespace npu_executor::testing {

struct TamrelConvCase {
  static constexpr std::uint64_t kChannels = 4, kWidth = 10, kTaps = 3, kStride = 2, kRows = 2,
                                 kOutWidth = 5;
  static constexpr std::int32_t kInputZero = 3, kFilterZero = -2;
  npu_ir_common::Tensor input;          // [slices][C][W], rows aligned to 16
  npu_ir_common::Tensor register_file;  // every slice's register file
  npu_ir_common::Tensor output;         // declared: [slices][rows][out width] Int32
  npu_ir::tu_ops::tamrel::Command command;
  std::vector<std::int32_t> expected;  // slice, row, output position
};

// Under the process-wide chip: a first-generation chip with a 32-element
// MAC width and a register file of at least 8 KiB a slice (the `tamrel`
// preset).
TamrelConvCase tamrel_conv_case();

}  // namespace npu_executor::testing

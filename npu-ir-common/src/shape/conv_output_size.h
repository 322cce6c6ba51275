// The window arithmetic of convolutions and pooling: the extent of a dilated
// kernel and the number of output positions of a sliding window, with the
// input positions left over at the end.
#pragma once

#include <cstdint>

#include "npu-utils/src/error.h"

namespace npu_ir_common {

struct ConvOutputSize {
  std::uint64_t output = 0;
  // The input positions left over after the last window.
  std::uint64_t remainder = 0;
  friend bool operator==(const ConvOutputSize&, const ConvOutputSize&) = default;
};

// dilation * (kernel - 1) + 1. Fails with "kernel(0) > 0" for a zero kernel
// and "attempt to multiply with overflow" / "attempt to add with overflow"
// when the extent does not fit.
[[nodiscard]] npu_utils::Result<std::uint64_t> try_dilated_kernel_size(std::uint64_t kernel,
                                                                       std::uint64_t dilation);

// The output length and remainder of a sliding window; checks in the order
// kernel ("kernel({}) > 0"), extent ("input({}) >= kernel({})" with the input
// and the dilated extent), stride ("attempt to divide by zero"). For sizes
// that come from a model or a user.
[[nodiscard]] npu_utils::Result<ConvOutputSize> try_conv_output_size(std::uint64_t input,
                                                                     std::uint64_t kernel,
                                                                     std::uint64_t stride,
                                                                     std::uint64_t dilation);

// The same where the caller has already checked the sizes: a failed check
// stops the operation with the same text.
std::uint64_t dilated_kernel_size(std::uint64_t kernel, std::uint64_t dilation);
ConvOutputSize conv_output_size(std::uint64_t input, std::uint64_t kernel, std::uint64_t stride,
                                std::uint64_t dilation);

}  // namespace npu_ir_common

// Window arithmetic with every check made before any arithmetic.
#include "npu-ir-common/src/shape/conv_output_size.h"

#include "npu-utils/src/invariant.h"

namespace npu_ir_common {

npu_utils::Result<std::uint64_t> try_dilated_kernel_size(std::uint64_t kernel,
                                                         std::uint64_t dilation) {
  if (kernel == 0) return npu_utils::fail("kernel({}) > 0", kernel);
  std::uint64_t extent = 0;
  if (__builtin_mul_overflow(dilation, kernel - 1, &extent)) {
    return npu_utils::fail("attempt to multiply with overflow");
  }
  if (__builtin_add_overflow(extent, 1, &extent)) {
    return npu_utils::fail("attempt to add with overflow");
  }
  return extent;
}

npu_utils::Result<ConvOutputSize> try_conv_output_size(std::uint64_t input, std::uint64_t kernel,
                                                       std::uint64_t stride,
                                                       std::uint64_t dilation) {
  const std::uint64_t extent = TRY(try_dilated_kernel_size(kernel, dilation));
  if (input < extent) return npu_utils::fail("input({}) >= kernel({})", input, extent);
  if (stride == 0) return npu_utils::fail(npu_utils::kDivideByZero);
  // (input - extent + stride) / stride without the sum overflowing.
  const std::uint64_t span = input - extent;
  return ConvOutputSize{span / stride + 1, span % stride};
}

std::uint64_t dilated_kernel_size(std::uint64_t kernel, std::uint64_t dilation) {
  auto r = try_dilated_kernel_size(kernel, dilation);
  if (!r) npu_utils::invariant_failed(r.error().to_string());
  return *r;
}

ConvOutputSize conv_output_size(std::uint64_t input, std::uint64_t kernel, std::uint64_t stride,
                                std::uint64_t dilation) {
  auto r = try_conv_output_size(input, kernel, stride, dilation);
  if (!r) npu_utils::invariant_failed(r.error().to_string());
  return *r;
}

}  // namespace npu_ir_common

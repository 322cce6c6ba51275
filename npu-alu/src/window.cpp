// Per-axis window sizes and the broadcast shape.
#include "npu-alu/src/window.h"

#include <algorithm>

#include "npu-utils/src/invariant.h"

namespace npu_alu {

npu_utils::Result<std::vector<std::uint64_t>> try_conv_output_sizes(
    std::span<const std::uint64_t> inputs, std::span<const std::uint64_t> kernels,
    std::span<const std::uint64_t> strides, std::span<const std::uint64_t> dilations) {
  // The shortest list bounds every index below; surplus entries of longer lists are ignored
  // without an error.
  const std::size_t n = std::min({inputs.size(), kernels.size(), strides.size(), dilations.size()});
  std::vector<std::uint64_t> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // TRY leaves the function with the axis's failure, dropping the sizes gathered so far. Only
    // the output length is kept, not the remainder.
    out.push_back(
        TRY(try_conv_output_size(inputs[i], kernels[i], strides[i], dilations[i])).output);
  }
  return out;
}

std::vector<std::uint64_t> conv_output_sizes(std::span<const std::uint64_t> inputs,
                                             std::span<const std::uint64_t> kernels,
                                             std::span<const std::uint64_t> strides,
                                             std::span<const std::uint64_t> dilations) {
  auto sizes = try_conv_output_sizes(inputs, kernels, strides, dilations);
  // Stops here on failure, so the dereference below only meets a value.
  if (!sizes) npu_utils::invariant_failed(sizes.error().message());
  return std::move(*sizes);
}

std::optional<BroadcastShape> broadcast_shape(
    std::span<const std::span<const std::uint64_t>> shapes) {
  // No shapes at all gives nullopt, while a list holding only empty shapes gives a present result
  // of rank 0.
  if (shapes.empty()) return std::nullopt;
  std::size_t rank = 0;
  for (const auto& s : shapes) rank = std::max(rank, s.size());
  // 1 is the neutral size: axes that a shorter shape lacks need no visit.
  BroadcastShape out(rank, 1);
  for (const auto& s : shapes) {
    // Right alignment: for {2, 3} and {3} the rank is 2, so the second shape starts at offset 1
    // and meets the 3.
    const std::size_t offset = rank - s.size();
    for (std::size_t j = 0; j < s.size(); ++j) {
      const std::uint64_t size = s[j];
      std::uint64_t& common = out[offset + j];
      if (size == 1) continue;
      // Still 1 means no other size was seen on this axis. 0 counts as a size: {0} with {1} gives
      // {0}, but {0} with {5} fails.
      if (common == 1) {
        common = size;
      } else if (common != size) {
        return std::nullopt;
      }
    }
  }
  return out;
}

std::optional<BroadcastShape> broadcast_shape(std::span<const std::vector<std::uint64_t>> shapes) {
  // The views borrow the caller's vectors for the duration of the call; the explicit span type
  // below selects the other overload.
  std::vector<std::span<const std::uint64_t>> views(shapes.begin(), shapes.end());
  return broadcast_shape(std::span<const std::span<const std::uint64_t>>(views));
}

}  // namespace npu_alu

// Slice padding and gathering.
#include "oskavel-rt-core/src/npu/mem.h"

#include <cstring>

#include <fmt/format.h>

#include "npu-utils/src/invariant.h"
#include "oskavel-rt-core/src/log.h"

namespace oskavel_rt_core::npu {

void debug_fmt(npu_utils::Formatter& f, const DramAddressRange& r) {
  npu_utils::DebugStruct(f, "DramAddressRange")
      .field("base", r.base)
      .field("limit", r.limit)
      .finish();
}

std::optional<HostBuffer> pad_slices(const SliceLayout& layout,
                                     const npu_ir_common::TensorShape& shape,
                                     std::span<const std::uint8_t> data) {
  using npu_ir_common::ShapeKind;
  if (shape.kind() == ShapeKind::Labeled || shape.kind() == ShapeKind::Tagged) return std::nullopt;
  std::uint64_t n = layout.num_slices, a = layout.size_dram_bulk;
  if (n == 0 || a == 0) npu_utils::invariant_failed(npu_utils::kDivideByZero);
  if (data.size() % n != 0) npu_utils::equality_failed(fmt::format("{}", data.size() % n), "0");
  std::uint64_t part = data.size() / n;
  std::uint64_t padded = (part + a - 1) / a * a;
  if (padded == part) return std::nullopt;
  // The padding is zero-filled: stale host bytes never reach the device.
  HostBuffer out = HostBuffer::alloc_zeroed(padded * n);
  for (std::uint64_t i = 0; i < n; ++i)
    std::memcpy(out.data() + i * padded, data.data() + i * part, part);
  return out;
}

void gather_slices_from_npu(std::span<std::uint8_t> dest, std::span<const std::uint8_t> src,
                            std::uint32_t n, std::uint32_t u) {
  rt_logf(LogLevel::Trace, "oskavel_rt_core::npu::async_impl::threaded",
          "gather_slices_from_npu({}, {}, {}, {})", dest.size(), src.size(), n, u);
  if (n == 0) npu_utils::invariant_failed(npu_utils::kDivideByZero);
  if (dest.size() % n != 0 || src.size() % n != 0)
    npu_utils::invariant_failed("slice sizes do not split evenly");
  std::uint64_t slice = dest.size() / n, aligned = src.size() / n;
  rt_logf(LogLevel::Trace, "oskavel_rt_core::npu::async_impl::threaded",
          "slice_size: {}, aligned_slice_size: {}", slice, aligned);
  if (!(aligned > slice))
    npu_utils::invariant_failed("assertion failed: aligned_slice_size > slice_size");
  if (u == 0) npu_utils::invariant_failed(npu_utils::kRemainderByZero);
  if (aligned % u != 0) npu_utils::equality_failed(fmt::format("{}", aligned % u), "0");
  if (slice == 0) npu_utils::invariant_failed("chunks cannot have a size of zero");
  for (std::uint64_t i = 0; i < n; ++i)
    std::memcpy(dest.data() + i * slice, src.data() + i * aligned, slice);
}

}  // namespace oskavel_rt_core::npu

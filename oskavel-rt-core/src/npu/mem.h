// Device memory helpers: a DRAM area's addresses, and the padding and
// gathering of tensors the device stores one slice at a time.
#pragma once

#include <cstdint>
#include <span>

#include "npu-ir-common/src/shape/tensor_shape.h"
#include "npu-utils/src/printed.h"
#include "oskavel-rt-core/src/npu/host_buffer.h"

namespace oskavel_rt_core::npu {

struct DramAddressRange {
  std::uint64_t base = 0;
  std::uint64_t limit = 0;
  // base + offset, not compared with limit.
  std::uint64_t address(std::uint64_t offset) const { return base + offset; }
  friend bool operator==(const DramAddressRange&, const DramAddressRange&) = default;
};
// DramAddressRange { base: .., limit: .. }
void debug_fmt(npu_utils::Formatter& f, const DramAddressRange& r);

// The slice layout a device expects: each slice's share padded to `bulk`.
struct SliceLayout {
  std::uint32_t num_slices = 1;
  std::uint32_t size_dram_bulk = 1;
};

// The bytes as the device stores them: unchanged (nullopt: use the input)
// for labeled and tagged shapes or shares already aligned; otherwise a new
// aligned buffer with every slice's share at a multiple of the padded size
// and the padding zero-filled. Stops on a zero slice count or unit, or a
// length that does not split evenly.
std::optional<HostBuffer> pad_slices(const SliceLayout& layout,
                                     const npu_ir_common::TensorShape& shape,
                                     std::span<const std::uint8_t> data);

// Copies padded device slices (src) into packed host bytes (dest).
void gather_slices_from_npu(std::span<std::uint8_t> dest, std::span<const std::uint8_t> src,
                            std::uint32_t num_slices, std::uint32_t unit);

}  // namespace oskavel_rt_core::npu

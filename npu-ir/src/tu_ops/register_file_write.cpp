// The register-file write: the layout it produces, the flit copy, the write
// into a new register-file tensor, and the debug form that prints the layout.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "npu-config/src/config.h"
#include "npu-config/src/global_config.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-ir/src/common/wire/ir_common_codecs.h"
#include "npu-ir/src/tu_ops/shared_records.h"
#include "npu-ir/src/tu_ops/strided_walk.h"
#include "npu-utils/src/align.h"
#include "npu-utils/src/invariant.h"

namespace npu_ir::tu_ops {

// Computes how many bytes a periodic flit write leaves in a register file, and performs that write
// on byte buffers. written_size turns rf_size into a byte count, output_shape turns the count into
// a layout, and execute allocates a tensor of that layout and has write_valid_flits fill it. The
// two sides count separately: written_size in aligned fetch-network words, the copy in flits of
// write_flit_size, and the copy fails if its result does not fit the allocated partition. The
// debug form reruns output_shape under the process-wide configuration and prints the layout or the
// error.
npu_utils::Result<BufferShape> WriteToRegisterFile::output_shape(
    const npu_config::Config& config) const {
  // Decoded programs reach here: every zero divisor and every overflow is an
  // error of the record, not a stop.
  if (config.sram_access_width == 0) return npu_utils::fail("sram access width is 0");
  const std::uint64_t w = config.aligned_fetch_network_width();
  const std::uint64_t esz = element_type.size();
  if (w == 0) return npu_utils::fail("aligned fetch network width is 0");
  if (esz == 0) return npu_utils::fail("element size is 0");
  const std::uint64_t bytes = TRY(written_size(config));
  // written_size returns a multiple of w, so the test on w decides: w must hold whole elements
  // because w / esz becomes the tail alignment.
  if (bytes % esz != 0 || w % esz != 0) {
    return npu_utils::fail(
        "{} valid bytes in flits of {} bytes hold no whole number of {} elements", bytes, w,
        element_type.name());
  }
  // With w = 32, 4-byte elements and 256 written bytes, the tail is one axis of 64 elements
  // aligned to 8. The element count is already a multiple of the alignment, so the tail needs no
  // padding.
  BufferShape out(input_shape.partitioning_shape(), {},
                  {npu_ir_common::AxisTagSize{npu_ir_common::AxisTag(), bytes / esz}}, w / esz);
  TRY(out.check_partitioning_volume(config.num_slices));
  return out;
}

npu_utils::Result<BufferShape> WriteToRegisterFile::output_shape() const {
  return guard_stops([&] { return output_shape(npu_config::global_config()); });
}

// A trailing partial period counts only up to its valid flits. For rf_size 320, w = 32 and 3 valid
// flits in a period of 4: 10 words give q = 2 and r = 2, so 2 * 3 + min(2, 3) = 8 words, or 256
// bytes. Bytes of rf_size past the last whole word are dropped by the division.
npu_utils::Result<std::uint64_t> WriteToRegisterFile::written_size(
    const npu_config::Config& config) const {
  const std::uint64_t w = config.aligned_fetch_network_width();
  if (w == 0) return npu_utils::fail("aligned fetch network width is 0");
  if (write_flits_per_period == 0) return npu_utils::fail("write_flits_per_period is 0");
  const std::uint64_t words = rf_size / w;
  const std::uint64_t q = words / write_flits_per_period;
  const std::uint64_t r = words % write_flits_per_period;
  std::uint64_t valid = 0;
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(q, write_valid_flits_per_period, &valid) ||
      __builtin_add_overflow(valid, std::min(r, write_valid_flits_per_period), &valid) ||
      __builtin_mul_overflow(valid, w, &bytes)) {
    return npu_utils::fail("written register-file size overflows");
  }
  return bytes;
}

npu_utils::Result<void> WriteToRegisterFile::write_valid_flits(std::span<const std::byte> source,
                                                               std::span<std::byte> register_file,
                                                               std::uint64_t source_start,
                                                               std::uint64_t rf_start,
                                                               std::uint64_t length) const {
  std::uint64_t parts = 1;
  // No partitioning axes means one partition. A zero-sized axis makes the product 0, which must be
  // refused before parts is used as a divisor.
  for (const auto& a : input_shape.partitioning_shape()) {
    if (__builtin_mul_overflow(parts, a.size, &parts)) {
      return npu_utils::fail("register-file write: partition count overflows");
    }
  }
  if (parts == 0) return npu_utils::fail("register-file write: no partitions");
  const auto [source_whole, source_part] = npu_utils::div_exact(source.size(), parts);
  const auto [rf_whole, rf_part] = npu_utils::div_exact(register_file.size(), parts);
  if (!source_whole || !rf_whole) {
    return npu_utils::fail(
        "register-file write: {} source bytes and {} register-file bytes do not split into {} "
        "partitions",
        source.size(), register_file.size(), parts);
  }
  if (source_part == 0 || rf_part == 0) {
    return npu_utils::fail("register-file write: empty partitions");
  }
  // source_start is tested first so that the subtraction cannot wrap; comparing length with the
  // remainder also avoids the overflow that source_start + length could have.
  if (source_start > source_part || length > source_part - source_start) {
    return npu_utils::fail("register-file write: bytes {} .. {} leave a partition of {} bytes",
                           source_start, source_start + length, source_part);
  }
  const std::uint64_t flit = write_flit_size;
  if (flit == 0) return npu_utils::fail("register-file write: write_flit_size is 0");
  if (write_flits_per_period == 0) {
    return npu_utils::fail("register-file write: write_flits_per_period is 0");
  }
  // The last flit may be short; only a flit that is written must be whole.
  const std::uint64_t flits = length / flit + (length % flit != 0 ? 1 : 0);
  const std::uint64_t period = write_flits_per_period;
  // The clamp keeps a block from running into the next period when more valid flits than period
  // flits are given.
  const std::uint64_t valid = std::min(write_valid_flits_per_period, period);
  // The short flit has index flits - 1, and its place in the period tells whether it is copied.
  // With 32-byte flits, length 200 gives 7 flits, the last one short, at place 6 % 4 = 2 of its
  // period: with 2 valid flits it is skipped and accepted, with 3 it is an error.
  if (length % flit != 0 && (flits - 1) % period < valid) {
    return npu_utils::fail("register-file write: {} bytes are no whole number of {}-byte flits",
                           length, flit);
  }
  // The same split as in written_size, in flits: 7 flits with 2 valid in 4 give 1 * 2 + min(3, 2)
  // = 4.
  const std::uint64_t written = flits / period * valid + std::min(flits % period, valid);
  // Dividing the remaining room by flit avoids multiplying written by flit, which could overflow.
  if (rf_start > rf_part || written > (rf_part - rf_start) / flit) {
    return npu_utils::fail(
        "register-file write: {} flits of {} bytes from {} leave a register file of {} bytes",
        written, flit, rf_start, rf_part);
  }
  // The valid flits of a period are consecutive: one block per period.
  for (std::uint64_t p = 0; p < parts; ++p) {
    const std::byte* from = source.data() + p * source_part + source_start;
    std::byte* to = register_file.data() + p * rf_part + rf_start;
    for (std::uint64_t k = 0; k < flits; k += period) {
      // The last period may hold fewer flits than valid. The source position jumps a whole period
      // each round while `to` moves on by n, so the gaps between valid blocks close up in the
      // register file.
      const std::uint64_t n = std::min(valid, flits - k) * flit;
      std::memcpy(to, from + k * flit, n);
      to += n;
    }
  }
  return {};
}

npu_utils::Result<npu_ir_common::Tensor> WriteToRegisterFile::execute(
    const npu_ir_common::Buffer& input) const {
  return guard_stops([&]() -> npu_utils::Result<npu_ir_common::Tensor> {
    const auto& config = npu_config::global_config();
    BufferShape shape = TRY(output_shape(config));
    // The size is taken here, while shape is still intact; it is moved into the tensor at the end.
    const auto bytes = npu_ir_common::TensorShape(shape).checked_size_in_bytes(element_type);
    if (!bytes) return npu_utils::fail("register-file size overflows");
    auto buffer = TRY(npu_ir_common::Buffer::alloc(*bytes));
    // The tensor holds just the written bytes, so the copy starts at 0 and rf_offset plays no
    // part. An rf_size of 0 fails here, because the partitions are then empty.
    TRY(write_valid_flits(input.as_slice(), buffer.as_mut_slice(), data_offset, 0, rf_size));
    return npu_ir_common::Tensor::create(std::move(shape), element_type, std::move(buffer));
  });
}

namespace {

// The computed output shape as the debug form prints it.
struct PrintedOutputShape {
  const WriteToRegisterFile& write;
};

void debug_fmt(npu_utils::Formatter& f, const PrintedOutputShape& p) {
  auto output = p.write.output_shape();
  if (output) {
    codec::Codec<BufferShape>::debug(f, *output);
  } else {
    // A record whose shape cannot be computed still prints: the error message takes the place of
    // the layout.
    npu_utils::DebugTuple(f, "Err").field(output.error().message()).finish();
  }
}

}  // namespace

}  // namespace npu_ir::tu_ops

namespace npu_ir::codec {

namespace tu = npu_ir::tu_ops;

// output_shape is computed at each print and not stored, so the text depends on the process-wide
// configuration as well as on the record.
void Codec<tu::WriteToRegisterFile>::debug(npu_utils::Formatter& f,
                                           const tu::WriteToRegisterFile& v) {
  npu_utils::DebugStruct s(f, "WriteToRegisterFile");
  s.field("register_file_type", Debugged{v.register_file_type});
  s.field("input_shape", Debugged{v.input_shape});
  s.field("output_shape", tu::PrintedOutputShape{v});
  s.field("element_type", Debugged{v.element_type});
  s.field("data_offset", v.data_offset);
  s.field("rf_offset", v.rf_offset);
  s.field("rf_size", v.rf_size);
  s.field("write_flits_per_period", v.write_flits_per_period);
  s.field("write_valid_flits_per_period", v.write_valid_flits_per_period);
  s.finish();
}

}  // namespace npu_ir::codec

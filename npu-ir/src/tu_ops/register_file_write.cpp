// The layout that a register-file write produces, and the debug form of the
// write that prints it.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "npu-config/src/config.h"
#include "npu-config/src/global_config.h"
#include "npu-ir/src/common/wire/ir_common_codecs.h"
#include "npu-ir/src/tu_ops/shared_records.h"
#include "npu-utils/src/invariant.h"

namespace npu_ir::tu_ops {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

}  // namespace

npu_utils::Result<BufferShape> WriteToRegisterFile::output_shape(
    const npu_config::Config& config) const {
  // Decoded programs reach here: every zero divisor and every overflow is an
  // error of the record, not a stop.
  if (config.sram_access_width == 0) return npu_utils::fail("sram access width is 0");
  const std::uint64_t w = config.aligned_fetch_network_width();
  const std::uint64_t esz = element_type.size();
  if (w == 0) return npu_utils::fail("aligned fetch network width is 0");
  if (esz == 0) return npu_utils::fail("element size is 0");
  if (write_flits_per_period == 0) return npu_utils::fail("write_flits_per_period is 0");

  const std::uint64_t flits = rf_size / w;
  const std::uint64_t periods = flits / write_flits_per_period;
  const std::uint64_t rest = flits % write_flits_per_period;
  const std::uint64_t tail = std::min(rest, write_valid_flits_per_period);
  if (write_valid_flits_per_period != 0 && periods > (kMax - tail) / write_valid_flits_per_period) {
    return npu_utils::fail("valid flit count overflows");
  }
  const std::uint64_t valid = periods * write_valid_flits_per_period + tail;
  if (valid != 0 && w > kMax / valid) return npu_utils::fail("valid byte count overflows");
  const std::uint64_t bytes = w * valid;
  if (bytes % esz != 0 || w % esz != 0) {
    return npu_utils::fail(
        "{} valid bytes in flits of {} bytes hold no whole number of {} elements", bytes, w,
        element_type.name());
  }
  BufferShape out(input_shape.partitioning_shape(), {},
                  {npu_ir_common::AxisTagSize{npu_ir_common::AxisTag(), bytes / esz}}, w / esz);
  TRY(out.check_partitioning_volume(config.num_slices));
  return out;
}

npu_utils::Result<BufferShape> WriteToRegisterFile::output_shape() const {
  try {
    return output_shape(npu_config::global_config());
  } catch (const npu_utils::InvariantViolation& stop) {
    return npu_utils::fail("{}", stop.text());
  }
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
    npu_utils::DebugTuple(f, "Err").field(output.error().message()).finish();
  }
}

}  // namespace

}  // namespace npu_ir::tu_ops

namespace npu_ir::codec {

namespace tu = npu_ir::tu_ops;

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

// The first generation's register-file load: the fetch network's window of
// the input, written flit by flit into a new register-file image.
#include "npu-config/src/global_config.h"
#include "npu-ir/src/tu_ops/strided_walk.h"
#include "npu-ir/src/tu_ops/tamrel/stages.h"

namespace npu_ir::tu_ops::tamrel {

npu_utils::Result<npu_ir_common::Tensor> LoadRegisterFile::execute(
    const npu_ir_common::Buffer& input) const {
  return guard_stops([&]() -> npu_utils::Result<npu_ir_common::Tensor> {
    const ElementType& f = fetch_network.element_type;
    const WriteToRegisterFile& w = write_to_rf;
    if (f.bit_width() == 0 || (w.data_offset * 8) % f.bit_width() != 0 ||
        (w.rf_size * 8) % f.bit_width() != 0) {
      return npu_utils::fail(
          "register-file load: {} and {} bytes are no whole number of {} elements", w.data_offset,
          w.rf_size, f.name());
    }
    const auto fetched = TRY(fetch_network.fetch_window(input, f.elements_in_bytes(w.data_offset),
                                                        f.elements_in_bytes(w.rf_size)));
    BufferShape shape = TRY(w.output_shape(npu_config::global_config()));
    const auto bytes = npu_ir_common::TensorShape(shape).checked_size_in_bytes(f);
    if (!bytes) return npu_utils::fail("register-file size overflows");
    // Bytes no valid flit covers stay zero.
    auto buffer = TRY(npu_ir_common::Buffer::alloc(*bytes));
    TRY(w.write_valid_flits(fetched.buffer().as_slice(), buffer.as_mut_slice(), 0, 0, w.rf_size));
    return npu_ir_common::Tensor::create(std::move(shape), f, std::move(buffer));
  });
}

}  // namespace npu_ir::tu_ops::tamrel

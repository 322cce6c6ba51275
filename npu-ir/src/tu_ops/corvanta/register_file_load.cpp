// The second-generation register-file loads: the fetch network's window of
// the source written flit by flit into a new register file, or row group by
// row group into the existing tensor register file.
#include <cstring>
#include <vector>

#include "npu-config/src/global_config.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-ir/src/tu_ops/corvanta/register_files.h"
#include "npu-ir/src/tu_ops/strided_walk.h"

namespace npu_ir::tu_ops::corvanta {

namespace {

// The network's window of `rf_size` bytes from `data_offset`, in elements
// of the network's element type.
npu_utils::Result<npu_ir_common::Tensor> fetch_for(const LoadRegisterFile& load,
                                                   const npu_ir_common::Buffer& input) {
  const ElementType& e = load.fetch_network.element_type;
  const WriteToRegisterFile& w = load.write_to_rf;
  // The zero test comes first so that the remainders never divide by zero. With 16-bit elements an
  // offset of 3 bytes is refused, since 24 % 16 is 8; with 4-bit elements it passes as 6 elements.
  if (e.bit_width() == 0 || (w.data_offset * 8) % e.bit_width() != 0 ||
      (w.rf_size * 8) % e.bit_width() != 0) {
    return npu_utils::fail("register-file load: {} and {} bytes are no whole number of {} elements",
                           w.data_offset, w.rf_size, e.name());
  }
  // The window is requested in elements, not bytes: for 16-bit elements, an offset of 4 bytes and
  // a size of 32 become 2 and 16.
  return load.fetch_network.fetch_window(input, e.elements_in_bytes(w.data_offset),
                                         e.elements_in_bytes(w.rf_size));
}

}  // namespace

npu_utils::Result<npu_ir_common::Tensor> LoadRegisterFile::execute(
    const npu_ir_common::Buffer& input) const {
  return guard_stops([&]() -> npu_utils::Result<npu_ir_common::Tensor> {
    const auto fetched = TRY(fetch_for(*this, input));
    // The method is const, so the element type is replaced in a copy. The layout, the byte size
    // and the returned tensor then all use the network's type.
    WriteToRegisterFile write = write_to_rf;
    write.element_type = fetch_network.element_type;
    BufferShape shape = TRY(write.output_shape(npu_config::global_config()));
    const auto bytes = npu_ir_common::TensorShape(shape).checked_size_in_bytes(write.element_type);
    // An overflowing size comes back empty and must be caught before it is dereferenced for the
    // allocation.
    if (!bytes) return npu_utils::fail("register-file size overflows");
    auto buffer = TRY(npu_ir_common::Buffer::alloc(*bytes));
    // One call covers all rf_size bytes, with source and destination both starting at 0; rf_offset
    // is not added here.
    TRY(write.write_valid_flits(fetched.buffer().as_slice(), buffer.as_mut_slice(), 0, 0,
                                write.rf_size));
    return npu_ir_common::Tensor::create(std::move(shape), write.element_type, std::move(buffer));
  });
}

npu_utils::Result<void> LoadTensorRegisterFile::execute(
    const npu_ir_common::Buffer& input, npu_ir_common::Buffer& tensor_register_file) const {
  return guard_stops([&]() -> npu_utils::Result<void> {
    const auto& config = npu_config::global_config();
    // Both factors are widened first, so the product is computed in 64 bits.
    const std::uint64_t expected =
        std::uint64_t{config.register_file_size} * std::uint64_t{config.num_slices};
    if (tensor_register_file.len() != expected) {
      return npu_utils::fail(
          "{}: register_file.len() ({}) != global_config().register_file_size() * "
          "global_config().num_slices() ({})",
          "We consider trf tensors take up the whole register file", tensor_register_file.len(),
          expected);
    }
    const auto fetched = TRY(fetch_for(load_register_file, input));
    const WriteToRegisterFile& write = load_register_file.write_to_rf;
    const std::uint64_t m = mac_rows;
    // This has to precede the remainders and divisions by m below.
    if (m == 0) return npu_utils::fail("tensor register-file load: mac_rows is 0");
    if (write.rf_size % m != 0 || config.register_file_size % m != 0) {
      return npu_utils::fail(
          "tensor register-file load: {} bytes and a register file of {} bytes do not split into "
          "{} row groups",
          write.rf_size, config.register_file_size, m);
    }
    // s is the bytes a row group takes from the fetched window, g the distance between groups in
    // the register file. With rf_size 64, a register file of 1024 and 4 rows, s is 16 and g is
    // 256, so group 2 reads from byte 32 and writes from byte 512 plus rf_offset.
    const std::uint64_t s = write.rf_size / m;
    const std::uint64_t g = config.register_file_size / m;
    // Every row group is written into a copy; the register file changes
    // only once all of them succeeded.
    const auto current = tensor_register_file.as_slice();
    // Starting from the current contents, not zeros, is what lets bytes that no valid flit reaches
    // keep their value.
    std::vector<std::byte> working(current.begin(), current.end());
    for (std::uint64_t i = 0; i < m; ++i) {
      TRY(write.write_valid_flits(fetched.buffer().as_slice(), working, i * s,
                                  i * g + write.rf_offset, s));
    }
    auto out = tensor_register_file.as_mut_slice();
    // The copy was built from this same buffer, so the lengths agree and the whole register file
    // is replaced in one step.
    std::memcpy(out.data(), working.data(), working.size());
    return {};
  });
}

}  // namespace npu_ir::tu_ops::corvanta

// Byte re-pitching.
#include "npu-executor-common/src/operator/calculate/data_movement/repitch.h"

#include <algorithm>
#include <cstring>

namespace npu_executor {

npu_utils::Result<npu_ir_common::Buffer> rechunk_bytes(std::span<const std::byte> bytes,
                                                       std::uint64_t from, std::uint64_t to) {
  if (from == 0 || to == 0) return npu_utils::fail("chunks cannot have a size of zero");
  const std::uint64_t len = bytes.size();
  const std::uint64_t chunks = len / from + (len % from != 0 ? 1 : 0);
  // Zeroed: the fill of every chunk shorter than `to`.
  npu_ir_common::Buffer out = TRY(npu_ir_common::Buffer::alloc(chunks * to));
  std::byte* dst = out.as_mut_slice().data();
  for (std::uint64_t k = 0; k < chunks; ++k) {
    const std::uint64_t begin = k * from;
    std::memcpy(dst + k * to, bytes.data() + begin, std::min({from, to, len - begin}));
  }
  return out;
}

}  // namespace npu_executor

// Byte re-pitching.
#include "npu-executor-common/src/operator/calculate/data_movement/repitch.h"

#include <algorithm>
#include <cstring>

namespace npu_executor {

// Writes every byte of the slot whatever the piece's length, which lets rechunk_bytes hand it
// memory that was allocated without being cleared.
void rechunk_piece(std::span<const std::byte> piece, std::span<std::byte> slot) {
  const std::size_t kept = std::min(piece.size(), slot.size());
  // An empty span may carry a null pointer, which memcpy must not receive even for zero bytes.
  if (kept != 0) std::memcpy(slot.data(), piece.data(), kept);
  std::fill(slot.begin() + static_cast<std::ptrdiff_t>(kept), slot.end(), std::byte{0});
}

npu_utils::Result<npu_ir_common::Buffer> rechunk_bytes(std::span<const std::byte> bytes,
                                                       std::uint64_t from, std::uint64_t to) {
  if (from == 0 || to == 0) return npu_utils::fail("chunks cannot have a size of zero");
  const std::uint64_t len = bytes.size();
  // Rounds up without forming len + from - 1, which could wrap. Ten bytes in chunks of 4 give 2 +
  // 1 = 3 chunks.
  const std::uint64_t chunks = len / from + (len % from != 0 ? 1 : 0);
  // One allocation for the whole result; each chunk's slot is written whole.
  npu_ir_common::Buffer out = TRY(npu_ir_common::Buffer::alloc_for_overwrite(chunks * to));
  const std::span<std::byte> dst = out.as_mut_slice();
  for (std::uint64_t k = 0; k < chunks; ++k) {
    const std::uint64_t begin = k * from;
    // The last chunk takes what is left: for ten bytes in fours it starts at 8 and holds 2.
    rechunk_piece(bytes.subspan(begin, std::min(from, len - begin)), dst.subspan(k * to, to));
  }
  return out;
}

}  // namespace npu_executor

// Byte re-pitching: a byte sequence cut into chunks of one length, each cut
// or zero-filled to another, joined again. LowLevelReshape refits a storage
// of one slice volume to another with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "npu-ir-common/src/buffer/buffer.h"
#include "npu-utils/src/error.h"

namespace npu_executor {

// `piece` cut to the slot's length or extended with zero bytes to it,
// written into `slot`.
void rechunk_piece(std::span<const std::byte> piece, std::span<std::byte> slot);

// Chunks of `from` bytes (the last may be shorter), each made exactly `to`
// bytes long by rechunk_piece; "chunks cannot have a size of zero" for a
// zero length.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> rechunk_bytes(
    std::span<const std::byte> bytes, std::uint64_t from, std::uint64_t to);

}  // namespace npu_executor

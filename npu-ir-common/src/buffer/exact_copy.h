// Small byte arrays (instruction words, the outputs of a sub-model) copied
// into storage of exactly their size.
#pragma once

#include <cstddef>
#include <span>

#include "npu-ir-common/src/buffer/buffer.h"

namespace npu_ir_common {

// A copy of `bytes` whose storage is exactly their size, the bytes 16-byte
// aligned: their owner and the bytes share one allocation (an adopted vector
// takes two, page-aligned storage a page apiece). No bytes: the empty buffer.
Buffer copy_exact(std::span<const std::byte> bytes);

}  // namespace npu_ir_common

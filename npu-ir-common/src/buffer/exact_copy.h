// Small byte arrays (instruction words, the outputs of a sub-model) copied
// into storage of exactly their size.
#pragma once

#include <cstddef>
#include <span>

#include "npu-ir-common/src/buffer/buffer.h"

namespace npu_ir_common {

// A copy of `bytes` whose storage is exactly their size, the bytes 16-byte
// aligned (from kExactPlacedMin on, at the source's place in a line): the
// bytes and the record of their holders share one allocation (an adopted
// vector takes three, page-aligned storage a page apiece). No bytes: the
// empty buffer.
Buffer copy_exact(std::span<const std::byte> bytes);

// Copies `n` bytes between storage that does not overlap, at the speed of
// the C library's copy wherever the two lie: a copy of kExactPlacedMin
// bytes or more whose destination lies 1 to 31 bytes past its source modulo
// 4 KiB (where the library's string-move path runs many times slower,
// see the exact copy benchmark) goes in pieces of 256 bytes, each read
// whole before it is written. For a destination whose place is fixed (page-
// aligned host buffers) and a source from elsewhere (a caller's array).
void copy_at_any_distance(std::byte* dst, const std::byte* src, std::size_t n);

// Storage of exactly `size` bytes (at least one), made as copy_exact makes
// its copies (large ones starting on a line) but left unwritten: its bytes
// are filled through `data()` (by a sub-model's run), then it becomes a
// buffer.
class ExactStorage {
 public:
  explicit ExactStorage(std::size_t size);
  std::byte* data() const { return data_; }
  Buffer into_buffer() &&;

 private:
  // The only holder until handed out, so written in place.
  Buffer buffer_;
  std::byte* data_ = nullptr;
};

}  // namespace npu_ir_common

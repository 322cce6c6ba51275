// The read cursor's checked reads of tags, indices, strings and byte vectors.
#include "npu-ir/src/codec/reader.h"

#include <algorithm>
#include <cstring>

#include "npu-utils/src/utf8.h"

namespace npu_ir::codec {

// Supplies the parts of the cursor that stay out of line: the error results its inline reads
// return on failure, and the reads that validate a tag or copy bytes out. Strings and both kinds
// of byte vector first obtain a checked view into the input and copy afterwards, so a corrupt
// length fails before storage is requested. TRY passes the first error up to the caller; bytes
// consumed before that error stay consumed.
DecodeResult<std::uint32_t> Reader::bad_variant_index(std::uint64_t index, std::size_t variants) {
  return std::unexpected(DecodeError::invalid_variant_index(index, variants));
}

DecodeResult<void> Reader::depth_spent() const {
  return std::unexpected(DecodeError::depth_limit(max_depth_));
}

DecodeResult<bool> Reader::read_bool() {
  const std::uint8_t b = TRY(read_u8());
  // Rejecting 2 to 255 leaves one encoding per truth value, matching what the writer's put_bool
  // emits.
  if (b > 1) return std::unexpected(DecodeError::invalid_bool(b));
  return b == 1;
}

DecodeResult<bool> Reader::read_option_tag() {
  const std::uint8_t b = TRY(read_u8());
  if (b > 1) return std::unexpected(DecodeError::invalid_option_tag(b));
  return b == 1;
}

DecodeResult<std::string_view> Reader::string_past_end() {
  return std::unexpected(DecodeError::string_past_end());
}

DecodeResult<void> Reader::check_utf8_text(const std::uint8_t* text, std::size_t n) {
  // valid_up_to counts from the start of this string, not of the whole input; an absent error
  // length is reported as 0.
  if (auto bad = npu_utils::check_utf8(std::span(text, n)))
    return std::unexpected(DecodeError::invalid_utf8(bad->valid_up_to, bad->error_len.value_or(0)));
  return {};
}

DecodeResult<std::string> Reader::read_string() {
  return std::string(TRY(read_string_view()));
}

DecodeResult<std::vector<std::uint8_t>> Reader::read_byte_vector() {
  const auto bytes = TRY(read_byte_span());
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

DecodeResult<std::vector<std::uint8_t, npu_ir_common::CarvedAllocator<std::uint8_t>>>
Reader::read_carved_byte_vector() {
  const auto bytes = TRY(read_byte_span());
  // Placed for the copy from the input (exact_arena.h).
  const npu_ir_common::CarvedAllocator<std::uint8_t> carving(
      carved_, reinterpret_cast<std::uintptr_t>(bytes.data()) % 64);
  return std::vector<std::uint8_t, npu_ir_common::CarvedAllocator<std::uint8_t>>(
      bytes.begin(), bytes.end(), carving);
}

DecodeResult<std::span<const std::uint8_t>> Reader::read_byte_span() {
  const std::uint64_t len = TRY(read_count());
  // Element by element, a short input ends with the end-of-input error; so
  // does this, without allocating what cannot be filled.
  if (len > remaining()) return std::unexpected(DecodeError::unexpected_eof());
  // The check above bounds len by remaining(), so the narrowing cast cannot lose bits.
  auto bytes = bytes_.subspan(pos_, static_cast<std::size_t>(len));
  pos_ += bytes.size();
  return bytes;
}

std::size_t Reader::reservation(std::uint64_t count, std::size_t element_bytes,
                                std::size_t min_wire_size) const {
  // Both divisors are raised to at least 1 to avoid dividing by zero. With 24-byte elements, 8
  // wire bytes each, 100 bytes left and a count of 1000000, the limits are 43690 and 12, so 12 is
  // returned.
  const std::uint64_t by_memory = kReserveCapBytes / std::max<std::size_t>(element_bytes, 1);
  const std::uint64_t by_input = remaining() / std::max<std::size_t>(min_wire_size, 1);
  return static_cast<std::size_t>(std::min({count, by_memory, by_input}));
}

}  // namespace npu_ir::codec

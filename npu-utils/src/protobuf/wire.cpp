// Reading and writing the protobuf wire format, and its error texts.
#include "npu-utils/src/protobuf/wire.h"

#include <fmt/format.h>

#include "npu-utils/src/error.h"

namespace npu_utils::protobuf {

std::string_view wire_type_name(WireType t) {
  switch (t) {
    case WireType::Varint:
      return "Varint";
    case WireType::SixtyFourBit:
      return "SixtyFourBit";
    case WireType::LengthDelimited:
      return "LengthDelimited";
    case WireType::StartGroup:
      return "StartGroup";
    case WireType::EndGroup:
      return "EndGroup";
    case WireType::ThirtyTwoBit:
      return "ThirtyTwoBit";
  }
  // Reached only for a value outside the enumerators. With no default case, compilers can still
  // warn when a new enumerator is left out of the switch.
  return "?";
}

WireError WireError::invalid_varint() {
  return WireError("invalid varint");
}
WireError WireError::invalid_key(std::uint64_t key) {
  return WireError(fmt::format("invalid key value: {}", key));
}
WireError WireError::invalid_wire_type(std::uint64_t v) {
  return WireError(fmt::format("invalid wire type value: {}", v));
}
WireError WireError::invalid_tag() {
  return WireError("invalid tag value: 0");
}
WireError WireError::wrong_wire_type(WireType actual, WireType expected) {
  return WireError(fmt::format("invalid wire type: {} (expected {})", wire_type_name(actual),
                               wire_type_name(expected)));
}
WireError WireError::buffer_underflow() {
  return WireError("buffer underflow");
}
WireError WireError::delimited_length_exceeded() {
  return WireError("delimited length exceeded");
}
WireError WireError::invalid_string() {
  return WireError("invalid string value: data is not UTF-8 encoded");
}
WireError WireError::unexpected_end_group() {
  return WireError("unexpected end group tag");
}
WireError WireError::recursion_limit() {
  return WireError("recursion limit reached");
}

// An error raised in Inner.b within Outer.a gets (Inner, b) first, then (Outer, a) in front of it.
// The entries hold views, so the name strings must outlive the error.
void WireError::push_path(std::string_view message, std::string_view field) {
  // The error travels outwards, so each enclosing field goes in front.
  path_.insert(path_.begin(), PathEntry{message, field});
}

std::string WireError::to_string() const {
  std::string out;
  for (const PathEntry& e : path_) out += fmt::format("{}.{}: ", e.message, e.field);
  out += description_;
  return out;
}

// Gathers seven bits per byte, lowest group first, until a byte has its top bit clear: AC 02 gives
// 0x2C + (2 << 7) = 300. A failure does not rewind, so the bytes read so far stay consumed.
WireResult<std::uint64_t> WireReader::varint() {
  std::uint64_t value = 0;
  for (int i = 0; i < 10; ++i) {
    if (pos_ >= bytes_.size()) return std::unexpected(WireError::invalid_varint());
    const std::uint8_t b = bytes_[pos_++];
    // The tenth byte holds bit 63 alone.
    if (i == 9 && b > 1) return std::unexpected(WireError::invalid_varint());
    // Widened to 64 bits before the shift, which reaches 63 on the tenth byte.
    value |= std::uint64_t{b & 0x7Fu} << (7 * i);
    if ((b & 0x80) == 0) return value;
  }
  return std::unexpected(WireError::invalid_varint());
}

// Splits one varint into type (low three bits) and number (the rest): 0x12 gives number 2,
// LengthDelimited. The type is checked before the number, so key 7 reports wire type 7, not tag 0.
WireResult<FieldKey> WireReader::key() {
  const std::uint64_t k = TRY(varint());
  // This limit also keeps the narrowing of k >> 3 below lossless.
  if (k > 0xFFFFFFFFu) return std::unexpected(WireError::invalid_key(k));
  const std::uint64_t wt = k & 7;
  if (wt > 5) return std::unexpected(WireError::invalid_wire_type(wt));
  const auto number = static_cast<std::uint32_t>(k >> 3);
  if (number == 0) return std::unexpected(WireError::invalid_tag());
  return FieldKey{number, static_cast<WireType>(wt)};
}

WireResult<std::uint32_t> WireReader::fixed32() {
  if (remaining() < 4) return std::unexpected(WireError::buffer_underflow());
  std::uint32_t v = 0;
  // Built by shifts, lowest byte first, so the host's byte order does not matter: 01 02 00 00
  // gives 513.
  for (int i = 0; i < 4; ++i) v |= std::uint32_t{bytes_[pos_ + i]} << (8 * i);
  pos_ += 4;
  return v;
}

WireResult<std::uint64_t> WireReader::fixed64() {
  if (remaining() < 8) return std::unexpected(WireError::buffer_underflow());
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= std::uint64_t{bytes_[pos_ + i]} << (8 * i);
  pos_ += 8;
  return v;
}

WireResult<std::size_t> WireReader::delimited_end() {
  const std::uint64_t len = TRY(varint());
  // Compared with what is left, because pos_ + len could wrap around for a huge length.
  if (len > remaining()) return std::unexpected(WireError::buffer_underflow());
  return pos_ + static_cast<std::size_t>(len);
}

// Reads inside a run are bounded only by the buffer, so a value can carry pos_ beyond `end`; that
// overrun is detected here.
WireResult<void> WireReader::finish_delimited(std::size_t end) const {
  if (pos_ != end) return std::unexpected(WireError::delimited_length_exceeded());
  return {};
}

WireResult<std::span<const std::uint8_t>> WireReader::length_delimited() {
  const std::size_t end = TRY(delimited_end());
  auto run = bytes_.subspan(pos_, end - pos_);
  pos_ = end;
  return run;
}

// Expects the key already consumed and pos_ at the value. The budget is tested before anything is
// read, so even a varint is refused at 0.
WireResult<void> WireReader::skip(FieldKey key, int budget) {
  if (budget <= 0) return std::unexpected(WireError::recursion_limit());
  std::size_t len = 0;
  switch (key.wire_type) {
    case WireType::Varint:
      TRY(varint());
      return {};
    case WireType::SixtyFourBit:
      len = 8;
      break;
    case WireType::ThirtyTwoBit:
      len = 4;
      break;
    case WireType::LengthDelimited: {
      const std::uint64_t n = TRY(varint());
      if (n > remaining()) return std::unexpected(WireError::buffer_underflow());
      len = static_cast<std::size_t>(n);
      break;
    }
    case WireType::StartGroup:
      for (;;) {
        // `this->` is needed because the parameter `key` hides the method.
        const FieldKey inner = TRY(this->key());
        if (inner.wire_type == WireType::EndGroup) {
          // Nested groups are consumed whole by the recursive call, so an end key seen here must
          // close this group: 0x0B (field 1 start) needs 0x0C.
          if (inner.number != key.number) {
            return std::unexpected(WireError::unexpected_end_group());
          }
          return {};
        }
        // With budget 1 an empty group passes, but a field inside it is refused.
        TRY(skip(inner, budget - 1));
      }
    // An end key is consumed by the loop above when it closes a group; one passed in as a field
    // has no group to close.
    case WireType::EndGroup:
      return std::unexpected(WireError::unexpected_end_group());
  }
  if (len > remaining()) return std::unexpected(WireError::buffer_underflow());
  pos_ += len;
  return {};
}

// Inverse of WireReader::varint: 300 becomes AC 02, and 0 still takes one byte. The cast keeps
// just the low eight bits.
void WireWriter::varint(std::uint64_t v) {
  while (v >= 0x80) {
    out_.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out_.push_back(static_cast<std::uint8_t>(v));
}

void WireWriter::fixed32(std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void WireWriter::fixed64(std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// An empty run still writes its key and a zero length. `bytes` must not point into the output
// vector, which may reallocate as it grows.
void WireWriter::length_delimited(std::uint32_t number, std::span<const std::uint8_t> bytes) {
  key(number, WireType::LengthDelimited);
  varint(bytes.size());
  out_.insert(out_.end(), bytes.begin(), bytes.end());
}

// Must count as WireWriter::varint writes: 127 gives 1, 128 gives 2, and the largest value 10.
std::size_t varint_size(std::uint64_t v) {
  std::size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

}  // namespace npu_utils::protobuf

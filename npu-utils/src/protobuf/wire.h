// The protobuf wire format, shared by every protobuf message the runtime
// reads or writes (ONNX models, the compiler protocol): varints, keys, fixed
// values, length-delimited runs, skipping of unknown fields with groups, the
// nesting budget, and the decode errors with their fixed descriptions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace npu_utils::protobuf {

enum class WireType : std::uint8_t {
  Varint = 0,
  SixtyFourBit = 1,
  LengthDelimited = 2,
  StartGroup = 3,
  EndGroup = 4,
  ThirtyTwoBit = 5,
};

// "Varint", "SixtyFourBit", "LengthDelimited", "StartGroup", "EndGroup", "ThirtyTwoBit".
std::string_view wire_type_name(WireType t);

// The nesting budget of a top-level message: a message field inside a
// message with budget b is read with b - 1; at 0 it is refused.
inline constexpr int kDefaultRecursionBudget = 100;

// A failed decode: the description names the cause; the path lists the
// (message, field) pairs from the outermost field down to where it failed.
class WireError {
 public:
  explicit WireError(std::string description) : description_(std::move(description)) {}

  static WireError invalid_varint();                    // "invalid varint"
  static WireError invalid_key(std::uint64_t key);      // "invalid key value: N"
  static WireError invalid_wire_type(std::uint64_t v);  // "invalid wire type value: N"
  static WireError invalid_tag();                       // "invalid tag value: 0"
  // "invalid wire type: Actual (expected Expected)"
  static WireError wrong_wire_type(WireType actual, WireType expected);
  static WireError buffer_underflow();           // "buffer underflow"
  static WireError delimited_length_exceeded();  // "delimited length exceeded"
  static WireError invalid_string();        // "invalid string value: data is not UTF-8 encoded"
  static WireError unexpected_end_group();  // "unexpected end group tag"
  static WireError recursion_limit();       // "recursion limit reached"

  const std::string& description() const { return description_; }

  struct PathEntry {
    std::string_view message;
    std::string_view field;
    friend bool operator==(const PathEntry&, const PathEntry&) = default;
  };
  // Outermost first.
  const std::vector<PathEntry>& path() const { return path_; }
  // Called as the error leaves a field; enclosing fields come later and go in front.
  void push_path(std::string_view message, std::string_view field);

  // The path as "Outer.field: Inner.field: description", or the description alone.
  std::string to_string() const;

  friend bool operator==(const WireError&, const WireError&) = default;

 private:
  std::string description_;
  std::vector<PathEntry> path_;
};

template <typename T>
using WireResult = std::expected<T, WireError>;

struct FieldKey {
  std::uint32_t number = 0;
  WireType wire_type = WireType::Varint;
};

// A read cursor over a complete buffer. Nested messages and packed runs are
// read against an end offset inside the same buffer, so a value that runs
// past its enclosing run but not past the buffer reports the enclosing run's
// overrun ("delimited length exceeded"), and one past the buffer "buffer underflow".
class WireReader {
 public:
  explicit WireReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t position() const { return pos_; }
  std::size_t size() const { return bytes_.size(); }
  std::size_t remaining() const { return bytes_.size() - pos_; }
  bool at_end() const { return pos_ >= bytes_.size(); }

  // Up to ten bytes; a tenth byte above 1 or a cut-off varint is "invalid varint".
  WireResult<std::uint64_t> varint();
  // A key with its checks: the 32-bit range, wire types 0 to 5, field number not 0.
  WireResult<FieldKey> key();
  WireResult<std::uint32_t> fixed32();
  WireResult<std::uint64_t> fixed64();
  // A varint length, then that many bytes (borrowed from the buffer).
  WireResult<std::span<const std::uint8_t>> length_delimited();
  // The end offset of a length-delimited run that starts here (its length
  // prefix is consumed); "buffer underflow" when it passes the buffer's end.
  WireResult<std::size_t> delimited_end();
  // After reading a run up to `end`: the run must have ended exactly there.
  WireResult<void> finish_delimited(std::size_t end) const;

  // Skips the value of a field nobody reads. `budget` is the nesting budget
  // of the message it stands in: 0 refuses any field; a group's fields are
  // skipped with one unit less per group level.
  WireResult<void> skip(FieldKey key, int budget);

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// Appends the wire form of values to a byte vector.
class WireWriter {
 public:
  explicit WireWriter(std::vector<std::uint8_t>& out) : out_(out) {}

  void varint(std::uint64_t v);
  void key(std::uint32_t number, WireType t) {
    varint((std::uint64_t{number} << 3) | static_cast<std::uint8_t>(t));
  }
  void fixed32(std::uint32_t v);
  void fixed64(std::uint64_t v);
  // Key, length and bytes of a length-delimited field.
  void length_delimited(std::uint32_t number, std::span<const std::uint8_t> bytes);
  std::vector<std::uint8_t>& buffer() { return out_; }

 private:
  std::vector<std::uint8_t>& out_;
};

// The number of bytes of a varint.
std::size_t varint_size(std::uint64_t v);

}  // namespace npu_utils::protobuf

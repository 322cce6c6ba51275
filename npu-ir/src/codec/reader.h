// The read cursor over a compiled program's bytes: fixed-width little-endian
// values, counts, strings, tags and enumeration indices, each checked against
// the bytes that remain, plus the nesting-depth budget of recursive values.
#pragma once

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "npu-ir-common/src/buffer/exact_arena.h"
#include "npu-ir/src/codec/decode_error.h"

namespace npu_ir::codec {

// Integers and floats that have a fixed-width little-endian form.
template <typename T>
concept FixedWidth = (std::integral<T> && !std::same_as<T, bool>) || std::same_as<T, float> ||
                     std::same_as<T, double>;

// A little-endian value from `from`, whose bytes the caller has checked.
template <FixedWidth T>
T load_little_endian(const std::uint8_t* from) {
  if constexpr (std::endian::native == std::endian::little) {
    T value;
    std::memcpy(&value, from, sizeof(T));
    return value;
  } else {
    using U = std::conditional_t<
        sizeof(T) == 1, std::uint8_t,
        std::conditional_t<sizeof(T) == 2, std::uint16_t,
                           std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
    U u = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
      u = static_cast<U>(u | static_cast<U>(U{from[i]} << (8 * i)));
    return std::bit_cast<T>(u);
  }
}

class Reader {
 public:
  // Nested records and enumerations deeper than this fail instead of
  // exhausting the stack; real programs nest a few dozen levels.
  static constexpr std::size_t kDefaultMaxDepth = 128;
  // Storage reserved ahead of a sequence's elements never exceeds this.
  static constexpr std::size_t kReserveCapBytes = std::size_t{1} << 20;

  explicit Reader(std::span<const std::uint8_t> bytes, std::size_t max_depth = kDefaultMaxDepth)
      : bytes_(bytes), max_depth_(max_depth) {}
  // The cursor borrows its bytes; a temporary buffer would dangle.
  Reader(std::vector<std::uint8_t>&&, std::size_t = kDefaultMaxDepth) = delete;

  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return bytes_.size() - pos_; }
  std::size_t depth() const { return depth_; }
  std::size_t max_depth() const { return max_depth_; }

  // The next `n` bytes, consumed; the end-of-input error if fewer remain.
  [[nodiscard]] DecodeResult<std::span<const std::uint8_t>> take(std::size_t n) {
    if (n > remaining()) [[unlikely]]
      return eof<std::span<const std::uint8_t>>();
    auto out = bytes_.subspan(pos_, n);
    pos_ += n;
    return out;
  }

  // The next `n` bytes, which the caller has checked remain, consumed: the
  // plain records read in one step, without a result to test.
  const std::uint8_t* take_checked(std::size_t n) {
    const std::uint8_t* at = bytes_.data() + pos_;
    pos_ += n;
    return at;
  }

  template <FixedWidth T>
  [[nodiscard]] DecodeResult<T> read_fixed() {
    if (sizeof(T) > remaining()) [[unlikely]]
      return eof<T>();
    T value;
    load_fixed(&value, 1);
    pos_ += sizeof(T);
    return value;
  }

  // `out.size()` values one after the other: one copy on a little-endian
  // host. The end-of-input error if fewer remain (nothing is consumed then).
  template <FixedWidth T>
  [[nodiscard]] DecodeResult<void> read_fixed_into(std::span<T> out) {
    if (out.size() > remaining() / sizeof(T)) return std::unexpected(DecodeError::unexpected_eof());
    load_fixed(out.data(), out.size());
    pos_ += out.size() * sizeof(T);
    return {};
  }

  [[nodiscard]] DecodeResult<std::uint8_t> read_u8() { return read_fixed<std::uint8_t>(); }
  // One byte, 0 or 1.
  [[nodiscard]] DecodeResult<bool> read_bool();
  // The tag byte of an optional value: whether the value follows.
  [[nodiscard]] DecodeResult<bool> read_option_tag();
  // The unsigned 64-bit count in front of a sequence, string, map or set.
  [[nodiscard]] DecodeResult<std::uint64_t> read_count() { return read_fixed<std::uint64_t>(); }
  // A 4-byte enumeration index, checked against the number of variants.
  // Inline: every step, operator and kind of a program starts with one.
  [[nodiscard]] DecodeResult<std::uint32_t> read_variant_index(std::size_t variants) {
    if (sizeof(std::uint32_t) > remaining()) [[unlikely]]
      return eof<std::uint32_t>();
    std::uint32_t index;
    load_fixed(&index, 1);
    pos_ += sizeof(index);
    if (index >= variants) [[unlikely]]
      return bad_variant_index(index, variants);
    return index;
  }
  // Length, then UTF-8 bytes; the length is checked before anything is copied.
  [[nodiscard]] DecodeResult<std::string> read_string();
  // The same checks and errors, the text left in the input as a view.
  // Inline, with the UTF-8 check out of line for text that is not ASCII:
  // a program reads one per operator name.
  [[nodiscard]] DecodeResult<std::string_view> read_string_view() {
    if (sizeof(std::uint64_t) > remaining()) [[unlikely]]
      return eof<std::string_view>();
    std::uint64_t len;
    load_fixed(&len, 1);
    pos_ += sizeof(len);
    if (len > remaining()) [[unlikely]]
      return string_past_end();
    const std::uint8_t* text = bytes_.data() + pos_;
    const auto n = static_cast<std::size_t>(len);
    if (!is_ascii(text, n)) {
      auto checked = check_utf8_text(text, n);
      if (!checked) return std::unexpected(std::move(checked).error());
    }
    pos_ += n;
    return std::string_view(reinterpret_cast<const char*>(text), n);
  }
  // Count, then the bytes.
  [[nodiscard]] DecodeResult<std::vector<std::uint8_t>> read_byte_vector();
  // The same in storage that the reader's arena carves, for Buffer::from_vec
  // to adopt: a program's instruction words, thousands of a few dozen bytes,
  // share a few allocations instead of three each (exact_arena.h).
  [[nodiscard]] DecodeResult<
      std::vector<std::uint8_t, npu_ir_common::CarvedAllocator<std::uint8_t>>>
  read_carved_byte_vector();
  // The same bytes as a view into the input, for callers that copy them
  // into storage of their own.
  [[nodiscard]] DecodeResult<std::span<const std::uint8_t>> read_byte_span();

  // How many elements to reserve ahead of reading `count` of them: at most
  // 1 MiB worth of `element_bytes`-sized elements, and never more than the
  // remaining input could hold at `min_wire_size` bytes each.
  std::size_t reservation(std::uint64_t count, std::size_t element_bytes,
                          std::size_t min_wire_size) const;

  // Enters one level of nesting; fails once the depth budget is spent.
  // Pair each successful call with `leave()` (see `Nested`).
  [[nodiscard]] DecodeResult<void> enter() {
    if (depth_ >= max_depth_) [[unlikely]]
      return depth_spent();
    ++depth_;
    return {};
  }
  void leave() { --depth_; }
  // enter() as a test, for the reads made once per operator: false (nothing
  // entered) when the budget is spent, enter() then giving the error. A bool
  // keeps those reads free of a result object to destroy.
  [[nodiscard]] bool try_enter() {
    if (depth_ >= max_depth_) [[unlikely]]
      return false;
    ++depth_;
    return true;
  }

 private:
  // The failures of the inline reads, out of line: an error built inline
  // would make those reads too large to inline into the loops that make them
  // once per step and operator.
  template <typename T>
  [[gnu::cold, gnu::noinline]] static DecodeResult<T> eof() {
    return std::unexpected(DecodeError::unexpected_eof());
  }
  [[gnu::cold]] static DecodeResult<std::uint32_t> bad_variant_index(std::uint64_t index,
                                                                     std::size_t variants);
  [[gnu::cold]] DecodeResult<void> depth_spent() const;
  [[gnu::cold]] static DecodeResult<std::string_view> string_past_end();
  // The invalid-UTF-8 error of text that is not ASCII, if it is not UTF-8.
  static DecodeResult<void> check_utf8_text(const std::uint8_t* text, std::size_t n);

  // Whether the `n` bytes at `text` are ASCII, a word at a time: the last
  // word overlaps the ones before it rather than ending byte by byte.
  static bool is_ascii(const std::uint8_t* text, std::size_t n) {
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    const auto word = [text](std::size_t at) {
      std::uint64_t w;
      std::memcpy(&w, text + at, sizeof(w));
      return w;
    };
    if (n >= 8) {
      std::uint64_t any = word(n - 8);
      for (std::size_t i = 0; i + 8 < n; i += 8) any |= word(i);
      return (any & kHigh) == 0;
    }
    if (n >= 4) {
      std::uint32_t head;
      std::uint32_t tail;
      std::memcpy(&head, text, sizeof(head));
      std::memcpy(&tail, text + n - 4, sizeof(tail));
      return ((head | tail) & 0x80808080U) == 0;
    }
    // 0 to 3 bytes: the first, middle and last cover them.
    return n == 0 || ((text[0] | text[n / 2] | text[n - 1]) & 0x80) == 0;
  }

  // Little-endian values at the cursor, checked by the caller.
  template <FixedWidth T>
  void load_fixed(T* out, std::size_t n) const {
    const std::uint8_t* from = bytes_.data() + pos_;
    if constexpr (std::endian::native == std::endian::little) {
      if (n != 0) std::memcpy(out, from, n * sizeof(T));
    } else {
      for (std::size_t k = 0; k < n; ++k) out[k] = load_little_endian<T>(from + k * sizeof(T));
    }
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  std::size_t max_depth_;
  npu_ir_common::ExactCopyArena carved_;
};

// Leaves the nesting level entered just before it, on every path.
class Nested {
 public:
  explicit Nested(Reader& r) : r_(r) {}
  ~Nested() { r_.leave(); }
  Nested(const Nested&) = delete;
  Nested& operator=(const Nested&) = delete;

 private:
  Reader& r_;
};

}  // namespace npu_ir::codec

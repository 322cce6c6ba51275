// The customisation point of the binary codec: `Codec<T>` says how one type
// is read, written, printed in debug form and compared. This file holds the
// point itself and the codecs of the scalar types (integers, floats, bool,
// strings, the unit value).
//
// A codec is a struct of static members:
//   static constexpr std::size_t min_size;   // fewest bytes a value takes
//   static DecodeResult<T> read(Reader&);
//   static void write(Writer&, const T&);
//   static void debug(npu_utils::Formatter&, const T&);
//   static bool equal(const T&, const T&);
// and, for types whose sequences are read and written in one copy (see
// RunCodec), read_run and write_run.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "npu-ir/src/codec/decode_error.h"
#include "npu-ir/src/codec/reader.h"
#include "npu-ir/src/codec/writer.h"
#include "npu-utils/src/printed.h"

namespace npu_ir::codec {

// The descriptor of a record or enumeration (see layout.h). Specialised in
// the .cpp file that instantiates the type's codec.
template <typename T>
struct Layout;

// The codec generated from a type's `Layout` (defined in layout.h).
template <typename T>
struct LayoutCodec;

// By default a type's codec walks its descriptor. Types used in more than one
// place are declared with NPU_CODEC_DECLARE (codec.h) instead, so that their
// codec is compiled once, in their own .cpp file.
template <typename T>
struct Codec : LayoutCodec<T> {};

// A codec that reads `n` values of a sequence at once, with the errors the
// reads one by one would give (the fixed-width numbers and the tensor index):
//   static DecodeResult<void> read_run(Reader&, std::uint64_t n, Out&);
// (Out a std::vector<T> or another resizable list with contiguous data),
//   static void write_run(Writer&, std::span<const T>);
template <typename T>
concept RunCodec = requires(Reader& r, std::uint64_t n, std::vector<T>& out, Writer& w,
                            std::span<const T> values) {
  { Codec<T>::read_run(r, n, out) } -> std::same_as<DecodeResult<void>>;
  Codec<T>::write_run(w, values);
};

// Types whose wire form is a fixed number of bytes that every byte pattern
// decodes: the fixed-width numbers and records of them. `PlainForm<T>` gives
// that size, the nesting levels a read of T enters, and the value loaded
// from bytes the caller has checked. A record whose fields are all plain is
// read with one bounds check and one depth check (layout.h), with the value
// and the errors the reads one by one would give.
template <typename T>
struct PlainForm;

template <typename T>
concept Plain = requires(const std::uint8_t* p) {
  { PlainForm<T>::size } -> std::convertible_to<std::size_t>;
  { PlainForm<T>::depth } -> std::convertible_to<std::size_t>;
  { PlainForm<T>::load(p) } -> std::same_as<T>;
};

template <FixedWidth T>
struct PlainForm<T> {
  static constexpr std::size_t size = sizeof(T);
  static constexpr std::size_t depth = 0;
  static T load(const std::uint8_t* p) { return load_little_endian<T>(p); }
};

// The plain form of a record whose plain data members, listed in wire order,
// are `Members`: for records declared in a header whose Layout lives in a
// .cpp file (that file checks the two lists agree, see layout.h).
template <typename T, auto... Members>
struct PlainRecord {
  static constexpr auto members = std::tuple{Members...};
  static constexpr std::size_t size =
      (std::size_t{0} + ... +
       PlainForm<std::remove_cvref_t<decltype(std::declval<T&>().*Members)>>::size);
  static constexpr std::size_t depth =
      1 +
      std::max({std::size_t{0},
                PlainForm<std::remove_cvref_t<decltype(std::declval<T&>().*Members)>>::depth...});
  static T load(const std::uint8_t* p) {
    T value{};
    std::size_t offset = 0;
    ((value.*Members =
          PlainForm<std::remove_cvref_t<decltype(std::declval<T&>().*Members)>>::load(p + offset),
      offset += PlainForm<std::remove_cvref_t<decltype(std::declval<T&>().*Members)>>::size),
     ...);
    return value;
  }
};

// Prints a value through its codec's debug form inside the printed-form
// builders of npu-utils (DebugStruct, DebugList, ...).
template <typename T>
struct Debugged {
  const T& value;
};
template <typename T>
Debugged(const T&) -> Debugged<T>;

template <typename T>
void debug_fmt(npu_utils::Formatter& f, const Debugged<T>& d) {
  Codec<T>::debug(f, d.value);
}

template <FixedWidth T>
struct Codec<T> {
  static constexpr std::size_t min_size = sizeof(T);
  static DecodeResult<T> read(Reader& r) { return r.read_fixed<T>(); }
  static void write(Writer& w, T v) { w.put_fixed(v); }
  // A run of `n` values (a sequence's elements), in one copy.
  template <typename Out>
  static DecodeResult<void> read_run(Reader& r, std::uint64_t n, Out& out) {
    if (n > r.remaining() / sizeof(T)) return std::unexpected(DecodeError::unexpected_eof());
    out.resize(static_cast<std::size_t>(n));
    return r.read_fixed_into(std::span<T>(out.data(), out.size()));
  }
  static void write_run(Writer& w, std::span<const T> values) { w.put_fixed_span(values); }
  static void debug(npu_utils::Formatter& f, T v) {
    if constexpr (std::same_as<T, float>) {
      f.write(npu_utils::debug_f32(v));
    } else if constexpr (std::same_as<T, double>) {
      f.write(npu_utils::debug_f64(v));
    } else {
      f.write(fmt::format("{}", v));
    }
  }
  // Floats compare as numbers (NaN differs from itself, -0 equals 0).
  static bool equal(T a, T b) { return a == b; }
};

template <>
struct Codec<bool> {
  static constexpr std::size_t min_size = 1;
  static DecodeResult<bool> read(Reader& r) { return r.read_bool(); }
  static void write(Writer& w, bool v) { w.put_bool(v); }
  static void debug(npu_utils::Formatter& f, bool v) { f.write(v ? "true" : "false"); }
  static bool equal(bool a, bool b) { return a == b; }
};

template <>
struct Codec<std::string> {
  static constexpr std::size_t min_size = 8;
  static DecodeResult<std::string> read(Reader& r) { return r.read_string(); }
  static void write(Writer& w, const std::string& v) { w.put_string(v); }
  static void debug(npu_utils::Formatter& f, const std::string& v) {
    f.write(npu_utils::debug_str(v));
  }
  static bool equal(const std::string& a, const std::string& b) { return a == b; }
};

// The payload of a unit variant: no bytes.
template <>
struct Codec<std::monostate> {
  static constexpr std::size_t min_size = 0;
  static DecodeResult<std::monostate> read(Reader&) { return std::monostate{}; }
  static void write(Writer&, std::monostate) {}
  static void debug(npu_utils::Formatter& f, std::monostate) { f.write("()"); }
  static bool equal(std::monostate, std::monostate) { return true; }
};

}  // namespace npu_ir::codec

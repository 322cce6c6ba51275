// The binary codec of compiled programs: read, write, debug-print and compare
// any wire type through its Codec (codec_core.h, std_codecs.h, layout.h).
//
// Adding a wire type takes two steps:
//   1. in its header, after the type:      NPU_CODEC_DECLARE(ns::Tensor);
//   2. in one .cpp file (with layout.h):   a Layout<ns::Tensor> listing its
//      fields or variants, then             NPU_CODEC_DEFINE(ns::Tensor)
// Everything else (sequences of it, maps to it, options of it) follows. A type
// whose wire form fits no Layout (other variant order than its C++ type, a
// custom container) keeps step 1 and defines the four members of its
// Codec<T> by hand instead of step 2, with the Reader/Writer primitives and
// read<F>/write<F> for its parts; a hand-written read of a recursive value
// brackets itself with `TRY(r.enter()); Nested nested(r);`.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "npu-ir/src/codec/codec_core.h"
#include "npu-ir/src/codec/indexed_option.h"
#include "npu-ir/src/codec/std_codecs.h"

namespace npu_ir::codec {

// Reads one value at the cursor, consuming exactly its bytes.
template <typename T>
[[nodiscard]] DecodeResult<T> read(Reader& r) {
  return Codec<T>::read(r);
}

template <typename T>
void write(Writer& w, const T& v) {
  Codec<T>::write(w, v);
}

// Reads one value from the start of `bytes`; bytes after it are ignored.
template <typename T>
[[nodiscard]] DecodeResult<T> decode(std::span<const std::uint8_t> bytes) {
  Reader r(bytes);
  return Codec<T>::read(r);
}

template <typename T>
std::vector<std::uint8_t> encode(const T& v) {
  Writer size = Writer::counting();
  Codec<T>::write(size, v);
  Writer w;
  w.reserve(size.size());
  Codec<T>::write(w, v);
  return w.take();
}

// The debug form ("Name { field: value }"), or its multi-line form.
template <typename T>
std::string debug_string(const T& v, bool alternate = false) {
  npu_utils::Formatter f(alternate);
  Codec<T>::debug(f, v);
  return f.take();
}

// Field-by-field equality (floats as numbers).
template <typename T>
bool equal(const T& a, const T& b) {
  return Codec<T>::equal(a, b);
}

}  // namespace npu_ir::codec

// Declares the codec of a wire type whose Layout and NPU_CODEC_DEFINE live in
// one .cpp file, so that users of the type never instantiate its walker. Use
// at global scope, after the type's definition.
#define NPU_CODEC_DECLARE(...)                                                          \
  template <>                                                                           \
  struct npu_ir::codec::Codec<__VA_ARGS__> {                                            \
    /* A lower bound: the type is checked to take at least one byte. */                 \
    static constexpr std::size_t min_size = 1;                                          \
    static ::npu_ir::codec::DecodeResult<__VA_ARGS__> read(::npu_ir::codec::Reader& r); \
    static void write(::npu_ir::codec::Writer& w, const __VA_ARGS__& v);                \
    static void debug(::npu_utils::Formatter& f, const __VA_ARGS__& v);                 \
    static bool equal(const __VA_ARGS__& a, const __VA_ARGS__& b);                      \
  }

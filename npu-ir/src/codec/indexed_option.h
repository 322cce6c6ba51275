// The named option enumerations of the program IR (OptionVePass and the other
// Option-prefixed types): an optional value encoded as an enumeration with a
// 4-byte index, 0 None and 1 Some, unlike the one-byte tag of std::optional.
#pragma once

#include <optional>
#include <utility>

#include "npu-ir/src/codec/codec_core.h"

namespace npu_ir::codec {

template <typename T>
class IndexedOption : public std::optional<T> {
 public:
  using std::optional<T>::optional;
  IndexedOption(std::optional<T> v)
      : std::optional<T>(std::move(v)) {}  // NOLINT: implicit by design
};

template <typename T>
struct Codec<IndexedOption<T>> {
  static constexpr std::size_t min_size = 4;
  static DecodeResult<IndexedOption<T>> read(Reader& r) {
    TRY(r.enter());
    Nested nested(r);
    if (TRY(r.read_variant_index(2)) == 0) return IndexedOption<T>();
    return IndexedOption<T>(TRY(Codec<T>::read(r)));
  }
  static void write(Writer& w, const IndexedOption<T>& v) {
    w.put_variant_index(v.has_value() ? 1 : 0);
    if (v) Codec<T>::write(w, *v);
  }
  static void debug(npu_utils::Formatter& f, const IndexedOption<T>& v) {
    if (!v) {
      f.write("None");
      return;
    }
    npu_utils::DebugTuple(f, "Some").field(Debugged<T>{*v}).finish();
  }
  static bool equal(const IndexedOption<T>& a, const IndexedOption<T>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || Codec<T>::equal(*a, *b);
  }
};

}  // namespace npu_ir::codec

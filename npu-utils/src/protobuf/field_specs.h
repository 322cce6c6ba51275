// Builds message-table entries from member pointers. The member's type picks
// the wire rules:
//   int32_t (int32 and enum fields), int64_t, uint32_t, uint64_t, bool: varint
//   float: 32-bit, double: 64-bit; std::string: UTF-8 checked; Bytes
//   Nested<M>: a message field, merged on every occurrence
//   std::vector<X>: repeated X; numbers read packed or one by one, written packed
//   std::variant<std::monostate, A...>: a oneof (`oneof<&C::m, I>`)
// Include it only in the source file that defines a message's table, so
// that each field's functions are instantiated once.
#pragma once

#include <bit>
#include <concepts>
#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "npu-utils/src/protobuf/message.h"
#include "npu-utils/src/utf8.h"

namespace npu_utils::protobuf {

namespace detail {

template <typename T>
struct MemberOf;
template <typename C, typename V>
struct MemberOf<V C::*> {
  using Class = C;
  using Value = V;
};

template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};

template <typename T>
struct IsNested : std::false_type {};
template <typename T>
struct IsNested<Nested<T>> : std::true_type {};

// Numbers read from one wire value.
template <typename T>
concept Number = std::same_as<T, std::int32_t> || std::same_as<T, std::int64_t> ||
                 std::same_as<T, std::uint32_t> || std::same_as<T, std::uint64_t> ||
                 std::same_as<T, bool> || std::same_as<T, float> || std::same_as<T, double>;

template <Number T>
constexpr WireType wire_of() {
  if constexpr (std::same_as<T, float>) return WireType::ThirtyTwoBit;
  if constexpr (std::same_as<T, double>) return WireType::SixtyFourBit;
  return WireType::Varint;
}

template <Number T>
WireResult<T> read_number(WireReader& r) {
  if constexpr (std::same_as<T, float>) {
    return std::bit_cast<float>(TRY(r.fixed32()));
  } else if constexpr (std::same_as<T, double>) {
    return std::bit_cast<double>(TRY(r.fixed64()));
  } else {
    const std::uint64_t v = TRY(r.varint());
    if constexpr (std::same_as<T, bool>) {
      return v != 0;
    } else {
      // 32-bit fields keep the low 32 bits; signed values are two's complement.
      return static_cast<T>(v);
    }
  }
}

template <Number T>
std::size_t number_size(T v) {
  if constexpr (std::same_as<T, float>) return 4;
  if constexpr (std::same_as<T, double>) return 8;
  if constexpr (std::signed_integral<T>) {
    // Negative values are written sign-extended to 64 bits.
    return varint_size(static_cast<std::uint64_t>(static_cast<std::int64_t>(v)));
  }
  return varint_size(static_cast<std::uint64_t>(v));
}

template <Number T>
void write_number(WireWriter& w, T v) {
  if constexpr (std::same_as<T, float>) {
    w.fixed32(std::bit_cast<std::uint32_t>(v));
  } else if constexpr (std::same_as<T, double>) {
    w.fixed64(std::bit_cast<std::uint64_t>(v));
  } else if constexpr (std::signed_integral<T>) {
    w.varint(static_cast<std::uint64_t>(static_cast<std::int64_t>(v)));
  } else {
    w.varint(static_cast<std::uint64_t>(v));
  }
}

// A scalar at its absent value is not written (a float by its bits, so -0.0 stays).
template <Number T>
bool is_absent(T v) {
  if constexpr (std::same_as<T, float>) return std::bit_cast<std::uint32_t>(v) == 0;
  if constexpr (std::same_as<T, double>) return std::bit_cast<std::uint64_t>(v) == 0;
  return v == T{};
}

inline std::size_t key_size(std::uint32_t number) {
  return varint_size(std::uint64_t{number} << 3);
}

inline std::size_t delimited_size(std::uint32_t number, std::size_t len) {
  return key_size(number) + varint_size(len) + len;
}

inline WireResult<void> expect(WireType actual, WireType expected) {
  if (actual != expected) return std::unexpected(WireError::wrong_wire_type(actual, expected));
  return {};
}

// One value of a single (non-repeated) kind: a number, a string, bytes or a
// message, with its read, size, write and debug rules.
template <typename T>
struct Value;

template <Number T>
struct Value<T> {
  static WireResult<void> read(T& out, WireReader& r, WireType t, int, const DecodeOptions&) {
    TRY(expect(t, wire_of<T>()));
    out = TRY(read_number<T>(r));
    return {};
  }
  static std::size_t size(const T& v, std::uint32_t number) {
    return key_size(number) + number_size(v);
  }
  static void write(const T& v, WireWriter& w, std::uint32_t number) {
    w.key(number, wire_of<T>());
    write_number(w, v);
  }
  static bool absent(const T& v) { return is_absent(v); }
  static void debug(Formatter& f, const T& v) { write_debug(f, v); }
};

template <>
struct Value<std::string> {
  static WireResult<void> read(std::string& out, WireReader& r, WireType t, int,
                               const DecodeOptions&) {
    TRY(expect(t, WireType::LengthDelimited));
    const auto bytes = TRY(r.length_delimited());
    if (!is_valid_utf8(bytes)) return std::unexpected(WireError::invalid_string());
    out.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return {};
  }
  static std::size_t size(const std::string& v, std::uint32_t number) {
    return delimited_size(number, v.size());
  }
  static void write(const std::string& v, WireWriter& w, std::uint32_t number) {
    w.length_delimited(number,
                       std::span(reinterpret_cast<const std::uint8_t*>(v.data()), v.size()));
  }
  static bool absent(const std::string& v) { return v.empty(); }
  static void debug(Formatter& f, const std::string& v) { write_debug(f, v); }
};

template <>
struct Value<Bytes> {
  static WireResult<void> read(Bytes& out, WireReader& r, WireType t, int,
                               const DecodeOptions& options) {
    TRY(expect(t, WireType::LengthDelimited));
    const auto bytes = TRY(r.length_delimited());
    out = options.borrow_bytes ? Bytes::borrowed(bytes)
                               : Bytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    return {};
  }
  static std::size_t size(const Bytes& v, std::uint32_t number) {
    return delimited_size(number, v.size());
  }
  static void write(const Bytes& v, WireWriter& w, std::uint32_t number) {
    w.length_delimited(number, v.view());
  }
  static bool absent(const Bytes& v) { return v.empty(); }
  static void debug(Formatter& f, const Bytes& v) {
    DebugList out(f);
    for (std::uint8_t b : v.view()) out.entry(b);
    out.finish();
  }
};

template <Message M>
struct Value<M> {
  // Merges one occurrence into `out`: the record read so far keeps its
  // members and the occurrence's fields are read into it.
  static WireResult<void> read(M& out, WireReader& r, WireType t, int budget,
                               const DecodeOptions& options) {
    TRY(expect(t, WireType::LengthDelimited));
    if (budget <= 0) return std::unexpected(WireError::recursion_limit());
    const std::size_t end = TRY(r.delimited_end());
    TRY(merge_fields(&out, spec_of<M>(), r, end, budget - 1, options));
    return r.finish_delimited(end);
  }
  static std::size_t size(const M& v, std::uint32_t number) {
    return delimited_size(number, fields_size(&v, spec_of<M>()));
  }
  static void write(const M& v, WireWriter& w, std::uint32_t number) {
    w.key(number, WireType::LengthDelimited);
    w.varint(fields_size(&v, spec_of<M>()));
    encode_fields(&v, spec_of<M>(), w);
  }
  static void debug(Formatter& f, const M& v) { debug_fields(&v, spec_of<M>(), f); }
};

// Printable adapters, so that lists and options of values print through the
// common builders.
template <typename T>
struct Shown {
  const T* value;
};
template <typename T>
void debug_fmt(Formatter& f, const Shown<T>& v) {
  Value<T>::debug(f, *v.value);
}

template <typename T>
void debug_option(Formatter& f, const T* v) {
  if (v == nullptr) {
    f.write("None");
    return;
  }
  DebugTuple out(f, "Some");
  out.field(Shown<T>{v});
  out.finish();
}

// A member of a message: singular values, Nested messages and vectors.
template <typename V>
struct Member;

template <typename T>
  requires(!IsVector<T>::value && !IsNested<T>::value && !Message<T>)
struct Member<T> {
  static WireResult<void> read(T& m, WireReader& r, WireType t, int budget,
                               const DecodeOptions& o) {
    return Value<T>::read(m, r, t, budget, o);
  }
  static std::size_t size(const T& m, std::uint32_t n) {
    return Value<T>::absent(m) ? 0 : Value<T>::size(m, n);
  }
  static void write(const T& m, WireWriter& w, std::uint32_t n) {
    if (!Value<T>::absent(m)) Value<T>::write(m, w, n);
  }
  static void debug(Formatter& f, const T& m) { Value<T>::debug(f, m); }
};

template <Message M>
struct Member<Nested<M>> {
  static WireResult<void> read(Nested<M>& m, WireReader& r, WireType t, int budget,
                               const DecodeOptions& o) {
    // A failed read fails the whole decode, so a record created here and
    // left half-read is never seen.
    TRY(expect(t, WireType::LengthDelimited));
    return Value<M>::read(m.get_or_create(), r, t, budget, o);
  }
  static std::size_t size(const Nested<M>& m, std::uint32_t n) {
    return m ? Value<M>::size(*m, n) : 0;
  }
  static void write(const Nested<M>& m, WireWriter& w, std::uint32_t n) {
    if (m) Value<M>::write(*m, w, n);
  }
  static void debug(Formatter& f, const Nested<M>& m) { debug_option<M>(f, m.get()); }
};

template <typename T>
struct Member<std::vector<T>> {
  static WireResult<void> read(std::vector<T>& m, WireReader& r, WireType t, int budget,
                               const DecodeOptions& o) {
    if constexpr (Number<T>) {
      if (t == WireType::LengthDelimited) {
        const std::size_t end = TRY(r.delimited_end());
        while (r.position() < end) m.push_back(TRY(read_number<T>(r)));
        return r.finish_delimited(end);
      }
    }
    T element{};
    TRY(Value<T>::read(element, r, t, budget, o));
    m.push_back(std::move(element));
    return {};
  }
  static std::size_t packed_length(const std::vector<T>& m) {
    std::size_t len = 0;
    for (const T& v : m) len += number_size(v);
    return len;
  }
  static std::size_t size(const std::vector<T>& m, std::uint32_t n) {
    if constexpr (Number<T>) {
      return m.empty() ? 0 : delimited_size(n, packed_length(m));
    } else {
      std::size_t total = 0;
      for (const T& v : m) total += Value<T>::size(v, n);
      return total;
    }
  }
  static void write(const std::vector<T>& m, WireWriter& w, std::uint32_t n) {
    if constexpr (Number<T>) {
      if (m.empty()) return;
      w.key(n, WireType::LengthDelimited);
      w.varint(packed_length(m));
      for (const T& v : m) write_number(w, v);
    } else {
      for (const T& v : m) Value<T>::write(v, w, n);
    }
  }
  static void debug(Formatter& f, const std::vector<T>& m) {
    DebugList out(f);
    for (const T& v : m) out.entry(Shown<T>{&v});
    out.finish();
  }
};

}  // namespace detail

// The table entry of member `M` under a field number and name.
template <auto M>
constexpr FieldSpec field(std::uint32_t number, std::string_view name) {
  using Class = typename detail::MemberOf<decltype(M)>::Class;
  using V = typename detail::MemberOf<decltype(M)>::Value;
  using Rules = detail::Member<V>;
  return FieldSpec{
      number,
      name,
      [](void* msg, WireReader& r, WireType t, int budget,
         const DecodeOptions& o) -> WireResult<void> {
        return Rules::read(static_cast<Class*>(msg)->*M, r, t, budget, o);
      },
      [](const void* msg, std::uint32_t n) {
        return Rules::size(static_cast<const Class*>(msg)->*M, n);
      },
      [](const void* msg, WireWriter& w, std::uint32_t n) {
        Rules::write(static_cast<const Class*>(msg)->*M, w, n);
      },
      [](const void* msg, Formatter& f) { Rules::debug(f, static_cast<const Class*>(msg)->*M); },
  };
}

// The table entry of alternative `I` (1-based: 0 is std::monostate, "none")
// of the oneof held in member `M`. An occurrence merges into the alternative
// when the oneof holds it, and otherwise replaces the oneof's value once read
// whole. A held alternative is always written, even at its absent value; the
// debug form prints it as an option.
template <auto M, std::size_t I>
constexpr FieldSpec oneof(std::uint32_t number, std::string_view name,
                          std::string_view oneof_name = {}) {
  using Class = typename detail::MemberOf<decltype(M)>::Class;
  using Variant = typename detail::MemberOf<decltype(M)>::Value;
  using Alt = std::variant_alternative_t<I, Variant>;
  using Rules = detail::Value<Alt>;
  return FieldSpec{
      number,
      name,
      [](void* msg, WireReader& r, WireType t, int budget,
         const DecodeOptions& o) -> WireResult<void> {
        Variant& v = static_cast<Class*>(msg)->*M;
        if (v.index() == I) return Rules::read(std::get<I>(v), r, t, budget, o);
        Alt fresh{};
        TRY(Rules::read(fresh, r, t, budget, o));
        v.template emplace<I>(std::move(fresh));
        return {};
      },
      [](const void* msg, std::uint32_t n) -> std::size_t {
        const Variant& v = static_cast<const Class*>(msg)->*M;
        return v.index() == I ? Rules::size(std::get<I>(v), n) : 0;
      },
      [](const void* msg, WireWriter& w, std::uint32_t n) {
        const Variant& v = static_cast<const Class*>(msg)->*M;
        if (v.index() == I) Rules::write(std::get<I>(v), w, n);
      },
      [](const void* msg, Formatter& f) {
        const Variant& v = static_cast<const Class*>(msg)->*M;
        detail::debug_option<Alt>(f, v.index() == I ? &std::get<I>(v) : nullptr);
      },
      oneof_name,
  };
}

}  // namespace npu_utils::protobuf

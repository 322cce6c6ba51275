// Descriptors of records and enumerations, and the codec generated from them.
// Include this only in the .cpp file that instantiates a type's codec.
//
// A record lists its fields in wire (declaration) order:
//   template <> struct npu_ir::codec::Layout<Tensor> {
//     static constexpr std::string_view name = "Tensor";
//     static constexpr auto fields = std::tuple{
//         field("shape", &Tensor::shape), field("name", &Tensor::name)};
//   };
// An enumeration of unit variants (a C++ enum with values 0..N-1) lists their names:
//   static constexpr std::array variants = {"Dram"sv, "Tcm"sv, ...};
// An enumeration with payloads is a type derived from std::variant whose
// alternatives are in declaration order; it lists each variant's name and form:
//   static constexpr std::array variants = {tuple_variant("Operator"),
//       struct_variant("Load"), unit_variant("Barrier")};
// A unit variant's alternative is std::monostate (or an empty record); a tuple
// variant's is the wrapped value (std::tuple for several); a struct variant's is
// a record whose Layout name is the variant's name.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "npu-ir/src/codec/codec.h"

namespace npu_ir::codec {

template <typename Class, typename Member>
struct Field {
  using class_type = Class;
  using member_type = Member;
  std::string_view name;
  Member Class::*member;
};

template <typename Class, typename Member>
constexpr Field<Class, Member> field(std::string_view name, Member Class::*member) {
  return {name, member};
}

enum class VariantForm : std::uint8_t { Unit, Tuple, Struct };

struct VariantInfo {
  std::string_view name;
  VariantForm form;
};

constexpr VariantInfo unit_variant(std::string_view name) {
  return {name, VariantForm::Unit};
}
constexpr VariantInfo tuple_variant(std::string_view name) {
  return {name, VariantForm::Tuple};
}
constexpr VariantInfo struct_variant(std::string_view name) {
  return {name, VariantForm::Struct};
}

namespace detail {

template <typename... A>
std::variant<A...>& variant_base(std::variant<A...>& v) {
  return v;
}
template <typename... A>
const std::variant<A...>& variant_base(const std::variant<A...>& v) {
  return v;
}

template <typename T>
concept RecordLayout = requires {
  Layout<T>::fields;
};
template <typename T>
concept UnitEnumLayout = std::is_enum_v<T> && requires {
  Layout<T>::variants;
};
template <typename T>
concept VariantLayout = requires(T& t) {
  detail::variant_base(t);
}
&&requires {
  Layout<T>::variants;
};

template <typename Fields>
struct FieldsMinSize;
template <typename... F>
struct FieldsMinSize<std::tuple<F...>> {
  static constexpr std::size_t value =
      (std::size_t{0} + ... + Codec<typename F::member_type>::min_size);
};

template <typename T>
inline constexpr bool is_std_tuple = false;
template <typename... T>
inline constexpr bool is_std_tuple<std::tuple<T...>> = true;

}  // namespace detail

// Records: the fields one after the other, no count, no names.
template <detail::RecordLayout T>
struct LayoutCodec<T> {
  static constexpr auto& fields() { return Layout<T>::fields; }
  static constexpr std::size_t field_count =
      std::tuple_size_v<std::remove_cvref_t<decltype(Layout<T>::fields)>>;
  static constexpr std::size_t min_size =
      detail::FieldsMinSize<std::remove_cvref_t<decltype(Layout<T>::fields)>>::value;

  static DecodeResult<T> read(Reader& r) {
    TRY(r.enter());
    Nested nested(r);
    T value{};
    std::optional<DecodeError> error;
    std::apply([&](const auto&... f) { (read_field(r, value, f, error) && ...); }, fields());
    if (error) return std::unexpected(std::move(*error));
    return value;
  }
  static void write(Writer& w, const T& v) {
    std::apply(
        [&](const auto&... f) {
          (Codec<typename std::remove_cvref_t<decltype(f)>::member_type>::write(w, v.*(f.member)),
           ...);
        },
        fields());
  }
  static void debug(npu_utils::Formatter& out, const T& v) {
    npu_utils::DebugStruct s(out, Layout<T>::name);
    std::apply(
        [&](const auto&... f) {
          (s.field(f.name,
                   Debugged<typename std::remove_cvref_t<decltype(f)>::member_type>{v.*(f.member)}),
           ...);
        },
        fields());
    s.finish();
  }
  static bool equal(const T& a, const T& b) {
    return std::apply(
        [&](const auto&... f) {
          return (Codec<typename std::remove_cvref_t<decltype(f)>::member_type>::equal(
                      a.*(f.member), b.*(f.member)) &&
                  ...);
        },
        fields());
  }

 private:
  template <typename F>
  static bool read_field(Reader& r, T& value, const F& f, std::optional<DecodeError>& error) {
    auto x = Codec<typename F::member_type>::read(r);
    if (!x) {
      error = std::move(x).error();
      return false;
    }
    value.*(f.member) = std::move(*x);
    return true;
  }
};

// Enumerations of unit variants: the 4-byte index alone.
template <detail::UnitEnumLayout T>
struct LayoutCodec<T> {
  static constexpr std::size_t N = Layout<T>::variants.size();
  static constexpr std::size_t min_size = 4;

  static DecodeResult<T> read(Reader& r) { return static_cast<T>(TRY(r.read_variant_index(N))); }
  static void write(Writer& w, T v) { w.put_variant_index(index_of(v)); }
  static void debug(npu_utils::Formatter& f, T v) { f.write(Layout<T>::variants[index_of(v)]); }
  static bool equal(T a, T b) { return a == b; }

 private:
  static std::uint32_t index_of(T v) {
    const auto i = static_cast<std::uint64_t>(std::to_underlying(v));
    NPU_ENSURE(i < N, "enumeration value out of range");
    return static_cast<std::uint32_t>(i);
  }
};

// Enumerations with payloads: the 4-byte index, then that variant's payload.
template <detail::VariantLayout T>
struct LayoutCodec<T> {
  using Base = std::remove_cvref_t<decltype(detail::variant_base(std::declval<T&>()))>;
  static constexpr std::size_t N = std::variant_size_v<Base>;
  static_assert(Layout<T>::variants.size() == N, "one name per variant");
  template <std::size_t I>
  using Alt = std::variant_alternative_t<I, Base>;
  static constexpr std::size_t min_size = 4;

  static DecodeResult<T> read(Reader& r) {
    TRY(r.enter());
    Nested nested(r);
    const std::uint32_t index = TRY(r.read_variant_index(N));
    static constexpr auto readers = []<std::size_t... I>(std::index_sequence<I...>) {
      return std::array<DecodeResult<T> (*)(Reader&), N>{&read_alt<I>...};
    }
    (std::make_index_sequence<N>{});
    return readers[index](r);
  }
  static void write(Writer& w, const T& v) {
    const std::size_t index = checked_index(v);
    w.put_variant_index(static_cast<std::uint32_t>(index));
    static constexpr auto writers = []<std::size_t... I>(std::index_sequence<I...>) {
      return std::array<void (*)(Writer&, const T&), N>{&write_alt<I>...};
    }
    (std::make_index_sequence<N>{});
    writers[index](w, v);
  }
  static void debug(npu_utils::Formatter& f, const T& v) {
    static constexpr auto printers = []<std::size_t... I>(std::index_sequence<I...>) {
      return std::array<void (*)(npu_utils::Formatter&, const T&), N>{&debug_alt<I>...};
    }
    (std::make_index_sequence<N>{});
    printers[checked_index(v)](f, v);
  }
  static bool equal(const T& a, const T& b) {
    const std::size_t index = checked_index(a);
    if (index != checked_index(b)) return false;
    static constexpr auto comparers = []<std::size_t... I>(std::index_sequence<I...>) {
      return std::array<bool (*)(const T&, const T&), N>{&equal_alt<I>...};
    }
    (std::make_index_sequence<N>{});
    return comparers[index](a, b);
  }

 private:
  static std::size_t checked_index(const T& v) {
    const std::size_t index = detail::variant_base(v).index();
    NPU_ENSURE(index < N, "enumeration value is valueless");
    return index;
  }
  template <std::size_t I>
  static const Alt<I>& get(const T& v) {
    return std::get<I>(detail::variant_base(v));
  }
  template <std::size_t I>
  static DecodeResult<T> read_alt(Reader& r) {
    auto payload = Codec<Alt<I>>::read(r);
    if (!payload) return std::unexpected(std::move(payload).error());
    if constexpr (std::is_constructible_v<T, std::in_place_index_t<I>, Alt<I>&&>) {
      return T(std::in_place_index<I>, std::move(*payload));
    } else {
      T out;
      detail::variant_base(out).template emplace<I>(std::move(*payload));
      return out;
    }
  }
  template <std::size_t I>
  static void write_alt(Writer& w, const T& v) {
    Codec<Alt<I>>::write(w, get<I>(v));
  }
  template <std::size_t I>
  static void debug_alt(npu_utils::Formatter& f, const T& v) {
    constexpr VariantInfo info = Layout<T>::variants[I];
    if constexpr (info.form == VariantForm::Unit) {
      f.write(info.name);
    } else if constexpr (info.form == VariantForm::Struct) {
      Codec<Alt<I>>::debug(f, get<I>(v));
    } else if constexpr (detail::is_std_tuple<Alt<I>>) {
      npu_utils::DebugTuple out(f, info.name);
      ProductCodec<Alt<I>>::debug_members(out, get<I>(v));
      out.finish();
    } else {
      npu_utils::DebugTuple(f, info.name).field(Debugged<Alt<I>>{get<I>(v)}).finish();
    }
  }
  template <std::size_t I>
  static bool equal_alt(const T& a, const T& b) {
    return Codec<Alt<I>>::equal(get<I>(a), get<I>(b));
  }
};

}  // namespace npu_ir::codec

// Defines the codec of a type declared with NPU_CODEC_DECLARE, from its
// Layout. Use at global scope in the type's .cpp file, after the Layout.
#define NPU_CODEC_DEFINE(...)                                                                      \
  static_assert(::npu_ir::codec::LayoutCodec<__VA_ARGS__>::min_size >= 1,                          \
                "a declared type takes at least one byte");                                        \
  ::npu_ir::codec::DecodeResult<__VA_ARGS__> npu_ir::codec::Codec<__VA_ARGS__>::read(              \
      ::npu_ir::codec::Reader& r) {                                                                \
    return ::npu_ir::codec::LayoutCodec<__VA_ARGS__>::read(r);                                     \
  }                                                                                                \
  void npu_ir::codec::Codec<__VA_ARGS__>::write(::npu_ir::codec::Writer& w,                        \
                                                const __VA_ARGS__& v) {                            \
    ::npu_ir::codec::LayoutCodec<__VA_ARGS__>::write(w, v);                                        \
  }                                                                                                \
  void npu_ir::codec::Codec<__VA_ARGS__>::debug(::npu_utils::Formatter& f, const __VA_ARGS__& v) { \
    ::npu_ir::codec::LayoutCodec<__VA_ARGS__>::debug(f, v);                                        \
  }                                                                                                \
  bool npu_ir::codec::Codec<__VA_ARGS__>::equal(const __VA_ARGS__& a, const __VA_ARGS__& b) {      \
    return ::npu_ir::codec::LayoutCodec<__VA_ARGS__>::equal(a, b);                                 \
  }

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
// A class that keeps its fields private lists getters instead and says how to
// build a value from the decoded fields (in field order):
//   static constexpr auto fields = std::tuple{field("size", &Span::size)};
//   static Span make(std::uint64_t size) { return Span(size); }
// Types that fit none of these forms get a hand-written Codec (see codec.h).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "npu-ir/src/codec/codec.h"

namespace npu_ir::codec {

// One field of a record: its name and how to reach it, a data member or a
// const getter.
template <typename Class, typename Member, typename Access>
struct Field {
  using class_type = Class;
  using member_type = Member;
  static constexpr bool is_data_member = std::is_member_object_pointer_v<Access>;
  std::string_view name;
  Access access;

  constexpr decltype(auto) get(const Class& c) const {
    if constexpr (is_data_member) {
      return (c.*access);
    } else {
      return (c.*access)();
    }
  }
};

template <typename Class, typename Member>
  requires(!std::is_function_v<Member>)
constexpr auto field(std::string_view name, Member Class::* member) {
  return Field<Class, Member, Member Class::*>{name, member};
}
// A field reached through a getter; the record's Layout then builds the
// value with `static T make(fields...)`, in field order.
template <typename Class, typename R>
constexpr auto field(std::string_view name, R (Class::*getter)() const) {
  return Field<Class, std::remove_cvref_t<R>, R (Class::*)() const>{name, getter};
}
template <typename Class, typename R>
constexpr auto field(std::string_view name, R (Class::*getter)() const noexcept) {
  return Field<Class, std::remove_cvref_t<R>, R (Class::*)() const noexcept>{name, getter};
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
concept RecordLayout = requires { Layout<T>::fields; };
template <typename T>
concept UnitEnumLayout = std::is_enum_v<T> && requires { Layout<T>::variants; };
template <typename T>
concept VariantLayout =
    requires(T& t) { detail::variant_base(t); } && requires { Layout<T>::variants; };

template <typename Fields>
struct FieldsMinSize;
template <typename... F>
struct FieldsMinSize<std::tuple<F...>> {
  static constexpr std::size_t value =
      (std::size_t{0} + ... + Codec<typename F::member_type>::min_size);
};

template <typename F>
using MemberOf = typename std::remove_cvref_t<F>::member_type;

template <typename T>
inline constexpr bool is_std_tuple = false;
template <typename... T>
inline constexpr bool is_std_tuple<std::tuple<T...>> = true;

}  // namespace detail

// Whether the plain form declared for record T (a PlainRecord, codec_core.h)
// lists the same members in the same order as T's Layout:
//   static_assert(codec::plain_form_matches_layout<Padding>());
template <typename T>
constexpr bool plain_form_matches_layout() {
  using Fields = std::remove_cvref_t<decltype(Layout<T>::fields)>;
  using Members = std::remove_cvref_t<decltype(PlainForm<T>::members)>;
  if constexpr (std::tuple_size_v<Fields> != std::tuple_size_v<Members>) {
    return false;
  } else {
    return []<std::size_t... I>(std::index_sequence<I...>) {
      auto same = [](const auto& f, auto m) {
        if constexpr (std::is_same_v<decltype(f.access), decltype(m)>) {
          return f.access == m;
        } else {
          return false;
        }
      };
      return (same(std::get<I>(Layout<T>::fields), std::get<I>(PlainForm<T>::members)) && ...);
    }(std::make_index_sequence<std::tuple_size_v<Fields>>{});
  }
}

namespace detail {

// What a record's codec does with one field, by the field's type: made once
// per type and shared by every record that has a field of that type, so that
// a record adds a table of its fields rather than its own copy of each
// field's read, write, print and comparison.
struct FieldOps {
  DecodeResult<void> (*read)(Reader& r, void* member);
  void (*write)(Writer& w, const void* member);
  void (*debug)(npu_utils::DebugStruct& s, std::string_view name, const void* member);
  bool (*equal)(const void* a, const void* b);
};

template <typename M>
struct FieldOpsOf {
  static DecodeResult<void> read(Reader& r, void* member) {
    if constexpr (requires(M& m) { Codec<M>::read_into(r, m); }) {
      // Lists read in the member's place, not in a result moved into it.
      return Codec<M>::read_into(r, *static_cast<M*>(member));
    } else {
      *static_cast<M*>(member) = TRY(Codec<M>::read(r));
      return {};
    }
  }
  static void write(Writer& w, const void* member) {
    Codec<M>::write(w, *static_cast<const M*>(member));
  }
  static void debug(npu_utils::DebugStruct& s, std::string_view name, const void* member) {
    s.field(name, Debugged<M>{*static_cast<const M*>(member)});
  }
  static bool equal(const void* a, const void* b) {
    return Codec<M>::equal(*static_cast<const M*>(a), *static_cast<const M*>(b));
  }
  static constexpr FieldOps ops{&read, &write, &debug, &equal};
};

// One data member of a record: its name, its byte offset in the record and
// its type's operations.
struct FieldEntry {
  std::string_view name;
  std::size_t offset;
  const FieldOps* ops;
};

// The walks over a record's fields in wire order, compiled once (layout.cpp).
// A read stops at the first field that fails, with that field's error.
DecodeResult<void> read_fields(Reader& r, void* record, std::span<const FieldEntry> fields);
void write_fields(Writer& w, const void* record, std::span<const FieldEntry> fields);
void debug_fields(npu_utils::Formatter& out, std::string_view name, const void* record,
                  std::span<const FieldEntry> fields);
bool equal_fields(const void* a, const void* b, std::span<const FieldEntry> fields);

}  // namespace detail

// Records: the fields one after the other, no count, no names.
template <detail::RecordLayout T>
struct LayoutCodec<T> {
  template <typename F>
  using MemberOf = detail::MemberOf<F>;
  using FieldTuple = std::remove_cvref_t<decltype(Layout<T>::fields)>;
  static constexpr auto& fields() { return Layout<T>::fields; }
  static constexpr std::size_t field_count =
      std::tuple_size_v<std::remove_cvref_t<decltype(Layout<T>::fields)>>;
  static constexpr std::size_t min_size =
      detail::FieldsMinSize<std::remove_cvref_t<decltype(Layout<T>::fields)>>::value;
  // A record of data members goes through its field table; one built from
  // getters by `make` walks its descriptor.
  static constexpr bool built = requires { &Layout<T>::make; };

  // Whether every field is plain (codec_core.h): the record then has a
  // plain form of its own, read in one step.
  static constexpr bool plain = []<std::size_t... I>(std::index_sequence<I...>) {
    return !built && (Plain<detail::MemberOf<std::tuple_element_t<I, FieldTuple>>> && ...);
  }(std::make_index_sequence<field_count>{});

  static DecodeResult<T> read(Reader& r) {
    if constexpr (plain) {
      // With every byte present and the levels within the budget, nothing
      // can fail: one check instead of one per field. Otherwise the reads one
      // by one below give the first error they meet.
      if (r.remaining() >= plain_size() && r.depth() + plain_depth() <= r.max_depth())
        return load_plain(r.take_checked(plain_size()));
    }
    TRY(r.enter());
    Nested nested(r);
    if constexpr (built) {
      // Fields read in order into a tuple, then handed to the builder.
      std::optional<DecodeError> error;
      Values values{};
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        (void)(read_value<I>(r, values, error) && ...);
      }(std::make_index_sequence<field_count>{});
      if (error) return std::unexpected(std::move(*error));
      return std::apply([](auto&&... v) { return Layout<T>::make(std::move(v)...); },
                        std::move(values));
    } else {
      T value{};
      TRY(detail::read_fields(r, std::addressof(value), field_table()));
      return value;
    }
  }
  static void write(Writer& w, const T& v) {
    if constexpr (built) {
      std::apply([&](const auto&... f) { (Codec<MemberOf<decltype(f)>>::write(w, f.get(v)), ...); },
                 fields());
    } else {
      detail::write_fields(w, std::addressof(v), field_table());
    }
  }
  static void debug(npu_utils::Formatter& out, const T& v) {
    if constexpr (built) {
      npu_utils::DebugStruct s(out, Layout<T>::name);
      std::apply(
          [&](const auto&... f) {
            (s.field(f.name, Debugged<MemberOf<decltype(f)>>{f.get(v)}), ...);
          },
          fields());
      s.finish();
    } else {
      detail::debug_fields(out, Layout<T>::name, std::addressof(v), field_table());
    }
  }
  static bool equal(const T& a, const T& b) {
    if constexpr (built) {
      return std::apply(
          [&](const auto&... f) {
            return (Codec<MemberOf<decltype(f)>>::equal(f.get(a), f.get(b)) && ...);
          },
          fields());
    } else {
      return detail::equal_fields(std::addressof(a), std::addressof(b), field_table());
    }
  }

  // The table of the record's fields. Their offsets are measured on storage
  // of the record's size and alignment: no value is made (nor destroyed) and
  // no member is read, only addresses taken.
  static std::span<const detail::FieldEntry, field_count> field_table()
    requires(!built)
  {
    static const std::array<detail::FieldEntry, field_count> table = [] {
      alignas(T) unsigned char storage[sizeof(T)];
      const auto* record = reinterpret_cast<const T*>(storage);
      return std::apply(
          [&](const auto&... f) {
            static_assert((std::remove_cvref_t<decltype(f)>::is_data_member && ...),
                          "a record with getter fields needs Layout::make");
            return std::array<detail::FieldEntry, field_count>{detail::FieldEntry{
                f.name,
                static_cast<std::size_t>(
                    reinterpret_cast<const unsigned char*>(std::addressof(record->*(f.access))) -
                    storage),
                &detail::FieldOpsOf<MemberOf<decltype(f)>>::ops}...};
          },
          fields());
    }();
    return table;
  }

  static constexpr std::size_t plain_size()
    requires plain
  {
    return std::apply(
        [](const auto&... f) {
          return (std::size_t{0} + ... + PlainForm<MemberOf<decltype(f)>>::size);
        },
        fields());
  }
  static constexpr std::size_t plain_depth()
    requires plain
  {
    return std::apply(
        [](const auto&... f) {
          return 1 + std::max({std::size_t{0}, PlainForm<MemberOf<decltype(f)>>::depth...});
        },
        fields());
  }
  // Whether the fields of a plain record are all of it (no padding, no
  // member left out), so that writing each field where it lives makes the
  // record: loaded in its place (load_plain_into), it is then not first
  // zero-filled by its members' initialisers and then overwritten.
  static constexpr bool plain_fills_record = [] {
    if constexpr (plain) {
      return std::is_aggregate_v<T> && std::is_trivially_copyable_v<T> &&
             std::is_trivially_destructible_v<T> &&
             std::apply(
                 [](const auto&... f) {
                   return (std::size_t{0} + ... + sizeof(MemberOf<decltype(f)>));
                 },
                 fields()) == sizeof(T);
    } else {
      return false;
    }
  }();
  // The record loaded from bytes the caller has checked into `storage`
  // (uninitialised, of T's size and alignment), field by field: the copies
  // make the record there, a trivially copyable aggregate.
  static T* load_plain_into(void* storage, const std::uint8_t* p)
    requires plain_fills_record
  {
    auto* record = static_cast<T*>(storage);
    std::size_t offset = 0;
    std::apply(
        [&](const auto&... f) {
          ((store_field(std::addressof(record->*(f.access)),
                        PlainForm<MemberOf<decltype(f)>>::load(p + offset)),
            offset += PlainForm<MemberOf<decltype(f)>>::size),
           ...);
        },
        fields());
    return std::launder(record);
  }
  static T load_plain(const std::uint8_t* p)
    requires plain
  {
    T value{};
    std::size_t offset = 0;
    std::apply(
        [&](const auto&... f) {
          ((value.*(f.access) = PlainForm<MemberOf<decltype(f)>>::load(p + offset),
            offset += PlainForm<MemberOf<decltype(f)>>::size),
           ...);
        },
        fields());
    return value;
  }

 private:
  template <typename M>
  static void store_field(M* at, const M& value) {
    std::memcpy(static_cast<void*>(at), std::addressof(value), sizeof(M));
  }

  template <typename Tuple>
  struct ValuesOf;
  template <typename... F>
  struct ValuesOf<std::tuple<F...>> {
    using type = std::tuple<typename F::member_type...>;
  };
  using Values = typename ValuesOf<FieldTuple>::type;

  template <std::size_t I>
  static bool read_value(Reader& r, Values& values, std::optional<DecodeError>& error) {
    auto x = Codec<std::tuple_element_t<I, Values>>::read(r);
    if (!x) {
      error = std::move(x).error();
      return false;
    }
    std::get<I>(values) = std::move(*x);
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
    }(std::make_index_sequence<N>{});
    return readers[index](r);
  }
  static void write(Writer& w, const T& v) {
    const std::size_t index = checked_index(v);
    w.put_variant_index(static_cast<std::uint32_t>(index));
    static constexpr auto writers = []<std::size_t... I>(std::index_sequence<I...>) {
      return std::array<void (*)(Writer&, const T&), N>{&write_alt<I>...};
    }(std::make_index_sequence<N>{});
    writers[index](w, v);
  }
  static void debug(npu_utils::Formatter& f, const T& v) {
    static constexpr auto printers = []<std::size_t... I>(std::index_sequence<I...>) {
      return std::array<void (*)(npu_utils::Formatter&, const T&), N>{&debug_alt<I>...};
    }(std::make_index_sequence<N>{});
    printers[checked_index(v)](f, v);
  }
  static bool equal(const T& a, const T& b) {
    const std::size_t index = checked_index(a);
    if (index != checked_index(b)) return false;
    static constexpr auto comparers = []<std::size_t... I>(std::index_sequence<I...>) {
      return std::array<bool (*)(const T&, const T&), N>{&equal_alt<I>...};
    }(std::make_index_sequence<N>{});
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
#define NPU_CODEC_DEFINE(...)                                                              \
  NPU_CODEC_CHECK_MIN_SIZE(__VA_ARGS__)                                                    \
  NPU_CODEC_DEFINE_READ_WRITE(__VA_ARGS__)                                                 \
  NPU_CODEC_DEFINE_DEBUG_BY(::npu_ir::codec::LayoutCodec<__VA_ARGS__>::debug, __VA_ARGS__) \
  NPU_CODEC_DEFINE_EQUAL_BY(::npu_ir::codec::LayoutCodec<__VA_ARGS__>::equal, __VA_ARGS__)

// The pieces of NPU_CODEC_DEFINE, for codecs that take the bytes from the
// Layout but print or compare another way (the type's own debug_fmt or ==).
#define NPU_CODEC_CHECK_MIN_SIZE(...)                                     \
  static_assert(::npu_ir::codec::LayoutCodec<__VA_ARGS__>::min_size >= 1, \
                "a declared type takes at least one byte");
#define NPU_CODEC_DEFINE_READ_WRITE(...)                                              \
  ::npu_ir::codec::DecodeResult<__VA_ARGS__> npu_ir::codec::Codec<__VA_ARGS__>::read( \
      ::npu_ir::codec::Reader& r) {                                                   \
    return ::npu_ir::codec::LayoutCodec<__VA_ARGS__>::read(r);                        \
  }                                                                                   \
  void npu_ir::codec::Codec<__VA_ARGS__>::write(::npu_ir::codec::Writer& w,           \
                                                const __VA_ARGS__& v) {               \
    ::npu_ir::codec::LayoutCodec<__VA_ARGS__>::write(w, v);                           \
  }
// Reads through `reader(r)`, a type's named reader (which reads by the
// Layout itself), so that every field of the type is read by it; writes by
// the Layout.
#define NPU_CODEC_DEFINE_READ_BY(reader, ...)                                         \
  ::npu_ir::codec::DecodeResult<__VA_ARGS__> npu_ir::codec::Codec<__VA_ARGS__>::read( \
      ::npu_ir::codec::Reader& r) {                                                   \
    return reader(r);                                                                 \
  }                                                                                   \
  void npu_ir::codec::Codec<__VA_ARGS__>::write(::npu_ir::codec::Writer& w,           \
                                                const __VA_ARGS__& v) {               \
    ::npu_ir::codec::LayoutCodec<__VA_ARGS__>::write(w, v);                           \
  }
// Debug form through `print(f, v)`.
#define NPU_CODEC_DEFINE_DEBUG_BY(print, ...)                                                      \
  void npu_ir::codec::Codec<__VA_ARGS__>::debug(::npu_utils::Formatter& f, const __VA_ARGS__& v) { \
    print(f, v);                                                                                   \
  }
// Equality through `same(a, b)`.
#define NPU_CODEC_DEFINE_EQUAL_BY(same, ...)                                                  \
  bool npu_ir::codec::Codec<__VA_ARGS__>::equal(const __VA_ARGS__& a, const __VA_ARGS__& b) { \
    return same(a, b);                                                                        \
  }

namespace npu_ir::codec {
// Equality by the type's own operator==.
template <typename T>
bool equal_by_operator(const T& a, const T& b) {
  return a == b;
}
}  // namespace npu_ir::codec

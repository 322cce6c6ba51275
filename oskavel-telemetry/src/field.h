// Field values of events and spans. A value keeps its kind (boolean, signed,
// unsigned, 128-bit unsigned, real, text, display text) so that layers can read
// it typed ("target_layers") or as text (log lines, trace files).
#pragma once

#include <concepts>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

namespace oskavel_telemetry {

__extension__ typedef unsigned __int128 u128;

// Text written as it is in log lines (a formatted message, a value given by
// its display form); a plain `std::string` value is quoted there instead.
struct DisplayText {
  std::string text;
  friend bool operator==(const DisplayText&, const DisplayText&) = default;
};

// A text that lives as long as the program (a literal: the constructor runs
// at compile time, so nothing shorter-lived gets in). Held without a copy.
struct StaticText {
  std::string_view text;
  consteval StaticText(const char* literal) : text(literal) {}
  consteval explicit StaticText(std::string_view literal) : text(literal) {}
};

// A text written only when a reader asks for it: `format(subject, word)`.
// `keep` keeps the subject alive (a run's graph, an operator list) until the
// last copy of the value is gone, so a span made on a run thread costs a
// pointer copy there and its text is written where the span is exported.
// `display` values are written bare in log lines, the others quoted.
struct DeferredText {
  std::string (*format)(const void* subject, std::uint64_t word) = nullptr;
  const void* subject = nullptr;
  std::uint64_t word = 0;
  std::shared_ptr<const void> keep;
  bool display = false;
  std::string text() const { return format(subject, word); }
};

class FieldValue {
 public:
  // A static text reads as a `std::string`, a deferred one as a
  // `std::string` or a `DisplayText` after its `display`: `text()`,
  // `log_text()` and equality see no difference.
  using Storage = std::variant<bool, std::int64_t, std::uint64_t, u128, double, std::string,
                               DisplayText, StaticText, DeferredText>;

  FieldValue() : v_(DisplayText{}) {}
  explicit FieldValue(Storage v) : v_(std::move(v)) {}
  // One kind of value made in place, without moving a whole variant (a move
  // of one goes through a table of its kinds).
  template <typename T, typename... Args>
  explicit FieldValue(std::in_place_type_t<T> kind, Args&&... args)
      : v_(kind, std::forward<Args>(args)...) {}
  // The kinds span fields mostly hold (numbers, static and deferred texts)
  // move, copy and go without that table, in line: a span's values are
  // moved into its record, and the record's list is cleared for the next.
  FieldValue(FieldValue&& other) noexcept { take(other.v_); }
  FieldValue(const FieldValue& other) { copy(other.v_); }
  FieldValue& operator=(const FieldValue& other) {
    v_ = other.v_;
    return *this;
  }
  FieldValue& operator=(FieldValue&& other) noexcept {
    v_ = std::move(other.v_);
    return *this;
  }
  ~FieldValue() {
    const std::size_t kind = v_.index();
    if (trivially_destroyed(kind)) return;
    // A deferred text lets go of what it keeps; the variant around it has
    // nothing else to end.
    if (kind == 8) {
      std::get_if<8>(&v_)->~DeferredText();
    } else {
      destroy();
    }
  }

  static FieldValue display(std::string text) {
    return FieldValue(std::in_place_type<DisplayText>, DisplayText{std::move(text)});
  }

  const Storage& storage() const { return v_; }
  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&v_);
  }

  // The plain text form: integers in decimal, booleans true/false, reals in
  // their shortest display form, texts as they are.
  std::string text() const;
  // The form of a log line: as `text()`, but texts quoted and escaped and reals
  // always with a fraction or an exponent.
  std::string log_text() const;
  // The text where it is held (a string, display or static text), without a copy.
  std::optional<std::string_view> held_text() const;

  friend bool operator==(const FieldValue& a, const FieldValue& b);

 private:
  friend struct CompactField;
  // Bit i set: kind i (a number or a static text) has nothing to destroy.
  static constexpr std::uint32_t kTrivialKinds =
      (1u << 0) | (1u << 1) | (1u << 2) | (1u << 3) | (1u << 4) | (1u << 7);
  static_assert(std::is_same_v<std::variant_alternative_t<7, Storage>, StaticText> &&
                std::is_same_v<std::variant_alternative_t<8, Storage>, DeferredText>);
  // (No kind is 31 or more: the index of a value-less variant, all bits
  // set, reads as 31.)
  static bool trivially_destroyed(std::size_t kind) {
    return ((kTrivialKinds >> (kind & 31)) & 1) != 0;
  }

  // `v_` made as a copy of the number `v` holds (kinds 0 to 4).
  void copy_number(const Storage& v) noexcept {
    switch (v.index()) {
      case 0:
        new (&v_) Storage(std::in_place_index<0>, *std::get_if<0>(&v));
        return;
      case 1:
        new (&v_) Storage(std::in_place_index<1>, *std::get_if<1>(&v));
        return;
      case 2:
        new (&v_) Storage(std::in_place_index<2>, *std::get_if<2>(&v));
        return;
      case 3:
        new (&v_) Storage(std::in_place_index<3>, *std::get_if<3>(&v));
        return;
      default:
        new (&v_) Storage(std::in_place_index<4>, *std::get_if<4>(&v));
        return;
    }
  }
  // `v_` made from `v`'s value, moved.
  void take(Storage& v) noexcept {
    if (const StaticText* text = std::get_if<StaticText>(&v)) {
      new (&v_) Storage(std::in_place_type<StaticText>, *text);
    } else if (DeferredText* deferred = std::get_if<DeferredText>(&v)) {
      new (&v_) Storage(std::in_place_type<DeferredText>, std::move(*deferred));
    } else if (v.index() <= 4) {
      copy_number(v);
    } else {
      take_other(v);
    }
  }
  // `v_` made as a copy of `v`.
  void copy(const Storage& v) {
    if (const StaticText* text = std::get_if<StaticText>(&v)) {
      new (&v_) Storage(std::in_place_type<StaticText>, *text);
    } else if (v.index() <= 4) {
      copy_number(v);
    } else {
      copy_other(v);
    }
  }
  // The other kinds, through the table.
  [[gnu::noinline]] void take_other(Storage& v) noexcept { new (&v_) Storage(std::move(v)); }
  [[gnu::noinline]] void copy_other(const Storage& v) { new (&v_) Storage(v); }
  [[gnu::noinline]] void destroy() noexcept { v_.~Storage(); }

  union {
    Storage v_;
  };
};

// A named value. Names are static texts (callsite metadata or literals).
struct Field {
  std::string_view name;
  FieldValue value;
};

// A field in 32 bytes, trivially copied: a number or a static text sits
// here; any other value (an owned or a deferred text) in a list of such
// values beside the fields (`other` is its place there).
struct CompactField {
  enum class Kind : std::uint8_t { Bool, Signed, Unsigned, Wide, Real, Static, Deferred, Other };
  union Value {
    bool flag;
    std::int64_t signed_number;
    std::uint64_t unsigned_number;
    u128 wide;
    double real;
    StaticText text;
    // The place in the list of deferred texts or of other values.
    std::size_t other;
    Value() : wide(0) {}
  };

  const char* name_data = nullptr;
  std::uint32_t name_size = 0;
  Kind kind = Kind::Bool;
  Value value;

  std::string_view name() const { return {name_data, name_size}; }
  // The field named `name` holding what `value` holds when that fits here
  // (false, the field's kind left alone, for any other value).
  bool set(std::string_view name, const FieldValue& value);
  // Whether a field holds `value` itself.
  static bool fits(const FieldValue& value) {
    const std::size_t index = value.v_.index();
    return index <= 7 && ((kHeldKinds >> index) & 1) != 0;
  }

 private:
  // Bit i set: the value's kind i (a number or a static text) is held in
  // the field; 4 bits at 4 * i: its kind here.
  static constexpr unsigned kHeldKinds = 0b1001'1111;
  static constexpr std::uint32_t kKindOfIndex =
      static_cast<std::uint32_t>(Kind::Bool) | static_cast<std::uint32_t>(Kind::Signed) << 4 |
      static_cast<std::uint32_t>(Kind::Unsigned) << 8 |
      static_cast<std::uint32_t>(Kind::Wide) << 12 | static_cast<std::uint32_t>(Kind::Real) << 16 |
      static_cast<std::uint32_t>(Kind::Static) << 28;

 public:
  // The value of a field of a kind held here (not `Deferred` or `Other`).
  FieldValue held_value() const;
};
static_assert(sizeof(CompactField) == 32 && std::is_trivially_copyable_v<CompactField>);

// Conversions used by the event and span macros.
inline FieldValue to_field_value(bool v) {
  return FieldValue(std::in_place_type<bool>, v);
}
template <std::signed_integral T>
  requires(!std::same_as<T, bool>)
FieldValue to_field_value(T v) {
  return FieldValue(std::in_place_type<std::int64_t>, v);
}
template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>)
FieldValue to_field_value(T v) {
  return FieldValue(std::in_place_type<std::uint64_t>, v);
}
inline FieldValue to_field_value(u128 v) {
  return FieldValue(std::in_place_type<u128>, v);
}
inline FieldValue to_field_value(double v) {
  return FieldValue(std::in_place_type<double>, v);
}
inline FieldValue to_field_value(float v) {
  return to_field_value(static_cast<double>(v));
}
inline FieldValue to_field_value(std::string v) {
  return FieldValue(std::in_place_type<std::string>, std::move(v));
}
inline FieldValue to_field_value(std::string_view v) {
  return to_field_value(std::string(v));
}
inline FieldValue to_field_value(const char* v) {
  return to_field_value(std::string(v));
}
inline FieldValue to_field_value(StaticText v) {
  return FieldValue(std::in_place_type<StaticText>, v);
}
inline FieldValue to_field_value(DeferredText v) {
  return FieldValue(std::in_place_type<DeferredText>, std::move(v));
}
inline FieldValue to_field_value(DisplayText v) {
  return FieldValue(std::in_place_type<DisplayText>, std::move(v));
}
inline FieldValue to_field_value(FieldValue v) {
  return v;
}

inline bool CompactField::set(std::string_view field_name, const FieldValue& v) {
  const std::size_t index = v.v_.index();
  if (index > 7 || ((kHeldKinds >> index) & 1) == 0) return false;
  name_data = field_name.data();
  name_size = static_cast<std::uint32_t>(field_name.size());
  kind = static_cast<Kind>((kKindOfIndex >> (4 * index)) & 0xf);
  // Each of these kinds is trivially copied and starts where the variant
  // does (a test checks it): its bytes are copied without a branch per kind.
  std::memcpy(static_cast<void*>(&value), static_cast<const void*>(&v.v_), sizeof value);
  return true;
}

inline FieldValue CompactField::held_value() const {
  switch (kind) {
    case Kind::Bool:
      return FieldValue(std::in_place_type<bool>, value.flag);
    case Kind::Signed:
      return FieldValue(std::in_place_type<std::int64_t>, value.signed_number);
    case Kind::Unsigned:
      return FieldValue(std::in_place_type<std::uint64_t>, value.unsigned_number);
    case Kind::Wide:
      return FieldValue(std::in_place_type<u128>, value.wide);
    case Kind::Real:
      return FieldValue(std::in_place_type<double>, value.real);
    default:
      return FieldValue(std::in_place_type<StaticText>, value.text);
  }
}

// A new span's values: each field in its compact form (its name set); one
// of kind `Other` names the place of its value in `others`, which the span
// takes (moved from).
struct SpanValues {
  std::span<const CompactField> fields;
  std::span<FieldValue> others;
};

// The values of a span callsite with `N` fields, made where the span macros
// are used: there each value's kind is known, so a number or a static text
// goes straight into its field, and no value is made to be read again.
template <std::size_t N>
class SpanFieldValues {
 public:
  SpanFieldValues() {}
  SpanFieldValues(const SpanFieldValues&) = delete;
  SpanFieldValues& operator=(const SpanFieldValues&) = delete;
  ~SpanFieldValues() {
    for (std::size_t i = 0; i < other_count_; ++i) std::destroy_at(&others_[i]);
  }

  // Field `i`, named `name` (in line: `made`'s kind is known where it was
  // made, so only the steps of that kind are left).
  void set(std::size_t i, std::string_view name, FieldValue&& made) {
    CompactField& into = fields_[i];
    if (into.set(name, made)) return;
    into.name_data = name.data();
    into.name_size = static_cast<std::uint32_t>(name.size());
    into.kind = CompactField::Kind::Other;
    into.value.other = other_count_;
    std::construct_at(&others_[other_count_++], std::move(made));
  }
  // A deferred text, made in its place beside the fields: no value is made
  // to be moved there and ended.
  void set(std::size_t i, std::string_view name, DeferredText&& text) {
    CompactField& into = fields_[i];
    into.name_data = name.data();
    into.name_size = static_cast<std::uint32_t>(name.size());
    into.kind = CompactField::Kind::Other;
    into.value.other = other_count_;
    std::construct_at(&others_[other_count_++], std::in_place_type<DeferredText>, std::move(text));
  }
  SpanValues view() {
    return SpanValues{std::span<const CompactField>(fields_, N),
                      std::span<FieldValue>(others_, other_count_)};
  }

 private:
  CompactField fields_[N > 0 ? N : 1];
  std::size_t other_count_ = 0;
  // Made one by one, for the values held beside the fields.
  union {
    FieldValue others_[N > 0 ? N : 1];
  };
};

// A span macro's value: a deferred text as it is (made in its place in the
// span's values), any other as a field value.
template <typename T>
decltype(auto) to_span_value(T&& v) {
  if constexpr (std::is_same_v<std::remove_cvref_t<T>, DeferredText>) {
    return DeferredText(std::forward<T>(v));
  } else {
    return to_field_value(std::forward<T>(v));
  }
}

// A text written later from `*subject` by `F` (a function of the subject, or
// of the subject and a number), kept alive by `keep`.
template <auto F, typename T>
DeferredText deferred(std::shared_ptr<const void> keep, const T& subject, std::uint64_t word = 0,
                      bool display = false) {
  DeferredText d;
  d.format = [](const void* s, std::uint64_t w) -> std::string {
    if constexpr (std::is_invocable_v<decltype(F), const T&, std::uint64_t>) {
      return F(*static_cast<const T*>(s), w);
    } else {
      return F(*static_cast<const T*>(s));
    }
  };
  d.subject = &subject;
  d.word = word;
  d.keep = std::move(keep);
  d.display = display;
  return d;
}

// A text written later from a number by `F`.
template <auto F>
DeferredText deferred_number(std::uint64_t word, bool display = false) {
  DeferredText d;
  d.format = [](const void*, std::uint64_t w) -> std::string { return F(w); };
  d.word = word;
  d.display = display;
  return d;
}

// A text written later from two numbers by `F` (a function of both), with
// nothing to keep alive: the first number stands in the subject's place,
// which only `F`'s caller reads (a pointer holds 64 bits).
template <auto F>
DeferredText deferred_numbers(std::uint64_t first, std::uint64_t second, bool display = false) {
  static_assert(sizeof(const void*) == sizeof(std::uint64_t));
  DeferredText d;
  d.format = [](const void* s, std::uint64_t w) -> std::string {
    return F(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(s)), w);
  };
  d.subject = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(first));
  d.word = second;
  d.display = display;
  return d;
}

// A value recorded by its display form (`fmt::format("{}", v)`), written bare.
template <typename T>
DisplayText display(const T& v) {
  return DisplayText{fmt::format("{}", v)};
}

}  // namespace oskavel_telemetry

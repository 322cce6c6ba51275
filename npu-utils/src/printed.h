// Printed forms: how values read in the system's texts. Two forms exist:
// the display form (what a message shows a person) and the debug form (the
// structural form: variant names, fields, quoted strings), with an alternate
// multi-line debug form. Reals use the shortest digits that read back exactly;
// of two equally close candidates, the one of larger magnitude.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace npu_utils {

// Reals. Display: never an exponent, whole values without ".0" ("1", "-0",
// "0.1", "100000000000000000000000", "NaN", "inf"). Debug: always a fraction
// or an exponent ("1.0", "-0.0", "1e-7", "1e16").
std::string display_f64(double v);
std::string display_f32(float v);
std::string debug_f64(double v);
std::string debug_f32(float v);

// A duration of whole seconds and nanoseconds (below 10^9) in its largest
// unit that keeps it above one, with the exact remainder as a fraction
// without trailing zeros: "3600s", "1.000000001s", "1.5ms", "1µs" (the micro
// sign), "0ns". Never rounded, never an exponent.
std::string display_duration(std::uint64_t seconds, std::uint32_t nanos);

// A string in quotes with the debug escapes: \n, \t, \r, \0, \\, \", and
// \u{..} for every other character that is not printable (controls C0 and
// C1, format characters, separators other than the space, private use,
// unassigned) and for a combining mark at the very start; a byte that is
// not UTF-8 prints as \x.. .
std::string debug_str(std::string_view s);

// Collects a debug form. `alternate` selects the multi-line form, in which
// every nesting level is indented by four spaces.
class Formatter {
 public:
  explicit Formatter(bool alternate = false) : alternate_(alternate) {}
  bool alternate() const { return alternate_; }
  void write(std::string_view s) { out_.append(s); }
  std::string& buffer() { return out_; }
  std::string take() { return std::move(out_); }

 private:
  bool alternate_;
  std::string out_;
};

// Debug forms of the built-in types. User types provide
// `void debug_fmt(npu_utils::Formatter&, const T&)` in their own namespace.
inline void debug_fmt(Formatter& f, bool v) {
  f.write(v ? "true" : "false");
}
inline void debug_fmt(Formatter& f, double v) {
  f.write(debug_f64(v));
}
inline void debug_fmt(Formatter& f, float v) {
  f.write(debug_f32(v));
}
inline void debug_fmt(Formatter& f, std::string_view v) {
  f.write(debug_str(v));
}
inline void debug_fmt(Formatter& f, const std::string& v) {
  f.write(debug_str(v));
}
inline void debug_fmt(Formatter& f, const char* v) {
  f.write(debug_str(v));
}
template <typename T>
requires(std::integral<T> && !std::same_as<T, bool> &&
         !std::same_as<T, char>) void debug_fmt(Formatter& f, T v) {
  f.write(fmt::format("{}", v));
}
template <typename T>
void debug_fmt(Formatter& f, const std::optional<T>& v);
template <typename T>
void debug_fmt(Formatter& f, const std::vector<T>& v);
template <typename T, std::size_t N>
void debug_fmt(Formatter& f, const std::span<T, N>& v);
template <typename K, typename V, typename C>
void debug_fmt(Formatter& f, const std::map<K, V, C>& v);
template <typename A, typename B>
void debug_fmt(Formatter& f, const std::pair<A, B>& v);

// Writes any value's debug form into `f`.
template <typename T>
void write_debug(Formatter& f, const T& v) {
  debug_fmt(f, v);
}

template <typename T>
std::string debug(const T& v) {
  Formatter f(false);
  write_debug(f, v);
  return f.take();
}

template <typename T>
std::string debug_alt(const T& v) {
  Formatter f(true);
  write_debug(f, v);
  return f.take();
}

namespace detail {
// Writes one nested entry; in the alternate form on its own indented line.
// The entry's value comes through `body(context, f)`: the writing and
// indenting is compiled once, not once per printed type.
void write_entry_erased(Formatter& f, bool first, void (*body)(const void*, Formatter&),
                        const void* context);

template <typename Fn>
void write_entry(Formatter& f, bool first, const Fn& body) {
  write_entry_erased(
      f, first, [](const void* context, Formatter& g) { (*static_cast<const Fn*>(context))(g); },
      &body);
}
}  // namespace detail

// Builders for the structural forms:
//   Name { a: 1, b: 2 }     Name(1, 2)     [1, 2]     {k: v}
// and their alternate forms with one entry per line and a trailing comma.
class DebugStruct {
 public:
  DebugStruct(Formatter& f, std::string_view name) : f_(f) { f_.write(name); }
  template <typename T>
  DebugStruct& field(std::string_view name, const T& v) {
    if (!has_fields_) f_.write(" {");
    if (f_.alternate()) {
      detail::write_entry(f_, !has_fields_, [&](Formatter& g) {
        g.write(name);
        g.write(": ");
        write_debug(g, v);
      });
    } else {
      f_.write(has_fields_ ? ", " : " ");
      f_.write(name);
      f_.write(": ");
      write_debug(f_, v);
    }
    has_fields_ = true;
    return *this;
  }
  void finish() {
    if (has_fields_) f_.write(f_.alternate() ? "\n}" : " }");
  }

 private:
  Formatter& f_;
  bool has_fields_ = false;
};

class DebugTuple {
 public:
  DebugTuple(Formatter& f, std::string_view name) : f_(f) { f_.write(name); }
  template <typename T>
  DebugTuple& field(const T& v) {
    if (count_ == 0) f_.write("(");
    detail::write_entry(f_, count_ == 0, [&](Formatter& g) { write_debug(g, v); });
    ++count_;
    return *this;
  }
  void finish() {
    if (count_ > 0) f_.write(f_.alternate() ? "\n)" : ")");
  }

 private:
  Formatter& f_;
  int count_ = 0;
};

class DebugList {
 public:
  explicit DebugList(Formatter& f, std::string_view open = "[", std::string_view close = "]")
      : f_(f), close_(close) {
    f_.write(open);
  }
  template <typename T>
  DebugList& entry(const T& v) {
    detail::write_entry(f_, first_, [&](Formatter& g) { write_debug(g, v); });
    first_ = false;
    return *this;
  }
  template <typename R>
  DebugList& entries(const R& range) {
    for (const auto& v : range) entry(v);
    return *this;
  }
  void finish() {
    if (f_.alternate() && !first_) f_.write("\n");
    f_.write(close_);
  }

 private:
  Formatter& f_;
  std::string_view close_;
  bool first_ = true;
};

class DebugMap {
 public:
  explicit DebugMap(Formatter& f) : f_(f) { f_.write("{"); }
  template <typename K, typename V>
  DebugMap& entry(const K& k, const V& v) {
    detail::write_entry(f_, first_, [&](Formatter& g) {
      write_debug(g, k);
      g.write(": ");
      write_debug(g, v);
    });
    first_ = false;
    return *this;
  }
  void finish() { f_.write(f_.alternate() && !first_ ? "\n}" : "}"); }

 private:
  Formatter& f_;
  bool first_ = true;
};

template <typename T>
void debug_fmt(Formatter& f, const std::optional<T>& v) {
  if (!v) {
    f.write("None");
    return;
  }
  DebugTuple(f, "Some").field(*v).finish();
}

template <typename T>
void debug_fmt(Formatter& f, const std::vector<T>& v) {
  DebugList(f).entries(v).finish();
}

template <typename T, std::size_t N>
void debug_fmt(Formatter& f, const std::span<T, N>& v) {
  DebugList(f).entries(v).finish();
}

template <typename K, typename V, typename C>
void debug_fmt(Formatter& f, const std::map<K, V, C>& v) {
  DebugMap m(f);
  for (const auto& [k, x] : v) m.entry(k, x);
  m.finish();
}

template <typename A, typename B>
void debug_fmt(Formatter& f, const std::pair<A, B>& v) {
  DebugTuple(f, "").field(v.first).field(v.second).finish();
}

// Display forms: reals through display_f64/display_f32, everything else
// through its fmt formatter.
template <typename T>
std::string display(const T& v) {
  if constexpr (std::same_as<T, double>) {
    return display_f64(v);
  } else if constexpr (std::same_as<T, float>) {
    return display_f32(v);
  } else {
    return fmt::format("{}", v);
  }
}

// "[a, b, c]" from the display forms of the items.
template <typename R>
std::string display_list(const R& range) {
  std::string out = "[";
  bool first = true;
  for (const auto& v : range) {
    if (!first) out += ", ";
    out += display(v);
    first = false;
  }
  out += "]";
  return out;
}

}  // namespace npu_utils

// Codecs of the standard containers: sequences, byte vectors, optional values
// (one tag byte), maps and sets (rebuilt by insertion in encoded order),
// tuples, pairs, fixed-size arrays and boxed values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "npu-ir/src/codec/codec_core.h"
#include "npu-utils/src/invariant.h"
#include "npu-utils/src/ndarray/small_vec.h"

namespace npu_ir::codec {

namespace detail {

// Every element of a sequence consumes input, so a count can never make the
// reader loop without reading; zero-sized elements would break that.
template <typename T>
constexpr void require_sized_element() {
  static_assert(Codec<T>::min_size >= 1, "sequence elements must take at least one byte");
}

// Reads `n` elements into `out` with `insert(out, element)`, reserving first
// within the memory and input bounds of Reader::reservation.
template <typename Container, typename Elem, typename Insert>
DecodeResult<Container> read_elements(Reader& r, Insert insert) {
  const std::uint64_t n = TRY(r.read_count());
  Container out;
  if constexpr (requires(Container c, std::size_t k) { c.reserve(k); }) {
    out.reserve(r.reservation(n, sizeof(typename Container::value_type), Codec<Elem>::min_size));
  }
  for (std::uint64_t i = 0; i < n; ++i) {
    auto element = Codec<Elem>::read(r);
    if (!element) return std::unexpected(std::move(element).error());
    insert(out, std::move(*element));
  }
  return out;
}

template <typename T>
inline constexpr bool is_std_array = false;
template <typename T, std::size_t N>
inline constexpr bool is_std_array<std::array<T, N>> = true;

template <typename T>
bool equal_ranges(const T& a, const T& b, auto equal_elem) {
  if (a.size() != b.size()) return false;
  auto ib = b.begin();
  for (const auto& x : a) {
    if (!equal_elem(x, *ib)) return false;
    ++ib;
  }
  return true;
}

}  // namespace detail

template <typename T>
struct Codec<std::vector<T>> {
  static constexpr std::size_t min_size = 8;
  static DecodeResult<std::vector<T>> read(Reader& r) {
    if constexpr (std::same_as<T, std::uint8_t>) {
      return r.read_byte_vector();
    } else if constexpr (RunCodec<T>) {
      const std::uint64_t n = TRY(r.read_count());
      std::vector<T> out;
      TRY(Codec<T>::read_run(r, n, out));
      return out;
    } else {
      detail::require_sized_element<T>();
      return detail::read_elements<std::vector<T>, T>(
          r, [](std::vector<T>& out, T&& x) { out.push_back(std::move(x)); });
    }
  }
  // Into a list in place (a record's field): the same reads and errors.
  static DecodeResult<void> read_into(Reader& r, std::vector<T>& out) requires RunCodec<T> {
    const std::uint64_t n = TRY(r.read_count());
    out.clear();
    return Codec<T>::read_run(r, n, out);
  }
  static void write(Writer& w, const std::vector<T>& v) {
    if constexpr (std::same_as<T, std::uint8_t>) {
      w.put_byte_vector(v);
    } else if constexpr (RunCodec<T>) {
      w.put_count(v.size());
      Codec<T>::write_run(w, v);
    } else {
      w.put_count(v.size());
      for (const auto& x : v) Codec<T>::write(w, x);
    }
  }
  static void debug(npu_utils::Formatter& f, const std::vector<T>& v) {
    npu_utils::DebugList list(f);
    for (const auto& x : v) list.entry(Debugged<T>{x});
    list.finish();
  }
  static bool equal(const std::vector<T>& a, const std::vector<T>& b) {
    return detail::equal_ranges(a, b, [](const T& x, const T& y) { return Codec<T>::equal(x, y); });
  }
};

// A list that keeps its first entries inside its holder: the same wire form,
// errors and printed form as a std::vector of them. Its values (trivially
// copyable) are read and written in one copy.
template <typename T, std::size_t N>
struct Codec<npu_utils::nd::SmallVec<T, N>> {
  using List = npu_utils::nd::SmallVec<T, N>;
  static_assert(RunCodec<T>, "inline lists hold values read in one copy");
  static constexpr std::size_t min_size = 8;
  static DecodeResult<List> read(Reader& r) {
    const std::uint64_t n = TRY(r.read_count());
    List out;
    TRY(Codec<T>::read_run(r, n, out));
    return out;
  }
  static DecodeResult<void> read_into(Reader& r, List& out) {
    const std::uint64_t n = TRY(r.read_count());
    out.clear();
    return Codec<T>::read_run(r, n, out);
  }
  static void write(Writer& w, const List& v) {
    w.put_count(v.size());
    Codec<T>::write_run(w, v.span());
  }
  static void debug(npu_utils::Formatter& f, const List& v) {
    npu_utils::DebugList list(f);
    for (const auto& x : v) list.entry(Debugged<T>{x});
    list.finish();
  }
  static bool equal(const List& a, const List& b) {
    return detail::equal_ranges(a, b, [](const T& x, const T& y) { return Codec<T>::equal(x, y); });
  }
};

// The plain optional value: tag byte 0 (absent) or 1 (present, value follows).
template <typename T>
struct Codec<std::optional<T>> {
  static constexpr std::size_t min_size = 1;
  static DecodeResult<std::optional<T>> read(Reader& r) {
    if (!TRY(r.read_option_tag())) return std::optional<T>();
    return std::optional<T>(TRY(Codec<T>::read(r)));
  }
  static void write(Writer& w, const std::optional<T>& v) {
    w.put_option_tag(v.has_value());
    if (v) Codec<T>::write(w, *v);
  }
  static void debug(npu_utils::Formatter& f, const std::optional<T>& v) {
    if (!v) {
      f.write("None");
      return;
    }
    npu_utils::DebugTuple(f, "Some").field(Debugged<T>{*v}).finish();
  }
  static bool equal(const std::optional<T>& a, const std::optional<T>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || Codec<T>::equal(*a, *b);
  }
};

// Maps: count, then key and value per entry. A repeated key takes the last
// value (ordered maps stay sorted by key whatever the encoded order).
template <typename Map>
struct MapCodec {
  using K = typename Map::key_type;
  using V = typename Map::mapped_type;
  static constexpr std::size_t min_size = 8;
  static DecodeResult<Map> read(Reader& r) {
    detail::require_sized_element<std::pair<K, V>>();
    return detail::read_elements<Map, std::pair<K, V>>(r, [](Map& out, std::pair<K, V>&& e) {
      out.insert_or_assign(std::move(e.first), std::move(e.second));
    });
  }
  static void write(Writer& w, const Map& m) {
    w.put_count(m.size());
    for (const auto& [k, v] : m) {
      Codec<K>::write(w, k);
      Codec<V>::write(w, v);
    }
  }
  static void debug(npu_utils::Formatter& f, const Map& m) {
    npu_utils::DebugMap out(f);
    for (const auto& [k, v] : m) out.entry(Debugged<K>{k}, Debugged<V>{v});
    out.finish();
  }
  // Same keys, equal values (keys compare by the map's own key equality).
  static bool equal(const Map& a, const Map& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [k, v] : a) {
      auto it = b.find(k);
      if (it == b.end() || !Codec<V>::equal(v, it->second)) return false;
    }
    return true;
  }
};

template <typename K, typename V, typename C, typename A>
struct Codec<std::map<K, V, C, A>> : MapCodec<std::map<K, V, C, A>> {};
template <typename K, typename V, typename H, typename E, typename A>
struct Codec<std::unordered_map<K, V, H, E, A>> : MapCodec<std::unordered_map<K, V, H, E, A>> {};

// Sets: count, then each element; a repeated element is stored once.
template <typename Set>
struct SetCodec {
  using K = typename Set::key_type;
  static constexpr std::size_t min_size = 8;
  static DecodeResult<Set> read(Reader& r) {
    detail::require_sized_element<K>();
    return detail::read_elements<Set, K>(r, [](Set& out, K&& k) { out.insert(std::move(k)); });
  }
  static void write(Writer& w, const Set& s) {
    w.put_count(s.size());
    for (const auto& k : s) Codec<K>::write(w, k);
  }
  static void debug(npu_utils::Formatter& f, const Set& s) {
    npu_utils::DebugList out(f, "{", "}");
    for (const auto& k : s) out.entry(Debugged<K>{k});
    out.finish();
  }
  static bool equal(const Set& a, const Set& b) {
    if (a.size() != b.size()) return false;
    for (const auto& k : a) {
      if (!b.contains(k)) return false;
    }
    return true;
  }
};

template <typename K, typename C, typename A>
struct Codec<std::set<K, C, A>> : SetCodec<std::set<K, C, A>> {};
template <typename K, typename H, typename E, typename A>
struct Codec<std::unordered_set<K, H, E, A>> : SetCodec<std::unordered_set<K, H, E, A>> {};

// Tuples, pairs and fixed-size arrays: their members one after the other.
template <typename Tuple>
struct ProductCodec {
  static constexpr std::size_t N = std::tuple_size_v<Tuple>;
  template <std::size_t I>
  using Elem = std::tuple_element_t<I, Tuple>;

  static constexpr std::size_t min_size = []<std::size_t... I>(std::index_sequence<I...>) {
    return (std::size_t{0} + ... + Codec<Elem<I>>::min_size);
  }(std::make_index_sequence<N>{});

  static DecodeResult<Tuple> read(Reader& r) {
    Tuple out{};
    std::optional<DecodeError> error;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (read_one<I>(r, out, error) && ...);
    }(std::make_index_sequence<N>{});
    if (error) return std::unexpected(std::move(*error));
    return out;
  }
  static void write(Writer& w, const Tuple& t) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (Codec<Elem<I>>::write(w, std::get<I>(t)), ...);
    }(std::make_index_sequence<N>{});
  }
  // "(a, b)"; a tuple variant prints its members inside its own parentheses.
  static void debug_members(npu_utils::DebugTuple& out, const Tuple& t) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (out.field(Debugged<Elem<I>>{std::get<I>(t)}), ...);
    }(std::make_index_sequence<N>{});
  }
  static void debug(npu_utils::Formatter& f, const Tuple& t) {
    if constexpr (detail::is_std_array<Tuple>) {
      npu_utils::DebugList out(f);
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        (out.entry(Debugged<Elem<I>>{std::get<I>(t)}), ...);
      }(std::make_index_sequence<N>{});
      out.finish();
    } else {
      npu_utils::DebugTuple out(f, "");
      debug_members(out, t);
      out.finish();
    }
  }
  static bool equal(const Tuple& a, const Tuple& b) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (Codec<Elem<I>>::equal(std::get<I>(a), std::get<I>(b)) && ...);
    }(std::make_index_sequence<N>{});
  }

 private:
  template <std::size_t I>
  static bool read_one(Reader& r, Tuple& out, std::optional<DecodeError>& error) {
    auto x = Codec<Elem<I>>::read(r);
    if (!x) {
      error = std::move(x).error();
      return false;
    }
    std::get<I>(out) = std::move(*x);
    return true;
  }
};

template <typename... T>
struct Codec<std::tuple<T...>> : ProductCodec<std::tuple<T...>> {};
template <typename A, typename B>
struct Codec<std::pair<A, B>> : ProductCodec<std::pair<A, B>> {};
template <typename T, std::size_t N>
struct Codec<std::array<T, N>> : ProductCodec<std::array<T, N>> {};

// A value held in storage of its own (recursive types): encoded as the value.
template <typename T>
struct Codec<std::unique_ptr<T>> {
  static constexpr std::size_t min_size = Codec<T>::min_size;
  static DecodeResult<std::unique_ptr<T>> read(Reader& r) {
    return std::make_unique<T>(TRY(Codec<T>::read(r)));
  }
  static void write(Writer& w, const std::unique_ptr<T>& v) {
    NPU_ENSURE(v != nullptr, "cannot encode an empty box");
    Codec<T>::write(w, *v);
  }
  static void debug(npu_utils::Formatter& f, const std::unique_ptr<T>& v) {
    if (v) {
      Codec<T>::debug(f, *v);
    } else {
      f.write("null");
    }
  }
  static bool equal(const std::unique_ptr<T>& a, const std::unique_ptr<T>& b) {
    if (!a || !b) return !a && !b;
    return Codec<T>::equal(*a, *b);
  }
};

}  // namespace npu_ir::codec

// Descriptors of the sample wire types: what each IR type's .cpp will hold.
#include "npu-ir/tests/codec/sample_types.h"

#include <string_view>

#include "npu-ir/src/codec/layout.h"

using namespace std::string_view_literals;
namespace s = npu_ir::codec::sample;

namespace npu_ir::codec {

// Describes the sample types to the codec. Each Layout specialization gives a type's name and then
// either a tuple of named fields or an array of variants, listed in the order of the enumerators
// or variant alternatives. OrderedSizes has no Layout: its Codec functions read, write, print and
// compare it through insert and entries. The specializations stand before the NPU_CODEC_DEFINE
// lines, since an explicit specialization has to be declared before its first use.
template <>
struct Layout<s::Color> {
  static constexpr std::string_view name = "Color";
  static constexpr std::array variants = {"Red"sv, "Green"sv, "Blue"sv};
};

template <>
struct Layout<s::Point> {
  static constexpr std::string_view name = "Point";
  static constexpr auto fields = std::tuple{field("x", &s::Point::x), field("y", &s::Point::y)};
};

template <>
struct Layout<s::Undetermined> {
  static constexpr std::string_view name = "Undetermined";
  static constexpr auto fields = std::tuple{field("ndim", &s::Undetermined::ndim)};
};
template <>
struct Layout<s::Determined> {
  static constexpr std::string_view name = "Determined";
  static constexpr auto fields = std::tuple{field("sizes", &s::Determined::sizes)};
};
template <>
struct Layout<s::Dyn> {
  static constexpr std::string_view name = "Dyn";
  // Position ties a name to an alternative of the std::variant base: index 0 is Undetermined,
  // index 1 is Determined. Reordering one list without the other would pair names with the wrong
  // payloads.
  static constexpr std::array variants = {struct_variant("Undetermined"),
                                          struct_variant("Determined")};
};

template <>
struct Layout<s::Step> {
  static constexpr std::string_view name = "Step";
  // By position, At is the Point, Span the (u64, u8) tuple, Stop the monostate and Byte the lone
  // u8. This Span is only a variant name, unrelated to the class s::Span described below.
  static constexpr std::array variants = {tuple_variant("At"), tuple_variant("Span"),
                                          unit_variant("Stop"), tuple_variant("Byte")};
};

template <>
struct Layout<s::Mixed> {
  static constexpr std::string_view name = "Mixed";
  static constexpr auto fields =
      std::tuple{field("a", &s::Mixed::a), field("b", &s::Mixed::b), field("c", &s::Mixed::c),
                 field("d", &s::Mixed::d), field("e", &s::Mixed::e), field("f", &s::Mixed::f),
                 field("g", &s::Mixed::g), field("h", &s::Mixed::h), field("i", &s::Mixed::i),
                 field("j", &s::Mixed::j), field("k", &s::Mixed::k), field("l", &s::Mixed::l),
                 field("m", &s::Mixed::m), field("n", &s::Mixed::n)};
};

template <>
struct Layout<s::Leaf> {
  static constexpr std::string_view name = "Leaf";
  static constexpr auto fields = std::tuple{field("value", &s::Leaf::value)};
};
template <>
struct Layout<s::Add> {
  static constexpr std::string_view name = "Add";
  static constexpr auto fields = std::tuple{field("lhs", &s::Add::lhs), field("rhs", &s::Add::rhs)};
};
template <>
struct Layout<s::Expr> {
  static constexpr std::string_view name = "Expr";
  static constexpr std::array variants = {struct_variant("Leaf"), struct_variant("Add")};
};

template <>
struct Layout<s::Tables> {
  static constexpr std::string_view name = "Tables";
  static constexpr auto fields =
      std::tuple{field("by_key", &s::Tables::by_key), field("names", &s::Tables::names)};
};

template <>
struct Layout<s::Span> {
  static constexpr std::string_view name = "Span";
  // The data members are private, so the entries point at const getters, which can read but not
  // set. make covers the other direction and takes its parameters in the order of these fields.
  static constexpr auto fields =
      std::tuple{field("begin", &s::Span::begin), field("label", &s::Span::label)};
  static s::Span make(std::uint64_t begin, std::string label) {
    return s::Span(begin, std::move(label));
  }
};

}  // namespace npu_ir::codec

void s::OrderedSizes::insert(Color key, std::uint64_t size) {
  // A linear scan keeps entries_ free of repeated keys without a second index. Inserting (Red, 1),
  // (Blue, 2), (Red, 3) leaves (Red, 3), (Blue, 2).
  for (auto& [k, v] : entries_) {
    if (k == key) {
      v = size;
      return;
    }
  }
  entries_.emplace_back(key, size);
}

// A hand-written codec: count, then (key, size) pairs, inserted in order.
npu_ir::codec::DecodeResult<s::OrderedSizes> npu_ir::codec::Codec<s::OrderedSizes>::read(
    Reader& r) {
  // n counts pairs in the input, not entries in the result: a repeated key makes the result
  // shorter than n, and writing it back then gives fewer bytes.
  const std::uint64_t n = TRY(r.read_count());
  s::OrderedSizes out;
  for (std::uint64_t i = 0; i < n; ++i) {
    // The extra parentheses keep the comma between the template arguments from splitting the
    // argument of TRY.
    const auto [key, size] = TRY((codec::read<std::pair<s::Color, std::uint64_t>>(r)));
    out.insert(key, size);
  }
  return out;
}
void npu_ir::codec::Codec<s::OrderedSizes>::write(Writer& w, const s::OrderedSizes& v) {
  // The vector's own encoding has to stay a count followed by the pairs, because read takes it
  // apart by hand.
  codec::write(w, v.entries());
}
void npu_ir::codec::Codec<s::OrderedSizes>::debug(npu_utils::Formatter& f,
                                                  const s::OrderedSizes& v) {
  npu_utils::DebugMap m(f);
  for (const auto& [k, x] : v.entries()) m.entry(Debugged{k}, x);
  m.finish();
}
bool npu_ir::codec::Codec<s::OrderedSizes>::equal(const s::OrderedSizes& a,
                                                  const s::OrderedSizes& b) {
  return codec::equal(a.entries(), b.entries());
}

NPU_CODEC_DEFINE(s::Color)
NPU_CODEC_DEFINE(s::Point)
NPU_CODEC_DEFINE(s::Dyn)
NPU_CODEC_DEFINE(s::Step)
NPU_CODEC_DEFINE(s::Mixed)
NPU_CODEC_DEFINE(s::Expr)
NPU_CODEC_DEFINE(s::Tables)
NPU_CODEC_DEFINE(s::Span)

// Descriptors of the sample wire types: what each IR type's .cpp will hold.
#include "npu-ir/tests/codec/sample_types.h"

#include <string_view>

#include "npu-ir/src/codec/layout.h"

using namespace std::string_view_literals;
namespace s = npu_ir::codec::sample;

namespace npu_ir::codec {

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
  static constexpr std::array variants = {struct_variant("Undetermined"),
                                          struct_variant("Determined")};
};

template <>
struct Layout<s::Step> {
  static constexpr std::string_view name = "Step";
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

}  // namespace npu_ir::codec

NPU_CODEC_DEFINE(s::Color)
NPU_CODEC_DEFINE(s::Point)
NPU_CODEC_DEFINE(s::Dyn)
NPU_CODEC_DEFINE(s::Step)
NPU_CODEC_DEFINE(s::Mixed)
NPU_CODEC_DEFINE(s::Expr)
NPU_CODEC_DEFINE(s::Tables)

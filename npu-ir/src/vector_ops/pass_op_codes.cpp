// Names and codecs of the pass-node operation codes.
#include "npu-ir/src/vector_ops/pass_op_codes.h"

#include <array>
#include <string_view>

#include "npu-ir/src/codec/layout.h"

using namespace std::string_view_literals;
namespace vo = npu_ir::vector_ops;

namespace npu_ir::codec {

// Keeps one name table per operation code enumeration, indexed by the numeric value of the
// enumerator. Each `name_of` overload passes its argument to `variant_name`, which picks the table
// by type and looks the name up; the codec definitions at the end come after the same tables. The
// order of a table therefore has to be the order of its enumeration in the header, and nothing at
// compile time checks that the two agree.
template <>
struct Layout<vo::TernaryOp> {
  static constexpr std::string_view name = "TernaryOp";
  // The `sv` suffix makes the elements std::string_view, so `name_of` can return an entry as it
  // is; the views refer to string literals, which last as long as the program.
  static constexpr std::array variants = {"FmaF"sv};
};
template <>
struct Layout<vo::BinaryOp> {
  static constexpr std::string_view name = "BinaryOp";
  // There are 26 names, from `BitAnd` at 0 through `AddF` at 14 to `AbsMaxI` at 25. A new
  // operation put in the middle of only one list shifts every later name by one.
  static constexpr std::array variants = {"BitAnd"sv,
                                          "BitOr"sv,
                                          "BitXor"sv,
                                          "LeftShift"sv,
                                          "LogicRightShift"sv,
                                          "ArithRightShift"sv,
                                          "AddFxp"sv,
                                          "AddFxpSat"sv,
                                          "SubFxp"sv,
                                          "SubFxpSat"sv,
                                          "LeftShiftSat"sv,
                                          "MulFxp"sv,
                                          "MulInt"sv,
                                          "ArithRightShiftRound"sv,
                                          "AddF"sv,
                                          "SubF"sv,
                                          "MulF"sv,
                                          "DivF"sv,
                                          "MinF"sv,
                                          "MaxF"sv,
                                          "AbsMinF"sv,
                                          "AbsMaxF"sv,
                                          "MinI"sv,
                                          "MaxI"sv,
                                          "AbsMinI"sv,
                                          "AbsMaxI"sv};
};
template <>
struct Layout<vo::UnaryOp> {
  static constexpr std::string_view name = "UnaryOp";
  static constexpr std::array variants = {"Exp"sv, "NegExp"sv, "Sqrt"sv, "Tanh"sv, "Sigmoid"sv,
                                          "Erf"sv, "Log"sv,    "Sin"sv,  "Cos"sv,  "NegF"sv};
};
template <>
struct Layout<vo::LocalReduceOp> {
  static constexpr std::string_view name = "LocalReduceOp";
  static constexpr std::array variants = {"LocalReduceAddFxpSat"sv, "LocalReduceAddF"sv,
                                          "LocalReduceMaxI"sv,      "LocalReduceMaxF"sv,
                                          "LocalReduceMinI"sv,      "LocalReduceMinF"sv};
};
template <>
struct Layout<vo::GlobalReduceOp> {
  static constexpr std::string_view name = "GlobalReduceOp";
  // The indices differ from those of the local reductions: `GlobalReduceMulF` and
  // `GlobalReduceAddFxp` come first, so `LocalReduceAddF` is 1 where `GlobalReduceAddF` is 3. A
  // code must not be cast from one enumeration to the other.
  static constexpr std::array variants = {"GlobalReduceMulF"sv,      "GlobalReduceAddFxp"sv,
                                          "GlobalReduceAddFxpSat"sv, "GlobalReduceAddF"sv,
                                          "GlobalReduceMaxI"sv,      "GlobalReduceMaxF"sv,
                                          "GlobalReduceMinI"sv,      "GlobalReduceMinF"sv};
};
template <>
struct Layout<vo::ConcatMode> {
  static constexpr std::string_view name = "ConcatMode";
  // Serves both `Split` and `Concat`, so a mode added here becomes available to both.
  static constexpr std::array variants = {"Bypass"sv, "Buffering"sv};
};
template <>
struct Layout<vo::StoreMode> {
  static constexpr std::string_view name = "StoreMode";
  static constexpr std::array variants = {"Blocking"sv, "Snoop"sv};
};

}  // namespace npu_ir::codec

namespace npu_ir::vector_ops {
namespace {
// An enumerator past the names is not a value of the type; it stops.
template <typename E>
std::string_view variant_name(E e) {
  const auto& names = codec::Layout<E>::variants;
  const auto i = static_cast<std::size_t>(e);
  // Has to come before the lookup, because indexing a std::array is unchecked. A `TernaryOp` cast
  // from 1 stops here, since its table has one name and 1 < 1 is false; so does an enumerator
  // added without a name.
  NPU_ENSURE(i < names.size(), "enumeration value out of range");
  return names[i];
}
}  // namespace

// The overloads differ only in parameter type, from which the template argument and so the table
// are deduced.
std::string_view name_of(TernaryOp op) {
  return variant_name(op);
}
std::string_view name_of(BinaryOp op) {
  return variant_name(op);
}
std::string_view name_of(UnaryOp op) {
  return variant_name(op);
}
std::string_view name_of(LocalReduceOp op) {
  return variant_name(op);
}
std::string_view name_of(GlobalReduceOp op) {
  return variant_name(op);
}
std::string_view name_of(ConcatMode mode) {
  return variant_name(mode);
}
std::string_view name_of(StoreMode mode) {
  return variant_name(mode);
}

}  // namespace npu_ir::vector_ops

NPU_CODEC_DEFINE(vo::TernaryOp)
NPU_CODEC_DEFINE(vo::BinaryOp)
NPU_CODEC_DEFINE(vo::UnaryOp)
NPU_CODEC_DEFINE(vo::LocalReduceOp)
NPU_CODEC_DEFINE(vo::GlobalReduceOp)
NPU_CODEC_DEFINE(vo::ConcatMode)
NPU_CODEC_DEFINE(vo::StoreMode)

// Codecs and text forms of the values and comparisons shared by both pass
// program families.
#include "npu-ir/src/vector_ops/pass_values.h"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "npu-ir/src/codec/layout.h"
#include "npu-ir/src/vector_ops/unit_payload.h"
#include "npu-utils/src/printed.h"

using namespace std::string_view_literals;
namespace vo = npu_ir::vector_ops;

namespace npu_ir::codec {

template <>
struct Layout<vo::pass_value::PoI32> {
  static constexpr std::string_view name = "PoI32";
  static constexpr auto fields = std::tuple{field("v", &vo::pass_value::PoI32::v)};
};
template <>
struct Layout<vo::pass_value::PoF32> {
  static constexpr std::string_view name = "PoF32";
  static constexpr auto fields = std::tuple{field("v", &vo::pass_value::PoF32::v)};
};
template <>
struct Layout<vo::PassValue> {
  static constexpr std::string_view name = "PassValue";
  static constexpr std::array variants = {struct_variant("PoI32"), struct_variant("PoF32")};
};

template <>
struct Layout<vo::PassValueType> {
  static constexpr std::string_view name = "PassValueType";
  static constexpr std::array variants = {"Int32"sv, "Float32"sv};
};

#define NPU_BOUNDARY_LAYOUT(Name)                                                                 \
  template <>                                                                                     \
  struct Layout<vo::input_cmp::Name> {                                                            \
    static constexpr std::string_view name = #Name;                                               \
    static constexpr auto fields = std::tuple{field("boundary", &vo::input_cmp::Name::boundary)}; \
  }
NPU_BOUNDARY_LAYOUT(NotEqual);
NPU_BOUNDARY_LAYOUT(LessOrEqual);
NPU_BOUNDARY_LAYOUT(GreaterOrEqual);
NPU_BOUNDARY_LAYOUT(LessOrEqualUnsigned);
NPU_BOUNDARY_LAYOUT(GreaterOrEqualUnsigned);
#undef NPU_BOUNDARY_LAYOUT
NPU_UNIT_PAYLOAD(vo::input_cmp::True);
template <>
struct Layout<vo::InputCmp> {
  static constexpr std::string_view name = "InputCmp";
  static constexpr std::array variants = {struct_variant("NotEqual"),
                                          struct_variant("LessOrEqual"),
                                          struct_variant("GreaterOrEqual"),
                                          struct_variant("LessOrEqualUnsigned"),
                                          struct_variant("GreaterOrEqualUnsigned"),
                                          unit_variant("True")};
};

NPU_UNIT_PAYLOAD(vo::rhs_alloc_type::Auto);
template <>
struct Layout<vo::rhs_alloc_type::Custom> {
  static constexpr std::string_view name = "Custom";
  static constexpr auto fields = std::tuple{field("base", &vo::rhs_alloc_type::Custom::base)};
};
template <>
struct Layout<vo::RhsAllocType> {
  static constexpr std::string_view name = "RhsAllocType";
  static constexpr std::array variants = {unit_variant("Auto"), struct_variant("Custom")};
};

template <>
struct Layout<vo::valid_branch_ids::ValidBranch> {
  static constexpr std::string_view name = "ValidBranch";
  static constexpr auto fields = std::tuple{field("ids", &vo::valid_branch_ids::ValidBranch::ids)};
};
template <>
struct Layout<vo::valid_branch_ids::ValidGroup> {
  static constexpr std::string_view name = "ValidGroup";
  static constexpr auto fields = std::tuple{field("id", &vo::valid_branch_ids::ValidGroup::id)};
};
template <>
struct Layout<vo::valid_branch_ids::ValidBitmap> {
  static constexpr std::string_view name = "ValidBitmap";
  static constexpr auto fields =
      std::tuple{field("bitmap", &vo::valid_branch_ids::ValidBitmap::bitmap)};
};
template <>
struct Layout<vo::ValidBranchIds> {
  static constexpr std::string_view name = "ValidBranchIds";
  static constexpr std::array variants = {
      struct_variant("ValidBranch"), struct_variant("ValidGroup"), struct_variant("ValidBitmap")};
};

template <>
struct Layout<vo::BranchDecl> {
  static constexpr std::string_view name = "BranchDecl";
  static constexpr auto fields =
      std::tuple{field("id", &vo::BranchDecl::id), field("cmp", &vo::BranchDecl::cmp)};
};
template <>
struct Layout<vo::BranchDecls> {
  static constexpr std::string_view name = "BranchDecls";
  static constexpr auto fields = std::tuple{field("decls", &vo::BranchDecls::decls)};
};

}  // namespace npu_ir::codec

NPU_CODEC_DEFINE(vo::PassValue)
NPU_CODEC_DEFINE(vo::PassValueType)
NPU_CODEC_DEFINE(vo::InputCmp)
NPU_CODEC_DEFINE(vo::RhsAllocType)
NPU_CODEC_DEFINE(vo::ValidBranchIds)
NPU_CODEC_DEFINE(vo::BranchDecl)
NPU_CODEC_DEFINE(vo::BranchDecls)

namespace npu_ir::vector_ops {

std::string to_string(const PassValue& v) {
  const auto& base = static_cast<const PassValue::variant&>(v);
  if (const auto* i = std::get_if<pass_value::PoI32>(&base)) return fmt::format("{}i", i->v);
  return npu_utils::display_f32(std::get<pass_value::PoF32>(base).v) + "f";
}

std::string_view name_of(PassValueType t) {
  return t == PassValueType::Int32 ? "Int32" : "Float32";
}

std::string to_string(const InputCmp& c) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::remove_cvref_t<decltype(x)>;
        if constexpr (std::is_same_v<T, input_cmp::True>) {
          return "true";
        } else {
          const std::string b = to_string(x.boundary);
          if constexpr (std::is_same_v<T, input_cmp::NotEqual>) {
            return "!= " + b;
          } else if constexpr (std::is_same_v<T, input_cmp::LessOrEqual>) {
            return "<= " + b;
          } else if constexpr (std::is_same_v<T, input_cmp::GreaterOrEqual>) {
            return ">= " + b;
          } else if constexpr (std::is_same_v<T, input_cmp::LessOrEqualUnsigned>) {
            return "<= abs(" + b + ")";
          } else {
            static_assert(std::is_same_v<T, input_cmp::GreaterOrEqualUnsigned>);
            return ">= abs(" + b + ")";
          }
        }
      },
      static_cast<const InputCmp::variant&>(c));
}

std::string to_string(const BranchDecls& d, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < d.decls.size(); ++i) {
    if (i > 0) out += separator;
    out += fmt::format("{}: {}", d.decls[i].id.value, to_string(d.decls[i].cmp));
  }
  return out;
}

}  // namespace npu_ir::vector_ops

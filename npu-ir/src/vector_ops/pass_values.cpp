// Codecs and text forms of the values and comparisons shared by both pass
// program families.
#include "npu-ir/src/vector_ops/pass_values.h"

#include <array>
#include <bit>
#include <cmath>
#include <string_view>

#include <fmt/format.h>

#include "npu-alu/src/float_conversion.h"
#include "npu-ir/src/codec/layout.h"
#include "npu-ir/src/vector_ops/unit_payload.h"
#include "npu-utils/src/invariant.h"
#include "npu-utils/src/printed.h"

using namespace std::string_view_literals;
namespace vo = npu_ir::vector_ops;

namespace npu_ir::codec {

// These Layout specialisations give the codec the name, fields and variants of each type. They
// have to stand ahead of the NPU_CODEC_DEFINE lines further down, since C++ requires a
// specialisation to be declared before its first use.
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
  // The order follows the alternatives of PassValue, so a position here equals index(). is_f32()
  // also depends on it by testing for index 1, so the variant and this list have to change
  // together.
  static constexpr std::array variants = {struct_variant("PoI32"), struct_variant("PoF32")};
};

template <>
struct Layout<vo::PassValueType> {
  static constexpr std::string_view name = "PassValueType";
  // Same order as the enumerators, so Int32 is 0 and Float32 is 1.
  static constexpr std::array variants = {"Int32"sv, "Float32"sv};
};

// The five comparisons that carry a boundary differ only in name, so one macro writes their
// layouts. The stringised name becomes the layout name and has to match the entry in the InputCmp
// variant list.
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
// True has no boundary. Its codec reads and writes no bytes and returns a default value, so only
// the variant choice distinguishes it.
NPU_UNIT_PAYLOAD(vo::input_cmp::True);
template <>
struct Layout<vo::InputCmp> {
  static constexpr std::string_view name = "InputCmp";
  // Listed in the order of the InputCmp alternatives. True is a unit_variant because its payload
  // is empty; the others are records with a boundary.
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
  // The order of the list carries meaning: select() stops at the first declaration that passes, so
  // reordering can change a lane's branch.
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
  // The suffix keeps the kinds apart in text: the integer 3 prints as "3i", while a float ends in
  // "f".
  if (const auto* i = std::get_if<pass_value::PoI32>(&base)) return fmt::format("{}i", i->v);
  return npu_utils::display_f32(std::get<pass_value::PoF32>(base).v) + "f";
}

npu_utils::Result<std::int32_t> PassValue::to_i32() const {
  // Only the stored kind counts. A PoF32 holding 3.0 is refused as well, although it would fit an
  // integer exactly.
  if (const auto* i = std::get_if<PoI32>(this)) return i->v;
  return npu_utils::fail("cannot convert PoF32 to i32");
}

npu_utils::Result<float> PassValue::to_f32() const {
  if (const auto* f = std::get_if<PoF32>(this)) return f->v;
  return npu_utils::fail("cannot convert PoI32 to f32");
}

namespace {

// The two numbers of one kind; mixed kinds are a malformed program.
struct SameKind {
  // Tells which pair is filled. The other pair keeps the zeros from the value-initialisation in
  // same_kind().
  bool is_float;
  std::int32_t i[2];
  float f[2];
};

// The kind of `a` decides and `b` has to follow it, so a float `a` with an integer `b` stops with
// "not f32". le() and ge() return a plain bool and cannot hand back an error, which is why the
// check here is an invariant.
SameKind same_kind(const PassValue& a, const PassValue& b) {
  SameKind k{};
  k.is_float = a.is_f32();
  if (k.is_float) {
    NPU_ENSURE(b.is_f32(), "not f32");
    k.f[0] = std::get<PassValue::PoF32>(a).v;
    k.f[1] = std::get<PassValue::PoF32>(b).v;
  } else {
    NPU_ENSURE(!b.is_f32(), "not i32");
    k.i[0] = std::get<PassValue::PoI32>(a).v;
    k.i[1] = std::get<PassValue::PoI32>(b).v;
  }
  return k;
}

// |x| as the magnitude tests take it: the wrapping negation of a negative
// integer, a float with its sign bit cleared unless x >= 0.0 (so -0.0 stays).
PassValue magnitude(const PassValue& v) {
  if (const auto* i = std::get_if<PassValue::PoI32>(&v)) {
    // The subtraction is unsigned because negating INT32_MIN as a signed number would overflow. -5
    // becomes 5, while INT32_MIN maps to itself and then compares below every other magnitude.
    return PassValue::from_i32(
        i->v >= 0 ? i->v : static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(i->v)));
  }
  const float f = std::get<PassValue::PoF32>(v).v;
  // -0.0 >= 0.0 is true, so a negative zero is returned here with its sign bit intact.
  if (f >= 0.0f) return v;
  // Flipping the top bit turns -1.5 (0xBFC00000) into 1.5 (0x3FC00000). A NaN also arrives here,
  // because it fails the test above, and it is still a NaN afterwards.
  return PassValue::from_f32(std::bit_cast<float>(std::bit_cast<std::uint32_t>(f) ^ 0x80000000u));
}

// Ordered tests compare values of one kind; a program that asks otherwise is
// refused with the kind the value needed.
npu_utils::Result<void> check_same_kind(const PassValue& v, const PassValue& boundary) {
  if (v.index() == boundary.index()) return {};
  return npu_utils::fail(v.is_f32() ? "not f32" : "not i32");
}

// Evaluates one declaration's test. The lambda spells out its return type because its branches
// return both plain bools and errors. The last branch takes whatever alternative is left, so a new
// comparison needs its own case before it.
npu_utils::Result<bool> cmp_holds(const InputCmp& cmp, const PassValue& v) {
  return std::visit(
      [&](const auto& c) -> npu_utils::Result<bool> {
        using T = std::remove_cvref_t<decltype(c)>;
        if constexpr (std::is_same_v<T, input_cmp::True>) {
          return true;
        } else if constexpr (std::is_same_v<T, input_cmp::NotEqual>) {
          // Values of different kinds count as unequal, so 3i passes "!= 3.0f" without an error.
          // Only the ordered tests insist on one kind.
          if (v.index() != c.boundary.index()) return true;
          if (v.is_f32())
            return !(std::get<PassValue::PoF32>(v).v == std::get<PassValue::PoF32>(c.boundary).v);
          return std::get<PassValue::PoI32>(v).v != std::get<PassValue::PoI32>(c.boundary).v;
        } else {
          // Has to run before le() and ge(), which stop on mixed kinds. Here the mismatch goes
          // back to the caller as an error.
          TRY(check_same_kind(v, c.boundary));
          if constexpr (std::is_same_v<T, input_cmp::LessOrEqual>) {
            return v.le(c.boundary);
          } else if constexpr (std::is_same_v<T, input_cmp::GreaterOrEqual>) {
            return v.ge(c.boundary);
          } else if constexpr (std::is_same_v<T, input_cmp::LessOrEqualUnsigned>) {
            // Both sides lose their sign. With boundary 5i, the value -3i passes as 3 <= 5 and -7i
            // fails as 7 <= 5, although -7 is below 5 as a signed number.
            return magnitude(v).le(magnitude(c.boundary));
          } else {
            return magnitude(v).ge(magnitude(c.boundary));
          }
        }
      },
      static_cast<const InputCmp::variant&>(cmp));
}

}  // namespace

bool PassValue::le(const PassValue& other) const {
  const SameKind k = same_kind(*this, other);
  if (!k.is_float) return k.i[0] <= k.i[1];
  return npu_alu::canonicalize_f32(k.f[0]) <= npu_alu::canonicalize_f32(k.f[1]);
}

bool PassValue::ge(const PassValue& other) const {
  const SameKind k = same_kind(*this, other);
  return k.is_float ? k.f[0] >= k.f[1] : k.i[0] >= k.i[1];
}

// With the declarations "0: >= 5i, 1: true", 7i passes the first test and gets branch 0, while 3i
// fails it and falls through to branch 1.
npu_utils::Result<std::optional<std::pair<std::uint32_t, PassValue>>> BranchDecls::select(
    const PassValue& v) const {
  using Selected = std::optional<std::pair<std::uint32_t, PassValue>>;
  for (const BranchDecl& d : decls) {
    // Sitting inside the loop, this fires on the first declaration, before its test or id is
    // looked at. A NaN therefore gets 0 even if the only id is 3, and it never causes a kind
    // error. With an empty list the loop does not run and nothing is selected.
    if (v.is_f32() && std::isnan(std::get<PassValue::PoF32>(v).v)) return Selected{{0u, v}};
    // A kind error ends the search at once. Declarations after a match are not examined, so a
    // mismatch there goes unreported.
    if (!TRY(cmp_holds(d.cmp, v))) continue;
    // Checked before the narrowing cast, which would otherwise turn 4294967296 into branch 0.
    if (d.id.value > UINT32_MAX)
      return npu_utils::fail("branch id {} does not fit in 32 bits", d.id.value);
    return Selected{{static_cast<std::uint32_t>(d.id.value), v}};
  }
  // No match is a success holding an empty optional, distinct from the failures above.
  return Selected{};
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
          // Built only in this branch because True has no boundary member; `if constexpr` drops
          // this code for it.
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
            // Makes an added comparison a compile error here instead of letting it print as ">=
            // abs(...)".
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
    // The separator goes only between entries, so an empty list gives an empty string and there is
    // no trailing separator.
    if (i > 0) out += separator;
    out += fmt::format("{}: {}", d.decls[i].id.value, to_string(d.decls[i].cmp));
  }
  return out;
}

}  // namespace npu_ir::vector_ops

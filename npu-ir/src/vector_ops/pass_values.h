// Values and comparisons shared by both vector-engine pass program families:
// the lane value `PassValue`, its kind `PassValueType`, the branch
// comparisons (`InputCmp`, `BranchDecl`, `BranchDecls`), the placement of
// inputs and caches (`RhsAllocType`) and the lane validity rule
// (`ValidBranchIds`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "npu-ir/src/codec/codec.h"
#include "npu-ir/src/vector_ops/identifier.h"
#include "npu-utils/src/error.h"

namespace npu_ir::vector_ops {

namespace pass_value {
struct PoI32 {
  std::int32_t v = 0;
  friend bool operator==(const PoI32&, const PoI32&) = default;
};
struct PoF32 {
  float v = 0;
  friend bool operator==(const PoF32&, const PoF32&) = default;
};
}  // namespace pass_value

// One lane value: a signed 32-bit integer or a single-precision float.
struct PassValue : std::variant<pass_value::PoI32, pass_value::PoF32> {
  using variant::variant;
  using PoI32 = pass_value::PoI32;
  using PoF32 = pass_value::PoF32;
  static PassValue from_i32(std::int32_t v) { return PoI32{v}; }
  static PassValue from_f32(float v) { return PoF32{v}; }
  bool is_f32() const { return index() == 1; }
  // The number of the matching kind; never converts between kinds: "cannot
  // convert PoF32 to i32" / "cannot convert PoI32 to f32".
  [[nodiscard]] npu_utils::Result<std::int32_t> to_i32() const;
  [[nodiscard]] npu_utils::Result<float> to_f32() const;
  // self <= other and self >= other for two values of one kind (mixed kinds
  // stop with "not f32" / "not i32"). `le` compares canonicalised floats,
  // `ge` the raw ones; NaN compares false.
  bool le(const PassValue& other) const;
  bool ge(const PassValue& other) const;
  friend bool operator==(const PassValue&, const PassValue&) = default;
};

enum class PassValueType : std::uint32_t { Int32, Float32 };
// The name the pass program model gives the same kind list.
using PassInputType = PassValueType;

namespace input_cmp {
struct NotEqual {
  PassValue boundary;
  friend bool operator==(const NotEqual&, const NotEqual&) = default;
};
struct LessOrEqual {
  PassValue boundary;
  friend bool operator==(const LessOrEqual&, const LessOrEqual&) = default;
};
struct GreaterOrEqual {
  PassValue boundary;
  friend bool operator==(const GreaterOrEqual&, const GreaterOrEqual&) = default;
};
// Magnitude comparisons.
struct LessOrEqualUnsigned {
  PassValue boundary;
  friend bool operator==(const LessOrEqualUnsigned&, const LessOrEqualUnsigned&) = default;
};
struct GreaterOrEqualUnsigned {
  PassValue boundary;
  friend bool operator==(const GreaterOrEqualUnsigned&, const GreaterOrEqualUnsigned&) = default;
};
struct True {
  friend bool operator==(const True&, const True&) = default;
};
}  // namespace input_cmp

// The test a lane value passes to take a branch.
struct InputCmp : std::variant<input_cmp::NotEqual, input_cmp::LessOrEqual,
                               input_cmp::GreaterOrEqual, input_cmp::LessOrEqualUnsigned,
                               input_cmp::GreaterOrEqualUnsigned, input_cmp::True> {
  using variant::variant;
  using NotEqual = input_cmp::NotEqual;
  using LessOrEqual = input_cmp::LessOrEqual;
  using GreaterOrEqual = input_cmp::GreaterOrEqual;
  using LessOrEqualUnsigned = input_cmp::LessOrEqualUnsigned;
  using GreaterOrEqualUnsigned = input_cmp::GreaterOrEqualUnsigned;
  using True = input_cmp::True;
  friend bool operator==(const InputCmp&, const InputCmp&) = default;
};

namespace rhs_alloc_type {
struct Auto {
  friend bool operator==(const Auto&, const Auto&) = default;
};
struct Custom {
  std::uint64_t base = 0;
  friend bool operator==(const Custom&, const Custom&) = default;
};
}  // namespace rhs_alloc_type

// Where an input or a cached value is placed: automatically or from a base.
struct RhsAllocType : std::variant<rhs_alloc_type::Auto, rhs_alloc_type::Custom> {
  using variant::variant;
  using Auto = rhs_alloc_type::Auto;
  using Custom = rhs_alloc_type::Custom;
  friend bool operator==(const RhsAllocType&, const RhsAllocType&) = default;
};
// The name the vector-engine pass records give the same placement.
using CacheAllocType = RhsAllocType;

namespace valid_branch_ids {
struct ValidBranch {
  std::vector<BranchId> ids;
  friend bool operator==(const ValidBranch&, const ValidBranch&) = default;
};
struct ValidGroup {
  GroupId id;
  friend bool operator==(const ValidGroup&, const ValidGroup&) = default;
};
struct ValidBitmap {
  std::uint8_t bitmap = 0;
  friend bool operator==(const ValidBitmap&, const ValidBitmap&) = default;
};
}  // namespace valid_branch_ids

// Which lanes a branch applies to: listed branch numbers, a group, or a
// bitmap of branch numbers.
struct ValidBranchIds : std::variant<valid_branch_ids::ValidBranch, valid_branch_ids::ValidGroup,
                                     valid_branch_ids::ValidBitmap> {
  using variant::variant;
  using ValidBranch = valid_branch_ids::ValidBranch;
  using ValidGroup = valid_branch_ids::ValidGroup;
  using ValidBitmap = valid_branch_ids::ValidBitmap;
  friend bool operator==(const ValidBranchIds&, const ValidBranchIds&) = default;

  // Whether an element takes part in the branch: its branch code decoded to
  // a listed branch id, bit 3 of its code equal to the group, or bit
  // `position` mod `n` of the bitmap set (`position` within its slice, `n`
  // the chip's vector access width). An undecodable code, a zero `n` and a
  // bit index past 7 are errors. Defined with the branch codes, in the
  // second-generation pass model.
  [[nodiscard]] npu_utils::Result<bool> accepts(std::uint8_t code, std::uint64_t position,
                                                std::uint64_t n) const;
};
// The name the vector-engine pass records give the same rule.
using ValidIds = ValidBranchIds;

struct BranchDecl {
  BranchId id;
  InputCmp cmp;
  friend bool operator==(const BranchDecl&, const BranchDecl&) = default;
};

// The declarations tested in order to give a lane its branch number.
struct BranchDecls {
  std::vector<BranchDecl> decls;
  // The branch number of the first declaration the value passes, with the
  // value; nothing when none does or there is none. A float NaN takes
  // branch 0 whenever any declaration exists. A malformed program fails: an
  // ordered test of the other kind ("not f32" / "not i32"), a matching id
  // beyond 32 bits.
  [[nodiscard]] npu_utils::Result<std::optional<std::pair<std::uint32_t, PassValue>>> select(
      const PassValue& v) const;
  friend bool operator==(const BranchDecls&, const BranchDecls&) = default;
};

// Text forms: "3i", "1.5f" (never an exponent; "NaN", "inf", "-inf").
std::string to_string(const PassValue& v);
std::string_view name_of(PassValueType t);
// "!= 3i", "<= 3i", ">= 3i", "<= abs(3i)", ">= abs(3i)", "true".
std::string to_string(const InputCmp& c);
// "0: >= 5i, 1: true"; `separator` between declarations.
std::string to_string(const BranchDecls& d, std::string_view separator = ", ");

}  // namespace npu_ir::vector_ops

NPU_CODEC_DECLARE(npu_ir::vector_ops::PassValue);
NPU_CODEC_DECLARE(npu_ir::vector_ops::PassValueType);
NPU_CODEC_DECLARE(npu_ir::vector_ops::InputCmp);
NPU_CODEC_DECLARE(npu_ir::vector_ops::RhsAllocType);
NPU_CODEC_DECLARE(npu_ir::vector_ops::ValidBranchIds);
NPU_CODEC_DECLARE(npu_ir::vector_ops::BranchDecl);
NPU_CODEC_DECLARE(npu_ir::vector_ops::BranchDecls);

template <>
struct fmt::formatter<npu_ir::vector_ops::PassValue> : fmt::formatter<std::string> {
  auto format(const npu_ir::vector_ops::PassValue& v, fmt::format_context& ctx) const {
    return fmt::formatter<std::string>::format(npu_ir::vector_ops::to_string(v), ctx);
  }
};
template <>
struct fmt::formatter<npu_ir::vector_ops::InputCmp> : fmt::formatter<std::string> {
  auto format(const npu_ir::vector_ops::InputCmp& c, fmt::format_context& ctx) const {
    return fmt::formatter<std::string>::format(npu_ir::vector_ops::to_string(c), ctx);
  }
};

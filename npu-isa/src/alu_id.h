// The arithmetic units of the vector engine, numbered as commands name them,
// and the half selector of a vector access.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "npu-utils/src/printed.h"

namespace npu_isa {

class AluId {
 public:
  enum Value : std::uint8_t {
    Branch = 0,
    LogicAnd = 1,
    LogicOr = 2,
    LogicXor = 3,
    LogicLshift = 4,
    LogicRshift = 5,
    FxpAdd = 6,
    FxpLshift = 7,
    FxpMul = 8,
    FxpRshift = 9,
    FpFma = 10,
    FpFpu = 11,
    FpExp = 12,
    FpMul0 = 13,
    FpMul1 = 14,
    ReduceFpDiv = 15,
    ClipAdd = 16,
    ClipMax = 17,
    ClipMin = 18,
    SplitLayer = 19,
    GReduceMul = 20,
    GReduceAdd = 21,
    GReduceMax = 22,
    GReduceMin = 23,
    ReduceAccTree = 24,
    WriteCache = 25,
    FxpToFp = 26,
    FpToFxp = 27,
    Filter = 28,
    WriteVrf = 29,
    ConcatLayer = 30,
  };
  // The number that names no unit; callers report it with "{} is not alu id".
  static constexpr std::uint8_t kNotAUnit = 31;

  constexpr AluId(Value v) : value_(v) {}  // NOLINT: a unit name is an AluId
  // n itself below 31, otherwise 31.
  static constexpr AluId from_index(std::uint64_t n) {
    return AluId(static_cast<std::uint8_t>(n < kNotAUnit ? n : kNotAUnit));
  }

  constexpr std::uint8_t value() const { return value_; }
  constexpr bool is_unit() const { return value_ < kNotAUnit; }
  // The floating-point units: FpFma to FpMul1, ReduceFpDiv, ReduceAccTree, ConcatLayer.
  constexpr bool in_fp_unit_set() const {
    return (value_ >= FpFma && value_ <= ReduceFpDiv) || value_ == ReduceAccTree ||
           value_ == ConcatLayer;
  }
  // The unit's name; the number for 31.
  std::string name() const;

  friend constexpr bool operator==(AluId, AluId) = default;

 private:
  constexpr explicit AluId(std::uint8_t raw) : value_(raw) {}
  std::uint8_t value_;
};
inline void debug_fmt(npu_utils::Formatter& f, AluId id) {
  f.write(id.name());
}

enum class HalfSelect : std::uint8_t { FirstHalf = 0, SecondHalf = 1, Full = 2 };
std::string_view name(HalfSelect h);
inline void debug_fmt(npu_utils::Formatter& f, HalfSelect h) {
  f.write(name(h));
}

}  // namespace npu_isa

template <>
struct fmt::formatter<npu_isa::AluId> : fmt::formatter<std::string> {
  auto format(npu_isa::AluId id, fmt::format_context& ctx) const {
    return fmt::formatter<std::string>::format(id.name(), ctx);
  }
};
template <>
struct fmt::formatter<npu_isa::HalfSelect> : fmt::formatter<std::string_view> {
  auto format(npu_isa::HalfSelect h, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(npu_isa::name(h), ctx);
  }
};

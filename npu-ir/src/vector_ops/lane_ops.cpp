/*
 * Computes the vector engine's lane operations on i32 and f32 values: binary, unary and ternary
 * ops, and the steps and folds of the local and global reductions. Binary ops and local reduce
 * steps go to one kernel per value family, which gives nothing for an op of the other family; the
 * try_ forms report that as false, the Result forms as an error. Float kernels canonicalize
 * operands and results for an architecture kind, and overloads without a kind use the current one.
 * Local folds run on raw 32-bit words, and the lane-wide reductions are built on them.
 */
#include "npu-ir/src/vector_ops/lane_ops.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "npu-alu/src/element_functions.h"
#include "npu-alu/src/float_conversion.h"
#include "npu-alu/src/units/divide_sqrt_unit.h"
#include "npu-alu/src/ve_bridge.h"
#include "npu-config/src/global_config.h"
#include "npu-utils/src/printed.h"

namespace npu_ir::vector_ops {

namespace {

using npu_utils::fail;
using npu_utils::Result;

constexpr std::int32_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kI32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::uint32_t kSignBit = 0x80000000u;

std::uint32_t bits_of(float x) {
  return std::bit_cast<std::uint32_t>(x);
}
float from_bits(std::uint32_t b) {
  return std::bit_cast<float>(b);
}
// Reads the sign from the bit pattern, so it also tells -0 from +0 and sees the sign of a NaN,
// which a comparison with zero cannot do.
bool sign_of(float x) {
  return (bits_of(x) & kSignBit) != 0;
}
// Replaces only the sign bit; exponent and mantissa of the magnitude stay as they are, even for a
// NaN.
float with_sign_of(float magnitude, float sign_source) {
  return from_bits((bits_of(magnitude) & ~kSignBit) | (bits_of(sign_source) & kSignBit));
}
// Saturates: 2147483648 becomes 2147483647. The sum or difference must be formed in 64 bits before
// the call, or it has already overflowed.
std::int32_t clamp_i32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, kI32Min, kI32Max));
}
// Keeps the low 32 bits, so 2147483648 becomes -2147483648. Going through unsigned types makes the
// truncation explicit.
std::int32_t wrap_i32(std::int64_t v) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

// The device's minimum and maximum: NaN spreads (x + y), equal values of
// different sign give -0 (minimum) or +0 (maximum), other ties the second.
float min_f(float x, float y) {
  if (x < y) return x;
  if (y < x) return y;
  // A NaN makes both comparisons above false and so arrives here; adding the operands gives a NaN
  // whichever of them was one.
  if (std::isnan(x) || std::isnan(y)) return x + y;
  // Only +0 and -0 compare equal with different signs, so this picks the zero for the minimum
  // regardless of operand order.
  if (sign_of(x) != sign_of(y)) return -0.0f;
  return y;
}
float max_f(float x, float y) {
  if (x > y) return x;
  if (y > x) return y;
  if (std::isnan(x) || std::isnan(y)) return x + y;
  if (sign_of(x) != sign_of(y)) return 0.0f;
  return y;
}

// Needs s in 0..31, which the caller ensures by masking. A value fits when -limit <= x < limit:
// for s = 4 the limit is 2^27, so x = 2^27 gives the maximum, while x = -2^27 gives exactly the
// minimum, -2^31. The product is formed in 64 bits, so a negative x is never shifted left.
std::int32_t left_shift_sat(std::int32_t x, std::uint32_t s) {
  const std::int64_t limit = std::int64_t{1} << (31 - s);
  if (x > limit - 1) return kI32Max;
  if (x <= -limit) return kI32Min;
  return static_cast<std::int32_t>(std::int64_t{x} * (std::int64_t{1} << s));
}

// Rounds to nearest with ties away from zero. For x = 5, s = 1 the dropped bit is 1 and half is 0,
// so 2 becomes 3. For x = -5 the shift already gives -3, and half is raised to 1, so the tie adds
// nothing and -3 stays. Needs s below 32.
std::int32_t arith_right_shift_round(std::int32_t x, std::uint32_t s) {
  if (s == 0) return x;
  const std::uint32_t mask = (1u << s) - 1;
  const std::uint32_t dropped = static_cast<std::uint32_t>(x) & mask;
  const std::uint32_t half = (mask >> 1) + (x < 0 ? 1 : 0);
  const std::int32_t shifted = x >> s;
  return dropped > half ? shifted + 1 : shifted;
}

// Widens before negating, since the magnitude of the smallest i32, 2^31, does not fit in an i32.
std::int64_t abs64(std::int32_t v) {
  return v < 0 ? -std::int64_t{v} : std::int64_t{v};
}

// Called when neither lane is missing but the tags differ. The message names the kind of the first
// lane, which the second one fails to match.
Result<LaneValue> mixed_kinds(LaneValue a) {
  return fail(a.is_float_kind() ? "not f32" : "not i32");
}

}  // namespace

// A PassValue that is not f32 is taken to be i32; std::get throws if it holds neither.
LaneValue LaneValue::of(const PassValue& v) {
  if (const auto* f = std::get_if<PassValue::PoF32>(&v)) return f32(f->v);
  return i32(std::get<PassValue::PoI32>(v).v);
}

// The way back from a lane to a PassValue. The missing tags carry no computed value, so they give
// an error and not a default number.
npu_utils::Result<PassValue> LaneValue::value() const {
  switch (tag) {
    case Tag::PoI32:
      return PassValue::from_i32(as_i32());
    case Tag::PoF32:
      return PassValue::from_f32(as_f32());
    default:
      return fail("cannot unwrap uncalculated value");
  }
}

std::string to_string(LaneValue v) {
  switch (v.tag) {
    case LaneValue::Tag::PoI32:
      return fmt::format("PoI32 {{ v: {} }}", v.as_i32());
    case LaneValue::Tag::PoF32:
      return fmt::format("PoF32 {{ v: {} }}", npu_utils::debug_f32(v.as_f32()));
    case LaneValue::Tag::MissingF32:
      return "MissingF32";
    case LaneValue::Tag::MissingI32:
      return "MissingI32";
  }
  // Reached only by a tag value that none of the cases names.
  return "?";
}

namespace {

// The arithmetic itself; nothing for a kind of the other family.
[[gnu::always_inline]] inline std::optional<std::int32_t> binary_i32(BinaryOp op, std::int32_t x,
                                                                     std::int32_t y) {
  // Shift amounts use the low five bits of y, so y = 33 shifts by 1 and y = -1 by 31. This keeps
  // the shifts below within the range the language defines.
  const std::uint32_t s = static_cast<std::uint32_t>(y) & 31u;
  const auto ux = static_cast<std::uint32_t>(x);
  switch (op) {
    case BinaryOp::BitAnd:
      return x & y;
    case BinaryOp::BitOr:
      return x | y;
    case BinaryOp::BitXor:
      return x ^ y;
    case BinaryOp::LeftShift:
      // Shifted as unsigned, so bits that leave at the top are dropped without signed overflow.
      return static_cast<std::int32_t>(ux << s);
    case BinaryOp::LogicRightShift:
      return static_cast<std::int32_t>(ux >> s);
    case BinaryOp::ArithRightShift:
      return x >> s;
    case BinaryOp::AddFxp:
      return wrap_i32(std::int64_t{x} + y);
    case BinaryOp::AddFxpSat:
      return clamp_i32(std::int64_t{x} + y);
    case BinaryOp::SubFxp:
      return wrap_i32(std::int64_t{x} - y);
    case BinaryOp::SubFxpSat:
      return clamp_i32(std::int64_t{x} - y);
    case BinaryOp::LeftShiftSat:
      return left_shift_sat(x, s);
    case BinaryOp::MulFxp:
      // The one product that does not fit: (-2^31)^2 is 2^62, which the formula below would bring
      // to 2^31, one more than the largest i32. In Q31 terms, -1 times -1 saturates just below 1.
      if (x == kI32Min && y == kI32Min) return kI32Max;
      // Q31 product rounded half up: floor((x y + 2^30) / 2^31).
      return static_cast<std::int32_t>((std::int64_t{x} * y + (std::int64_t{1} << 30)) >> 31);
    case BinaryOp::MulInt:
      // Multiplying as unsigned keeps the low 32 bits of the product and avoids signed overflow;
      // those bits are the same for signed and unsigned operands.
      return static_cast<std::int32_t>(ux * static_cast<std::uint32_t>(y));
    case BinaryOp::ArithRightShiftRound:
      return arith_right_shift_round(x, s);
    case BinaryOp::MinI:
      return std::min(x, y);
    case BinaryOp::MaxI:
      return std::max(x, y);
    // The smaller magnitude with the sign of x: x = -7, y = 3 gives -3. The result always fits,
    // because a positive x bounds the magnitude by x itself.
    case BinaryOp::AbsMinI: {
      if (x == 0) return 0;
      const std::int64_t m = std::min(abs64(x), abs64(y));
      return static_cast<std::int32_t>(x < 0 ? -m : m);
    }
    // The larger magnitude with the sign of x: x = -3, y = 7 gives -7. A zero x gives 0 whatever y
    // is. The clamp matters for a positive x with y = -2^31, where the magnitude 2^31 exceeds the
    // largest i32.
    case BinaryOp::AbsMaxI: {
      if (x == 0) return 0;
      const std::int64_t m = std::max(abs64(x), abs64(y));
      return static_cast<std::int32_t>(std::min<std::int64_t>(x < 0 ? -m : m, kI32Max));
    }
    default:
      return std::nullopt;
  }
}

// Canonicalizes both operands before the op and the result after it, so each op sees and returns
// values in the form of the given architecture kind. An op of the integer family gives nothing.
[[gnu::always_inline]] inline std::optional<float> binary_f32(BinaryOp op, float x, float y,
                                                              ArchitectureKind kind) {
  x = npu_alu::canonicalize_f32(x, kind);
  y = npu_alu::canonicalize_f32(y, kind);
  float r = 0.0f;
  switch (op) {
    case BinaryOp::AddF:
      r = x + y;
      break;
    case BinaryOp::SubF:
      r = x - y;
      break;
    case BinaryOp::MulF:
      r = x * y;
      break;
    case BinaryOp::DivF:
      // Division goes through a bit-level model of the divide unit, not the host's division, so it
      // works on bit patterns in both directions.
      r = from_bits(npu_alu::fp32_divide_model(bits_of(x), bits_of(y)));
      break;
    case BinaryOp::MinF:
      r = min_f(x, y);
      break;
    case BinaryOp::MaxF:
      r = max_f(x, y);
      break;
    // The smaller magnitude with the sign of x: x = -3, y = 2 gives -2. A NaN in either operand
    // makes the magnitude a NaN, which then also takes the sign of x.
    case BinaryOp::AbsMinF: {
      const float ax = std::fabs(x);
      const float ay = std::fabs(y);
      const float m = (std::isnan(ax) || std::isnan(ay)) ? ax + ay : (ax >= ay ? ay : ax);
      r = with_sign_of(m, x);
      break;
    }
    case BinaryOp::AbsMaxF: {
      // A zero x is returned with its own sign before y is looked at, so even a NaN in y has no
      // effect here.
      if (x == 0.0f) {
        r = x;
        break;
      }
      const float ax = std::fabs(x);
      const float ay = std::fabs(y);
      const float m = (std::isnan(ax) || std::isnan(ay)) ? ax + ay : (ax > ay ? ax : ay);
      r = with_sign_of(m, x);
      break;
    }
    default:
      return std::nullopt;
  }
  return npu_alu::canonicalize_f32(r, kind);
}

}  // namespace

npu_utils::Result<std::int32_t> evaluate_binary_i32(BinaryOp op, std::int32_t x, std::int32_t y) {
  if (const auto r = binary_i32(op, x, y)) return *r;
  return fail("not supported for i32");
}

npu_utils::Result<float> evaluate_binary_f32(BinaryOp op, float x, float y, ArchitectureKind kind) {
  if (const auto r = binary_f32(op, x, y, kind)) return *r;
  return fail("not supported for f32");
}

// The path without error objects: on false, out is left untouched. False covers lanes with
// different tags, missing lanes and an op that does not belong to the lanes' family;
// evaluate_binary sorts out which of these it was.
bool try_evaluate_binary(BinaryOp op, LaneValue a, LaneValue b, ArchitectureKind kind,
                         LaneValue& out) {
  if (a.tag != b.tag) return false;
  if (a.tag == LaneValue::Tag::PoF32) {
    const auto r = binary_f32(op, a.as_f32(), b.as_f32(), kind);
    if (r) out = LaneValue::f32(*r);
    return r.has_value();
  }
  if (a.tag == LaneValue::Tag::PoI32) {
    const auto r = binary_i32(op, a.as_i32(), b.as_i32());
    if (r) out = LaneValue::i32(*r);
    return r.has_value();
  }
  return false;
}

npu_utils::Result<float> evaluate_binary_f32(BinaryOp op, float x, float y) {
  return evaluate_binary_f32(op, x, y, npu_alu::current_architecture_kind());
}

npu_utils::Result<LaneValue> evaluate_binary(BinaryOp op, LaneValue a, LaneValue b,
                                             ArchitectureKind kind) {
  LaneValue out;
  if (try_evaluate_binary(op, a, b, kind, out)) return out;
  // Tested before the kinds are compared, so a missing lane beside a value of the other family
  // gives a missing result and no error. The result's family comes from the op, not from the
  // lanes.
  if (a.is_missing() || b.is_missing()) return LaneValue::missing(is_float_op(op));
  const bool af = a.tag == LaneValue::Tag::PoF32;
  const bool bf = b.tag == LaneValue::Tag::PoF32;
  // The first lane sets the expected family, and the message names the second lane's kind as the
  // one that cannot be converted.
  if (af != bf) return fail(af ? "cannot convert PoI32 to f32" : "cannot convert PoF32 to i32");
  // Both lanes have the same kind here, so the attempt above failed because of the op; this call
  // and the next one serve to produce the matching error.
  if (af) return LaneValue::f32(TRY(evaluate_binary_f32(op, a.as_f32(), b.as_f32(), kind)));
  return LaneValue::i32(TRY(evaluate_binary_i32(op, a.as_i32(), b.as_i32())));
}

npu_utils::Result<LaneValue> evaluate_binary(BinaryOp op, LaneValue a, LaneValue b) {
  return evaluate_binary(op, a, b, npu_alu::current_architecture_kind());
}

// Some functions come from npu_alu (hw_exp, erf), the others from the host's math library, so
// their last bits depend on it. Operand and result are canonicalized as in the binary ops.
float evaluate_unary_f32(UnaryOp op, float x, ArchitectureKind kind) {
  x = npu_alu::canonicalize_f32(x, kind);
  float r = 0.0f;
  switch (op) {
    case UnaryOp::Exp:
      r = npu_alu::hw_exp(x);
      break;
    case UnaryOp::NegExp:
      r = npu_alu::hw_exp(-x);
      break;
    case UnaryOp::Sqrt:
      r = std::sqrt(x);
      break;
    case UnaryOp::Tanh:
      r = std::tanh(x);
      break;
    case UnaryOp::Sigmoid:
      // For a strongly negative x the exponential overflows to infinity and the quotient becomes
      // 0; x = 0 gives 0.5.
      r = 1.0f / (std::exp(-x) + 1.0f);
      break;
    case UnaryOp::Erf:
      r = npu_alu::erf(x);
      break;
    case UnaryOp::Log:
      r = std::log(x);
      break;
    case UnaryOp::Sin:
    case UnaryOp::Cos:
      // The second generation's unit covers |x| below 2 pi only (0x40C90FDB);
      // beyond it, infinities and NaN included, it answers NaN.
      if (npu_config::is_corvanta(kind) && (bits_of(x) & ~kSignBit) >= 0x40C90FDBu) {
        r = from_bits(0x7FC00000u);
      } else {
        r = op == UnaryOp::Sin ? std::sin(x) : std::cos(x);
      }
      break;
    case UnaryOp::NegF:
      // Flips the sign bit, so +0 becomes -0, which 0 - x would not give.
      r = from_bits(bits_of(x) ^ kSignBit);
      break;
  }
  return npu_alu::canonicalize_f32(r, kind);
}

float evaluate_unary_f32(UnaryOp op, float x) {
  return evaluate_unary_f32(op, x, npu_alu::current_architecture_kind());
}

npu_utils::Result<LaneValue> evaluate_unary(UnaryOp op, LaneValue a, ArchitectureKind kind) {
  // A missing lane of either family gives a missing f32, because this test comes before the kind
  // check.
  if (a.is_missing()) return LaneValue::missing_f32();
  if (a.tag != LaneValue::Tag::PoF32) return fail("cannot convert PoI32 to f32");
  return LaneValue::f32(evaluate_unary_f32(op, a.as_f32(), kind));
}

// std::fma rounds once, after the addition; a separate product and sum would round twice and can
// differ in the last bit.
float fma_f32(float a, float b, float c, ArchitectureKind kind) {
  const float r = std::fma(npu_alu::canonicalize_f32(a, kind), npu_alu::canonicalize_f32(b, kind),
                           npu_alu::canonicalize_f32(c, kind));
  return npu_alu::canonicalize_f32(r, kind);
}

float fma_f32(float a, float b, float c) {
  return fma_f32(a, b, c, npu_alu::current_architecture_kind());
}

// The op is not consulted: the result is a * b + c for any value of it. A single missing operand
// makes the result missing, even if another operand is an i32.
npu_utils::Result<LaneValue> evaluate_ternary(TernaryOp, LaneValue a, LaneValue b, LaneValue c,
                                              ArchitectureKind kind) {
  if (a.is_missing() || b.is_missing() || c.is_missing()) return LaneValue::missing_f32();
  if (a.tag != LaneValue::Tag::PoF32 || b.tag != LaneValue::Tag::PoF32 ||
      c.tag != LaneValue::Tag::PoF32)
    return fail("cannot convert PoI32 to f32");
  return LaneValue::f32(fma_f32(a.as_f32(), b.as_f32(), c.as_f32(), kind));
}

npu_utils::Result<LaneValue> evaluate_ternary(TernaryOp op, LaneValue a, LaneValue b, LaneValue c) {
  return evaluate_ternary(op, a, b, c, npu_alu::current_architecture_kind());
}

// The start value of a fold. The float maximum and minimum start from the finite extremes, not
// from the infinities.
PassValue local_reduce_identity(LocalReduceOp op) {
  switch (op) {
    case LocalReduceOp::LocalReduceAddFxpSat:
      return PassValue::from_i32(0);
    case LocalReduceOp::LocalReduceAddF:
      return PassValue::from_f32(0.0f);
    case LocalReduceOp::LocalReduceMaxI:
      return PassValue::from_i32(kI32Min);
    case LocalReduceOp::LocalReduceMaxF:
      return PassValue::from_f32(std::numeric_limits<float>::lowest());
    case LocalReduceOp::LocalReduceMinI:
      return PassValue::from_i32(kI32Max);
    case LocalReduceOp::LocalReduceMinF:
      return PassValue::from_f32(std::numeric_limits<float>::max());
  }
  // Reached only by an op value that none of the cases names.
  return PassValue::from_i32(0);
}

// The same identity as a raw word, for the folds that work on bit patterns; the caller must know
// from the op whether to read it as i32 or f32.
std::uint32_t local_reduce_identity_word(LocalReduceOp op) {
  return LaneValue::of(local_reduce_identity(op)).bits;
}

PassValue global_reduce_identity(GlobalReduceOp op) {
  switch (op) {
    case GlobalReduceOp::GlobalReduceMulF:
      return PassValue::from_f32(1.0f);
    case GlobalReduceOp::GlobalReduceAddFxp:
    case GlobalReduceOp::GlobalReduceAddFxpSat:
      return PassValue::from_i32(0);
    case GlobalReduceOp::GlobalReduceAddF:
      return PassValue::from_f32(0.0f);
    case GlobalReduceOp::GlobalReduceMaxI:
      return PassValue::from_i32(kI32Min);
    case GlobalReduceOp::GlobalReduceMaxF:
      return PassValue::from_f32(std::numeric_limits<float>::lowest());
    case GlobalReduceOp::GlobalReduceMinI:
      return PassValue::from_i32(kI32Max);
    case GlobalReduceOp::GlobalReduceMinF:
      return PassValue::from_f32(std::numeric_limits<float>::max());
  }
  return PassValue::from_i32(0);
}

namespace {

[[gnu::always_inline]] inline std::optional<float> local_f32(LocalReduceOp op, float x, float y,
                                                             ArchitectureKind kind) {
  x = npu_alu::canonicalize_f32(x, kind);
  y = npu_alu::canonicalize_f32(y, kind);
  float r = 0.0f;
  switch (op) {
    case LocalReduceOp::LocalReduceAddF:
      r = x + y;
      break;
    case LocalReduceOp::LocalReduceMaxF:
      r = max_f(x, y);
      break;
    case LocalReduceOp::LocalReduceMinF:
      r = min_f(x, y);
      break;
    default:
      return std::nullopt;
  }
  return npu_alu::canonicalize_f32(r, kind);
}

// The sum is formed in 64 bits and then clamped, so a single step saturates. The fold over many
// values does not use this step but fold_i32_wide, which clamps only once.
[[gnu::always_inline]] inline std::optional<std::int32_t> local_i32(LocalReduceOp op,
                                                                    std::int32_t x,
                                                                    std::int32_t y) {
  switch (op) {
    case LocalReduceOp::LocalReduceAddFxpSat:
      return clamp_i32(std::int64_t{x} + y);
    case LocalReduceOp::LocalReduceMaxI:
      return std::max(x, y);
    case LocalReduceOp::LocalReduceMinI:
      return std::min(x, y);
    default:
      return std::nullopt;
  }
}

Result<std::int32_t> global_reduce_step_i32(GlobalReduceOp op, std::int32_t x, std::int32_t y) {
  switch (op) {
    case GlobalReduceOp::GlobalReduceAddFxp:
      return wrap_i32(std::int64_t{x} + y);
    case GlobalReduceOp::GlobalReduceAddFxpSat:
      return clamp_i32(std::int64_t{x} + y);
    case GlobalReduceOp::GlobalReduceMaxI:
      return std::max(x, y);
    case GlobalReduceOp::GlobalReduceMinI:
      return std::min(x, y);
    default:
      return fail("not supported for i32");
  }
}

}  // namespace

npu_utils::Result<float> local_reduce_step_f32(LocalReduceOp op, float x, float y,
                                               ArchitectureKind kind) {
  if (const auto r = local_f32(op, x, y, kind)) return *r;
  return fail("not supported for f32");
}

// Same contract as try_evaluate_binary: false leaves out untouched and gives no reason.
bool try_local_reduce_step(LocalReduceOp op, LaneValue a, LaneValue b, ArchitectureKind kind,
                           LaneValue& out) {
  if (a.tag != b.tag) return false;
  if (a.tag == LaneValue::Tag::PoF32) {
    const auto r = local_f32(op, a.as_f32(), b.as_f32(), kind);
    if (r) out = LaneValue::f32(*r);
    return r.has_value();
  }
  if (a.tag == LaneValue::Tag::PoI32) {
    const auto r = local_i32(op, a.as_i32(), b.as_i32());
    if (r) out = LaneValue::i32(*r);
    return r.has_value();
  }
  return false;
}

npu_utils::Result<LaneValue> local_reduce_step(LocalReduceOp op, LaneValue a, LaneValue b,
                                               ArchitectureKind kind) {
  LaneValue out;
  if (try_local_reduce_step(op, a, b, kind, out)) return out;
  if (a.is_missing() || b.is_missing()) return LaneValue::missing(is_float_op(op));
  if (a.tag != b.tag) return mixed_kinds(a);
  // Both lanes are present and of one kind here, so only the op can be at fault.
  return fail(a.tag == LaneValue::Tag::PoF32 ? "not supported for f32" : "not supported for i32");
}

npu_utils::Result<LaneValue> local_reduce_step(LocalReduceOp op, LaneValue a, LaneValue b) {
  return local_reduce_step(op, a, b, npu_alu::current_architecture_kind());
}

npu_utils::Result<float> global_reduce_step_f32(GlobalReduceOp op, float x, float y,
                                                ArchitectureKind kind) {
  x = npu_alu::canonicalize_f32(x, kind);
  y = npu_alu::canonicalize_f32(y, kind);
  float r = 0.0f;
  switch (op) {
    case GlobalReduceOp::GlobalReduceMulF:
      r = x * y;
      break;
    case GlobalReduceOp::GlobalReduceAddF:
      r = x + y;
      break;
    case GlobalReduceOp::GlobalReduceMaxF:
      r = max_f(x, y);
      break;
    case GlobalReduceOp::GlobalReduceMinF:
      r = min_f(x, y);
      break;
    default:
      return fail("not supported for f32");
  }
  return npu_alu::canonicalize_f32(r, kind);
}

// Missing lanes are handled first, then differing kinds, so past these two checks both lanes are
// i32 or both f32.
npu_utils::Result<LaneValue> global_reduce_step(GlobalReduceOp op, LaneValue a, LaneValue b,
                                                ArchitectureKind kind) {
  if (a.is_missing() || b.is_missing()) return LaneValue::missing(is_float_op(op));
  if (a.tag != b.tag) return mixed_kinds(a);
  if (a.tag == LaneValue::Tag::PoF32)
    return LaneValue::f32(TRY(global_reduce_step_f32(op, a.as_f32(), b.as_f32(), kind)));
  return LaneValue::i32(TRY(global_reduce_step_i32(op, a.as_i32(), b.as_i32())));
}

npu_utils::Result<LaneValue> global_reduce_step(GlobalReduceOp op, LaneValue a, LaneValue b) {
  return global_reduce_step(op, a, b, npu_alu::current_architecture_kind());
}

// The words carry no kind, so is_float decides how they are read and which step runs. It must
// agree with op; an op of the other family is an error.
npu_utils::Result<std::uint32_t> global_reduce_step_word(GlobalReduceOp op, std::uint32_t x,
                                                         std::uint32_t y, bool is_float) {
  if (is_float) {
    return bits_of(TRY(global_reduce_step_f32(op, from_bits(x), from_bits(y),
                                              npu_alu::current_architecture_kind())));
  }
  return static_cast<std::uint32_t>(
      TRY(global_reduce_step_i32(op, static_cast<std::int32_t>(x), static_cast<std::int32_t>(y))));
}

// Accumulates in 64 bits and clamps once at the end, so an excess in between can still be
// cancelled. From 0, the values 2147483647, 1, -1 give 2147483647, whereas clamping at each step
// would give 2147483646.
npu_utils::Result<std::int32_t> fold_i32_wide(LocalReduceOp op, std::int32_t start,
                                              std::span<const std::int32_t> values) {
  // An empty list returns start before op is looked at, so even a float op gives no error here.
  if (values.empty()) return start;
  std::int64_t acc = start;
  switch (op) {
    case LocalReduceOp::LocalReduceAddFxpSat:
      for (const std::int32_t v : values) {
        std::int64_t sum = 0;
        // If the 64-bit sum itself overflows, it sticks to the extreme on the side of v: with a
        // 32-bit addend, overflow can only happen in the direction of the addend's sign.
        acc = __builtin_add_overflow(acc, std::int64_t{v}, &sum)
                  ? (v < 0 ? std::numeric_limits<std::int64_t>::min()
                           : std::numeric_limits<std::int64_t>::max())
                  : sum;
      }
      break;
    case LocalReduceOp::LocalReduceMaxI:
      for (const std::int32_t v : values) acc = std::max<std::int64_t>(acc, v);
      break;
    case LocalReduceOp::LocalReduceMinI:
      for (const std::int32_t v : values) acc = std::min<std::int64_t>(acc, v);
      break;
    default:
      return fail("not supported for i64");
  }
  return clamp_i32(acc);
}

namespace {

Result<std::uint32_t> fold_words(LocalReduceOp op, std::uint32_t start,
                                 std::span<const std::uint32_t> words, bool is_float,
                                 ArchitectureKind kind) {
  if (is_float) {
    float acc = from_bits(start);
    // Folds from left to right, canonicalizing at each step. Float addition rounds, so the order
    // of the words can change the result.
    for (const std::uint32_t w : words)
      acc = TRY(local_reduce_step_f32(op, acc, from_bits(w), kind));
    return bits_of(acc);
  }
  // The words are i32 patterns; read them in place as i32.
  const std::span<const std::int32_t> values(reinterpret_cast<const std::int32_t*>(words.data()),
                                             words.size());
  return static_cast<std::uint32_t>(
      TRY(fold_i32_wide(op, static_cast<std::int32_t>(start), values)));
}

}  // namespace

// The kind of start decides how all the words are read, and the result has that same kind.
npu_utils::Result<PassValue> fold_lane_values(LocalReduceOp op, PassValue start,
                                              std::span<const std::uint32_t> words) {
  const LaneValue s = LaneValue::of(start);
  const bool is_float = s.tag == LaneValue::Tag::PoF32;
  const std::uint32_t r =
      TRY(fold_words(op, s.bits, words, is_float, npu_alu::current_architecture_kind()));
  return is_float ? PassValue::from_f32(from_bits(r))
                  : PassValue::from_i32(static_cast<std::int32_t>(r));
}

npu_utils::Result<std::uint32_t> fold_lane_words(LocalReduceOp op, std::uint32_t start,
                                                 std::span<const std::uint32_t> words,
                                                 bool is_float) {
  return fold_words(op, start, words, is_float, npu_alu::current_architecture_kind());
}

npu_utils::Result<std::vector<std::uint32_t>> local_reduce_lane_words(
    LocalReduceOp op, std::span<const std::uint32_t> words, std::uint64_t group, bool is_float) {
  const std::uint64_t n = npu_config::global_config().ve_half_access_width();
  // Zero is tested first, because the remainder by zero is undefined. The group must divide the
  // lane count evenly.
  if (group == 0 || n % group != 0) return fail("invalid group size: {} for {} lanes", group, n);
  // The float sum is not a chain of steps: all groups go to ve_fp_max_exponent together, and
  // neither the identity nor is_float is used.
  if (op == LocalReduceOp::LocalReduceAddF) {
    const auto sums = TRY(npu_alu::ve_fp_max_exponent(words, group));
    return std::vector<std::uint32_t>(sums.begin(), sums.end());
  }
  const std::uint32_t identity = local_reduce_identity_word(op);
  const ArchitectureKind kind = npu_alu::current_architecture_kind();
  std::vector<std::uint32_t> out;
  out.reserve(n);
  // One result per full group, each fold starting anew from the identity; words left over after
  // the last full group are not read.
  for (std::size_t at = 0; at + group <= words.size(); at += group)
    out.push_back(TRY(fold_words(op, identity, words.subspan(at, group), is_float, kind)));
  // The results lead and identities fill the rest. With n = 8, group = 4 and 8 words, 2 results
  // are followed by 6 identities, which gives 8 words again.
  out.resize(out.size() + (n - n / group), identity);
  return out;
}

npu_utils::Result<std::vector<PassValue>> local_reduce_lanes(LocalReduceOp op,
                                                             std::span<const LaneValue> lanes,
                                                             std::uint64_t group) {
  const std::uint64_t n = npu_config::global_config().ve_half_access_width();
  if (group == 0 || n % group != 0) return fail("invalid group size: {} for {} lanes", group, n);
  const PassValue identity = local_reduce_identity(op);
  // One missing lane turns the whole output into identities, also for groups that have none
  // missing. This comes before the kind check, so lanes of the wrong kind go unreported in that
  // case.
  if (std::ranges::any_of(lanes, [](LaneValue l) { return l.is_missing(); }))
    return std::vector<PassValue>(n, identity);
  std::vector<std::uint32_t> words;
  words.reserve(lanes.size());
  const bool is_float = is_float_op(op);
  for (const LaneValue l : lanes) {
    // The op sets the expected family. The check is needed here because the words passed on no
    // longer carry their kind.
    if ((l.tag == LaneValue::Tag::PoF32) != is_float) return fail(is_float ? "not f32" : "not i32");
    words.push_back(l.bits);
  }
  const auto reduced = TRY(local_reduce_lane_words(op, words, group, is_float));
  std::vector<PassValue> out;
  out.reserve(reduced.size());
  for (const std::uint32_t w : reduced)
    out.push_back(is_float ? PassValue::from_f32(from_bits(w))
                           : PassValue::from_i32(static_cast<std::int32_t>(w)));
  return out;
}

// Appends to out and stops at the first missing lane with an error; the values of the lanes before
// it then remain in out.
npu_utils::Result<void> unwrap_lane_values(std::span<const LaneValue> lanes,
                                           std::vector<PassValue>& out) {
  for (const LaneValue l : lanes) out.push_back(TRY(l.value()));
  return {};
}

}  // namespace npu_ir::vector_ops

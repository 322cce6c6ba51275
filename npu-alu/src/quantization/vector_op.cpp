// The broadcasting frame of the quantised element-wise operations and their
// element rules.
#include "npu-alu/src/quantization/vector_op.h"

#include <cmath>
#include <limits>
#include <vector>

#include "npu-alu/src/fixed_point.h"
#include "npu-alu/src/reciprocal.h"
#include "npu-alu/src/window.h"
#include "npu-alu/src/wrapping.h"
#include "npu-utils/src/printed.h"

namespace npu_alu {
namespace {

using npu_utils::Result;
using npu_utils::nd::Array;
using npu_utils::nd::View;

// A 32-bit left shift whose bits past bit 31 are lost.
constexpr std::int32_t wrapping_shl(std::int32_t a, unsigned bits) {
  // Shifting as unsigned avoids signed overflow. bits must be below 32, since a wider shift is
  // undefined.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) << bits);
}

// Rounded (halves away from zero) and saturated to i32; NaN gives 0.
std::int32_t saturate_f32(float v) {
  // A float cannot hold 2^31 - 1, so the upper test compares with 2^31 itself. -2^31 is exact and
  // still fits, so the lower test is strict. Both must precede the cast, which is undefined
  // outside the i32 range.
  const float r = std::round(v);
  if (std::isnan(r)) return 0;
  if (r >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  if (r < -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

template <typename Out>
Out clamp_out(std::int32_t v) {
  // An i32 output keeps the rule's value as it is; narrower types saturate, so 300 becomes 255 and
  // -5 becomes 0 for uint8_t.
  if constexpr (std::is_same_v<Out, std::int32_t>) {
    return v;
  } else {
    constexpr std::int32_t lo = std::numeric_limits<Out>::min();
    constexpr std::int32_t hi = std::numeric_limits<Out>::max();
    return static_cast<Out>(v < lo ? lo : (v > hi ? hi : v));
  }
}

// Strides (in elements) of `v` seen with the common shape: 0 on broadcast axes.
template <typename In>
std::vector<std::ptrdiff_t> broadcast_strides(View<In> v, std::span<const std::size_t> shape) {
  // Axes are matched from the last one backwards. A row-major [3, 1] operand seen as [2, 3, 4] has
  // lead 1 and strides 0, 1, 0: the new axis and the axis of length 1 step by 0 and read the same
  // element again.
  std::vector<std::ptrdiff_t> out(shape.size(), 0);
  const std::size_t lead = shape.size() - v.ndim();
  for (std::size_t k = 0; k < v.ndim(); ++k)
    if (v.shape()[k] == shape[lead + k] && v.shape()[k] != 1) out[lead + k] = v.strides()[k];
  return out;
}

// Runs the rule over both operands broadcast together, in row-major order.
template <typename In, typename Out, typename Rule>
Result<Array<Out>> broadcast_apply(View<In> lhs, View<In> rhs, Rule&& rule) {
  const std::vector<std::uint64_t> ls(lhs.shape().begin(), lhs.shape().end());
  const std::vector<std::uint64_t> rs(rhs.shape().begin(), rhs.shape().end());
  const std::vector<std::uint64_t> both[] = {ls, rs};
  const auto common = broadcast_shape(std::span<const std::vector<std::uint64_t>>(both));
  if (!common)
    return npu_utils::fail("incompatible shapes: {}, {}", npu_utils::display_list(ls),
                           npu_utils::display_list(rs));
  const std::vector<std::size_t> shape(common->begin(), common->end());
  // Bounds the size before anything is allocated. Zero axes are skipped, so a shape such as [0,
  // huge, huge] is still refused when its other axes overflow. Once count is set to the maximum,
  // later axes leave it there.
  std::size_t count = 1;
  for (const auto s : shape)
    if (s != 0 && __builtin_mul_overflow(count, s, &count))
      count = std::numeric_limits<std::size_t>::max();
  if (count > static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()))
    return npu_utils::fail("{} failed to be broadcast into {}", npu_utils::display_list(ls),
                           npu_utils::display_list(shape));
  std::vector<Out> out;
  std::size_t total = 1;
  for (const auto s : shape) total *= s;
  // Returned before the first elements are addressed below, since an empty operand has none.
  if (total == 0) return Array<Out>::adopt(shape, std::move(out));
  out.reserve(total);
  const auto lst = broadcast_strides(lhs, shape);
  const auto rst = broadcast_strides(rhs, shape);
  // Address of the element at index 0 on each axis. The strides are signed and count from this
  // element, so the operands need not be contiguous.
  const In* lp = &lhs.at(std::vector<std::size_t>(lhs.ndim(), 0));
  const In* rp = &rhs.at(std::vector<std::size_t>(rhs.ndim(), 0));
  const std::size_t rank = shape.size();
  // Two scalars have no innermost axis, and rank - 1 would wrap around in the code below.
  if (rank == 0) {
    out.push_back(clamp_out<Out>(rule(std::int32_t{*lp}, std::int32_t{*rp})));
    return Array<Out>::adopt(shape, std::move(out));
  }
  // Innermost axis as a tight loop, outer axes by an index counter.
  const std::size_t inner = shape[rank - 1];
  const std::ptrdiff_t li = lst[rank - 1], ri = rst[rank - 1];
  std::vector<std::size_t> index(rank - 1, 0);
  // inner cannot be 0 here, because a zero axis has already returned.
  const std::size_t outer = total / inner;
  for (std::size_t o = 0; o < outer; ++o) {
    // Offsets are rebuilt from the index on each outer step, so a broadcast axis adds nothing
    // through its zero stride.
    std::ptrdiff_t lo = 0, ro = 0;
    for (std::size_t k = 0; k + 1 < rank; ++k) {
      lo += static_cast<std::ptrdiff_t>(index[k]) * lst[k];
      ro += static_cast<std::ptrdiff_t>(index[k]) * rst[k];
    }
    const In* a = lp + lo;
    const In* b = rp + ro;
    for (std::size_t j = 0; j < inner; ++j)
      out.push_back(clamp_out<Out>(rule(std::int32_t{a[static_cast<std::ptrdiff_t>(j) * li]},
                                        std::int32_t{b[static_cast<std::ptrdiff_t>(j) * ri]})));
    // Counts up like an odometer, last outer axis first. For shape [2, 3, 4] the index runs (0,0),
    // (0,1), (0,2), (1,0) and so on, each covering 4 outputs, which keeps the pushes in row-major
    // order.
    for (std::size_t k = rank - 1; k-- > 0;) {
      if (++index[k] < shape[k]) break;
      index[k] = 0;
    }
  }
  return Array<Out>::adopt(shape, std::move(out));
}

}  // namespace

// Only rhs has a multiplier of its own. lhs is shifted one bit less, which amounts to a fixed
// factor of one half relative to rhs, and the output multiplier rescales the sum. With left_shift
// 20, an lhs deviation of 3 enters as 3 x 2^19 = 1572864. left_shift must be from 1 to 31 for both
// shifts to be defined.
std::int32_t sum_element(const SumRequantParams& p, std::int32_t lhs, std::int32_t rhs) {
  const std::int32_t a = wrapping_shl(wrapping_sub(lhs, p.lhs_offset), p.left_shift - 1u);
  const std::int32_t b = multiply_by_quantized_multiplier(
      wrapping_shl(wrapping_sub(rhs, p.rhs_offset), p.left_shift), p.rhs_multiplier, p.rhs_shift);
  return add_offset_saturating(
      multiply_by_quantized_multiplier(wrapping_add(a, b), p.output_multiplier, p.output_shift),
      p.output_offset);
}

// Multiplies the two deviations in wrapping i32, then rescales in integer arithmetic.
// emulated_product takes the same parameters but rescales in float, so the two can differ in the
// last digit.
std::int32_t fixed_point_product(const ProductRequantParams& p, std::int32_t lhs,
                                 std::int32_t rhs) {
  const std::int32_t product =
      wrapping_mul(wrapping_sub(lhs, p.lhs_offset), wrapping_sub(rhs, p.rhs_offset));
  return add_offset_saturating(multiply_by_quantized_multiplier(product, p.multiplier, p.shift),
                               p.output_offset);
}

std::int32_t emulated_product(const ProductRequantParams& p, std::int32_t lhs, std::int32_t rhs) {
  const std::int32_t product =
      wrapping_mul(wrapping_sub(lhs, p.lhs_offset), wrapping_sub(rhs, p.rhs_offset));
  // Both factors are rounded to float first, so integers beyond 2^24 may lose low bits. The
  // multiplier counts in units of 2^-31, hence the - 31 below: multiplier 2^30, shift 0 and
  // product 10 give 2^30 x 10 x 2^-31 = 5.
  const float t = static_cast<float>(p.multiplier) * static_cast<float>(product);
  // An exact power of two for every shift a quantised multiplier carries.
  const float scale = std::ldexp(1.0f, static_cast<int>(p.shift) - 31);
  return add_offset_saturating(saturate_f32(scale * t), p.output_offset);
}

std::int32_t real_product(const ProductRescale& p, std::int32_t lhs, std::int32_t rhs) {
  const std::int32_t product =
      wrapping_mul(wrapping_sub(lhs, p.lhs_offset), wrapping_sub(rhs, p.rhs_offset));
  // The factor is applied directly, without a multiplier and shift. A factor of 0.5 and a product
  // of 5 give 2.5, which saturate_f32 rounds to 3.
  const float t = static_cast<float>(p.factor) * static_cast<float>(product);
  return add_offset_saturating(saturate_f32(t), p.output_offset);
}

std::int32_t quotient_element(const ProductRequantParams& p, std::int32_t lhs, std::int32_t rhs) {
  const std::int32_t n = wrapping_sub(lhs, p.lhs_offset);
  // A zero divisor returns before the output offset is added, so the offset cannot move these
  // bounds. A numerator of 0 takes the minimum, like a negative one.
  if (rhs == p.rhs_offset)
    return n > 0 ? std::numeric_limits<std::int32_t>::max()
                 : std::numeric_limits<std::int32_t>::min();
  const std::int32_t d = wrapping_sub(rhs, p.rhs_offset);
  // d is nonzero here, so the reciprocal exists.
  const auto r = fixed_point_reciprocal(d, 31).value();
  // h is the numerator's spare high bits. Shifting them out before multiplying by the reciprocal
  // keeps precision that a small numerator would lose: with h = 28, a numerator of 5 enters as 5 x
  // 2^28, just below 2^31.
  const std::int32_t h = count_leading_sign_bits(n);
  const std::int32_t q =
      multiply_by_quantized_multiplier(n, r.reciprocal, static_cast<std::int8_t>(h));
  // Gathers the remaining powers of two: the parameter shift, less the h added above, less the
  // reciprocal's own right shift. With shift 1, h 28 and num_bits_over_unit 2, k is -29.
  const std::int32_t k = static_cast<std::int32_t>(p.shift) - h - r.num_bits_over_unit;
  // Below -31 the rescale's exact value lies strictly inside (-0.5, 0.5):
  // it rounds to 0, which the rounding shift cannot express.
  const std::int32_t scaled =
      k <= -32 ? 0 : multiply_by_quantized_multiplier(q, p.multiplier, static_cast<std::int8_t>(k));
  return add_offset_saturating(scaled, p.output_offset);
}

// Kinds without a case of their own reach the final return and use the fixed-point rule.
ProductRule product_rule_for(ArchitectureKind kind) {
  switch (kind) {
    case ArchitectureKind::Corvanta:
      return ProductRule::Real;
    case ArchitectureKind::Id1000:
      return ProductRule::Emulated;
    case ArchitectureKind::Tamrel:
    case ArchitectureKind::TamrelB0:
      break;
  }
  return ProductRule::FixedPoint;
}

template <typename In, typename Out>
Result<Array<Out>> quantized_add(const SumRequantParams& params, View<In> lhs, View<In> rhs) {
  return broadcast_apply<In, Out>(
      lhs, rhs, [&](std::int32_t l, std::int32_t r) { return sum_element(params, l, r); });
}

// Runs the same rule as quantized_add, so whatever makes this a subtraction must already be in
// params.
template <typename In, typename Out>
Result<Array<Out>> quantized_sub(const SumRequantParams& params, View<In> lhs, View<In> rhs) {
  return quantized_add<In, Out>(params, lhs, rhs);
}

template <typename In, typename Out>
Result<Array<Out>> quantized_mul(const ProductRequantParams& params, View<In> lhs, View<In> rhs,
                                 ProductRule rule) {
  switch (rule) {
    case ProductRule::FixedPoint:
      return broadcast_apply<In, Out>(lhs, rhs, [&](std::int32_t l, std::int32_t r) {
        return fixed_point_product(params, l, r);
      });
    case ProductRule::Emulated:
      return broadcast_apply<In, Out>(
          lhs, rhs, [&](std::int32_t l, std::int32_t r) { return emulated_product(params, l, r); });
    // ProductRequantParams carries no real factor, so this rule ends in an error here. A caller
    // that gets Real from product_rule_for has to use the overload taking ProductRescale.
    case ProductRule::Real:
      break;
  }
  return npu_utils::fail("the real-factor product needs a rescale record");
}

template <typename In, typename Out>
Result<Array<Out>> quantized_mul(const ProductRescale& params, View<In> lhs, View<In> rhs) {
  return broadcast_apply<In, Out>(
      lhs, rhs, [&](std::int32_t l, std::int32_t r) { return real_product(params, l, r); });
}

template <typename In>
Result<Array<In>> quantized_div(const ProductRequantParams& params, View<In> lhs, View<In> rhs) {
  // The saturated i32 bounds of a zero divisor clamp to In's bounds.
  return broadcast_apply<In, In>(
      lhs, rhs, [&](std::int32_t l, std::int32_t r) { return quotient_element(params, l, r); });
}

// The bodies are in this source file, so each type pair used elsewhere needs a line below. With an
// i32 output, clamp_out leaves the element results unclamped.
#define OSKAVEL_INSTANTIATE(In, Out)                                                               \
  template Result<Array<Out>> quantized_add<In, Out>(const SumRequantParams&, View<In>, View<In>); \
  template Result<Array<Out>> quantized_sub<In, Out>(const SumRequantParams&, View<In>, View<In>); \
  template Result<Array<Out>> quantized_mul<In, Out>(const ProductRequantParams&, View<In>,        \
                                                     View<In>, ProductRule);                       \
  template Result<Array<Out>> quantized_mul<In, Out>(const ProductRescale&, View<In>, View<In>);
OSKAVEL_INSTANTIATE(std::uint8_t, std::uint8_t)
OSKAVEL_INSTANTIATE(std::int8_t, std::int8_t)
OSKAVEL_INSTANTIATE(std::int8_t, std::int32_t)
#undef OSKAVEL_INSTANTIATE
template Result<Array<std::uint8_t>> quantized_div<std::uint8_t>(const ProductRequantParams&,
                                                                 View<std::uint8_t>,
                                                                 View<std::uint8_t>);
// Division has one type parameter, so its output has the operands' type and no i32 form exists.
template Result<Array<std::int8_t>> quantized_div<std::int8_t>(const ProductRequantParams&,
                                                               View<std::int8_t>,
                                                               View<std::int8_t>);

}  // namespace npu_alu

// The requantising element maps, each one functor run by the map frame.
#include "npu-alu/src/kernels/requantize_maps.h"

#include <cmath>
#include <limits>

#include "npu-alu/src/fixed_point.h"
#include "npu-alu/src/wrapping.h"
#include "npu-ir-common/src/quantization.h"
#include "npu-utils/src/ndarray/map.h"
#include "npu-utils/src/numbers/saturating_cast.h"

namespace npu_alu {

namespace nd = npu_utils::nd;

namespace {

// One element of the requantising maps, with the shift decisions made once.
template <typename In, typename Out>
struct Requantize {
  // The functor carries the offsets, multiplier, split shift and widened bounds, so the
  // per-element call has no parameter left to interpret.
  std::int32_t input_offset;
  std::int32_t output_offset;
  std::int32_t multiplier;
  // At most one of left and right is nonzero, because requantize_of derives both from the sign of
  // a single shift.
  std::uint32_t left;
  std::uint32_t right;
  // The bounds are held in 64 bits to match the sum they are compared with, although their values
  // come from Out.
  std::int64_t lower;
  std::int64_t upper;

  // For example, with input offset 0, multiplier 2^30 (0.5 in Q31), right 1 and output offset 3, x
  // = 100 becomes 50 after the multiplication, 25 after the shift and 28 after the offset.
  Out operator()(In x) const {
    const std::int32_t d = wrapping_sub(static_cast<std::int32_t>(x), input_offset);
    // The left shift comes before the multiplication so that the product keeps the low bits it
    // would otherwise round away; the right shift comes last and rounds a second time. Merging the
    // two roundings could change results.
    const std::int32_t r = rounding_divide_by_power_of_two(
        saturating_rounding_doubling_high_mul(saturating_left_shift(d, left), multiplier), right);
    // The sum is taken in 64 bits, so an r near the i32 limit plus the offset cannot overflow
    // before the clamp.
    const std::int64_t v = std::int64_t{r} + output_offset;
    return static_cast<Out>(v < lower ? lower : v > upper ? upper : v);
  }
};

template <typename In, typename Out>
Requantize<In, Out> requantize_of(const RequantParams& p, OutputBounds<Out> bounds) {
  // A negative shift becomes a right shift and a positive one a left shift: -3 gives right 3 and
  // left 0, while 2 gives right 0 and left 2.
  const std::uint32_t right = p.shift < 0 ? static_cast<std::uint32_t>(-p.shift) : 0;
  // The rounding shift's own stop, once instead of per element.
  if (right >= 32) detail::shift_too_large(right);
  // The initialisers are positional and must follow the field order of Requantize.
  return Requantize<In, Out>{p.input_offset, p.output_offset,
                             p.multiplier,   p.shift > 0 ? static_cast<std::uint32_t>(p.shift) : 0u,
                             right,          bounds.lower,
                             bounds.upper};
}

// Taking 64 bits lets callers add a zero point first and clamp once. For i8, 300 gives 127; for
// u8, -5 gives 0.
template <typename Out>
Out clamp_to(std::int64_t t) {
  constexpr std::int64_t lo = std::numeric_limits<Out>::min();
  constexpr std::int64_t hi = std::numeric_limits<Out>::max();
  return static_cast<Out>(t < lo ? lo : t > hi ? hi : t);
}

}  // namespace

template <typename In, typename Out>
npu_utils::Result<nd::Array<Out>> requantize_map(const nd::View<In>& values,
                                                 const RequantParams& params,
                                                 OutputBounds<Out> bounds) {
  // Only a non-empty input is refused, so out-of-order bounds with an empty view still go through
  // to the map. The shift check in requantize_of comes after this one, which fixes which of the
  // two is met first.
  if (!values.is_empty() && bounds.lower > bounds.upper)
    return npu_utils::fail("assertion failed: min <= max");
  return nd::map(values, requantize_of<In, Out>(params, bounds));
}

template <typename In, typename Out>
nd::Array<Out> requantize_map(const nd::View<In>& values, const RequantParams& params) {
  // The full range is in order by construction, so this form has no failure to report and returns
  // a plain array instead of a Result.
  const OutputBounds<Out> full{std::numeric_limits<Out>::min(), std::numeric_limits<Out>::max()};
  return nd::map(values, requantize_of<In, Out>(params, full));
}

// The template bodies live in this source file, so other translation units can link only to the
// type pairs instantiated here. A new pair needs its own line.
template npu_utils::Result<nd::Array<std::int32_t>> requantize_map(const nd::View<std::int32_t>&,
                                                                   const RequantParams&,
                                                                   OutputBounds<std::int32_t>);
template npu_utils::Result<nd::Array<std::int8_t>> requantize_map(const nd::View<std::int32_t>&,
                                                                  const RequantParams&,
                                                                  OutputBounds<std::int8_t>);
template npu_utils::Result<nd::Array<std::int8_t>> requantize_map(const nd::View<std::int8_t>&,
                                                                  const RequantParams&,
                                                                  OutputBounds<std::int8_t>);
// Out appears only in the return type of this form, so callers have to name it explicitly.
template nd::Array<std::int8_t> requantize_map<std::int32_t, std::int8_t>(
    const nd::View<std::int32_t>&, const RequantParams&);
template nd::Array<std::uint8_t> requantize_map<std::int32_t, std::uint8_t>(
    const nd::View<std::int32_t>&, const RequantParams&);

template <typename Out>
nd::Array<Out> requantize_sum(const nd::View<std::int32_t>& sums, const SumRequantisation& p) {
  return nd::map(sums, [p](std::int32_t s) {
    // The product and the bias addition are two steps, each with its own rounding; a single fused
    // step could tip a value near a half the other way.
    double v = static_cast<double>(s) * p.scale;
    v = v + p.bias;
    // std::round takes halves away from zero whatever the current rounding mode: with scale 0.25
    // and bias 0, a sum of 10 gives 2.5 and then 3, and -10 gives -3. Saturating here keeps a huge
    // value from reaching an undefined float-to-integer conversion.
    const auto r = npu_utils::saturating_cast<std::int32_t>(std::round(v));
    return clamp_to<Out>(std::int64_t{r} + p.zero_point);
  });
}

namespace {

// Sums of either width: f64(S) is exact for every i32 sum and for the i64
// sums of up to 2^45 elements of eight bits.
template <typename Out, typename Sum>
nd::Array<Out> mean_of_sums(const nd::View<Sum>& sums, const MeanRequantisation& p) {
  // The count is converted once for the whole pass. A count of zero would not trap below, since
  // the f64 division gives an infinity or a NaN.
  const double count = static_cast<double>(p.count);
  return nd::map(sums, [p, count](Sum s) {
    // The division comes before the scaling. Folding scale / count into one factor would round
    // differently and could move a result by one.
    const double m = static_cast<double>(s) / count;
    double v = m * p.scale;
    v = v + p.bias;
    const auto r = npu_utils::saturating_cast<std::int32_t>(std::round(v));
    // With a bias of 0.5, a scaled mean of 2.6 becomes 3.1, rounds to 3 and ends as 2 plus the
    // zero point. The addition runs left to right from a 64-bit value, so neither the zero point
    // nor the -1 can wrap.
    return clamp_to<Out>(std::int64_t{r} + p.zero_point - 1);
  });
}

}  // namespace

template <typename Out>
nd::Array<Out> requantize_mean(const nd::View<std::int32_t>& sums, const MeanRequantisation& p) {
  // Sum is deduced from the view, so both overloads share one body and cannot drift apart.
  return mean_of_sums<Out>(sums, p);
}

template <typename Out>
nd::Array<Out> requantize_mean(const nd::View<std::int64_t>& sums, const MeanRequantisation& p) {
  return mean_of_sums<Out>(sums, p);
}

template nd::Array<std::uint8_t> requantize_sum<std::uint8_t>(const nd::View<std::int32_t>&,
                                                              const SumRequantisation&);
template nd::Array<std::int8_t> requantize_sum<std::int8_t>(const nd::View<std::int32_t>&,
                                                            const SumRequantisation&);
template nd::Array<std::uint8_t> requantize_mean<std::uint8_t>(const nd::View<std::int32_t>&,
                                                               const MeanRequantisation&);
template nd::Array<std::int8_t> requantize_mean<std::int8_t>(const nd::View<std::int32_t>&,
                                                             const MeanRequantisation&);
template nd::Array<std::uint8_t> requantize_mean<std::uint8_t>(const nd::View<std::int64_t>&,
                                                               const MeanRequantisation&);
template nd::Array<std::int8_t> requantize_mean<std::int8_t>(const nd::View<std::int64_t>&,
                                                             const MeanRequantisation&);

void add_zero_point(nd::Array<std::int32_t>& values, std::int32_t zero_point) {
  nd::map_inplace(values,
                  [zero_point](std::int32_t x) { return add_offset_saturating(x, zero_point); });
}

nd::Array<std::int8_t> saturate_to_i8(const nd::View<std::int32_t>& values) {
  // The i32 widens to the 64-bit parameter of clamp_to without loss.
  return nd::map(values, [](std::int32_t x) { return clamp_to<std::int8_t>(x); });
}

namespace {

// The Int8 element type's own rule for a range (scale_of_range's empty-range
// scale, zero_point_of_range's rounding and wrapping subtraction).
double int8_scale(const npu_ir_common::QuantizationParameter& p) {
  // The 256 codes of an 8-bit type span 255 steps. Both maps below take their scale from here, so
  // a zero point is always derived from the same scale that is reported.
  return npu_ir_common::scale_of_range(p.min, p.max, 255.0);
}

}  // namespace

nd::Array<double> int8_scale_from_range(
    const nd::View<npu_ir_common::QuantizationParameter>& parameters) {
  return nd::map(parameters,
                 [](const npu_ir_common::QuantizationParameter& p) { return int8_scale(p); });
}

nd::Array<std::int32_t> int8_zero_point_from_range(
    const nd::View<npu_ir_common::QuantizationParameter>& parameters) {
  return nd::map(parameters, [](const npu_ir_common::QuantizationParameter& p) {
    // -128 is the lowest code, the one the range's minimum should land on. For {-51, 204} the
    // scale is 1, min / scale is -51 and the zero point is -128 + 51 = -77.
    return npu_ir_common::zero_point_of_range(p.min, int8_scale(p), -128);
  });
}

}  // namespace npu_alu

// Quantisation parameters: range validation, scale and zero point arithmetic,
// the per-axis parameter layout and the printed forms.
#include "npu-ir-common/src/quantization.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "npu-ir-common/src/axis/axis.h"
#include "npu-utils/src/invariant.h"
#include "npu-utils/src/ndarray/view.h"
#include "npu-utils/src/numbers/quantize.h"
#include "npu-utils/src/numbers/saturating_cast.h"

namespace npu_ir_common {
namespace {

constexpr double kEpsilon = 2.220446049250313e-16;  // 2^-52

// Messages show the quantisation axes as positions: [AxisIndex(1)].
std::string axes_text(const std::vector<std::uint8_t>& axes) {
  return npu_utils::debug(std::vector<AxisIndex>(axes.begin(), axes.end()));
}

}  // namespace

// An empty range yields a tiny positive scale instead of 0, which zero_point_of_range would divide
// by. With a denominator of 255, the range -1 to 1 gives 2 / 255, about 0.00784.
double scale_of_range(double min, double max, double denominator) {
  if (min == max) return kEpsilon;
  return (max - min) / denominator;
}

// The zero point is qmin - round(min / scale): min -2, scale 0.5 and qmin -128 give -128 + 4 =
// -124. A positive min lands below qmin (min 2 with qmin 0 gives -4), which the widening in create
// prevents.
std::int32_t zero_point_of_range(double min, double scale, std::int32_t qmin) {
  const auto r = npu_utils::round_half_away_to<std::int32_t>(min / scale);
  // Subtracting as unsigned makes an out-of-range result wrap, where signed overflow would be
  // undefined behaviour.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(qmin) -
                                   static_cast<std::uint32_t>(r));
}

Result<QuantizationParameter> QuantizationParameter::create(double min_value, double max_value) {
  // Written as a negated comparison so that a NaN bound is rejected too.
  if (!(min_value <= max_value)) {
    return npu_utils::fail("min_value({}) should be less than or equal to max_value({})",
                           npu_utils::display_f64(min_value), npu_utils::display_f64(max_value));
  }
  // Also catches finite bounds whose difference overflows: -1e308 and 1e308 are 2e308 apart, which
  // is infinite in a double.
  if (!(std::fabs(max_value - min_value) < HUGE_VAL)) {
    return npu_utils::fail("max({})-min({}) should be finite number",
                           npu_utils::display_f64(max_value), npu_utils::display_f64(min_value));
  }
  double min = min_value;
  double max = max_value;
  // The range must contain zero; the sign bits decide (-0.0 counts as negative).
  const bool min_negative = std::signbit(min);
  // A range of 2 to 6 becomes 0 to 6, and -6 to -2 becomes -6 to 0. A range with bounds of
  // different sign is kept.
  const bool max_negative = std::signbit(max);
  if (min_negative && max_negative) {
    max = 0.0;
  } else if (!min_negative && !max_negative) {
    min = 0.0;
  }
  // Only a range that is zero at both ends can still be empty here; it becomes 0 to 2^-52, so the
  // result has a positive width.
  if (min == max) max = min + kEpsilon;
  return QuantizationParameter{min, max};
}

// Computes the real values that qmin and qmax stand for. For -128 to 127 with zero point -28 and
// scale 0.5, the range is -100 x 0.5 = -50 to 155 x 0.5 = 77.5.
Result<QuantizationParameter> QuantizationParameter::from_zero_point_and_scale_in(
    const QuantRange& range, std::int32_t zero_point, double scale) {
  if (!npu_utils::is_valid_scale(scale)) {
    return npu_utils::fail("abnormal scale: {}", npu_utils::display_f64(scale));
  }
  // The differences are formed exactly in 64 bits: a zero point far outside
  // the host range moves the range instead of wrapping around.
  const auto lo = static_cast<std::int64_t>(range.qmin) - zero_point;
  const auto hi = static_cast<std::int64_t>(range.qmax) - zero_point;
  // Built directly rather than through create, so a range that does not contain zero is returned
  // as it is.
  return QuantizationParameter{static_cast<double>(lo) * scale, static_cast<double>(hi) * scale};
}

template <typename T>
Result<QuantizationParameter> QuantizationParameter::from_zero_point_and_scale(
    std::int32_t zero_point, double scale) {
  return from_zero_point_and_scale_in(quant_range_of<T>(), zero_point, scale);
}

// T supplies qmin and the denominator. The bounds are used as given: unlike create, nothing here
// orders them or widens them to contain zero.
template <typename T>
std::pair<std::int32_t, double> QuantizationParameter::zero_point_and_scale(double min,
                                                                            double max) {
  const QuantRange range = quant_range_of<T>();
  const double scale = scale_of_range(min, max, range.denominator);
  return {zero_point_of_range(min, scale, range.qmin), scale};
}

// The templates are defined in this source file, so another element type needs its own line in the
// list below or its callers will not link.
#define NPU_QUANT_INSTANTIATE(T)                                                                  \
  template Result<QuantizationParameter> QuantizationParameter::from_zero_point_and_scale<T>(     \
      std::int32_t, double);                                                                      \
  template std::pair<std::int32_t, double> QuantizationParameter::zero_point_and_scale<T>(double, \
                                                                                          double);
NPU_QUANT_INSTANTIATE(std::uint8_t)
NPU_QUANT_INSTANTIATE(std::int8_t)
NPU_QUANT_INSTANTIATE(std::int16_t)
NPU_QUANT_INSTANTIATE(std::int32_t)
NPU_QUANT_INSTANTIATE(npu_utils::i4)
NPU_QUANT_INSTANTIATE(npu_utils::di4)
#undef NPU_QUANT_INSTANTIATE

std::size_t quantization_parameter_index(std::span<const std::size_t> pos,
                                         std::span<const std::size_t> shape,
                                         std::span<const std::uint8_t> axes) {
  // Stands for an index too large to represent, so that overflow cannot wrap around to a
  // valid-looking parameter.
  constexpr std::size_t kPastEnd = std::numeric_limits<std::size_t>::max();
  std::size_t index = 0;
  std::size_t stride = 1;
  bool stride_overflow = false;
  // Walks from the last listed axis, which varies fastest. With shape {2, 3, 4}, axes {0, 2} and
  // position {1, 2, 3}, axis 2 adds 3 and raises the stride to 4, then axis 0 adds 4, giving 7. No
  // axes at all gives index 0.
  for (auto it = axes.rbegin(); it != axes.rend(); ++it) {
    const std::size_t a = *it;
    if (a >= pos.size() || a >= shape.size()) {
      npu_utils::invariant_failed(
          fmt::format("index out of bounds: the len is {} but the index is {}",
                      std::min(pos.size(), shape.size()), a));
    }
    // Position 0 adds nothing whatever the stride, so an overflowed stride matters only once an
    // axis with a non-zero position uses it.
    if (pos[a] != 0) {
      std::size_t term = 0;
      if (stride_overflow || __builtin_mul_overflow(stride, pos[a], &term) ||
          __builtin_add_overflow(index, term, &index)) {
        return kPastEnd;
      }
    }
    // The flag stays set once raised, because the stride holds a wrapped product from then on.
    stride_overflow = stride_overflow || __builtin_mul_overflow(stride, shape[a], &stride);
  }
  return index;
}

// Checks only that each axis exists in the shape; an axis listed twice passes.
Result<void> QuantizationInfo::check_axes(std::span<const std::size_t> shape) const {
  for (std::uint8_t a : axes) {
    if (a >= shape.size()) {
      return npu_utils::fail(
          "invalid quantization axes({}) for shape({})", axes_text(axes),
          npu_utils::debug(std::vector<std::size_t>(shape.begin(), shape.end())));
    }
  }
  return {};
}

Result<ParameterLayout> QuantizationInfo::parameter_layout(
    std::span<const std::size_t> shape) const {
  // Has to come first: the loop below indexes strides and shape by axis without a check of its
  // own.
  TRY(check_axes(shape));
  ParameterLayout layout;
  // Axes that are not listed keep stride 0, so all positions along them share one parameter.
  layout.strides.assign(shape.size(), 0);
  // The last listed axis varies fastest. A product that overflows counts as
  // more groups than any parameter list holds.
  std::size_t product = 1;
  bool overflow = false;
  // An axis listed twice takes both strides, as quantization_parameter_index
  // counts it.
  constexpr std::int64_t kSaturated = std::numeric_limits<std::int64_t>::max();
  // Shape {2, 3, 4} with axes {0, 2} gives strides {4, 0, 1} and volume 8. Listing an axis of size
  // 3 twice gives it stride 1 + 3 = 4 and volume 9.
  for (auto it = axes.rbegin(); it != axes.rend(); ++it) {
    std::int64_t& stride = layout.strides[*it];
    // The cast of product is lossless, because a product above the signed limit sets overflow, and
    // that is tested first.
    if (overflow || __builtin_add_overflow(stride, static_cast<std::int64_t>(product), &stride))
      stride = kSaturated;
    std::size_t next = 0;
    if (__builtin_mul_overflow(product, shape[*it], &next) ||
        next > static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max())) {
      // Never cleared again, so a later axis of size 0 does not bring the volume back to 0.
      overflow = true;
    }
    product = next;
  }
  layout.volume = overflow ? std::numeric_limits<std::size_t>::max() : product;
  return layout;
}

Result<ParameterLayout> QuantizationInfo::checked_parameter_layout(
    std::span<const std::size_t> shape) const {
  ParameterLayout layout = TRY(parameter_layout(shape));
  // Surplus parameters are accepted. With no axes the volume is 1, so one parameter is still
  // required, while a listed axis of size 0 makes the volume 0 and needs none.
  if (layout.volume > quantization_parameters.size()) {
    return npu_utils::fail(
        "volume of quantization axes ({}) should be less than number of quantization parameters "
        "({}),\n            quantization axes: {},\n            shape : {},\n            ",
        layout.volume, quantization_parameters.size(), axes_text(axes),
        npu_utils::debug(std::vector<std::size_t>(shape.begin(), shape.end())));
  }
  return layout;
}

Result<npu_utils::nd::View<QuantizationParameter>> QuantizationInfo::parameter_view(
    std::span<const std::size_t> shape, bool collapse_other_axes) const {
  const ParameterLayout layout = TRY(checked_parameter_layout(shape));
  std::vector<std::size_t> dims(shape.begin(), shape.end());
  std::vector<std::ptrdiff_t> strides(layout.strides.begin(), layout.strides.end());
  // Unlisted axes have stride 0 and would only repeat parameters; shrinking them to 1 turns {2, 3,
  // 4} with axes {0, 2} into {2, 1, 4}. The number of axes stays the same.
  if (collapse_other_axes) {
    std::vector<bool> listed(dims.size(), false);
    // In range because checked_parameter_layout has already verified the axes.
    for (std::uint8_t a : axes) listed[a] = true;
    for (std::size_t a = 0; a < dims.size(); ++a) {
      if (!listed[a]) dims[a] = 1;
    }
  }
  return npu_utils::nd::View<QuantizationParameter>::from_strided(
      std::span<const QuantizationParameter>(quantization_parameters), dims, strides);
}

void debug_fmt(npu_utils::Formatter& f, const QuantizationParameter& p) {
  npu_utils::DebugStruct(f, "QuantizationParameter")
      .field("min", p.min)
      .field("max", p.max)
      .finish();
}

void debug_fmt(npu_utils::Formatter& f, const QuantizationInfo& q) {
  npu_utils::DebugStruct(f, "QuantizationInfo")
      .field("quantization_parameters", q.quantization_parameters)
      .field("axes", q.axes)
      .finish();
}

std::string display_string(const QuantizationParameter& p) {
  return fmt::format("(m:{}, M:{})", npu_utils::display_f64(p.min), npu_utils::display_f64(p.max));
}

std::string display_string(const QuantizationInfo& q) {
  // An empty parameter list (possible in a decoded program) prints no
  // parameter instead of failing.
  const std::string first =
      q.quantization_parameters.empty() ? "" : display_string(q.quantization_parameters.front());
  // Only the first parameter is printed, followed by the count, so two lists that differ in later
  // entries can print alike.
  return fmt::format("(axes: {}, <{} x {}>)", npu_utils::debug(q.axes), first,
                     q.quantization_parameters.size());
}

}  // namespace npu_ir_common

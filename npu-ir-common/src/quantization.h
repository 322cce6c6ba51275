// Quantisation parameters: the real range {min, max} that the smallest and
// largest integer of a host type stand for, the scale and zero point derived
// from it, and QuantizationInfo, the parameter list with its per-axis layout.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "npu-utils/src/error.h"
#include "npu-utils/src/numbers/i4.h"
#include "npu-utils/src/printed.h"

namespace npu_utils::nd {
// The strided view of npu-utils/src/ndarray/view.h; include it to call
// parameter_view.
template <typename E>
class BasicView;
}  // namespace npu_utils::nd

namespace npu_ir_common {

using npu_utils::Result;

// Integer range of a quantised host type and the denominator of its scale.
struct QuantRange {
  std::int32_t qmin;
  std::int32_t qmax;
  double denominator;  // qmax - qmin as a real
};

// The host types u8, i8, i16, i32 and i4 (di4 uses the i4 range per half).
template <typename T>
constexpr QuantRange quant_range_of() {
  if constexpr (std::is_same_v<T, std::uint8_t>) {
    return {0, 255, 255.0};
  } else if constexpr (std::is_same_v<T, std::int8_t>) {
    return {-128, 127, 255.0};
  } else if constexpr (std::is_same_v<T, std::int16_t>) {
    return {-32768, 32767, 65535.0};
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return {-2147483647 - 1, 2147483647, 4294967295.0};
  } else if constexpr (std::is_same_v<T, npu_utils::i4> || std::is_same_v<T, npu_utils::di4>) {
    return {-8, 7, 15.0};  // the denominator is 7 - (-8)
  } else {
    static_assert(sizeof(T) == 0, "not a quantised host type");
  }
}

// Scale of a range: 2^-52 when min == max, else (max - min) / denominator.
double scale_of_range(double min, double max, double denominator);
// Zero point of a range: qmin - round(min / scale), halves away from zero,
// the rounded value saturated to 32 bits and the subtraction wrapping.
std::int32_t zero_point_of_range(double min, double scale, std::int32_t qmin);

struct QuantizationParameter {
  double min = 0.0;
  double max = 0.0;

  // A validated range adjusted to contain zero (min <= 0 <= max, min < max).
  [[nodiscard]] static Result<QuantizationParameter> create(double min_value, double max_value);

  // {(qmin - zero_point) x scale, (qmax - zero_point) x scale} of host type T;
  // fails with "abnormal scale: {}" on a zero or non-finite scale.
  template <typename T>
  [[nodiscard]] static Result<QuantizationParameter> from_zero_point_and_scale(
      std::int32_t zero_point, double scale);
  // The same over an explicit integer range.
  [[nodiscard]] static Result<QuantizationParameter> from_zero_point_and_scale_in(
      const QuantRange& range, std::int32_t zero_point, double scale);

  // (zero point, scale) of a bare range for host type T.
  template <typename T>
  static std::pair<std::int32_t, double> zero_point_and_scale(double min, double max);

  friend bool operator==(const QuantizationParameter&, const QuantizationParameter&) = default;
};

// Strides of the per-axis parameter layout over a tensor shape, in
// parameters: 0 on every axis that is not listed; `volume` is the number of
// quantisation groups.
struct ParameterLayout {
  std::vector<std::int64_t> strides;
  std::size_t volume = 1;
};

// The position, in a parameter list laid out row-major over `axes` (the last
// listed axis varying fastest), of the parameter that applies to the element
// at `pos` of a tensor of `shape`; 0 with no axes. Every axis must be below
// the rank. An index whose sum or product passes 64 bits is SIZE_MAX, past any
// parameter list, instead of wrapping onto another parameter.
std::size_t quantization_parameter_index(std::span<const std::size_t> pos,
                                         std::span<const std::size_t> shape,
                                         std::span<const std::uint8_t> axes);

struct QuantizationInfo {
  std::vector<QuantizationParameter> quantization_parameters;
  std::vector<std::uint8_t> axes;  // empty: per-tensor quantisation

  std::size_t num_parameters() const { return quantization_parameters.size(); }

  // Fails when a listed axis is not below the rank of `shape`.
  [[nodiscard]] Result<void> check_axes(std::span<const std::size_t> shape) const;
  // The layout strides; fails when a listed axis is not below the rank.
  [[nodiscard]] Result<ParameterLayout> parameter_layout(std::span<const std::size_t> shape) const;
  // The layout, checked to have no more groups than parameters.
  [[nodiscard]] Result<ParameterLayout> checked_parameter_layout(
      std::span<const std::size_t> shape) const;
  // The parameter list itself as an n-dimensional view that broadcasts
  // against a tensor of `shape` (stride 0 on the axes not listed); with
  // `collapse_other_axes`, those axes have size 1. The view refers to this
  // object's parameter list: it must not outlive it or a change of the list.
  [[nodiscard]] Result<npu_utils::nd::BasicView<const QuantizationParameter>> parameter_view(
      std::span<const std::size_t> shape, bool collapse_other_axes) const;

  friend bool operator==(const QuantizationInfo&, const QuantizationInfo&) = default;
};

void debug_fmt(npu_utils::Formatter& f, const QuantizationParameter& p);
void debug_fmt(npu_utils::Formatter& f, const QuantizationInfo& q);

// "(m:-1, M:1)"
std::string display_string(const QuantizationParameter& p);
// "(axes: [], <(m:-1, M:1) x 1>)"
std::string display_string(const QuantizationInfo& q);

}  // namespace npu_ir_common

template <>
struct fmt::formatter<npu_ir_common::QuantizationParameter> : fmt::formatter<std::string> {
  auto format(const npu_ir_common::QuantizationParameter& v, fmt::format_context& ctx) const {
    return fmt::formatter<std::string>::format(npu_ir_common::display_string(v), ctx);
  }
};

template <>
struct fmt::formatter<npu_ir_common::QuantizationInfo> : fmt::formatter<std::string> {
  auto format(const npu_ir_common::QuantizationInfo& v, fmt::format_context& ctx) const {
    return fmt::formatter<std::string>::format(npu_ir_common::display_string(v), ctx);
  }
};

// ElementType: the type of every element of a tensor. Fifteen kinds in a fixed
// order (the compiled program stores the kind number); the quantised integer
// kinds carry their QuantizationInfo. Sizes, scales, zero points, ranges,
// the bias type of a product, and the printed forms live here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "npu-ir-common/src/quantization.h"
#include "npu-utils/src/error.h"
#include "npu-utils/src/numbers/neg_infinity.h"
#include "npu-utils/src/printed.h"

namespace npu_ir_common {

// The kind of an element type; the value is the variant number (tag).
enum class ElementKind : std::uint8_t {
  Float32 = 0,
  Uint8 = 1,
  Int8 = 2,
  Int32 = 3,
  Int64 = 4,
  Bfloat16 = 5,
  Bool = 6,
  Int4 = 7,         // two 4-bit values packed per byte
  Int4Decoded = 8,  // one 4-bit value per byte
  Float8e4m3 = 9,
  Float8e5m2 = 10,
  DoubleInt4 = 11,  // two 4-bit values in one byte, one 8-bit element
  Int16 = 12,
  Float16 = 13,
  Float64 = 14,
};

inline constexpr std::size_t kElementKindCount = 15;

// The kind with the given variant number, if any.
std::optional<ElementKind> element_kind_from_index(std::size_t index);
// True for the kinds that carry quantisation parameters.
bool is_quantized_kind(ElementKind kind);
// The printed name: "f32", "u8", ..., "i4_decoded", "double_i4", ...
std::string_view element_kind_name(ElementKind kind);
// The variant name of the debug form: "Float32", "Uint8", ...
std::string_view element_kind_variant_name(ElementKind kind);
// The quantisation range of a quantised kind (stops for the others).
QuantRange quant_range_of_kind(ElementKind kind);

class ElementType {
 public:
  // A kind without quantisation parameters; a quantised kind stops.
  explicit ElementType(ElementKind kind);
  // A quantised kind with its parameters; a non-quantised kind stops.
  ElementType(ElementKind kind, QuantizationInfo info);

  static ElementType float32() { return ElementType(ElementKind::Float32); }
  static ElementType int64() { return ElementType(ElementKind::Int64); }
  static ElementType bfloat16() { return ElementType(ElementKind::Bfloat16); }
  static ElementType boolean() { return ElementType(ElementKind::Bool); }
  static ElementType float8e4m3() { return ElementType(ElementKind::Float8e4m3); }
  static ElementType float8e5m2() { return ElementType(ElementKind::Float8e5m2); }
  static ElementType float16() { return ElementType(ElementKind::Float16); }
  static ElementType float64() { return ElementType(ElementKind::Float64); }

  // Per-tensor types from a zero point and a scale: fail with
  // "scale({}) should not be zero" or "abnormal scale: {}".
  [[nodiscard]] static Result<ElementType> uint8_from_scale(std::int32_t zero_point, double scale);
  [[nodiscard]] static Result<ElementType> int8_from_scale(std::int32_t zero_point, double scale);
  [[nodiscard]] static Result<ElementType> int4_from_scale(std::int32_t zero_point, double scale);
  [[nodiscard]] static Result<ElementType> int4_decoded_from_scale(std::int32_t zero_point,
                                                                   double scale);
  [[nodiscard]] static Result<ElementType> double_int4_from_scale(std::int32_t zero_point,
                                                                  double scale);
  // A per-tensor Int32 with zero point 0.
  [[nodiscard]] static Result<ElementType> int32_from_scale(double scale);
  static ElementType int32_unit_scale();
  // A per-axis Int32, one parameter per scale, quantised along `axis`.
  [[nodiscard]] static Result<ElementType> int32_per_axis_from_scales(
      std::span<const double> scales, std::uint8_t axis);
  // A per-tensor Int8 over the range adjusted by QuantizationParameter::create.
  [[nodiscard]] static Result<ElementType> int8_from_min_max(double min, double max);
  // The element type of a convolution or matrix-product bias.
  [[nodiscard]] static Result<ElementType> bias_type(const ElementType& input,
                                                     const ElementType& weight);

  ElementKind kind() const { return kind_; }
  // The variant number 0-14.
  std::size_t variant_index() const { return static_cast<std::size_t>(kind_); }
  std::string_view name() const { return element_kind_name(kind_); }
  bool is_quantized() const { return info_.has_value(); }
  const std::optional<QuantizationInfo>& quantization_info() const { return info_; }
  // For building types from stored parameters; the kind stays quantised.
  QuantizationInfo* quantization_info_mut() { return info_ ? &*info_ : nullptr; }
  bool is_per_tensor_quantized() const { return info_ && info_->axes.empty(); }
  bool is_per_axis_quantized() const { return info_ && !info_->axes.empty(); }

  // One scale / zero point / range per parameter; the non-quantised kinds
  // give their one constant. The 8-bit float kinds stop with
  // "not yet implemented" (their zero point is 0).
  std::vector<double> scales() const;
  std::vector<std::int32_t> zero_points() const;
  std::vector<std::pair<double, double>> quantization_ranges() const;
  // The single value of a per-tensor type; another parameter count stops.
  double scale() const;
  std::int32_t zero_point() const;
  std::pair<std::int32_t, double> zero_point_and_scale() const;
  std::pair<double, double> quantization_range() const;
  // As quantization_range(), but a parameter count other than 1 is an error.
  [[nodiscard]] Result<std::pair<double, double>> try_quantization_range() const;

  // The parameter that governs the element at `pos` of a tensor of `shape`.
  [[nodiscard]] Result<QuantizationParameter> quantization_parameter_at(
      std::span<const std::size_t> shape, std::span<const std::size_t> pos) const;

  // The parameters as a view broadcasting against a tensor of `shape` (see
  // QuantizationInfo::parameter_view); fails with "quantization info does
  // not exist" for a type without parameters. The view refers to this
  // type's parameter list and must not outlive it.
  [[nodiscard]] Result<npu_utils::nd::BasicView<const QuantizationParameter>>
  quantization_parameter_view(std::span<const std::size_t> shape, bool collapse_other_axes) const;

  // Bytes per element in a host array, and bits per element in device memory.
  std::size_t size() const;
  std::size_t bit_width() const;
  // Bytes of n elements (a packed Int4 pair shares one, a last odd element
  // takes a whole byte); nothing when they leave 64 bits.
  std::optional<std::size_t> checked_bytes_for_elements(std::size_t n) const;
  // As checked_bytes_for_elements; a count whose bytes overflow stops.
  std::size_t bytes_for_elements(std::size_t n) const;
  // Elements held by n bytes; a count that is not whole, or that overflows,
  // stops.
  std::size_t elements_in_bytes(std::size_t n) const;
  // 2 for DoubleInt4, 1 otherwise.
  std::size_t values_per_element() const { return kind_ == ElementKind::DoubleInt4 ? 2 : 1; }

  // The output shift of a quantised softmax over n values.
  std::uint64_t softmax_shift(std::size_t n) const;

  // Replace the single parameter of a per-tensor type (others stop).
  void set_min_max(double min, double max);
  // Keep the scale and move the range to the given zero point. On error
  // nothing changes.
  [[nodiscard]] Result<void> set_zero_point(std::int32_t zero_point);

  // Int4 becomes Int4Decoded with the same parameters; others are copied.
  ElementType to_decoded() const;

  // The first zero point as a host value: u8, i8, i16 (must fit), i32, i64,
  // i4 and di4 (clamped to -8..7; di4 in both halves). Fails when there is
  // no zero point or it does not fit T.
  template <typename T>
  [[nodiscard]] Result<T> try_typed_zero_point() const;
  // try_typed_zero_point for a type known to have a fitting zero point: a
  // failure stops.
  template <typename T>
  T typed_zero_point() const;
  // For i32 and i64: T's minimum when `use_min` is set, else the zero point.
  template <typename T>
  T typed_zero_point_or_min(bool use_min) const;

  friend bool operator==(const ElementType&, const ElementType&) = default;

 private:
  ElementKind kind_;
  std::optional<QuantizationInfo> info_;
};

// Instances: try_typed_zero_point and typed_zero_point for u8, i8, i16,
// i32, i64, i4 and di4; typed_zero_point_or_min for i32 and i64.
extern template Result<std::uint8_t> ElementType::try_typed_zero_point<std::uint8_t>() const;
extern template Result<std::int8_t> ElementType::try_typed_zero_point<std::int8_t>() const;
extern template Result<std::int16_t> ElementType::try_typed_zero_point<std::int16_t>() const;
extern template Result<std::int32_t> ElementType::try_typed_zero_point<std::int32_t>() const;
extern template Result<std::int64_t> ElementType::try_typed_zero_point<std::int64_t>() const;
extern template Result<npu_utils::i4> ElementType::try_typed_zero_point<npu_utils::i4>() const;
extern template Result<npu_utils::di4> ElementType::try_typed_zero_point<npu_utils::di4>() const;
extern template std::uint8_t ElementType::typed_zero_point<std::uint8_t>() const;
extern template std::int8_t ElementType::typed_zero_point<std::int8_t>() const;
extern template std::int16_t ElementType::typed_zero_point<std::int16_t>() const;
extern template std::int32_t ElementType::typed_zero_point<std::int32_t>() const;
extern template std::int64_t ElementType::typed_zero_point<std::int64_t>() const;
extern template npu_utils::i4 ElementType::typed_zero_point<npu_utils::i4>() const;
extern template npu_utils::di4 ElementType::typed_zero_point<npu_utils::di4>() const;
extern template std::int32_t ElementType::typed_zero_point_or_min<std::int32_t>(bool) const;
extern template std::int64_t ElementType::typed_zero_point_or_min<std::int64_t>(bool) const;

// Negative infinity of a floating host type (f32, f64, bf16, f16, f8_e5) as
// the bit pattern of its format.
using npu_utils::neg_infinity;

void debug_fmt(npu_utils::Formatter& f, const ElementType& t);
// The display form: the name, and for quantised types two further lines
// "(axes: [], <(m:-1, M:1) x 1>)" and "(s: 0.00784313725490196, o: 128) x 1".
std::string display_string(const ElementType& t);

}  // namespace npu_ir_common

template <>
struct fmt::formatter<npu_ir_common::ElementType> : fmt::formatter<std::string> {
  auto format(const npu_ir_common::ElementType& v, fmt::format_context& ctx) const {
    return fmt::formatter<std::string>::format(npu_ir_common::display_string(v), ctx);
  }
};

// ElementType: kinds, constructors, scale / zero point / range queries, sizes,
// the softmax shift, changes of a per-tensor type and the printed forms.
#include "npu-ir-common/src/element_type.h"

#include <array>
#include <cmath>
#include <limits>

#include "npu-utils/src/checked.h"
#include "npu-utils/src/invariant.h"
#include "npu-utils/src/ndarray/view.h"

namespace npu_ir_common {
namespace {

using npu_utils::display_f64;
using npu_utils::fail;

// The two size columns are independent facts: `size` counts bytes in a host array, `bit_width`
// counts bits in device memory. Int4 is the one row where they disagree (1 byte against 4 bits),
// which is why the byte-count methods treat it apart.
struct KindInfo {
  std::string_view name;
  std::string_view variant;
  bool quantized;
  std::size_t size;
  std::size_t bit_width;
};

// Rows are found by the numeric value of ElementKind, so their order must follow the enum: Int4 is
// 7 and its row is at index 7. The `quantized` column must also agree with the cases of
// quant_range_of_kind, because the constructors trust the column and the scale queries then ask
// for the range.
constexpr std::array<KindInfo, kElementKindCount> kKinds = {{
    {"f32", "Float32", false, 4, 32},
    {"u8", "Uint8", true, 1, 8},
    {"i8", "Int8", true, 1, 8},
    {"i32", "Int32", true, 4, 32},
    {"i64", "Int64", false, 8, 64},
    {"bf16", "Bfloat16", false, 2, 16},
    {"bool", "Bool", false, 1, 8},
    {"i4", "Int4", true, 1, 4},
    {"i4_decoded", "Int4Decoded", true, 1, 8},
    {"f8_e4", "Float8e4m3", false, 1, 8},
    {"f8_e5", "Float8e5m2", false, 1, 8},
    {"double_i4", "DoubleInt4", true, 1, 8},
    {"i16", "Int16", true, 2, 16},
    {"f16", "Float16", false, 2, 16},
    {"f64", "Float64", false, 8, 64},
}};

// A kind outside the enum (only a cast can make one) stops instead of
// reading past the table.
const KindInfo& info_of(ElementKind kind) {
  const auto i = static_cast<std::size_t>(kind);
  if (i >= kElementKindCount)
    npu_utils::invariant_failed(fmt::format("invalid element kind {}", i));
  return kKinds[i];
}

// Shared by the three 4-bit kinds. The denominator is the number of steps between the end codes, 7
// - (-8) = 15.
constexpr QuantRange kI4Range{-8, 7, 15.0};

bool is_float8(ElementKind kind) {
  return kind == ElementKind::Float8e4m3 || kind == ElementKind::Float8e5m2;
}

// Being noreturn, a call can end a switch case without a break and control still cannot slide into
// the default branch.
[[noreturn]] void not_yet_implemented() {
  npu_utils::invariant_failed("not yet implemented");
}

// The equality assertion of the single-parameter queries.
void require_one(std::size_t count) {
  if (count != 1) npu_utils::equality_failed(npu_utils::debug(count), "1");
}

// A per-tensor type of `kind` from a zero point and a scale.
Result<ElementType> from_scale(ElementKind kind, std::int32_t zero_point, double scale) {
  // The comparison also catches -0.0. A NaN scale is not equal to zero, so it goes on to the
  // parameter construction below.
  if (scale == 0.0) return fail("scale({}) should not be zero", display_f64(scale));
  QuantizationParameter p = TRY(QuantizationParameter::from_zero_point_and_scale_in(
      quant_range_of_kind(kind), zero_point, scale));
  // The empty axes list is what marks the type as per-tensor; is_per_tensor_quantized() tests
  // nothing else about the parameters.
  return ElementType(kind, QuantizationInfo{{p}, {}});
}

}  // namespace

std::optional<ElementKind> element_kind_from_index(std::size_t index) {
  // The enum values run from 0 to 14 without a gap, so this one bound is enough to make the cast
  // yield a named kind.
  if (index >= kElementKindCount) return std::nullopt;
  return static_cast<ElementKind>(index);
}

bool is_quantized_kind(ElementKind kind) {
  return info_of(kind).quantized;
}
std::string_view element_kind_name(ElementKind kind) {
  return info_of(kind).name;
}
std::string_view element_kind_variant_name(ElementKind kind) {
  return info_of(kind).variant;
}

// Gives the integer code range that scales and zero points are computed against. Int64 is an
// integer kind but carries no parameters, so it stops here together with the floats and Bool.
QuantRange quant_range_of_kind(ElementKind kind) {
  switch (kind) {
    case ElementKind::Uint8:
      return quant_range_of<std::uint8_t>();
    case ElementKind::Int8:
      return quant_range_of<std::int8_t>();
    case ElementKind::Int32:
      return quant_range_of<std::int32_t>();
    case ElementKind::Int16:
      return quant_range_of<std::int16_t>();
    case ElementKind::Int4:
    case ElementKind::Int4Decoded:
    case ElementKind::DoubleInt4:
      return kI4Range;
    default:
      npu_utils::invariant_failed(fmt::format("Invalid element type({})", element_kind_name(kind)));
  }
}

// The two constructors together keep the class invariant: `info_` is present exactly when the kind
// is quantised. Methods that have ruled out the non-quantised kinds dereference `info_` without
// testing it again.
ElementType::ElementType(ElementKind kind) : kind_(kind) {
  if (is_quantized_kind(kind)) {
    npu_utils::invariant_failed(
        fmt::format("{} needs quantization parameters", element_kind_variant_name(kind)));
  }
}

// Only the presence of parameters is tied to the kind here, not their number. An info with an
// empty parameter list is accepted, which is why first_zero_point, set_min_max and display_string
// each handle that case.
ElementType::ElementType(ElementKind kind, QuantizationInfo info)
    : kind_(kind), info_(std::move(info)) {
  if (!is_quantized_kind(kind)) {
    npu_utils::invariant_failed(
        fmt::format("{} takes no quantization parameters", element_kind_variant_name(kind)));
  }
}

Result<ElementType> ElementType::uint8_from_scale(std::int32_t zero_point, double scale) {
  return from_scale(ElementKind::Uint8, zero_point, scale);
}
Result<ElementType> ElementType::int8_from_scale(std::int32_t zero_point, double scale) {
  return from_scale(ElementKind::Int8, zero_point, scale);
}
Result<ElementType> ElementType::int4_from_scale(std::int32_t zero_point, double scale) {
  return from_scale(ElementKind::Int4, zero_point, scale);
}
Result<ElementType> ElementType::int4_decoded_from_scale(std::int32_t zero_point, double scale) {
  return from_scale(ElementKind::Int4Decoded, zero_point, scale);
}
Result<ElementType> ElementType::double_int4_from_scale(std::int32_t zero_point, double scale) {
  return from_scale(ElementKind::DoubleInt4, zero_point, scale);
}
// Int32 takes no zero point argument; it is fixed at 0, and set_zero_point refuses this kind for
// the same reason.
Result<ElementType> ElementType::int32_from_scale(double scale) {
  return from_scale(ElementKind::Int32, 0, scale);
}

ElementType ElementType::int32_unit_scale() {
  // A unit scale is always valid.
  auto unit = int32_from_scale(1.0);
  if (!unit) npu_utils::invariant_failed(unit.error().to_string());
  return *std::move(unit);
}

// All scales are tested before any parameter is built, so the error can print the complete list.
// Parameters keep the order of `scales`. An empty span gives a type with no parameters that still
// counts as per-axis, since its axes list has one entry.
Result<ElementType> ElementType::int32_per_axis_from_scales(std::span<const double> scales,
                                                            std::uint8_t axis) {
  for (double s : scales) {
    if (s == 0.0) {
      return fail("scales({}) should not be zero",
                  npu_utils::debug(std::vector<double>(scales.begin(), scales.end())));
    }
  }
  QuantizationInfo info;
  info.quantization_parameters.reserve(scales.size());
  for (double s : scales) {
    info.quantization_parameters.push_back(
        TRY(QuantizationParameter::from_zero_point_and_scale<std::int32_t>(0, s)));
  }
  info.axes = {axis};
  return ElementType(ElementKind::Int32, std::move(info));
}

// No scale is passed in, so it can only be judged after the range has been turned into a
// parameter: the type is built first, its scale is derived from the stored range, and a zero,
// infinite or NaN result rejects the type.
Result<ElementType> ElementType::int8_from_min_max(double min, double max) {
  QuantizationParameter p = TRY(QuantizationParameter::create(min, max));
  ElementType t(ElementKind::Int8, QuantizationInfo{{p}, {}});
  const std::vector<double> scales = t.scales();
  for (double s : scales) {
    if (s == 0.0 || !std::isfinite(s)) return fail("abnormal scales: {}", npu_utils::debug(scales));
  }
  return t;
}

// A quantised bias is added to sums of input times weight, so its scale is the product of the two
// scales and its zero point is 0. Input scale 0.5 with weight scales 0.25 and 0.5 gives bias
// scales 0.125 and 0.25. Both float kinds must match exactly, and a pair with no case below, such
// as Int8 input with Uint8 weight, is an error.
Result<ElementType> ElementType::bias_type(const ElementType& input, const ElementType& weight) {
  const ElementKind in = input.kind();
  const ElementKind w = weight.kind();
  // Multiplies each weight scale by the one input scale. The result is quantised along axis 0 of
  // the bias, whatever axis the weight uses.
  auto per_axis = [&]() -> Result<ElementType> {
    const double input_scale = input.scale();
    std::vector<double> s = weight.scales();
    for (double& x : s) x = x * input_scale;
    return int32_per_axis_from_scales(s, 0);
  };
  if (in == ElementKind::Float32 && w == ElementKind::Float32) return ElementType::float32();
  if (in == ElementKind::Bfloat16 && w == ElementKind::Bfloat16) return ElementType::bfloat16();
  // This pair has no per-axis form: scale() requires exactly one parameter on each side.
  if (in == ElementKind::Uint8 && w == ElementKind::Uint8) {
    return int32_from_scale(input.scale() * weight.scale());
  }
  if (in == ElementKind::Uint8 && input.is_per_tensor_quantized() && w == ElementKind::Int8 &&
      weight.is_per_axis_quantized()) {
    return per_axis();
  }
  if (in == ElementKind::Int8 && input.is_per_tensor_quantized() && w == ElementKind::Int8) {
    if (weight.is_per_tensor_quantized()) return int32_from_scale(input.scale() * weight.scale());
    if (weight.is_per_axis_quantized()) return per_axis();
  }
  return fail("Error: cannot create bias type from {} & {}", display_string(input),
              display_string(weight));
}

// Scales are not stored; they are recomputed from each parameter's min and max on every call.
// Kinds without parameters return one constant, so the result is never empty for them.
std::vector<double> ElementType::scales() const {
  switch (kind_) {
    case ElementKind::Float32:
    case ElementKind::Int64:
    case ElementKind::Bfloat16:
    case ElementKind::Bool:
    case ElementKind::Float16:
      return {1.0};
    // Float64 differs from the other floats: NaN here and the smallest int32 in zero_points(),
    // where the others give 1.0 and 0.
    case ElementKind::Float64:
      return {std::numeric_limits<double>::quiet_NaN()};
    case ElementKind::Float8e4m3:
    case ElementKind::Float8e5m2:
      not_yet_implemented();
    default:
      break;
  }
  // Only quantised kinds get this far, so `info_` is set. A Uint8 range of -1 to 1 has denominator
  // 255 and scale 2 / 255 = 0.00784313725490196.
  const double d = quant_range_of_kind(kind_).denominator;
  std::vector<double> out;
  out.reserve(info_->quantization_parameters.size());
  for (const QuantizationParameter& p : info_->quantization_parameters) {
    out.push_back(scale_of_range(p.min, p.max, d));
  }
  return out;
}

// The test is on `info_` and not on the kind, so the 8-bit floats answer 0 here although scales()
// stops for them.
std::vector<std::int32_t> ElementType::zero_points() const {
  if (!info_) {
    return {kind_ == ElementKind::Float64 ? std::numeric_limits<std::int32_t>::min() : 0};
  }
  const QuantRange r = quant_range_of_kind(kind_);
  std::vector<std::int32_t> out;
  out.reserve(info_->quantization_parameters.size());
  for (const QuantizationParameter& p : info_->quantization_parameters) {
    // The zero point depends on the scale, so that is derived first from the same range. For Uint8
    // over -1 to 1, real zero lies 127.5 steps above the minimum and the zero point is 128.
    out.push_back(zero_point_of_range(p.min, scale_of_range(p.min, p.max, r.denominator), r.qmin));
  }
  return out;
}

std::vector<std::pair<double, double>> ElementType::quantization_ranges() const {
  constexpr double inf = std::numeric_limits<double>::infinity();
  switch (kind_) {
    case ElementKind::Float32:
    case ElementKind::Bfloat16:
    case ElementKind::Float16:
    case ElementKind::Float64:
      return {{-inf, inf}};
    case ElementKind::Int64:
      // The upper end is 2^63, not 2^63 - 1, because a double cannot hold the latter.
      return {{-9223372036854775808.0, 9223372036854775808.0}};
    case ElementKind::Bool:
      return {{0.0, 1.0}};
    case ElementKind::Float8e4m3:
    case ElementKind::Float8e5m2:
      not_yet_implemented();
    default:
      break;
  }
  std::vector<std::pair<double, double>> out;
  out.reserve(info_->quantization_parameters.size());
  for (const QuantizationParameter& p : info_->quantization_parameters)
    out.emplace_back(p.min, p.max);
  return out;
}

// The count is checked before scales() runs, so front() has an element to read. Kinds without
// parameters skip the check because their list has exactly one constant.
double ElementType::scale() const {
  if (is_float8(kind_)) not_yet_implemented();
  if (info_) require_one(info_->quantization_parameters.size());
  return scales().front();
}

std::int32_t ElementType::zero_point() const {
  if (info_) require_one(info_->quantization_parameters.size());
  return zero_points().front();
}

// The pair stops for the 8-bit floats, even though zero_point() alone returns 0 for them.
std::pair<std::int32_t, double> ElementType::zero_point_and_scale() const {
  const double s = scale();
  return {zero_point(), s};
}

std::pair<double, double> ElementType::quantization_range() const {
  const auto ranges = quantization_ranges();
  require_one(ranges.size());
  return ranges.front();
}

// Only a wrong parameter count becomes an error. The 8-bit floats still stop inside
// quantization_ranges().
Result<std::pair<double, double>> ElementType::try_quantization_range() const {
  const auto ranges = quantization_ranges();
  if (ranges.size() != 1) {
    return fail("length of quantization parameter ({}) should match 1", ranges.size());
  }
  return ranges.front();
}

// Position checks come first and apply to every kind, so a bad `pos` fails even for a type whose
// answer is a constant. An axis of length 0 admits no position. The constants for non-quantised
// kinds repeat those of quantization_ranges() and must change with them.
Result<QuantizationParameter> ElementType::quantization_parameter_at(
    std::span<const std::size_t> shape, std::span<const std::size_t> pos) const {
  if (shape.size() != pos.size()) return fail("the length of shape and pos should be equal.");
  for (std::size_t j = 0; j < shape.size(); ++j) {
    if (pos[j] >= shape[j]) {
      return fail("invalid pos({}) in shape({})",
                  npu_utils::debug(std::vector<std::size_t>(pos.begin(), pos.end())),
                  npu_utils::debug(std::vector<std::size_t>(shape.begin(), shape.end())));
    }
  }
  constexpr double inf = std::numeric_limits<double>::infinity();
  switch (kind_) {
    case ElementKind::Float32:
    case ElementKind::Bfloat16:
    case ElementKind::Float16:
    case ElementKind::Float64:
      return QuantizationParameter{-inf, inf};
    case ElementKind::Int64:
      return QuantizationParameter{-9223372036854775808.0, 9223372036854775808.0};
    case ElementKind::Bool:
      return QuantizationParameter{0.0, 1.0};
    case ElementKind::Float8e4m3:
    case ElementKind::Float8e5m2:
      // A model may hold these types; their parameters are not defined.
      return fail("not yet implemented");
    default:
      break;
  }
  // The axes are validated against the shape before they are used to compute an index.
  TRY(info_->check_axes(shape));
  const std::size_t index = quantization_parameter_index(pos, shape, info_->axes);
  // The parameter count is not tied to the shape in this method, so the computed index is bounded
  // before the read.
  if (index >= info_->quantization_parameters.size()) {
    return fail("quantization parameter should exist.");
  }
  return info_->quantization_parameters[index];
}

Result<npu_utils::nd::View<QuantizationParameter>> ElementType::quantization_parameter_view(
    std::span<const std::size_t> shape, bool collapse_other_axes) const {
  // There is no list to refer to for a non-quantised type, so this fails where
  // quantization_parameter_at would return a constant range.
  if (!info_) return fail("quantization info does not exist");
  return info_->parameter_view(shape, collapse_other_axes);
}

std::size_t ElementType::size() const {
  return info_of(kind_).size;
}
std::size_t ElementType::bit_width() const {
  return info_of(kind_).bit_width;
}

std::optional<std::size_t> ElementType::checked_bytes_for_elements(std::size_t n) const {
  // Rounds up without forming n + 1, which would wrap at the largest n. Five elements take 5 / 2 +
  // 5 % 2 = 3 bytes.
  if (kind_ == ElementKind::Int4) return n / 2 + n % 2;
  return npu_utils::mul_or_none<std::size_t>(n, size());
}

std::size_t ElementType::bytes_for_elements(std::size_t n) const {
  return npu_utils::product_or_stop(checked_bytes_for_elements(n));
}

std::size_t ElementType::elements_in_bytes(std::size_t n) const {
  // bits / width without forming 8 n, which overflows for large n.
  const std::size_t width = bit_width();
  // Reached by Int4 alone: 8 / 4 = 2 elements per byte. It counts capacity, so it does not undo an
  // odd count: 5 elements take 3 bytes, and 3 bytes hold 6.
  if (width % 8 != 0) return npu_utils::checked_mul<std::size_t>(n, 8 / width);
  const std::size_t bytes = width / 8;
  // The reported remainder is in bits. Ten bytes of Float32 leave 10 % 4 = 2 bytes, shown as 16;
  // multiplying only the small remainder by 8 cannot overflow.
  if (n % bytes != 0) npu_utils::equality_failed(npu_utils::debug(8 * (n % bytes)), "0");
  return n / bytes;
}

// 1 / (e * x + 1) is the largest output a softmax over n values can give: one value at max, the
// other n - 1 at min. The shift is 8 plus the whole bits by which that peak lies below 1. With n =
// 1 it is 8; with range -1 to 1 and n = 1001, e is about 0.135, the sum about 136.3, its log2
// about 7.09, and the shift 15.
std::uint64_t ElementType::softmax_shift(std::size_t n) const {
  switch (kind_) {
    case ElementKind::Uint8:
    case ElementKind::Int8:
    case ElementKind::Int4:
    case ElementKind::Int4Decoded:
    case ElementKind::DoubleInt4:
    case ElementKind::Int16:
      break;
    // Int32 is refused here too, although it is a quantised kind.
    default:
      npu_utils::invariant_failed(fmt::format("Invalid element type({})", display_string(*this)));
  }
  const auto [min, max] = quantization_range();
  const double x = static_cast<double>(static_cast<std::uint64_t>(n) - 1);  // wraps for n == 0
  const double e = std::exp(min - max);
  const double shift = std::floor(8.0 - std::log2(1.0 / (e * x + 1.0)));
  if (!(shift > 0.0)) return 0;  // negative and NaN
  // The bound is 2^64, the first double too large for the result type. Converting such a value, or
  // infinity, is undefined, so it is clamped before the cast.
  if (shift >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(shift);
}

void ElementType::set_min_max(double min, double max) {
  NPU_ENSURE(is_per_tensor_quantized(), "assertion failed: self.is_per_tensor_quantized()");
  auto p = QuantizationParameter::create(min, max);
  if (!p) npu_utils::invariant_failed(p.error().message());
  // A type with neither axes nor parameters also counts as per-tensor; it gains its first
  // parameter here.
  if (info_->quantization_parameters.empty()) {
    info_->quantization_parameters.push_back(*p);
  } else {
    info_->quantization_parameters.front() = *p;
  }
}

Result<void> ElementType::set_zero_point(std::int32_t zero_point) {
  NPU_ENSURE(is_per_tensor_quantized(), "assertion failed: self.is_per_tensor_quantized()");
  // Int32 keeps the zero point 0 that its factories give it.
  if (kind_ == ElementKind::Int32) npu_utils::invariant_failed(npu_utils::debug(*this));
  const double s = scale();  // stops unless there is exactly one parameter
  // The range is rebuilt from the old scale and the new zero point, so its width stays and its
  // ends move. A Uint8 type with scale 0.5 covers 0 to 127.5 at zero point 0 and -64 to 63.5 at
  // 128. TRY returns before the assignment below, which keeps the type intact on failure.
  QuantizationParameter p = TRY(QuantizationParameter::from_zero_point_and_scale_in(
      quant_range_of_kind(kind_), zero_point, s));
  info_->quantization_parameters.front() = p;
  return {};
}

ElementType ElementType::to_decoded() const {
  ElementType out = *this;
  // Setting the kind directly bypasses the constructor check. That holds the invariant because
  // both kinds are quantised, and since both use kI4Range the scales and zero points do not
  // change; only the storage goes from 4 to 8 bits per value.
  if (kind_ == ElementKind::Int4) out.kind_ = ElementKind::Int4Decoded;
  return out;
}

namespace {

// The first zero point, which every typed zero point starts from.
Result<std::int32_t> first_zero_point(const ElementType& t) {
  const std::vector<std::int32_t> zero_points = t.zero_points();
  // Can be true only for a quantised type whose parameter list is empty. For a per-axis type the
  // first entry stands for the whole type.
  if (zero_points.empty()) {
    return fail("{} has no quantization parameter", element_kind_variant_name(t.kind()));
  }
  return zero_points.front();
}

// Meant for T narrower than 32 bits, whose limits promote to int, so the comparisons are signed:
// -1 is rejected for u8, and 128 fits u8 but not i8.
template <typename T>
Result<T> zero_point_in_range(std::int32_t z, std::string_view host) {
  if (z < std::numeric_limits<T>::min() || z > std::numeric_limits<T>::max()) {
    return fail("zero point({}) out of the range of {}", z, host);
  }
  return static_cast<T>(z);
}

}  // namespace

// T is chosen by the caller and is not compared with the element kind; only the value has to fit.
// The Float64 zero point, the smallest int32, therefore fails for u8, i8 and i16, passes for i32
// and i64, and clamps to -8 for i4.
template <typename T>
Result<T> ElementType::try_typed_zero_point() const {
  const std::int32_t z = TRY(first_zero_point(*this));
  if constexpr (std::is_same_v<T, std::uint8_t>) {
    return zero_point_in_range<std::uint8_t>(z, "u8");
  } else if constexpr (std::is_same_v<T, std::int8_t>) {
    return zero_point_in_range<std::int8_t>(z, "i8");
  } else if constexpr (std::is_same_v<T, std::int16_t>) {
    return zero_point_in_range<std::int16_t>(z, "i16");
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return z;
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return z;
  } else if constexpr (std::is_same_v<T, npu_utils::i4>) {
    // The 4-bit forms clamp instead of failing: 12 becomes 7.
    return npu_utils::i4::saturating_from_i32(z);
  } else {
    // Turns a T outside the supported list into a compile error.
    static_assert(std::is_same_v<T, npu_utils::di4>);
    const npu_utils::i4 half = npu_utils::i4::saturating_from_i32(z);
    return npu_utils::di4::from_halves(half, half);
  }
}

template <typename T>
T ElementType::typed_zero_point() const {
  Result<T> z = try_typed_zero_point<T>();
  if (!z) npu_utils::invariant_failed(z.error().message());
  return *z;
}

template <typename T>
T ElementType::typed_zero_point_or_min(bool use_min) const {
  static_assert(std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>);
  // Returns before the zero point is read, so with `use_min` a type without parameters does not
  // stop.
  if (use_min) return std::numeric_limits<T>::min();
  return typed_zero_point<T>();
}

// The template bodies are visible only in this source, so every instance used elsewhere must be
// listed here and declared extern in the header. A new T needs both entries as well as a branch in
// try_typed_zero_point.
template Result<std::uint8_t> ElementType::try_typed_zero_point<std::uint8_t>() const;
template Result<std::int8_t> ElementType::try_typed_zero_point<std::int8_t>() const;
template Result<std::int16_t> ElementType::try_typed_zero_point<std::int16_t>() const;
template Result<std::int32_t> ElementType::try_typed_zero_point<std::int32_t>() const;
template Result<std::int64_t> ElementType::try_typed_zero_point<std::int64_t>() const;
template Result<npu_utils::i4> ElementType::try_typed_zero_point<npu_utils::i4>() const;
template Result<npu_utils::di4> ElementType::try_typed_zero_point<npu_utils::di4>() const;
template std::uint8_t ElementType::typed_zero_point<std::uint8_t>() const;
template std::int8_t ElementType::typed_zero_point<std::int8_t>() const;
template std::int16_t ElementType::typed_zero_point<std::int16_t>() const;
template std::int32_t ElementType::typed_zero_point<std::int32_t>() const;
template std::int64_t ElementType::typed_zero_point<std::int64_t>() const;
template npu_utils::i4 ElementType::typed_zero_point<npu_utils::i4>() const;
template npu_utils::di4 ElementType::typed_zero_point<npu_utils::di4>() const;
template std::int32_t ElementType::typed_zero_point_or_min<std::int32_t>(bool) const;
template std::int64_t ElementType::typed_zero_point_or_min<std::int64_t>(bool) const;

void debug_fmt(npu_utils::Formatter& f, const ElementType& t) {
  npu_utils::DebugStruct s(f, element_kind_variant_name(t.kind()));
  if (t.quantization_info()) s.field("quantization_info", *t.quantization_info());
  s.finish();
}

std::string display_string(const ElementType& t) {
  std::string out(t.name());
  if (!t.quantization_info()) return out;
  const QuantizationInfo& info = *t.quantization_info();
  out += "\n";
  out += display_string(info);
  out += "\n(s: ";
  // An empty parameter list prints no scale or zero point instead of failing.
  if (!info.quantization_parameters.empty()) {
    // Only the first scale and zero point are printed, also for a per-axis type; the count after
    // "x" tells how many parameters there are.
    out += display_f64(t.scales().front());
    out += ", o: ";
    out += fmt::format("{}", t.zero_points().front());
  } else {
    out += ", o: ";
  }
  out += fmt::format(") x {}", info.num_parameters());
  return out;
}

}  // namespace npu_ir_common

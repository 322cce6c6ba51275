// Reading any tensor as f64 values and writing f64 values into any tensor,
// with the element type's quantisation applied.
#include <optional>

#include "npu-ir-common/src/tensor.h"
#include "npu-ir-common/src/tensor/quantize_array.h"
#include "npu-ir-common/src/tensor/tensor_layout.h"
#include "npu-utils/src/ndarray/map_zip.h"
#include "npu-utils/src/numbers/quantize.h"

namespace npu_ir_common {

namespace nd = npu_utils::nd;

namespace {

// Moves tensor data to and from f64. Reading views the buffer as its host type, then either widens
// each value or undoes the quantisation with the zero point and scale of its range; writing goes
// through quantize_array or a direct conversion and ends in assign_array, which replaces shape and
// buffer together. Both directions first obtain the axis sizes, so an undetermined shape fails
// before any data is touched. The 4-bit kinds are not readable here, and of them only packed Int4
// can be written.
template <typename T>
constexpr bool kDequantizes =
    std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::int8_t> ||
    std::is_same_v<T, std::int16_t> || std::is_same_v<T, std::int32_t> || std::is_same_v<T, i4>;

// The axis sizes over which per-axis parameters are laid out: a lowered
// activation's sizes without alignment, otherwise the shape's sizes.
npu_utils::Result<std::vector<std::size_t>> axis_sizes(const TensorShape& shape) {
  // Must come before the size queries below, which need known sizes.
  if (is_undetermined(shape)) return npu_utils::fail(kUndeterminedSizes);
  const auto sizes = shape.is_lowered_activation() ? shape.unaligned_sizes() : shape.sizes();
  return std::vector<std::size_t>(sizes.begin(), sizes.end());
}

// Used for the host types outside kDequantizes, where the stored number is already the value.
template <typename T>
double plain_f64(T x) {
  if constexpr (std::is_same_v<T, bool8>) {
    return x.value() ? 1.0 : 0.0;
  } else if constexpr (std::is_same_v<T, bf16> || std::is_same_v<T, f16> ||
                       std::is_same_v<T, f8_e4> || std::is_same_v<T, f8_e5>) {
    return x.to_f64();
  } else {
    // Exact for float and double; an i64 beyond 2^53 rounds, so 9007199254740993 reads as
    // 9007199254740992.
    return static_cast<double>(x);
  }
}

}  // namespace

npu_utils::Result<nd::Array<double>> Tensor::to_f64_array() const {
  const std::vector<std::size_t> sizes = TRY(axis_sizes(shape_));
  const ElementKind kind = element_type_.kind();
  if (kind == ElementKind::Int4 || kind == ElementKind::DoubleInt4) {
    return npu_utils::fail(kNotImplemented);
  }
  auto convert = [&]<typename T>(std::type_identity<T>) -> npu_utils::Result<nd::Array<double>> {
    // The kind test above already returned for this type, but visit_host_type still instantiates
    // the lambda for it, so the branch has to compile.
    if constexpr (std::is_same_v<T, di4>) {
      return npu_utils::fail(kNotImplemented);
    } else {
      const nd::View<T> data = TRY(view<T>());
      if constexpr (!kDequantizes<T>) {
        return nd::map(data, [](T x) { return plain_f64(x); });
      } else {
        // Stands in when the type carries no quantisation, so the code below handles one kind of
        // object. It is a named local because info may refer to it until the lambda returns.
        const QuantizationInfo empty;
        const QuantizationInfo& info =
            element_type_.quantization_info() ? *element_type_.quantization_info() : empty;
        // A single parameter that still names axes does not take this shortcut; it is laid out by
        // parameter_view like any grouped one.
        if (info.num_parameters() == 1 && info.axes.empty()) {
          // Per tensor: one zero point and scale serve every element.
          if (!std::ranges::equal(data.shape(), sizes)) {
            return npu_utils::fail("data of sizes {} does not match the axis sizes {}",
                                   npu_utils::display_list(data.shape()),
                                   npu_utils::display_list(sizes));
          }
          const QuantizationParameter& p = info.quantization_parameters.front();
          const auto [zero_point, scale] =
              QuantizationParameter::zero_point_and_scale<T>(p.min, p.max);
          // An abnormal scale matters only if some element would use it, so an empty array passes.
          if (!npu_utils::is_valid_scale(scale) && !data.is_empty())
            return npu_utils::fail("abnormal scale: {}", npu_utils::display_f64(scale));
          return nd::map(data, [zero_point, scale](T q) {
            return npu_utils::dequantize(q, zero_point, scale);
          });
        }
        const auto parameters = TRY(info.parameter_view(sizes, false));
        if (!std::ranges::equal(data.shape(), parameters.shape())) {
          return npu_utils::fail("data of sizes {} does not match the axis sizes {}",
                                 npu_utils::display_list(data.shape()),
                                 npu_utils::display_list(parameters.shape()));
        }
        // Holds the first abnormal scale met, because the callback can return only a double and
        // cannot end the walk.
        std::optional<double> bad_scale;
        auto out = nd::zip_map(data, parameters, [&](T q, const QuantizationParameter& p) {
          const auto [zero_point, scale] =
              QuantizationParameter::zero_point_and_scale<T>(p.min, p.max);
          if (!npu_utils::is_valid_scale(scale)) {
            if (!bad_scale) bad_scale = scale;
            // Placeholder only: once bad_scale is set, the array is dropped and the error
            // returned.
            return 0.0;
          }
          return npu_utils::dequantize(q, zero_point, scale);
        });
        if (bad_scale)
          return npu_utils::fail("abnormal scale: {}", npu_utils::display_f64(*bad_scale));
        return out;
      }
    }
  };
  // Bool is sent to bool8 explicitly instead of through the element type's host type lookup.
  if (kind == ElementKind::Bool) return convert(std::type_identity<bool8>{});
  return visit_host_type(element_type_, convert);
}

npu_utils::Result<void> Tensor::assign_f64_array(nd::Array<double> array) {
  // Computed for every kind, so an undetermined shape is refused even where the sizes are not used
  // later, as for Bool.
  const std::vector<std::size_t> sizes = TRY(axis_sizes(shape_));
  const ElementKind kind = element_type_.kind();
  if (kind == ElementKind::Bool) {
    // Anything but zero becomes true: 0.25 and NaN give 1, while -0.0 gives 0.
    return assign_array(nd::map(array, [](double x) { return bool8(x != 0.0); }));
  }
  if (kind == ElementKind::Float8e4m3) {
    // The 8-bit floats convert directly, as quantize_array has no instance for them.
    return assign_array(nd::map(array, [](double x) { return f8_e4::from_f64(x); }));
  }
  if (kind == ElementKind::Float8e5m2) {
    return assign_array(nd::map(array, [](double x) { return f8_e5::from_f64(x); }));
  }
  if (kind == ElementKind::Int4 || kind == ElementKind::DoubleInt4) {
    // Quantising comes first, so a DoubleInt4 tensor with missing parameters or an abnormal scale
    // reports that error and not the type error below.
    const nd::Array<i4> codes = TRY(quantize_array<i4>(array, element_type_, sizes));
    if (kind == ElementKind::DoubleInt4) {
      return std::unexpected(type_reference_error(HostType<i4>::name, element_type_));
    }
    // The packed tensor keeps its shape: the data must have its sizes.
    const StridedLayout layout = TRY(valid_layout(shape_));
    // assign_array would otherwise adopt the array's shape as the tensor's new sizes, so a
    // mismatch has to be caught before it.
    if (!std::ranges::equal(codes.shape(), layout.sizes)) {
      return npu_utils::fail("data of sizes {} does not match the axis sizes {}",
                             npu_utils::display_list(codes.shape()),
                             npu_utils::display_list(layout.sizes));
    }
    // Packed Int4 is accepted only from i4 arrays; assign_array packs them two to a byte.
    return assign_array(codes);
  }
  return visit_host_type(
      element_type_, [&]<typename T>(std::type_identity<T>) -> npu_utils::Result<void> {
        if constexpr (std::is_same_v<T, di4> || std::is_same_v<T, f8_e4> ||
                      std::is_same_v<T, f8_e5>) {
          return npu_utils::fail(kNotImplemented);  // handled above
        } else {
          // If quantising fails, TRY returns before assign_array runs and the tensor is unchanged.
          return assign_array(TRY(quantize_array<T>(array, element_type_, sizes)));
        }
      });
}

}  // namespace npu_ir_common

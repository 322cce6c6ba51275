// Quantisation of f64 arrays, per tensor or per quantisation group.
#include "npu-ir-common/src/tensor/quantize_array.h"

#include <optional>

#include "npu-ir-common/src/quantization.h"
#include "npu-utils/src/ndarray/map_zip.h"
#include "npu-utils/src/numbers/quantize.h"
#include "npu-utils/src/printed.h"

namespace npu_ir_common {

namespace nd = npu_utils::nd;

namespace {

// Turns f64 values into host type T along one of three paths. Types outside this list convert
// plainly and never consult the element type; quantised types use one RangeQuantizer for the whole
// array when the type has a single range, or look up a range for each position otherwise. Both
// quantised paths derive zero point and scale through range_quantizer, so an abnormal scale gives
// the same error on either. Nothing is kept between calls, and a failure returns no partial array.
template <typename T>
constexpr bool kQuantizes =
    std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::int8_t> ||
    std::is_same_v<T, std::int16_t> || std::is_same_v<T, std::int32_t> || std::is_same_v<T, i4>;

npu_utils::Error abnormal_scale(double scale) {
  return npu_utils::Error::format("abnormal scale: {}", npu_utils::display_f64(scale));
}

// The scale and zero point a range gives codes of T, checked once.
template <typename T>
struct RangeQuantizer {
  // Field order matters: range_quantizer fills this aggregate by position, zero point first.
  std::int32_t zero_point;
  double scale;
  // With zero point 10 and scale 0.5, 3.0 becomes 10 + 6 = 16; for u8, 1000.0 would give 2010 and
  // is clamped to 255.
  T operator()(double x) const { return npu_utils::quantize<T>(x, zero_point, scale); }
};

// The same min and max give different codes for different T, because the zero point and scale are
// derived for T's own code range. Callers must therefore pass the type they store.
template <typename T>
npu_utils::Result<RangeQuantizer<T>> range_quantizer(const QuantizationParameter& range) {
  const auto [zero_point, scale] =
      QuantizationParameter::zero_point_and_scale<T>(range.min, range.max);
  // The scale divides every value, so it is refused here, before a quantizer that could use it
  // exists.
  if (!npu_utils::is_valid_scale(scale)) return std::unexpected(abnormal_scale(scale));
  return RangeQuantizer<T>{zero_point, scale};
}

// The code of one value under the range that governs its position.
template <typename T>
npu_utils::Result<T> quantize_by_range(const QuantizationParameter& range, double value) {
  // Derives the scale again on each call, which is why the single-range path builds its quantizer
  // once instead of calling this.
  const RangeQuantizer<T> quantizer = TRY(range_quantizer<T>(range));
  return quantizer(value);
}

}  // namespace

template <typename T>
npu_utils::Result<nd::Array<T>> quantize_array(const nd::Array<double>& array,
                                               const ElementType& element_type,
                                               std::span<const std::size_t> sizes) {
  if constexpr (!kQuantizes<T>) {
    // Zero point 0 and scale 1.0 leave the value itself to be converted, so 2.5 stays 2.5 as a
    // float.
    return nd::map(array, [](double x) { return npu_utils::quantize<T>(x, 0, 1.0); });
  } else {
    const auto& info = element_type.quantization_info();
    if (!info)
      return npu_utils::fail("{} has no quantization parameters", npu_utils::debug(element_type));
    // Per-tensor when the type has one range: one scale and zero point serve
    // every element. Otherwise the range is chosen per position.
    if (const auto range = element_type.try_quantization_range()) {
      // The scale is checked before the array is looked at, so an abnormal one fails even for an
      // empty array.
      const RangeQuantizer<T> quantizer =
          TRY(range_quantizer<T>(QuantizationParameter{range->first, range->second}));
      return nd::map(array, quantizer);
    }
    const auto parameters = TRY(info->parameter_view(sizes, false));
    // Values and parameters are paired position by position, so the shapes must agree exactly:
    // data of sizes 2, 3 against parameters of 2, 4 is refused although both have two axes.
    if (!std::ranges::equal(array.shape(), parameters.shape())) {
      return npu_utils::fail("data of sizes {} does not match the axis sizes {}",
                             npu_utils::display_list(array.shape()),
                             npu_utils::display_list(parameters.shape()));
    }
    // The first abnormal scale met is the error.
    std::optional<npu_utils::Error> failure;
    // The callback must return a T and cannot stop the walk, so an error is put aside in failure
    // and the remaining elements are still visited.
    auto out = nd::zip_map(array.view(), parameters, [&](double x, const QuantizationParameter& p) {
      npu_utils::Result<T> code = quantize_by_range<T>(p, x);
      if (code) return *code;
      if (!failure) failure = std::move(code).error();
      // A placeholder code; it never reaches the caller, since a recorded failure discards the
      // whole array.
      return T{};
    });
    if (failure) return std::unexpected(std::move(*failure));
    return out;
  }
}

// The template body lives in this source file, so other files can link only to the types
// instantiated from here on. A new host type passed to quantize_array needs its own entry.
template npu_utils::Result<nd::Array<float>> quantize_array<float>(const nd::Array<double>&,
                                                                   const ElementType&,
                                                                   std::span<const std::size_t>);
template npu_utils::Result<nd::Array<double>> quantize_array<double>(const nd::Array<double>&,
                                                                     const ElementType&,
                                                                     std::span<const std::size_t>);
template npu_utils::Result<nd::Array<f16>> quantize_array<f16>(const nd::Array<double>&,
                                                               const ElementType&,
                                                               std::span<const std::size_t>);
template npu_utils::Result<nd::Array<bf16>> quantize_array<bf16>(const nd::Array<double>&,
                                                                 const ElementType&,
                                                                 std::span<const std::size_t>);
template npu_utils::Result<nd::Array<std::int64_t>> quantize_array<std::int64_t>(
    const nd::Array<double>&, const ElementType&, std::span<const std::size_t>);
template npu_utils::Result<nd::Array<std::int32_t>> quantize_array<std::int32_t>(
    const nd::Array<double>&, const ElementType&, std::span<const std::size_t>);
template npu_utils::Result<nd::Array<std::int16_t>> quantize_array<std::int16_t>(
    const nd::Array<double>&, const ElementType&, std::span<const std::size_t>);
template npu_utils::Result<nd::Array<std::int8_t>> quantize_array<std::int8_t>(
    const nd::Array<double>&, const ElementType&, std::span<const std::size_t>);
template npu_utils::Result<nd::Array<std::uint8_t>> quantize_array<std::uint8_t>(
    const nd::Array<double>&, const ElementType&, std::span<const std::size_t>);
template npu_utils::Result<nd::Array<i4>> quantize_array<i4>(const nd::Array<double>&,
                                                             const ElementType&,
                                                             std::span<const std::size_t>);

}  // namespace npu_ir_common

// The einsum calculation: the float, bfloat and Int8 paths around the
// array core's contraction, and the bias added by letters.
#include "npu-executor-common/src/operator/calculate/einsum/einsum_calculation.h"

#include <algorithm>
#include <limits>

#include "npu-alu/src/kernels/conversion_maps.h"
#include "npu-alu/src/kernels/requantize_maps.h"
#include "npu-alu/src/rescale.h"
#include "npu-executor-common/src/operator/calculate/einsum/axis_labels.h"
#include "npu-ir-common/src/buffer/buffer_view.h"
#include "npu-utils/src/ndarray/broadcast_axis.h"
#include "npu-utils/src/ndarray/einsum.h"
#include "npu-utils/src/ndarray/map.h"
#include "npu-utils/src/ndarray/map_zip.h"
#include "npu-utils/src/permutation.h"
#include "npu-utils/src/printed.h"

namespace npu_executor {

namespace nd = npu_utils::nd;
using npu_ir_common::AxisTag;
using npu_ir_common::Buffer;
using npu_ir_common::ElementKind;
using npu_ir_common::QuantizationParameter;
using npu_ir_common::Tensor;
using npu_utils::Result;

namespace {

// Contracts two tensors by a subscript string and returns the result as the output's element
// bytes. The entry point at the end checks the output and bias equations, gathers the subscripts
// and labels in a Contraction and picks a path by element kind. Both float kinds share one f32
// contraction; Int8 subtracts zero points, sums exactly, then rescales. In each path the result's
// shape is checked before the bias is added, because the bias is aligned through the output's
// labels and these must match the result's axes.
std::vector<std::size_t> unaligned_sizes(const Tensor& t) {
  const auto sizes = t.shape().unaligned_sizes();
  return {sizes.begin(), sizes.end()};
}

// An equation names each axis of its tensor once: a shorter or longer one
// would label the wrong axes.
Result<void> check_equation(const Tensor& t, std::string_view equation, std::string_view role) {
  if (equation.size() != t.shape().ndim())
    return npu_utils::fail("einsum {} equation \"{}\" has {} letters for {} axes", role, equation,
                           equation.size(), t.shape().ndim());
  return {};
}

// Call check_equation on the same pair first: a too short equation would otherwise stop the
// operation in einsum_axis_labels instead of returning an error.
std::vector<AxisTag> labels_of(const Tensor& t, std::string_view equation) {
  return einsum_axis_labels(t.shape(), equation, 0, t.shape().ndim());
}

// The contraction's result must have the output's sizes: its elements are
// the output's data.
Result<void> check_result_shape(std::span<const std::size_t> result, const Tensor& output) {
  const auto expected = unaligned_sizes(output);
  if (!std::ranges::equal(result, expected))
    return npu_utils::fail("einsum result of shape {} does not fit the output of shape {}",
                           npu_utils::display_list(result), npu_utils::display_list(expected));
  return {};
}

// What the three paths share: the subscripts, the output and bias labels.
struct Contraction {
  std::string subscripts;
  // Entry i names axis i of the output, and so of the accumulated result once check_result_shape
  // has passed.
  std::vector<AxisTag> output_labels;
  // Borrowed from the caller, so the tensor must outlive this record; null means no bias, and
  // bias_labels then stays empty.
  const Tensor* bias = nullptr;
  std::vector<AxisTag> bias_labels;
};

// T is the type of the sums, not of the operands: float in both float paths, i32 in the Int8 path.
// The bias is viewed as that type, and without one the sums pass through untouched.
template <typename T>
Result<nd::Array<T>> with_bias(nd::Array<T> acc, const Contraction& c) {
  if (!c.bias) return acc;
  const nd::View<T> bias = TRY(c.bias->view<T>());
  return add_bias_by_labels(std::move(acc), c.output_labels, bias, c.bias_labels);
}

Result<nd::Array<float>> contract_f32(const Contraction& c, const nd::View<float>& lhs,
                                      const nd::View<float>& rhs, const Tensor& output) {
  nd::Array<float> acc = TRY(nd::einsum<float>(c.subscripts, lhs, rhs));
  TRY(check_result_shape(acc.shape(), output));
  return with_bias(std::move(acc), c);
}

// Errors of the Int8 path's contractions name the subscripts.
template <typename T>
Result<T> naming(const Contraction& c, Result<T> result) {
  if (!result) return npu_utils::fail("{}: {}", c.subscripts, result.error().to_string());
  return result;
}

// Gives 0 for an empty array. The negation cannot overflow, as the values are an i8 less an i32
// zero point, far inside i64.
std::int64_t largest_magnitude(const nd::Array<std::int64_t>& a) {
  std::int64_t m = 0;
  for (std::int64_t x : a.as_span()) m = std::max(m, x < 0 ? -x : x);
  return m;
}

// The cast checks nothing; integer_sums has to establish beforehand that the values fit or that a
// wrapped one cannot matter.
nd::Array<std::int32_t> narrowed(const nd::Array<std::int64_t>& a) {
  return nd::map(a, [](std::int64_t x) { return static_cast<std::int32_t>(x); });
}

// The exact integer sums as i32. When the operands' magnitudes and the
// number of products per element prove that no sum leaves i32, the sums run
// in i32; otherwise in i64, and a sum beyond i32 is an error.
Result<nd::Array<std::int32_t>> integer_sums(const Contraction& c, const nd::EinsumPlan& plan,
                                             const nd::Array<std::int64_t>& a,
                                             const nd::Array<std::int64_t>& b) {
  // Each magnitude is below 2^32 (an i8 less a 32-bit zero point).
  constexpr std::uint64_t kMax = std::numeric_limits<std::int32_t>::max();
  const auto bound = static_cast<std::uint64_t>(largest_magnitude(a)) *
                     static_cast<std::uint64_t>(largest_magnitude(b));
  // Dividing kMax avoids an overflow in terms * bound. With both magnitudes 255, bound is 65025
  // and the limit 33025 terms; one more term goes to i64. A bound of 0 means that one operand is
  // all zero or empty, so whatever narrowing does to the other, its products are 0.
  if (bound == 0 || plan.terms <= kMax / bound)
    return nd::run_einsum<std::int32_t>(plan, narrowed(a).view(), narrowed(b).view());
  const nd::Array<std::int64_t> wide = nd::run_einsum<std::int64_t>(plan, a.view(), b.view());
  const auto values = wide.as_span();
  // Only the final sums are tested, so partial sums may pass beyond i32 and come back.
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i] < std::numeric_limits<std::int32_t>::min() ||
        values[i] > std::numeric_limits<std::int32_t>::max())
      return npu_utils::fail("{}: the Int8 sum {} at output element {} leaves the i32 range",
                             c.subscripts, values[i], i);
  }
  return narrowed(wide);
}

Result<Buffer> contract_int8(const Contraction& c, const Tensor& lhs, const Tensor& rhs,
                             const Tensor& output, std::string_view rhs_equation,
                             std::string_view output_equation) {
  // The lhs and the output each contribute a single scale and zero point to the formulas below,
  // which per-axis parameters could not supply.
  if (lhs.element_type().is_per_axis_quantized() || output.element_type().is_per_axis_quantized())
    return npu_utils::fail("input/output tensors should be per-tensor quantized");
  const auto [zp_l, s_l] = lhs.element_type().zero_point_and_scale();
  const auto rhs_sizes = unaligned_sizes(rhs);
  const nd::View<QuantizationParameter> params =
      TRY(rhs.element_type().quantization_parameter_view(rhs_sizes, true));
  const auto [zp_o, s_o] = output.element_type().zero_point_and_scale();
  // A scale that varies along a summed letter leaves no single scale for
  // the sum.
  for (std::size_t i = 0; i < params.ndim() && i < rhs_equation.size(); ++i) {
    // A parameter axis of size 1 does not vary and is accepted. For "ij,jk->ik", rhs parameters of
    // shape [1, K] vary along k, which the output keeps, and pass; [J, 1] varies along the summed
    // j and is refused.
    if (params.shape()[i] != 1 && output_equation.find(rhs_equation[i]) == std::string_view::npos)
      return npu_utils::fail(
          "{}: the right operand is quantised along '{}', a letter the output sums away",
          c.subscripts, rhs_equation[i]);
  }

  // Scales and zero points of the rhs, one per parameter.
  const nd::Array<double> s_r = npu_alu::int8_scale_from_range(params);
  const nd::Array<std::int32_t> z_r = npu_alu::int8_zero_point_from_range(params);

  // Widened to i64 before subtracting, since a 32-bit zero point could carry the difference out of
  // i32. For example, -128 with zero point 127 becomes -255.
  const nd::Array<std::int64_t> a = nd::map(
      TRY(lhs.view<std::int8_t>()), [zp = zp_l](std::int8_t x) { return std::int64_t{x} - zp; });
  const nd::View<std::int8_t> rhs_values = TRY(rhs.view<std::int8_t>());
  // The zero points are stretched to the values' shape, so each element loses the zero point of
  // its own position.
  const nd::Array<std::int64_t> b =
      nd::zip_map(rhs_values, TRY(z_r.view().broadcast_to(rhs_values.shape())),
                  [](std::int8_t x, std::int32_t z) { return std::int64_t{x} - z; });

  // The plan depends on the shapes alone, which lets integer_sums decide between i32 and i64 after
  // it is made.
  const nd::EinsumPlan plan = TRY(naming(c, nd::plan_einsum(c.subscripts, a.shape(), b.shape())));
  nd::Array<std::int32_t> acc = TRY(integer_sums(c, plan, a, b));
  TRY(check_result_shape(acc.shape(), output));
  // Added before the rescale, so the bias is scaled together with the sums and must already be in
  // units of the product scale.
  acc = TRY(with_bias(std::move(acc), c));

  // Each output element's product scale: every lhs letter has size 1
  // there, so it is s_l times the rhs scale that reaches the element.
  const std::vector<std::size_t> ones(lhs.shape().ndim(), 1);
  const nd::Array<double> s_l_array = nd::Array<double>::full(ones, s_l);
  // The check above leaves summed letters with size 1 in the rhs scales too, so each element is a
  // single product, not a sum. For "ij,jk->ik" with rhs scales of shape [1, K], the result has
  // shape [1, K] and holds s_l * s_r[k].
  const nd::Array<double> product_scale =
      TRY(naming(c, nd::einsum<double>(c.subscripts, s_l_array.view(), s_r.view())));
  // Converts product units to output units: scales 0.5 and 0.5 with an output scale of 1 give
  // 0.25, so a sum of 40 becomes 10.
  nd::Array<double> ratio = nd::map(product_scale, [s = s_o](double p) { return p / s; });
  if (!ratio.view().broadcast_to(acc.shape()))
    return npu_utils::fail("{}: the output scales of shape {} do not broadcast to the result's {}",
                           c.subscripts, npu_utils::display_list(ratio.shape()),
                           npu_utils::display_list(acc.shape()));
  acc = TRY(npu_alu::rescale_fixed_point_broadcast(std::move(acc), std::move(ratio)));
  // The zero point is in output units, so it comes after the rescale, and saturation comes last:
  // 120 plus a zero point of 10 is 130, stored as 127.
  npu_alu::add_zero_point(acc, zp_o);
  return npu_ir_common::into_byte_buffer(npu_alu::saturate_to_i8(acc.view()));
}

// The label texts one after another ("bik" for letter labels).
std::string joined(std::span<const AxisTag> labels) {
  std::string out;
  for (const AxisTag& t : labels) out += t.label_text();
  return out;
}

// Works by viewing the bias in the output's axis order, stretching it to acc's shape and adding
// flat. With output "bik" and bias "kb", the bias is reordered to "bk", gains a unit axis for i,
// and broadcasts from [B, 1, K].
template <typename T>
Result<nd::Array<T>> add_by_labels(nd::Array<T> acc, std::span<const AxisTag> output_labels,
                                   const nd::View<T>& bias, std::span<const AxisTag> bias_labels) {
  const npu_utils::Permutation order =
      TRY(npu_utils::Permutation::from_sequences(bias_labels, output_labels));
  // A bias label that the output lacks leaves the permutation shorter than the bias's rank.
  if (order.size() != bias.ndim() || bias_labels.size() != bias.ndim())
    return npu_utils::fail("einsum bias labels \"{}\" are not all among the output's \"{}\"",
                           joined(bias_labels), joined(output_labels));
  nd::View<T> aligned = bias.permuted_axes(order.positions());
  // Ascending order matters: on reaching position i, the axes before it already stand in their
  // final places, so the unit axis lands at the right index.
  for (std::size_t i = 0; i < output_labels.size(); ++i) {
    if (std::ranges::find(bias_labels, output_labels[i]) == bias_labels.end())
      nd::insert_broadcast_axis(aligned, i, 1);
  }
  auto stretched = aligned.broadcast_to(acc.shape());
  if (!stretched)
    return npu_utils::fail("einsum bias of shape {} does not broadcast to the result's {}",
                           npu_utils::display_list(aligned.shape()),
                           npu_utils::display_list(acc.shape()));
  const nd::Array<T> addend = stretched->to_owned();
  // Row-major order lets one flat index address the same element in the sums and in the stretched
  // bias.
  acc = std::move(acc).into_standard_layout();
  const std::span<T> sums = acc.as_mut_span();
  const std::span<const T> terms = addend.as_span();
  for (std::size_t i = 0; i < sums.size(); ++i) {
    if constexpr (std::is_integral_v<T>) {
      // Signed overflow would be undefined with a plain +, so it is detected here. acc is owned by
      // this call, so partly added sums are discarded on error.
      if (__builtin_add_overflow(sums[i], terms[i], &sums[i]))
        return npu_utils::fail("einsum bias addition leaves the i32 range at output element {}", i);
    } else {
      sums[i] = sums[i] + terms[i];
    }
  }
  return acc;
}

}  // namespace

// with_bias reaches this overload or the i32 one below by its element type; both forward to the
// same template.
Result<nd::Array<float>> add_bias_by_labels(nd::Array<float> acc,
                                            std::span<const AxisTag> output_labels,
                                            const nd::View<float>& bias,
                                            std::span<const AxisTag> bias_labels) {
  return add_by_labels(std::move(acc), output_labels, bias, bias_labels);
}

Result<nd::Array<std::int32_t>> add_bias_by_labels(nd::Array<std::int32_t> acc,
                                                   std::span<const AxisTag> output_labels,
                                                   const nd::View<std::int32_t>& bias,
                                                   std::span<const AxisTag> bias_labels) {
  return add_by_labels(std::move(acc), output_labels, bias, bias_labels);
}

Result<Buffer> calculate_einsum(const Tensor& lhs, const Tensor& rhs, const Tensor& output,
                                std::string_view lhs_equation, std::string_view rhs_equation,
                                std::string_view output_equation, const Tensor* bias,
                                std::string_view bias_equation) {
  Contraction c;
  // For example, "ij", "jk" and "ik" become "ij,jk->ik"; the Int8 path also uses this text to open
  // its error messages.
  c.subscripts = fmt::format("{},{}->{}", lhs_equation, rhs_equation, output_equation);
  TRY(check_equation(output, output_equation, "output"));
  c.output_labels = labels_of(output, output_equation);
  if (bias) {
    TRY(check_equation(*bias, bias_equation, "bias"));
    c.bias = bias;
    c.bias_labels = labels_of(*bias, bias_equation);
  }

  const ElementKind kl = lhs.element_type().kind();
  const ElementKind kr = rhs.element_type().kind();
  const ElementKind ko = output.element_type().kind();
  // From here one kind stands for all three tensors, so the switch needs to look at kl only. The
  // bias's type is not compared here; with_bias asks for its view by type.
  if (kl != kr || kl != ko) return npu_utils::fail("Einsum");
  switch (kl) {
    case ElementKind::Float32: {
      auto acc = TRY(contract_f32(c, TRY(lhs.view<float>()), TRY(rhs.view<float>()), output));
      return npu_ir_common::into_byte_buffer(std::move(acc));
    }
    case ElementKind::Bfloat16: {
      // Both operands are widened so that the products, sums and bias are computed in f32, with
      // narrowing to bf16 done once, after the bias.
      const auto a = npu_alu::widen_bf16_to_f32(TRY(lhs.view<npu_utils::bf16>()));
      const auto b = npu_alu::widen_bf16_to_f32(TRY(rhs.view<npu_utils::bf16>()));
      const auto acc = TRY(contract_f32(c, a.view(), b.view(), output));
      return npu_ir_common::into_byte_buffer(npu_alu::narrow_f32_to_bf16(acc.view()));
    }
    case ElementKind::Int8:
      // The rhs and output equations are passed besides the subscripts because this path must find
      // which letters the rhs is quantised along and whether the output keeps them.
      return contract_int8(c, lhs, rhs, output, rhs_equation, output_equation);
    default:
      return npu_utils::fail("Einsum");
  }
}

}  // namespace npu_executor

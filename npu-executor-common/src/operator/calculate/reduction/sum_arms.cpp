// Sum: the element-wise sum of a list of tensors.
#include <algorithm>
#include <vector>

#include "npu-alu/src/kernels/requantize_maps.h"
#include "npu-alu/src/kernels/unary_maps.h"
#include "npu-alu/src/rescale.h"
#include "npu-executor-common/src/operator/calculate/operator_output.h"
#include "npu-executor-common/src/operator/calculate/reduction/reduction_arms.h"
#include "npu-ir-common/src/buffer/buffer_view.h"

namespace npu_executor {

using npu_ir::OperatorOption;
using npu_ir_common::Buffer;
using npu_ir_common::ElementKind;
using npu_ir_common::Tensor;
using npu_ir_common::TensorMap;
using npu_utils::Result;
using npu_utils::nd::Array;
using npu_utils::nd::View;

namespace {

// acc += x, with x broadcast to acc's shape first.
template <typename T>
Result<void> accumulate(Array<T>& acc, const View<T>& x) {
  // An input whose sizes cannot broadcast to acc's shape returns its error here, before acc is
  // touched.
  npu_alu::sum_accumulate(acc, TRY(x.broadcast_to(acc.shape())));
  return {};
}

// Adds the raw Int32 codes first and rescales the total once, so rounding happens once and not per
// input. Expects a non-empty list, which calculate_sum checks before calling.
Result<Buffer> integer_sum(const std::vector<const Tensor*>& inputs, const Tensor& output,
                           std::span<const std::size_t> shape) {
  Array<std::int32_t> acc = Array<std::int32_t>::zeros(shape);
  for (const Tensor* t : inputs) {
    const View<std::int32_t> x = TRY(t->view<std::int32_t>());
    // A rank-0 input holds one element, which is added to every element of acc without a
    // broadcast.
    if (x.ndim() == 0)
      npu_alu::add_scalar_in_place(acc, *x.begin());
    else
      TRY(accumulate(acc, x));
  }
  // The first input's scale stands for every input.
  const auto& first = inputs.front()->element_type();
  const auto& out = output.element_type();
  if (!first.is_per_tensor_quantized() || !out.is_per_tensor_quantized())
    return npu_utils::fail("Sum of Int32 inputs into Int8 needs per-tensor quantised types");
  // With scales 0.5 in and 0.25 out the ratio is 2: a summed code of 10 becomes 20, and an output
  // zero point of -3 makes it 17.
  const double ratio = first.scale() / out.scale();
  acc = TRY(npu_alu::rescale_fixed_point(std::move(acc), ratio));
  // Saturating, where a wrap would turn a huge sum's sign before the
  // narrowing.
  npu_alu::add_zero_point(acc, out.zero_point());
  // Narrowing comes last: 150 with a zero point of -100 gives 50, where saturating first would
  // give 27.
  return npu_ir_common::Buffer::from_array(npu_alu::saturate_to_i8(acc.view()));
}

}  // namespace

Result<Buffer> calculate_sum(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::Sum>(option);
  const std::vector<const Tensor*> inputs = TRY(collect_tensors(op.inputs, tensors));
  Tensor output = *TRY(tensors.get(op.output));
  // Must stay ahead of the integer test: all_of is true for an empty list, and both paths read
  // inputs.front().
  if (inputs.empty()) return npu_utils::fail("Sum needs at least one input");
  const std::vector<std::uint64_t> sizes = output.shape().sizes();
  const std::vector<std::size_t> shape(sizes.begin(), sizes.end());
  // A single input of another kind sends the whole list through f64.
  const bool integer = output.element_type().kind() == ElementKind::Int8 &&
                       std::ranges::all_of(inputs, [](const Tensor* t) {
                         return t->element_type().kind() == ElementKind::Int32;
                       });
  if (integer) return integer_sum(inputs, output, shape);
  // The first input starts the sum as it is (a -0.0 stays -0.0).
  const Array<double> first = TRY(inputs.front()->to_f64_array());
  // An owned copy, since acc is written in place; a lone input gets its broadcast here too.
  Array<double> acc = TRY(first.view().broadcast_to(shape)).to_owned();
  for (std::size_t k = 1; k < inputs.size(); ++k) {
    const Array<double> x = TRY(inputs[k]->to_f64_array());
    if (x.view().ndim() == 0)
      npu_alu::add_scalar_in_place(acc, *x.view().begin());
    else
      TRY(accumulate(acc, x.view()));
  }
  // Fills the local copy of the output tensor, quantising only the finished total.
  TRY(output.assign_f64_array(std::move(acc)));
  return output.buffer();
}

}  // namespace npu_executor

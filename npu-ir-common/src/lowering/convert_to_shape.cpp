// Axis order: bringing a tensor into a required axis order, exchanging the
// leading axes of a buffer-shaped tensor, and regrouping the axes of a
// labeled-family tensor by a rule (with or without padding).
#include "npu-ir-common/src/lowering/lowering_support.h"
#include "npu-ir-common/src/tensor.h"

namespace npu_ir_common {

npu_utils::Result<void> Tensor::convert_to_shape(const AxisSet& target) {
  TRY(lowering::check_has_axes(shape_));
  const AxisSet current = shape_.axes();
  if (current == target) return {};
  const std::vector<std::size_t> p = TRY(check_compatible(current, target));
  return permute(std::vector<std::uint64_t>(p.begin(), p.end()));
}

npu_utils::Result<void> Tensor::swap_leading_buffer_axes() {
  if (shape_.kind() != ShapeKind::Buffer) {
    return npu_utils::fail("tensor shape({}) should be a buffer shape.", to_string(shape_));
  }
  // The exchange is defined for three axes; other ranks would need another
  // permutation than the one the table lookup expects.
  if (shape_.ndim() != 3) {
    return npu_utils::fail("buffer shape({}) should have 3 axes to swap its leading axes",
                           to_string(shape_));
  }
  return permute({1, 0, 2});
}

namespace {

npu_utils::Result<void> regroup(Tensor& t, const Tensor::AxisRule& rule, bool pad) {
  const ShapeKind k = t.shape().kind();
  if (k != ShapeKind::Labeled && k != ShapeKind::LoweredActivation &&
      k != ShapeKind::LoweredFilter && k != ShapeKind::LoweredBias &&
      k != ShapeKind::LoweredTable) {
    return npu_utils::fail("AxisSizeMap cannot be retreived");
  }
  Tensor next = t;
  std::vector<AxisSizeMap::Entry> pairs;
  std::vector<std::uint64_t> sizes;
  for (const auto& [axis, size] : t.shape().axis_size_map()) {
    const std::vector<AxisSizeMap::Entry> parts = rule(axis, size);
    std::uint64_t p = 1;
    for (const auto& part : parts) p = TRY(lowering::mul(p, part.second));
    sizes.push_back(p);
    pairs.insert(pairs.end(), parts.begin(), parts.end());
  }
  if (pad) TRY(next.align_axes(sizes));
  TRY(next.reshape(TensorShape(lowering::labeled(pairs))));
  t = std::move(next);
  return {};
}

}  // namespace

npu_utils::Result<void> Tensor::remap_axes(const AxisRule& rule) {
  return regroup(*this, rule, true);
}

npu_utils::Result<void> Tensor::relabel_axes(const AxisRule& rule) {
  return regroup(*this, rule, false);
}

}  // namespace npu_ir_common

// The lowering plan of a lowered activation: the recorded axis operations
// that turn a dense labeled activation into the lowered layout. The layout is
// tracked as a strided shape of the tagged sizes (strides play no part);
// operations carry the axis index they act on in the layout left by the
// operations before them.
#include <algorithm>

#include "npu-ir-common/src/shape/lowered_activation.h"
#include "npu-ir-common/src/shape/static_tables.h"
#include "npu-utils/src/invariant.h"

namespace npu_ir_common {

namespace {
using Op = AxisOperation;
using npu_utils::Result;

Result<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out))
    return npu_utils::fail("attempt to multiply with overflow");
  return out;
}

// x rounded up to a multiple of m (m > 0), checked.
Result<std::uint64_t> round_up(std::uint64_t x, std::uint64_t m) {
  if (m == 0) return npu_utils::fail(npu_utils::kDivideByZero);
  return checked_mul(x / m + (x % m != 0 ? 1 : 0), m);
}

class Layout {
 public:
  explicit Layout(const AxisSizeMap& original) {
    std::vector<AxisTagSizeStride> axes;
    for (const auto& [a, s] : original) {
      axes.push_back(AxisTagSizeStride::from_tag_size({AxisTag::from_axis(a), s}));
    }
    shape_ = StridedShape(std::move(axes));
  }

  Result<std::size_t> find(Axis axis) const {
    if (auto p = shape_.axis_by_label(axis)) return *p;
    return npu_utils::fail("axis {} does not exist.", axis_letter(axis));
  }
  std::uint64_t size(std::size_t p) const { return shape_.axes()[p].size; }

  // Pads the axis labelled `axis` up to a multiple of `multiple`.
  Result<Op> pad(Axis axis, std::uint64_t multiple) {
    const std::size_t p = TRY(find(axis));
    std::uint64_t& size = shape_.axes_mut()[p].size;
    const std::uint64_t padded = TRY(round_up(size, multiple));
    Op op{Op::Pad{p, padded - size}};
    size = padded;
    return op;
  }

  // Splits the axis labelled `axis` into an outer axis and an inner axis of
  // `inner` elements (the outer one in front).
  Result<Op> split(Axis axis, std::uint64_t inner) {
    const std::size_t p = TRY(find(axis));
    if (inner == 0) return npu_utils::fail(npu_utils::kRemainderByZero);
    const std::uint64_t size = this->size(p);
    // A size-0 axis has no split into parts (the split would stop).
    if (size == 0 || !shape_.split_axis_by_label(axis, inner)) {
      return npu_utils::fail("axis {} of size {} cannot be split by {}", axis_letter(axis), size,
                             inner);
    }
    return Op{Op::Split{p, inner}};
  }

  // Reorders the axes into the order of `tags`; the permutation lists, for
  // each new position, the position the axis had before.
  Result<Op> permute(const std::vector<AxisTag>& tags) {
    return Op{Op::Permute{TRY(shape_.reorder_by_tags(tags))}};
  }

 private:
  StridedShape shape_;
};

// The target tag order for a lowered axis order.
std::vector<AxisTag> target_order(const LoweredActivationShape& shape) {
  const AxisTag n = AxisTag::label("N"), w = AxisTag::label("W"), g = AxisTag::label("G");
  const AxisTag hout = AxisTag::label("H/o"), hin = AxisTag::label("H/i");
  const AxisTag cout = AxisTag::label("C/o"), cin = AxisTag::label("C/i");
  const AxisSet axes = shape.axes();
  if (shape.is_n_ho_co_h_w_c()) return {n, hout, cout, hin, w, cin};
  if (shape.is_n_ho_co_h_c_w()) return {n, hout, cout, hin, cin, w};
  if (axes == N_HO_GO_CO_H_W_C_AXES()) return {n, hout, g, cout, hin, w, cin};
  if (axes == N_HO_CO_W_C_H_AXES()) return {n, hout, cout, w, cin, hin};
  if (axes == N_HO_CO_W_H_C_AXES()) return {n, hout, cout, w, hin, cin};
  if (axes == N_HO_CO_C_H_W_AXES()) return {n, hout, cout, cin, hin, w};
  if (shape.is_n_ho_co_c_w_h()) return {n, hout, cout, cin, w, hin};
  if (shape.is_n_co_ho_c_h_w()) return {n, cout, hout, cin, hin, w};
  return {n, hout, g, cout, hin, cin, w};
}
}  // namespace

npu_utils::Result<AxisOperations> LoweredActivationShape::lowering_plan(
    const AxisSizeMap& original) const {
  const AxisSizeMap& m = axis_size_map_;
  if (m.len() < 2 || partition_ndim_ == 0 || partition_ndim_ > m.len()) {
    return npu_utils::fail("lowered activation shape({}) has no partition layout to lower into",
                           to_string(*this));
  }
  // The two partition counts: Ho second and Co last among the partition axes,
  // except in the N, Co, Ho order.
  std::uint64_t ho = m.size_at(1);
  std::uint64_t co = m.size_at(partition_ndim_ - 1);
  if (is_n_co_ho_c_h_w()) std::swap(ho, co);
  if (co == 0) return npu_utils::fail(npu_utils::kDivideByZero);

  Layout layout(original);
  const std::uint64_t c = layout.size(TRY(layout.find(Axis::Channel)));
  const std::uint64_t cin = c / co + (c % co != 0 ? 1 : 0);
  const std::uint64_t hs = TRY(m.size(Axis::Height));

  AxisOperations plan;
  plan.inner.push_back(TRY(layout.pad(Axis::Channel, co)));
  plan.inner.push_back(TRY(layout.pad(Axis::Height, TRY(checked_mul(ho, hs)))));
  plan.inner.push_back(TRY(layout.split(Axis::Height, hs)));
  plan.inner.push_back(TRY(layout.split(Axis::Channel, cin)));
  if (has_group_outer()) plan.inner.push_back(TRY(layout.pad(Axis::Group, group_outer())));
  plan.inner.push_back(TRY(layout.permute(target_order(*this))));
  return plan;
}

}  // namespace npu_ir_common

// The lowering plan of a lowered activation: the recorded axis operations
// that turn a dense labeled activation into the lowered layout. The layout is
// tracked as a list of tagged sizes; operations carry the axis index they act
// on in the layout left by the operations before them.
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
    for (const auto& [a, s] : original) axes_.push_back({AxisTag::from_axis(a), s});
  }

  Result<std::size_t> find(std::string_view letter) const {
    if (auto p = AxisTag::label(letter).position_in(axes_)) return *p;
    return npu_utils::fail("axis {} does not exist.", letter);
  }
  std::uint64_t size(std::size_t p) const { return axes_[p].size; }

  // Pads the axis labelled `letter` up to a multiple of `multiple`.
  Result<Op> pad(std::string_view letter, std::uint64_t multiple) {
    const std::size_t p = TRY(find(letter));
    const std::uint64_t padded = TRY(round_up(axes_[p].size, multiple));
    Op op{Op::Pad{p, padded - axes_[p].size}};
    axes_[p].size = padded;
    return op;
  }

  // Splits the axis labelled `letter` into an outer axis and an inner axis
  // of `inner` elements (the outer one in front).
  Result<Op> split(std::string_view letter, std::uint64_t inner) {
    const std::size_t p = TRY(find(letter));
    if (inner == 0) return npu_utils::fail(npu_utils::kRemainderByZero);
    AxisTagSize entry = axes_[p];
    std::optional<AxisTagSize> outer = entry.split_exact(inner);
    if (!outer) {
      return npu_utils::fail("axis {} of size {} cannot be split by {}", letter, axes_[p].size,
                             inner);
    }
    axes_[p] = std::move(entry);
    axes_.insert(axes_.begin() + static_cast<std::ptrdiff_t>(p), std::move(*outer));
    return Op{Op::Split{p, inner}};
  }

  // Reorders the axes into the order of `tags`; the permutation lists, for
  // each new position, the position the axis had before.
  Result<Op> permute(const std::vector<AxisTag>& tags) {
    if (tags.size() != axes_.size()) {
      return npu_utils::fail("the length of permutation should be {}.", axes_.size());
    }
    std::vector<std::uint64_t> perm;
    std::vector<AxisTagSize> reordered;
    for (const AxisTag& t : tags) {
      std::optional<std::size_t> p = t.position_in(axes_);
      if (!p) return npu_utils::fail("axis {} does not exist.", t);
      perm.push_back(*p);
      reordered.push_back(axes_[*p]);
    }
    axes_ = std::move(reordered);
    return Op{Op::Permute{std::move(perm)}};
  }

 private:
  std::vector<AxisTagSize> axes_;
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
  const std::uint64_t c = layout.size(TRY(layout.find("C")));
  const std::uint64_t cin = c / co + (c % co != 0 ? 1 : 0);
  const std::uint64_t hs = TRY(m.size(Axis::Height));

  AxisOperations plan;
  plan.inner.push_back(TRY(layout.pad("C", co)));
  plan.inner.push_back(TRY(layout.pad("H", TRY(checked_mul(ho, hs)))));
  plan.inner.push_back(TRY(layout.split("H", hs)));
  plan.inner.push_back(TRY(layout.split("C", cin)));
  if (has_group_outer()) plan.inner.push_back(TRY(layout.pad("G", group_outer())));
  plan.inner.push_back(TRY(layout.permute(target_order(*this))));
  return plan;
}

}  // namespace npu_ir_common

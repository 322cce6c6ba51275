// Permute, transpose, set_sizes and reshape of tensor shapes: the axis order
// and sizes change, the kind stays (reshape may change the kind).
#include <fmt/format.h>

#include "npu-ir-common/src/shape/tensor_shape.h"
#include "npu-utils/src/invariant.h"

namespace npu_ir_common {

namespace {

// Every position below n exactly once.
bool is_permutation(std::span<const std::uint64_t> permutation, std::size_t n) {
  std::vector<bool> seen(n, false);
  for (std::uint64_t p : permutation) {
    if (p >= n || seen[p]) return false;
    seen[p] = true;
  }
  return true;
}

// Writes the entries of a copy of `entries` back position by position.
template <typename E>
std::vector<E> permuted(const std::vector<E>& entries, std::span<const std::uint64_t> permutation) {
  std::vector<E> out;
  out.reserve(entries.size());
  for (std::uint64_t p : permutation) out.push_back(entries[p]);
  return out;
}

// For each position of the permutation, the size of the shape's axis there
// (positions checked by the caller).
std::vector<std::uint64_t> permuted_sizes(const UnlabeledShape& shape,
                                          std::span<const std::uint64_t> permutation) {
  return permuted(shape.sizes, permutation);
}

}  // namespace

npu_utils::Result<void> TensorShape::permute(std::span<const std::uint64_t> permutation) {
  auto cannot = [&] {
    return npu_utils::fail("{} cannot be permuted with permutaion {}", to_string(*this),
                           npu_utils::display_list(permutation));
  };
  if (permutation.size() != ndim()) return cannot();
  switch (kind()) {
    case ShapeKind::Dynamic:
      return npu_utils::fail("DynamicShape does not support permute");
    case ShapeKind::Tagged:
    case ShapeKind::Strided:
      npu_utils::invariant_failed("not implemented");
    default:
      break;
  }
  // Positions are one-byte axis indexes: a larger one names no axis (it is
  // not reduced to its low byte).
  for (std::uint64_t p : permutation) {
    if (p > 255) return cannot();
  }
  if (map_or_null() != nullptr) {
    // A repeated position leaves a shorter axis order, which transpose
    // refuses; a position past the last axis is refused here.
    const AxisSet current = axes();
    std::vector<std::size_t> positions;
    positions.reserve(permutation.size());
    for (std::uint64_t p : permutation) {
      if (p >= current.size()) return cannot();
      positions.push_back(static_cast<std::size_t>(p));
    }
    *this = TRY(transpose(AxisSet::from_positions(positions, current)));
    return {};
  }
  // The list kinds: a repeated or missing position would duplicate or drop
  // an axis and change the volume.
  if (!is_permutation(permutation, ndim())) return cannot();
  if (auto* u = std::get_if<UnlabeledShape>(&inner_)) {
    u->sizes = permuted_sizes(*u, permutation);
  } else if (auto* b = std::get_if<BufferShape>(&inner_)) {
    const std::vector<AxisTagSize> entries = b->permuted_axes(permutation);
    for (std::size_t i = 0; i < entries.size(); ++i) b->axis_mut(i) = entries[i];
  } else if (auto* p = std::get_if<ProjectionShape>(&inner_)) {
    const std::vector<AxisTagSizeStride> entries = permuted(p->axes(), permutation);
    for (std::size_t i = 0; i < entries.size(); ++i) p->axis_mut(i) = entries[i];
  }
  return {};
}

npu_utils::Result<TensorShape> TensorShape::transpose(const AxisSet& axes) const {
  if (ndim() != axes.size()) {
    return npu_utils::fail("{} cannot be transposed {}", to_string(*this), to_string(axes));
  }
  std::vector<AxisSizeMap::Entry> entries;
  for (Axis a : axes) entries.emplace_back(a, TRY(size_of(a)));
  TensorShape out = *this;
  const bool has_map = out.edit_map([&](AxisSizeMap& m) { m = AxisSizeMap::from_pairs(entries); });
  if (!has_map) npu_utils::invariant_failed("AxisSizeMap cannot be retreived");
  return out;
}

npu_utils::Result<void> TensorShape::set_sizes(std::span<const std::uint64_t> sizes) {
  if (sizes.size() != ndim()) {
    return npu_utils::fail("{}: self.ndim() ({}) != sizes.len() ({})", "invalid new sizes", ndim(),
                           sizes.size());
  }
  for (std::size_t i = 0; i < sizes.size(); ++i) index_mut(i, sizes[i]);
  return {};
}

npu_utils::Result<void> TensorShape::reshape(TensorShape shape) {
  // A volume past 64 bits matches none: refused with the same text, never a
  // stop on the overflow.
  const std::optional<std::uint64_t> current = checked_aligned_volume();
  const std::optional<std::uint64_t> wanted = shape.checked_aligned_volume();
  if (!current || !wanted || *current != *wanted) {
    return npu_utils::fail("invalid new shape({}) for {}", to_string(shape), to_string(*this));
  }
  *this = std::move(shape);
  return {};
}

}  // namespace npu_ir_common

// Reordering a tensor's axes together with its data and the quantisation
// axes that name them.
#include <numeric>

#include "npu-ir-common/src/tensor.h"
#include "npu-ir-common/src/tensor/edit_support.h"
#include "npu-utils/src/printed.h"

namespace npu_ir_common {

namespace nd = npu_utils::nd;

namespace {

// Every position below n exactly once.
npu_utils::Result<void> check_permutation(std::span<const std::uint64_t> p, std::size_t n) {
  const auto refused = [&] {
    return npu_utils::fail("permutation {} does not list each of the {} axes once",
                           npu_utils::display_list(p), n);
  };
  if (p.size() != n) return refused();
  std::vector<bool> seen(n, false);
  for (std::uint64_t x : p) {
    if (x >= n || seen[x]) return refused();
    seen[x] = true;
  }
  return {};
}

// The quantisation axes of `t` renamed for the permuted positions: the
// former axis a is now at the position j with permutation[j] == a.
ElementType permuted_quantization(const ElementType& t, std::span<const std::uint64_t> p) {
  ElementType out = t;
  QuantizationInfo* info = out.quantization_info_mut();
  if (info == nullptr) return out;
  for (std::uint8_t& axis : info->axes) {
    for (std::size_t j = 0; j < p.size(); ++j) {
      if (p[j] == axis) {
        axis = static_cast<std::uint8_t>(j);
        break;
      }
    }
  }
  return out;
}

}  // namespace

npu_utils::Result<void> Tensor::permute(std::span<const std::uint64_t> permutation) {
  return visit_moved_type(
      element_type_, [&]<typename T>(std::type_identity<T>) -> npu_utils::Result<void> {
        const nd::CowArray<T> data = TRY(read_elements<T>(*this));
        // The data's axes are permuted before the shape, so a list that is not
        // a permutation of the data's axes (of any length) is refused here.
        TRY(check_permutation(permutation, data.ndim()));
        // Shapes of these kinds have no permuted form.
        if (shape_.is_tagged() || shape_.kind() == ShapeKind::Strided) {
          return npu_utils::fail(kNotImplemented);
        }
        Tensor next = *this;
        TRY(next.shape_.permute(permutation));
        next.element_type_ = permuted_quantization(element_type_, permutation);
        const std::vector<std::size_t> positions(permutation.begin(), permutation.end());
        TRY(assign_moved(next, data.view().permuted_axes(positions)));
        *this = std::move(next);
        return {};
      });
}

npu_utils::Result<void> Tensor::swap_axes(std::uint8_t a, std::uint8_t b) {
  const std::size_t n = shape_.ndim();
  if (a >= n || b >= n) {
    return npu_utils::fail("cannot swap axes {} and {} of a shape of {} axes", a, b, n);
  }
  std::vector<std::uint64_t> permutation(n);
  std::iota(permutation.begin(), permutation.end(), 0);
  std::swap(permutation[a], permutation[b]);
  return permute(permutation);
}

}  // namespace npu_ir_common

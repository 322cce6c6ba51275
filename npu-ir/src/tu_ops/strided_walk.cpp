// The walk copy between two strided layouts: the same axes copy directly, a
// common refinement of the two axis lists (splitting axes where one size
// divides the other) copies directly too, anything else goes through a dense
// staging copy; a source that reaches outside its span walks element by
// element.
#include "npu-ir/src/tu_ops/strided_walk.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "npu-utils/src/ndarray/copy_kernels.h"

namespace npu_ir::tu_ops {

namespace nd = npu_utils::nd;

nd::Layout nd_layout(const npu_ir_common::StridedShape& shape) {
  nd::Shape sizes;
  nd::Strides strides;
  for (const auto& a : shape.axes()) {
    sizes.push_back(static_cast<std::size_t>(a.size));
    strides.push_back(static_cast<std::ptrdiff_t>(a.stride));
  }
  return nd::Layout::strided(sizes, strides, static_cast<std::ptrdiff_t>(shape.offset()));
}

namespace {

struct Axis {
  std::size_t size;
  std::ptrdiff_t stride;
};

// The axes without those of size 1, each contiguous pair merged, innermost
// last.
std::vector<Axis> merged_axes(const nd::Layout& l) {
  std::vector<Axis> out;
  for (std::size_t i = 0; i < l.ndim(); ++i) {
    const Axis a{l.shape()[i], l.strides()[i]};
    if (a.size == 1) continue;
    if (!out.empty() && out.back().stride == a.stride * static_cast<std::ptrdiff_t>(a.size)) {
      out.back() = Axis{out.back().size * a.size, a.stride};
    } else {
      out.push_back(a);
    }
  }
  return out;
}

// Layouts over one common shape that walk as `dst` and `src` do, when the
// axis sizes of the two refine each other; nothing otherwise.
std::optional<std::pair<nd::Layout, nd::Layout>> common_refinement(const nd::Layout& dst,
                                                                   const nd::Layout& src) {
  std::vector<Axis> a = merged_axes(dst);
  std::vector<Axis> b = merged_axes(src);
  std::vector<std::size_t> sizes;
  std::vector<std::ptrdiff_t> da;
  std::vector<std::ptrdiff_t> sa;
  while (!a.empty() && !b.empty()) {
    Axis& x = a.back();
    Axis& y = b.back();
    const std::size_t n = std::min(x.size, y.size);
    if (x.size % n != 0 || y.size % n != 0) return std::nullopt;
    sizes.push_back(n);
    da.push_back(x.stride);
    sa.push_back(y.stride);
    // The rest of a longer axis steps by n of its elements.
    if (x.size == n) {
      a.pop_back();
    } else {
      x = Axis{x.size / n, x.stride * static_cast<std::ptrdiff_t>(n)};
    }
    if (y.size == n) {
      b.pop_back();
    } else {
      y = Axis{y.size / n, y.stride * static_cast<std::ptrdiff_t>(n)};
    }
  }
  if (!a.empty() || !b.empty()) return std::nullopt;
  std::ranges::reverse(sizes);
  std::ranges::reverse(da);
  std::ranges::reverse(sa);
  return std::pair{nd::Layout::strided(sizes, da, dst.offset()),
                   nd::Layout::strided(sizes, sa, src.offset())};
}

}  // namespace

npu_utils::Result<void> copy_walk(const WalkCopy& how, std::span<std::byte> destination,
                                  const nd::Layout& dst, std::span<const std::byte> source,
                                  const nd::Layout& src) {
  const std::size_t w = how.width;
  if (w == 0) return npu_utils::fail("walk copy of elements of 0 bytes");
  if (src.len() != dst.len()) {
    return npu_utils::fail("the source walk has {} elements and the destination walk {}", src.len(),
                           dst.len());
  }
  if (!dst.check_fits(destination.size() / w)) {
    return npu_utils::fail("destination offsets leave the {} bytes of the output",
                           destination.size());
  }
  if (dst.is_empty()) return {};
  if (src.check_fits(source.size() / w)) {
    if (std::ranges::equal(src.shape(), dst.shape())) {
      nd::copy_elements(w, destination.data(), dst, source.data(), src);
    } else if (auto common = common_refinement(dst, src)) {
      nd::copy_elements(w, destination.data(), common->first, source.data(), common->second);
    } else {
      // Equal counts, axes that do not refine each other: through a dense copy.
      std::vector<std::byte> staged(src.len() * w);
      nd::copy_elements(w, staged.data(), nd::Layout::row_major(src.shape()), source.data(), src);
      nd::copy_elements(w, destination.data(), dst, staged.data(),
                        nd::Layout::row_major(dst.shape()));
    }
    return {};
  }
  if (how.outside == OutsideSource::kFail) {
    return npu_utils::fail("source offsets leave the {} bytes of the input", source.size());
  }
  // Some source elements lie outside: element by element, each checked.
  const auto limit = static_cast<std::ptrdiff_t>(source.size() / w);
  nd::Shape si(src.ndim(), 0);
  nd::Shape di(dst.ndim(), 0);
  std::ptrdiff_t s = src.offset();
  std::ptrdiff_t d = dst.offset();
  const std::size_t n = src.len();
  for (std::size_t k = 0; k < n; ++k) {
    std::byte* out = destination.data() + static_cast<std::size_t>(d) * w;
    if (s >= 0 && s < limit) {
      std::memcpy(out, source.data() + static_cast<std::size_t>(s) * w, w);
    } else if (how.outside == OutsideSource::kFill) {
      std::memset(out, static_cast<int>(how.fill), w);
    }
    nd::step_index(si, s, src.shape(), src.strides());
    nd::step_index(di, d, dst.shape(), dst.strides());
  }
  return {};
}

}  // namespace npu_ir::tu_ops

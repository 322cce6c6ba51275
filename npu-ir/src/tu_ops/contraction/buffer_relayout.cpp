/*
 * Computes where each logical element of a padded layout lies and uses that to copy data from one
 * layout into another. The copy first sizes the target with an overflow check, then allocates it,
 * and last walks the source view and the target's element layout together. Padding is not part of
 * the walk, so it keeps the new buffer's zeros.
 */
#include "npu-ir/src/tu_ops/contraction/buffer_relayout.h"

#include <vector>

#include "npu-ir/src/tu_ops/strided_walk.h"

namespace npu_ir::tu_ops {

namespace nd = npu_utils::nd;
using npu_ir_common::BufferShape;

nd::Layout buffer_element_layout(const BufferShape& shape) {
  const auto axes = shape.axes();
  nd::Shape sizes(axes.size());
  nd::Strides strides(axes.size());
  const std::size_t np = shape.partitioning_shape().size();
  const std::size_t ns = shape.in_slice_shape().size();
  // Strides wrap like the volumes the buffer's checks already bounded.
  std::uint64_t running = 1;
  for (std::size_t i = axes.size(); i-- > 0;) {
    // With a tail of 3 aligned to 4, the innermost in-slice axis steps by 4, not 3. Without
    // in-slice axes both tests hit the same axis, and the slice volume must win, so it is set
    // second.
    if (i + 1 == np + ns) running = shape.aligned_tail_volume();
    if (i + 1 == np) running = shape.slice_volume();
    sizes[i] = static_cast<std::size_t>(axes[i].size);
    strides[i] = static_cast<std::ptrdiff_t>(running);
    running *= i < np ? npu_utils::round_up_to_power_of_two(axes[i].size) : axes[i].size;
  }
  return nd::Layout::strided(sizes, strides, 0);
}

npu_utils::Result<std::size_t> buffer_bytes(const BufferShape& shape, std::size_t width) {
  const auto volume = shape.checked_aligned_volume();
  std::size_t bytes = 0;
  if (!volume || __builtin_mul_overflow(*volume, width, &bytes)) {
    return npu_utils::fail("the layout {} does not fit in memory", npu_ir_common::to_string(shape));
  }
  return bytes;
}

npu_utils::Result<npu_ir_common::Buffer> relayout(const npu_ir_common::Buffer& source,
                                                  const nd::Layout& view, const BufferShape& target,
                                                  std::size_t width) {
  auto out = TRY(npu_ir_common::Buffer::alloc(TRY(buffer_bytes(target, width))));
  TRY(copy_walk(WalkCopy{.width = width}, out.as_mut_slice(), buffer_element_layout(target),
                source.as_slice(), view));
  return out;
}

}  // namespace npu_ir::tu_ops

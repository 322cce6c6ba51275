// The transpose engines of both chip generations: the last two axes of the
// stage data exchanged (the second generation can first merge a last
// in-slice axis into the tail), the result laid out with the output's tail
// alignment. Values are moved by their width, never converted.
#include <cstdint>
#include <utility>
#include <vector>

#include "npu-ir-common/src/tensor.h"
#include "npu-ir/src/tu_ops/contraction/buffer_relayout.h"
#include "npu-ir/src/tu_ops/corvanta/vector_stages.h"
#include "npu-ir/src/tu_ops/strided_walk.h"
#include "npu-ir/src/tu_ops/tamrel/stages.h"

namespace npu_ir::tu_ops {

namespace {

namespace nd = npu_utils::nd;
using npu_ir_common::AxisTag;
using npu_ir_common::AxisTagSize;
using npu_ir_common::Buffer;
using npu_ir_common::BufferShape;
using npu_ir_common::ElementKind;
using npu_ir_common::ElementType;
using npu_ir_common::Tensor;

// The stage data: a buffer, the shape it stands for, and the view of that
// shape's logical elements over the buffer (cut or swapped views are laid
// out anew only when the layout must change).
struct Staged {
  BufferShape shape;
  Buffer buffer;
  nd::Layout view;
  std::size_t width = 1;

  Staged(BufferShape s, Buffer b, std::size_t w)
      : shape(std::move(s)), buffer(std::move(b)), view(buffer_element_layout(shape)), width(w) {}

  npu_utils::Result<void> cut_last_axis(std::uint64_t size) {
    const std::size_t n = shape.ndim();
    if (n == 0 || shape.axis(n - 1).size < size) {
      return npu_utils::fail("sliced size must be smaller or equal to original size");
    }
    view.slice_axis(n - 1, nd::SliceRange::range(0, static_cast<std::int64_t>(size)));
    shape.axis_mut(n - 1).size = size;
    return {};
  }

  npu_utils::Result<void> swap_last_axes() {
    const std::size_t n = shape.ndim();
    if (n < 2) return npu_utils::fail("the transpose engine needs two axes to swap, not {}", n);
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    std::swap(order[n - 2], order[n - 1]);
    view.permute_axes(order);
    std::swap(shape.axis_mut(n - 2), shape.axis_mut(n - 1));
    return {};
  }

  npu_utils::Result<void> realign(std::uint64_t alignment) {
    shape.set_tail_shape_alignment(alignment);
    buffer = TRY(relayout(buffer, view, shape, width));
    view = buffer_element_layout(shape);
    return {};
  }

  // The last in-slice axis (size s) and a tail of exactly u elements become
  // one tail axis of s x u, the in-slice axis outer.
  npu_utils::Result<void> merge_fragmented_axes() {
    const std::uint64_t u = shape.tail_volume();
    TRY(cut_last_axis(u));
    TRY(realign(u));
    if (shape.in_slice_shape().empty() || shape.tail_shape().empty()) {
      return npu_utils::fail("a fragmented axis needs an in-slice axis and a tail axis");
    }
    std::vector<AxisTagSize> in_slice = shape.in_slice_shape();
    std::vector<AxisTagSize> tail = shape.tail_shape();
    const AxisTagSize outer = in_slice.back();
    in_slice.pop_back();
    const auto tag = AxisTag::try_merge(outer.tag, tail.back().tag);
    if (!tag) {
      return npu_utils::fail("the axis tags {} and {} do not merge", npu_utils::debug(outer.tag),
                             npu_utils::debug(tail.back().tag));
    }
    tail.back() = AxisTagSize{*tag, outer.size * tail.back().size};
    shape = BufferShape(shape.partitioning_shape(), std::move(in_slice), std::move(tail), u);
    view = buffer_element_layout(shape);
    return {};
  }

  npu_utils::Result<void> swap_into(const BufferShape& output) {
    if (output.in_slice_shape().empty()) {
      return npu_utils::fail("the transpose engine's output shape has no in-slice axis");
    }
    TRY(cut_last_axis(output.in_slice_shape().back().size));
    TRY(swap_last_axes());
    return realign(output.tail_shape_alignment());
  }
};

// The tensor of `input` laid out by `shape`, 4-bit values one per byte.
npu_utils::Result<Tensor> unpacked_input(const BufferShape& shape, const ElementType& type,
                                         const Buffer& input) {
  Tensor t = TRY(Tensor::create(shape, type, input));
  if (type.kind() == ElementKind::Int4) t = TRY(Tensor::decode_int4(std::move(t)));
  return t;
}

enum class Swap { kNone, kLastAxes, kFragmented };

npu_utils::Result<Tensor> transpose(Swap swap, const BufferShape& input_shape,
                                    const BufferShape& output_shape, const ElementType& type,
                                    const Buffer& input, bool pack_int4) {
  return guard_stops([&]() -> npu_utils::Result<Tensor> {
    if (swap != Swap::kNone && type.kind() == ElementKind::Bool) {
      return npu_utils::fail("not implemented");
    }
    Tensor t = TRY(unpacked_input(input_shape, type, input));
    if (swap != Swap::kNone) {
      Staged data(input_shape, t.buffer(), t.element_type().size());
      if (swap == Swap::kFragmented) TRY(data.merge_fragmented_axes());
      TRY(data.swap_into(output_shape));
      t = TRY(Tensor::create(std::move(data.shape), t.element_type(), std::move(data.buffer)));
    }
    if (pack_int4 || type.kind() == ElementKind::Int4) t = TRY(Tensor::encode_int4(std::move(t)));
    return t;
  });
}

}  // namespace

npu_utils::Result<Tensor> corvanta::TransposeEngine::execute(const Buffer& input) const {
  const Swap swap = option == TransposeOption::SwapLastAxes             ? Swap::kLastAxes
                    : option == TransposeOption::SwapFragmentedLastAxes ? Swap::kFragmented
                                                                        : Swap::kNone;
  return transpose(swap, input_shape, output_shape, element_type, input, true);
}

npu_utils::Result<Tensor> tamrel::TransposeEngine::execute(const Buffer& input) const {
  if (!enabled) return Tensor::create(input_shape, element_type, input);
  return transpose(Swap::kLastAxes, input_shape, output_shape, element_type, input, false);
}

}  // namespace npu_ir::tu_ops

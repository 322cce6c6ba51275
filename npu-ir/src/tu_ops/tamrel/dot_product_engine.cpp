// The first generation's dot-product engine: input and filter read as
// signed bytes less their zero points, multiplied element by element with
// the input repeated over the MAC rows, and contracted in 32 bits (wrapping)
// along the head's in-slice axes and the innermost tail axes.
#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "npu-config/src/global_config.h"
#include "npu-ir/src/tu_ops/contraction/buffer_relayout.h"
#include "npu-ir/src/tu_ops/strided_walk.h"
#include "npu-ir/src/tu_ops/tamrel/stages.h"
#include "npu-utils/src/ndarray/layout.h"

namespace npu_ir::tu_ops::tamrel {

namespace {

namespace nd = npu_utils::nd;
using npu_ir_common::AxisTag;
using npu_ir_common::AxisTagSize;
using npu_ir_common::Buffer;
using npu_ir_common::ElementKind;
using npu_ir_common::Tensor;
using npu_utils::Result;

// The count is taken from the innermost tail axis outward; a mode that is neither of these two
// contracts nothing.
std::uint64_t tail_axes_contracted(const TailContractionMode& mode) {
  if (const auto* add = std::get_if<TailContractionMode::Add>(&mode)) return add->num_axes;
  if (const auto* mx = std::get_if<TailContractionMode::Max>(&mode)) return mx->num_axes;
  return 0;
}

// The logical elements of `shape` over `bytes`, each a signed byte less
// `zero_point`, row-major over the shape's axes.
Result<std::vector<std::int32_t>> operand(const BufferShape& shape, const Buffer& bytes,
                                          std::int32_t zero_point) {
  const nd::Layout layout = buffer_element_layout(shape);
  if (!layout.check_fits(bytes.len())) return npu_utils::fail("shape range exceeds the buffer");
  // `dense` holds only the logical elements, so the copy drops any alignment padding and later
  // code can index it as a plain row-major array.
  std::vector<std::byte> dense(layout.len());
  TRY(copy_walk(WalkCopy{.width = 1}, dense, nd::Layout::row_major(layout.shape()),
                bytes.as_slice(), layout));
  std::vector<std::int32_t> out(dense.size());
  for (std::size_t i = 0; i < dense.size(); ++i) {
    // The byte is sign-extended before the subtraction: 0xFB reads as -5, and with a zero point of
    // 3 it becomes -8.
    out[i] = static_cast<std::int32_t>(static_cast<std::int8_t>(dense[i])) - zero_point;
  }
  return out;
}

// Folds `axis` of the row-major array `values` of extents `dims` away.
void contract(std::vector<std::int32_t>& values, std::vector<std::size_t>& dims, std::size_t axis,
              bool max) {
  // `outer` counts the positions before the axis and `inner` those behind it. For extents 2, 3, 4
  // and axis 1 they are 2 and 4, so o = 1, k = 2, i = 3 reads element (1 * 3 + 2) * 4 + 3 = 23 and
  // writes element 7.
  std::size_t outer = 1;
  std::size_t inner = 1;
  for (std::size_t i = 0; i < axis; ++i) outer *= dims[i];
  for (std::size_t i = axis + 1; i < dims.size(); ++i) inner *= dims[i];
  const std::size_t n = dims[axis];
  std::vector<std::int32_t> out(outer * inner);
  for (std::size_t o = 0; o < outer; ++o) {
    for (std::size_t i = 0; i < inner; ++i) {
      // The sum is unsigned because it may wrap; overflow of a signed sum would be undefined. Over
      // an axis of extent 0 it stays 0, while `best` would stay at the lowest int32.
      std::uint32_t sum = 0;
      std::int32_t best = std::numeric_limits<std::int32_t>::min();
      for (std::size_t k = 0; k < n; ++k) {
        const std::int32_t v = values[(o * n + k) * inner + i];
        sum += static_cast<std::uint32_t>(v);
        best = std::max(best, v);
      }
      out[o * inner + i] = max ? best : static_cast<std::int32_t>(sum);
    }
  }
  // Values and extents change together, so the caller can fold the next axis straight away with
  // the same pair.
  values = std::move(out);
  dims.erase(dims.begin() + static_cast<std::ptrdiff_t>(axis));
}

}  // namespace

// The indices count in-slice axes from 0, without the partitioning axes. Alternative 2 folds the
// input's last in-slice axis, not the MAC rows that `filter_shape` appends behind it; its 0 for an
// input without in-slice axes is a placeholder that `output_shape` refuses.
std::vector<std::uint64_t> DotProductEngine::head_contraction_axes() const {
  if (const auto* add = std::get_if<HeadContractionMode::Add>(&head_contraction_mode)) {
    return add->axes;
  }
  if (head_contraction_mode.index() == 2) {
    const std::size_t ns = input_shape.in_slice_shape().size();
    return {ns == 0 ? 0 : ns - 1};
  }
  return {};
}

// With more than one MAC row the filter gets one more in-slice axis, placed last and so directly
// before the tail. `execute` relies on that position when it repeats the input.
BufferShape DotProductEngine::filter_shape() const {
  if (mac_rows <= 1) return input_shape;
  auto in_slice = input_shape.in_slice_shape();
  in_slice.push_back(AxisTagSize{AxisTag::label("mac_rows"), mac_rows});
  return BufferShape(input_shape.partitioning_shape(), std::move(in_slice),
                     input_shape.tail_shape(), input_shape.tail_shape_alignment());
}

Result<BufferShape> DotProductEngine::output_shape() const {
  const auto& config = npu_config::global_config();
  if (config.gat_data_width == 0) return npu_utils::fail("dot-product engine: gat_data_width is 0");
  // Starting from the filter's in-slice axes keeps the MAC rows in the output.
  auto in_slice = filter_shape().in_slice_shape();
  if (head_contraction_mode.index() == 2 && input_shape.in_slice_shape().empty()) {
    return npu_utils::fail("dot-product engine: a head maximum without in-slice axes");
  }
  const auto head = head_contraction_axes();
  // Going backwards keeps the indices still to come valid when the list is ascending: for axes 0
  // and 2, erasing 2 first leaves 0 where it was.
  for (std::size_t i = head.size(); i-- > 0;) {
    if (head[i] >= in_slice.size()) {
      return npu_utils::fail("dot-product engine: head axis {} of {} in-slice axes", head[i],
                             in_slice.size());
    }
    in_slice.erase(in_slice.begin() + static_cast<std::ptrdiff_t>(head[i]));
  }
  auto tail = input_shape.tail_shape();
  const std::uint64_t k_tail = tail_axes_contracted(tail_contraction_mode);
  if (k_tail <= tail.size()) tail.resize(tail.size() - k_tail);
  std::uint64_t k = 0;
  if (k_tail > 0) {
    const auto axes = input_shape.axes();
    // `k` becomes the number of times 2 divides the contracted volume. Contracted axes of 8 and 4
    // give 32 and k = 5, or 6 for DoubleInt4, which counts two per element; a volume of 12 gives
    // 2.
    std::uint64_t v = input_element_type.kind() == ElementKind::DoubleInt4 ? 2 : 1;
    for (std::size_t i = 0; i < std::min<std::uint64_t>(k_tail, axes.size()); ++i) {
      v *= axes[axes.size() - 1 - i].size;
    }
    k = v == 0 ? 64 : static_cast<std::uint64_t>(std::countr_zero(v));
  }
  const std::uint64_t g = config.gat_data_width;
  // A shift by 64 or more is undefined for a 64-bit value, so that case is set to 0 directly.
  const std::uint64_t shifted = k >= 64 ? 0 : std::uint64_t{config.mac_width} >> k;
  // The alignment is rounded up to a multiple of `gat_data_width`: a shifted width of 8 with a
  // data width of 32 gives (8 + 31) / 32 * 32 = 32.
  BufferShape out(input_shape.partitioning_shape(), std::move(in_slice), std::move(tail),
                  (shifted + g - 1) / g * g);
  if (auto checked = out.check_partitioning_volume(); !checked) {
    return std::unexpected(
        npu_utils::Error(npu_ir_common::to_string(out), std::move(checked.error())));
  }
  return out;
}

Result<Tensor> DotProductEngine::execute(const Buffer& input, const Buffer& filter) const {
  return guard_stops([&]() -> Result<Tensor> {
    // This comes first because it also validates the head axes, which index `dims` unchecked
    // further down.
    BufferShape shape = TRY(output_shape());
    const auto zero_point = [](const ElementType& t) {
      return t.is_quantized() ? t.zero_point() : 0;
    };
    const std::vector<std::int32_t> x =
        TRY(operand(input_shape, input, zero_point(input_element_type)));
    const BufferShape fshape = filter_shape();
    std::vector<std::int32_t> values =
        TRY(operand(fshape, filter, zero_point(filter_element_type)));
    // Products: the input repeated over the MAC rows, whose axis lies
    // between the in-slice and the tail axes.
    std::vector<std::size_t> dims;
    for (const auto& a : fshape.axes()) dims.push_back(a.size);
    std::size_t rows = mac_rows > 1 ? mac_rows : 1;
    const std::size_t tail = input_shape.tail_volume();
    for (std::size_t e = 0; e < values.size(); ++e) {
      // Dividing by `rows * tail` discards the MAC row, so each row meets the same input elements.
      // With 2 rows and a tail of 4, filter element 13 has outer 1 and t 1 and takes input element
      // 5, as does filter element 9. An empty tail leaves `values` empty, so the divisions are not
      // reached.
      const std::size_t outer = e / (rows * tail);
      const std::size_t t = e % tail;
      // The product is formed unsigned so that it wraps in 32 bits instead of overflowing a signed
      // type.
      values[e] = static_cast<std::int32_t>(static_cast<std::uint32_t>(values[e]) *
                                            static_cast<std::uint32_t>(x[outer * tail + t]));
    }
    const std::size_t np = input_shape.partitioning_shape().size();
    const bool head_max = head_contraction_mode.index() == 2;
    const auto head = head_contraction_axes();
    // `dims` starts with the partitioning axes, hence the shift by `np`. The order is backwards as
    // in `output_shape`, because `contract` erases the axis it folds.
    for (std::size_t i = head.size(); i-- > 0;) {
      if (head_max && dims[np + head[i]] == 0) {
        return npu_utils::fail("dot-product engine: a maximum over an empty axis");
      }
      contract(values, dims, np + head[i], head_max);
    }
    const std::uint64_t k_tail = tail_axes_contracted(tail_contraction_mode);
    const std::size_t tail_axes = input_shape.tail_shape().size();
    // (More axes than the tail has leave it whole, as the output shape does.)
    for (std::uint64_t i = 0; k_tail <= tail_axes && i < k_tail; ++i) {
      contract(values, dims, dims.size() - 1, false);
    }
    // The array into the output layout; padding slots stay zero.
    auto out = TRY(Buffer::alloc(TRY(buffer_bytes(shape, 4))));
    TRY(copy_walk(WalkCopy{.width = 4}, out.as_mut_slice(), buffer_element_layout(shape),
                  std::as_bytes(std::span<const std::int32_t>(values)),
                  nd::Layout::row_major(dims)));
    // The zero points were already subtracted from both operands, so the result is plain int32
    // with scale 1. `shape` is moved only here, after the buffer size and the copy have used it.
    return Tensor::create(std::move(shape), *ElementType::int32_from_scale(1.0), std::move(out));
  });
}

}  // namespace npu_ir::tu_ops::tamrel

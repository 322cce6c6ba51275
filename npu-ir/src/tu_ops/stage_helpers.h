// Small list and stream computations the tensor-unit and vector-engine stage
// models share: sizes of chosen axes, positions a list does not name, the
// conversion of 32-bit stage words into rows of an output element type, axis
// filters, element-wise streams and the accumulation steps.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "npu-ir-common/src/axis/axis_selector.h"
#include "npu-ir-common/src/axis/axis_tag.h"
#include "npu-ir-common/src/axis/axis_tag_size.h"
#include "npu-ir-common/src/element_type.h"
#include "npu-ir-common/src/shape/buffer_shape.h"
#include "npu-ir-common/src/shape/strided_shape.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-utils/src/error.h"

namespace npu_ir::tu_ops {

// A tensor of `shape` and `type` holding the elements of `array`, converted
// or quantised to the type by Tensor::assign_array, whose error it returns.
template <typename T>
[[nodiscard]] npu_utils::Result<npu_ir_common::Tensor> tensor_from_array(
    npu_ir_common::TensorShape shape, npu_ir_common::ElementType type,
    const npu_utils::nd::Array<T>& array) {
  auto tensor = npu_ir_common::Tensor::without_buffer(std::move(shape), std::move(type));
  TRY(tensor.assign_array(array));
  return tensor;
}

// ---- sizes and positions ----

// The size of the partitioning axis at each position, in order; a position
// past the partitioning axes is an error.
[[nodiscard]] npu_utils::Result<std::vector<std::uint64_t>> partition_sizes_at(
    const npu_ir_common::BufferShape& shape, std::span<const std::uint64_t> positions);
// The sizes of the partitioning, in-slice and tail axes, in that order.
std::vector<std::uint64_t> buffer_shape_sizes(const npu_ir_common::BufferShape& shape);
// The partitioning and in-slice sizes of `shape`, then the sizes of `tail`.
std::vector<std::uint64_t> dot_product_output_sizes(
    const npu_ir_common::BufferShape& shape, std::span<const npu_ir_common::AxisTagSize> tail);
// The sizes of nested levels from cumulative counts c0 .. c(m-1) and a
// total: c0 / first_divisor, c1 / c0, ..., total / c(m-1), innermost first,
// each rounded down; with no counts, total / first_divisor. The divisor and
// every count must not be 0.
std::vector<std::uint64_t> level_sizes(std::span<const std::uint64_t> counts, std::uint64_t total,
                                       std::uint64_t first_divisor);
// The positions start .. end - 1, ascending, that `listed` does not hold.
std::vector<std::uint64_t> unlisted_positions(std::uint64_t start, std::uint64_t end,
                                              std::span<const std::uint64_t> listed);
// Each entry whose tag has the label of `tag` (strides aside; `None`
// matches nothing), with its position in the whole list.
std::vector<std::pair<std::size_t, npu_ir_common::AxisTagSize>> matching_axes(
    std::span<const npu_ir_common::AxisTagSize> axes, const npu_ir_common::AxisTag& tag);

// The neighbouring pairs (outer, inner) of `axes` from the first entry whose
// stride is no multiple of `alignment` (a zero or negative multiple counts as
// one) to the end: with strides [64, 16, 3, 1] and alignment 4, the one pair
// (3, 1). Only the leading run is skipped; lazy, and it allocates nothing.
// An alignment of 0 is a broken invariant of the caller.
class UnalignedAxisPairs {
 public:
  using Axis = npu_ir_common::AxisTagSizeStride;
  struct Pair {
    const Axis& outer;
    const Axis& inner;
  };
  class iterator {
   public:
    using value_type = Pair;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    explicit iterator(const Axis* outer) : outer_(outer) {}
    Pair operator*() const { return {outer_[0], outer_[1]}; }
    iterator& operator++() {
      ++outer_;
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++outer_;
      return before;
    }
    friend bool operator==(const iterator&, const iterator&) = default;

   private:
    const Axis* outer_ = nullptr;
  };

  UnalignedAxisPairs(std::span<const Axis> axes, std::uint64_t alignment);
  iterator begin() const { return iterator(first_); }
  iterator end() const { return iterator(last_); }

 private:
  const Axis* first_ = nullptr;  // outer entry of the first pair
  const Axis* last_ = nullptr;   // the innermost entry: no pair starts there
};

// The pairs of UnalignedAxisPairs for a list of axes.
inline UnalignedAxisPairs unaligned_axis_pairs(
    std::span<const npu_ir_common::AxisTagSizeStride> axes, std::uint64_t alignment) {
  return UnalignedAxisPairs(axes, alignment);
}

// ---- values ----

// The values passed through the device's float canonicalisation (subnormals
// to signed zero, NaNs to the canonical NaN on the second generation).
std::vector<float> canonicalized_group_values(std::span<const float> group);
// Each byte read as an e4m3 float.
std::vector<float> f8_e4_bytes_to_f32(std::span<const std::uint8_t> bytes);

// The stage words converted into `output` elements as a padded group
// stream: slices of `slice_len` words, each cut into rows of `row_len`
// words (the last row of a slice possibly shorter), each row followed by
// zeros up to `width` elements: the output's bytes (Int4: one value per
// byte). Int8, Int16 and Int4 keep the low bits of i32 words; Bfloat16,
// Float16 and the 8-bit floats narrow f32 words. Other types, a zero slice
// or row length and rows longer than `width` are errors.
[[nodiscard]] npu_utils::Result<std::vector<std::byte>> cast_and_pad_chunks(
    const npu_ir_common::ElementType& output, std::span<const std::uint32_t> words,
    std::size_t slice_len, std::size_t row_len, std::size_t width);

// The padded group stream, appended to `out`: `input` cut into slices of
// `slice_length` (the last one shorter), each slice into groups of
// `group_length` starting afresh (a group never spans two slices); every
// group's elements converted in order, then `fill_count(group size)` copies
// of `fill`. Nothing is written for a zero slice or group length.
template <typename In, typename Out, typename Convert, typename FillCount>
void collect_padded_groups(std::span<const In> input, std::size_t slice_length,
                           std::size_t group_length, Convert&& convert, const Out& fill,
                           FillCount&& fill_count, std::vector<Out>& out) {
  if (slice_length == 0 || group_length == 0) return;
  for (std::size_t slice = 0; slice < input.size();) {
    const std::size_t slice_end = slice + std::min(slice_length, input.size() - slice);
    for (std::size_t at = slice; at < slice_end;) {
      const std::size_t n = std::min(group_length, slice_end - at);
      const auto group = input.subspan(at, n);
      if constexpr (std::is_same_v<std::decay_t<Convert>, std::identity>) {
        out.insert(out.end(), group.begin(), group.end());
      } else {
        for (const In& x : group) out.push_back(convert(x));
      }
      out.insert(out.end(), fill_count(n), fill);
      at += n;
    }
    slice = slice_end;
  }
}

// `entries` cut into rows of `row_len` (the last one shorter), each row
// followed by `pad_count` copies of `pad`, appended to `out`: the padded
// group stream of one slice with a fixed fill.
template <typename T>
void pad_chunks_with_entry(std::span<const T> entries, std::size_t row_len, const T& pad,
                           std::size_t pad_count, std::vector<T>& out) {
  collect_padded_groups(
      entries, entries.size(), row_len, std::identity{}, pad,
      [pad_count](std::size_t) { return pad_count; }, out);
}

// The first `keep` entries of every whole row of `row_len`, appended to
// `out`; a trailing partial row gives nothing. `keep` above `row_len` is an
// error.
template <typename T>
npu_utils::Result<void> keep_row_prefix(std::span<const T> entries, std::size_t row_len,
                                        std::size_t keep, std::vector<T>& out) {
  if (keep > row_len) {
    return npu_utils::fail("cannot keep {} of rows of {} entries", keep, row_len);
  }
  for (std::size_t at = 0; row_len != 0 && entries.size() - at >= row_len; at += row_len) {
    out.insert(out.end(), entries.begin() + static_cast<std::ptrdiff_t>(at),
               entries.begin() + static_cast<std::ptrdiff_t>(at + keep));
  }
  return {};
}
template <typename T>
npu_utils::Result<std::vector<T>> keep_row_prefix(std::span<const T> entries, std::size_t row_len,
                                                  std::size_t keep) {
  std::vector<T> out;
  TRY(keep_row_prefix(entries, row_len, keep, out));
  return out;
}

// ---- axis filters ----

// Removes the selectors of the "interleave" label (a LabelStride tag of that
// label stays).
void remove_interleave_tags(std::vector<npu_ir_common::AxisSelector>& selectors);
// Removes the entries at the given positions (as the list was); positions
// past the end remove nothing.
void remove_axes_at_positions(std::vector<npu_ir_common::AxisTagSize>& axes,
                              std::span<const std::uint64_t> positions);
// Removes every entry whose tag equals one of `tags`.
void remove_axes_with_tags(std::vector<npu_ir_common::AxisTagSize>& axes,
                           std::span<const npu_ir_common::AxisTag> tags);
// The selectors naming an axis of `shape` at position `n` or later; one that
// names no axis is an error.
[[nodiscard]] npu_utils::Result<std::vector<npu_ir_common::AxisSelector>> keep_axes_from_position(
    std::vector<npu_ir_common::AxisSelector> selectors, const npu_ir_common::StridedShape& shape,
    std::size_t n);

// ---- streams and accumulation ----

// Element-wise, as long as the shorter input. The forms given `out` append
// the results to it, so a caller pairing runs of two streams allocates once.
std::vector<float> add_streams_f32(std::span<const float> a, std::span<const float> b);
std::vector<float> mul_streams_f32(std::span<const float> a, std::span<const float> b);
void add_streams_f32(std::span<const float> a, std::span<const float> b, std::vector<float>& out);
void mul_streams_f32(std::span<const float> a, std::span<const float> b, std::vector<float>& out);
// (a + b) x c + d, wrapping in 32 bits, as long as the shortest input; the
// storage of `a` holds the result.
std::vector<std::int32_t> fused_add_mul_add_i32(std::vector<std::int32_t> a,
                                                std::span<const std::int32_t> b,
                                                std::span<const std::int32_t> c,
                                                std::span<const std::int32_t> d);
// a + b through the device's float canonicalisation.
float accumulate_f32(float a, float b);
// a + b, wrapping.
std::int32_t accumulate_i32(std::int32_t a, std::int32_t b);

}  // namespace npu_ir::tu_ops

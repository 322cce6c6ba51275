// The slice walk and join of the lowered window operators. The batches,
// and the slices of each, run on the data-parallel pool: each slice is
// copied once into an owned array, and each result is copied once more,
// into its block of the output by its own task where it makes one whole
// block, else by the join after the loop.
#include "npu-executor-common/src/operator/calculate/convolution/lowered_slices.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <ranges>
#include <span>
#include <utility>
#include <vector>

#include "npu-ir-common/src/buffer/buffer.h"
#include "npu-ir-common/src/lowering/lowering_support.h"
#include "npu-ir-common/src/shape/labeled_shape.h"
#include "npu-ir-common/src/shape/tensor_shape.h"
#include "npu-utils/src/ndarray/copy_kernels.h"
#include "npu-utils/src/ndarray/transpose_kernels.h"
#include "npu-utils/src/numbers/bf16.h"
#include "npu-utils/src/parallel/parallel_for_each.h"

namespace npu_executor {

using npu_ir_common::Axis;
using npu_ir_common::ElementType;
using npu_ir_common::LoweredActivationShape;
using npu_ir_common::Tensor;
using npu_ir_common::TensorShape;
using npu_utils::Result;
namespace nd = npu_utils::nd;

Result<void> check_lowered_window_layout(const LoweredActivationShape& s) {
  TRY(s.check_record());
  const auto& map = s.axis_size_map();
  const std::size_t ndim = map.len();
  const std::size_t partitions = s.partition_ndim();
  if (partitions < 2 || map.axis_at(0) != Axis::Batch || !map.contains(Axis::HeightOuter) ||
      !map.contains(Axis::ChannelOuter))
    return npu_utils::fail(
        "a lowered window operator needs the batch first, then the slices, and HeightOuter and "
        "ChannelOuter among the partitions, not {}",
        to_string(s));
  const npu_ir_common::AxisSet in_slice = s.in_slice_axes();
  const bool hwc = ndim - partitions == 3 && in_slice.contains(Axis::Height) &&
                   in_slice.contains(Axis::Width) && in_slice.contains(Axis::Channel);
  if (!hwc)
    return npu_utils::fail(
        "a lowered window operator needs Height, Width and Channel in a slice, "
        "not {}",
        to_string(s));
  return {};
}

namespace {

// Where the walk finds its axes in the input's aligned view: the batch
// first, the slices second, the outer channels between them and the
// in-slice axes, then Height, Width and Channel in some order.
struct SliceAxes {
  std::vector<std::size_t> order;  // H, W, outer channels..., C of one slice
  std::size_t outer = 1;           // G x P
  std::uint64_t h = 0, w = 0, c = 0;
  std::uint64_t last = 0;  // the last axis's size without alignment
};

Result<SliceAxes> slice_axes(const LoweredActivationShape& s) {
  TRY(check_lowered_window_layout(s));
  const auto& map = s.axis_size_map();
  const std::size_t ndim = map.len();
  const std::size_t partitions = s.partition_ndim();
  SliceAxes a;
  std::size_t hp = 0, wp = 0, cp = 0;
  for (std::size_t i = partitions; i < ndim; ++i) {
    // Positions within one slice: the leading batch and slice axes are gone.
    const std::size_t at = i - 2;
    switch (map.axis_at(i)) {
      case Axis::Height:
        hp = at;
        break;
      case Axis::Width:
        wp = at;
        break;
      case Axis::Channel:
        cp = at;
        break;
      default:
        break;
    }
  }
  a.order = {hp, wp};
  for (std::size_t i = 2; i < partitions; ++i) {
    a.order.push_back(i - 2);
    a.outer *= map.size_at(i);
  }
  a.order.push_back(cp);
  a.h = s.slice_height();
  a.w = s.slice_width();
  a.c = s.slice_channel();
  a.last = s.last_axis_size();
  return a;
}

// Between a slice laid out [co][h][c][wa] (each partition's rows of width
// innermost) and the same slice [h][w][co x c] (channels innermost). Done
// row by row through a [co x c][wa] staging block, which makes one square
// transpose of all the slice's channels: transposing each partition's few
// channels alone left the register blocks unused below 16 bytes of them.
template <typename T>
struct RowTranspose {
  std::size_t co = 0, h = 0, c = 0, w = 0, wa = 0;
  T* staging = nullptr;  // [co x c][wa]

  std::size_t channels() const { return co * c; }

  // Row y of `from` ([co][h][c][wa]) into row y of `to` ([h][width][co x c])
  // at column `left`.
  void to_channels_inner(const T* from, std::size_t y, T* to, std::size_t width, std::size_t left) {
    const std::size_t run = c * wa;
    for (std::size_t p = 0; p < co; ++p)
      std::memcpy(staging + p * run, from + (p * h + y) * run, run * sizeof(T));
    npu_utils::nd::transpose_copy(
        {sizeof(T), w, channels(),
         reinterpret_cast<std::byte*>(to + (y * width + left) * channels()),
         static_cast<std::ptrdiff_t>(channels() * sizeof(T)),
         reinterpret_cast<const std::byte*>(staging), static_cast<std::ptrdiff_t>(wa * sizeof(T))});
  }

  // Row y of `from` ([h][w][co x c]) into row y of `to` ([co][h][c][wa]);
  // the staging block's columns from w on hold the alignment pad.
  void to_width_inner(const T* from, std::size_t y, T* to) {
    npu_utils::nd::transpose_copy({sizeof(T), channels(), w, reinterpret_cast<std::byte*>(staging),
                                   static_cast<std::ptrdiff_t>(wa * sizeof(T)),
                                   reinterpret_cast<const std::byte*>(from + y * w * channels()),
                                   static_cast<std::ptrdiff_t>(channels() * sizeof(T))});
    const std::size_t run = c * wa;
    for (std::size_t p = 0; p < co; ++p)
      std::memcpy(to + (p * h + y) * run, staging + p * run, run * sizeof(T));
  }
};

// This thread's staging block of at least `n` elements, reused by every
// slice it copies: nothing that runs while a block is in use starts a
// parallel loop, so no other slice's copy can take it over meanwhile.
template <typename T>
T* staging_block(std::size_t n) {
  static thread_local std::vector<T> block;
  if (block.size() < n) block.resize(n);
  return block.data();
}

// The output written by the slices' own tasks: for a target of N, Ho, Co,
// H, C, W (three partitions, so its buffer is the row-major array of N x
// Ho x Co x H x C x aligned W) whose HeightOuter blocks are the slices,
// a slice whose result is a whole block lays it out there, alignment slots
// holding the type's pad value as the lowering writes them. That copy
// would otherwise run on one thread after the loop.
template <typename T>
struct BlockOutput {
  bool usable = false;
  npu_ir_common::Buffer buffer;
  T* data = nullptr;
  T pad{};
  std::size_t co = 0, h = 0, c = 0, w = 0, wa = 0;
  std::size_t block = 0;  // elements of one (batch, HeightOuter) block

  // Writes `r` into block `index` when it is [h, w, co x c]; false if not.
  bool place(std::size_t index, const nd::Array<T>& r) const {
    if (!usable || r.ndim() != 3 || r.shape()[0] != h || r.shape()[1] != w ||
        r.shape()[2] != co * c || !r.is_standard_layout())
      return false;
    T* to = data + index * block;
    if (co * c * sizeof(T) >= 16 && npu_utils::nd::has_blocked_transpose(sizeof(T))) {
      T* const staging = staging_block<T>(co * c * wa);
      std::fill_n(staging, co * c * wa, pad);
      RowTranspose<T> rows{co, h, c, w, wa, staging};
      for (std::size_t y = 0; y < h; ++y) rows.to_width_inner(r.data(), y, to);
      return true;
    }
    std::fill_n(to, block, pad);
    const std::array<std::size_t, 4> sizes{h, w, co, c};
    const auto step = [](std::size_t v) { return static_cast<std::ptrdiff_t>(v); };
    const std::array<std::ptrdiff_t, 4> steps{step(c * wa), 1, step(h * c * wa), step(wa)};
    nd::copy_elements(sizeof(T), reinterpret_cast<std::byte*>(to),
                      nd::Layout::strided(sizes, steps, 0),
                      reinterpret_cast<const std::byte*>(r.data()), nd::Layout::row_major(sizes));
    return true;
  }
};

template <typename T>
Result<BlockOutput<T>> block_output(const LoweredActivationShape& target,
                                    const ElementType& element_type, std::size_t batches,
                                    std::size_t per_batch) {
  BlockOutput<T> out;
  if (!target.is_n_ho_co_h_c_w() || target.partition_ndim() != 3 ||
      target.slice_batch() != batches || target.second_axis_size() != per_batch)
    return out;
  out.co = target.last_partition_size();
  out.h = target.slice_height();
  out.c = target.slice_channel();
  out.w = target.slice_width();
  out.wa = target.aligned_width();
  const std::optional<std::uint64_t> bytes =
      TensorShape(target).checked_size_in_bytes(element_type);
  std::uint64_t elements = 0;
  if (!bytes || __builtin_mul_overflow(out.co * out.h, out.c * out.wa, &out.block) ||
      __builtin_mul_overflow(out.block, batches * per_batch, &elements) ||
      elements * sizeof(T) != *bytes)
    return out;
  const npu_ir_common::lowering::PadBytes pad =
      TRY(npu_ir_common::lowering::pad_bytes(element_type));
  if (pad.width != sizeof(T)) return out;
  std::memcpy(&out.pad, pad.data(), sizeof(T));
  out.buffer = TRY(npu_ir_common::Buffer::alloc_for_overwrite(*bytes));
  out.data = reinterpret_cast<T*>(out.buffer.as_mut_slice().data());
  out.usable = true;
  return out;
}

}  // namespace

template <typename T>
Result<Tensor> map_lowered_activation_slices(const Tensor& input, const ElementType& element_type,
                                             const LoweredActivationShape& target,
                                             const SliceFunction<T>& slice,
                                             const WidthPadding<T>& padding) {
  if (!input.shape().is_lowered_activation())
    return npu_utils::fail("tensor({}) should be a lowered activation.", to_string(input.shape()));
  const LoweredActivationShape& shape = *TRY(input.shape().as_lowered_activation());
  const SliceAxes axes = TRY(slice_axes(shape));
  const nd::View<T> view = TRY(input.aligned_view<T>());
  if (view.ndim() != shape.axis_size_map().len())
    return npu_utils::fail("a lowered view of {} axes for {}", view.ndim(), to_string(shape));
  const std::size_t batches = view.shape()[0];
  const std::size_t per_batch = view.shape()[1];
  const std::size_t last = view.ndim() - 1;
  std::uint64_t width = 0;
  if (__builtin_add_overflow(axes.w, padding.left, &width) ||
      __builtin_add_overflow(width, padding.right, &width))
    return npu_utils::fail("horizontal padding ({}, {}) overflows the slice width", padding.left,
                           padding.right);
  const bool padded = padding.left != 0 || padding.right != 0;
  // One slot per slice, written only by that slice's task.
  std::vector<std::vector<nd::Array<T>>> results(batches, std::vector<nd::Array<T>>(per_batch));
  BlockOutput<T> blocks = TRY(block_output<T>(target, element_type, batches, per_batch));
  std::vector<std::uint8_t> placed(batches * per_batch, 0);
  // Slices of N, Ho, Co, H, C, W in one row-major buffer go channels
  // innermost through the row transpose when their channels fill its blocks.
  const bool rows_in =
      shape.is_n_ho_co_h_c_w() && shape.partition_ndim() == 3 && view.is_standard_layout() &&
      view.shape()[2] == axes.outer && view.shape()[3] == axes.h && view.shape()[4] == axes.c &&
      view.shape()[5] >= axes.w && axes.last == axes.w && axes.outer * axes.c * sizeof(T) >= 16 &&
      npu_utils::nd::has_blocked_transpose(sizeof(T));
  const auto run_slice = [&](std::size_t n, std::size_t s) -> Result<void> {
    // The slice as a view of [H, W, outer channels..., C], built only for
    // the general copies. The alignment padding of the last axis never
    // reaches the slice.
    const auto slice_view = [&] {
      return view.index_axis(0, n)
          .index_axis(0, s)
          .slice_axis(last - 2, nd::SliceRange{0, static_cast<std::int64_t>(axes.last), 1})
          .permuted_axes(axes.order);
    };
    const std::array<std::size_t, 3> sizes{axes.h, width, axes.outer * axes.c};
    nd::Array<T> hwc;
    if (rows_in) {
      hwc = nd::Array<T>::full(sizes, padding.fill);
      RowTranspose<T> rows{
          axes.outer, axes.h,          axes.c,
          axes.w,     view.shape()[5], staging_block<T>(axes.outer * axes.c * view.shape()[5])};
      const std::size_t slice_len = axes.outer * axes.h * axes.c * view.shape()[5];
      const T* from = view.storage_base() + view.offset() +
                      static_cast<std::ptrdiff_t>((n * per_batch + s) * slice_len);
      T* to = hwc.view_mut().storage_base();
      for (std::size_t y = 0; y < axes.h; ++y)
        rows.to_channels_inner(from, y, to, width, padding.left);
    } else if (padded) {
      // Copied once, into the columns between the padding.
      hwc = nd::Array<T>::full(sizes, padding.fill);
      const nd::View<T> one = slice_view();
      // The columns between the padding, the channels split as the
      // slice's outer and inner channel axes.
      const std::span<const std::size_t> from = one.shape();
      std::vector<std::ptrdiff_t> steps(from.size());
      std::ptrdiff_t step = 1;
      for (std::size_t i = from.size(); i-- > 2;) {
        steps[i] = step;
        step *= static_cast<std::ptrdiff_t>(from[i]);
      }
      steps[1] = step;
      steps[0] = step * static_cast<std::ptrdiff_t>(width);
      const nd::Layout middle =
          nd::Layout::strided(from, steps, static_cast<std::ptrdiff_t>(padding.left) * step);
      nd::copy_elements(sizeof(T), reinterpret_cast<std::byte*>(hwc.view_mut().storage_base()),
                        middle, reinterpret_cast<const std::byte*>(one.storage_base()),
                        one.layout());
    } else {
      hwc = nd::Array<T>::adopt(sizes, std::move(slice_view().to_owned()).into_storage());
    }
    results[n][s] = TRY(slice(n * per_batch + s, std::move(hwc)));
    placed[n * per_batch + s] = blocks.place(n * per_batch + s, results[n][s]) ? 1 : 0;
    return {};
  };
  TRY(npu_utils::parallel_try_for_each(
      std::views::iota(std::size_t{0}, batches), [&](std::size_t n) -> Result<void> {
        return npu_utils::parallel_try_for_each(
            std::views::iota(std::size_t{0}, per_batch),
            [&](std::size_t s) -> Result<void> { return run_slice(n, s); });
      }));
  if (blocks.usable && std::ranges::all_of(placed, [](std::uint8_t p) { return p != 0; }))
    return Tensor::create(TensorShape(target), element_type, std::move(blocks.buffer));
  return lowered_activation_from_slices<T>(std::move(results), element_type, target);
}

template <typename T>
Result<Tensor> lowered_activation_from_slices(std::vector<std::vector<nd::Array<T>>> slices,
                                              const ElementType& element_type,
                                              const LoweredActivationShape& target) {
  TRY(check_lowered_window_layout(target));
  std::size_t height = 0, width = 0, channels = 0;
  bool first = true;
  std::vector<T> values;
  for (const auto& batch : slices) {
    for (const nd::Array<T>& r : batch) {
      if (r.ndim() != 3) return npu_utils::fail("a slice result of {} axes, not 3", r.ndim());
      if (first) {
        width = r.shape()[1], channels = r.shape()[2], first = false;
      } else if (r.shape()[1] != width || r.shape()[2] != channels) {
        return npu_utils::fail("slice results of {}x{} and {}x{} (width x channels) do not join",
                               width, channels, r.shape()[1], r.shape()[2]);
      }
      height += r.shape()[0];
      values.insert(values.end(), r.begin(), r.end());
    }
  }
  const std::size_t batches = slices.size();
  if (batches == 0 || height % batches != 0)
    return npu_utils::fail("{} slice rows do not split into {} batches", height, batches);
  Tensor joined = TRY(Tensor::create(
      npu_ir_common::LabeledShape::from_nhwc_array({batches, height / batches, width, channels}),
      element_type, npu_ir_common::Buffer::from_vec(std::move(values))));
  // Rows or channels the slices leave out would come out as padding.
  if (height / batches != target.height() || channels != target.channel())
    return npu_utils::fail(
        "slice results of height {} and {} channels do not fill the output's {} and {}",
        height / batches, channels, target.height(), target.channel());
  TRY(joined.lower_activation(target));
  const LoweredActivationShape& laid = *TRY(joined.shape().as_lowered_activation());
  if (laid == target) return joined;
  TRY(joined.relower_activation(TensorShape(target)));
  return joined;
}

#define OSKAVEL_LOWERED_SLICES(T)                                                                \
  template Result<Tensor> map_lowered_activation_slices<T>(                                      \
      const Tensor&, const ElementType&, const LoweredActivationShape&, const SliceFunction<T>&, \
      const WidthPadding<T>&);                                                                   \
  template Result<Tensor> lowered_activation_from_slices<T>(                                     \
      std::vector<std::vector<nd::Array<T>>>, const ElementType&, const LoweredActivationShape&);
OSKAVEL_LOWERED_SLICES(float)
OSKAVEL_LOWERED_SLICES(npu_utils::bf16)
OSKAVEL_LOWERED_SLICES(std::int8_t)
OSKAVEL_LOWERED_SLICES(std::uint8_t)
#undef OSKAVEL_LOWERED_SLICES

}  // namespace npu_executor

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

// Elements of an array by their bytes: the storage's first element and the
// layout over it (in elements).
struct SliceElements {
  const std::byte* base = nullptr;
  const nd::Layout* layout = nullptr;
};

// What the walk needs of the slice function's element type, so that it is
// compiled once for every type: the arrays each slice is copied into and
// its result, held by the typed side.
class SliceArrays {
 public:
  virtual ~SliceArrays() = default;
  virtual std::size_t element_size() const = 0;
  // The input's whole aligned extent; the type must stand for the input's.
  virtual Result<SliceElements> aligned(const Tensor& input) = 0;
  // Slots for `n` slices.
  virtual void resize(std::size_t n) = 0;
  // A new row-major array of `sizes` for slice `index`, every element the
  // padding's fill value if `filled`; returns its storage.
  virtual std::byte* make(std::size_t index, std::span<const std::size_t> sizes, bool filled) = 0;
  // Runs the slice function on slice `index`'s array.
  virtual Result<void> run(std::size_t index) = 0;
  virtual SliceElements result(std::size_t index) const = 0;
};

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

// `n` elements of `size` bytes, each the value at `value`.
void fill_values(std::byte* to, std::size_t n, std::size_t size, const std::byte* value) {
  const auto fill = [&]<typename U>(U) {
    U v;
    std::memcpy(&v, value, sizeof(U));
    std::fill_n(reinterpret_cast<U*>(to), n, v);
  };
  switch (size) {
    case 1:
      std::memset(to, static_cast<int>(*value), n);
      break;
    case 2:
      fill(std::uint16_t{});
      break;
    case 4:
      fill(std::uint32_t{});
      break;
    default:
      for (std::size_t i = 0; i < n; ++i) std::memcpy(to + i * size, value, size);
  }
}

// Between a slice laid out [co][h][c][wa] (each partition's rows of width
// innermost) and the same slice [h][w][co x c] (channels innermost). Done
// row by row through a [co x c][wa] staging block, which makes one square
// transpose of all the slice's channels: transposing each partition's few
// channels alone left the register blocks unused below 16 bytes of them.
// Elements of `size` bytes: the walk is the same for every element type.
struct RowTranspose {
  std::size_t size = 1;
  std::size_t co = 0, h = 0, c = 0, w = 0, wa = 0;
  std::byte* staging = nullptr;  // [co x c][wa]

  std::size_t channels() const { return co * c; }
  std::ptrdiff_t bytes(std::size_t elements) const {
    return static_cast<std::ptrdiff_t>(elements * size);
  }

  // Row y of `from` ([co][h][c][wa]) into row y of `to` ([h][width][co x c])
  // at column `left`.
  void to_channels_inner(const std::byte* from, std::size_t y, std::byte* to, std::size_t width,
                         std::size_t left) {
    const std::size_t run = c * wa;
    for (std::size_t p = 0; p < co; ++p)
      std::memcpy(staging + bytes(p * run), from + bytes((p * h + y) * run),
                  static_cast<std::size_t>(bytes(run)));
    npu_utils::nd::transpose_copy({size, w, channels(), to + bytes((y * width + left) * channels()),
                                   bytes(channels()), staging, bytes(wa)});
  }

  // Row y of `from` ([h][w][co x c]) into row y of `to` ([co][h][c][wa]);
  // the staging block's columns from w on hold the alignment pad.
  void to_width_inner(const std::byte* from, std::size_t y, std::byte* to) {
    npu_utils::nd::transpose_copy({size, channels(), w, staging, bytes(wa),
                                   from + bytes(y * w * channels()), bytes(channels())});
    const std::size_t run = c * wa;
    for (std::size_t p = 0; p < co; ++p)
      std::memcpy(to + bytes((p * h + y) * run), staging + bytes(p * run),
                  static_cast<std::size_t>(bytes(run)));
  }
};

// This thread's staging block of at least `n` bytes, reused by every
// slice it copies: nothing that runs while a block is in use starts a
// parallel loop, so no other slice's copy can take it over meanwhile.
std::byte* staging_block(std::size_t n) {
  // Whole words: the block's rows are read and written as elements.
  static thread_local std::vector<std::uint64_t> block;
  const std::size_t words = (n + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t);
  if (block.size() < words) block.resize(words);
  return reinterpret_cast<std::byte*>(block.data());
}

// The output written by the slices' own tasks: for a target of N, Ho, Co,
// H, C, W (three partitions, so its buffer is the row-major array of N x
// Ho x Co x H x C x aligned W) whose HeightOuter blocks are the slices,
// a slice whose result is a whole block lays it out there, alignment slots
// holding the type's pad value as the lowering writes them. That copy
// would otherwise run on one thread after the loop.
struct BlockOutput {
  bool usable = false;
  std::size_t size = 1;
  npu_ir_common::Buffer buffer;
  std::byte* data = nullptr;
  std::array<std::byte, 8> pad{};
  std::size_t co = 0, h = 0, c = 0, w = 0, wa = 0;
  std::size_t block = 0;  // elements of one (batch, HeightOuter) block

  // Writes `r` into block `index` when it is [h, w, co x c]; false if not.
  bool place(std::size_t index, const SliceElements& r) const {
    const nd::Layout& l = *r.layout;
    if (!usable || l.ndim() != 3 || l.shape()[0] != h || l.shape()[1] != w ||
        l.shape()[2] != co * c || !l.is_standard_layout())
      return false;
    const std::byte* from = r.base + l.offset() * static_cast<std::ptrdiff_t>(size);
    std::byte* to = data + index * block * size;
    if (co * c * size >= 16 && npu_utils::nd::has_blocked_transpose(size)) {
      std::byte* const staging = staging_block(co * c * wa * size);
      fill_values(staging, co * c * wa, size, pad.data());
      RowTranspose rows{size, co, h, c, w, wa, staging};
      for (std::size_t y = 0; y < h; ++y) rows.to_width_inner(from, y, to);
      return true;
    }
    fill_values(to, block, size, pad.data());
    const std::array<std::size_t, 4> sizes{h, w, co, c};
    const auto step = [](std::size_t v) { return static_cast<std::ptrdiff_t>(v); };
    const std::array<std::ptrdiff_t, 4> steps{step(c * wa), 1, step(h * c * wa), step(wa)};
    nd::copy_elements(size, to, nd::Layout::strided(sizes, steps, 0), from,
                      nd::Layout::row_major(sizes));
    return true;
  }
};

Result<BlockOutput> block_output(const LoweredActivationShape& target,
                                 const ElementType& element_type, std::size_t size,
                                 std::size_t batches, std::size_t per_batch) {
  BlockOutput out;
  out.size = size;
  if (!target.is_n_ho_co_h_c_w() || target.partition_ndim() != 3 ||
      target.slice_batch() != batches || target.second_axis_size() != per_batch ||
      size > out.pad.size())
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
      elements * size != *bytes)
    return out;
  const npu_ir_common::lowering::PadBytes pad =
      TRY(npu_ir_common::lowering::pad_bytes(element_type));
  if (pad.width != size) return out;
  std::memcpy(out.pad.data(), pad.data(), size);
  out.buffer = TRY(npu_ir_common::Buffer::alloc_for_overwrite(*bytes));
  out.data = out.buffer.as_mut_slice().data();
  out.usable = true;
  return out;
}

// Slice results [batch x slices] of [h, w, c] joined along the height,
// batch-major, into an N, H, W, C tensor laid out in `target`.
Result<Tensor> join_slices(std::span<const SliceElements> slices, std::size_t batches,
                           std::size_t size, const ElementType& element_type,
                           const LoweredActivationShape& target) {
  TRY(check_lowered_window_layout(target));
  std::size_t height = 0, width = 0, channels = 0, elements = 0;
  bool first = true;
  for (const SliceElements& r : slices) {
    const nd::Layout& l = *r.layout;
    if (l.ndim() != 3) return npu_utils::fail("a slice result of {} axes, not 3", l.ndim());
    if (first) {
      width = l.shape()[1], channels = l.shape()[2], first = false;
    } else if (l.shape()[1] != width || l.shape()[2] != channels) {
      return npu_utils::fail("slice results of {}x{} and {}x{} (width x channels) do not join",
                             width, channels, l.shape()[1], l.shape()[2]);
    }
    height += l.shape()[0];
    elements += l.len();
  }
  if (batches == 0 || height % batches != 0)
    return npu_utils::fail("{} slice rows do not split into {} batches", height, batches);
  npu_ir_common::Buffer values;
  if (elements != 0) {
    values = TRY(npu_ir_common::Buffer::alloc_for_overwrite(elements * size));
    std::byte* to = values.as_mut_slice().data();
    for (const SliceElements& r : slices) {
      const nd::Layout& l = *r.layout;
      nd::copy_elements(size, to, nd::Layout::row_major(l.shape()), r.base, l);
      to += l.len() * size;
    }
  }
  Tensor joined = TRY(Tensor::create(
      npu_ir_common::LabeledShape::from_nhwc_array({batches, height / batches, width, channels}),
      element_type, std::move(values)));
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

Result<Tensor> map_slices(const Tensor& input, const ElementType& element_type,
                          const LoweredActivationShape& target, SliceArrays& arrays,
                          std::uint64_t left, std::uint64_t right) {
  if (!input.shape().is_lowered_activation())
    return npu_utils::fail("tensor({}) should be a lowered activation.", to_string(input.shape()));
  const LoweredActivationShape& shape = *TRY(input.shape().as_lowered_activation());
  const SliceAxes axes = TRY(slice_axes(shape));
  const SliceElements view = TRY(arrays.aligned(input));
  const std::size_t size = arrays.element_size();
  const nd::Layout& layout = *view.layout;
  if (layout.ndim() != shape.axis_size_map().len())
    return npu_utils::fail("a lowered view of {} axes for {}", layout.ndim(), to_string(shape));
  const std::span<const std::size_t> dims = layout.shape();
  const std::size_t batches = dims[0];
  const std::size_t per_batch = dims[1];
  const std::size_t last = layout.ndim() - 1;
  std::uint64_t width = 0;
  if (__builtin_add_overflow(axes.w, left, &width) || __builtin_add_overflow(width, right, &width))
    return npu_utils::fail("horizontal padding ({}, {}) overflows the slice width", left, right);
  const bool padded = left != 0 || right != 0;
  // One slot per slice, written only by that slice's task.
  arrays.resize(batches * per_batch);
  BlockOutput blocks = TRY(block_output(target, element_type, size, batches, per_batch));
  std::vector<std::uint8_t> placed(batches * per_batch, 0);
  // Slices of N, Ho, Co, H, C, W in one row-major buffer go channels
  // innermost through the row transpose when their channels fill its blocks.
  const bool rows_in = shape.is_n_ho_co_h_c_w() && shape.partition_ndim() == 3 &&
                       layout.is_standard_layout() && dims[2] == axes.outer && dims[3] == axes.h &&
                       dims[4] == axes.c && dims[5] >= axes.w && axes.last == axes.w &&
                       axes.outer * axes.c * size >= 16 &&
                       npu_utils::nd::has_blocked_transpose(size);
  const auto run_slice = [&](std::size_t n, std::size_t s) -> Result<void> {
    // The slice as a layout of [H, W, outer channels..., C], built only for
    // the general copies. The alignment padding of the last axis never
    // reaches the slice.
    const auto slice_layout = [&] {
      nd::Layout one = layout;
      one.index_axis(0, n);
      one.index_axis(0, s);
      one.slice_axis(last - 2, nd::SliceRange{0, static_cast<std::int64_t>(axes.last), 1});
      one.permute_axes(axes.order);
      return one;
    };
    const std::size_t index = n * per_batch + s;
    const std::array<std::size_t, 3> sizes{axes.h, width, axes.outer * axes.c};
    if (rows_in) {
      std::byte* to = arrays.make(index, sizes, true);
      RowTranspose rows{size,
                        axes.outer,
                        axes.h,
                        axes.c,
                        axes.w,
                        dims[5],
                        staging_block(axes.outer * axes.c * dims[5] * size)};
      const std::size_t slice_len = axes.outer * axes.h * axes.c * dims[5];
      const std::byte* from =
          view.base + (layout.offset() + static_cast<std::ptrdiff_t>(index * slice_len)) *
                          static_cast<std::ptrdiff_t>(size);
      for (std::size_t y = 0; y < axes.h; ++y) rows.to_channels_inner(from, y, to, width, left);
    } else if (padded) {
      // Copied once, into the columns between the padding.
      std::byte* to = arrays.make(index, sizes, true);
      const nd::Layout one = slice_layout();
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
          nd::Layout::strided(from, steps, static_cast<std::ptrdiff_t>(left) * step);
      nd::copy_elements(size, to, middle, view.base, one);
    } else {
      const nd::Layout one = slice_layout();
      nd::copy_elements(size, arrays.make(index, sizes, false), nd::Layout::row_major(one.shape()),
                        view.base, one);
    }
    TRY(arrays.run(index));
    placed[index] = blocks.place(index, arrays.result(index)) ? 1 : 0;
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
  std::vector<SliceElements> results;
  results.reserve(batches * per_batch);
  for (std::size_t i = 0; i < batches * per_batch; ++i) results.push_back(arrays.result(i));
  return join_slices(results, batches, size, element_type, target);
}

// The typed side of the frame: the slice function's arrays, one input
// and one result per slice, which the frame reaches by their bytes.
template <typename T>
class TypedSlices final : public SliceArrays {
 public:
  TypedSlices(const SliceFunction<T>& slice, const T& fill) : slice_(slice), fill_(fill) {}

  std::size_t element_size() const override { return sizeof(T); }
  Result<SliceElements> aligned(const Tensor& input) override {
    const nd::View<T> view = TRY(input.aligned_view<T>());
    input_layout_ = view.layout();
    return SliceElements{reinterpret_cast<const std::byte*>(view.storage_base()), &input_layout_};
  }
  void resize(std::size_t n) override {
    inputs_.resize(n);
    results_.resize(n);
  }
  std::byte* make(std::size_t index, std::span<const std::size_t> sizes, bool filled) override {
    inputs_[index] =
        filled ? nd::Array<T>::full(sizes, fill_)
               : nd::Array<T>::adopt(sizes, nd::Storage<T>(sizes[0] * sizes[1] * sizes[2]));
    return reinterpret_cast<std::byte*>(inputs_[index].data());
  }
  Result<void> run(std::size_t index) override {
    results_[index] = TRY(slice_(index, std::move(inputs_[index])));
    return {};
  }
  SliceElements result(std::size_t index) const override {
    const nd::Array<T>& r = results_[index];
    return {reinterpret_cast<const std::byte*>(r.data()), &r.layout()};
  }

 private:
  const SliceFunction<T>& slice_;
  T fill_;
  nd::Layout input_layout_;
  std::vector<nd::Array<T>> inputs_, results_;
};

}  // namespace

template <typename T>
Result<Tensor> map_lowered_activation_slices(const Tensor& input, const ElementType& element_type,
                                             const LoweredActivationShape& target,
                                             const SliceFunction<T>& slice,
                                             const WidthPadding<T>& padding) {
  TypedSlices<T> arrays(slice, padding.fill);
  return map_slices(input, element_type, target, arrays, padding.left, padding.right);
}

template <typename T>
Result<Tensor> lowered_activation_from_slices(std::vector<std::vector<nd::Array<T>>> slices,
                                              const ElementType& element_type,
                                              const LoweredActivationShape& target) {
  std::vector<SliceElements> results;
  for (const auto& batch : slices)
    for (const nd::Array<T>& r : batch)
      results.push_back({reinterpret_cast<const std::byte*>(r.data()), &r.layout()});
  return join_slices(results, slices.size(), sizeof(T), element_type, target);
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

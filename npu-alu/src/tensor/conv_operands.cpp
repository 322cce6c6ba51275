// Padding, dilation, reversal and gathers of convolution operands. The
// bodies only move elements: the image-to-column gather is one strided copy
// for every width, the padding has one body per element width, serving
// every type of that width.
#include "npu-alu/src/tensor/conv_operands.h"

#include <array>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

#include "npu-utils/src/ndarray/copy_kernels.h"
#include "npu-utils/src/numbers/bf16.h"
#include "npu-utils/src/numbers/f16.h"
#include "npu-utils/src/numbers/f8.h"
#include "npu-utils/src/numbers/i4.h"

#include "npu-alu/src/window.h"

namespace npu_alu {

using npu_utils::Result;
using npu_utils::nd::Array;
using npu_utils::nd::View;

namespace {

// Builds convolution operands as new row-major arrays and reports shapes it cannot serve as
// errors. The entry points check rank and geometry first, then settle the result's element count,
// and only then allocate and fill. Padding and image-to-column pass a byte pointer and the input's
// layout to helpers that know just the element width, while dilation reads typed elements through
// the view. dilate_height_width screens its arguments and then hands over to dilation_gather. No
// state is shared between calls, and the input is only read.
template <typename T>
Result<void> require_rank(View<T> input, std::size_t rank) {
  if (input.ndim() != rank)
    return npu_utils::fail("expected an array of {} axes but got {}", rank, input.ndim());
  return {};
}

// The result's element count, refused above the largest signed 64-bit value.
Result<std::size_t> result_count(std::span<const std::size_t> shape, const char* what) {
  const auto count = npu_utils::nd::checked_element_count(shape);
  if (!count || *count > static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max()))
    return npu_utils::fail("a {} result of {}x{} is too large", what, shape[1], shape[2]);
  return *count;
}

// Storage of `count` elements; a size the allocator refuses is an error, not
// an exception that would end the calculation's caller.
template <typename S>
Result<void> reserve_result(S& storage, std::size_t count, const char* what) {
  // Two exceptions can mean the same refusal. A vector's reserve throws length_error when the
  // count exceeds its max_size, which a count accepted by result_count still can for wide
  // elements, and bad_alloc when the memory is not there.
  try {
    storage.reserve(count);
  } catch (const std::bad_alloc&) {
    return npu_utils::fail("cannot allocate a {} result of {} elements", what, count);
  } catch (const std::length_error&) {
    return npu_utils::fail("cannot allocate a {} result of {} elements", what, count);
  }
  return {};
}

}  // namespace

// Walks the output in row-major order and appends one element per position, so the order of the
// loops is what makes the adopted storage match the shape.
template <typename T>
Result<Array<T>> dilation_gather(View<T> input, std::size_t factor_h, std::size_t factor_w,
                                 std::span<const T> fill) {
  TRY(require_rank(input, 4));
  const auto s = input.shape();
  if (factor_h == 0 || factor_w == 0)
    return npu_utils::fail("dilation factors must be at least 1, got ({}, {})", factor_h, factor_w);
  // Must precede the loop, which indexes the list by n whenever it does not hold exactly one
  // entry.
  if (fill.size() != 1 && fill.size() != s[0])
    return npu_utils::fail("per-channel or per-layer quantization");
  const std::size_t h = TRY(try_dilated_kernel_size(s[1], factor_h));
  const std::size_t w = TRY(try_dilated_kernel_size(s[2], factor_w));
  const std::array<std::size_t, 4> shape{s[0], h, w, s[3]};
  const std::size_t count = TRY(result_count(shape, "dilated"));
  std::vector<T> out;
  TRY(reserve_result(out, count, "dilated"));
  for (std::size_t n = 0; n < s[0]; ++n) {
    // The gap value is constant within one entry of the first axis, so it is picked once per n.
    const T gap = fill[fill.size() == 1 ? 0 : n];
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w; ++x)
        for (std::size_t c = 0; c < s[3]; ++c)
          out.push_back(y % factor_h == 0 && x % factor_w == 0
                            ? input.at({n, y / factor_h, x / factor_w, c})
                            : gap);
  }
  return Array<T>::adopt(shape, std::move(out));
}

namespace {

// The element moves below depend on the element width only: one body per
// width serves every type of that width.
template <std::size_t W>
void move_element(std::byte* dst, const std::byte* src) {
  // W is a compile-time constant, and memcpy asks for no alignment and no knowledge of the
  // element's type.
  std::memcpy(dst, src, W);
}

// The windows as one strided layout over the input, kernel positions
// stepping by the dilation and window positions by the stride, copied once
// in its row-major order (the windows were checked to stay inside).
void image_to_column_bytes(std::size_t width, const std::byte* base,
                           const npu_utils::nd::Layout& layout, const ImageToColumn& g,
                           std::byte* out) {
  const auto s = layout.shape();
  const auto st = layout.strides();
  const auto step = [](std::size_t v) { return static_cast<std::ptrdiff_t>(v); };
  const std::array<std::size_t, 6> sizes{s[0],       s[1],       g.kernel_h,
                                         g.kernel_w, g.output_h, g.output_w};
  // Steps count elements, not bytes, and are signed because a view's strides may be negative.
  // Kernel and window axes walk the same input axis with different steps: with st[2] = 4, stride_h
  // 2 and dilation_h 1, the next kernel row is 4 elements on and the next window 8.
  const std::array<std::ptrdiff_t, 6> steps{st[0],
                                            st[1],
                                            st[2] * step(g.dilation_h),
                                            st[3] * step(g.dilation_w),
                                            st[2] * step(g.stride_h),
                                            st[3] * step(g.stride_w)};
  // The source layout may visit an element several times where windows overlap; the destination is
  // dense, so each output element is written once.
  npu_utils::nd::copy_elements(width, out, npu_utils::nd::Layout::row_major(sizes), base,
                               npu_utils::nd::Layout::strided(sizes, steps, layout.offset()));
}

// output[n][y][x][c] = input[n][y - top][x - left][c] where that lies
// inside the input, else `fill`: elements moved as W bytes.
template <std::size_t W>
void pad_spatial_kernel(const std::byte* base, const npu_utils::nd::Layout& layout,
                        std::int64_t top, std::int64_t left, std::size_t h, std::size_t w,
                        const std::byte* fill, std::byte* out) {
  // `out` must have room for s[0] x h x w x s[3] elements of W bytes, since it is filled front to
  // back without gaps.
  const auto s = layout.shape();
  const auto st = layout.strides();
  for (std::size_t n = 0; n < s[0]; ++n)
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w; ++x) {
        // Wrapping: an index past the signed range lands below 0, outside.
        const auto sy = static_cast<std::int64_t>(y - static_cast<std::uint64_t>(top));
        const auto sx = static_cast<std::int64_t>(x - static_cast<std::uint64_t>(left));
        const bool inside = sy >= 0 && sy < static_cast<std::int64_t>(s[1]) && sx >= 0 &&
                            sx < static_cast<std::int64_t>(s[2]);
        // The element index of channel 0, computed only for positions inside; outside it stays 0
        // and is not used, so no pointer is formed from an index beyond the input.
        const std::ptrdiff_t first = inside ? layout.offset() +
                                                  static_cast<std::ptrdiff_t>(n) * st[0] +
                                                  static_cast<std::ptrdiff_t>(sy) * st[1] +
                                                  static_cast<std::ptrdiff_t>(sx) * st[2]
                                            : 0;
        for (std::size_t c = 0; c < s[3]; ++c) {
          // The index is scaled by W only here, because offset and strides count elements. `fill`
          // is not advanced: the same W bytes serve every channel.
          move_element<W>(out, inside ? base + (first + static_cast<std::ptrdiff_t>(c) * st[3]) *
                                                   static_cast<std::ptrdiff_t>(W)
                                      : fill);
          out += W;
        }
      }
}

// Viewing an object through std::byte is allowed by the aliasing rules, which lets one kernel
// serve unrelated types of equal width.
template <typename T>
const std::byte* bytes_of(const T* p) {
  return reinterpret_cast<const std::byte*>(p);
}

}  // namespace

template <typename T>
Result<Array<T>> image_to_column_gather(View<T> input, const ImageToColumn& g) {
  TRY(require_rank(input, 4));
  const auto s = input.shape();
  // The highest input index the windows touch along one axis. Three windows of stride 2 with a
  // kernel of 3 and dilation 1 reach 2 x 2 + 2 x 1 = 6, so the axis needs at least 7 elements.
  auto last = [](std::size_t out, std::size_t stride, std::size_t k, std::size_t d) {
    return (out - 1) * stride + (k - 1) * d;
  };
  // Has to be known before `last` is called, since 0 - 1 would wrap on unsigned sizes. Such a
  // geometry touches no input and yields an empty array instead of an error.
  const bool empty = g.output_h == 0 || g.output_w == 0 || g.kernel_h == 0 || g.kernel_w == 0;
  if (!empty && (last(g.output_h, g.stride_h, g.kernel_h, g.dilation_h) >= s[2] ||
                 last(g.output_w, g.stride_w, g.kernel_w, g.dilation_w) >= s[3]))
    return npu_utils::fail("image-to-column windows leave the input of {}x{}", s[2], s[3]);
  const std::array<std::size_t, 6> shape{s[0],       s[1],       g.kernel_h,
                                         g.kernel_w, g.output_h, g.output_w};
  const auto count = npu_utils::nd::checked_element_count(shape);
  if (!count)
    return npu_utils::fail("an image-to-column result of {}x{} windows is too large", g.output_h,
                           g.output_w);
  npu_utils::nd::Storage<T> out(*count);
  if (*count != 0)
    image_to_column_bytes(sizeof(T), bytes_of(input.storage_base()), input.layout(), g,
                          reinterpret_cast<std::byte*>(out.data()));
  return Array<T>::adopt(shape, std::move(out));
}

template <typename T>
Result<Array<T>> pad_height_width(View<T> input, std::int64_t top, std::int64_t bottom,
                                  std::int64_t left, std::int64_t right, T fill) {
  // The kernel below reads exactly four extents and strides, so the rank is settled before
  // anything else.
  TRY(require_rank(input, 4));
  const auto s = input.shape();
  // Modulo 2^64: huge amounts wrap instead of overflowing.
  auto padded = [](std::int64_t before, std::int64_t after, std::size_t size) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(before) +
                                     static_cast<std::uint64_t>(after) + size);
  };
  // An input height of 5 with top 1 and bottom 1 gives 7; with top -2 and bottom -3 it gives 0,
  // which is refused below. The signed result is what lets an excessive crop show up as a negative
  // extent.
  const std::int64_t h = padded(top, bottom, s[1]);
  const std::int64_t w = padded(left, right, s[2]);
  if (h <= 0) return npu_utils::fail("expected positive padded height but got {}", h);
  if (w <= 0) return npu_utils::fail("expected positive padded width but got {}", w);
  const std::array<std::size_t, 4> shape{s[0], static_cast<std::size_t>(h),
                                         static_cast<std::size_t>(w), s[3]};
  const std::size_t count = TRY(result_count(shape, "padded"));
  npu_utils::nd::Storage<T> out;
  TRY(reserve_result(out, count, "padded"));
  // Reserving first keeps an allocation failure inside reserve_result, where it becomes an error;
  // the resize then stays within that capacity.
  out.resize(count);
  if (count != 0)
    pad_spatial_kernel<sizeof(T)>(bytes_of(input.storage_base()), input.layout(), top, left,
                                  shape[1], shape[2], bytes_of(&fill),
                                  reinterpret_cast<std::byte*>(out.data()));
  return Array<T>::adopt(shape, std::move(out));
}

namespace {

// factor x (size - 1) + 1 modulo 2^64, as the window rule computes it; the
// flag says whether the product or the sum went past 2^64.
struct DilatedExtent {
  std::uint64_t value = 0;
  bool wrapped = false;
};

DilatedExtent dilated_extent(std::uint64_t size, std::uint64_t factor) {
  DilatedExtent e;
  // The size must be at least 1, or size - 1 wraps. Size 5 with factor 2 gives 2 x 4 + 1 = 9. Size
  // 2 with factor 2^64 - 1 gives a product that still fits, and the added 1 then wraps the value
  // to 0.
  e.wrapped = __builtin_mul_overflow(factor, size - 1, &e.value);
  e.wrapped |= __builtin_add_overflow(e.value, 1, &e.value);
  return e;
}

}  // namespace

template <typename T>
Result<Array<T>> dilate_height_width(View<T> input, std::size_t factor_h, std::size_t factor_w,
                                     std::span<const T> fill) {
  TRY(require_rank(input, 4));
  // Comes before the other checks, so with unit factors the fill list is not looked at and an
  // empty plane is simply copied.
  if (factor_h == 1 && factor_w == 1) return input.to_owned();
  if (factor_h == 0 || factor_w == 0)
    return npu_utils::fail("dilation factors must be at least 1, got ({}, {})", factor_h, factor_w);
  const auto s = input.shape();
  // Keeps dilated_extent's precondition that the size is not 0.
  if (s[1] == 0 || s[2] == 0)
    return npu_utils::fail("cannot dilate an input of height {} and width {}", s[1], s[2]);
  const DilatedExtent h = dilated_extent(s[1], factor_h);
  const DilatedExtent w = dilated_extent(s[2], factor_w);
  if (fill.size() != s[0] && fill.size() != 1)
    return npu_utils::fail("per-channel or per-layer quantization");
  // A value of 0 is reported with this message even though it also carries the wrapped flag, so
  // these two tests must stay ahead of the flag test.
  if (h.value == 0) return npu_utils::fail("expected positive dilated height but got {}", h.value);
  if (w.value == 0) return npu_utils::fail("expected positive dilated width but got {}", w.value);
  // A wrapped extent other than 0 would give a silently shorter result.
  if (h.wrapped || w.wrapped)
    return npu_utils::fail(
        "a dilated result of {}x{} rows and columns by factors ({}, {}) is "
        "too large",
        s[1], s[2], factor_h, factor_w);
  return dilation_gather(input, factor_h, factor_w, fill);
}

// Inverting an axis only changes how the view walks the input; the elements move once, in
// to_owned.
template <typename T>
Array<T> flip_height_width(View<T> input) {
  return input.inverted_axis(1).inverted_axis(2).to_owned();
}

#define OSKAVEL_INSTANTIATE(T)                                                                     \
  template Result<Array<T>> dilation_gather<T>(View<T>, std::size_t, std::size_t,                  \
                                               std::span<const T>);                                \
  template Result<Array<T>> image_to_column_gather<T>(View<T>, const ImageToColumn&);              \
  template Result<Array<T>> pad_height_width<T>(View<T>, std::int64_t, std::int64_t, std::int64_t, \
                                                std::int64_t, T);                                  \
  template Result<Array<T>> dilate_height_width<T>(View<T>, std::size_t, std::size_t,              \
                                                   std::span<const T>);                            \
  template Array<T> flip_height_width<T>(View<T>);
// The template bodies live in this source file, so a type used elsewhere must be instantiated
// here. Only these two types get the dilation and the flip.
OSKAVEL_INSTANTIATE(std::uint8_t)
OSKAVEL_INSTANTIATE(std::int8_t)

// Wider elements: the gather and the padding.
#define OSKAVEL_INSTANTIATE_MOVES(T)                                                               \
  template Result<Array<T>> image_to_column_gather<T>(View<T>, const ImageToColumn&);              \
  template Result<Array<T>> pad_height_width<T>(View<T>, std::int64_t, std::int64_t, std::int64_t, \
                                                std::int64_t, T);
OSKAVEL_INSTANTIATE_MOVES(npu_utils::i4)
OSKAVEL_INSTANTIATE_MOVES(npu_utils::di4)
OSKAVEL_INSTANTIATE_MOVES(npu_utils::f8_e4)
OSKAVEL_INSTANTIATE_MOVES(npu_utils::f8_e5)
OSKAVEL_INSTANTIATE_MOVES(std::int16_t)
OSKAVEL_INSTANTIATE_MOVES(npu_utils::bf16)
OSKAVEL_INSTANTIATE_MOVES(npu_utils::f16)
OSKAVEL_INSTANTIATE_MOVES(std::int32_t)
OSKAVEL_INSTANTIATE_MOVES(float)
OSKAVEL_INSTANTIATE_MOVES(std::int64_t)
OSKAVEL_INSTANTIATE_MOVES(double)
#undef OSKAVEL_INSTANTIATE

}  // namespace npu_alu

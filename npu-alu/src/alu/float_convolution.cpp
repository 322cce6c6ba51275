// The reference float convolutions. The accumulation order is part of their
// result: every output starts at its bias and adds its window's products in
// (taps, ci) order, whether through the ordered product of the windows read
// in place (f32), or the straight loops and the ordered matrix product over
// gathered windows (bf16, whose operands are first copied row-major so the
// inner loops index plain memory).
#include "npu-alu/src/alu/float_convolution.h"

#include <algorithm>
#include <array>
#include <type_traits>
#include <vector>

#include "npu-alu/src/alu/channel_planes.h"
#include "npu-alu/src/alu/matrix_product.h"
#include "npu-alu/src/window.h"
#include "npu-utils/src/invariant.h"
#include "npu-utils/src/ndarray/row_major_vec.h"
#include "npu-utils/src/numbers/bf16.h"

namespace npu_alu::alu {

using npu_utils::Result;
using npu_utils::nd::Array;
using npu_utils::nd::View;

namespace {

template <typename T>
Result<std::vector<T>> bias_values(View<T> bias, std::size_t count) {
  if (bias.ndim() != 1 || bias.len() < count)
    return npu_utils::fail("bias holds {} values but {} output channels need one each", bias.len(),
                           count);
  std::vector<T> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) out.push_back(bias.at({i}));
  return out;
}

void next_index(std::span<std::size_t> index, std::span<const std::size_t> shape) {
  for (std::size_t i = index.size(); i-- > 0;) {
    if (++index[i] < shape[i]) return;
    index[i] = 0;
  }
}

// A filter [C_out, K1 .. Kk, C / groups] as the b of its windows' products,
// read in place through its strides, whatever its layout (a channel-first
// filter is a permuted view): the offsets of its taps, and group g's
// operand.
struct GroupFilters {
  View<float> weight;
  std::size_t groups = 1;
  std::vector<std::ptrdiff_t> taps;

  GroupFilters(View<float> w, std::size_t g) : weight(w), groups(g) {
    const std::size_t k = w.ndim() - 2;
    const std::span<const std::size_t> kernel = w.shape().subspan(1, k);
    std::size_t count = 1;
    for (const std::size_t e : kernel) count *= e;
    taps.reserve(count);
    std::vector<std::size_t> t(k, 0);
    for (std::size_t i = 0; i < count; ++i, next_index(t, kernel)) {
      std::ptrdiff_t off = 0;
      for (std::size_t a = 0; a < k; ++a)
        off += static_cast<std::ptrdiff_t>(t[a]) * w.strides()[1 + a];
      taps.push_back(off);
    }
  }
  std::size_t per_group() const { return weight.shape()[0] / groups; }
  ProductShape shape(std::size_t m) const {
    return {m, taps.size() * weight.shape().back(), per_group()};
  }
  FilterOperand operand(std::size_t g) const {
    const std::ptrdiff_t* ws = weight.strides().data();
    return {weight.storage_base() + weight.offset() +
                static_cast<std::ptrdiff_t>(g * per_group()) * ws[0],
            ws[0], taps, weight.shape().back(), ws[weight.ndim() - 1]};
  }
};

// The f32 convolution as the ordered product of its windows, one product
// per group, read where they lie in the input: a window's elements in
// (taps, ci) order are runs of adjacent elements, one per tap or, where
// there is one group and the last spatial axis is not dilated, one per tap
// row (its taps' channels follow each other). The filter's rows are its
// columns. Same sums, same order, as the product of the gathered windows.
// Element (n, o, co) goes to out + n * out_strides[0] + o_i *
// out_strides[1 + i] + co * out_strides[k + 1].
void windows_in_place(View<float> input, View<float> weight, const std::vector<float>& b,
                      std::size_t groups, std::span<const std::size_t> strides,
                      std::span<const std::size_t> dilations, std::span<const std::size_t> kernel,
                      std::span<const std::size_t> out_ext,
                      std::span<const std::size_t> axis_stride, std::size_t batch_stride,
                      float* out, std::span<const std::ptrdiff_t> out_strides,
                      std::span<const float> packed) {
  const std::size_t k = kernel.size(), rank = input.ndim();
  const std::size_t c_w = weight.shape()[rank - 1];
  const Array<float> dense_x = input.is_standard_layout() ? Array<float>() : input.to_owned();
  const float* x =
      input.is_standard_layout() ? input.storage_base() + input.offset() : dense_x.data();
  // Runs: one per tap, or per tap row where the last axis's taps adjoin.
  const bool rows_adjoin = groups == 1 && k > 0 && dilations[k - 1] == 1;
  const std::size_t run_taps = rows_adjoin ? kernel[k - 1] : 1;
  std::vector<std::size_t> tap_axes(kernel.begin(), kernel.end());
  if (rows_adjoin) tap_axes[k - 1] = 1;
  std::size_t run_count = 1;
  for (const std::size_t t : tap_axes) run_count *= t;
  std::vector<std::ptrdiff_t> runs;
  runs.reserve(run_count);
  std::vector<std::size_t> q(k, 0);
  for (std::size_t r = 0; r < run_count; ++r, next_index(q, tap_axes)) {
    std::size_t off = 0;
    for (std::size_t i = 0; i < k; ++i) off += dilations[i] * q[i] * axis_stride[i];
    runs.push_back(static_cast<std::ptrdiff_t>(off));
  }
  std::size_t positions = 1;
  for (const std::size_t e : out_ext) positions *= e;
  const std::size_t n_batch = input.shape()[0];
  std::vector<const float*> rows;
  std::vector<float*> out_rows;
  rows.reserve(n_batch * positions);
  out_rows.reserve(n_batch * positions);
  std::vector<std::size_t> o(k, 0);
  for (std::size_t n = 0; n < n_batch; ++n)
    for (std::size_t pos = 0; pos < positions; ++pos, next_index(o, out_ext)) {
      std::size_t base = n * batch_stride;
      std::ptrdiff_t at = static_cast<std::ptrdiff_t>(n) * out_strides[0];
      for (std::size_t i = 0; i < k; ++i) {
        base += window_start(o[i], strides[i]) * axis_stride[i];
        at += static_cast<std::ptrdiff_t>(o[i]) * out_strides[1 + i];
      }
      rows.push_back(x + base);
      out_rows.push_back(out + at);
    }
  const GroupFilters filters(weight, groups);
  const std::size_t per_group = filters.per_group();
  const ProductShape shape = filters.shape(rows.size());
  const std::size_t panels = window_filter_size(shape);
  std::vector<std::ptrdiff_t> group_runs(runs.size());
  std::vector<float*> group_out(out_rows.size());
  const std::ptrdiff_t cs = out_strides[k + 1];
  for (std::size_t g = 0; g < groups; ++g) {
    const auto first = static_cast<std::ptrdiff_t>(g * c_w);
    const auto column = static_cast<std::ptrdiff_t>(g * per_group);
    for (std::size_t r = 0; r < runs.size(); ++r) group_runs[r] = runs[r] + first;
    for (std::size_t i = 0; i < out_rows.size(); ++i) group_out[i] = out_rows[i] + column * cs;
    FilterOperand filter = filters.operand(g);
    if (!packed.empty()) filter.panels = packed.data() + g * panels;
    ordered_window_product({rows, group_runs, run_taps * c_w}, filter,
                           std::span(b).subspan(g * per_group, per_group), shape, {group_out, cs});
  }
}

// What conv_nd checks of its operands, in its order, and what it derives.
template <typename T>
struct Geometry {
  std::vector<std::size_t> out_shape;  // N, O1 .. Ok, C_out
  std::vector<std::size_t> kernel;
  std::size_t positions = 1;
  std::size_t taps = 1;
  std::vector<T> bias;
};

template <typename T>
Result<Geometry<T>> geometry_of(std::span<const std::size_t> input_shape, View<T> weight,
                                View<T> bias, std::span<const std::size_t> strides,
                                std::span<const std::size_t> dilations, std::size_t groups) {
  const std::size_t rank = input_shape.size();
  if (rank != weight.ndim())
    return npu_utils::fail("input ndim({}) is not equal to weight ndim({}).", rank, weight.ndim());
  if (rank == 0)
    return npu_utils::fail("stride length({}) is not equal to input ndim({}) - 2.", strides.size(),
                           rank);
  const std::size_t c_in = input_shape[rank - 1];
  const std::size_t c_w = weight.shape()[rank - 1];
  if (c_in != c_w * groups)
    return npu_utils::fail("input depth({}) is not equal to weight depth({}) * groups({}).", c_in,
                           c_w, groups);
  if (strides.size() != dilations.size())
    return npu_utils::fail("stride length({}) is not equal to dilation length({}).", strides.size(),
                           dilations.size());
  if (strides.size() != rank - 2)
    return npu_utils::fail("stride length({}) is not equal to input ndim({}) - 2.", strides.size(),
                           rank);
  if (groups == 0) return npu_utils::fail("groups should be at least 1");
  const std::size_t k = rank - 2;
  const std::size_t c_out = weight.shape()[0];
  Geometry<T> g;
  g.kernel.assign(weight.shape().begin() + 1, weight.shape().end() - 1);
  g.out_shape.push_back(input_shape[0]);
  const std::vector<std::uint64_t> sizes =
      TRY(try_conv_output_sizes(input_shape.subspan(1, k), g.kernel, strides, dilations));
  for (std::size_t i = 0; i < k; ++i) {
    g.out_shape.push_back(sizes[i]);
    g.positions *= sizes[i];
    g.taps *= g.kernel[i];
  }
  g.out_shape.push_back(c_out);
  g.bias = TRY(bias_values(bias, groups * (c_out / groups)));
  return g;
}

}  // namespace

Result<std::vector<std::size_t>> conv_nd_shape(View<float> input, View<float> weight,
                                               View<float> bias,
                                               std::span<const std::size_t> strides,
                                               std::span<const std::size_t> dilations,
                                               std::size_t groups) {
  return conv_nd_shape(input.shape(), weight, bias, strides, dilations, groups);
}

Result<std::vector<std::size_t>> conv_nd_shape(std::span<const std::size_t> input_shape,
                                               View<float> weight, View<float> bias,
                                               std::span<const std::size_t> strides,
                                               std::span<const std::size_t> dilations,
                                               std::size_t groups) {
  return TRY(geometry_of<float>(input_shape, weight, bias, strides, dilations, groups)).out_shape;
}

Result<void> conv_nd_into(View<float> input, View<float> weight, View<float> bias,
                          std::span<const std::size_t> strides,
                          std::span<const std::size_t> dilations, std::size_t groups, float* out,
                          std::span<const std::ptrdiff_t> out_strides,
                          std::span<const float> packed) {
  const Geometry<float> g =
      TRY(geometry_of<float>(input.shape(), weight, bias, strides, dilations, groups));
  const std::size_t k = g.kernel.size(), c_out = g.out_shape.back();
  if (c_out % groups != 0)
    return npu_utils::fail("groups({}) do not divide the output channels({})", groups, c_out);
  if (out_strides.size() != k + 2)
    return npu_utils::fail("{} output strides for a result of {} axes", out_strides.size(), k + 2);
  const GroupFilters filters(weight, groups);
  if (!packed.empty() && packed.size() != groups * window_filter_size(filters.shape(0)))
    return npu_utils::fail("a packed filter of {} floats where {} are read", packed.size(),
                           groups * window_filter_size(filters.shape(0)));
  if (std::ranges::find(g.out_shape, 0u) != g.out_shape.end()) return {};
  // A packed 1 x 1 window at stride 1 over one group, into a row-major
  // result, is conv_nd's matrix product with the packing as b's panels
  // (the same layout: filter row co is b's column co).
  bool row_major = true;
  for (std::ptrdiff_t e = 1, i = static_cast<std::ptrdiff_t>(k) + 1; i >= 0; --i) {
    row_major = row_major && out_strides[i] == e;
    e *= static_cast<std::ptrdiff_t>(g.out_shape[i]);
  }
  if (!packed.empty() && g.taps == 1 && groups == 1 && row_major && input.is_standard_layout() &&
      std::ranges::all_of(strides, [](std::size_t v) { return v == 1; })) {
    const std::size_t rank = input.ndim(), c_in = input.shape()[rank - 1];
    const std::ptrdiff_t* ws = weight.strides().data();
    ordered_matrix_product<float>(
        {input.storage_base() + input.offset(), static_cast<std::ptrdiff_t>(c_in), 1},
        {weight.storage_base() + weight.offset(), ws[rank - 1], ws[0]}, g.bias,
        {input.shape()[0] * g.positions, c_in, c_out}, out, packed.data());
    return {};
  }
  std::vector<std::size_t> axis_stride(k);
  std::size_t s = input.shape()[k + 1];
  for (std::size_t i = k; i-- > 0;) {
    axis_stride[i] = s;
    s *= input.shape()[1 + i];
  }
  windows_in_place(input, weight, g.bias, groups, strides, dilations, g.kernel,
                   std::span(g.out_shape).subspan(1, k), axis_stride, s, out, out_strides, packed);
  return {};
}

std::vector<float> pack_conv_filter(View<float> weight, std::size_t groups) {
  const GroupFilters filters(weight, groups);
  const std::size_t panels = window_filter_size(filters.shape(0));
  std::vector<float> packed(groups * panels);
  for (std::size_t g = 0; g < groups; ++g)
    pack_window_filter(filters.operand(g), filters.shape(0), packed.data() + g * panels);
  return packed;
}

template <typename T>
Result<Array<T>> conv_nd(View<T> input, View<T> weight, View<T> bias,
                         std::span<const std::size_t> strides,
                         std::span<const std::size_t> dilations, std::size_t groups) {
  const Geometry<T> g =
      TRY(geometry_of<T>(input.shape(), weight, bias, strides, dilations, groups));
  const std::size_t rank = input.ndim(), k = rank - 2;
  const std::size_t c_in = input.shape()[rank - 1];
  const std::size_t c_w = weight.shape()[rank - 1];
  const std::size_t n_batch = input.shape()[0], c_out = weight.shape()[0];
  const std::size_t out_per_group = c_out / groups;
  const std::size_t positions = g.positions, taps = g.taps;
  const std::vector<std::size_t>& kernel = g.kernel;
  const std::span<const std::size_t> out_ext = std::span(g.out_shape).subspan(1, k);
  const std::vector<T>& b = g.bias;
  auto out = Array<T>::zeros(g.out_shape);
  if (out.is_empty()) return out;

  // A 1 x 1 window at stride 1 over one group is the product of the input's
  // rows with the filter's, summed in the same order (ci) per element; the
  // operands are read in place (an input not row-major is copied first).
  if (taps == 1 && groups == 1 &&
      std::all_of(strides.begin(), strides.end(), [](std::size_t v) { return v == 1; })) {
    const Array<T> dense = input.is_standard_layout() ? Array<T>() : input.to_owned();
    const T* rows =
        input.is_standard_layout() ? input.storage_base() + input.offset() : dense.data();
    const std::ptrdiff_t* ws = weight.strides().data();
    ordered_matrix_product<T>({rows, static_cast<std::ptrdiff_t>(c_in), 1},
                              {weight.storage_base() + weight.offset(), ws[rank - 1], ws[0]}, b,
                              {n_batch * positions, c_in, c_out}, out.data());
    return out;
  }
  // Row-major element strides of the input's spatial axes.
  std::vector<std::size_t> axis_stride(k);
  std::size_t s = c_in;
  for (std::size_t i = k; i-- > 0;) {
    axis_stride[i] = s;
    s *= input.shape()[1 + i];
  }
  const std::size_t batch_stride = s;
  if constexpr (std::is_same_v<T, float>) {
    // Groups of few channels each (a depthwise window): the planes, with
    // the same sums in the same order.
    if (planes_serve(input.shape(), weight.shape(), groups)) {
      const auto e = [&](std::size_t i) { return static_cast<std::ptrdiff_t>(i); };
      const std::size_t ow = g.out_shape[2];
      plane_conv_into(
          input, weight, b,
          {{0, 0}, {0, 0}, {strides[0], strides[1]}, {dilations[0], dilations[1]}, groups},
          out.data(), {e(positions * c_out), e(ow * c_out), e(c_out), 1});
      return out;
    }
    // The result row-major: its element strides.
    std::vector<std::ptrdiff_t> out_strides(k + 2);
    std::ptrdiff_t e = 1;
    for (std::size_t i = k + 2; i-- > 0;) {
      out_strides[i] = e;
      e *= static_cast<std::ptrdiff_t>(g.out_shape[i]);
    }
    windows_in_place(input, weight, b, groups, strides, dilations, kernel, out_ext, axis_stride,
                     batch_stride, out.data(), out_strides, {});
    return out;
  } else {
    const std::vector<T> x = npu_utils::nd::to_row_major_vec(input);
    const std::vector<T> w = npu_utils::nd::to_row_major_vec(weight);
    std::vector<std::size_t> tap_offset;
    tap_offset.reserve(taps);
    std::vector<std::size_t> q(k, 0), o(k, 0);
    for (std::size_t t = 0; t < taps; ++t, next_index(q, kernel)) {
      std::size_t off = 0;
      for (std::size_t i = 0; i < k; ++i) off += dilations[i] * q[i] * axis_stride[i];
      tap_offset.push_back(off);
    }
    T* dst = out.data();
    if (groups == 1) {
      // Each output row sums its window (taps, then ci: the loop's order
      // below) against every filter row: windows gathered into rows, a block
      // at a time, go through the ordered product with the same sums.
      const std::size_t depth = taps * c_w;
      const std::size_t rows_total = n_batch * positions;
      const std::size_t block = std::min(
          rows_total, std::max<std::size_t>(64, (std::size_t{1} << 20) / (depth * sizeof(T))));
      std::vector<T> windows(block * depth);
      std::size_t n = 0, pos = 0;
      for (std::size_t first = 0; first < rows_total; first += block) {
        const std::size_t rows = std::min(block, rows_total - first);
        T* row = windows.data();
        for (std::size_t r = 0; r < rows; ++r, row += depth) {
          std::size_t base = n * batch_stride;
          for (std::size_t i = 0; i < k; ++i)
            base += window_start(o[i], strides[i]) * axis_stride[i];
          for (std::size_t t = 0; t < taps; ++t)
            std::copy_n(x.data() + base + tap_offset[t], c_w, row + t * c_w);
          next_index(o, out_ext);
          if (++pos == positions) pos = 0, ++n;
        }
        const auto d = static_cast<std::ptrdiff_t>(depth);
        ordered_matrix_product<T>({windows.data(), d, 1}, {w.data(), 1, d}, b, {rows, depth, c_out},
                                  dst + first * c_out);
      }
      return out;
    }
    for (std::size_t n = 0; n < n_batch; ++n)
      for (std::size_t g = 0; g < groups; ++g)
        for (std::size_t co = g * out_per_group; co < (g + 1) * out_per_group; ++co) {
          std::fill(o.begin(), o.end(), 0);
          for (std::size_t pos = 0; pos < positions; ++pos, next_index(o, out_ext)) {
            std::size_t base = n * batch_stride + g * c_w;
            for (std::size_t i = 0; i < k; ++i)
              base += window_start(o[i], strides[i]) * axis_stride[i];
            T acc = b[co];
            const T* wrow = w.data() + co * taps * c_w;
            for (std::size_t t = 0; t < taps; ++t) {
              const T* xs = x.data() + base + tap_offset[t];
              for (std::size_t ci = 0; ci < c_w; ++ci) acc = acc + wrow[t * c_w + ci] * xs[ci];
            }
            dst[(n * positions + pos) * c_out + co] = acc;
          }
        }
    return out;
  }
}

template <typename T>
Result<Array<T>> grouped_conv2d(View<T> input, View<T> filter, View<T> bias, std::size_t stride_h,
                                std::size_t stride_w, std::size_t dilation_h,
                                std::size_t dilation_w, std::size_t groups) {
  const std::array<std::size_t, 2> strides{stride_h, stride_w}, dilations{dilation_h, dilation_w};
  return conv_nd<T>(input, filter, bias, strides, dilations, groups);
}

template <typename T>
Result<Array<T>> conv2d(View<T> input, View<T> filter, View<T> bias, std::size_t stride_h,
                        std::size_t stride_w, std::size_t dilation_h, std::size_t dilation_w) {
  if (input.ndim() != 4 || filter.ndim() != 4)
    return npu_utils::fail("expected four-axis input and filter but got {} and {} axes",
                           input.ndim(), filter.ndim());
  if (filter.shape()[3] != input.shape()[3])
    return npu_utils::fail("filter depth({}) is not equal to input depth({}).", filter.shape()[3],
                           input.shape()[3]);
  // The grouped loop with one group sums in the same order (kh, kw, ci) and
  // writes every element once, so it gives the same values.
  return grouped_conv2d<T>(input, filter, bias, stride_h, stride_w, dilation_h, dilation_w, 1);
}

template <typename T>
Result<Array<T>> depthwise_conv2d(View<T> input, View<T> filter, View<T> bias, std::size_t stride_h,
                                  std::size_t stride_w, std::size_t dilation_h,
                                  std::size_t dilation_w) {
  if (input.ndim() != 4 || filter.ndim() != 3)
    return npu_utils::fail("expected a four-axis input and a three-axis filter but got {} and {}",
                           input.ndim(), filter.ndim());
  const std::size_t c = input.shape()[3];
  if (filter.shape()[2] != c)
    return npu_utils::fail("filter depth({}) is not equal to input depth({}).", filter.shape()[2],
                           c);
  // One group per channel: no channels, no group size to divide by.
  if (c == 0) return npu_utils::fail(npu_utils::kDivideByZero);
  // [KH, KW, C] as [C, KH, KW, 1]: one group per channel.
  const auto grouped = filter.permuted_axes({2, 0, 1}).insert_axis(3);
  return grouped_conv2d<T>(input, grouped, bias, stride_h, stride_w, dilation_h, dilation_w, c);
}

#define OSKAVEL_INSTANTIATE(T)                                                                     \
  template Result<Array<T>> conv_nd<T>(View<T>, View<T>, View<T>, std::span<const std::size_t>,    \
                                       std::span<const std::size_t>, std::size_t);                 \
  template Result<Array<T>> grouped_conv2d<T>(View<T>, View<T>, View<T>, std::size_t, std::size_t, \
                                              std::size_t, std::size_t, std::size_t);              \
  template Result<Array<T>> conv2d<T>(View<T>, View<T>, View<T>, std::size_t, std::size_t,         \
                                      std::size_t, std::size_t);                                   \
  template Result<Array<T>> depthwise_conv2d<T>(View<T>, View<T>, View<T>, std::size_t,            \
                                                std::size_t, std::size_t, std::size_t);
OSKAVEL_INSTANTIATE(float)
OSKAVEL_INSTANTIATE(npu_utils::bf16)
#undef OSKAVEL_INSTANTIATE

}  // namespace npu_alu::alu

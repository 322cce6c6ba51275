// The plane convolutions. A task takes one batch index and one group: it
// lays the group's channels out as padded planes in storage of its own,
// then computes each output channel of the group in tiles of up to eight
// vectors of positions (one row, or the last vectors of several), every
// lane starting at the bias and adding its terms in order. Rows are split by phase for a stride
// above one (column j of a padded row goes to segment j mod stride at j / stride), so the terms of
// adjacent outputs lie side by side in one segment.
#include "npu-alu/src/alu/channel_planes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <ranges>
#include <type_traits>
#include <utility>
#include <vector>

#include "npu-alu/src/alu/float_tasks.h"
#include "npu-alu/src/quantization/conv_support.h"
#include "npu-alu/src/window.h"

namespace npu_alu::alu {

namespace {

using npu_utils::Result;
using npu_utils::nd::Array;
using npu_utils::nd::View;

// Vectors of L lanes: eight (AVX2, or two halves without it) or sixteen
// (AVX-512, where the processor has it). The sizes are spelled out: a
// vector type passed as a template argument, or sized by one, loses its
// size.
using f32x8 = float __attribute__((vector_size(32)));
using i32x8 = std::int32_t __attribute__((vector_size(32)));
using f32x16 = float __attribute__((vector_size(64)));
using i32x16 = std::int32_t __attribute__((vector_size(64)));

template <typename S, std::size_t L>
struct VectorOf;

#define OSKAVEL_PLANE_VECTOR(S, L, V, B)                                             \
  template <>                                                                        \
  struct VectorOf<S, L> {                                                            \
    using T = V;                                                                     \
    using Bits = B;                                                                  \
    /* Every lane of `v` set to `s`. */                                              \
    template <std::size_t... I>                                                      \
    [[gnu::always_inline]] static void splat(T& v, S s, std::index_sequence<I...>) { \
      v = T{(static_cast<void>(I), s)...};                                           \
    }                                                                                \
  };
OSKAVEL_PLANE_VECTOR(float, 8, f32x8, i32x8)
OSKAVEL_PLANE_VECTOR(float, 16, f32x16, i32x16)
OSKAVEL_PLANE_VECTOR(std::int32_t, 8, i32x8, i32x8)
OSKAVEL_PLANE_VECTOR(std::int32_t, 16, i32x16, i32x16)
#undef OSKAVEL_PLANE_VECTOR

// The most lanes a vector holds: weights are spread to this many copies.
constexpr std::size_t kLanes = 16;
// A last partial vector reads up to a vector past a row's last term (its
// lanes are not stored); the planes end with this many values more.
constexpr std::size_t kSlack = 2 * kLanes;
// An integer plane is requantised in rows of this many values.
constexpr std::size_t kRescaleRun = 64;
// Convolutions of fewer products run on the calling thread.
constexpr std::size_t kParallelProducts = std::size_t{1} << 18;

// The sizes one call works with; the input is [batch, h, w, c].
struct Planes {
  std::size_t batch = 0, h = 0, w = 0, c = 0, kh = 0, kw = 0, c_out = 0;
  std::size_t groups = 0, depth = 0, per_group = 0, oh = 0, ow = 0;
  PlaneWindow win;
  std::size_t rows = 0;       // padded rows
  std::size_t phase_len = 0;  // values of one phase segment of a row
  std::size_t row_len = 0;    // stride_w x phase_len
  std::size_t plane_len = 0;  // rows x row_len

  std::size_t taps() const { return kh * kw; }
  std::size_t terms() const { return taps() * depth; }
  std::size_t group_len() const { return depth * plane_len + kSlack + w; }
  std::size_t products() const { return batch * c_out * oh * ow * terms(); }
};

Planes planes_of(std::span<const std::size_t> in, std::span<const std::size_t> filter,
                 const PlaneWindow& win, std::span<const std::uint64_t> out) {
  Planes p;
  p.batch = in[0];
  p.h = in[1];
  p.w = in[2];
  p.c = in[3];
  p.c_out = filter[0];
  p.kh = filter[1];
  p.kw = filter[2];
  p.depth = filter[3];
  p.groups = win.groups;
  p.per_group = p.c_out / p.groups;
  p.win = win;
  p.oh = out[0];
  p.ow = out[1];
  p.rows = p.h + win.pad_begin[0] + win.pad_end[0];
  const std::size_t cols = p.w + win.pad_begin[1] + win.pad_end[1];
  p.phase_len = (cols + win.stride[1] - 1) / win.stride[1];
  p.row_len = win.stride[1] * p.phase_len;
  p.plane_len = p.rows * p.row_len;
  return p;
}

std::array<std::uint64_t, 2> padded_sizes(std::span<const std::size_t> in, const PlaneWindow& w) {
  return {in[1] + w.pad_begin[0] + w.pad_end[0], in[2] + w.pad_begin[1] + w.pad_end[1]};
}

std::array<std::uint64_t, 2> kernel_sizes(std::span<const std::size_t> filter) {
  return {filter[1], filter[2]};
}

std::array<std::uint64_t, 2> u64_pair(const std::array<std::size_t, 2>& v) {
  return {v[0], v[1]};
}

// The elements of a view that covers its storage densely in some axis order
// (a permuted row-major array), as one run in storage order; nothing
// otherwise.
template <typename T>
std::optional<std::span<const T>> dense_elements(View<T> v) {
  std::vector<std::pair<std::ptrdiff_t, std::size_t>> axes;
  for (std::size_t i = 0; i < v.ndim(); ++i)
    if (v.shape()[i] != 1) axes.emplace_back(v.strides()[i], v.shape()[i]);
  std::ranges::sort(axes);
  std::ptrdiff_t expected = 1;
  for (const auto& [stride, size] : axes) {
    if (stride != expected) return std::nullopt;
    expected *= static_cast<std::ptrdiff_t>(size);
  }
  return std::span<const T>(v.storage_base() + v.offset(), v.len());
}

// values[0 .. count) from src[0], src[step], ... through `map`.
template <typename S, typename T, typename Map>
void map_run(const T* src, std::ptrdiff_t step, std::size_t count, Map map, S* values) {
  if (step == 1) {
    for (std::size_t i = 0; i < count; ++i) values[i] = map(src[i]);
  } else {
    for (std::size_t i = 0; i < count; ++i)
      values[i] = map(src[static_cast<std::ptrdiff_t>(i) * step]);
  }
}

// seg[q] = from[(q - lo) x Stride] for q in [lo, hi); Stride 0 stands for
// `stride`.
template <std::size_t Stride, typename S>
void split_phase(const S* from, std::size_t stride, std::size_t lo, std::size_t hi, S* seg) {
  const std::size_t step = Stride == 0 ? stride : Stride;
  for (std::size_t q = lo; q < hi; ++q) seg[q] = from[(q - lo) * step];
}

// The planes of group g of batch index n: each channel's padded rows,
// split by phase, `map` applied to every input value and `pad` elsewhere.
// A strided window's rows are first mapped into `row_values` (w values).
template <typename S, typename T, typename Map>
void fill_group(const Planes& p, View<T> input, std::size_t n, std::size_t g, S pad, Map map,
                S* dst, S* row_values) {
  const std::ptrdiff_t* st = input.strides().data();
  const std::size_t sw = p.win.stride[1], top = p.win.pad_begin[0], left = p.win.pad_begin[1];
  const auto at = [](std::size_t i, std::ptrdiff_t s) {
    return static_cast<std::ptrdiff_t>(i) * s;
  };
  for (std::size_t ci = 0; ci < p.depth; ++ci) {
    const T* channel =
        input.storage_base() + input.offset() + at(n, st[0]) + at(g * p.depth + ci, st[3]);
    S* plane = dst + ci * p.plane_len;
    for (std::size_t r = 0; r < p.rows; ++r) {
      S* row = plane + r * p.row_len;
      if (r < top || r >= top + p.h) {
        std::fill_n(row, p.row_len, pad);
        continue;
      }
      const T* src = channel + at(r - top, st[1]);
      if (sw == 1) {
        std::fill_n(row, left, pad);
        map_run(src, st[2], p.w, map, row + left);
        std::fill_n(row + left + p.w, p.row_len - left - p.w, pad);
        continue;
      }
      map_run(src, st[2], p.w, map, row_values);
      for (std::size_t phase = 0; phase < sw; ++phase) {
        S* seg = row + phase * p.phase_len;
        // Columns phase + q x sw inside [left, left + w).
        const auto first_at_least = [&](std::size_t bound) {
          return phase >= bound ? 0 : (bound - phase + sw - 1) / sw;
        };
        const std::size_t lo = std::min(first_at_least(left), p.phase_len);
        const std::size_t hi = std::max(lo, std::min(first_at_least(left + p.w), p.phase_len));
        std::fill_n(seg, lo, pad);
        const S* from = row_values + (phase + lo * sw - left);
        if (sw == 2)
          split_phase<2>(from, sw, lo, hi, seg);
        else
          split_phase<0>(from, sw, lo, hi, seg);
        std::fill_n(seg + hi, p.phase_len - hi, pad);
      }
    }
  }
  std::fill_n(dst + p.depth * p.plane_len, kSlack, pad);
}

// Where each term starts in the group's planes for output position (0, 0),
// terms in (tap, channel) order; output row oh adds window_start(oh,
// stride) plane rows.
std::vector<std::ptrdiff_t> term_offsets(const Planes& p) {
  const std::size_t sw = p.win.stride[1];
  std::vector<std::ptrdiff_t> offsets;
  offsets.reserve(p.terms());
  for (std::size_t i = 0; i < p.kh; ++i)
    for (std::size_t j = 0; j < p.kw; ++j) {
      const std::size_t col = j * p.win.dilation[1];
      const std::size_t at =
          i * p.win.dilation[0] * p.row_len + (col % sw) * p.phase_len + col / sw;
      for (std::size_t ci = 0; ci < p.depth; ++ci)
        offsets.push_back(static_cast<std::ptrdiff_t>(ci * p.plane_len + at));
    }
  return offsets;
}

// The weights of output channel oc in (tap, channel) order, each through
// `map`.
template <typename S, typename T, typename Map>
void channel_weights(const Planes& p, View<T> weight, std::size_t oc, Map map, S* out) {
  const std::ptrdiff_t* st = weight.strides().data();
  const T* base = weight.storage_base() + weight.offset() + static_cast<std::ptrdiff_t>(oc) * st[0];
  std::size_t t = 0;
  for (std::size_t i = 0; i < p.kh; ++i)
    for (std::size_t j = 0; j < p.kw; ++j)
      for (std::size_t ci = 0; ci < p.depth; ++ci)
        out[t++] = map(
            base[static_cast<std::ptrdiff_t>(i) * st[1] + static_cast<std::ptrdiff_t>(j) * st[2] +
                 static_cast<std::ptrdiff_t>(ci) * st[3]]);
}

// x x w as the window products give it where both are NaN: x's NaN,
// quietened (the product's first operand is the window's value). Only a
// NaN weight needs it: with one NaN operand every order gives that NaN.
template <std::size_t L>
[[gnu::always_inline]] inline void add_window_first_product(
    typename VectorOf<float, L>::T& acc, const typename VectorOf<float, L>::T& x,
    const typename VectorOf<float, L>::T& w) {
  using F = typename VectorOf<float, L>::T;
  using I = typename VectorOf<float, L>::Bits;
  const F p = x * w;
  const I nan = x != x;
  const I quiet = (I)x | 0x00400000;
  const I bits = (nan & quiet) | (~nan & (I)p);
  acc = acc + (F)bits;
}

// One output channel's plane of sums: its terms' weights, the planes'
// term offsets and step between output rows, and where its rows go.
template <typename S>
struct PlaneSums {
  const S* planes;
  const std::ptrdiff_t* offsets;
  const S* weights;  // kLanes copies of each term's weight
  std::size_t terms;
  std::size_t stride, row_len;  // the window's stride down the planes, their rows' length
  S init;
  std::size_t rows, cols;
  S* out;
  std::ptrdiff_t out_row, out_col;  // element strides
};

// A tile of R output rows by V vectors of positions, from row `oh` and
// vector `first`: every lane from the initial value, adding its terms in
// order. R x V accumulators are eight where the row allows it, so that the
// additions' latency is hidden.
template <std::size_t L, std::size_t R, std::size_t V, bool NanWeights, typename S>
[[gnu::always_inline]] inline void sum_tile(const PlaneSums<S>& s, std::size_t oh,
                                            std::size_t first) {
  using Vectors = VectorOf<S, L>;
  using Vec = typename Vectors::T;
  Vec acc[R][V];
  for (std::size_t r = 0; r < R; ++r)
    for (std::size_t v = 0; v < V; ++v)
      Vectors::splat(acc[r][v], s.init, std::make_index_sequence<L>());
  const S* origin = s.planes + window_start(oh, s.stride) * s.row_len + first * L;
  const auto row_step = static_cast<std::ptrdiff_t>(s.stride * s.row_len);
  for (std::size_t t = 0; t < s.terms; ++t) {
    Vec wv;
    std::memcpy(&wv, s.weights + t * kLanes, sizeof(Vec));
    const S* x = origin + s.offsets[t];
    for (std::size_t r = 0; r < R; ++r)
      for (std::size_t v = 0; v < V; ++v) {
        Vec xv;
        std::memcpy(&xv, x + static_cast<std::ptrdiff_t>(r) * row_step + v * L, sizeof(Vec));
        if constexpr (NanWeights)
          add_window_first_product<L>(acc[r][v], xv, wv);
        else
          acc[r][v] = acc[r][v] + xv * wv;
      }
  }
  // The row's last vector may hold fewer positions; its other lanes read
  // past them and are not stored.
  for (std::size_t r = 0; r < R; ++r)
    for (std::size_t v = 0; v < V; ++v) {
      const std::size_t col = (first + v) * L;
      const std::size_t count = std::min(L, s.cols - col);
      S* dst = s.out + static_cast<std::ptrdiff_t>(oh + r) * s.out_row +
               static_cast<std::ptrdiff_t>(col) * s.out_col;
      if (s.out_col == 1 && count == L) {
        std::memcpy(dst, &acc[r][v], sizeof(Vec));
      } else {
        S values[L];
        std::memcpy(values, &acc[r][v], sizeof(Vec));
        for (std::size_t l = 0; l < count; ++l)
          dst[static_cast<std::ptrdiff_t>(l) * s.out_col] = values[l];
      }
    }
}

// Rows [oh, rows) by V vectors from `first`: R rows a tile, the rest one.
template <std::size_t L, std::size_t R, std::size_t V, bool NanWeights, typename S>
[[gnu::always_inline]] inline void sum_columns(const PlaneSums<S>& s, std::size_t first) {
  std::size_t oh = 0;
  if constexpr (R > 1)
    for (; oh + R <= s.rows; oh += R) sum_tile<L, R, V, NanWeights>(s, oh, first);
  for (; oh < s.rows; ++oh) sum_tile<L, 1, V, NanWeights>(s, oh, first);
}

// The whole plane: eight vectors of a row a tile while they last, then the
// row's last vectors for several rows at once.
template <std::size_t L, bool NanWeights, typename S>
[[gnu::always_inline]] inline void sum_plane(const PlaneSums<S>& s) {
  const std::size_t vectors = (s.cols + L - 1) / L;
  std::size_t first = 0;
  for (; first + 8 <= vectors; first += 8) sum_columns<L, 1, 8, NanWeights>(s, first);
  switch (vectors - first) {
    case 1:
      return sum_columns<L, 8, 1, NanWeights>(s, first);
    case 2:
      return sum_columns<L, 4, 2, NanWeights>(s, first);
    case 3:
      return sum_columns<L, 2, 3, NanWeights>(s, first);
    case 4:
      return sum_columns<L, 2, 4, NanWeights>(s, first);
    case 5:
      return sum_columns<L, 1, 5, NanWeights>(s, first);
    case 6:
      return sum_columns<L, 1, 6, NanWeights>(s, first);
    case 7:
      return sum_columns<L, 1, 7, NanWeights>(s, first);
    default:
      return;
  }
}

OSKAVEL_AVX2_CLONES void float_plane_8(const PlaneSums<float>& s, bool nan_weights) {
  if (nan_weights)
    sum_plane<8, true>(s);
  else
    sum_plane<8, false>(s);
}

// The sums need no check: the caller has shown none leaves i32.
OSKAVEL_AVX2_CLONES void integer_plane_8(const PlaneSums<std::int32_t>& s) {
  sum_plane<8, false>(s);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx512f"))) void float_plane_16(const PlaneSums<float>& s,
                                                       bool nan_weights) {
  if (nan_weights)
    sum_plane<16, true>(s);
  else
    sum_plane<16, false>(s);
}

__attribute__((target("avx512f"))) void integer_plane_16(const PlaneSums<std::int32_t>& s) {
  sum_plane<16, false>(s);
}

bool has_avx512() {
  static const bool yes = __builtin_cpu_supports("avx512f");
  return yes;
}
#endif

// `lanes` 8 keeps to eight lanes; otherwise the widest the processor runs.
void float_plane(const PlaneSums<float>& s, bool nan_weights, std::size_t lanes) {
#if defined(__x86_64__) || defined(__i386__)
  if (lanes != 8 && has_avx512()) return float_plane_16(s, nan_weights);
#endif
  float_plane_8(s, nan_weights);
}

void integer_plane(const PlaneSums<std::int32_t>& s, std::size_t lanes) {
#if defined(__x86_64__) || defined(__i386__)
  if (lanes != 8 && has_avx512()) return integer_plane_16(s);
#endif
  integer_plane_8(s);
}

// kLanes copies of each of `values`, for whole-vector loads.
template <typename S>
void spread_lanes(const std::vector<S>& values, S* lanes) {
  for (std::size_t t = 0; t < values.size(); ++t)
    std::fill_n(lanes + t * kLanes, kLanes, values[t]);
}

// The planes of one task: up to 4 MiB in storage the thread keeps (a task
// never waits for other tasks while it holds them), larger ones in `own`.
template <typename S>
S* task_planes(std::size_t count, std::vector<S>& own) {
  constexpr std::size_t kKept = (std::size_t{4} << 20) / sizeof(S);
  if (count > kKept) {
    own.resize(count);
    return own.data();
  }
  thread_local std::vector<S> planes;
  if (planes.size() < count) planes.resize(count);
  return planes.data();
}

}  // namespace

bool planes_serve(std::span<const std::size_t> input_shape,
                  std::span<const std::size_t> filter_shape, std::size_t groups) {
  if (input_shape.size() != 4 || filter_shape.size() != 4 || groups < 2) return false;
  const std::size_t depth = filter_shape[3], c_out = filter_shape[0];
  return depth >= 1 && depth <= kPlaneGroupDepth && groups * depth == input_shape[3] &&
         c_out >= groups && c_out % groups == 0;
}

void plane_conv_into(View<float> input, View<float> weight, std::span<const float> bias,
                     const PlaneWindow& window, float* out,
                     std::array<std::ptrdiff_t, 4> out_strides, std::size_t lanes) {
  const std::vector<std::uint64_t> sizes =
      conv_output_sizes(padded_sizes(input.shape(), window), kernel_sizes(weight.shape()),
                        u64_pair(window.stride), u64_pair(window.dilation));
  const Planes p = planes_of(input.shape(), weight.shape(), window, sizes);
  const std::size_t terms = p.terms();
  const std::vector<std::ptrdiff_t> offsets = term_offsets(p);
  run_tasks(p.batch * p.groups, p.products() >= kParallelProducts, [&](std::size_t task) {
    const std::size_t n = task / p.groups, g = task % p.groups;
    std::vector<float> own;
    float* planes = task_planes<float>(p.group_len(), own);
    fill_group<float>(
        p, input, n, g, 0.0f, [](float v) { return v; }, planes, planes + p.group_len() - p.w);
    std::vector<float> weights(terms), spread(terms * kLanes);
    for (std::size_t j = 0; j < p.per_group; ++j) {
      const std::size_t oc = g * p.per_group + j;
      channel_weights<float>(p, weight, oc, [](float v) { return v; }, weights.data());
      const bool nan_weights = std::ranges::any_of(weights, [](float v) { return v != v; });
      spread_lanes(weights, spread.data());
      float* plane = out + static_cast<std::ptrdiff_t>(n) * out_strides[0] +
                     static_cast<std::ptrdiff_t>(oc) * out_strides[3];
      float_plane({planes, offsets.data(), spread.data(), terms, p.win.stride[0], p.row_len,
                   bias[oc], p.oh, p.ow, plane, out_strides[1], out_strides[2]},
                  nan_weights, lanes);
    }
  });
}

template <typename T>
Result<std::optional<Array<T>>> quantized_plane_conv(const ConvRequantParams& params, View<T> input,
                                                     T fill, View<T> weight,
                                                     View<std::int32_t> bias,
                                                     const PlaneWindow& window, std::size_t lanes) {
  using namespace conv_detail;
  // The checked route's errors, in its order: the output sizes, then the
  // requantisation lists and the bias.
  const std::vector<std::uint64_t> sizes =
      TRY(try_conv_output_sizes(padded_sizes(input.shape(), window), kernel_sizes(weight.shape()),
                                u64_pair(window.stride), u64_pair(window.dilation)));
  const Planes p = planes_of(input.shape(), weight.shape(), window, sizes);
  const ChannelRequant requant = TRY(channel_requant(params, p.c_out));
  const std::vector<std::int32_t> biases = TRY(channel_bias(bias, p.c_out));
  if (p.batch == 0 || p.oh == 0 || p.ow == 0) return std::nullopt;

  // The largest distance of an input value (the padding's included) and of
  // each channel's weights from their offsets, as the checked route bounds
  // its sums.
  const bool padded = std::ranges::any_of(window.pad_begin, [](std::size_t v) { return v; }) ||
                      std::ranges::any_of(window.pad_end, [](std::size_t v) { return v; });
  std::int32_t lo = padded ? fill : std::numeric_limits<T>::max();
  std::int32_t hi = padded ? fill : std::numeric_limits<T>::min();
  const auto take = [&](std::span<const T> values) {
    if (values.empty()) return;
    const auto [a, b] = value_range(values);
    lo = std::min(lo, a), hi = std::max(hi, b);
  };
  if (const auto dense = dense_elements(input)) {
    take(*dense);
  } else {
    std::vector<T> copy;
    take(contiguous(input, copy));
  }
  if (lo > hi) return std::nullopt;
  const std::int64_t offset = params.input_offset;
  const std::int64_t max_x = std::max(std::abs(lo - offset), std::abs(hi - offset));
  const std::size_t terms = p.terms();
  std::vector<std::int64_t> wide(terms);
  for (std::size_t oc = 0; oc < p.c_out; ++oc) {
    const std::int64_t zero = requant.filter_offsets[oc];
    channel_weights<std::int64_t>(
        p, weight, oc, [&](T v) { return std::int64_t{v} - zero; }, wide.data());
    std::int64_t max_w = 0;
    for (const std::int64_t v : wide) max_w = std::max(max_w, v < 0 ? -v : v);
    if (!sum_cannot_overflow(biases[oc], terms, max_x, max_w)) return std::nullopt;
  }

  const std::array<std::size_t, 4> shape{p.batch, p.c_out, p.oh, p.ow};
  auto out = Array<T>::zeros(shape);
  T* const result = out.data();
  const auto input_offset = params.input_offset;
  const std::vector<std::ptrdiff_t> offsets = term_offsets(p);
  run_tasks(p.batch * p.groups, p.products() >= kParallelProducts, [&](std::size_t task) {
    const std::size_t n = task / p.groups, g = task % p.groups;
    std::vector<std::int32_t> own;
    std::int32_t* planes = task_planes<std::int32_t>(p.group_len(), own);
    fill_group<std::int32_t>(
        p, input, n, g, std::int32_t{fill} - input_offset,
        [&](T v) { return std::int32_t{v} - input_offset; }, planes, planes + p.group_len() - p.w);
    std::vector<std::int32_t> weights(terms), spread(terms * kLanes), sums(p.oh * p.ow),
        multipliers(kRescaleRun);
    std::vector<std::int8_t> run_shifts(kRescaleRun);
    for (std::size_t j = 0; j < p.per_group; ++j) {
      const std::size_t oc = g * p.per_group + j;
      const std::int32_t zero = requant.filter_offsets[oc];
      channel_weights<std::int32_t>(
          p, weight, oc, [&](T v) { return static_cast<std::int32_t>(std::int64_t{v} - zero); },
          weights.data());
      spread_lanes(weights, spread.data());
      integer_plane({planes, offsets.data(), spread.data(), terms, p.win.stride[0], p.row_len,
                     biases[oc], p.oh, p.ow, sums.data(), static_cast<std::ptrdiff_t>(p.ow), 1},
                    lanes);
      T* plane = result + (n * p.c_out + oc) * p.oh * p.ow;
      // The plane as rows of kRescaleRun values, which share the channel's
      // lists, and the rest.
      std::fill(multipliers.begin(), multipliers.end(), requant.multiplier[oc]);
      std::fill(run_shifts.begin(), run_shifts.end(), requant.left_shift[oc]);
      const std::size_t count = p.oh * p.ow, whole = count / kRescaleRun * kRescaleRun;
      requantize_rows(sums.data(), count / kRescaleRun, kRescaleRun, multipliers.data(),
                      run_shifts.data(), requant.output_offset, plane, kRescaleRun);
      requantize_row(sums.data() + whole, multipliers.data(), run_shifts.data(),
                     requant.output_offset, plane + whole, count - whole);
    }
  });
  return std::optional<Array<T>>(std::move(out));
}

template Result<std::optional<Array<std::uint8_t>>> quantized_plane_conv<std::uint8_t>(
    const ConvRequantParams&, View<std::uint8_t>, std::uint8_t, View<std::uint8_t>,
    View<std::int32_t>, const PlaneWindow&, std::size_t);
template Result<std::optional<Array<std::int8_t>>> quantized_plane_conv<std::int8_t>(
    const ConvRequantParams&, View<std::int8_t>, std::int8_t, View<std::int8_t>, View<std::int32_t>,
    const PlaneWindow&, std::size_t);

}  // namespace npu_alu::alu

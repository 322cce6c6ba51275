// One engine for the 2-D and grouped quantised convolutions. When no running
// sum can leave i32 (bounded by the largest input and weight magnitudes) and
// no trace is wanted, the sums run as plain vectorised dot products (16-bit
// operands where they fit); otherwise every partial sum is checked in the
// kernel's own order.
#include "npu-alu/src/quantization/convolution.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "npu-alu/src/quantization/conv_support.h"
#include "npu-alu/src/quantization/conv_tiles.h"
#include "npu-alu/src/quantization/conv_trace.h"
#include "npu-alu/src/window.h"

namespace npu_alu {
namespace {

using namespace conv_detail;
using npu_utils::Result;
using npu_utils::nd::Array;
using npu_utils::nd::View;

// Both entry points reduce their shapes to one Geometry, build a FilterSide from filter, bias and
// requantisation, and hand both to convolve, which picks a route. try_tiles goes first and
// declines before it writes any output; the i32 operands are widened only after that, for run_wide
// or run_checked. The routes share the same tap offsets, so they read the same elements and differ
// in how they sum. Order fixes the sequence in which run_checked visits outputs, and so which
// overflow is reported first; PositionFirst is also the order that can be traced.
// PreparedQuantizedConv2d keeps the filter half of this work and adds the input half on each run.
enum class Order { PositionFirst, ChannelFirst };

struct Geometry {
  // The filter's side of these sizes is known before any input is seen. batch, channels, in, out,
  // the strides, taps and positions are filled in later, and finish_geometry sets the derived
  // ones.
  std::size_t batch = 0, channels = 0, group_depth = 0, out_channels = 0, groups = 0;
  std::size_t group_outputs = 0;
  std::vector<std::size_t> in, kernel, stride, dilation, out;
  // Element offsets in the widened input.
  std::size_t batch_stride = 0;
  std::vector<std::size_t> axis_stride;
  // Each tap is the offset of one kernel element's first channel from the window's start, with
  // dilation already included, so the loops add a base and never multiply by dilation again.
  std::vector<std::size_t> taps;  // per kernel position, row-major
  // Starts at 1 because finish_geometry multiplies into it; with no spatial axes it stays 1, a
  // single output position.
  std::size_t positions = 1;
  // Reads 0 until finish_geometry has filled taps, which is why filter_side counts its taps from
  // the kernel instead.
  std::size_t terms() const { return taps.size() * group_depth; }
};

// Input offset of output position `p` (without batch and channel).
std::size_t position_base(const Geometry& g, std::span<const std::size_t> p) {
  std::size_t base = 0;
  for (std::size_t i = 0; i < p.size(); ++i)
    base += window_start(p[i], g.stride[i]) * g.axis_stride[i];
  return base;
}

// Steps like an odometer with the last axis fastest: in shape {2, 3}, {0, 2} becomes {1, 0}. After
// the last index it wraps to all zeros, and an empty index is left as it is.
void next_index(std::span<std::size_t> index, std::span<const std::size_t> shape) {
  for (std::size_t i = index.size(); i-- > 0;) {
    if (++index[i] < shape[i]) return;
    index[i] = 0;
  }
}

// Call this once per Geometry: positions is multiplied and taps appended to, so a second call on
// the same object would corrupt both.
Result<void> finish_geometry(Geometry& g) {
  const std::size_t d = g.in.size();
  const std::vector<std::uint64_t> sizes =
      TRY(try_conv_output_sizes(g.in, g.kernel, g.stride, g.dilation));
  g.out.assign(sizes.begin(), sizes.end());
  for (const std::size_t o : g.out) g.positions *= o;
  g.axis_stride.assign(d, 0);
  // The input is channels-last, so the innermost axis steps by the channel count. For a 5 x 4
  // input with 3 channels, axis_stride becomes {12, 3} and batch_stride 60.
  std::size_t s = g.channels;
  for (std::size_t i = d; i-- > 0;) {
    g.axis_stride[i] = s;
    s *= g.in[i];
  }
  g.batch_stride = s;
  std::size_t kernel_count = 1;
  for (const auto k : g.kernel) kernel_count *= k;
  g.taps.reserve(kernel_count);
  std::vector<std::size_t> k(d, 0);
  // Row-major order here must match the weights' own layout, since tap t is multiplied with the
  // t-th run of group_depth weights. With axis_stride {12, 3}, a 2 x 2 kernel and dilation {1, 2},
  // the taps are 0, 6, 12 and 18.
  for (std::size_t t = 0; t < kernel_count; ++t) {
    std::size_t off = 0;
    for (std::size_t i = 0; i < d; ++i) off += g.dilation[i] * k[i] * g.axis_stride[i];
    g.taps.push_back(off);
    next_index(k, g.kernel);
  }
  return {};
}

// Writes terms() elements and nothing after them, a property run_tiles relies on for its padding.
// The group is chosen by the caller through base.
template <typename S>
void gather(const Geometry& g, const S* x, std::size_t base, S* patch) {
  for (const std::size_t tap : g.taps) {
    std::copy_n(x + base + tap, g.group_depth, patch);
    patch += g.group_depth;
  }
}

// What a convolution needs of its filter, bias and requantisation whatever
// its input: the per-channel lists, each channel's largest weight distance
// from its offset and, when every one fits the 16-bit route, the filter
// packed for its tiles.
struct FilterSide {
  ChannelRequant requant;
  std::vector<std::int32_t> bias;  // one per output channel, 0 where none is computed
  // Held in 64 bits because the distance from an arbitrary i32 offset need not fit in 32.
  std::vector<std::int64_t> max_w;
  std::optional<PackedFilter> packed;
};

// `g` needs its channel counts, groups and kernel only.
template <typename T>
Result<FilterSide> filter_side(const Geometry& g, const ConvRequantParams& params, View<T> weight,
                               View<std::int32_t> bias) {
  FilterSide side;
  side.requant = TRY(channel_requant(params, g.out_channels));
  // Channels that no group computes read no bias.
  side.bias = TRY(channel_bias(bias, std::min(g.out_channels, g.groups * g.group_outputs)));
  // Pads the list to one entry per output channel, so that later loops can index it by any
  // channel, computed or not.
  side.bias.resize(g.out_channels, 0);
  std::size_t taps = 1;
  for (const std::size_t k : g.kernel) taps *= k;
  const std::size_t terms = taps * g.group_depth;
  // Declared outside the call so that the storage outlives w, which may point into it.
  std::vector<T> weight_copy;
  const std::span<const T> w = contiguous(weight, weight_copy);
  side.max_w.resize(g.out_channels);
  bool fits = true;
  for (std::size_t oc = 0; oc < g.out_channels; ++oc) {
    // Measured for every output channel, including those no group computes; one wide offset
    // anywhere therefore keeps the whole filter off the 16-bit route.
    side.max_w[oc] = max_distance(w.subspan(oc * terms, terms), side.requant.filter_offsets[oc]);
    fits = fits && side.max_w[oc] <= kMaxI16Operand;
  }
  // Leaving packed empty is the signal try_tiles tests for; the i32 routes do not need it.
  if (!fits) return side;
  // With 10 output channels in 4 groups, group_outputs is 2 and only 8 channels are packed.
  const std::size_t computed = g.groups * g.group_outputs;
  std::vector<std::int16_t> w16(computed * terms);
  for (std::size_t oc = 0; oc < computed; ++oc)
    widen_to_i16(w.subspan(oc * terms, terms), side.requant.filter_offsets[oc],
                 w16.data() + oc * terms);
  // An even depth is read in place (each tap a run of the depth), an odd one
  // gathered into one zero-padded run per position.
  if (g.group_depth % 2 == 0)
    side.packed.emplace(w16, g.groups, g.group_outputs, taps, g.group_depth);
  else
    side.packed.emplace(w16, g.groups, g.group_outputs, 1, terms);
  return side;
}

// Built by convolve only once the 16-bit route has been ruled out.
struct Operands {
  npu_utils::nd::Storage<std::int32_t> x;        // widened input minus input offset
  npu_utils::nd::Storage<std::int32_t> weights;  // [O, terms], minus each channel's filter offset
};

// The sums of a chunk of output positions, [position][channel], and their
// requantisation into the output by the row rescale.
template <typename T>
class ChunkSums {
 public:
  // Keeps references to the geometry and the filter side, so both must outlive this object. The
  // one buffer is reused for each chunk.
  ChunkSums(const Geometry& g, const FilterSide& side, std::size_t chunk, T* out)
      : g_(g), side_(side), out_(out), sums_(chunk * g.out_channels) {}
  std::int32_t* row(std::size_t k) { return sums_.data() + k * g_.out_channels; }
  // Overwrites instead of accumulating, so rows need no clearing between chunks. The addition is
  // unchecked: callers must already have shown that bias plus dot stays in i32.
  void set(std::size_t k, std::size_t oc, std::int32_t dot) { row(k)[oc] = side_.bias[oc] + dot; }
  // Channels oc .. oc + count of position k from `dots`.
  void set_run(std::size_t k, std::size_t oc, const std::int32_t* __restrict dots,
               std::size_t count) {
    std::int32_t* __restrict dst = row(k) + oc;
    const std::int32_t* __restrict bias = side_.bias.data() + oc;
    for (std::size_t j = 0; j < count; ++j) dst[j] = bias[j] + dots[j];
  }
  // Row 0 of the buffer stands for output position first of batch n. Call it after every group has
  // stored its channels, since whole rows are requantised together; only the leading computed
  // columns hold sums.
  void flush(std::size_t n, std::size_t first, std::size_t count) {
    const std::size_t computed = g_.groups * g_.group_outputs;
    const auto& r = side_.requant;
    T* const dst = out_ + (n * g_.positions + first) * g_.out_channels;
    requantize_rows(row(0), count, g_.out_channels, r.multiplier.data(), r.left_shift.data(),
                    r.output_offset, dst, computed);
  }

 private:
  const Geometry& g_;
  const FilterSide& side_;
  T* out_;
  std::vector<std::int32_t> sums_;
};

// Plain sums on 16-bit operands, valid only when none can overflow. Output
// positions are taken in chunks; per group, each block of channels passes
// over the chunk a tile of positions at a time. With an even group depth
// the tiles read the input in place (each tap a run of the depth);
// otherwise each position's terms are gathered into one zero-padded run.
template <typename T>
void run_tiles(const Geometry& g, const FilterSide& side, std::span<const std::int16_t> x, T* out) {
  // A whole number of tiles, so only the last chunk of a batch can end in a partial tile.
  constexpr std::size_t kChunk = 8 * kTilePositions;
  const bool in_place = g.group_depth % 2 == 0;
  // Requires side.packed to be set, which try_tiles has checked.
  const PackedFilter& filter = *side.packed;
  const std::size_t run = 2 * filter.pairs();
  // gather fills only the leading terms() entries of each run, so the zeros written here remain as
  // padding for every later chunk and group.
  std::vector<std::int16_t> patches(in_place ? 0 : kChunk * run, 0);
  // A gathered patch is one long run, so its only tap lies at offset 0. The const makes both arms
  // of the next conditional the same span type.
  const std::vector<std::size_t> whole{0};
  const std::span<const std::size_t> tap_offsets = in_place ? std::span(g.taps) : std::span(whole);
  std::vector<const std::int16_t*> rows(kChunk);
  std::vector<std::size_t> bases(kChunk);
  std::vector<std::size_t> p(g.out.size(), 0);
  alignas(32) std::int32_t tile[kTilePositions * kTileChannels];
  ChunkSums<T> sums(g, side, kChunk, out);
  for (std::size_t n = 0; n < g.batch; ++n) {
    std::fill(p.begin(), p.end(), 0);
    for (std::size_t first = 0; first < g.positions; first += kChunk) {
      const std::size_t count = std::min(kChunk, g.positions - first);
      // p carries on from one chunk to the next, so the bases follow the row-major output order
      // without being recomputed from a flat position.
      for (std::size_t k = 0; k < count; ++k, next_index(p, g.out))
        bases[k] = n * g.batch_stride + position_base(g, p);
      for (std::size_t grp = 0; grp < g.groups; ++grp) {
        for (std::size_t k = 0; k < count; ++k) {
          // Channels vary fastest in the input, so a group starts a few elements further on: with
          // depth 2, group 3 begins at channel 6.
          const std::size_t base = bases[k] + grp * g.group_depth;
          if (in_place) {
            rows[k] = x.data() + base;
          } else {
            gather(g, x.data(), base, patches.data() + k * run);
            rows[k] = patches.data() + k * run;
          }
        }
        for (std::size_t b = 0; b < filter.blocks_per_group(); ++b) {
          const std::size_t oc = grp * g.group_outputs + b * kTileChannels;
          // The last block of a group may be narrower than a tile. The tile keeps its
          // kTileChannels row length regardless, and only this many columns are copied out.
          const std::size_t channels = std::min(kTileChannels, g.group_outputs - b * kTileChannels);
          for (std::size_t k = 0; k < count; k += kTilePositions) {
            const std::size_t positions = std::min(kTilePositions, count - k);
            multiply_tile(positions, rows.data() + k, tap_offsets, filter.pairs(),
                          filter.block(grp, b), tile);
            for (std::size_t m = 0; m < positions; ++m)
              sums.set_run(k + m, oc, tile + m * kTileChannels, channels);
          }
        }
      }
      // Runs after the group loop because each row spans the channels of all groups.
      sums.flush(n, first, count);
    }
  }
}

// Plain sums on i32 operands (offsets too wide for 16 bits), valid only
// when none can overflow.
template <typename T>
void run_wide(const Geometry& g, const FilterSide& side, const Operands& ops, T* out) {
  // Patches for a whole chunk are gathered first, so each channel's weights are then applied to up
  // to 8 positions in a row before moving to the next channel.
  constexpr std::size_t kChunk = 8;
  const std::size_t terms = g.terms();
  std::vector<std::int32_t> patches(kChunk * terms);
  std::vector<std::size_t> bases(kChunk);
  std::vector<std::size_t> p(g.out.size(), 0);
  ChunkSums<T> sums(g, side, kChunk, out);
  for (std::size_t n = 0; n < g.batch; ++n) {
    std::fill(p.begin(), p.end(), 0);
    for (std::size_t first = 0; first < g.positions; first += kChunk) {
      const std::size_t count = std::min(kChunk, g.positions - first);
      for (std::size_t k = 0; k < count; ++k, next_index(p, g.out))
        bases[k] = n * g.batch_stride + position_base(g, p);
      for (std::size_t grp = 0; grp < g.groups; ++grp) {
        for (std::size_t k = 0; k < count; ++k)
          gather(g, ops.x.data(), bases[k] + grp * g.group_depth, patches.data() + k * terms);
        // Weights are indexed by the absolute output channel, patches by position only, since
        // every channel of a group reads the same input channels.
        for (std::size_t oc = grp * g.group_outputs; oc < (grp + 1) * g.group_outputs; ++oc)
          for (std::size_t k = 0; k < count; ++k)
            sums.set(k, oc,
                     dot_i32(patches.data() + k * terms, ops.weights.data() + oc * terms, terms));
      }
      sums.flush(n, first, count);
    }
  }
}

// Reports the bias the sum started from, not the partial sum at which it left i32.
Result<void> overflow(std::int32_t bias) {
  return npu_utils::fail("overflow occurred during accumulation, bias: {}", bias);
}

// Every partial sum checked, in the kernel's order; traces in the 2-D order.
template <typename T>
Result<void> run_checked(const Geometry& g, const FilterSide& side, const Operands& ops,
                         Order order, bool traced, std::size_t slice_index, T* out) {
  const std::size_t terms = g.terms();
  std::vector<std::int32_t> patch(terms);
  std::vector<std::size_t> p(g.out.size(), 0);
  // Expects patch and p to describe this position and the group of oc already; the caller's loops
  // must gather before calling it.
  auto compute = [&](std::size_t n, std::size_t pos, std::size_t oc) -> Result<void> {
    const std::span<const std::int32_t> w(ops.weights.data() + oc * terms, terms);
    const std::int32_t bias = side.bias[oc];
    // Indexes two spatial axes, which holds because convolve sets traced only for PositionFirst,
    // the order its 2-D callers pass.
    if (traced) {
      ConvWindowTrace at{slice_index, oc / g.group_outputs, g.group_depth};
      at.ih = window_start(p[0], g.stride[0]);
      at.dkh = dilated_kernel_size(g.kernel[0], g.dilation[0]);
      at.iw = window_start(p[1], g.stride[1]);
      at.dkw = dilated_kernel_size(g.kernel[1], g.dilation[1]);
      at.oh = p[0];
      at.ow = p[1];
      at.oc = oc;
      trace_conv2d_window(at, patch, w, bias);
    }
    std::int32_t acc;
    // The window is traced before the sum is checked, so a failing window still appears in the
    // trace without a result record after it.
    if (!checked_dot(bias, patch, w, acc)) return overflow(bias);
    // q is traced as requantised, before clamping to T narrows it for the output.
    const std::int32_t q = requantize(side.requant, oc, acc);
    if (traced)
      trace_conv2d_result(acc, q, side.requant.multiplier[oc], side.requant.left_shift[oc],
                          side.requant.output_offset);
    out[(n * g.positions + pos) * g.out_channels + oc] = clamp_to<T>(q);
    return {};
  };
  for (std::size_t n = 0; n < g.batch; ++n) {
    if (order == Order::PositionFirst) {
      std::fill(p.begin(), p.end(), 0);
      // One gather serves all channels of a group, because the position stays fixed while oc runs.
      for (std::size_t pos = 0; pos < g.positions; ++pos, next_index(p, g.out)) {
        const std::size_t base = n * g.batch_stride + position_base(g, p);
        for (std::size_t grp = 0; grp < g.groups; ++grp) {
          gather(g, ops.x.data(), base + grp * g.group_depth, patch.data());
          for (std::size_t oc = grp * g.group_outputs; oc < (grp + 1) * g.group_outputs; ++oc)
            TRY(compute(n, pos, oc));
        }
      }
    } else {
      // Here each channel sweeps every position before the next begins, so patches are gathered
      // again per channel. The cost keeps the order: if two channels overflow, the one visited
      // first supplies the bias in the error.
      for (std::size_t grp = 0; grp < g.groups; ++grp)
        for (std::size_t oc = grp * g.group_outputs; oc < (grp + 1) * g.group_outputs; ++oc) {
          std::fill(p.begin(), p.end(), 0);
          for (std::size_t pos = 0; pos < g.positions; ++pos, next_index(p, g.out)) {
            gather(g, ops.x.data(), n * g.batch_stride + position_base(g, p) + grp * g.group_depth,
                   patch.data());
            TRY(compute(n, pos, oc));
          }
        }
    }
  }
  return {};
}

// The 16-bit route, taken when every operand minus its offset fits 16 bits
// without being -32768 (so it equals the checked path's wrapped i32 value)
// and no sum can leave i32. False when it does not apply.
template <typename T>
bool try_tiles(const Geometry& g, const FilterSide& side, std::int32_t input_offset, View<T> input,
               T* out) {
  // All tests come before run_tiles, so a false return leaves out untouched for the next route.
  if (!side.packed) return false;
  std::vector<T> input_copy;
  const std::span<const T> x = contiguous(input, input_copy);
  // Taken over the entire input, including elements that strides skip. That can only overstate the
  // bound and send the call to another route.
  const std::int64_t max_x = max_distance(x, input_offset);
  if (max_x > kMaxI16Operand) return false;
  const std::size_t terms = g.terms();
  for (std::size_t oc = 0; oc < g.out_channels; ++oc)
    if (!sum_cannot_overflow(side.bias[oc], terms, max_x, side.max_w[oc])) return false;
  // Written whole by the widening, so left uninitialised.
  const auto x16 = std::make_unique_for_overwrite<std::int16_t[]>(x.size());
  widen_to_i16(x, input_offset, x16.get());
  run_tiles<T>(g, side, std::span(x16.get(), x.size()), out);
  return true;
}

template <typename T>
Result<Array<T>> convolve(const Geometry& g, const FilterSide& side, std::int32_t input_offset,
                          std::size_t slice_index, View<T> input, View<T> weight, Order order) {
  // The output is [N, spatial axes, O] and starts at zero, which is the final value of channels
  // that no group computes.
  std::vector<std::size_t> out_shape{g.batch};
  out_shape.insert(out_shape.end(), g.out.begin(), g.out.end());
  out_shape.push_back(g.out_channels);
  auto out = Array<T>::zeros(out_shape);
  // An empty output returns before any sum is tested or traced.
  if (out.is_empty()) return out;

  const bool traced = order == Order::PositionFirst && conv_trace_enabled();
  if (!traced && try_tiles(g, side, input_offset, input, out.data())) return out;

  Operands ops;
  ops.x = input_minus_zero_point(input, input_offset);
  ops.weights =
      TRY(filter_minus_channel_zero_points(weight, 0, g.out_channels, side.requant.filter_offsets));
  const std::size_t terms = g.terms();
  // Measured again on the widened operands instead of reusing side.max_w, because the i32
  // subtraction may wrap: an int8 value 127 with offset -2147483648 has distance 2147483775 but is
  // held as -2147483521.
  std::vector<std::int64_t> max_w(g.out_channels, 0);
  for (std::size_t oc = 0; oc < g.out_channels; ++oc)
    max_w[oc] = max_magnitude(std::span(ops.weights).subspan(oc * terms, terms));
  const std::int64_t max_x = max_magnitude(ops.x);
  // Tracing needs the checked route even when no sum could overflow. As a scale for the bound,
  // magnitudes of 255 on both sides allow 33025 terms with a zero bias (2147450625), while 33026
  // could reach 2147515650, past i32.
  bool safe = !traced;
  for (std::size_t oc = 0; safe && oc < g.out_channels; ++oc)
    safe = sum_cannot_overflow(side.bias[oc], terms, max_x, max_w[oc]);
  if (safe)
    run_wide(g, side, ops, out.data());
  else
    TRY(run_checked(g, side, ops, order, traced, slice_index, out.data()));
  return out;
}

// The 2-D geometry of a filter [OC, KH, KW, C / groups] before it meets an
// input.
Result<Geometry> filter_geometry(std::span<const std::size_t> fs, std::array<std::size_t, 2> stride,
                                 std::array<std::size_t, 2> dilation, std::size_t groups) {
  // The zero test comes first so that the remainder is never taken by zero. With 8 output
  // channels, 2 groups give 4 outputs each, while 3 groups are refused.
  if (groups == 0 || fs[0] % groups != 0)
    return npu_utils::fail("groups({}) should divide the output channels({})", groups, fs[0]);
  Geometry g;
  g.group_depth = fs[3];
  g.out_channels = fs[0];
  g.groups = groups;
  g.group_outputs = fs[0] / groups;
  g.kernel = {fs[1], fs[2]};
  g.stride = {stride[0], stride[1]};
  g.dilation = {dilation[0], dilation[1]};
  return g;
}

// The rest of the geometry from an input [N, H, W, C], which must hold the
// filter's groups.
template <typename T>
Result<Geometry> with_input(Geometry g, View<T> x) {
  // g is taken by value, so a prepared geometry stays unfinished and can be completed afresh for
  // each input.
  const auto xs = x.shape();
  if (g.groups * g.group_depth != xs[3])
    return npu_utils::fail("filter depth({}) should be equal to input group depth({} / {})",
                           g.group_depth, xs[3], g.groups);
  g.batch = xs[0];
  g.channels = xs[3];
  g.in = {xs[1], xs[2]};
  TRY(finish_geometry(g));
  return g;
}

// An unbatched [H, W, C] becomes [1, H, W, C], letting the rest assume four axes; callers look at
// the original rank to decide whether to undo it.
template <typename T>
Result<View<T>> batched_input(View<T> input) {
  if (input.ndim() != 3 && input.ndim() != 4)
    return npu_utils::fail("the number of dimensions should be 3 or 4.");
  return input.ndim() == 4 ? input : input.insert_axis(0);
}

// The result of an unbatched input without its batch axis.
template <typename T>
Array<T> unbatched(const Geometry& g, Array<T> out) {
  // Correct only for a batch of one, where dropping the leading axis leaves the element count
  // unchanged.
  const std::array<std::size_t, 3> shape{g.out[0], g.out[1], g.out_channels};
  return Array<T>::adopt(shape, std::move(out).into_storage());
}

}  // namespace

template <typename T>
Result<Array<T>> quantized_conv2d(const ConvRequantParams& params, View<T> input, View<T> filter,
                                  View<std::int32_t> bias, std::array<std::size_t, 2> stride,
                                  std::array<std::size_t, 2> dilation, std::size_t groups) {
  const View<T> x = TRY(batched_input(input));
  if (filter.ndim() != 4)
    return npu_utils::fail("the filter should have 4 dimensions, not {}", filter.ndim());
  const auto xs = x.shape();
  const auto fs = filter.shape();
  // Placed ahead of filter_geometry, so a depth mismatch is reported before a group count that
  // does not divide the output channels.
  if (groups * fs[3] != xs[3])
    return npu_utils::fail("filter depth({}) should be equal to input group depth({} / {})", fs[3],
                           xs[3], groups);
  const Geometry g = TRY(with_input(TRY(filter_geometry(fs, stride, dilation, groups)), x));
  const FilterSide side = TRY(filter_side(g, params, filter, bias));
  auto out = TRY(
      convolve(g, side, params.input_offset, params.slice_index, x, filter, Order::PositionFirst));
  if (input.ndim() == 4) return out;
  return unbatched(g, std::move(out));
}

template <typename T>
struct PreparedQuantizedConv2d<T>::State {
  // run() takes the input offset from here and only the slice index from its own argument.
  ConvRequantParams params;
  // Kept as well as the packed form because convolve goes back to the raw weights whenever the
  // 16-bit route does not apply.
  Array<T> filter;
  // Holds the filter's half only; it must not be passed to finish_geometry directly.
  Geometry geometry;
  FilterSide side;
};

template <typename T>
Result<PreparedQuantizedConv2d<T>> PreparedQuantizedConv2d<T>::create(
    const ConvRequantParams& params, View<T> filter, View<std::int32_t> bias,
    std::array<std::size_t, 2> stride, std::array<std::size_t, 2> dilation, std::size_t groups) {
  if (filter.ndim() != 4)
    return npu_utils::fail("the filter should have 4 dimensions, not {}", filter.ndim());
  auto state = std::make_shared<State>();
  state->params = params;
  state->filter = filter.to_owned();
  // Filter errors surface here, before any input exists; the depth check against the input waits
  // for run().
  state->geometry = TRY(filter_geometry(filter.shape(), stride, dilation, groups));
  state->side = TRY(filter_side(state->geometry, params, state->filter.view(), bias));
  PreparedQuantizedConv2d prepared;
  prepared.state_ = std::move(state);
  return prepared;
}

template <typename T>
Result<Array<T>> PreparedQuantizedConv2d<T>::run(View<T> input,
                                                 const ConvRequantParams& slice) const {
  const State& s = *state_;
  const View<T> x = TRY(batched_input(input));
  // Works on a copy, so concurrent runs change nothing in the shared state.
  const Geometry g = TRY(with_input(s.geometry, x));
  auto out = TRY(convolve(g, s.side, s.params.input_offset, slice.slice_index, x, s.filter.view(),
                          Order::PositionFirst));
  if (input.ndim() == 4) return out;
  return unbatched(g, std::move(out));
}

template <typename T>
Result<Array<T>> quantized_grouped_conv(const ConvRequantParams& params, View<T> input,
                                        View<T> weight, View<std::int32_t> bias,
                                        std::span<const std::size_t> strides,
                                        std::span<const std::size_t> dilations,
                                        std::size_t groups) {
  const std::size_t rank = input.ndim();
  if (rank != weight.ndim())
    return npu_utils::fail("input ndim({}) is not equal to weight ndim({}).", rank, weight.ndim());
  // Guards the rank - 1 lookups that follow, which would wrap for a zero-dimensional input.
  if (rank == 0) return npu_utils::fail("a convolution needs at least one axis");
  const std::size_t c = input.shape()[rank - 1];
  const std::size_t cw = weight.shape()[rank - 1];
  if (c != cw * groups)
    return npu_utils::fail("input depth({}) is not equal to weight depth({}) * groups({}).", c, cw,
                           groups);
  if (strides.size() != dilations.size())
    return npu_utils::fail("stride length({}) is not equal to dilation length({}).", strides.size(),
                           dilations.size());
  // At rank 1 the subtraction wraps to a huge value that no stride list matches, so the call fails
  // here and the begin + 1 and end - 1 ranges further down always have two axes to drop.
  if (strides.size() != rank - 2)
    return npu_utils::fail("stride length({}) is not equal to input ndim({}) - 2.", strides.size(),
                           rank);
  if (groups == 0) return npu_utils::fail("groups should be at least 1");
  Geometry g;
  g.batch = input.shape()[0];
  g.channels = c;
  g.group_depth = cw;
  g.out_channels = weight.shape()[0];
  g.groups = groups;
  // Rounds down instead of refusing a remainder: 10 outputs in 4 groups give 2 each, and channels
  // 8 and 9 stay 0.
  g.group_outputs = g.out_channels / groups;
  g.in.assign(input.shape().begin() + 1, input.shape().end() - 1);
  g.kernel.assign(weight.shape().begin() + 1, weight.shape().end() - 1);
  g.stride.assign(strides.begin(), strides.end());
  g.dilation.assign(dilations.begin(), dilations.end());
  TRY(finish_geometry(g));
  const FilterSide side = TRY(filter_side(g, params, weight, bias));
  return convolve(g, side, params.input_offset, params.slice_index, input, weight,
                  Order::ChannelFirst);
}

// The template bodies live in this source file, so other files can link only against the element
// types instantiated here.
#define OSKAVEL_INSTANTIATE(T)                                                                  \
  template Result<Array<T>> quantized_conv2d<T>(const ConvRequantParams&, View<T>, View<T>,     \
                                                View<std::int32_t>, std::array<std::size_t, 2>, \
                                                std::array<std::size_t, 2>, std::size_t);       \
  template Result<Array<T>> quantized_grouped_conv<T>(                                          \
      const ConvRequantParams&, View<T>, View<T>, View<std::int32_t>,                           \
      std::span<const std::size_t>, std::span<const std::size_t>, std::size_t);
OSKAVEL_INSTANTIATE(std::uint8_t)
OSKAVEL_INSTANTIATE(std::int8_t)
#undef OSKAVEL_INSTANTIATE
template class PreparedQuantizedConv2d<std::uint8_t>;
template class PreparedQuantizedConv2d<std::int8_t>;

}  // namespace npu_alu

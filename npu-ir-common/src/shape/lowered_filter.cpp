// Lowered filter shapes: partition and broadcast queries read the chip's
// mac_width on every call; the original shape follows the layout table.
#include "npu-ir-common/src/shape/lowered_filter.h"

#include <algorithm>

#include "npu-config/src/global_config.h"
#include "npu-ir-common/src/shape/lowered_activation.h"
#include "npu-ir-common/src/shape/size_math.h"
#include "npu-utils/src/align.h"
#include "npu-utils/src/invariant.h"

namespace npu_ir_common {

namespace {
using npu_utils::Result;
using size_math::mul;

// inner_channels and batch_partitions keep the result in a local, so the comparison, division and
// remainder within one call work on a single reading.
std::uint64_t mac_width() {
  return npu_config::global_config().mac_width;
}

// Bridge from the Result helpers to the queries that return plain values: the error's text becomes
// the text of the stop, which keeps both forms worded alike. The dereference below relies on
// invariant_failed not returning.
template <class T>
T stop_on_error(Result<T> r) {
  if (!r) npu_utils::invariant_failed(r.error().to_string());
  return std::move(*r);
}

// dpe_slice_channel_inner, aligned to min(its power-of-two rounding,
// mac_width) when the filter is channel-last.
Result<std::uint64_t> inner_channels(const LoweredFilterShape& s) {
  const std::uint64_t c = s.dpe_slice_channel_inner;
  if (!s.dp_channel_last) return c;
  // A count above the mac width aligns to the mac width; only a smaller one
  // is rounded to its power of two, which then exists.
  const std::uint64_t mw = mac_width();
  // With a mac width of 32, 5 channels align to 8, 20 align to 32, and 40 lie above the width and
  // align to 64. Testing c > mw first also keeps a count past 2^63 away from the rounding.
  return npu_utils::checked_align_up(
      c, c > mw ? mw : std::min(npu_utils::round_up_to_power_of_two(c), mw));
}
}  // namespace

// The three group queries round without a check, 6 groups giving 8 partitions. try_original_shape
// refuses counts past 2^63 for all three, so records from outside are tested there first.
std::uint64_t LoweredFilterShape::group_partitions() const {
  return npu_utils::round_up_to_power_of_two(original_groups);
}
std::uint64_t LoweredFilterShape::group_join_partitions() const {
  return npu_utils::round_up_to_power_of_two(original_groups_join);
}
std::uint64_t LoweredFilterShape::group_fork_partitions() const {
  return npu_utils::round_up_to_power_of_two(original_groups_fork);
}

std::uint64_t LoweredFilterShape::batch_partitions() const {
  if (!batch_last) return 1;
  const std::uint64_t mw = mac_width();
  // Adding one for a remainder gives the ceiling without the overflow that adding mw - 1 first
  // could cause. With a mac width of 32, a batch of 70 gives 2 + 1 = 3, and an empty batch gives
  // 0.
  return npu_utils::checked_div(reg_slice_out_slice_batch, mw) +
         (reg_slice_out_slice_batch % mw != 0 ? 1 : 0);
}

namespace {
// reg_slice_out_slice_batch, with batch_last aligned to mac_width.
Result<std::uint64_t> try_aligned_batch(const LoweredFilterShape& s) {
  if (!s.batch_last) return s.reg_slice_out_slice_batch;
  return npu_utils::checked_align_up(s.reg_slice_out_slice_batch, mac_width());
}

Result<std::uint64_t> try_batch_per_partition(const LoweredFilterShape& s) {
  if (!s.batch_last) return s.reg_slice_out_slice_batch;
  // Aligning goes first so that its failure is returned before batch_partitions() divides by the
  // mac width. For a batch of 70 and a mac width of 32 this is 96 over 3 partitions, 32 each; a
  // non-empty batch always comes out at the mac width itself.
  const std::uint64_t aligned = TRY(try_aligned_batch(s));
  const std::uint64_t partitions = s.batch_partitions();
  // Reached with batch_last and an empty batch, whose ceiling is 0.
  if (partitions == 0) return npu_utils::fail(npu_utils::kDivideByZero);
  return aligned / partitions;
}

Result<std::uint64_t> try_broadcast_factor(const LoweredFilterShape& s) {
  const std::uint64_t d =
      s.reg_slice_out_slice_diag_broadcasted == 0 ? 1 : s.reg_slice_out_slice_diag_broadcasted;
  // Without hw_broadcasted the original shape is not built, so an unsupported layout does not make
  // this query fail. With it, H = 3, W = 3 and d = 2 give a factor of 18.
  if (!s.hw_broadcasted) return d;
  const AxisSizeMap original = TRY(s.try_original_shape());
  const std::uint64_t h = TRY(original.size(Axis::Height));
  const std::uint64_t w = TRY(original.size(Axis::Width));
  return mul(TRY(mul(h, w)), d);
}

// The slice volume before the broadcast factor divides it.
Result<std::uint64_t> undivided_slice_volume(const LoweredFilterShape& s) {
  // Multiplies step by step through the Result form: a wrapped product could still pass the
  // remainder test in divided_slice_volume and give a wrong volume.
  std::uint64_t v = TRY(mul(s.dpe_slice_channel_outer, TRY(inner_channels(s))));
  v = TRY(mul(v, s.dpe_slice_height));
  return mul(v, s.dpe_slice_width);
}

Result<std::uint64_t> divided_slice_volume(std::uint64_t v, std::uint64_t factor) {
  // Must precede the remainder below, which is undefined for a zero factor. A zero arises when
  // hw_broadcasted is set and the slice height or width is 0.
  if (factor == 0) return npu_utils::fail(npu_utils::kDivideByZero);
  // A remainder would silently drop weights from every slice.
  if (v % factor != 0) {
    return npu_utils::fail("dpe slice volume ({}) is not a multiple of the broadcast factor ({})",
                           v, factor);
  }
  // 2 outer x 16 inner channels x 3 x 3 make 288, and a factor of 18 leaves 16.
  return v / factor;
}
}  // namespace

// This and the next four queries wrap the Result helpers above. Each stops the operation on
// failure, so a record from outside needs check_record() before they are called.
std::uint64_t LoweredFilterShape::aligned_batch() const {
  return stop_on_error(try_aligned_batch(*this));
}

std::uint64_t LoweredFilterShape::aligned_inner_channel() const {
  return stop_on_error(inner_channels(*this));
}

std::uint64_t LoweredFilterShape::batch_per_partition() const {
  return stop_on_error(try_batch_per_partition(*this));
}

std::uint64_t LoweredFilterShape::broadcast_factor() const {
  return stop_on_error(try_broadcast_factor(*this));
}

std::uint64_t LoweredFilterShape::dpe_slice_volume() const {
  const std::uint64_t v = stop_on_error(undivided_slice_volume(*this));
  return stop_on_error(divided_slice_volume(v, broadcast_factor()));
}

npu_utils::Result<void> LoweredFilterShape::check_record() const {
  // Covers the group counts, the layout, Co and No, and both alignments, since building the shape
  // needs them all.
  TRY(try_original_shape());
  // Not redundant with the step above: a filter with both dp_channel_last and batch_last uses only
  // the aligned batch in its original shape, so an empty batch would be noticed here first.
  TRY(try_batch_per_partition(*this));
  const std::uint64_t undivided = TRY(undivided_slice_volume(*this));
  TRY(divided_slice_volume(undivided, TRY(try_broadcast_factor(*this))));
  return {};
}

// Refuses what cannot be unlowered, then picks one of five axis orders: dp_channel_last decides
// first, then batch_last, then the filter layout. Lowered Co and No are stored under different
// labels depending on the layout, so read the right-hand sides and not just the axis names.
Result<AxisSizeMap> LoweredFilterShape::try_original_shape() const {
  // The partition counts round up to a power of two, which a count past
  // 2^63 does not have.
  constexpr std::uint64_t kLargestPower = std::uint64_t{1} << 63;
  const std::pair<const char*, std::uint64_t> counts[] = {
      {"original_groups", original_groups},
      {"original_groups_join", original_groups_join},
      {"original_groups_fork", original_groups_fork}};
  // Has to run before group_partitions() below, which has no error to return. The join and fork
  // counts do not enter the shape, but their own partition queries round them the same way.
  for (const auto& [name, count] : counts) {
    if (count > kLargestPower) {
      return npu_utils::fail("{} ({}) cannot be rounded up to a power of two", name, count);
    }
  }
  const bool channel_partitioned = filter_layout == FilterLayout::ChannelPartitioned;
  // Leaves the batch_last branch further down with batch-partitioned filters only.
  if (!dp_channel_last && batch_last && channel_partitioned) {
    return npu_utils::fail("not implemented: not supported yet");
  }
  // Co is read before No, so a map lacking both reports Co.
  const std::uint64_t co = TRY(channel_outer());
  const std::uint64_t no = TRY(batch_outer());
  const std::uint64_t go = group_partitions();
  const std::uint64_t nb = TRY(try_aligned_batch(*this));
  const std::uint64_t ci = TRY(inner_channels(*this));
  const std::uint64_t h = dpe_slice_height;
  const std::uint64_t w = dpe_slice_width;
  using A = Axis;
  // Channel-partitioned: lowered Co stays the outer channel axis, and reg_slice_out_slices takes
  // the outer batch axis. The channel parts merge into one last axis, for example 2 outer x 32
  // aligned inner = 64.
  if (dp_channel_last && channel_partitioned) {
    return AxisSizeMap::from_pairs({{A::GroupOuter, go},
                                    {A::ChannelOuter, co},
                                    {A::WidthOuter, no},
                                    {A::BatchOuter, reg_slice_out_slices},
                                    {A::Batch, nb},
                                    {A::Height, h},
                                    {A::Width, w},
                                    {A::Channel, TRY(mul(dpe_slice_channel_outer, ci))}});
  }
  // Batch-partitioned: lowered Co now counts outer batches, which leaves the ChannelOuter label
  // for dpe_slice_channel_outer. Outer and inner channels therefore stay separate entries.
  if (dp_channel_last) {
    return AxisSizeMap::from_pairs({{A::GroupOuter, go},
                                    {A::BatchOuter, co},
                                    {A::WidthOuter, no},
                                    {A::Batch, nb},
                                    {A::ChannelOuter, dpe_slice_channel_outer},
                                    {A::Height, h},
                                    {A::Width, w},
                                    {A::Channel, ci}});
  }
  // The raw inner count equals ci from here on, as inner_channels aligns only with
  // dp_channel_last. The product is formed before the branches, so its failure also ends the last
  // layout, which keeps the two factors apart.
  const std::uint64_t channels = TRY(mul(dpe_slice_channel_outer, dpe_slice_channel_inner));
  // The aligned batch is split in two entries: the partitions go under ChannelOuter and the batch
  // of one partition comes last. A batch of 70 at a mac width of 32 is stored as 3 and 32.
  if (batch_last) {
    // nb is already aligned to a non-zero mac_width here.
    return AxisSizeMap::from_pairs({{A::GroupOuter, go},
                                    {A::BatchOuter, co},
                                    {A::WidthOuter, no},
                                    {A::ChannelOuter, batch_partitions()},
                                    {A::Channel, channels},
                                    {A::Height, h},
                                    {A::Width, w},
                                    {A::Batch, TRY(try_batch_per_partition(*this))}});
  }
  if (channel_partitioned) {
    return AxisSizeMap::from_pairs({{A::GroupOuter, go},
                                    {A::ChannelOuter, co},
                                    {A::WidthOuter, no},
                                    {A::BatchOuter, reg_slice_out_slices},
                                    {A::Batch, reg_slice_out_slice_batch},
                                    {A::Channel, channels},
                                    {A::Height, h},
                                    {A::Width, w}});
  }
  // The remaining case, batch-partitioned with neither flag set; the batch is stored unaligned.
  return AxisSizeMap::from_pairs({{A::GroupOuter, go},
                                  {A::BatchOuter, co},
                                  {A::WidthOuter, no},
                                  {A::Batch, reg_slice_out_slice_batch},
                                  {A::ChannelOuter, dpe_slice_channel_outer},
                                  {A::Channel, dpe_slice_channel_inner},
                                  {A::Height, h},
                                  {A::Width, w}});
}

AxisSizeMap LoweredFilterShape::original_shape() const {
  return stop_on_error(try_original_shape());
}

std::string to_string(const LoweredFilterShape& s) {
  // Calls the Result form because original_shape() would stop the operation while merely printing
  // a record that cannot be unlowered.
  auto original = s.try_original_shape();
  return fmt::format("F_{}\n{}\nreg_slices: {}", s.axis_size_map,
                     original ? to_string(*original) : original.error().to_string(), s.reg_slices);
}

void debug_fmt(npu_utils::Formatter& f, FilterLayout l) {
  // A two-way choice: a further enumerator would print as ChannelPartitioned until it gets its own
  // case.
  f.write(l == FilterLayout::BatchPartitioned ? "BatchPartitioned" : "ChannelPartitioned");
}

void debug_fmt(npu_utils::Formatter& f, const LoweredFilterShape& s) {
  // Unlike the defaulted operator==, this list does not follow the struct by itself: a new field
  // must be added here at its declared position.
  npu_utils::DebugStruct(f, "LoweredFilterShape")
      .field("axis_size_map", s.axis_size_map)
      .field("filter_layout", s.filter_layout)
      .field("reg_slices", s.reg_slices)
      .field("reg_slice_out_slices", s.reg_slice_out_slices)
      .field("reg_slice_out_slice_batch", s.reg_slice_out_slice_batch)
      .field("dpe_slice_original_batch", s.dpe_slice_original_batch)
      .field("dpe_slice_channel_outer", s.dpe_slice_channel_outer)
      .field("dpe_slice_channel_inner", s.dpe_slice_channel_inner)
      .field("dpe_slice_height", s.dpe_slice_height)
      .field("dpe_slice_width", s.dpe_slice_width)
      .field("width_dilation", s.width_dilation)
      .field("original_groups", s.original_groups)
      .field("original_groups_join", s.original_groups_join)
      .field("original_groups_fork", s.original_groups_fork)
      .field("hw_broadcasted", s.hw_broadcasted)
      .field("dp_channel_last", s.dp_channel_last)
      .field("batch_last", s.batch_last)
      .field("height_reuse", s.height_reuse)
      .field("last_dim_packer_inner_size", s.last_dim_packer_inner_size)
      .field("reg_slice_out_slice_diag_broadcasted", s.reg_slice_out_slice_diag_broadcasted)
      .finish();
}

}  // namespace npu_ir_common

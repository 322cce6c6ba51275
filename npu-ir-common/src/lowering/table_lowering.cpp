// Lookup-table lowering and read-back: a table of 256 entries copied once
// per table port, entries wider than a byte split into byte lanes (most
// significant first), cut into fetch-network rows and spread over the
// chip's slices; and the first copy read back into a plain table.
#include <algorithm>

#include "npu-config/src/global_config.h"
#include "npu-ir-common/src/lowering/lowering_support.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-utils/src/printed.h"

namespace npu_ir_common {

namespace {

// Selects index 0, one element long, along the axis at this position.
AxisSlice keep_first(std::size_t position) {
  return AxisSlice{0, 1, AxisIndex(static_cast<std::uint8_t>(position)), 1};
}

// Reverses every complete group of four bytes in place.
void reverse_lanes(Buffer& buffer) {
  std::span<std::byte> bytes = buffer.as_mut_slice();
  // One to three trailing bytes stay as they are. Writing the bound as k + 4 avoids the unsigned
  // underflow that size - 4 would have on a short buffer.
  for (std::size_t k = 0; k + 4 <= bytes.size(); k += 4) {
    // Bytes 78 56 34 12 become 12 34 56 78. The reversal is its own inverse, so lowering and
    // read-back share it.
    std::reverse(bytes.begin() + static_cast<std::ptrdiff_t>(k),
                 bytes.begin() + static_cast<std::ptrdiff_t>(k + 4));
  }
}

// Axis extents shared by both directions. The initialiser in table_layout is positional, so
// reordering these fields means reordering it too.
struct TableLayout {
  std::uint64_t w, ho, h, co, c, wo, n, no;
};

// Derives the extents from volume and lanes alone, so lowering and read-back agree as long as they
// pass the same two numbers.
npu_utils::Result<TableLayout> table_layout(std::uint64_t volume, std::uint64_t lanes) {
  const AxisSizeMap l = TRY(lowered_table_axis_size_map(volume, lanes));
  return TableLayout{l[Axis::Width],   l[Axis::HeightOuter], l[Axis::Height], l[Axis::ChannelOuter],
                     l[Axis::Channel], l[Axis::WidthOuter],  l[Axis::Batch],  l[Axis::BatchOuter]};
}

npu_utils::Result<std::uint64_t> size_of_axis(const Tensor& t, Axis a) {
  return t.shape().size_of(a);
}

}  // namespace

npu_utils::Result<void> Tensor::lower_table(const LoweredTableShape& target) {
  const std::uint64_t entries = npu_config::Config::table_entry_count();
  const std::uint64_t ports = npu_config::global_config().num_table_ports;
  const std::vector<std::uint64_t> sizes = shape_.sizes();
  if (sizes != std::vector<std::uint64_t>{entries}) {
    return npu_utils::fail("Unlowered table shape({}) should be {}", npu_utils::display_list(sizes),
                           npu_utils::display_list(std::vector<std::uint64_t>{entries}));
  }
  Tensor x = *this;
  // The extra leading axis is what the concatenation repeats, turning 1 x entries into ports x
  // entries.
  TRY(x.reshape(TensorShape(LabeledShape::new_2d({1, entries}))));
  TRY(x.concatenate(AxisIndex(0), ports));
  std::uint64_t lanes = 0;
  switch (element_type_.kind()) {
    case ElementKind::Uint8:
    case ElementKind::Int8:
      // One-byte entries need no change of bytes, only a shape with a channel axis of one lane.
      x.shape_ = TensorShape(LabeledShape::from_nhwc_array({1, ports, entries, 1}));
      lanes = 1;
      break;
    case ElementKind::Float32:
    case ElementKind::Int32:
      // Four-byte entries are relabelled as four one-byte elements, so the byte count is unchanged
      // and the later axis moves can separate the lanes. The quantisation given here is a neutral
      // placeholder for raw bytes.
      x.element_type_ = TRY(ElementType::int8_from_scale(0, 1.0));
      x.shape_ = TensorShape(LabeledShape::from_nhwc_array({1, ports, entries, 4}));
      // Must happen while the four bytes of an entry are still adjacent; the conversion below
      // moves them apart.
      reverse_lanes(x.buffer_);
      lanes = 4;
      break;
    default:
      return npu_utils::fail("a table of {} cannot be lowered: only u8, i8, i32 and f32 tables",
                             display_string(element_type_));
  }
  // Makes the lane the outermost varying axis: lane 0 of every port and entry comes first, then
  // lane 1, and so on.
  TRY(x.convert_to_shape(AxisSet{Axis::Batch, Axis::Channel, Axis::Height, Axis::Width}));
  const std::uint64_t volume = TRY(lowering::product({entries, ports, lanes}));
  const TableLayout l = TRY(table_layout(volume, lanes));
  // The batch axis is 1 up to here, so this produces l.no whole copies. They are not part of
  // volume.
  TRY(x.concatenate(AxisIndex(0), l.no));
  // Only splits axes, without moving data: lanes fall into the channel pair, ports into the height
  // pair and entries into batch and width. Read-back merges the same groups.
  TRY(x.reshape(TensorShape(lowering::labeled({{Axis::BatchOuter, l.no},
                                               {Axis::ChannelOuter, l.co},
                                               {Axis::Channel, l.c},
                                               {Axis::HeightOuter, l.ho},
                                               {Axis::Height, l.h},
                                               {Axis::Batch, l.n},
                                               {Axis::WidthOuter, l.wo},
                                               {Axis::Width, l.w}}))));
  TRY(x.convert_to_shape(AxisSet{Axis::BatchOuter, Axis::WidthOuter, Axis::ChannelOuter,
                                 Axis::HeightOuter, Axis::Batch, Axis::Channel, Axis::Height,
                                 Axis::Width}));
  std::array<std::uint64_t, 8> s{};
  const std::array<Axis, 8> order = {Axis::BatchOuter,  Axis::WidthOuter, Axis::ChannelOuter,
                                     Axis::HeightOuter, Axis::Batch,      Axis::Channel,
                                     Axis::Height,      Axis::Width};
  for (std::size_t k = 0; k < 8; ++k) s[k] = TRY(size_of_axis(x, order[k]));
  // Merging extents by multiplication is valid only because the conversion above made them
  // neighbours: positions 1 to 3 form the outer width and positions 4 to 6 the height.
  const LoweredTableShape built =
      TRY(LoweredTableShape::create(s[0], TRY(lowering::product({s[1], s[2], s[3]})),
                                    TRY(lowering::product({s[5], s[4], s[6]})), s[7]));
  TRY(x.reshape(TensorShape(built)));
  // The target is adopted only after its axis sizes match those computed from the data.
  TRY(lowering::expect_same_map(x.shape_.axis_size_map(), target.axis_size_map));
  x.shape_ = TensorShape(target);
  *this = std::move(x);
  return {};
}

// Undoes lower_table step by step, then keeps one of the repeated copies. The work is done on a
// copy that replaces the tensor at the end.
npu_utils::Result<void> Tensor::unlower_table(ElementType element_type) {
  const LoweredTableShape* s = TRY(shape_.as_lowered_table());
  const AxisSizeMap& m = s->axis_size_map;
  const std::uint64_t entries = npu_config::Config::table_entry_count();
  const std::uint64_t ports = npu_config::global_config().num_table_ports;
  const std::uint64_t wo = TRY(lowering::size_in(m, Axis::WidthOuter));
  const std::uint64_t h = TRY(lowering::size_in(m, Axis::Height));
  const std::uint64_t w = TRY(lowering::size_in(m, Axis::Width));
  // The outer batch is left out, which gives the same entries x ports x lanes product that
  // lower_table used.
  const std::uint64_t volume = TRY(lowering::product({wo, h, w}));
  // A table of 256 entries with four lanes has volume 4 x ports x 256, and the two divisions leave
  // 4.
  const std::uint64_t lanes = TRY(lowering::div(TRY(lowering::div(volume, ports)), entries));
  const TableLayout l = TRY(table_layout(volume, lanes));

  Tensor x = *this;
  // The axis order must be the one lower_table converted to before merging, since this reshape
  // only splits axes again.
  TRY(x.reshape(TensorShape(lowering::labeled({{Axis::BatchOuter, l.no},
                                               {Axis::WidthOuter, l.wo},
                                               {Axis::ChannelOuter, l.co},
                                               {Axis::HeightOuter, l.ho},
                                               {Axis::Batch, l.n},
                                               {Axis::Channel, l.c},
                                               {Axis::Height, l.h},
                                               {Axis::Width, l.w}}))));
  TRY(x.convert_to_shape(AxisSet{Axis::BatchOuter, Axis::ChannelOuter, Axis::Channel,
                                 Axis::HeightOuter, Axis::Height, Axis::Batch, Axis::WidthOuter,
                                 Axis::Width}));
  // Each outer extent now stands directly before its inner one, so the products rejoin them: lanes
  // in channel, ports in height, entries in width.
  TRY(x.reshape(TensorShape(LabeledShape::from_nchw_array(
      {l.no, TRY(lowering::mul(l.co, l.c)), TRY(lowering::mul(l.ho, l.h)),
       TRY(lowering::product({l.n, l.wo, l.w}))}))));
  const std::array<AxisSlice, 1> first_copy = {keep_first(0)};
  TRY(x.slice(first_copy));
  // Puts the lanes innermost, so that the four bytes of an entry are adjacent again for the
  // reversal.
  TRY(x.convert_to_shape(AxisSet{Axis::Batch, Axis::Height, Axis::Width, Axis::Channel}));
  const std::uint64_t n = TRY(size_of_axis(x, Axis::Batch));
  const std::uint64_t rows = TRY(size_of_axis(x, Axis::Height));
  const std::uint64_t cols = TRY(size_of_axis(x, Axis::Width));
  if (TRY(size_of_axis(x, Axis::Channel)) == 4) {
    x.buffer_.make_mut();
    reverse_lanes(x.buffer_);
    // The requested type is applied only to four-lane tables; a one-lane table keeps the element
    // type it already has.
    x.element_type_ = std::move(element_type);
    x.shape_ = TensorShape(LabeledShape::from_nhwc_array({n, rows, cols, 1}));
    TRY(x.validate());
  }
  TRY(x.reshape(TensorShape(LabeledShape::new_2d({rows, cols}))));
  // Rows are table ports at this point, each holding the same entries, so the first one suffices.
  const std::array<AxisSlice, 1> first_port = {keep_first(0)};
  TRY(x.slice(first_port));
  TRY(x.reshape(TensorShape(LabeledShape::new_1d(cols))));
  // Confirms that the remaining row has exactly the expected number of entries.
  TRY(lowering::expect_same_map(x.shape_.axis_size_map(),
                                LabeledShape::new_1d(entries).axis_size_map));
  x.shape_ = TensorShape(LabeledShape::new_1d(entries));
  *this = std::move(x);
  return {};
}

}  // namespace npu_ir_common

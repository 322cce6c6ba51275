// The address sequencer's fetch layout and target strides, and the
// second-generation fetch network: its read layout per broadcast kind, the
// whole transfer (against reading the input at every offset of the layout)
// and the windowed fetch.
#include <gtest/gtest.h>

#include "npu-ir-common/src/shape/strided_offsets.h"
#include "npu-ir/src/common/wire/ir_common_codecs.h"
#include "npu-ir/src/tu_ops/corvanta/fetch.h"
#include "npu-ir/src/tu_ops/corvanta/fetch_network.h"
#include "npu-ir/tests/tu_ops/corvanta_chip.h"

namespace npu_ir::tu_ops {
namespace {

using npu_ir_common::AxisSelector;
using npu_ir_common::AxisTag;
using npu_ir_common::AxisTagSize;
using npu_ir_common::AxisTagSizeStride;
using npu_ir_common::BufferShape;
using npu_ir_common::ElementKind;
using npu_ir_common::ElementType;
using npu_ir_common::StridedShape;
using testing::CorvantaChip;
using testing::label;

// Builds a sequencer whose walk is the projection over the given axes. The source shape is fixed
// at one element per slice, so tests built on this vary the walk, the element type and the tail
// rule, not the source.
Sequencer walk(std::vector<AxisTagSizeStride> axes, ElementKind kind, std::uint64_t alignment,
               bool contiguous_tail, std::uint64_t slices) {
  Sequencer s;
  s.source_shape = BufferShape({{label("N"), slices}}, {}, {}, 1);
  s.element_type = testing::element(kind);
  s.projection = npu_ir::Projection(StridedShape(std::move(axes)));
  s.target_tail_shape_alignment = alignment;
  s.contiguous_tail = contiguous_tail;
  return s;
}

using SequencerLayout = CorvantaChip;

TEST_P(SequencerLayout, FetchLayoutInBytes) {
  const auto& config = npu_config::global_config();
  // An Int4 tail of 10 elements aligned to 16: one axis of 8 bytes.
  auto s = walk({{label("c"), 10, 1}}, ElementKind::Int4, 16, false, slices());
  // The tail is rounded before it is turned into bytes: 10 elements become 16, and 16 half-byte
  // elements take 8 bytes. Unrounded, the 10 would give 5.
  auto layout = s.fetch_layout(config, {});
  ASSERT_TRUE(layout) << layout.error().message();
  EXPECT_EQ(*layout, StridedShape({{AxisTag::none(), 8, 1}}));

  // Int32, a kept tail axis b: outer a, then b, then c (untagged) in bytes.
  s = walk({{label("a"), 4, 32}, {label("b"), 4, 8}, {label("c"), 8, 1}}, ElementKind::Int32, 16,
           true, slices());
  // The offset is in elements like the strides, so the layout has to scale it too: 3 elements of 4
  // bytes give the 12 at the end of the expected shape.
  s.projection.strided.set_offset(3);
  // The kept axes are named inner first, yet the layout lists them in walk order, a before b.
  // Strides 32 and 8 become 128 and 32 bytes, and the 8 elements of c become 32 bytes; rounding c
  // alone up to 16 elements would give 64.
  layout = s.fetch_layout(config, {AxisSelector::tag(label("b")), AxisSelector::tag(label("a"))});
  ASSERT_TRUE(layout) << layout.error().message();
  EXPECT_EQ(
      *layout,
      StridedShape({{label("a"), 4, 128}, {label("b"), 4, 32}, {AxisTag::none(), 32, 1}}, 12));

  // Runs after a kept axis merge and lose their unit axes.
  s = walk({{label("a"), 2, 64},
            {label("b"), 2, 24},
            {label("u"), 1, 5},
            {label("c"), 3, 8},
            {label("d"), 8, 1}},
           ElementKind::Int8, 64, false, slices());
  // With b kept, u holds one element and drops out, and c steps by 8, which is the size of d, so
  // the two join into one run of 3 x 8 = 24 bytes. The axis a lies outside b and keeps its tag
  // although it was not asked for.
  layout = s.fetch_layout(config, {AxisSelector::tag(label("b"))});
  ASSERT_TRUE(layout) << layout.error().message();
  EXPECT_EQ(*layout,
            StridedShape({{label("a"), 2, 64}, {label("b"), 2, 24}, {AxisTag::none(), 24, 1}}));

  // A selector that matches no axis fails here, while target_axis_size_stride reports the same
  // situation as a successful but empty answer.
  const auto missing = s.fetch_layout(config, {AxisSelector::tag(label("z"))});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("names no axis"), std::string::npos);
}

// Checks the size and stride an axis has in the dense target that the walk fills, counted in
// elements.
TEST_P(SequencerLayout, TargetAxisStrides) {
  const auto& config = npu_config::global_config();
  // Outer axes 2 and 5, a tail of 20 aligned to 16 (32 per row).
  const auto s = walk({{label("a"), 2, 160}, {label("b"), 5, 32}, {label("c"), 20, 1}},
                      ElementKind::Int8, 16, false, slices());
  // A row of 20 rounds up to 32, so b steps by 32 and a by 5 x 32 = 160. The tail axis c keeps its
  // unrounded size 20.
  const std::vector<std::pair<const char*, std::pair<std::uint64_t, std::uint64_t>>> cases = {
      {"a", {2, 160}}, {"b", {5, 32}}, {"c", {20, 1}}};
  for (const auto& [name, expected] : cases) {
    const auto got = s.target_axis_size_stride(config, AxisSelector::tag(label(name)));
    // Two layers are checked: the outer result tells whether the layout could be computed, the
    // inner optional whether the axis is part of it.
    ASSERT_TRUE(got && got->has_value()) << name;
    EXPECT_EQ(**got, expected) << name;
  }
  EXPECT_FALSE(s.target_axis_size_stride(config, AxisSelector::tag(label("z")))->has_value());
  // An empty tail counts one alignment unit.
  const auto no_tail =
      walk({{label("a"), 3, 32}, {label("b"), 2, 16}}, ElementKind::Int8, 16, false, slices());
  // No axis is left for the tail here, so a row takes one unit of 16: b steps by 16 and a by 2 x
  // 16 = 32. Counting the empty tail as a single element would give a the stride 2.
  EXPECT_EQ(**no_tail.target_axis_size_stride(config, AxisSelector::tag(label("a"))),
            (std::pair<std::uint64_t, std::uint64_t>{3, 32}));
}

// gtest runs a TEST_P body once for each parameter registered under its suite name. The alias
// gives these tests a suite of their own on the shared fixture, so the instantiation has to name
// the alias and not the fixture.
INSTANTIATE_TEST_SUITE_P(Chips, SequencerLayout, testing::kCorvantaChips);

// ---- fetch network ----

using corvanta::FetchBroadcastKind;
using corvanta::FetchNetwork;
namespace bk = corvanta::broadcast_kind;

// The flit is given in bytes, so callers with wider elements scale it themselves. The fields not
// set here, words_per_packet and feed_to_dpe, keep their defaults unless a test assigns them
// afterwards.
FetchNetwork network(BufferShape input, FetchBroadcastKind kind, ElementKind e,
                     std::uint64_t flit) {
  FetchNetwork n;
  n.input_shape = std::move(input);
  n.element_type = testing::element(e);
  n.broadcast_kind = std::move(kind);
  n.flit_size = flit;
  return n;
}

// Renders axes as text so that a whole layout fits in one table cell: tag (or _ for none), size,
// then a quote mark when the stride is zero, with a space after each axis. An untagged axis of 3
// with stride 0 followed by d of 2 gives "_3' d2 ". Nonzero strides are not shown, so two layouts
// that differ just in them compare equal here.
std::string labels(const StridedShape& s) {
  std::string out;
  for (const auto& a : s.axes()) {
    out += a.tag.is_none() ? std::string("_") : std::string(a.tag.label_text());
    out += std::to_string(a.size);
    // A zero stride means that each step along the axis reads the same elements again, which is
    // how a broadcast shows up in a read layout.
    if (a.stride == 0) out += "'";
    out += " ";
  }
  return out;
}

TEST(FetchNetworkReadLayout, BroadcastKinds) {
  // The partitioning sizes are 2, 2, 3 and 2: the 3 is the one that is no power of two, which lets
  // the rounding done by CustomDim1Broadcast show.
  const BufferShape four({{label("a"), 2}, {label("b"), 2}, {label("c"), 3}, {label("d"), 2}},
                         {{label("i"), 4}}, {{label("t"), 8}}, 8);
  // The sizes of x and y multiply to 6, the size of q. InterTranspose needs such a match, because
  // it trades a partitioning axis for in-slice axes that cover the same number of positions.
  const BufferShape inter({{label("p"), 2}, {label("q"), 6}, {label("r"), 4}},
                          {{label("w"), 5}, {label("x"), 2}, {label("y"), 3}, {label("z"), 8}},
                          {{label("t"), 8}}, 8);
  struct Case {
    BufferShape input;
    FetchBroadcastKind kind;
    std::string partitioning, in_slice;
  };
  // A broadcast leaves an untagged zero-stride axis in the partitioning and appends the real axis
  // to the in-slice part, so a slice holds the data its group shares. InnerBroadcast{2} does this
  // to c and d. Transpose{1, 2} moves the last axis d ahead of the two before it.
  // CustomDim1Broadcast{1, 1} widens the 3 of c to 4 in the partitioning while the copy stays at
  // 3. Dim0Broadcast{1, 1, 1} puts c outside i and d inside it. InnerBroadcast{0} and
  // InterTranspose{1, 0, 1} change nothing.
  const std::vector<Case> cases = {
      {four, FetchBroadcastKind(), "a2 b2 c3 d2 ", "i4 "},
      {four, bk::Transpose{1, 2}, "a2 d2 b2 c3 ", "i4 "},
      {four, bk::OuterBroadcast{1}, "_2' b2 c3 d2 ", "i4 a2 "},
      {four, bk::InnerBroadcast{2}, "a2 b2 _3' _2' ", "i4 c3 d2 "},
      {four, bk::TransposedDim1Broadcast{1}, "_2' a2 b2 c3 ", "i4 d2 "},
      {four, bk::Dim1Broadcast{1, 1}, "a2 b2 _3' d2 ", "i4 c3 "},
      {four, bk::CustomDim1Broadcast{1, 1}, "a2 b2 _4' d2 ", "i4 c3 "},
      {four, bk::Dim0Broadcast{1, 1, 1}, "a2 b2 _3' _2' ", "c3 i4 d2 "},
      {inter, bk::InterTranspose{1, 1, 1}, "p2 x2 y3 r4 ", "w5 z8 q6 "},
      {inter, bk::InterTranspose{1, 0, 1}, "p2 q6 r4 ", "w5 x2 y3 z8 "},
      {four, bk::InnerBroadcast{0}, "a2 b2 c3 d2 ", "i4 "},
  };
  for (const auto& c : cases) {
    // A flit of 32 bytes holds 32 Int8 elements, which is the tail alignment expected of each case
    // below, in place of the 8 of the input shape.
    const auto n = network(c.input, c.kind, ElementKind::Int8, 32);
    const auto layout = n.read_layout();
    ASSERT_TRUE(layout) << codec::debug_string(c.kind) << ": " << layout.error().message();
    EXPECT_EQ(labels(layout->partitioning_shape()), c.partitioning) << codec::debug_string(c.kind);
    EXPECT_EQ(labels(layout->in_slice_shape()), c.in_slice) << codec::debug_string(c.kind);
    EXPECT_EQ(layout->tail_shape_alignment(), 32u);
  }
  // The copy keeps the size and stride the axis had before rounding.
  const auto custom =
      network(four, bk::CustomDim1Broadcast{1, 1}, ElementKind::Int8, 32).read_layout();
  const auto original = four.into_buffer_projection();
  // This compares the stride as well, which the text form above leaves out. Index 2 of the
  // partitioning is c, the axis that was broadcast.
  EXPECT_EQ(custom->in_slice_shape().axes().back(), original.partitioning_shape().axes()[2]);
  // The tail alignment is the flit counted in elements: 32 bytes hold 8 elements of 4 bytes, or 16
  // of 2 bytes.
  EXPECT_EQ(network(four, FetchBroadcastKind(), ElementKind::Float32, 32)
                .read_layout()
                ->tail_shape_alignment(),
            8u);
  EXPECT_EQ(network(four, FetchBroadcastKind(), ElementKind::Bfloat16, 32)
                .read_layout()
                ->tail_shape_alignment(),
            16u);
}

TEST(FetchNetworkReadLayout, InvalidRecordsAreErrors) {
  // One axis of each sort is enough to make every count in the table too large. The sizes 2 and 3
  // also differ, so the in-slice axis cannot stand in for a in InterTranspose.
  const BufferShape shape({{label("a"), 2}}, {{label("i"), 3}}, {{label("t"), 8}}, 8);
  const std::vector<std::pair<FetchBroadcastKind, std::string>> cases = {
      {bk::InnerBroadcast{2}, "2 inner axes of 1 partitioning axes"},
      {bk::Transpose{1, 1}, "1 dim0 and 1 dim1 axes of 1 partitioning axes"},
      {bk::Dim0Broadcast{1, 0, 2}, "2 dim0 chunk axes of 1 in-slice axes"},
      {bk::InterTranspose{0, 1, 0}, "no in-slice axes match the dim1 axes of InterTranspose"},
  };
  for (const auto& [kind, text] : cases) {
    const auto layout = network(shape, kind, ElementKind::Int8, 8).read_layout();
    ASSERT_FALSE(layout) << text;
    // The text is searched for within the message, so wording around it may change without
    // breaking the case.
    EXPECT_NE(layout.error().message().find(text), std::string::npos) << layout.error().message();
  }
  // Elements of 4 bytes do not divide a flit of 6, so the tail alignment would not be a whole
  // number and the layout is refused.
  const auto partial = network(shape, FetchBroadcastKind(), ElementKind::Float32, 6).read_layout();
  ASSERT_FALSE(partial);
  EXPECT_EQ(partial.error().message(), "a flit of 6 bytes holds no whole number of f32 elements");
  // An input shape whose tail alignment is 0 is refused as well, even with no axes and a valid
  // flit.
  EXPECT_FALSE(network(BufferShape({}, {}, {}, 0), FetchBroadcastKind(), ElementKind::Int8, 8)
                   .read_layout());
}

using FetchNetworkTransfer = CorvantaChip;

// Every output element is the input element at the next offset of the read
// layout's walk (all shapes here have power-of-two partitions and aligned
// tails, so the output is that walk, dense).
TEST_P(FetchNetworkTransfer, OutputReadsTheInputAlongTheLayout) {
  const std::uint64_t s = slices();
  // a and b together give 2 x s / 2 = s partitions, one for each slice, and each holds 3 x 16
  // elements.
  const BufferShape input({{label("a"), 2}, {label("b"), s / 2}}, {{label("i"), 3}},
                          {{label("t"), 16}}, 16);
  const std::vector<FetchBroadcastKind> kinds = {FetchBroadcastKind(), bk::InnerBroadcast{1},
                                                 bk::OuterBroadcast{1}, bk::Transpose{1, 1}};
  for (const ElementKind e : {ElementKind::Int8, ElementKind::Bfloat16}) {
    const std::size_t width = testing::element(e).size();
    const auto bytes = testing::pattern(input.aligned_volume() * width, 7);
    for (const auto& kind : kinds) {
      // The flit grows with the element width, so the tail alignment stays at 16 elements for both
      // types and matches the tail, leaving no filler between rows.
      const auto n = network(input, kind, e, 16 * width);
      const auto out = n.execute(testing::buffer_of(bytes));
      ASSERT_TRUE(out) << out.error().message();
      const auto layout = n.read_layout().value();
      EXPECT_EQ(std::get<BufferShape>(out->shape().inner()), layout.to_buffer_shape());
      std::vector<std::uint8_t> expected;
      // The expected bytes come from walking the layout one offset at a time, independently of how
      // the transfer copies its blocks. Offsets count elements, hence the factor width below.
      npu_ir_common::StridedOffsets offsets(layout.to_strided_shape());
      while (auto o = offsets.next()) {
        for (std::size_t k = 0; k < width; ++k) {
          // Offset 5 of a 2-byte type takes input bytes 10 and 11.
          expected.push_back(bytes[static_cast<std::size_t>(*o) * width + k]);
        }
      }
      EXPECT_EQ(testing::bytes_of(out->buffer()), expected) << codec::debug_string(kind);
      // Direct over a dense layout shares the input's bytes.
      const auto input_bytes = testing::buffer_of(bytes);
      // Index 0 is the alternative a default-constructed kind holds, which is Direct. Comparing
      // the data pointers shows that no copy was made; the buffer needs a name for this, as the
      // one passed to the first call was a temporary.
      if (kind.index() == 0) {
        EXPECT_EQ(n.execute(input_bytes)->buffer().data(), input_bytes.data());
      }
    }
  }
}

TEST_P(FetchNetworkTransfer, InnerBroadcastGivesEverySliceBothSlices) {
  const std::uint64_t s = slices();
  // With b of size 2 innermost, neighbouring slices form pairs: 0 and 1, 2 and 3, and so on.
  // InnerBroadcast{1} shares data within each pair.
  const BufferShape input({{label("a"), s / 2}, {label("b"), 2}}, {}, {{label("t"), 8}}, 8);
  const auto bytes = testing::pattern(s * 8);
  const auto out = network(input, bk::InnerBroadcast{1}, ElementKind::Int8, 8)
                       .execute(testing::buffer_of(bytes));
  ASSERT_TRUE(out) << out.error().message();
  const auto got = testing::bytes_of(out->buffer());
  // Each slice now holds the 8 bytes of both members of its pair, so the output is twice the
  // input.
  ASSERT_EQ(got.size(), s * 16);
  for (std::uint64_t slice = 0; slice < s; ++slice) {
    // Integer division rounds down to the even slice: slice 5 gives 4, so its 16 bytes are input
    // bytes 32 to 47, the same as for slice 4.
    const std::uint64_t pair = slice / 2 * 2;  // the first of the two slices b runs over
    for (std::uint64_t k = 0; k < 16; ++k) {
      EXPECT_EQ(got[slice * 16 + k], bytes[pair * 8 + k]) << slice << " " << k;
    }
  }
}

TEST_P(FetchNetworkTransfer, RefusesShortInputsAndBool) {
  const BufferShape input({{label("a"), slices()}}, {}, {{label("t"), 8}}, 8);
  // One missing byte at the very end is enough for the whole transfer to fail. The windowed fetch
  // treats the same situation differently and fills with zeros.
  const auto short_input = network(input, FetchBroadcastKind(), ElementKind::Int8, 8)
                               .execute(testing::buffer_of(testing::pattern(slices() * 8 - 1)));
  ASSERT_FALSE(short_input);
  EXPECT_NE(short_input.error().message().find("source offsets leave"), std::string::npos)
      << short_input.error().message();
  // The input has its full length here, so the element type is the sole reason for the refusal.
  const auto boolean = network(input, FetchBroadcastKind(), ElementKind::Bool, 8)
                           .execute(testing::buffer_of(testing::pattern(slices() * 8)));
  ASSERT_FALSE(boolean);
  EXPECT_EQ(boolean.error().message(), "not implemented");
}

TEST_P(FetchNetworkTransfer, WindowOfEveryPartition) {
  const std::uint64_t s = slices();
  // Runs of 2 x 8 elements per partition; the tail alignment leaves no gap.
  const BufferShape input({{label("a"), s}}, {{label("i"), 2}}, {{label("t"), 8}}, 8);
  const auto bytes = testing::pattern(s * 16, 3);
  const auto n = network(input, FetchBroadcastKind(), ElementKind::Int8, 8);
  // Elements 5 to 13 of each run of 16 cross the boundary at 8 between the two in-slice steps, so
  // the window must follow the run and not a single tail.
  const auto window = n.fetch_window(testing::buffer_of(bytes), 5, 9);
  ASSERT_TRUE(window) << window.error().message();
  // The window's shape carries no tags: one partition axis and a tail of the requested count, with
  // alignment 1 so that 9 elements stay 9.
  EXPECT_EQ(std::get<BufferShape>(window->shape().inner()),
            BufferShape({{AxisTag::none(), s}}, {}, {{AxisTag::none(), 9}}, 1));
  const auto got = testing::bytes_of(window->buffer());
  for (std::uint64_t p = 0; p < s; ++p) {
    for (std::uint64_t k = 0; k < 9; ++k) EXPECT_EQ(got[p * 9 + k], bytes[p * 16 + 5 + k]);
  }
  // 10 + 7 = 17 passes the end of the run by one. The window does not continue into the next
  // partition.
  const auto beyond = n.fetch_window(testing::buffer_of(bytes), 10, 7);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().message(), "fetch window: elements 10 .. 17 leave a run of 16");
  // Elements the layout addresses past the input stay zero.
  const auto cut = n.fetch_window(testing::buffer_of(testing::pattern(s * 16 - 4, 3)), 0, 16);
  ASSERT_TRUE(cut) << cut.error().message();
  const auto last = testing::bytes_of(cut->buffer());
  EXPECT_EQ(std::vector<std::uint8_t>(last.end() - 4, last.end()), std::vector<std::uint8_t>(4, 0));
}

// The window over read layouts given directly: row p holds, for each
// position j, the element at partition p's base + pick[j], or 0 where that
// offset lies past the input.
TEST_P(FetchNetworkTransfer, WindowCases) {
  const std::uint64_t s = slices();
  using Axes = std::vector<AxisTagSizeStride>;
  // The stride is the distance in elements between partitions and equals the run length in each
  // case, for example 2 x 8 = 16 in the dense one. Start and count select positions along a run,
  // not memory offsets.
  struct Case {
    const char* name;
    Axes in_slice, tail;
    std::uint64_t alignment, stride, start, count;
    ElementKind kind;
    std::uint64_t missing;  // elements cut from the end of the input
    // Offsets from the partition's base in window order, written out by hand. In the transposed
    // case, start 1 and count 6 of the walk 0 4 1 5 2 6 3 7 leave 4 1 5 2 6 3.
    std::vector<std::uint64_t> picks;
  };
  const std::vector<Case> cases = {
      {"dense",
       {{label("i"), 2, 8}},
       {{label("t"), 8, 1}},
       8,
       16,
       5,
       9,
       ElementKind::Int8,
       0,
       {5, 6, 7, 8, 9, 10, 11, 12, 13}},
      {"no elements",
       {{label("i"), 2, 8}},
       {{label("t"), 8, 1}},
       8,
       16,
       16,
       0,
       ElementKind::Int8,
       0,
       {}},
      // An empty tail counts as one element: runs are the in-slice walk.
      {"empty tail", {{label("i"), 6, 1}}, {}, 1, 6, 2, 3, ElementKind::Int8, 0, {2, 3, 4}},
      // The walk runs in-slice outer, tail inner: 0 4 1 5 2 6 3 7.
      {"transposed",
       {{label("i"), 4, 1}},
       {{label("t"), 2, 4}},
       2,
       8,
       1,
       6,
       ElementKind::Int8,
       0,
       {4, 1, 5, 2, 6, 3}},
      {"decoded 4-bit",
       {{label("i"), 4, 1}},
       {{label("t"), 2, 4}},
       2,
       8,
       1,
       6,
       ElementKind::Int4Decoded,
       0,
       {4, 1, 5, 2, 6, 3}},
      {"wide elements",
       {{label("i"), 4, 1}},
       {{label("t"), 2, 4}},
       2,
       8,
       1,
       6,
       ElementKind::Float32,
       0,
       {4, 1, 5, 2, 6, 3}},
      // Offsets 5 .. 7 of the last partition lie past the input; its
      // neighbours are still copied.
      {"short input",
       {{label("i"), 4, 1}},
       {{label("t"), 2, 4}},
       2,
       8,
       1,
       6,
       ElementKind::Int8,
       3,
       {4, 1, 5, 2, 6, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ElementType type = testing::element(c.kind);
    const std::size_t width = type.size();
    const npu_ir_common::ProjectionShape layout(StridedShape(Axes{{label("a"), s, c.stride}}),
                                                StridedShape(c.in_slice), StridedShape(c.tail),
                                                c.alignment);
    // The cut is taken in whole elements before scaling by the width, so no element is ever half
    // present.
    const auto bytes = testing::pattern((s * c.stride - c.missing) * width, 5);
    const auto window = fetch_window(layout, type, testing::buffer_of(bytes), c.start, c.count);
    ASSERT_TRUE(window) << window.error().message();
    EXPECT_EQ(std::get<BufferShape>(window->shape().inner()),
              BufferShape({{AxisTag::none(), s}}, {}, {{AxisTag::none(), c.count}}, 1));
    std::vector<std::uint8_t> expected;
    for (std::uint64_t p = 0; p < s; ++p) {
      for (std::size_t j = 0; j < c.picks.size(); ++j) {
        const auto pick = static_cast<std::uint64_t>(c.picks[j]);
        // In the short case the input ends 3 elements before the last partition does, so for p = s
        // - 1 the picks 5 and 6 are absent and become zero, while 4, 1, 2 and 3 are still read.
        // Offset 7 is missing too but lies outside the window.
        const bool absent = (p * c.stride + pick) * width >= bytes.size();
        for (std::size_t k = 0; k < width; ++k) {
          expected.push_back(absent ? 0 : bytes[(p * c.stride + pick) * width + k]);
        }
      }
    }
    EXPECT_EQ(testing::bytes_of(window->buffer()), expected);
  }
}

TEST_P(FetchNetworkTransfer, WindowRefusals) {
  const std::uint64_t s = slices();
  using Axes = std::vector<AxisTagSizeStride>;
  const auto bytes = testing::buffer_of(testing::pattern(s * 16));
  // Fixes the partitions at a stride of 16 and the in-slice part at 2 steps of 8, so that a case
  // varies the tail and its alignment alone.
  auto layout = [&](Axes tail, std::uint64_t alignment) {
    return npu_ir_common::ProjectionShape(StridedShape(Axes{{label("a"), s, 16}}),
                                          StridedShape(Axes{{label("i"), 2, 8}}),
                                          StridedShape(std::move(tail)), alignment);
  };
  struct Case {
    const char* name;
    npu_ir_common::ProjectionShape layout;
    ElementKind kind;
    std::uint64_t start, count;
    std::string error;
  };
  // A window needs as many runs as there are partitions. In the third case the 2 x 6 = 12 elements
  // per partition do not fill a run of 16: with 64 slices, 768 elements fall into 48 runs, not 64.
  // Adding 15 before dividing rounds the run count up.
  const std::vector<Case> cases = {
      {"bool", layout({{label("t"), 8, 1}}, 8), ElementKind::Bool, 0, 1, "not implemented"},
      {"beyond the run", layout({{label("t"), 8, 1}}, 8), ElementKind::Int8, 10, 7,
       "fetch window: elements 10 .. 17 leave a run of 16"},
      // A tail of 6 rounded up to 8 gives runs of 16 over 12 elements each.
      {"runs across partitions", layout({{label("t"), 6, 1}}, 8), ElementKind::Int8, 0, 1,
       fmt::format("fetch window: {} elements fall into {} runs of 16, not {}", s * 12,
                   (s * 12 + 15) / 16, s)},
      {"no alignment", layout({{label("t"), 8, 1}}, 0), ElementKind::Int8, 0, 1,
       "fetch window: read layout of tail alignment 0"},
  };
  for (const Case& c : cases) {
    const auto window = fetch_window(c.layout, testing::element(c.kind), bytes, c.start, c.count);
    // A window that is built by mistake compares as the text "built", so the case fails with a
    // readable difference and the error of a successful result is never touched.
    EXPECT_EQ(window ? std::string("built") : window.error().message(), c.error) << c.name;
  }
}

// The debug form: the fields in order with the read layout, in its buffer
// form, as `output_shape` after `input_shape`; a record whose layout cannot
// be computed prints `Err("..")` there.
TEST_P(FetchNetworkTransfer, DebugShowsTheReadLayoutAsOutputShape) {
  using codec::debug_string;
  const std::uint64_t s = slices();
  const BufferShape input({{label("a"), 2}, {label("b"), s / 2}}, {}, {{label("t"), 8}}, 8);
  // The two fields assigned below get values unlike the ones set later in the test, so a printer
  // that ignored them would be noticed.
  auto n = network(input, bk::OuterBroadcast{1}, ElementKind::Int8, 16);
  n.words_per_packet = 3;
  n.feed_to_dpe = true;
  const auto layout = n.read_layout();
  ASSERT_TRUE(layout) << layout.error().message();
  // The head can be reused for the later records because the input shape does not change; the text
  // after it depends on the broadcast kind.
  const std::string head =
      "FetchNetwork { input_shape: " + debug_string(n.input_shape) + ", output_shape: ";
  const std::string tail = ", element_type: " + debug_string(n.element_type) +
                           ", words_per_packet: 3, broadcast_kind: OuterBroadcast { "
                           "num_outer_axes: 1 }, flit_size: 16, feed_to_dpe: true }";
  EXPECT_EQ(debug_string(n), head + debug_string(layout->to_buffer_shape()) + tail);
  n.broadcast_kind = FetchBroadcastKind();
  n.words_per_packet = 0;
  n.feed_to_dpe = false;
  EXPECT_EQ(debug_string(n),
            head + debug_string(n.read_layout()->to_buffer_shape()) +
                ", element_type: " + debug_string(n.element_type) +
                ", words_per_packet: 0, broadcast_kind: Direct, flit_size: 16, feed_to_dpe: "
                "false }");
  // More outer axes than the partitioning has.
  n.broadcast_kind = bk::OuterBroadcast{3};
  // The partitioning has the two axes a and b, so three outer axes cannot be taken and the layout
  // fails. Printing must still work on such a record.
  const auto broken = n.read_layout();
  ASSERT_FALSE(broken);
  const std::string printed = debug_string(n);
  // The start and end are pinned and the message between the quotes is left open, so rewording the
  // error does not break this test.
  EXPECT_TRUE(printed.starts_with(head + "Err(\"")) << printed;
  EXPECT_TRUE(printed.ends_with("\"), element_type: " + debug_string(n.element_type) +
                                ", words_per_packet: 0, broadcast_kind: OuterBroadcast { "
                                "num_outer_axes: 3 }, flit_size: 16, feed_to_dpe: false }"))
      << printed;
}

// The read layout tests above are plain TEST cases with fixed shapes and run once; this registers
// the ones that size their shapes by the chip's slice count.
INSTANTIATE_TEST_SUITE_P(Chips, FetchNetworkTransfer, testing::kCorvantaChips);

}  // namespace
}  // namespace npu_ir::tu_ops

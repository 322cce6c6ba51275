// The first generation's adder tree (wrapping sums, signed maxima, promoted
// axes in list order, Int32 only) and commit unit (the offsets of reordered,
// padded and merged axes, and the failures that leave the output as it was).
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "npu-config/src/global_config.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-ir/src/tu_ops/tamrel/stages.h"
#include "npu-ir/tests/tu_ops/contraction_support.h"
#include "npu-ir/tests/tu_ops/corvanta_chip.h"
#include "npu-ir/tests/tu_ops/tamrel_chip.h"

namespace npu_ir::tu_ops::tamrel {
namespace {

using npu_ir_common::AxisTag;
using npu_ir_common::Buffer;
using npu_ir_common::BufferShape;
using npu_ir_common::ElementKind;
using npu_ir_common::ElementType;
using testing::element_offset;
using testing::expect_error;
using testing::for_each_index;
using testing::label;
using testing::layout_of;

// Runs adder tree and commit unit records on small buffers and compares the results with values
// worked out index by index. gat_record and commit_record build valid base records, and each case
// changes only what it is about. The installed chip must have as many slices as the partitioning
// axes multiply to, so the configs are scoped inside the tests. Adder tree results are looked up
// through the output's own layout; commit results are compared as whole buffers, so bytes that
// must stay untouched are checked as well.
GlobalAdderTree gat_record(BufferShape in, GatContractionMode mode, std::uint64_t contracted,
                           std::vector<std::uint64_t> promoted = {}) {
  GlobalAdderTree g;
  g.input_shape = std::move(in);
  g.element_type = ElementType::int32_unit_scale();
  g.contraction_mode = mode;
  g.num_contraction_axes = contracted;
  g.promoted_axes = std::move(promoted);
  return g;
}

TEST(TamrelGlobalAdderTree, FoldsEverySliceOfAGroup) {
  // Under a second-generation chip too: the folded slices are never
  // broadcast back over the contracted axis.
  npu_config::Config second = testing::named_chip("corvanta");
  // P and Q make 2 * 2 = 4 slices, so the chip has to have four as well.
  second.num_slices = 4;
  for (const npu_config::Config& chip : {testing::tamrel_chip(4), second}) {
    npu_config::ScopedGlobalConfig scoped(chip);
    const BufferShape in({{label("P"), 2}, {label("Q"), 2}}, {}, {{label("t"), 2}}, 2);
    // Slices (p, q): p = 0 folds {max, -1} and {1, min}; p = 1 folds {5, 6}
    // and {7, -8}.
    const std::vector<std::int32_t> data = {INT32_MAX, -1, 1, INT32_MIN, 5, 6, 7, -8};
    struct Case {
      GatContractionMode mode;
      std::vector<std::int32_t> expected;
    };
    // Element by element for p = 0: INT32_MAX + 1 wraps to INT32_MIN, and -1 + INT32_MIN wraps to
    // INT32_MAX. For p = 1: 5 + 7 = 12 and 6 - 8 = -2. Under Max, 6 against -8 shows that the
    // comparison is signed, since -8 read as unsigned would win.
    const Case cases[] = {
        {GatContractionMode::Add, {INT32_MIN, INT32_MAX, 12, -2}},  // both wrap
        {GatContractionMode::Max, {INT32_MAX, -1, 7, 6}},
    };
    for (const Case& c : cases) {
      const auto out = gat_record(in, c.mode, 1).execute(Buffer::from_vec(data));
      ASSERT_TRUE(out) << out.error().message();
      const BufferShape& shape = layout_of(*out);
      // One contracted axis removes Q, the innermost partitioning axis, and leaves P.
      ASSERT_EQ(shape.partitioning_shape().size(), 1u);
      const auto v = out->buffer().as_typed_slice<std::int32_t>();
      ASSERT_EQ(v.size(), 4u);
      for_each_index({2, 2}, [&](const std::vector<std::uint64_t>& i) {
        // The layout gives the place of each element, so the check does not assume a memory order;
        // expected is indexed by p and t.
        EXPECT_EQ(v[element_offset(shape, i)], c.expected[i[0] * 2 + i[1]]);
      });
    }
  }
  // -1 and INT32_MIN give -1 under Max.
  const auto m = gat_record(BufferShape({{label("P"), 4}}, {}, {{label("t"), 1}}, 1),
                            GatContractionMode::Max, 1)
                     .execute(Buffer::from_vec(
                         std::vector<std::int32_t>{INT32_MIN, -1, INT32_MIN, INT32_MIN}));
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->buffer().as_typed_slice<std::int32_t>()[0], -1);
}

TEST(TamrelGlobalAdderTree, PromotesInListOrder) {
  // Four slices folded to one; in-slice axes a (2) and b (2) promoted b
  // first: output partitioning [b, a], each slice holding one tail.
  npu_config::ScopedGlobalConfig scoped(testing::tamrel_chip(4));
  const BufferShape in({{label("P"), 4}}, {{label("a"), 2}, {label("b"), 2}}, {{label("t"), 1}}, 1);
  std::vector<std::int32_t> data(16);
  // Squares make the four sums differ: 224 for a = 0, b = 0, then 276 for b alone, 336 for a alone
  // and 404 for both. Promoting in the wrong order would swap 276 and 336.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::int32_t>(i * i);
  const auto out =
      gat_record(in, GatContractionMode::Add, 1, {1, 0}).execute(Buffer::from_vec(data));
  ASSERT_TRUE(out) << out.error().message();
  const BufferShape& shape = layout_of(*out);
  ASSERT_EQ(shape.partitioning_shape().size(), 2u);
  EXPECT_EQ(shape.partitioning_shape()[0].tag, label("b"));
  EXPECT_EQ(shape.partitioning_shape()[1].tag, label("a"));
  EXPECT_TRUE(shape.in_slice_shape().empty());
  const auto v = out->buffer().as_typed_slice<std::int32_t>();
  for_each_index({2, 2}, [&](const std::vector<std::uint64_t>& i) {
    std::int32_t sum = 0;
    // Output indexes come as [b, a], while in the input a is the outer axis, so i[1] gets the
    // stride 2 and i[0] the stride 1.
    for (std::uint64_t p = 0; p < 4; ++p) sum += data[p * 4 + i[1] * 2 + i[0]];
    EXPECT_EQ(v[element_offset(shape, {i[0], i[1], 0})], sum);
  });
  // Only the element type changes; the record is otherwise one that works, so the error has to
  // come from the type.
  GlobalAdderTree f = gat_record(in, GatContractionMode::Add, 1);
  for (const ElementKind kind : {ElementKind::Float32, ElementKind::Int8}) {
    f.element_type = testing::element(kind);
    expect_error(f.execute(Buffer::from_vec(data)), "unsupported contraction Add for element type");
  }
}

// In-slice A = 2, B = 3, tail 4 aligned to 8, one byte per element.
CommitUnit commit_record() {
  // One input slice is 2 * 3 * 8 = 48 bytes, of which 24 are data, because each tail of 4 is
  // aligned to 8. Axis ids index both maps: 0 is A and 1 is B. A test that merges axes appends an
  // entry to each map, which gets id 2.
  CommitUnit c;
  c.input_shape =
      BufferShape({{label("P"), 2}}, {{label("A"), 2}, {label("B"), 3}}, {{label("t"), 4}}, 8);
  c.element_type = testing::element(ElementKind::Int8);
  // The output packs the tails at 4 bytes, so an unpadded output slice is 24 bytes.
  c.output_tail_shape_alignment = 4;
  // Ids are listed from the outermost axis inwards, which puts B outside A.
  c.axis_order = {1, 0};
  c.padding_info_map = {PaddingInfo{}, PaddingInfo{}};
  c.axis_info_map = {AxisInfo(), AxisInfo()};
  return c;
}

TEST(TamrelCommitUnit, PlacesReorderedPaddedAndMergedAxes) {
  npu_config::ScopedGlobalConfig scoped(testing::tamrel_chip(2));
  // The values run from 1 to 96, so no input byte can be mistaken for the 0xEE that fills the
  // output.
  std::vector<std::uint8_t> input(2 * 48);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint8_t>(i + 1);
  struct Case {
    const char* what;
    CommitUnit unit;
    std::vector<std::uint64_t> out_sizes;  // output in-slice sizes
    // The expected byte offset of an element within an output slice, written as a formula that
    // does not use the code under test.
    std::uint64_t (*offset)(std::uint64_t a, std::uint64_t b, std::uint64_t t);
  };
  CommitUnit padded = commit_record();
  // A grows to 1 + 2 + 1 = 4 places of 4 bytes, so B gets the stride 16, and the left padding
  // moves each element by 4 bytes.
  padded.padding_info_map[0] = PaddingInfo{1, 1};
  CommitUnit merged = commit_record();
  // Id 2 joins A as the outer and B as the inner axis into one of 6. axis_order then names id 2
  // alone, since the leaves are reached through it.
  merged.axis_info_map.push_back(AxisInfo::Merged{0, 1});
  merged.padding_info_map.push_back(PaddingInfo{});
  merged.axis_order = {2};
  const Case cases[] = {
      {"swapped",
       commit_record(),
       {3, 2},
       [](std::uint64_t a, std::uint64_t b, std::uint64_t t) { return b * 8 + a * 4 + t; }},
      {"padded",
       padded,
       {3, 4},
       [](std::uint64_t a, std::uint64_t b, std::uint64_t t) { return 4 + a * 4 + b * 16 + t; }},
      {"merged",
       merged,
       {6},
       [](std::uint64_t a, std::uint64_t b, std::uint64_t t) { return (a * 3 + b) * 4 + t; }},
  };
  for (const Case& c : cases) {
    const auto shape = c.unit.output_buffer_shape();
    ASSERT_TRUE(shape) << shape.error().message();
    std::vector<std::uint64_t> sizes;
    for (const auto& a : shape->in_slice_shape()) sizes.push_back(a.size);
    EXPECT_EQ(sizes, c.out_sizes) << c.what;
    // Output axes are tagged by number from 0, not with the input's labels.
    EXPECT_TRUE(shape->in_slice_shape()[0].tag ==
                AxisTag::label_stride(npu_ir_common::label_from_number(0), 1));
    const std::uint64_t part = shape->slice_volume();
    // Padding is not written: expected starts from the same 0xEE bytes, so a unit that zeroed the
    // gaps would fail.
    std::vector<std::uint8_t> initial(2 * part, 0xEE);
    Buffer output = Buffer::from_vec(initial);
    const Buffer shared = output;  // another holder keeps the old bytes
    ASSERT_TRUE(c.unit.execute(Buffer::from_vec(input), output)) << c.what;
    std::vector<std::uint8_t> expected = initial;
    // The input strides are 48 per slice, 24 for A and 8 for B. The tail index stops at 4, so the
    // alignment bytes are never expected in the output.
    for_each_index({2, 2, 3, 4}, [&](const std::vector<std::uint64_t>& i) {
      expected[i[0] * part + c.offset(i[1], i[2], i[3])] =
          input[i[0] * 48 + i[1] * 24 + i[2] * 8 + i[3]];
    });
    const auto got = output.as_typed_slice<std::uint8_t>();
    EXPECT_EQ(std::vector<std::uint8_t>(got.begin(), got.end()), expected) << c.what;
    // The write must go to a copy of the storage when it is shared, or this holder would see the
    // new bytes.
    const auto kept = shared.as_typed_slice<std::uint8_t>();
    EXPECT_EQ(std::vector<std::uint8_t>(kept.begin(), kept.end()), initial) << c.what;
  }
}

// A merged id of leaf sizes 2 and 3 padded by one on each side spans 8; its
// left padding moves the base offset by the running stride on entry (the
// tail of 4), its inner id takes that stride and the outer one the next.
TEST(TamrelCommitUnit, LayoutStepsOfAPaddedMergedAxis) {
  npu_config::ScopedGlobalConfig scoped(testing::tamrel_chip(2));
  CommitUnit c = commit_record();
  c.axis_info_map.push_back(AxisInfo::Merged{0, 1});
  c.padding_info_map.push_back(PaddingInfo{1, 1});
  c.axis_order = {2};
  // 2 * 3 merged entries and one of padding on each side make 8. The plain function and the
  // checked method must agree.
  EXPECT_EQ(commit_axis_size(c, 2), 8u);
  EXPECT_EQ(c.axis_size(2).value(), 8u);
  const auto shape = commit_output_shape(c);
  ASSERT_TRUE(shape) << shape.error().message();
  EXPECT_EQ(shape->in_slice_shape().size(), 1u);
  EXPECT_EQ(shape->in_slice_shape()[0].size, 8u);
  const auto layout = commit_output_layout(c);
  ASSERT_TRUE(layout) << layout.error().message();
  // One place of left padding times the stride of 4.
  EXPECT_EQ(layout->offset(), 4);
  std::vector<std::int64_t> strides;
  for (const auto& a : layout->axes()) strides.push_back(a.stride);
  // Axes stay in input order A, B, t although the output has a single axis: B is the inner one
  // with 4, A gets 4 * 3 = 12 and the tail 1.
  EXPECT_EQ(strides, (std::vector<std::int64_t>{12, 4, 1}));
  std::int64_t running = 4;
  // The walk starts from the input slice's own axes and rewrites their strides and offset in
  // place.
  npu_ir_common::StridedShape walked = c.input_shape.slice_strided_shape();
  commit_axis_strides(c, 2, running, walked);
  // The next axis outwards would start at 4 * 8 = 32, padding included.
  EXPECT_EQ(running, 32);
  EXPECT_EQ(walked, *layout);
  // The call above changed both the running stride and the shape, so both are set back before the
  // method is tried.
  running = 4;
  walked = c.input_shape.slice_strided_shape();
  c.assign_stride(2, running, walked);
  EXPECT_EQ(walked, *layout);
  // An id that names no entry is an error of the checked forms.
  EXPECT_FALSE(c.axis_size(3));
}

TEST(TamrelCommitUnit, FailsBeforeWriting) {
  npu_config::ScopedGlobalConfig scoped(testing::tamrel_chip(2));
  const Buffer input = Buffer::from_vec(std::vector<std::uint8_t>(96, 7));
  // 24 bytes a slice are just enough for the unchanged record.
  const std::vector<std::uint8_t> initial(2 * 24, 0xEE);
  struct Case {
    const char* what;
    CommitUnit unit;
    std::string error;
  };
  CommitUnit short_output = commit_record();
  // B grows to 4, so a slice needs 4 * 2 * 4 = 32 bytes and has 24. The first elements would still
  // fit, which is why the range has to be checked before anything is copied.
  short_output.padding_info_map[1] = PaddingInfo{1, 0};  // needs 32 bytes a slice
  CommitUnit no_entry = commit_record();
  no_entry.axis_order = {5};
  CommitUnit cycle = commit_record();
  // Id 2 lists itself as a part, so following the merged ids without a check would never end.
  cycle.axis_info_map.push_back(AxisInfo::Merged{2, 0});
  cycle.padding_info_map.push_back(PaddingInfo{});
  cycle.axis_order = {2};
  CommitUnit slices = commit_record();
  // Three partitioning entries on a chip of two slices.
  slices.input_shape =
      BufferShape({{label("P"), 3}}, {{label("A"), 2}, {label("B"), 3}}, {{label("t"), 4}}, 8);
  const Case cases[] = {
      {"short output", short_output, "destination offset"},
      {"no entry", no_entry, "axis id 5"},
      {"merged cycle", cycle, "reaches itself"},
      {"partitioning", slices, "invalid partitioning shape volume"},
  };
  for (const Case& c : cases) {
    Buffer output = Buffer::from_vec(initial);
    const auto r = c.unit.execute(input, output);
    ASSERT_FALSE(r) << c.what;
    // The expected text may be in the error or in the one that caused it, so both messages are
    // searched.
    const std::string text =
        r.error().message() + (r.error().source() ? " " + r.error().source()->message() : "");
    EXPECT_NE(text.find(c.error), std::string::npos) << c.what << ": " << text;
    // A failed call must leave no partial write behind.
    const auto got = output.as_typed_slice<std::uint8_t>();
    EXPECT_EQ(std::vector<std::uint8_t>(got.begin(), got.end()), initial) << c.what;
  }
}

}  // namespace
}  // namespace npu_ir::tu_ops::tamrel

// The second generation's feed buffer: its lengths and output layout, its
// windows against a sliding-window view of each shifted, padded row, 4-bit
// data, and the records it refuses.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "npu-config/src/global_config.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-ir/src/common/wire/ir_common_codecs.h"
#include "npu-ir/src/tu_ops/contraction/feed_window.h"
#include "npu-ir/src/tu_ops/corvanta/operation_stages.h"
#include "npu-ir/tests/tu_ops/contraction_support.h"
#include "npu-ir/tests/tu_ops/corvanta_chip.h"

namespace npu_ir::tu_ops::corvanta {
namespace {

using npu_ir_common::BufferShape;
using npu_ir_common::ElementKind;
using npu_ir_common::ElementType;
using testing::element_offset;
using testing::expect_error;
using testing::for_each_index;
using testing::label;
using testing::layout_of;
using Op = FeedBufferOperation;

using Feed = testing::CorvantaChip;

// Sets one channel and leaves the window, the tilings and the transpose at their defaults. Tests
// that run the buffer assign `sliding` themselves.
FeedBuffer feed_record(BufferShape in, ElementType type, std::vector<Op> ops) {
  FeedBuffer f;
  f.input_shape = std::move(in);
  f.element_type = std::move(type);
  f.operations = std::move(ops);
  f.num_channels = 1;
  return f;
}

TEST(FeedBufferWidths, FollowTheElementType) {
  npu_config::Config chip = testing::named_chip("corvanta");
  // Both widths are in bytes and are fixed here, so the table does not depend on the named chip's
  // own values.
  chip.shift_register_width = 64;
  chip.mac_width = 32;
  npu_config::ScopedGlobalConfig scoped(chip);
  struct Case {
    ElementKind kind;
    std::uint64_t shift_register, mac;
    std::int64_t lowest, highest;
  };
  // The counts follow from the size of an element: 64 bytes are 128 Int4 or 32 bf16 elements, and
  // DoubleInt4 counts one element per byte. In each entry the shift range is 1 - mac / 4 to mac /
  // 4: a row of 32 gives -7 to 8, one of 16 gives -3 to 4.
  const Case cases[] = {
      {ElementKind::Int8, 64, 32, -7, 8},       {ElementKind::Float8e4m3, 64, 32, -7, 8},
      {ElementKind::Float8e5m2, 64, 32, -7, 8}, {ElementKind::Int4, 128, 64, -15, 16},
      {ElementKind::DoubleInt4, 64, 32, -7, 8}, {ElementKind::Bfloat16, 32, 16, -3, 4},
  };
  for (const Case& c : cases) {
    const ElementType type = testing::element(c.kind);
    EXPECT_EQ(*shift_register_elements(type), c.shift_register) << type.name();
    EXPECT_EQ(*mac_elements(type), c.mac) << type.name();
    EXPECT_EQ(*feed_shift_range(type), std::pair(c.lowest, c.highest)) << type.name();
  }
  for (const ElementType& other : {testing::element(ElementKind::Uint8), ElementType::float32(),
                                   testing::element(ElementKind::Int4Decoded)}) {
    // A type that cannot be fed comes back as an error value with this exact text instead of
    // ending the process.
    for (const auto& r : {shift_register_elements(other), mac_elements(other)}) {
      EXPECT_EQ(r.error().message(), "internal error: entered unreachable code") << other.name();
    }
    EXPECT_EQ(feed_shift_range(other).error().message(), "internal error: entered unreachable code")
        << other.name();
  }
}

TEST(FeedBufferLengths, FollowTheOperations) {
  npu_config::Config chip = testing::named_chip("corvanta");
  // Small enough to cut a row. The installed configuration keeps 12 even though `chip` itself is
  // set to 100 in the loop.
  chip.shift_register_width = 12;
  npu_config::ScopedGlobalConfig scoped(chip);
  const ElementType i8 = testing::element(ElementKind::Int8);
  struct Case {
    std::vector<Op> ops;
    ElementType type;
    std::uint64_t length, expected;
  };
  // Three zeros before 10 elements make 13, cut to 12 by the register; for bf16 the same 12 bytes
  // are 6 elements. A slice at the end of the row leaves 0. The last case has two operations,
  // giving 8 + 2 = 10 and 8 - 1 = 7, and the longer one sets the length.
  const Case cases[] = {
      {{Op::ZeroPadLeft{3}}, i8, 10, 12},
      {{Op::ZeroPadLeft{3}}, ElementType::bfloat16(), 10, 6},
      {{Op::Slice{4}}, i8, 4, 0},
      {{Op::ZeroPadLeft{2}, Op::Slice{1}}, i8, 8, 10},
  };
  for (const Case& c : cases) {
    chip.shift_register_width = 100;
    FeedBuffer f = feed_record(BufferShape({{label("P"), 64}}, {}, {{label("w"), c.length}}, 1),
                               c.type, c.ops);
    // The case with two operations is picked out by its expected length, so a further case
    // expecting 10 would take this branch too.
    if (c.expected == 10) {
      npu_config::ScopedGlobalConfig wide(chip);
      EXPECT_EQ(*f.last_axis_length(), 10u);
      // The first generation counts the first operation alone.
      npu_config::Config first = testing::named_chip("tamrel");
      first.shift_register_width = 100;
      // The innermost scope decides. Both scopes end with this branch, which brings back the width
      // of 12 for the checks that follow.
      npu_config::ScopedGlobalConfig scoped_first(first);
      EXPECT_EQ(*f.last_axis_length(), 10u);
      // With the slice in front the first generation gives 8 - 1 = 7, although the padded row is
      // longer.
      std::swap(f.operations[0], f.operations[1]);
      EXPECT_EQ(*f.last_axis_length(), 7u);
      continue;
    }
    EXPECT_EQ(*f.last_axis_length(), c.expected) << c.length;
  }
  // Window span 3 + 3 x 2 = 9 raises a row of 8.
  FeedBuffer f =
      feed_record(BufferShape({{label("P"), 64}}, {}, {{label("w"), 8}}, 1), i8, {Op::Slice{0}});
  // Frames of 2 x 2 make four windows, the last starting at 3 x 2 = 6 and ending at 9. Only three
  // would fit in a row of 8, so the size of 4 expected below depends on the raised length.
  f.sliding = Sliding{3, {2, 2}, 2};
  const auto layout = f.output_layout();
  ASSERT_TRUE(layout) << layout.error().message();
  EXPECT_EQ(layout->in_slice_shape().axes().back().size, 4u);
  EXPECT_EQ(layout->tail_shape().axes().back().size, 3u);
  EXPECT_EQ(*f.extra_axis_count(), 2u);
}

// The debug form shows the output layout in its buffer form between
// `input_transpose` and `initial_shift_dim`; a layout that cannot be
// computed prints as `Err("..")` there.
TEST_P(Feed, PrintShowsTheOutputShape) {
  using codec::debug_string;
  FeedBuffer f = feed_record(BufferShape({{label("P"), slices()}}, {}, {{label("w"), 8}}, 1),
                             testing::element(ElementKind::Int8), {Op::Slice{0}});
  f.sliding = Sliding{3, {2}, 2};
  f.tilings = {2};
  const auto shape = f.output_shape();
  ASSERT_TRUE(shape) << shape.error().message();
  EXPECT_EQ(*shape, f.output_layout()->to_buffer_shape());
  // The field names and values are spelled out literally, so a change in their order or wording
  // shows here.
  const std::string fields = "FeedBuffer { input_shape: " + debug_string(f.input_shape) +
                             ", element_type: " + debug_string(f.element_type) +
                             ", operations: [Slice { offset: 0 }], sliding: Sliding { "
                             "window_size: 3, frame_sizes: [2], step: 2 }, tilings: [2], "
                             "num_channels: 1, input_transpose: false, output_shape: ";
  EXPECT_EQ(debug_string(f), fields + debug_string(*shape) + ", initial_shift_dim: None }");
  // Without operations there is no layout to compute, but the stored fields must still print as
  // before.
  f.operations.clear();
  EXPECT_EQ(debug_string(f),
            "FeedBuffer { input_shape: " + debug_string(f.input_shape) +
                ", element_type: " + debug_string(f.element_type) +
                ", operations: [], sliding: Sliding { window_size: 3, frame_sizes: [2], step: "
                "2 }, tilings: [2], num_channels: 1, input_transpose: false, output_shape: "
                "Err(\"feed buffer: no operations\"), initial_shift_dim: None }");
}

TEST_P(Feed, WindowsOfEachShiftedRow) {
  // Rows of 32 bytes, one per in-slice position; operation k shifts row k.
  const std::uint64_t rows = 3;
  // A zero point other than 0 tells the padding that the feed inserts from the zero bytes that
  // fill the output's alignment.
  const ElementType type = *ElementType::int8_from_scale(-5, 0.5);
  const BufferShape in({{label("P"), slices()}}, {{label("a"), rows}}, {{label("w"), 32}}, 32);
  FeedBuffer f = feed_record(in, type, {Op::Slice{0}, Op::Slice{13}, Op::ZeroPadLeft{3}});
  // Three windows of 8 start at columns 0, 10 and 20 of each shifted row and skip the two columns
  // between neighbours. Their span of 28 fits in the row of 32.
  f.sliding = Sliding{8, {3}, 10};
  const auto input = testing::pattern(in.aligned_volume(), 1);
  const auto got = f.execute(testing::buffer_of(input));
  ASSERT_TRUE(got) << got.error().message();
  const BufferShape& out = layout_of(*got);
  EXPECT_EQ(out, *f.output_shape());
  EXPECT_EQ(out.tail_shape_alignment(), npu_config::global_config().mac_width);
  ASSERT_EQ(out.sizes(), (std::vector<std::uint64_t>{slices(), rows, 3, 8}));
  // Start column of each row, counted with the 7 leading zero points: 7 + 0, 7 + 13 and 7 - 3.
  const std::int64_t starts[] = {7, 20, 4};
  const auto bytes = testing::bytes_of(got->buffer());
  std::vector<bool> written(bytes.size(), false);
  for_each_index(out.sizes(), [&](const std::vector<std::uint64_t>& i) {
    // Column of the padded row: 7 zero points, the row, zero points.
    const std::int64_t col = starts[i[1]] + static_cast<std::int64_t>(i[2] * 10 + i[3]) - 7;
    // Row 1, window 2, lane 3 falls on 20 + 23 - 7 = 36, past the 32 stored bytes, and row 2
    // begins at 4 - 7 = -3. Both expect the zero point.
    const std::uint8_t expected =
        col >= 0 && col < 32
            ? input[element_offset(in, {i[0], i[1], static_cast<std::uint64_t>(col)})]
            : static_cast<std::uint8_t>(-5);
    const std::uint64_t o = element_offset(out, i);
    written[o] = true;
    ASSERT_EQ(bytes[o], expected) << i[1] << " " << i[2] << " " << i[3];
  });
  // Bytes that no logical index reached are alignment padding and must be 0, not the zero point.
  for (std::size_t o = 0; o < bytes.size(); ++o) {
    if (!written[o]) {
      ASSERT_EQ(bytes[o], 0) << o;
    }
  }
}

TEST_P(Feed, FourBitRowsComeBackPacked) {
  const BufferShape in({{label("P"), slices()}}, {}, {{label("w"), 64}}, 64);
  FeedBuffer f = feed_record(in, testing::element(ElementKind::Int4), {Op::Slice{0}});
  // One window over the whole row, with a slice at 0: the data must come out unchanged.
  f.sliding = Sliding{64, {}, 1};
  std::vector<std::uint8_t> input(in.aligned_volume() / 2);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint8_t>(i * 29);
  const auto got = f.execute(testing::buffer_of(input));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->element_type().kind(), ElementKind::Int4);
  const auto bytes = testing::bytes_of(got->buffer());
  const BufferShape& out = layout_of(*got);
  // Offsets count 4-bit elements, two to a byte, so stepping by 2 and halving compares each byte
  // once, both nibbles together.
  for (std::uint64_t p = 0; p < slices(); ++p)
    for (std::uint64_t w = 0; w < 64; w += 2)
      ASSERT_EQ(bytes[element_offset(out, {p, 0, w}) / 2], input[(p * 64 + w) / 2]);
}

TEST_P(Feed, RefusesWhatItCannotFeed) {
  const BufferShape in({{label("P"), slices()}}, {}, {{label("w"), 32}}, 32);
  // Four times the aligned volume, as f32 takes four bytes per element; a short buffer must not be
  // what gets a case refused.
  const auto input = testing::buffer_of(testing::pattern(in.aligned_volume() * 4));
  struct Case {
    const char* what;
    FeedBuffer f;
    const char* text;
  };
  // Each case starts from the same Int8 record with a single window of 32, so its edit accounts
  // for the error.
  auto with = [&](auto edit) {
    FeedBuffer f = feed_record(in, testing::element(ElementKind::Int8), {Op::Slice{0}});
    f.sliding = Sliding{32, {}, 1};
    edit(f);
    return f;
  };
  // 256 frames of size 1 still describe one window, so the number of frame axes is what gets
  // refused, not the span. The tilings are limited in the same way.
  const Case cases[] = {
      {"no operations", with([](FeedBuffer& f) { f.operations.clear(); }), "no operations"},
      {"f32", with([](FeedBuffer& f) { f.element_type = ElementType::float32(); }),
       "internal error: entered unreachable code"},
      {"bool", with([](FeedBuffer& f) { f.element_type = ElementType::boolean(); }),
       "internal error: entered unreachable code"},
      {"offset past the row", with([](FeedBuffer& f) { f.operations = {Op::Slice{40}}; }),
       "a slice at 40"},
      {"256 frames", with([](FeedBuffer& f) { f.sliding.frame_sizes.assign(256, 1); }),
       "at most 255"},
      {"256 tilings", with([](FeedBuffer& f) { f.tilings.assign(256, 1); }), "at most 255"},
  };
  for (const Case& c : cases) expect_error(c.f.execute(input), c.text, c.what);
}

TEST_P(Feed, TransposedRowsAreTransposedBack) {
  // Int8 with MAC rows of 64: blocks of 2 x 16 stored column by column.
  const BufferShape in({{label("P"), slices()}}, {}, {{label("w"), 32}}, 32);
  FeedBuffer f = feed_record(in, testing::element(ElementKind::Int8), {Op::Slice{0}});
  f.sliding = Sliding{32, {}, 1};
  f.input_transpose = true;
  const auto input = testing::pattern(in.aligned_volume(), 3);
  const auto got = f.execute(testing::buffer_of(input));
  ASSERT_TRUE(got) << got.error().message();
  const auto bytes = testing::bytes_of(got->buffer());
  const BufferShape& out = layout_of(*got);
  // Neighbouring output positions come from the two halves of the stored row: w = 0 reads byte 0,
  // w = 1 byte 16, w = 2 byte 1 and w = 5 byte 16 + 2 = 18.
  for (std::uint64_t p = 0; p < slices(); ++p)
    for (std::uint64_t w = 0; w < 32; ++w)
      ASSERT_EQ(bytes[element_offset(out, {p, 0, w})], input[p * 32 + (w % 2) * 16 + w / 2]);
  // A row that is no whole number of blocks.
  FeedBuffer odd = feed_record(BufferShape({{label("P"), slices()}}, {}, {{label("w"), 48}}, 48),
                               testing::element(ElementKind::Int8), {Op::Slice{0}});
  // 48 bytes are one and a half blocks of 32.
  odd.sliding = Sliding{48, {}, 1};
  odd.input_transpose = true;
  npu_config::Config narrow = npu_config::global_config();
  narrow.fetch_network_width = 16;
  // Installed only now because it changes the global configuration for the rest of the test, and
  // the run above must see the chip's own width.
  npu_config::ScopedGlobalConfig scoped(narrow);
  expect_error(odd.execute(testing::buffer_of(testing::pattern(48 * slices()))),
               "does not split into 2 x 16 blocks");
}

INSTANTIATE_TEST_SUITE_P(Chips, Feed, testing::kCorvantaChips);

}  // namespace
}  // namespace npu_ir::tu_ops::corvanta

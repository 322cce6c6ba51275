// The transpose engines of both generations against swapping the last two
// axes of the logical array, every element width; the second generation's
// commit stage: its bf16 conversions bit by bit, its layouts, and its
// placement against padding, merging and reordering the logical array.
#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "npu-config/src/global_config.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-ir/src/tu_ops/corvanta/vector_stages.h"
#include "npu-ir/src/tu_ops/tamrel/stages.h"
#include "npu-ir/tests/tu_ops/contraction_support.h"
#include "npu-ir/tests/tu_ops/corvanta_chip.h"

namespace npu_ir::tu_ops {
namespace {

using npu_ir_common::AxisTag;
using npu_ir_common::AxisTagSize;
using npu_ir_common::Buffer;
using npu_ir_common::BufferShape;
using npu_ir_common::ElementKind;
using npu_ir_common::ElementType;
using testing::bytes_of;
using testing::element;
using testing::element_offset;
using testing::expect_error;
using testing::for_each_index;
using testing::label;
using testing::layout_of;

using Transpose = testing::CorvantaChip;
using Commit = testing::CorvantaChip;
using npu_ir::AxisInfo;

// Element `offset` of a buffer as an integer of its bits (4-bit values by
// nibble, low first).
std::uint64_t te_element_bits(const std::vector<std::uint8_t>& bytes, std::uint64_t offset,
                              std::size_t bits) {
  // Offset 5 is in byte 2, and 5 % 2 * 4 shifts by 4 to pick the high nibble.
  if (bits == 4) return (bytes[offset / 2] >> (offset % 2 * 4)) & 0xF;
  std::uint64_t v = 0;
  // Wider elements are put together low byte first. A 16-bit element at offset 3 takes bytes 6 and
  // 7, with byte 7 shifted up by 8.
  for (std::size_t b = 0; b < bits / 8; ++b)
    v |= std::uint64_t{bytes[offset * bits / 8 + b]} << (8 * b);
  return v;
}

// Names run on from the in-slice axes into the tail, so {3, 5} and {6} become a = 3, b = 5 and c =
// 6. There are five names, hence at most five axes in total.
BufferShape te_shape(std::uint64_t slices, std::vector<std::uint64_t> in_slice,
                     std::vector<std::uint64_t> tail, std::uint64_t alignment) {
  std::vector<AxisTagSize> is;
  std::vector<AxisTagSize> t;
  const char* names[] = {"a", "b", "c", "d", "e"};
  std::size_t k = 0;
  for (auto n : in_slice) is.push_back({label(names[k++]), n});
  for (auto n : tail) t.push_back({label(names[k++]), n});
  return BufferShape({{label("P"), slices}}, std::move(is), std::move(t), alignment);
}

// The result is checked slot by slot against the input with the last two indices exchanged, and
// the first generation's engine must then give the same bytes.
TEST_P(Transpose, SwapsTheLastTwoAxesOfEveryWidth) {
  struct Case {
    ElementKind kind;
    std::vector<std::uint64_t> in_slice, tail;
    // keep is the size of the last in-slice output axis, meaning how many elements of each input
    // tail row survive the swap.
    std::uint64_t alignment, keep, out_alignment;
  };
  // The first case turns 3 x 5 x 6 into 3 x 6 x 5. The second keeps 4 of 7 tail elements, so 5 x 7
  // becomes 4 x 5 and the last three elements of each row are dropped.
  const Case cases[] = {
      {ElementKind::Int8, {3, 5}, {6}, 8, 6, 4},      {ElementKind::Int8, {5}, {7}, 8, 4, 0},
      {ElementKind::Bfloat16, {2, 5}, {6}, 16, 6, 8}, {ElementKind::Float32, {4}, {3}, 4, 3, 1},
      {ElementKind::Int4, {3, 6}, {4}, 8, 4, 8},      {ElementKind::Int32, {1, 2}, {9}, 12, 9, 3},
      {ElementKind::DoubleInt4, {4}, {8}, 16, 8, 32},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(npu_ir_common::element_kind_name(c.kind));
    const ElementType type = element(c.kind);
    const BufferShape in = te_shape(slices(), c.in_slice, c.tail, c.alignment);
    const std::size_t bits = type.bit_width();
    // The size comes from the bit width, so 4-bit types need half a byte per element. Alignment
    // padding is included.
    const auto input = testing::pattern(in.aligned_volume() * bits / 8, 7);
    std::vector<std::uint64_t> out_in_slice = c.in_slice;
    out_in_slice.back() = c.keep;
    // The hint still carries the input's tail sizes, not the swapped ones. The engine is expected
    // to take from it only the kept size and the tail alignment.
    const BufferShape out_hint = te_shape(slices(), out_in_slice, c.tail, c.out_alignment);
    corvanta::TransposeEngine engine;
    engine.option = corvanta::TransposeOption::SwapLastAxes;
    engine.input_shape = in;
    engine.output_shape = out_hint;
    engine.element_type = type;
    const auto got = engine.execute(testing::buffer_of(input));
    ASSERT_TRUE(got) << what << ": " << got.error().message();
    const BufferShape* shape = &layout_of(*got);
    EXPECT_EQ(shape->in_slice_shape().back().size, c.keep) << what;
    // The new tail size comes from the input's last in-slice axis, whatever the hint says.
    EXPECT_EQ(shape->tail_shape().back().size, c.in_slice.back()) << what;
    EXPECT_EQ(shape->tail_shape_alignment(), c.out_alignment) << what;
    EXPECT_EQ(got->element_type(), type) << what;
    const auto out = bytes_of(got->buffer());
    // The bit count is rounded up to whole bytes: three 4-bit slots are 12 bits and need 2 bytes.
    ASSERT_EQ(out.size(), (shape->aligned_volume() * bits + 7) / 8) << what;
    // Every logical element of the result is the swapped input element;
    // every other slot is zero.
    std::vector<bool> written(shape->aligned_volume(), false);
    for_each_index(shape->sizes(), [&](const std::vector<std::uint64_t>& i) {
      std::vector<std::uint64_t> j = i;
      // Indices run over the output shape, so elements beyond keep are not looked up in the input.
      std::swap(j[j.size() - 2], j[j.size() - 1]);
      const std::uint64_t o = element_offset(*shape, i);
      written[o] = true;
      ASSERT_EQ(te_element_bits(out, o, bits), te_element_bits(input, element_offset(in, j), bits))
          << what;
    });
    // Slots that no index reached are alignment padding. They must be cleared and not hold
    // leftovers from the input rows.
    for (std::uint64_t o = 0; o < written.size(); ++o) {
      if (!written[o]) {
        ASSERT_EQ(te_element_bits(out, o, bits), 0u) << what << " slot " << o;
      }
    }
    // The first generation's engine moves the same elements.
    tamrel::TransposeEngine first{true, in, out_hint, type};
    const auto again = first.execute(testing::buffer_of(input));
    ASSERT_TRUE(again) << what;
    // Whole buffers are compared, so both engines must agree on the padding as well.
    EXPECT_EQ(bytes_of(again->buffer()), out) << what;
  }
}

TEST_P(Transpose, WorkedExampleAndFragmentedMerge) {
  // Worked example: in-slice A = 16, tail B = 8 aligned to 32, output last
  // in-slice axis 8 aligned to 16.
  corvanta::TransposeEngine e;
  e.option = corvanta::TransposeOption::SwapLastAxes;
  e.input_shape = te_shape(slices(), {16}, {8}, 32);
  e.output_shape = te_shape(slices(), {8}, {16}, 16);
  e.element_type = element(ElementKind::Int8);
  const auto in = testing::pattern(e.input_shape.aligned_volume());
  const auto r = e.execute(testing::buffer_of(in));
  ASSERT_TRUE(r) << r.error().message();
  // The hint names its axes a = 8 and b = 16 by position, but the result must be b = 8 and a = 16.
  // The tags therefore travel with the input's axes and are not copied from the hint.
  EXPECT_EQ(layout_of(*r),
            BufferShape({{label("P"), slices()}}, {{label("b"), 8}}, {{label("a"), 16}}, 16));

  // Fragmented: in-slice [X = 2, s = 3], tail [t = 4]: X and the merged
  // 12-element axis are exchanged.
  e.option = corvanta::TransposeOption::SwapFragmentedLastAxes;
  // The two axes tagged s are pieces of one axis, the outer 3 in-slice and the inner 4 in the
  // tail, which together make 3 x 4 = 12 elements.
  e.input_shape = BufferShape({{label("P"), slices()}}, {{label("x"), 2}, {label("s"), 3}},
                              {{label("s"), 4}}, 8);
  e.output_shape = te_shape(slices(), {12}, {2}, 4);
  const auto in2 = testing::pattern(e.input_shape.aligned_volume(), 3);
  const auto f = e.execute(testing::buffer_of(in2));
  ASSERT_TRUE(f) << f.error().message();
  const BufferShape& fs = layout_of(*f);
  // The merged axis is the only one left in-slice, as x has moved to the tail.
  EXPECT_EQ(fs.in_slice_shape().size(), 1u);
  EXPECT_EQ(fs.in_slice_shape()[0].size, 12u);
  EXPECT_EQ(fs.tail_shape()[0].size, 2u);
  EXPECT_EQ(fs.tail_shape_alignment(), 4u);
  const auto out = bytes_of(f->buffer());
  // A position m on the merged axis splits back into m / 4 on the outer piece and m % 4 on the
  // inner one: m = 7 is outer 1, inner 3.
  for (std::uint64_t p = 0; p < slices(); ++p)
    for (std::uint64_t m = 0; m < 12; ++m)
      for (std::uint64_t x = 0; x < 2; ++x)
        ASSERT_EQ(out[element_offset(fs, {p, m, x})],
                  in2[element_offset(e.input_shape, {p, x, m / 4, m % 4})]);
}

TEST_P(Transpose, PassesThroughAndRefuses) {
  // The option is left at its default, which passes the bytes through. The output shape set below
  // does not match the input and must have no effect.
  corvanta::TransposeEngine e;
  e.input_shape = te_shape(slices(), {3}, {5}, 8);
  e.output_shape = te_shape(slices(), {6}, {3}, 4);
  e.element_type = element(ElementKind::Int8);
  const auto in = testing::pattern(e.input_shape.aligned_volume());
  const auto none = e.execute(testing::buffer_of(in));
  ASSERT_TRUE(none);
  EXPECT_EQ(bytes_of(none->buffer()), in);
  // One value per byte comes back packed.
  e.element_type =
      ElementType(ElementKind::Int4Decoded, *element(ElementKind::Int4).quantization_info());
  std::vector<std::uint8_t> nibbles(in.size());
  // Keeps each byte below 16, the range a single 4-bit value can have.
  for (std::size_t i = 0; i < in.size(); ++i) nibbles[i] = in[i] % 16;
  const auto packed = e.execute(testing::buffer_of(nibbles));
  ASSERT_TRUE(packed) << packed.error().message();
  EXPECT_EQ(packed->element_type().kind(), ElementKind::Int4);
  EXPECT_EQ(packed->buffer().len(), in.size() / 2);
  // The first value goes into the low nibble: 3 and 10 pack to 0xA3. Packing happens even though
  // the engine moves nothing.
  EXPECT_EQ(bytes_of(packed->buffer())[0], nibbles[0] | (nibbles[1] << 4));

  struct Case {
    const char* what;
    corvanta::TransposeOption option;
    ElementKind kind;
    BufferShape out;
    const char* text;
  };
  const BufferShape in_shape = te_shape(slices(), {3}, {5}, 8);
  // Each case breaks one condition. The first asks for 6 elements of a tail that has 5. The second
  // has a valid shape, so that only the element type can be refused. The third gives no in-slice
  // axis from which to read the kept size.
  const Case cases[] = {
      {"axis shorter than k", corvanta::TransposeOption::SwapLastAxes, ElementKind::Int8,
       te_shape(slices(), {6}, {3}, 4), "sliced size must be smaller or equal to original size"},
      {"bool", corvanta::TransposeOption::SwapLastAxes, ElementKind::Bool,
       te_shape(slices(), {5}, {3}, 4), "not implemented"},
      {"no in-slice output axis", corvanta::TransposeOption::SwapLastAxes, ElementKind::Int8,
       te_shape(slices(), {}, {3}, 4), "no in-slice axis"},
  };
  for (const Case& c : cases) {
    corvanta::TransposeEngine x;
    x.option = c.option;
    x.input_shape = in_shape;
    x.output_shape = c.out;
    x.element_type = element(c.kind);
    expect_error(x.execute(testing::buffer_of(in)), c.text, c.what);
  }
  // Fewer than two axes, and tags that do not merge.
  corvanta::TransposeEngine one;
  one.option = corvanta::TransposeOption::SwapLastAxes;
  // A shape with a lone tail axis leaves nothing to swap it with.
  one.input_shape = BufferShape({}, {}, {{label("a"), 4}}, 4);
  one.output_shape = te_shape(1, {4}, {}, 4);
  one.element_type = element(ElementKind::Int8);
  // One slice, to agree with a shape that has no slice axis.
  npu_config::Config single = npu_config::global_config();
  single.num_slices = 1;
  {
    // The block limits the override's lifetime, so the fragmented case below is back under the
    // chip's own configuration.
    npu_config::ScopedGlobalConfig scoped(single);
    expect_error(one.execute(testing::buffer_of(testing::pattern(4))), "two axes", "one axis");
  }
  corvanta::TransposeEngine frag;
  frag.option = corvanta::TransposeOption::SwapFragmentedLastAxes;
  // The sizes match the fragmented example above, but the inner in-slice axis has a different tag
  // from the tail. 3 x 4 would still be 12, so the refusal must rest on the tags and not on the
  // sizes.
  frag.input_shape = BufferShape(
      {{label("P"), slices()}},
      {{label("x"), 2}, {AxisTag::label_stride(npu_ir_common::label_from_number(3), 1), 3}},
      {{label("s"), 4}}, 4);
  frag.output_shape = te_shape(slices(), {12}, {2}, 4);
  frag.element_type = element(ElementKind::Int8);
  expect_error(
      frag.execute(testing::buffer_of(testing::pattern(frag.input_shape.aligned_volume()))),
      "do not merge", "tags");
}

// Transpose and Commit are aliases of one fixture class, yet gtest registers tests under the
// written name, so each alias needs its own instantiation.
INSTANTIATE_TEST_SUITE_P(Chips, Transpose, testing::kCorvantaChips);

// ---- commit ----

std::vector<std::uint8_t> commit_f32_bytes(std::uint32_t bits) {
  // Low byte first, so 1.0 (0x3F800000) becomes 00 00 80 3F.
  return {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
          static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
}

std::vector<std::byte> commit_bytes(const std::vector<std::uint8_t>& v) {
  std::vector<std::byte> out(v.size());
  std::memcpy(out.data(), v.data(), v.size());
  return out;
}

// Covers the plain and the rectifying conversion value by value, then the handling of piece
// lengths, and last commit_chunk, which cuts a chunk to its valid bytes before converting it.
TEST(CommitConversion, RoundsAndRectifiesBitForBit) {
  using corvanta::CommitConversion;
  struct Case {
    std::uint32_t in;
    std::uint16_t plain, relu;
  };
  // bf16 is the upper half of the f32 word, rounded to nearest with ties to even. The largest
  // finite value carries into the exponent and becomes infinity, 0x7F80. NaNs lose sign and
  // payload and turn into 0x7FC0, even when rectified. Subnormals are flushed before rounding:
  // 0x807FFFFF would round to 0x8080 but must give 0x8000. Rectifying also turns -0 into +0.
  const Case cases[] = {
      {0x3F800000, 0x3F80, 0x3F80},  // 1.0
      {0xBF800000, 0xBF80, 0x0000},  // -1.0
      {0x3F808000, 0x3F80, 0x3F80},  // 1.00390625: tie, even below
      {0x3F818000, 0x3F82, 0x3F82},  // 1.01171875: tie, odd below
      {0x3F808001, 0x3F81, 0x3F81},  // one ulp above the tie
      {0x7F7FFFFF, 0x7F80, 0x7F80}, {0x7FC00000, 0x7FC0, 0x7FC0}, {0x7F800001, 0x7FC0, 0x7FC0},
      {0xFFC00000, 0x7FC0, 0x7FC0}, {0x80000000, 0x8000, 0x0000}, {0x00000001, 0x0000, 0x0000},
      {0x807FFFFF, 0x8000, 0x0000}, {0x00800000, 0x0080, 0x0080}, {0xFF800000, 0xFF80, 0x0000},
      {0x7F800000, 0x7F80, 0x7F80}, {0xC0000000, 0xC000, 0x0000},
  };
  for (const Case& c : cases) {
    const auto in = commit_bytes(commit_f32_bytes(c.in));
    const auto plain = corvanta::convert_commit_piece(CommitConversion::CommitF32ToBf16, in);
    const auto relu = corvanta::convert_commit_piece(CommitConversion::CommitF32ToBf16Relu, in);
    // Both results are dereferenced below, so a failure has to end the test here.
    ASSERT_TRUE(plain && relu);
    ASSERT_EQ(plain->size(), 2u);
    // The result is stored low byte first. The shift binds tighter than the or, so only the second
    // byte is moved up.
    EXPECT_EQ(std::to_integer<int>((*plain)[0]) | std::to_integer<int>((*plain)[1]) << 8, c.plain)
        << std::hex << c.in;
    EXPECT_EQ(std::to_integer<int>((*relu)[0]) | std::to_integer<int>((*relu)[1]) << 8, c.relu)
        << std::hex << c.in;
  }
  // Three words in order; unconverted pieces of any length; partial words
  // and valid lengths beyond the chunk refused.
  std::vector<std::uint8_t> three;
  for (std::uint32_t w : {0x3F800000u, 0xBF800000u, 0x40000000u}) {
    const auto b = commit_f32_bytes(w);
    three.insert(three.end(), b.begin(), b.end());
  }
  const auto six =
      corvanta::convert_commit_piece(CommitConversion::CommitF32ToBf16, commit_bytes(three));
  ASSERT_TRUE(six);
  // 1.0, -1.0 and 2.0 shrink from twelve bytes to six and keep their order.
  EXPECT_EQ(*six, commit_bytes({0x80, 0x3F, 0x80, 0xBF, 0x00, 0x40}));
  // Five bytes are not a whole number of f32 words, which matters only when there is something to
  // convert.
  EXPECT_EQ(*corvanta::convert_commit_piece(CommitConversion::NoCommitConversion,
                                            commit_bytes({1, 2, 3, 4, 5})),
            commit_bytes({1, 2, 3, 4, 5}));
  for (auto conv : {CommitConversion::NoCommitConversion, CommitConversion::CommitF32ToBf16,
                    CommitConversion::CommitF32ToBf16Relu}) {
    // An empty piece holds zero words and is a valid input for all three conversions.
    EXPECT_TRUE(corvanta::convert_commit_piece(conv, {})->empty());
  }
  expect_error(
      corvanta::convert_commit_piece(CommitConversion::CommitF32ToBf16, commit_bytes({1, 2, 3})),
      "no whole number");
  EXPECT_EQ(corvanta::commit_chunk(CommitConversion::NoCommitConversion, 3, commit_bytes({1, 2, 3}))
                ->size(),
            3u);
  // Zero valid bytes is a success with nothing to write, not an error.
  EXPECT_TRUE(corvanta::commit_chunk(CommitConversion::NoCommitConversion, 0, commit_bytes({1, 2}))
                  ->empty());
  // The valid length counts bytes before conversion: 8 of the 12 bytes are two f32 values, which
  // leave as 4 bytes of bf16.
  EXPECT_EQ(
      corvanta::commit_chunk(CommitConversion::CommitF32ToBf16, 8, commit_bytes(three))->size(),
      4u);
  EXPECT_EQ(*corvanta::commit_chunk(CommitConversion::CommitF32ToBf16Relu, 4,
                                    commit_bytes(commit_f32_bytes(0xBF800000))),
            commit_bytes({0, 0}));
  // Four valid bytes cannot come from a chunk of one, so the length is refused and not clamped.
  expect_error(corvanta::commit_chunk(CommitConversion::NoCommitConversion, 4, commit_bytes({1})),
               "valid bytes");
}

// Sets only the input side. The axis map, padding, order and alignment stay at their defaults,
// which is enough to ask for committed_input_shape but not to place data.
corvanta::CommitUnit commit_record(const BufferShape& in, ElementType type) {
  corvanta::CommitUnit u;
  u.input_shape = in;
  u.input_element_type = std::move(type);
  u.execution_context = ExecutionContext::main(false);
  return u;
}

// origin is the position of the input axis the leaf stands for, counted without the slice axis and
// running from the in-slice axes into the tail.
AxisInfo commit_leaf(const char* tag, std::uint64_t size, std::uint64_t origin) {
  return AxisInfo::Leaf{AxisTagSize{label(tag), size}, origin};
}

TEST_P(Commit, PlacesPaddedReorderedAndMergedAxes) {
  // Int8 words of 32 bytes carry a tail of 4: each word commits 8 bytes
  // (one SRAM word), so the committed rows are aligned to 8.
  const BufferShape in({{label("P"), slices()}}, {{label("a"), 2}, {label("b"), 3}},
                       {{label("c"), 4}}, 32);
  const auto input = testing::pattern(in.aligned_volume(), 5);
  corvanta::CommitUnit u = commit_record(in, element(ElementKind::Int8));
  // The merged entry refers to entries 0 and 1 of this same list, outer first, and has size 2 x 3
  // = 6. An axis order may name it in place of its two parts.
  u.axis_info_map = {commit_leaf("a", 2, 0), commit_leaf("b", 3, 1), commit_leaf("c", 4, 2),
                     AxisInfo::Merged{0, 1, AxisTagSize{label("ab"), 6}}};
  // Entries run parallel to axis_info_map. Axis c gets one element in front and one behind, so it
  // grows from 4 to 6 and its data starts at position 1.
  u.padding_info_map = {{0, 0}, {0, 0}, {1, 1}, {0, 0}};
  EXPECT_EQ(*u.committed_bytes_per_word(), 8u);
  // Only 8 of the 32 bytes in a word are committed, so the words cannot be taken over whole.
  EXPECT_FALSE(*u.is_direct());
  EXPECT_EQ(u.committed_input_shape()->tail_shape_alignment(), 8u);
  EXPECT_FALSE(u.commits_output());

  struct Case {
    const char* what;
    std::vector<std::uint64_t> order;
    std::uint64_t in_slice_axes;
    std::uint64_t alignment;
    // The output index of input element (p, a, b, c).
    std::vector<std::uint64_t> (*place)(std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t);
  };
  // Order values are positions in axis_info_map, and in_slice_axes says how many of them come
  // before the tail. In the second case, {3, 2} with 1 puts the merged axis in-slice and leaves
  // the padded c as tail. The lambdas capture nothing, which lets them convert to the plain
  // function pointer.
  const Case cases[] = {
      {"b, a | padded c",
       {1, 0, 2},
       2,
       8,
       [](auto p, auto a, auto b, auto c) { return std::vector<std::uint64_t>{p, b, a, c + 1}; }},
      {"merged a b | c",
       {3, 2},
       1,
       6,
       [](auto p, auto a, auto b, auto c) {
         // The outer axis steps by the inner size: a = 1 and b = 2 land at 1 * 3 + 2 = 5.
         return std::vector<std::uint64_t>{p, a * 3 + b, c + 1};
       }},
      {"all in-slice",
       {0, 2, 1},
       3,
       1,
       [](auto p, auto a, auto b, auto c) { return std::vector<std::uint64_t>{p, a, c + 1, b}; }},
      {"c | a, b",
       {2, 0, 1},
       1,
       4,
       [](auto p, auto a, auto b, auto c) { return std::vector<std::uint64_t>{p, c + 1, a, b}; }},
  };
  // The maps stay the same through all cases. Only the order, the split and the alignment change.
  for (const Case& c : cases) {
    u.axis_order = c.order;
    u.num_in_slice_axes = c.in_slice_axes;
    u.output_tail_shape_alignment = c.alignment;
    const auto got = u.execute_to_tensor(testing::buffer_of(input));
    ASSERT_TRUE(got) << c.what << ": " << got.error().message();
    const BufferShape& out = layout_of(*got);
    const auto bytes = bytes_of(got->buffer());
    std::vector<bool> written(bytes.size(), false);
    // Walks the input, not the output, so each source element must turn up at its computed place.
    // The axis c with stored size 4 excludes the unused rest of each 32-byte word.
    for_each_index(in.sizes(), [&](const std::vector<std::uint64_t>& i) {
      const std::uint64_t o = element_offset(out, c.place(i[0], i[1], i[2], i[3]));
      written[o] = true;
      ASSERT_EQ(bytes[o], input[element_offset(in, i)]) << c.what;
    });
    // What remains is padding and alignment, which has to be zero. One flag per byte is enough
    // because the elements are Int8.
    for (std::size_t o = 0; o < bytes.size(); ++o) {
      if (!written[o]) {
        ASSERT_EQ(bytes[o], 0) << c.what << " byte " << o;
      }
    }
  }
}

TEST_P(Commit, ConvertsDirectWordsAndCountsValidElements) {
  // f32 words of four elements with a tail of 4: direct, converted to bf16.
  const BufferShape in({{label("P"), slices()}}, {{label("a"), 2}}, {{label("c"), 4}}, 4);
  std::vector<std::uint8_t> input;
  // The values are whole numbers from -40 to 56. They fit bf16 exactly, so no rounding takes part
  // in this test, and they cover negative numbers and zero for the rectifier.
  for (std::uint64_t i = 0; i < in.aligned_volume(); ++i) {
    const auto b =
        commit_f32_bytes(std::bit_cast<std::uint32_t>(static_cast<float>(i % 97) - 40.0f));
    input.insert(input.end(), b.begin(), b.end());
  }
  corvanta::CommitUnit u = commit_record(in, ElementType::float32());
  u.conversion = corvanta::CommitConversion::CommitF32ToBf16Relu;
  u.axis_info_map = {commit_leaf("a", 2, 0), commit_leaf("c", 4, 1)};
  u.padding_info_map = {{0, 0}, {0, 0}};
  u.axis_order = {0, 1};
  u.num_in_slice_axes = 1;
  u.output_tail_shape_alignment = 4;
  // The tail fills the four-element word completely, so nothing has to be cut out before
  // conversion.
  EXPECT_TRUE(*u.is_direct());
  EXPECT_EQ(u.output_element_type(), ElementType::bfloat16());
  const auto got = u.execute_to_tensor(testing::buffer_of(input));
  ASSERT_TRUE(got) << got.error().message();
  const auto out = got->buffer().as_typed_slice<std::uint16_t>();
  // The element count stays the same while each element shrinks to two bytes.
  ASSERT_EQ(out.size(), in.aligned_volume());
  for (std::uint64_t i = 0; i < out.size(); ++i) {
    const float x = static_cast<float>(i % 97) - 40.0f;
    // Since the values are exact, the expected bf16 is the upper half of the f32 bits: 1.0 gives
    // 0x3F80. Zero and negatives become +0.
    ASSERT_EQ(out[i], x <= 0 ? 0 : std::bit_cast<std::uint32_t>(x) >> 16) << i;
  }

  // The valid count cuts every period of the first tail axis.
  struct Case {
    std::uint64_t size, valid, committed;
  };
  // With 3 valid elements the periods are 4 long. Size 8 keeps 3 + 3 = 6, and size 10 splits into
  // 4, 4 and 2 and keeps 3 + 3 + 2 = 8, because the short last period has no more to give. With 8
  // valid elements nothing of size 16 is cut.
  for (const Case& c : {Case{8, 3, 6}, Case{10, 3, 8}, Case{16, 8, 16}}) {
    corvanta::CommitUnit v =
        commit_record(BufferShape({{label("P"), slices()}}, {}, {{label("c"), c.size}}, 16),
                      element(ElementKind::Int16));
    v.valid_count = c.valid;
    const auto shape = v.committed_input_shape();
    ASSERT_TRUE(shape);
    EXPECT_EQ(shape->tail_shape()[0].size, c.committed) << c.size;
    // Four Int16 elements are 8 bytes, one SRAM word as in the placement test.
    EXPECT_EQ(shape->tail_shape_alignment(), 4u);
  }
  // With a conversion the valid-count path would place f32 halves as bf16.
  corvanta::CommitUnit bad = u;
  bad.valid_count = 2;
  Buffer dest = testing::buffer_of(std::vector<std::uint8_t>(64, 0xAB));
  // A valid count together with a conversion must be refused with an error.
  expect_error(bad.execute(testing::buffer_of(input), dest), "valid count");
}

TEST_P(Commit, AFailingPlacementLeavesTheDestinationUntouched) {
  const BufferShape in({{label("P"), slices()}}, {{label("a"), 2}}, {{label("c"), 8}}, 16);
  corvanta::CommitUnit u = commit_record(in, element(ElementKind::Int8));
  u.axis_info_map = {commit_leaf("a", 2, 0), commit_leaf("c", 8, 1)};
  // Nine elements of padding after c make each output row 8 + 9 = 17 long. With an alignment of 1,
  // the second row then starts at offset 17.
  u.padding_info_map = {{0, 0}, {0, 9}};
  u.axis_order = {0, 1};
  u.num_in_slice_axes = 1;
  u.output_tail_shape_alignment = 1;
  // A destination too short for the second row of each slice: its last
  // element (offset 17 + 7) would land past the part.
  const std::uint64_t part = 20;
  // The known fill value makes any write visible.
  Buffer dest = testing::buffer_of(std::vector<std::uint8_t>(part * slices(), 0xAB));
  const auto input = testing::buffer_of(testing::pattern(in.aligned_volume()));
  expect_error(u.execute(input, dest), "leaves a slice");
  // The first row fits entirely and the second begins inside the part, so a placement that checked
  // bounds while writing would already have changed bytes. All positions must be checked before
  // the first write.
  for (const auto b : bytes_of(dest)) ASSERT_EQ(b, 0xAB);

  struct Case {
    const char* what;
    void (*edit)(corvanta::CommitUnit&);
    const char* text;
  };
  // Each edit breaks one thing in a record that is otherwise complete. The order names entry 5 of
  // a list of two. The leaf comes from input axis 7 of two. Entry 1 merges itself, which would
  // never resolve without a check. Three in-slice axes are asked of an order with two.
  const Case cases[] = {
      {"index", [](corvanta::CommitUnit& x) { x.axis_order = {0, 5}; }, "out of range"},
      {"origin", [](corvanta::CommitUnit& x) { x.axis_info_map[1] = commit_leaf("c", 8, 7); },
       "comes from"},
      {"cycle",
       [](corvanta::CommitUnit& x) {
         x.axis_info_map[1] = AxisInfo::Merged{1, 0, AxisTagSize{label("m"), 1}};
       },
       "contains itself"},
      {"too many in-slice", [](corvanta::CommitUnit& x) { x.num_in_slice_axes = 3; },
       "in-slice axes"},
  };
  for (const Case& c : cases) {
    // Each case works on a fresh copy, so edits do not pile up.
    corvanta::CommitUnit x = u;
    c.edit(x);
    expect_error(x.execute_to_tensor(input), c.text, c.what);
  }
  npu_config::Config first = npu_config::global_config();
  // Switches the architecture to one that is not Corvanta and leaves the other settings, such as
  // the slice count, as they are.
  first.architecture_id = 0;
  corvanta::CommitUnit v = commit_record(
      BufferShape({{label("P"), slices()}}, {}, {{label("c"), 8}}, 16), element(ElementKind::Int8));
  // The valid count is what needs the second generation. The maps below are filled in so that the
  // architecture check is the one that stops the commit.
  v.valid_count = 3;
  v.axis_info_map = {commit_leaf("c", 6, 0)};
  v.padding_info_map = {{0, 0}};
  v.axis_order = {0};
  v.output_tail_shape_alignment = 8;
  {
    // The override has to cover the call itself, as the architecture is looked up during
    // execution.
    npu_config::ScopedGlobalConfig scoped(first);
    expect_error(v.execute_to_tensor(testing::buffer_of(testing::pattern(16 * slices()))),
                 "assertion failed: global_config().architecture_kind().is_corvanta()");
  }
}

// Runs the Commit tests on the same chips as the Transpose tests. CommitConversion is a plain TEST
// and does not depend on a chip.
INSTANTIATE_TEST_SUITE_P(Chips, Commit, testing::kCorvantaChips);

}  // namespace
}  // namespace npu_ir::tu_ops

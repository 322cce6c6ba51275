// The second generation's global adder gat_record: the fold of each group of
// slices against a plain loop, the fold steps of every mode, the masking of
// padding, the broadcast back and the promotion of in-slice axes, and the
// records it refuses.
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "npu-config/src/global_config.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-ir/src/tu_ops/corvanta/operation_stages.h"
#include "npu-ir/tests/tu_ops/contraction_support.h"
#include "npu-ir/tests/tu_ops/corvanta_chip.h"

namespace npu_ir::tu_ops::corvanta {
namespace {

using npu_ir_common::AxisTag;
using npu_ir_common::AxisTagLabel;
using npu_ir_common::AxisTagSize;
using npu_ir_common::Buffer;
using npu_ir_common::BufferShape;
using npu_ir_common::ElementKind;
using npu_ir_common::ElementType;
using testing::element_offset;
using testing::expect_error;
using testing::for_each_index;
using testing::label;
using testing::layout_of;

using AdderTree = testing::CorvantaChip;

// Only the four fields every test needs are set here. The valid count, promoted axes and promotion
// info keep their defaults until a test assigns them on the returned record.
GlobalAdderTree gat_record(BufferShape shape, ElementType type, GatContractionMode mode,
                           std::uint64_t axes) {
  GlobalAdderTree g;
  g.input_shape = std::move(shape);
  g.element_type = std::move(type);
  g.contraction_mode = mode;
  g.num_contraction_axes = axes;
  return g;
}

TEST_P(AdderTree, FoldsGroupsAndBroadcastsThemBack) {
  // Groups of 2 x 2 slices summed (wrapping) and broadcast back over them.
  const BufferShape in({{label("P"), slices() / 4}, {label("g"), 2}, {label("h"), 2}},
                       {{label("a"), 3}}, {{label("c"), 5}}, 8);
  std::vector<std::int32_t> x(in.aligned_volume());
  for (std::size_t i = 0; i < x.size(); ++i) {
    x[i] = static_cast<std::int32_t>(i * 2654435761u);  // sums wrap
  }
  const GlobalAdderTree g =
      gat_record(in, ElementType::int32_unit_scale(), GatContractionMode::GatAdd, 2);
  // The contraction count takes slice axes from the end: 2 of the 3 gives positions 1 and 2, g and
  // h, and leaves P as the group index.
  EXPECT_EQ(g.broadcast_axes(), (std::vector<std::uint64_t>{1, 2}));
  const auto got = g.execute(Buffer::from_vec(x));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(layout_of(*got), in);
  const auto y = got->buffer().as_typed_slice<std::int32_t>();
  for_each_index(in.sizes(), [&](const std::vector<std::uint64_t>& i) {
    // The sum is unsigned because overflow of a signed one would be undefined behaviour, while
    // unsigned addition wraps modulo 2^32 as the fold must.
    std::uint32_t sum = 0;
    for (std::uint64_t gg = 0; gg < 2; ++gg)
      for (std::uint64_t hh = 0; hh < 2; ++hh)
        sum += static_cast<std::uint32_t>(x[element_offset(in, {i[0], gg, hh, i[3], i[4]})]);
    // The sum ignores i[1] and i[2], so all four slices of a group have to hold the same value.
    ASSERT_EQ(static_cast<std::uint32_t>(y[element_offset(in, i)]), sum);
  });

  // On a chip of the first generation nothing is broadcast back.
  npu_config::ScopedGlobalConfig first(testing::named_chip("tamrel"));
  // The same record now answers differently, so broadcast_axes() depends on the global
  // configuration at the time of the call. This check comes last because the scope replaces the
  // chip for the rest of the test.
  EXPECT_TRUE(g.broadcast_axes().empty());
}

// Folds a with b in every group of two slices and returns the raw result bits. With one element
// per slice and alignment 1, element n of the buffer belongs to slice n.
std::uint32_t gat_fold_two(GatContractionMode mode, ElementType type, std::uint32_t a,
                           std::uint32_t b, std::uint64_t slices) {
  const BufferShape in({{label("P"), slices / 2}, {label("g"), 2}}, {}, {{label("c"), 1}}, 1);
  std::vector<std::uint32_t> x(slices);
  for (std::uint64_t p = 0; p < slices / 2; ++p) {
    x[2 * p] = a;
    x[2 * p + 1] = b;
  }
  const auto got = gat_record(in, std::move(type), mode, 1).execute(Buffer::from_vec(x));
  if (!got) {
    // The failure has to be recorded here: the returned 0 is also the bit pattern of 0.0f, which
    // several cases expect.
    ADD_FAILURE() << got.error().message();
    return 0;
  }
  // Element 1 is the slice that held b, so the result is seen only if it was also broadcast back
  // to the second slice.
  return got->buffer().as_typed_slice<std::uint32_t>()[1];
}

TEST_P(AdderTree, FoldStepsOfEveryMode) {
  using M = GatContractionMode;
  const ElementType i32 = ElementType::int32_unit_scale();
  const ElementType f32 = ElementType::float32();
  // Floats are compared as bits, since == would take 0.0f and -0.0f for equal and a NaN for
  // unequal to itself.
  auto f = [](float v) { return std::bit_cast<std::uint32_t>(v); };
  struct Case {
    M mode;
    bool is_float;
    std::uint32_t a, b, expected;
  };
  // Integers are signed: 0xFFFFFFFF is -1, so the maximum with 3 is 3. Saturation works at both
  // ends: 0x80000000 plus -1 stays 0x80000000, where wrapping would give 0x7FFFFFFF. Zeros are
  // ordered with -0.0f below 0.0f whichever comes first, and the NaN 0x7F800001 comes out as the
  // quiet NaN 0x7FC00000.
  const Case cases[] = {
      {M::GatAdd, false, 0x7FFFFFFF, 1, 0x80000000},
      {M::GatAddSat, false, 0x7FFFFFFF, 1, 0x7FFFFFFF},
      {M::GatAddSat, false, 0x80000000, 0xFFFFFFFF, 0x80000000},
      {M::GatMax, false, 0xFFFFFFFF, 3, 3},
      {M::GatMin, false, 0xFFFFFFFF, 3, 0xFFFFFFFF},
      {M::GatMax, true, f(0.0f), f(-0.0f), f(0.0f)},
      {M::GatMax, true, f(-0.0f), f(0.0f), f(0.0f)},
      {M::GatMin, true, f(0.0f), f(-0.0f), f(-0.0f)},
      {M::GatMin, true, f(-0.0f), f(0.0f), f(-0.0f)},
      {M::GatMax, true, f(1.0f), 0x7F800001, 0x7FC00000},
      {M::GatMul, true, f(1.5f), f(-2.0f), f(-3.0f)},
      {M::GatAdd, true, 0x00000005, f(0.0f), f(0.0f)},  // the subnormal is flushed
      {M::GatAdd, true, f(0.25f), f(0.5f), f(0.75f)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gat_fold_two(c.mode, c.is_float ? f32 : i32, c.a, c.b, slices()), c.expected)
        << static_cast<int>(c.mode) << " " << std::hex << c.a << " " << c.b;
  }
}

// Builds an axis that is a piece of a named original axis, so that a valid count given for the
// original axis can be applied to it. At stride 1, index 1 is coordinate 1 of the original.
AxisTagSize gat_piece(const char* name, std::uint64_t stride, std::uint64_t size) {
  return {AxisTag::label_stride(AxisTagLabel::fixed(name), stride), size};
}

TEST_P(AdderTree, PaddingNeverOverridesARealValue) {
  // Slice g = 1 and element e = 1 are padding of the original axes G and E
  // (one coordinate each).
  const BufferShape in({{label("P"), slices() / 2}, gat_piece("G", 1, 2)}, {gat_piece("E", 1, 2)},
                       {{label("c"), 1}}, 1);
  GlobalAdderTree g =
      gat_record(in, ElementType::int32_unit_scale(), GatContractionMode::GatMax, 1);
  // With G and E of size 1 only coordinate 0 is valid, although both pieces have size 2.
  g.valid_count =
      ValidCount::OriginalShape{npu_ir_common::TaggedShape({{label("G"), 1}, {label("E"), 1}})};
  std::vector<std::int32_t> x(in.aligned_volume());
  for (std::uint64_t p = 0; p < slices() / 2; ++p) {
    x[element_offset(in, {p, 0, 0, 0})] = 3;  // real
    x[element_offset(in, {p, 1, 0, 0})] = 7;  // padding after a real value
    x[element_offset(in, {p, 0, 1, 0})] = 5;  // padding
    x[element_offset(in, {p, 1, 1, 0})] = 9;  // padding
  }
  const auto got = g.execute(Buffer::from_vec(x));
  ASSERT_TRUE(got) << got.error().message();
  const auto y = got->buffer().as_typed_slice<std::int32_t>();
  const BufferShape& out = layout_of(*got);
  for (std::uint64_t p = 0; p < slices() / 2; ++p) {
    for (std::uint64_t gg = 0; gg < 2; ++gg) {
      // Element 0 folds 3 with a padding 7. An unmasked maximum would give 7.
      EXPECT_EQ(y[element_offset(out, {p, gg, 0, 0})], 3);
      // Element 1 has no real value in either slice, so the padding itself is folded: max(5, 9) =
      // 9.
      EXPECT_EQ(y[element_offset(out, {p, gg, 1, 0})], 9);
    }
  }
}

TEST_P(AdderTree, PromotesInSliceAxesPaddedToPowersOfTwo) {
  for (const bool is_float : {false, true}) {
    const BufferShape in({{label("P"), slices() / 4}}, {{label("e"), 3}, {label("f"), 2}},
                         {{label("c"), 4}}, 4);
    GlobalAdderTree g =
        gat_record(in, is_float ? ElementType::float32() : ElementType::int32_unit_scale(),
                   GatContractionMode::GatAdd, 0);
    // The entry is an index into the in-slice axes, so 0 means e.
    g.promoted_axes = {0};
    const auto shape = g.output_shape();
    ASSERT_TRUE(shape);
    EXPECT_EQ(*shape, BufferShape({{label("P"), slices() / 4}, {label("e"), 3}}, {{label("f"), 2}},
                                  {{label("c"), 4}}, 4));
    std::vector<std::uint32_t> x(in.aligned_volume());
    // Counting from 1 keeps source values apart from zeroed memory. Read as f32, such small
    // patterns are subnormal, so promotion has to copy bits and not flush them as the add fold
    // does.
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<std::uint32_t>(i + 1);
    const auto got = g.execute(Buffer::from_vec(x));
    ASSERT_TRUE(got) << got.error().message();
    const auto y = got->buffer().as_typed_slice<std::uint32_t>();
    // The shape reports e as 3, but the buffer holds 4 slices for it: slices() / 4 * 4 * 2 * 4
    // elements.
    ASSERT_EQ(y.size(), slices() * 8);
    // The slice added for e = 3 holds the lowest finite value of the element type.
    const std::uint32_t fill = is_float ? 0xFF7FFFFFu : 0x80000000u;
    for (std::uint64_t p = 0; p < slices() / 4; ++p)
      for (std::uint64_t e = 0; e < 4; ++e)
        for (std::uint64_t f = 0; f < 2; ++f)
          for (std::uint64_t c = 0; c < 4; ++c)
            ASSERT_EQ(y[((p * 4 + e) * 2 + f) * 4 + c],
                      e < 3 ? x[element_offset(in, {p, e, f, c})] : fill);
  }
  // A partial broadcast naming every contracted position broadcasts
  // nothing; the promoted axis takes the listed position.
  const BufferShape in({{label("P"), slices() / 4}, {label("g"), 2}}, {{label("e"), 2}},
                       {{label("c"), 4}}, 4);
  GlobalAdderTree g =
      gat_record(in, ElementType::int32_unit_scale(), GatContractionMode::GatAdd, 1);
  g.promoted_axes = {0};
  g.promotion_info = PromotionInfo::PartialBroadcast{{1}};
  EXPECT_TRUE(g.broadcast_axes().empty());
  // Each pair starts with the slice position: e takes position 1, which the contracted g gives up.
  EXPECT_EQ(g.promotion_destinations(),
            (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 0}}));
  EXPECT_EQ(*g.output_shape(),
            BufferShape({{label("P"), slices() / 4}, {label("e"), 2}}, {}, {{label("c"), 4}}, 4));
}

TEST_P(AdderTree, RefusesWhatItCannotFold) {
  const BufferShape in({{label("P"), slices() / 2}, {label("g"), 2}}, {{label("a"), 2}},
                       {{label("c"), 4}}, 4);
  const Buffer data = Buffer::from_vec(std::vector<std::uint32_t>(in.aligned_volume()));
  struct Case {
    const char* what;
    GlobalAdderTree g;
    const char* text;
  };
  // Each case starts from a record that is valid for data and gets one edit, so the expected
  // message can be traced to that edit.
  auto with = [&](auto edit) {
    GlobalAdderTree g =
        gat_record(in, ElementType::int32_unit_scale(), GatContractionMode::GatAdd, 1);
    edit(g);
    return g;
  };
  // The shape has two slice axes and one in-slice axis, which makes 3 contracted axes and promoted
  // index 1 the first values out of range. In the last case, groups of 3 do not fit the chip's
  // slice count.
  const Case cases[] = {
      {"i32 mul", with([](auto& g) { g.contraction_mode = GatContractionMode::GatMul; }),
       "unsupported contraction GatMul for element type i32"},
      {"f32 sat", with([](auto& g) {
         g.contraction_mode = GatContractionMode::GatAddSat;
         g.element_type = ElementType::float32();
       }),
       "unsupported contraction GatAddSat for element type f32"},
      {"i8", with([](auto& g) { g.element_type = testing::element(ElementKind::Int8); }),
       "unsupported contraction GatAdd for element type i8"},
      {"a > n", with([](auto& g) { g.num_contraction_axes = 3; }), "contracted axes"},
      {"promoted out of range", with([](auto& g) { g.promoted_axes = {1}; }), "promoted axes"},
      {"promoted twice", with([](auto& g) {
         g.promoted_axes = {0, 0};
       }),
       "promoted axes"},
      {"few destinations", with([](auto& g) {
         g.promoted_axes = {0};
         g.promotion_info = PromotionInfo::PartialBroadcast{{}};
       }),
       "destinations"},
      {"uneven groups", with([&](auto& g) {
         g.input_shape = BufferShape({{label("P"), slices() / 4}, {label("g"), 3}},
                                     {{label("a"), 2}}, {{label("c"), 4}}, 4);
       }),
       "do not divide"},
  };
  for (const Case& c : cases) expect_error(c.g.execute(data), c.text, c.what);
  // The record is left unedited, so only the length is wrong: 8 elements where the shape needs
  // slices() * 8.
  expect_error(with([](auto&) {}).execute(Buffer::from_vec(std::vector<std::uint32_t>(8))),
               "4-byte elements", "short buffer");
}

// The tests above run once for each listed chip. Their shapes use slices() / 4 groups of four, so
// a chip added to the list needs a slice count divisible by 4.
INSTANTIATE_TEST_SUITE_P(Chips, AdderTree, testing::kCorvantaChips);

}  // namespace
}  // namespace npu_ir::tu_ops::corvanta

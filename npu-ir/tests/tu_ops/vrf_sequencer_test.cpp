// The vector-register-file sequencer of the second generation: its output
// layout (the tail cut at the access width, tile and broadcast axes), its
// copy against plain index arithmetic over every slice, the operand address
// in bytes, and the records it refuses.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "npu-ir-common/src/tensor.h"
#include "npu-ir/src/tu_ops/corvanta/register_files.h"
#include "npu-ir/tests/tu_ops/corvanta_chip.h"

namespace npu_ir::tu_ops::corvanta {
namespace {

using npu_ir_common::AxisTag;
using npu_ir_common::AxisTagSize;
using npu_ir_common::ElementKind;
using testing::label;

using VrfSequencer = tu_ops::testing::CorvantaChip;

// Names the sizes with consecutive letters starting at first_label. There are six letters, so a
// list starting at "a" may hold six axes and one starting at "d" three.
std::vector<AxisTagSize> untagged(const std::vector<std::uint64_t>& sizes,
                                  const char* first_label = "a") {
  static const char* const kLabels[] = {"a", "b", "c", "d", "e", "f"};
  std::vector<AxisTagSize> out;
  // Turns the letter into a position in kLabels: "d" gives 3.
  std::size_t k = first_label[0] - 'a';
  for (const auto n : sizes) out.push_back({label(kLabels[k++]), n});
  return out;
}

// Shape of the data within one slice. Rows of the tail are padded up to a multiple of alignment,
// so 1 means no padding. The cases fill it by position, which fixes the field order.
struct Source {
  std::vector<std::uint64_t> in_slice;
  std::vector<std::uint64_t> tail;
  std::uint64_t alignment = 1;
};

// Builds a complete record whose defaults are a contiguous read for FpDiv. In-slice axes are
// lettered from "a" and tail axes from "d", so up to three in-slice axes keep all tags distinct.
VectorRegisterFileIndexer indexer(std::uint64_t slices, const Source& source, ElementKind kind,
                                  std::vector<TileAxisSize> tiles = {},
                                  ReadMode mode = ReadMode::ContiguousRead,
                                  CorvantaAlu module = CorvantaAlu::FpDiv) {
  VectorRegisterFileIndexer x;
  x.sequencer.source_shape = BufferShape({{label("P"), slices}}, untagged(source.in_slice),
                                         untagged(source.tail, "d"), source.alignment);
  x.sequencer.element_type = tu_ops::testing::element(kind);
  // Stays 1 in these records although the output alignment is expected to be 8, so that alignment
  // does not come from this field.
  x.sequencer.target_tail_shape_alignment = 1;
  x.indexer_module = module;
  x.read_mode = mode;
  x.tile_axis_size = std::move(tiles);
  return x;
}

// Drops the tags so that shapes compare by size alone; the tags of added axes have their own test
// below.
std::vector<std::uint64_t> sizes_of(const std::vector<AxisTagSize>& axes) {
  std::vector<std::uint64_t> out;
  for (const auto& a : axes) out.push_back(a.size);
  return out;
}

TEST_P(VrfSequencer, OutputShapeCutsTheTailAtTheAccessWidth) {
  // The access width of these chips is 8 elements; tile and broadcast axes
  // come after the source's axes, in that order.
  ASSERT_EQ(npu_config::global_config().ve_max_access_width, 8u);
  struct Case {
    const char* what;
    Source source;
    std::vector<TileAxisSize> tiles;
    ReadMode mode;
    CorvantaAlu module;
    std::vector<std::uint64_t> in_slice, tail;
  };
  const auto C = ReadMode::ContiguousRead;
  const auto B = ReadMode::BroadcastRead;
  // The tail takes axes from the innermost outwards until their product is a multiple of 8. For
  // {5}, {4, 6} the products are 6, then 24, so the tail is {4, 6} and {5} stays in the slice.
  // With {3}, {6} and a half-width broadcast they are 4, then 24, giving {6, 4}. The boundary
  // between in-slice and tail axes in the source does not matter: {4}, {2} ends up wholly in the
  // tail.
  const std::vector<Case> cases = {
      {"[3, 8]: one axis", {{5}, {3, 8}, 1}, {}, C, CorvantaAlu::FpDiv, {5, 3}, {8}},
      {"[4, 6]: 6 is no multiple of 8, 24 is",
       {{5}, {4, 6}, 1},
       {},
       C,
       CorvantaAlu::FpDiv,
       {5},
       {4, 6}},
      {"whole source", {{4}, {2}, 1}, {}, C, CorvantaAlu::FpDiv, {}, {4, 2}},
      {"tiles", {{3}, {2}, 2}, {{0, 2}, {0, 2}}, C, CorvantaAlu::FpDiv, {3}, {2, 2, 2}},
      {"full-width broadcast", {{3}, {5}, 8}, {}, B, CorvantaAlu::FpDiv, {3, 5}, {8}},
      {"half-width broadcast", {{3}, {6}, 8}, {}, B, CorvantaAlu::FpExp, {3}, {6, 4}},
      {"half-width units", {{2}, {2}, 1}, {}, B, CorvantaAlu::FpMul1, {2}, {2, 4}},
      {"tile before broadcast", {{3}, {}, 1}, {{4, 2}}, B, CorvantaAlu::FpFma, {3}, {2, 4}},
  };
  for (const auto& c : cases) {
    const auto x = indexer(slices(), c.source, ElementKind::Float32, c.tiles, c.mode, c.module);
    const auto shape = vrf_output_shape(x);
    ASSERT_TRUE(shape) << c.what << ": " << shape.error().message();
    EXPECT_EQ(sizes_of(shape->in_slice_shape()), c.in_slice) << c.what;
    EXPECT_EQ(sizes_of(shape->tail_shape()), c.tail) << c.what;
    // Partition axes pass through unchanged, and neither the cut nor the added axes touch them.
    EXPECT_EQ(shape->partitioning_shape(), x.source_shape().partitioning_shape()) << c.what;
    EXPECT_EQ(shape->tail_shape_alignment(), 8u) << c.what;
  }
}

TEST_P(VrfSequencer, AddedAxesCarryIndexedAndBroadcastTags) {
  // Two entries of index 0 are tagged 0 and 1; an entry of index 4 after
  // them 6.
  const auto x = indexer(slices(), {{2}, {2}, 1}, ElementKind::Int8, {{0, 2}, {0, 2}, {4, 2}},
                         ReadMode::BroadcastRead);
  const auto shape = vrf_output_shape(x);
  ASSERT_TRUE(shape) << shape.error().message();
  const auto axes = shape->slice_axes();
  // Two source axes, three tile axes and one broadcast axis.
  ASSERT_EQ(axes.size(), 6u);
  // A tile tag is the entry's index plus the number of entries before it: 0 + 0, 0 + 1 and 4 + 2 =
  // 6.
  EXPECT_EQ(axes[2].tag, AxisTag::from_index(0));
  EXPECT_EQ(axes[3].tag, AxisTag::from_index(1));
  EXPECT_EQ(axes[4].tag, AxisTag::from_index(6));
  EXPECT_EQ(axes[5].tag.label_text(), "broadcast");
  EXPECT_EQ(axes[5].size, 8u);
}

// The sequencer's output computed by hand: per slice, every index of the
// source axes, then the tile axes, then the broadcast axis in row-major
// order reads the source element at the row-major position of the source
// axes, rows padded to the tail alignment.
std::vector<std::uint8_t> expected_output(std::uint64_t slices, const Source& source,
                                          std::size_t width,
                                          const std::vector<std::uint64_t>& repeats,
                                          const std::vector<std::uint8_t>& input) {
  std::uint64_t tail = 1;
  for (const auto n : source.tail) tail *= n;
  // Rounds the tail volume up to the alignment: a tail of 5 aligned to 8 occupies 8 elements, and
  // 8 aligned to 16 occupies 16.
  const std::uint64_t row = (tail + source.alignment - 1) / source.alignment * source.alignment;
  std::uint64_t rows = 1;
  for (const auto n : source.in_slice) rows *= n;
  // Added axes are the innermost ones and only repeat an element, so their product is enough:
  // tiles of 2 and 3 give 6 copies in a row.
  std::uint64_t copies = 1;
  for (const auto n : repeats) copies *= n;
  const std::uint64_t in_slice_bytes = input.size() / slices;
  std::vector<std::uint8_t> out;
  for (std::uint64_t s = 0; s < slices; ++s) {
    for (std::uint64_t r = 0; r < rows; ++r) {
      for (std::uint64_t e = 0; e < tail; ++e) {
        for (std::uint64_t c = 0; c < copies; ++c) {
          // For Int16 with 3 rows of 5 padded to 8, a slice holds 48 bytes, so slice 1, row 2,
          // element 4 starts at 48 + (2 * 8 + 4) * 2 = 88. Since e stops at the tail volume,
          // padding is never copied.
          const std::uint64_t at = s * in_slice_bytes + (r * row + e) * width;
          out.insert(out.end(), input.begin() + at, input.begin() + at + width);
        }
      }
    }
  }
  return out;
}

TEST_P(VrfSequencer, CopiesEverySliceInAxisOrder) {
  struct Case {
    const char* what;
    Source source;
    ElementKind kind;
    std::vector<TileAxisSize> tiles;
    ReadMode mode;
    CorvantaAlu module;
  };
  const auto B = ReadMode::BroadcastRead;
  // In each case the added axes bring the tail to a multiple of 8 or it already is one, so the
  // output has no padding and expected_output need not write any. The last case has no in-slice
  // axes: the row count stays 1 and its one element is repeated 8 times.
  const std::vector<Case> cases = {
      {"padded rows",
       {{3}, {4, 2}, 16},
       ElementKind::Int8,
       {},
       ReadMode::ContiguousRead,
       CorvantaAlu::FpDiv},
      {"tiles",
       {{2, 3}, {4}, 4},
       ElementKind::Float32,
       {{0, 2}, {0, 3}},
       ReadMode::ContiguousRead,
       CorvantaAlu::FpDiv},
      {"broadcast", {{3}, {5}, 8}, ElementKind::Int16, {}, B, CorvantaAlu::FpDiv},
      {"half-width broadcast after a tile",
       {{3}, {6}, 8},
       ElementKind::Bfloat16,
       {{2, 3}},
       B,
       CorvantaAlu::FpExp},
      {"one source element", {{}, {1}, 1}, ElementKind::Int32, {}, B, CorvantaAlu::FpDiv},
  };
  for (const auto& c : cases) {
    const auto x = indexer(slices(), c.source, c.kind, c.tiles, c.mode, c.module);
    const std::size_t width = x.element_type().size();
    // The aligned volume counts row padding as well as every slice, which expected_output relies
    // on when it divides the input by the slice count.
    const std::uint64_t in_bytes = x.source_shape().aligned_volume() * width;
    const auto input = tu_ops::testing::pattern(in_bytes, 7);
    std::vector<std::uint64_t> repeats;
    for (const auto& t : c.tiles) repeats.push_back(t.size);
    // The broadcast axis comes last because it is innermost. This choice covers the modules in the
    // table, FpDiv at 8 and FpExp at 4; a case with another module must be checked against it.
    if (c.mode == B) repeats.push_back(c.module == CorvantaAlu::FpDiv ? 8 : 4);

    const auto out = x.execute(tu_ops::testing::buffer_of(input));
    ASSERT_TRUE(out) << c.what << ": " << out.error().message();
    EXPECT_EQ(tu_ops::testing::bytes_of(out->buffer()),
              expected_output(slices(), c.source, width, repeats, input))
        << c.what;
    EXPECT_EQ(out->element_type(), x.element_type()) << c.what;
    const auto shape = vrf_output_shape(x);
    ASSERT_TRUE(shape);
    // The shape returned by execute has to agree with the one vrf_output_shape computes
    // separately.
    EXPECT_EQ(out->shape(), npu_ir_common::TensorShape(*shape)) << c.what;
  }
}

TEST_P(VrfSequencer, InconsistentRecordsAndBuffersAreErrors) {
  const std::uint64_t s = slices();
  // Three rows of 8 Int8 elements make 24 bytes per slice, the base for the input sizes in the
  // table.
  const Source fine{{3}, {8}, 8};
  const auto ok = indexer(s, fine, ElementKind::Int8);
  auto no_alignment = ok;
  no_alignment.sequencer.source_shape.set_tail_shape_alignment(0);
  // Holds s / 2 slices where the other records hold s.
  auto wrong_partitions = ok;
  wrong_partitions.sequencer.source_shape =
      BufferShape({{label("P"), s / 2}}, {}, {{label("d"), 8}}, 8);
  struct Case {
    const char* what;
    VectorRegisterFileIndexer x;
    std::uint64_t input_bytes;
    std::string text;
  };
  // In the first case the products from the inside are 7, 35 and 105, none a multiple of 8, so no
  // cut exists. An input of 24 * s + 1 bytes cannot be shared out evenly, while 23 * s can but
  // leaves each slice one byte short of the walk.
  const std::vector<Case> cases = {
      {"odd sizes", indexer(s, {{3}, {5, 7}, 1}, ElementKind::Int8), 105 * s,
       "invalid output tail shape"},
      {"slice count", ok, 24 * s + 1, "do not split into"},
      {"short slices", ok, 23 * s, "the source walk leaves an input slice of 23 bytes"},
      {"tile of 0", indexer(s, fine, ElementKind::Int8, {{0, 0}}), 24 * s, "tile_axis of size 0"},
      {"bool", indexer(s, fine, ElementKind::Bool), 24 * s, "not implemented"},
      {"int4", indexer(s, fine, ElementKind::Int4), 12 * s, "not implemented"},
      {"source alignment 0", no_alignment, 24 * s, "source tail alignment is 0"},
      {"partitions", wrong_partitions, 8 * s, "invalid partitioning shape volume"},
  };
  for (const auto& c : cases) {
    const auto r = c.x.execute(tu_ops::testing::buffer_of(tu_ops::testing::pattern(c.input_bytes)));
    ASSERT_FALSE(r) << c.what;
    // Matching a fragment leaves the rest of the message free to change.
    EXPECT_NE(r.error().message().find(c.text), std::string::npos)
        << c.what << ": " << r.error().message();
  }
  // A source axis tagged like a tile axis.
  auto taken = indexer(s, fine, ElementKind::Int8, {{1, 2}});
  // The single tile entry has index 1 and nothing before it, so it would be tagged 1, the tag this
  // source axis already has.
  taken.sequencer.source_shape =
      BufferShape({{label("P"), s}}, {{AxisTag::from_index(1), 3}}, {{label("d"), 8}}, 8);
  const auto r = vrf_output_shape(taken);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("tile_axis tagged"), std::string::npos) << r.error().message();
}

TEST_P(VrfSequencer, TileBytesAreTheAddressInBytes) {
  struct Case {
    std::int64_t base;
    ElementKind kind;
    std::optional<std::uint32_t> bytes;
  };
  // The result is the base times the element width, as in 3 * 4 = 12. The limit applies to the
  // base in elements and not to the bytes: 40000 Bfloat16 elements give 80000 and pass, while base
  // 65536 is refused even at one byte each. An empty optional means an error is expected.
  const std::vector<Case> cases = {
      {3, ElementKind::Float32, 12},         {0, ElementKind::Int8, 0},
      {40000, ElementKind::Bfloat16, 80000},  // not reduced to 16 bits here
      {65535, ElementKind::Int8, 65535},     {65536, ElementKind::Int8, std::nullopt},
      {-1, ElementKind::Int8, std::nullopt},
  };
  for (const auto& c : cases) {
    auto x = indexer(slices(), {{1}, {8}, 8}, c.kind);
    // No strided axes, so the base alone decides the address.
    x.sequencer.projection = Projection(npu_ir_common::StridedShape({}, c.base));
    const auto r = vrf_tile_bytes(x);
    ASSERT_EQ(r.has_value(), c.bytes.has_value()) << c.base;
    if (r) {
      EXPECT_EQ(*r, *c.bytes) << c.base;
    }
  }
}

// Runs each test above once per listed chip, which is why inputs are sized from slices() and not
// from a fixed count.
INSTANTIATE_TEST_SUITE_P(Chips, VrfSequencer, tu_ops::testing::kCorvantaChips);

}  // namespace
}  // namespace npu_ir::tu_ops::corvanta

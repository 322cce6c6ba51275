// The second generation's tensor-register-file sequencer: its copy against
// reading the register file at the walk's offsets, row after row, for every
// element width; its layouts; 4-bit values packed, unpacked and widened;
// the walks it refuses.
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
using npu_ir_common::AxisTagSize;
using npu_ir_common::AxisTagSizeStride;
using npu_ir_common::BufferShape;
using npu_ir_common::ElementKind;
using npu_ir_common::ElementType;
using npu_ir_common::StridedShape;
using testing::element_offset;
using testing::expect_error;
using testing::for_each_index;
using testing::label;
using testing::layout_of;

using TrfSequencer = testing::CorvantaChip;

// Builds a sequencer whose walk over the register file is given by the axes and the base, both
// counted in elements. The source shape contributes the slice axis but holds a single element per
// slice, so it does not describe the register file's size. Widening stays at its default, and
// tests that need it set widen_int4 afterwards.
TensorRegisterFileSequencer trf_record(ElementType type, std::vector<AxisTagSizeStride> axes,
                                       std::int64_t base, std::uint64_t mac_rows,
                                       std::uint64_t slices) {
  TensorRegisterFileSequencer s;
  s.sequencer.element_type = std::move(type);
  s.sequencer.source_shape = BufferShape({{label("P"), slices}}, {}, {{label("x"), 1}}, 1);
  s.sequencer.projection = npu_ir::Projection(StridedShape(std::move(axes), base));
  s.mac_rows = mac_rows;
  return s;
}

// The expected source position of each output element is computed here from the base, the strides
// and the MAC row, independently of the sequencer, and the bytes are then compared.
TEST_P(TrfSequencer, ReadsTheWalkRowByRow) {
  const auto& config = npu_config::global_config();
  const std::uint64_t mac = config.mac_width;
  struct Case {
    ElementKind kind;
    std::vector<AxisTagSizeStride> axes;
    std::int64_t base;
    std::uint64_t mac_rows;
  };
  // The walks are chosen so that the tail fills mac_width bytes. In the bf16 case that takes two
  // axes: 4 x mac / 8 elements of two bytes each. The Int8 case skips mac elements between rows of
  // a, and the Float8e5m2 case has one MAC row and therefore no row axis in the output.
  const Case cases[] = {
      {ElementKind::Int8,
       {{label("a"), 3, 2 * static_cast<std::int64_t>(mac)}, {label("c"), mac, 1}},
       5,
       4},
      {ElementKind::Float8e5m2,
       {{label("a"), 2, 1}, {label("b"), 3, 7}, {label("c"), mac, 3}},
       0,
       1},
      {ElementKind::Bfloat16,
       {{label("a"), 3, 64}, {label("c"), 4, 8}, {label("d"), mac / 8, 1}},
       2,
       2},
  };
  for (const Case& c : cases) {
    const std::string what(npu_ir_common::element_kind_name(c.kind));
    const auto s = trf_record(testing::element(c.kind), c.axes, c.base, c.mac_rows, slices());
    const std::size_t width = s.sequencer.element_type.size();
    // The register files of all slices lie one after another, register_file_size bytes each.
    const auto rf = testing::pattern(config.register_file_size * slices(), 11);
    const auto got = s.execute(testing::buffer_of(rf));
    ASSERT_TRUE(got) << what << ": " << got.error().message();
    const BufferShape& out = layout_of(*got);
    // The layout announced by output_shape must be the one execute really produces.
    ASSERT_EQ(out, *s.output_shape());
    EXPECT_EQ(out.tail_shape_alignment() * width, c.kind == ElementKind::Bfloat16 ? mac : mac);
    const auto bytes = testing::bytes_of(got->buffer());
    // Distance between two MAC rows in elements. For example, a register file of 8192 bytes split
    // into 2 rows of two-byte values gives 8192 / 2 / 2 = 2048.
    const std::int64_t row =
        static_cast<std::int64_t>(config.register_file_size / c.mac_rows / width);
    // Index: slice, walk axes before the tail, MAC row (when rows), tail.
    const std::size_t tail_start = *s.tail_start_index();
    for_each_index(out.sizes(), [&](const std::vector<std::uint64_t>& i) {
      std::int64_t o = c.base;
      // Index 0 is the slice, so the walk's own indices begin at 1.
      std::size_t k = 1;
      for (std::size_t a = 0; a < c.axes.size(); ++a) {
        // The row index sits just before the tail and exists only with more than one row.
        // Advancing k without that check would pair every later index with the wrong stride.
        if (a == tail_start && c.mac_rows > 1) o += static_cast<std::int64_t>(i[k++]) * row;
        o += static_cast<std::int64_t>(i[k++]) * c.axes[a].stride;
      }
      const std::uint64_t from =
          i[0] * config.register_file_size + static_cast<std::uint64_t>(o) * width;
      const std::uint64_t to = element_offset(out, i) * width;
      // A failing ASSERT inside the lambda returns from the lambda only, not from the test.
      for (std::size_t b = 0; b < width; ++b) ASSERT_EQ(bytes[to + b], rf[from + b]) << what;
    });
  }
}

TEST_P(TrfSequencer, FourBitValues) {
  const std::uint64_t mac = npu_config::global_config().mac_width;
  const std::uint64_t rf_size = npu_config::global_config().register_file_size;
  // Each byte holds the nibbles 0xF (low) and 0x9 (high). Since the whole file is the same byte,
  // this test is about nibble order and types, not about addresses.
  std::vector<std::uint8_t> rf(rf_size * slices(), 0x9F);
  // Int4: elements 2 x mac per row, contiguous.
  auto s =
      trf_record(testing::element(ElementKind::Int4), {{label("c"), 2 * mac, 1}}, 0, 1, slices());
  auto packed = s.execute(testing::buffer_of(rf));
  ASSERT_TRUE(packed) << packed.error().message();
  EXPECT_EQ(packed->element_type().kind(), ElementKind::Int4);
  EXPECT_EQ(testing::bytes_of(packed->buffer())[0], 0x9F);
  // Widened, a row holds mac bytes of values.
  s = trf_record(testing::element(ElementKind::Int4), {{label("c"), mac, 1}}, 0, 1, slices());
  // Widening gives each 4-bit value a byte of its own, so only half as many values as in the
  // packed case fill a row.
  s.widen_int4 = true;
  auto wide = s.execute(testing::buffer_of(rf));
  ASSERT_TRUE(wide) << wide.error().message();
  EXPECT_EQ(wide->element_type(), *ElementType::int8_from_scale(0, 1.0));
  const auto values = wide->buffer().as_typed_slice<std::int8_t>();
  // The low nibble comes first. Read as signed 4-bit numbers, 0xF is 15 - 16 = -1 and 0x9 is 9 -
  // 16 = -7.
  EXPECT_EQ(values[0], -1);
  EXPECT_EQ(values[1], -7);
  // DoubleInt4 widened: the two halves of each byte as a "type" axis.
  auto d = trf_record(testing::element(ElementKind::DoubleInt4), {{label("c"), mac / 2, 1}}, 0, 2,
                      slices());
  d.widen_int4 = true;
  const auto shape = d.output_shape();
  ASSERT_TRUE(shape) << shape.error().message();
  // The mac / 2 elements split into two values each, which again fills mac bytes. The new axis
  // must be innermost because the halves of a byte are neighbours.
  EXPECT_EQ(shape->tail_shape().back(), (AxisTagSize{label("type"), 2}));
  EXPECT_EQ(shape->in_slice_shape().back(), (AxisTagSize{label("mac_rows"), 2}));
  const auto dw = d.execute(testing::buffer_of(rf));
  ASSERT_TRUE(dw) << dw.error().message();
  EXPECT_EQ(dw->buffer().as_typed_slice<std::int8_t>()[1], -7);
}

TEST_P(TrfSequencer, RefusesWalksWithoutAMacRow) {
  const std::uint64_t mac = npu_config::global_config().mac_width;
  // No group of inner axes fills a row exactly. With a mac width of 32, d alone has 17 elements
  // and c x d has 51.
  const auto over = trf_record(testing::element(ElementKind::Int8),
                               {{label("c"), 3, 1}, {label("d"), mac / 2 + 1, 3}}, 0, 1, slices());
  expect_error(over.output_shape(), "invalid output tail shape");
  auto zero = over;
  // This record also has the bad tail from above and a buffer of just 16 bytes, yet the error must
  // name mac_rows, so that check has to come first. The row distance is a division by this value.
  zero.mac_rows = 0;
  expect_error(zero.execute(testing::buffer_of(testing::pattern(16))), "mac_rows");
  const auto f32 = trf_record(ElementType::float32(), {{label("c"), mac, 1}}, 0, 1, slices());
  expect_error(f32.output_shape(), "unsupported element type");
  // A walk that leaves its slice.
  const auto far = trf_record(
      testing::element(ElementKind::Int8), {{label("c"), mac, 1}},
      static_cast<std::int64_t>(npu_config::global_config().register_file_size), 1, slices());
  // The base equals the register file size, so the very first read is one byte past slice 0. With
  // several slices that byte still exists in the buffer, as part of slice 1, so the limit must be
  // tested per slice and not against the buffer's length.
  expect_error(far.execute(testing::buffer_of(
                   testing::pattern(npu_config::global_config().register_file_size * slices()))),
               "leaves a slice");
}

// TEST_P bodies run only once their suite is instantiated, and the name must match the alias used
// in them.
INSTANTIATE_TEST_SUITE_P(Chips, TrfSequencer, testing::kCorvantaChips);

}  // namespace
}  // namespace npu_ir::tu_ops::corvanta

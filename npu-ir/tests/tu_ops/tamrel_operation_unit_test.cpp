// The first generation's operation unit: the register-file sequencer's
// layouts and its copy against reading the register file row by row, the
// feed buffer's windows against shifting each row by hand (and against the
// second generation's feed buffer for one operation), and the dot-product
// engine against plain loops.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "npu-config/src/global_config.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-ir/src/codec/codec.h"
#include "npu-ir/src/common/wire/ir_common_codecs.h"
#include "npu-ir/src/tu_ops/corvanta/operation_stages.h"
#include "npu-ir/src/tu_ops/tamrel/stages.h"
#include "npu-ir/tests/tu_ops/contraction_support.h"
#include "npu-ir/tests/tu_ops/corvanta_chip.h"
#include "npu-ir/tests/tu_ops/tamrel_chip.h"

namespace npu_ir::tu_ops::tamrel {
namespace {

using npu_ir_common::AxisTag;
using npu_ir_common::AxisTagSize;
using npu_ir_common::AxisTagSizeStride;
using npu_ir_common::Buffer;
using npu_ir_common::BufferShape;
using npu_ir_common::ElementKind;
using npu_ir_common::ElementType;
using npu_ir_common::StridedShape;
using testing::element_offset;
using testing::expect_error;
using testing::for_each_index;
using testing::label;
using testing::layout_of;
using Op = FeedBufferOperation;

std::vector<std::uint64_t> sizes_of(const BufferShape& s) {
  std::vector<std::uint64_t> out;
  for (const auto& a : s.axes()) out.push_back(a.size);
  return out;
}

// ---- register-file sequencer ----

TensorRegisterFileSequencer trf_record(std::vector<AxisTagSizeStride> axes,
                                       std::uint64_t mac_rows) {
  TensorRegisterFileSequencer s;
  s.sequencer.element_type = testing::element(ElementKind::Int8);
  s.sequencer.source_shape = BufferShape({{label("P"), 2}}, {}, {{label("x"), 1}}, 1);
  s.sequencer.projection = npu_ir::Projection(StridedShape(std::move(axes)));
  s.mac_rows = mac_rows;
  return s;
}

TEST(TamrelTrfSequencer, SplitsTheTailAtOneMacRow) {
  npu_config::ScopedGlobalConfig scoped(testing::tamrel_chip());  // mac_width 32
  struct Case {
    std::vector<std::uint64_t> sizes;
    std::uint64_t mac_rows;
    std::vector<std::uint64_t> in_slice, tail;
  };
  const Case cases[] = {
      {{4, 8, 4}, 1, {4}, {8, 4}},
      {{4, 8, 4}, 2, {4, 2}, {8, 4}},
      {{3, 32}, 1, {3}, {32}},
  };
  for (const Case& c : cases) {
    std::vector<AxisTagSizeStride> axes;
    for (const auto n : c.sizes) axes.push_back({AxisTag::none(), n, 1});
    const auto shape = trf_record(axes, c.mac_rows).output_shape();
    ASSERT_TRUE(shape) << shape.error().message();
    std::vector<std::uint64_t> in_slice, tail;
    for (const auto& a : shape->in_slice_shape()) in_slice.push_back(a.size);
    for (const auto& a : shape->tail_shape()) tail.push_back(a.size);
    EXPECT_EQ(in_slice, c.in_slice);
    EXPECT_EQ(tail, c.tail);
    EXPECT_EQ(shape->tail_shape_alignment(), 32u);
    if (c.mac_rows > 1) {
      EXPECT_EQ(shape->in_slice_shape().back().tag, AxisTag::label("mac_rows"));
    }
  }
  expect_error(trf_record({{AxisTag::none(), 3, 5}, {AxisTag::none(), 5, 1}}, 1).output_shape(),
               "invalid output tail shape");
  expect_error(trf_record({{AxisTag::none(), 32, 1}}, 0)
                   .execute(Buffer::from_vec(testing::nonzero_pattern(64))),
               "mac_rows is 0");
}

TEST(TamrelTrfSequencer, ReadsEachMacRowFromItsPartOfTheRegisterFile) {
  npu_config::Config chip = testing::tamrel_chip();
  chip.register_file_size = 256;
  npu_config::ScopedGlobalConfig scoped(chip);
  // Rows of 256 / 2 = 128 bytes; two k positions 40 bytes apart, base 3.
  TensorRegisterFileSequencer s = trf_record({{label("k"), 2, 40}, {label("m"), 32, 1}}, 2);
  s.sequencer.projection.strided.set_offset(3);
  const auto rf = testing::nonzero_pattern(2 * 256);
  const auto out = s.execute(Buffer::from_vec(rf));
  ASSERT_TRUE(out) << out.error().message();
  const BufferShape& shape = layout_of(*out);
  EXPECT_EQ(out->element_type().kind(), ElementKind::Int8);
  const auto bytes = out->buffer().as_typed_slice<std::uint8_t>();
  for_each_index({2, 2, 2, 32}, [&](const std::vector<std::uint64_t>& i) {
    const std::uint64_t from = i[0] * 256 + i[2] * 128 + 3 + i[1] * 40 + i[3];
    ASSERT_EQ(bytes[element_offset(shape, i)], rf[from]);
  });
  // A walk past the slice is an error, not a read outside.
  s.sequencer.projection.strided.set_offset(120);
  EXPECT_FALSE(s.execute(Buffer::from_vec(rf)));
}

// ---- feed buffer ----

FeedBuffer feed_record(std::uint64_t rows, std::uint64_t length, std::vector<Op> ops,
                       Sliding sliding, std::vector<std::uint64_t> tilings = {}) {
  FeedBuffer f;
  f.input_shape = BufferShape({{label("P"), 2}}, {{label("k"), rows}}, {{label("w"), length}}, 1);
  f.element_type = testing::element(ElementKind::Int8);
  f.operations = std::move(ops);
  f.sliding = std::move(sliding);
  f.tilings = std::move(tilings);
  return f;
}

// Window element j of frame f of row (p, i) under operation i (the
// operations taken in turn): the row shifted right by a left padding, left
// by a slice, zero outside the `held` elements of the row (those past its
// length are zero too).
std::uint8_t shifted(const std::vector<std::uint8_t>& data, const FeedBuffer& f, std::uint64_t held,
                     std::uint64_t p, std::uint64_t i, std::uint64_t frame, std::uint64_t j) {
  const std::uint64_t length = f.input_shape.tail_shape()[0].size;
  const std::uint64_t rows = f.input_shape.in_slice_shape()[0].size;
  std::int64_t col = static_cast<std::int64_t>(frame * f.sliding.step + j);
  const Op& op = f.operations[i % f.operations.size()];
  if (const auto* s = std::get_if<Op::Slice>(&op)) col += static_cast<std::int64_t>(s->offset);
  if (const auto* z = std::get_if<Op::ZeroPadLeft>(&op))
    col -= static_cast<std::int64_t>(z->amount);
  if (col < 0 || static_cast<std::uint64_t>(col) >= std::min(length, held)) return 0;
  return data[(p * rows + i) * length + static_cast<std::uint64_t>(col)];
}

TEST(TamrelFeedBuffer, ShiftsEachRowByItsOperation) {
  npu_config::ScopedGlobalConfig scoped(testing::tamrel_chip());  // shift register 48, MAC 32
  struct Case {
    std::uint64_t rows;  // along the operations axis
    std::uint64_t length;
    std::vector<Op> ops;
    Sliding sliding;
    std::vector<std::uint64_t> tilings;
    std::uint64_t held;  // elements the shift register keeps
    std::size_t frame_axes;
  };
  const Case cases[] = {
      // One slice of nothing: window = row, one frame.
      {1, 10, {Op::Slice{0}}, {10, {}, 1}, {}, 48, 1},
      {2, 10, {Op::ZeroPadLeft{2}, Op::Slice{1}}, {4, {3}, 3}, {}, 48, 1},
      {2, 10, {Op::ZeroPadLeft{2}, Op::Slice{0}}, {4, {2, 3}, 2}, {3}, 48, 2},
      // A row longer than the shift register is cut to it.
      {1, 60, {Op::Slice{0}}, {8, {7}, 8}, {}, 48, 1},
      // More rows than operations take them in turn; fewer use the first.
      {5, 10, {Op::ZeroPadLeft{0}, Op::Slice{1}}, {4, {3}, 3}, {}, 48, 1},
      {1, 10, {Op::Slice{2}, Op::Slice{1}}, {4, {3}, 3}, {}, 48, 1},
      // Without frame sizes, and with a split that stops at once, the
      // output has fewer frame axes than sizes: the rows still take their
      // own operations.
      {2, 10, {Op::ZeroPadLeft{0}, Op::Slice{1}}, {10, {}, 1}, {}, 48, 1},
      {3, 10, {Op::Slice{0}, Op::ZeroPadLeft{3}}, {4, {1, 3}, 2}, {}, 48, 1},
  };
  for (const Case& c : cases) {
    const FeedBuffer f = feed_record(c.rows, c.length, c.ops, c.sliding, c.tilings);
    const auto data = testing::nonzero_pattern(2 * c.rows * c.length);
    const auto out = f.execute(Buffer::from_vec(data));
    ASSERT_TRUE(out) << out.error().message();
    const BufferShape& shape = layout_of(*out);
    EXPECT_EQ(shape.tail_shape_alignment(), 32u);
    ASSERT_EQ(shape.tail_shape().size(), 1u);
    EXPECT_EQ(shape.tail_shape()[0].size, c.sliding.window_size);
    // Axes: P, k, the frame axes, the tilings, the window.
    const std::vector<std::uint64_t> sizes = sizes_of(shape);
    const std::size_t nf = c.frame_axes;
    ASSERT_EQ(sizes.size(), 3 + nf + c.tilings.size());
    const auto bytes = out->buffer().as_typed_slice<std::uint8_t>();
    for_each_index(sizes, [&](const std::vector<std::uint64_t>& i) {
      std::uint64_t frame = 0;
      for (std::size_t a = 0; a < nf; ++a) frame = frame * sizes[2 + a] + i[2 + a];
      ASSERT_EQ(bytes[element_offset(shape, i)],
                shifted(data, f, c.held, i[0], i[1], frame, i.back()))
          << "rows " << c.rows << " length " << c.length << " ops " << c.ops.size();
    });
  }
}

TEST(TamrelFeedBuffer, RefusesBrokenRecords) {
  npu_config::ScopedGlobalConfig scoped(testing::tamrel_chip());
  const auto data = Buffer::from_vec(testing::nonzero_pattern(20));
  struct Case {
    const char* name;
    FeedBuffer record;
    const char* error;
  };
  FeedBuffer float32 = feed_record(1, 10, {Op::Slice{0}}, {4, {1}, 1});
  float32.element_type = ElementType(ElementKind::Float32);
  FeedBuffer no_tail = feed_record(1, 10, {Op::Slice{0}}, {4, {1}, 1});
  no_tail.input_shape = BufferShape({{label("P"), 2}}, {{label("k"), 1}}, {}, 1);
  FeedBuffer unaligned = feed_record(1, 10, {Op::Slice{0}}, {4, {1}, 1});
  unaligned.input_shape = BufferShape({{label("P"), 2}}, {{label("k"), 1}}, {{label("w"), 10}}, 0);
  FeedBuffer many = feed_record(1, 10, {Op::Slice{0}}, {4, {1}, 1});
  many.tilings.assign(256, 1);
  const Case cases[] = {
      {"no operations", feed_record(1, 10, {}, {4, {1}, 1}),
       "index out of bounds: the len is 0 but the index is 0"},
      {"step 0", feed_record(1, 10, {Op::Slice{0}}, {4, {2}, 0}), "attempt to divide by zero"},
      {"no frames", feed_record(1, 10, {Op::Slice{0}}, {4, {0}, 1}),
       "assertion failed: end != 0 && end <= self.size()"},
      {"a slice past the row", feed_record(1, 10, {Op::Slice{11}}, {4, {1}, 1}),
       "feed buffer: a slice at 11 of a row of 10"},
      {"a type without widths", float32, "internal error: entered unreachable code"},
      {"no tail axis", no_tail, "feed buffer: no tail axis"},
      {"alignment 0", unaligned, "feed buffer: the input's tail alignment is 0"},
      {"256 tilings", many, "feed buffer: 1 frame sizes and 256 tilings, at most 255 each"},
  };
  for (const Case& c : cases) {
    const auto out = c.record.execute(data);
    ASSERT_FALSE(out) << c.name;
    EXPECT_EQ(out.error().message(), c.error) << c.name;
  }
  EXPECT_EQ(*feed_record(1, 10, {Op::Slice{0}}, {4, {2, 2}, 1}, {3}).added_axis_count(), 3u);
  EXPECT_EQ(many.added_axis_count().error().message(),
            "feed buffer: 1 frame sizes and 256 tilings, at most 255 each");
}

// The fill on its own: rows of an input layout of three rows of six (the
// data holds two), each row taking its operation in turn from base 1.
TEST(TamrelFeedBuffer, FillsEachRowFromItsOperation) {
  const Buffer input = Buffer::from_vec(std::vector<std::uint8_t>{10, 11, 12, 13, 14, 15,  //
                                                                  20, 21, 22, 23, 24, 25});
  const StridedShape rows({{AxisTag::none(), 3, 6}, {AxisTag::none(), 6, 1}});
  struct Case {
    const char* name;
    std::vector<Op> ops;
    std::int64_t base;
    std::uint64_t n;
    std::vector<std::uint8_t> expected;  // or empty for an error
    const char* error;
  };
  const Case cases[] = {
      {"in turn",
       {Op::Slice{0}, Op::ZeroPadLeft{1}},
       1,
       3,
       // Row 2 lies past the data: its elements keep their 99.
       {11, 12, 13, 20, 21, 22, 99, 99, 99},
       ""},
      {"one operation", {Op::Slice{2}}, 1, 3, {13, 14, 15, 23, 24, 25, 99, 99, 99}, ""},
      {"before the row", {Op::ZeroPadLeft{2}}, 1, 3, {}, "assertion failed: begin < self.size()"},
      {"past the row",
       {Op::Slice{3}},
       1,
       3,
       {},
       "assertion failed: end != 0 && end <= self.size()"},
      {"rows not paired",
       {Op::Slice{0}},
       0,
       2,
       {},
       "feed buffer: 2 rows paired with 3 output rows"},
      {"no operations", {}, 0, 3, {}, "index out of bounds: the len is 0 but the index is 0"},
  };
  for (const Case& c : cases) {
    FeedBuffer f;
    f.operations = c.ops;
    std::vector<std::uint8_t> out(9, 99);
    auto view = npu_utils::nd::ViewMut<std::uint8_t>::from_shape(out, {3, 3}).value();
    const auto r = f.fill_output<std::uint8_t>(0, c.n, rows, c.base, 3, input, view);
    if (c.expected.empty()) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_EQ(out, c.expected) << c.name;
  }
}

TEST(TamrelFeedBuffer, OneOperationGivesTheSecondGenerationsWindow) {
  // Windows of 4 at step 2 over a row of 10: the same elements from both
  // generations' feed buffers, each under its own chip.
  const std::vector<Op> ops = {Op::ZeroPadLeft{0}, Op::ZeroPadLeft{3}, Op::Slice{0}, Op::Slice{2}};
  const auto data = testing::nonzero_pattern(2 * 10);
  for (const Op& op : ops) {
    const FeedBuffer first = feed_record(1, 10, {op}, {4, {4}, 2});
    corvanta::FeedBuffer second;
    second.input_shape = first.input_shape;
    second.element_type = first.element_type;
    second.operations = first.operations;
    second.sliding = first.sliding;
    second.num_channels = 1;
    std::vector<std::uint8_t> a, b;
    {
      npu_config::ScopedGlobalConfig scoped(testing::tamrel_chip());
      const auto out = first.execute(Buffer::from_vec(data));
      ASSERT_TRUE(out) << out.error().message();
      const auto bytes = out->buffer().as_typed_slice<std::uint8_t>();
      for_each_index(sizes_of(layout_of(*out)), [&](const std::vector<std::uint64_t>& i) {
        a.push_back(bytes[element_offset(layout_of(*out), i)]);
      });
    }
    {
      npu_config::ScopedGlobalConfig scoped(testing::named_chip("corvanta"));
      second.input_shape = BufferShape({{label("P"), npu_config::global_config().num_slices}},
                                       {{label("k"), 1}}, {{label("w"), 10}}, 1);
      std::vector<std::uint8_t> wide(npu_config::global_config().num_slices * 10, 0);
      std::copy(data.begin(), data.end(), wide.begin());
      const auto out = second.execute(Buffer::from_vec(wide));
      ASSERT_TRUE(out) << out.error().message();
      const auto bytes = out->buffer().as_typed_slice<std::uint8_t>();
      const BufferShape& shape = layout_of(*out);
      for_each_index(sizes_of(shape), [&](const std::vector<std::uint64_t>& i) {
        if (i[0] < 2) b.push_back(bytes[element_offset(shape, i)]);
      });
    }
    EXPECT_EQ(a, b) << "operation " << op.index();
  }
}

// ---- dot-product engine ----

DotProductEngine dpe_record(BufferShape input, std::uint64_t mac_rows, HeadContractionMode head,
                            TailContractionMode tail) {
  DotProductEngine e;
  e.input_shape = std::move(input);
  e.input_element_type = testing::element(ElementKind::Int8);
  e.filter_element_type = testing::element(ElementKind::Int8);
  e.head_contraction_mode = std::move(head);
  e.tail_contraction_mode = std::move(tail);
  e.mac_rows = mac_rows;
  return e;
}

// Bytes for a layout with value(index) at every logical element.
template <typename F>
std::vector<std::uint8_t> fill(const BufferShape& shape, F value) {
  std::vector<std::uint8_t> out(shape.aligned_volume(), 0);
  for_each_index(sizes_of(shape), [&](const std::vector<std::uint64_t>& i) {
    out[element_offset(shape, i)] = static_cast<std::uint8_t>(value(i));
  });
  return out;
}

TEST(TamrelDotProductEngine, ContractsOverTheMacRowsAsTheWorkedExample) {
  // In-slice [K = 4], tail [N = 2], three MAC rows, head Add over K:
  // out[r][n] = sum_k (x[k][n] - zx) (y[k][r][n] - zy), zx = 3, zy = -2.
  npu_config::Config chip = testing::tamrel_chip();
  chip.num_slices = 1;
  npu_config::ScopedGlobalConfig scoped(chip);
  DotProductEngine e = dpe_record(BufferShape({}, {{label("K"), 4}}, {{label("N"), 2}}, 32), 3,
                                  HeadContractionMode::add({0}), TailContractionMode());
  e.input_element_type = *ElementType::int8_from_scale(3, 1.0);
  e.filter_element_type = *ElementType::int8_from_scale(-2, 1.0);
  const auto x = [](const std::vector<std::uint64_t>& i) {
    return static_cast<std::int8_t>(7 * i[0] - 5 * i[1] - 9);
  };
  const auto y = [](const std::vector<std::uint64_t>& i) {
    return static_cast<std::int8_t>(11 * i[1] - 3 * i[0] + 2 * i[2] - 20);
  };
  const BufferShape fshape = e.filter_shape();
  ASSERT_EQ(fshape.in_slice_shape().size(), 2u);
  const auto out =
      e.execute(Buffer::from_vec(fill(e.input_shape, x)), Buffer::from_vec(fill(fshape, y)));
  ASSERT_TRUE(out) << out.error().message();
  const BufferShape& shape = layout_of(*out);
  ASSERT_EQ(sizes_of(shape), (std::vector<std::uint64_t>{3, 2}));
  const auto values = out->buffer().as_typed_slice<std::int32_t>();
  for (std::uint64_t r = 0; r < 3; ++r) {
    for (std::uint64_t n = 0; n < 2; ++n) {
      std::int64_t sum = 0;
      for (std::uint64_t k = 0; k < 4; ++k) {
        sum += (x({k, n}) - 3) * (y({k, r, n}) + 2);
      }
      EXPECT_EQ(values[element_offset(shape, {r, n})], sum) << r << " " << n;
    }
  }
}

TEST(TamrelDotProductEngine, ModesAndLayouts) {
  npu_config::Config chip = testing::tamrel_chip();
  chip.num_slices = 1;
  npu_config::ScopedGlobalConfig scoped(chip);
  const BufferShape in({}, {{label("A"), 2}, {label("B"), 3}}, {{label("N"), 4}}, 4);
  const auto x = [](const std::vector<std::uint64_t>& i) { return i[0] * 40 + i[1] * 9 + i[2]; };
  const auto y = [](const std::vector<std::uint64_t>& i) {
    return static_cast<std::int8_t>(i[0] * 3 - i[1] * 7 + i[2] * 5 - 50);
  };
  const auto xs = Buffer::from_vec(fill(in, x));
  const auto ys = Buffer::from_vec(fill(in, y));
  const auto xv = [&](std::uint64_t a, std::uint64_t b, std::uint64_t n) {
    return static_cast<std::int64_t>(static_cast<std::int8_t>(x({a, b, n})));
  };
  const auto yv = [&](std::uint64_t a, std::uint64_t b, std::uint64_t n) {
    return static_cast<std::int64_t>(y({a, b, n}));
  };
  // No contraction: the products in the filter's layout.
  {
    const auto out =
        dpe_record(in, 1, HeadContractionMode::none(), TailContractionMode()).execute(xs, ys);
    ASSERT_TRUE(out) << out.error().message();
    const auto v = out->buffer().as_typed_slice<std::int32_t>();
    for_each_index({2, 3, 4}, [&](const std::vector<std::uint64_t>& i) {
      ASSERT_EQ(v[element_offset(layout_of(*out), i)], xv(i[0], i[1], i[2]) * yv(i[0], i[1], i[2]));
    });
  }
  // Head Max takes the maximum over the last in-slice axis (B) only; tail
  // Max sums like tail Add.
  for (const TailContractionMode& tail : {TailContractionMode(TailContractionMode::Add{1}),
                                          TailContractionMode(TailContractionMode::Max{1})}) {
    const auto out = dpe_record(in, 1, HeadContractionMode::max(), tail).execute(xs, ys);
    ASSERT_TRUE(out) << out.error().message();
    const BufferShape& shape = layout_of(*out);
    ASSERT_EQ(sizes_of(shape), (std::vector<std::uint64_t>{2}));
    const auto v = out->buffer().as_typed_slice<std::int32_t>();
    for (std::uint64_t a = 0; a < 2; ++a) {
      // The head maximum comes first, over each lane; then the tail sums
      // the lanes.
      std::int64_t expected = 0;
      for (std::uint64_t n = 0; n < 4; ++n) {
        std::int64_t m = INT64_MIN;
        for (std::uint64_t b = 0; b < 3; ++b) m = std::max(m, xv(a, b, n) * yv(a, b, n));
        expected += m;
      }
      EXPECT_EQ(v[element_offset(shape, {a})], expected);
    }
  }
}

TEST(TamrelDotProductEngine, WrapsAndAlignsAsTheChipDoes) {
  npu_config::Config chip = testing::tamrel_chip();
  chip.num_slices = 1;
  chip.gat_data_width = 8;
  npu_config::ScopedGlobalConfig scoped(chip);
  // 0x80 is -128; 8 lanes of (-128)^2 = 16384 each, and 2^17 of them summed
  // over a head axis would leave 32 bits: 1024 x 8 x 16384 = 2^27 stays, so
  // scale it up with a head axis of 2^15 (2^15 x 8 x 2^14 = 2^32 wraps to 0).
  const BufferShape in({}, {{label("K"), 1u << 15}}, {{label("N"), 8}}, 8);
  std::vector<std::uint8_t> bytes(in.aligned_volume(), 0x80);
  const auto out = dpe_record(in, 1, HeadContractionMode::add({0}), TailContractionMode::Add{1})
                       .execute(Buffer::from_vec(bytes), Buffer::from_vec(bytes));
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->buffer().as_typed_slice<std::int32_t>()[0], 0);
  const auto one = dpe_record(BufferShape({}, {}, {{label("N"), 1}}, 1), 1,
                              HeadContractionMode::none(), TailContractionMode())
                       .execute(Buffer::from_vec(std::vector<std::uint8_t>{0x80}),
                                Buffer::from_vec(std::vector<std::uint8_t>{0x80}));
  ASSERT_TRUE(one) << one.error().message();
  EXPECT_EQ(one->buffer().as_typed_slice<std::int32_t>()[0], 16384);
  // DoubleInt4 doubles the contracted size: k = 4 trailing zeros of 16,
  // 32 >> 4 = 2 rounded up to 8.
  DotProductEngine d = dpe_record(BufferShape({}, {}, {{label("N"), 8}}, 8), 1,
                                  HeadContractionMode::none(), TailContractionMode::Add{1});
  d.input_element_type = testing::element(ElementKind::DoubleInt4);
  ASSERT_TRUE(d.output_shape());
  EXPECT_EQ(d.output_shape()->tail_shape_alignment(), 8u);
  // A buffer shorter than its layout.
  expect_error(dpe_record(BufferShape({}, {}, {{label("N"), 8}}, 8), 1, HeadContractionMode::none(),
                          TailContractionMode())
                   .execute(Buffer::from_vec(std::vector<std::uint8_t>(4)),
                            Buffer::from_vec(std::vector<std::uint8_t>(8))),
               "shape range exceeds the buffer");
}

// The debug forms show the layouts computed from the records: the feed
// buffer's window layout in its buffer form last, the engine's filter shape
// after the input type and its output shape after `mac_rows`; a layout that
// cannot be computed prints as `Err("..")`.
TEST(TamrelStagePrints, FeedBufferAndEngineShowTheirLayouts) {
  npu_config::Config chip = testing::tamrel_chip();
  chip.num_slices = 1;
  npu_config::ScopedGlobalConfig scoped(chip);
  using codec::debug_string;
  FeedBuffer f;
  f.input_shape = BufferShape({}, {{label("k"), 2}}, {{label("w"), 10}}, 1);
  f.element_type = testing::element(ElementKind::Int8);
  f.operations = {Op::ZeroPadLeft{2}, Op::Slice{1}};
  f.sliding = Sliding{4, {3}, 3};
  f.tilings = {2};
  const auto window = f.output_shape();
  ASSERT_TRUE(window) << window.error().message();
  EXPECT_EQ(debug_string(f),
            "FeedBuffer { input_shape: " + debug_string(f.input_shape) +
                ", element_type: " + debug_string(f.element_type) +
                ", operations: [ZeroPadLeft { amount: 2 }, Slice { offset: 1 }], sliding: "
                "Sliding { window_size: 4, frame_sizes: [3], step: 3 }, tilings: [2], "
                "output_shape: " +
                debug_string(window->to_buffer_shape()) + " }");
  f.operations.clear();
  EXPECT_NE(debug_string(f).find(", tilings: [2], output_shape: Err(\""), std::string::npos)
      << debug_string(f);

  // The worked example: in-slice [K = 4], tail [N = 2], three MAC rows,
  // head Add over K: filter in-slice [K, mac_rows], output [mac_rows] x [N].
  DotProductEngine e = dpe_record(BufferShape({}, {{label("K"), 4}}, {{label("N"), 2}}, 32), 3,
                                  HeadContractionMode::add({0}), TailContractionMode());
  const BufferShape filter({}, {{label("K"), 4}, {label("mac_rows"), 3}}, {{label("N"), 2}}, 32);
  const auto out = e.output_shape();
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(sizes_of(*out), (std::vector<std::uint64_t>{3, 2}));
  EXPECT_EQ(debug_string(e), "DotProductEngine { input_shape: " + debug_string(e.input_shape) +
                                 ", input_element_type: " + debug_string(e.input_element_type) +
                                 ", filter_shape: " + debug_string(filter) +
                                 ", filter_element_type: " + debug_string(e.filter_element_type) +
                                 ", head_contraction_mode: Add { axes: [0] }, "
                                 "tail_contraction_mode: None, mac_rows: 3, output_shape: " +
                                 debug_string(*out) + " }");
  // Two slices of input on a one-slice chip: the output fails its
  // partitioning check.
  e.input_shape = BufferShape({{label("P"), 2}}, {{label("K"), 4}}, {{label("N"), 2}}, 32);
  EXPECT_NE(debug_string(e).find(", mac_rows: 3, output_shape: Err(\""), std::string::npos)
      << debug_string(e);
}

}  // namespace
}  // namespace npu_ir::tu_ops::tamrel

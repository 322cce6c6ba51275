// The re-layout engine and what is built on it: tiling a buffer-shaped
// tensor, projection-axis slides, tiles and splits, loading a projected
// buffer, gather and scatter by tagged axes, and re-lowering.
#include <gtest/gtest.h>

#include "npu-ir-common/src/lowering/lowering_support.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-ir-common/tests/lowering/result_text.h"
#include "npu-ir-common/tests/tensor/tensor_support.h"

namespace npu_ir_common {
namespace {

using namespace testing;

using testing::error_of;

// Zero point 0 and scale 1.0 make the stored byte equal to the number a test writes down. The
// function-local static is built on first use and lives until the program ends, so the returned
// reference stays valid.
const ElementType& u8() {
  static const ElementType t = *ElementType::uint8_from_scale(0, 1.0);
  return t;
}

// Reads through to_array, which follows the shape and leaves alignment padding out: the two 99
// bytes of the first test do not show up in its result. Use bytes_of() where padding must be
// compared as well.
std::vector<std::uint8_t> elements(const Tensor& t) {
  return values_of(*t.to_array<std::uint8_t>());
}

TEST(Relayout, TiledAxesRepeatTheData) {
  // One slice of H 2 x W 3, the tail aligned to 4: element (h, w) = 10 h + w.
  const BufferShape shape({{AxisTag::label("N"), 1}}, {{AxisTag::label("H"), 2}},
                          {{AxisTag::label("W"), 3}}, 4);
  const Tensor t = bytes_tensor(TensorShape(shape), u8(), {0, 1, 2, 99, 10, 11, 12, 99});
  Tensor tail = t;
  ASSERT_EQ(error_of(tail.insert_tiled_axis(std::nullopt, AxisTag::label("T"), 3)), "ok");
  std::vector<std::uint8_t> expected;
  // With nullopt as the position, T becomes the innermost axis behind W, so an element stands
  // three times in a row before the next w: 0 0 0 1 1 1 2 2 2 10 10 10 and so on, 18 values.
  for (int h = 0; h < 2; ++h)
    for (int w = 0; w < 3; ++w)
      for (int k = 0; k < 3; ++k) expected.push_back(static_cast<std::uint8_t>(10 * h + w));
  EXPECT_EQ(elements(tail), expected);

  Tensor before_w = t;
  ASSERT_EQ(error_of(before_w.insert_tiled_axis(AxisTag::label("H"), AxisTag::label("T"), 2)),
            "ok");
  // T lands in front of H, giving the order T, H, W. The whole 2 x 3 block is therefore repeated,
  // not each row on its own.
  EXPECT_EQ(elements(before_w),
            (std::vector<std::uint8_t>{0, 1, 2, 10, 11, 12, 0, 1, 2, 10, 11, 12}));
  // T joins H in the in-slice list, which grows from one axis to two.
  EXPECT_EQ(std::get<BufferShape>(before_w.shape().inner()).in_slice_shape().size(), 2U);

  Tensor refused = t;
  // N sits in the partitioning list, where no tiled axis may go. The comparison below shows that a
  // refusal leaves shape and data as they were.
  EXPECT_EQ(error_of(refused.insert_tiled_axis(AxisTag::label("N"), AxisTag::label("T"), 2)),
            "unable to tile partitioning shape");
  EXPECT_EQ(refused, t);
  Tensor labeled = bytes_tensor(TensorShape(LabeledShape::new_1d(2)), u8(), {1, 2});
  EXPECT_EQ(error_of(labeled.insert_tiled_axis(std::nullopt, AxisTag::label("T"), 2)),
            "can't convert to buffer shape");
}

// A one-axis projection: W of `n` elements, stride 1.
Tensor projected(std::uint64_t n) {
  // An axis entry is tag, size, stride. The tail alignment of 1 adds no padding, so the buffer is
  // exactly n bytes and position k holds k + 1. No element is 0, which keeps data apart from
  // padding.
  const ProjectionShape p(
      StridedShape({{AxisTag::label("N"), 1, 0}}), StridedShape(),
      StridedShape({{AxisTag::label_stride(AxisTagLabel::fixed("W"), 1), n, 1}}), 1);
  std::vector<std::uint8_t> data(n);
  for (std::uint64_t k = 0; k < n; ++k) data[k] = static_cast<std::uint8_t>(k + 1);
  return bytes_tensor(TensorShape(p), u8(), data);
}

// The same tag that projected() gives its W axis. The axis calls find their axis by this tag, so
// the two must stay equal.
const AxisTag w_tag = AxisTag::label_stride(AxisTagLabel::fixed("W"), 1);

TEST(Relayout, ProjectionAxesSlideTileAndSplit) {
  Tensor slid = projected(5);
  // A window of 3 over 5 elements has 5 - 3 + 1 = 3 starting places, and neighbouring windows
  // overlap by two elements.
  ASSERT_EQ(error_of(slid.slide_projection_axis(w_tag, 3)), "ok");
  EXPECT_EQ(elements(slid), (std::vector<std::uint8_t>{1, 2, 3, 2, 3, 4, 3, 4, 5}));

  Tensor tiled = projected(7);
  // Keeps every second element, so 7 elements leave 4: positions 0, 2, 4 and 6.
  ASSERT_EQ(error_of(tiled.tile_projection_axis(w_tag, 2)), "ok");
  EXPECT_EQ(elements(tiled), (std::vector<std::uint8_t>{1, 3, 5, 7}));

  Tensor split = projected(10);
  // Ten elements in blocks of 4 need 3 blocks, so the split axis covers 12 positions. The outer
  // axis gets a tag stride of 4 and the inner one keeps the old tag with size 4.
  ASSERT_EQ(error_of(split.split_projection_axis(w_tag, 4)), "ok");
  // Positions 10 and 11 are padding: nothing of the old axis reaches them.
  EXPECT_EQ(elements(split), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0}));
  EXPECT_EQ(split.shape().as_projection().value()->tail_shape().axes(),
            (std::vector<AxisTagSizeStride>{
                {AxisTag::label_stride(AxisTagLabel::fixed("W"), 4), 3, 4}, {w_tag, 4, 1}}));

  Tensor even = projected(8);
  // 8 is a multiple of 4, so the two blocks are full and no padding appears.
  ASSERT_EQ(error_of(even.split_projection_axis(w_tag, 4)), "ok");
  EXPECT_EQ(elements(even), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));

  Tensor missing = projected(4);
  EXPECT_EQ(error_of(missing.tile_projection_axis(AxisTag::label("Q"), 2)), "tag(Q) not found");
  Tensor labeled = bytes_tensor(TensorShape(LabeledShape::new_1d(2)), u8(), {1, 2});
  EXPECT_EQ(error_of(labeled.tile_projection_axis(w_tag, 2)),
            "tensor shape([W] 2) should be a projection.");
}

TEST(Relayout, LoadsAProjectedBufferAndGathersAndScattersByTags) {
  // Every second element of the source.
  const ProjectionShape p(StridedShape({{AxisTag::label("N"), 1, 0}}), StridedShape(),
                          StridedShape({{w_tag, 4, 2}}), 1);
  Tensor t = Tensor::without_buffer(TensorShape(p), u8());
  // Four one-byte elements at alignment 1 take 4 bytes. With stride 2, element i reads source byte
  // 2 i, so bytes 0, 2, 4 and 6 give 1, 3, 5, 7.
  t.buffer_mut() = *Buffer::alloc(4);
  const std::vector<std::uint8_t> source = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(
      error_of(t.load_projected_buffer(Buffer::from_slice(std::span<const std::uint8_t>(source)))),
      "ok");
  EXPECT_EQ(elements(t), (std::vector<std::uint8_t>{1, 3, 5, 7}));
  // The same fill from a source tensor's bytes, a tensor without data.
  Tensor filled = Tensor::without_buffer(TensorShape(p), u8());
  ASSERT_EQ(error_of(filled.fill_by_projection(
                bytes_tensor(TensorShape(UnlabeledShape{{8}}), u8(), source))),
            "ok");
  EXPECT_EQ(elements(filled), (std::vector<std::uint8_t>{1, 3, 5, 7}));
  Tensor unprojected = Tensor::without_buffer(TensorShape(UnlabeledShape{{4}}), u8());
  // The receiver must be the projection. The text names its shape [4], not that of the source,
  // which is a projection here.
  EXPECT_EQ(error_of(unprojected.fill_by_projection(filled)),
            "tensor shape([4]) should be a projection.");

  const std::vector<AxisTagSize> list = {{w_tag, 4}};
  const Buffer gathered = *t.gather_axes(list);
  std::vector<std::uint8_t> g;
  // std::byte does not convert to an integer by itself, hence the cast per byte.
  for (std::byte b : gathered.as_slice()) g.push_back(static_cast<std::uint8_t>(b));
  EXPECT_EQ(g, (std::vector<std::uint8_t>{1, 3, 5, 7}));
  Tensor target = Tensor::without_buffer(TensorShape(p), u8());
  // Scatter undoes gather: the target starts without a buffer and ends with the same bytes as t.
  ASSERT_EQ(error_of(target.scatter_axes(list, gathered)), "ok");
  EXPECT_EQ(bytes_of(target), bytes_of(t));
  // A list reaching past the buffer is refused before anything is written.
  const std::vector<AxisTagSize> too_long = {{w_tag, 9}};
  EXPECT_FALSE(t.gather_axes(too_long));
  // Taken after the successful scatter, so the last comparison would show even a partial write by
  // the refused one.
  const Tensor kept = target;
  EXPECT_FALSE(
      target.scatter_axes(too_long, Buffer::from_slice(std::span<const std::uint8_t>(source))));
  EXPECT_EQ(target, kept);
}

TEST(Relayout, RelowersAProjectionIntoAnotherPlacementOfItsAxes) {
  // W of 8 in the tail, then the same W in the in-slice list with an
  // aligned empty tail: every element moves to its new place.
  Tensor t = projected(8);
  // Alignment 4 brings padding into the new buffer. elements() skips it, so the check below is
  // about the order of the values alone.
  const ProjectionShape target(StridedShape({{AxisTag::label("N"), 1, 0}}),
                               StridedShape({{w_tag, 8, 1}}), StridedShape(), 4);
  ASSERT_EQ(error_of(t.relower_activation(TensorShape(target))), "ok");
  EXPECT_EQ(t.shape().kind(), ShapeKind::Projection);
  EXPECT_EQ(elements(t), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  // Tags that do not pair up.
  Tensor other = projected(8);
  // Same size and stride as the source axis but tagged H: sizes that agree are not enough, the
  // tags have to pair.
  const ProjectionShape unrelated(
      StridedShape({{AxisTag::label("N"), 1, 0}}), StridedShape(),
      StridedShape({{AxisTag::label_stride(AxisTagLabel::fixed("H"), 1), 8, 1}}), 1);
  EXPECT_EQ(error_of(other.relower_activation(TensorShape(unrelated))), "invalid axis match");
}

TEST(Relayout, RelowersAnActivationIntoAnotherSlicing) {
  const ElementType i8 = *ElementType::int8_from_scale(-3, 1.0);
  // 105 values, 0 to 104, fit Int8 without wrapping, so every element is distinct.
  std::vector<std::int8_t> data(5 * 7 * 3);
  for (std::size_t k = 0; k < data.size(); ++k) data[k] = static_cast<std::int8_t>(k);
  const Tensor labeled =
      tensor_of(TensorShape(LabeledShape::from_nhwc_array({1, 5, 7, 3})), i8, data);
  auto shape = [](std::uint64_t ho, std::uint64_t co, std::uint64_t h, std::uint64_t c) {
    return LoweredActivationShape::from_fields(AxisSizeMap::from_pairs({{Axis::Batch, 1},
                                                                        {Axis::HeightOuter, ho},
                                                                        {Axis::ChannelOuter, co},
                                                                        {Axis::Height, h},
                                                                        {Axis::Channel, c},
                                                                        {Axis::Width, 7}}),
                                               3, 8);
  };
  Tensor first = labeled;
  // Ho 2 x H 3 covers 5 rows with one spare and Co 2 x C 2 covers 3 channels with one spare.
  // Re-lowering has to drop that padding and write the padding of the new slicing.
  ASSERT_EQ(error_of(first.lower_activation(shape(2, 2, 3, 2))), "ok");
  Tensor direct = labeled;
  ASSERT_EQ(error_of(direct.lower_activation(shape(1, 1, 5, 3))), "ok");
  ASSERT_EQ(error_of(first.relower_activation(TensorShape(shape(1, 1, 5, 3)))), "ok");
  // Compares raw bytes, padding included: going through another slicing must end in the same
  // buffer as lowering directly.
  EXPECT_EQ(bytes_of(first), bytes_of(direct));
  // From a layout in another axis order: through the general unlowering.
  const LoweredActivationShape channels_last =
      LoweredActivationShape::from_fields(AxisSizeMap::from_pairs({{Axis::Batch, 1},
                                                                   {Axis::HeightOuter, 2},
                                                                   {Axis::ChannelOuter, 1},
                                                                   {Axis::Height, 3},
                                                                   {Axis::Width, 7},
                                                                   {Axis::Channel, 3}}),
                                          3, 4);
  Tensor across = labeled;
  ASSERT_EQ(error_of(across.lower_activation(channels_last)), "ok");
  ASSERT_EQ(error_of(across.relower_activation(TensorShape(shape(1, 1, 5, 3)))), "ok");
  EXPECT_EQ(bytes_of(across), bytes_of(direct));
  Tensor other = labeled;
  // The source is not lowered in either call, yet the text differs: an unsupported kind of target
  // is reported before the source is looked at.
  EXPECT_EQ(error_of(other.relower_activation(TensorShape(LabeledShape::new_1d(2)))),
            "not implemented");
  EXPECT_EQ(error_of(other.relower_activation(TensorShape(shape(1, 1, 5, 3)))),
            "tensor([NxHxWxC] 1x5x7x3) should be a lowered activation");
  EXPECT_EQ(other, labeled);
}

}  // namespace
}  // namespace npu_ir_common

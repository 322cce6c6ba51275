// The in-place tensor edits: slice, pad, align_axis, align_axes, mask and
// the reshape forms. Worked examples as fixtures, the fill values per
// element type, packed Int4, layouts with alignment slots or other strides,
// and one table of failures that leave the tensor as it was.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>

#include "npu-ir-common/src/tensor.h"
#include "npu-ir-common/src/tensor/pad_forms.h"
#include "npu-ir-common/src/tensor/sliced_data.h"
#include "npu-ir-common/tests/tensor/tensor_support.h"
#include "npu-utils/src/ndarray/strided_slice.h"

namespace npu_ir_common {
namespace {

namespace nd = npu_utils::nd;
using namespace testing;

// Expected Min fill in the Float32 pad cases. It is minus infinity, so a fill with the lowest
// finite float fails them.
constexpr float kNegInf = -std::numeric_limits<float>::infinity();

// T is the host type that the zero point is given in, and the caller has to pair it with kind, as
// in di4 with DoubleInt4, since nothing here checks the pairing. The scale stays at 0.5 because
// the cases using this helper differ in zero point, not in scale.
template <typename T>
ElementType with_zero_point(ElementKind kind, std::int32_t zero_point) {
  return quantized(kind,
                   {QuantizationParameter::from_zero_point_and_scale<T>(zero_point, 0.5).value()});
}

// Reads through to_array, so the result is in logical row-major order and can be compared with
// values computed from indices.
std::vector<std::int8_t> int8s(const Tensor& t) {
  return values_of(t.to_array<std::int8_t>().value());
}

// size counts the positions kept, not the span they cover in the source: cut(1, 3, 0, 2) asks for
// positions 1, 3 and 5. A negative step walks down from start.
AxisSlice cut(std::uint64_t start, std::uint64_t size, std::uint8_t axis, std::int64_t step = 1) {
  return AxisSlice{start, size, AxisIndex(axis), step};
}
// The axis comes first here, while PadRequest holds it between the two amounts, so the arguments
// are reordered. A negative amount crops that side.
PadRequest pad_of(std::uint8_t axis, std::int64_t before, std::int64_t after) {
  return PadRequest{before, AxisIndex(axis), after};
}

// Each tensor holds its own positions as values, so the kept list reads directly as the source
// positions that the slice picked.
TEST(TensorSlice, OneAxisTable) {
  struct Case {
    std::uint64_t len;
    AxisSlice request;
    std::vector<float> kept;
  };
  // A start past the end is pulled back into the axis: start 9 with size 1 on length 5 reads
  // position 4. With a negative step, cut(4, 3, 0, -2) reads 4, 2 and 0. Size 0 keeps nothing
  // whatever the start, even on an axis of length 0, and with size 1 the step plays no part, so
  // cut(2, 1, 0, -3) is valid.
  const std::vector<Case> cases = {
      {5, cut(0, 5, 0), {0, 1, 2, 3, 4}}, {5, cut(9, 1, 0), {4}},
      {5, cut(4, 3, 0, -2), {4, 2, 0}},   {6, cut(1, 3, 0, 2), {1, 3, 5}},
      {5, cut(3, 0, 0, 7), {}},           {5, cut(2, 1, 0, -3), {2}},
      {5, cut(0, 3, 0, 2), {0, 2, 4}},    {0, cut(4, 0, 0, -1), {}},
  };
  for (const auto& c : cases) {
    std::vector<float> data(c.len);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<float>(i);
    Tensor t = tensor_of<float>(unlabeled({c.len}), ElementType::float32(), data);
    ASSERT_TRUE(t.slice(std::vector{c.request})) << c.request.start << " " << c.request.size;
    EXPECT_EQ(floats(t), c.kept);
    // The shape has to shrink along with the data. For the two cases that keep nothing this means
    // a size of 0, which validate() must still accept.
    EXPECT_EQ(t.shape().index(0), c.kept.size());
    EXPECT_TRUE(t.validate());
  }
}

// Both requests name axis 1. The second replaces the first instead of cutting its result: six
// columns remain, which could not be taken from the two that the first request would leave.
TEST(TensorSlice, LaterRequestForAnAxisWinsAndCopiesKeepTheirBytes) {
  std::vector<float> data(16);
  for (std::size_t i = 0; i < 16; ++i) data[i] = static_cast<float>(i);
  Tensor t = tensor_of<float>(unlabeled({2, 8}), ElementType::float32(), data);
  // Taken before the edit, so that a slice writing into bytes shared between the two tensors would
  // show up here as changed values.
  const Tensor copy = t;
  ASSERT_TRUE(t.slice(std::vector{cut(0, 2, 1), cut(0, 6, 1)}));
  EXPECT_EQ(dims(t.to_array<float>().value()), (std::vector<std::size_t>{2, 6}));
  EXPECT_EQ(floats(t), (std::vector<float>{0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13}));
  EXPECT_EQ(floats(copy), data);
  // No requests: same values in a fresh buffer.
  Tensor same = copy;
  ASSERT_TRUE(same.slice({}));
  EXPECT_EQ(floats(same), data);
  // Equal values cannot tell a fresh buffer from a shared one, so the data addresses are compared.
  EXPECT_NE(same.buffer().as_slice().data(), copy.buffer().as_slice().data());
}

TEST(TensorSlice, Int4StaysPackedAndDecodedMatchesInt8) {
  // 1, 2, 7, -1 packed two per byte.
  Tensor packed = bytes_tensor(unlabeled({4}), unit_range(ElementKind::Int4), {0x21, 0xF7});
  // Starts at the last value and walks back over three of the four: -1, 7, 2. The low half of a
  // byte holds the earlier value, so the source 0x21, 0xF7 reads as 1, 2, 7, -1.
  ASSERT_TRUE(packed.slice(std::vector{cut(3, 3, 0, -1)}));
  EXPECT_EQ(packed.element_type().kind(), ElementKind::Int4);
  // The result is packed again from its first value: -1 goes in the low half and 7 in the high
  // half of 0x7F. The odd third value 2 sits alone in 0x02, with the unused high half at 0.
  EXPECT_EQ(bytes_of(packed), (std::vector<std::uint8_t>{0x7F, 0x02}));
  EXPECT_EQ(ints(packed.unpack_int4_array().value()), (std::vector<int>{-1, 7, 2}));

  // Decoded Int4 takes a whole byte per value with the sign extended, so -1 is 0xFF just as in
  // Int8. The same cut on the same bytes must therefore give identical results for both kinds.
  Tensor decoded =
      bytes_tensor(unlabeled({4}), unit_range(ElementKind::Int4Decoded), {1, 2, 7, 0xFF});
  Tensor int8 = bytes_tensor(unlabeled({4}), unit_range(ElementKind::Int8), {1, 2, 7, 0xFF});
  ASSERT_TRUE(decoded.slice(std::vector{cut(3, 3, 0, -1)}));
  ASSERT_TRUE(int8.slice(std::vector{cut(3, 3, 0, -1)}));
  EXPECT_EQ(bytes_of(decoded), (std::vector<std::uint8_t>{0xFF, 7, 2}));
  EXPECT_EQ(bytes_of(decoded), bytes_of(int8));
}

TEST(TensorSlice, AlignedLayoutIsWrittenThroughTheShape) {
  // Width 3 stored in rows of 8: not compact.
  Tensor t = Tensor::zeros(lowered(3), ElementType::float32()).value();
  {
    // The view visits the elements of the shape and not the alignment slots, so the numbering runs
    // 0, 1, 2 in the first row and goes on with 3 in the second. The block ends the view's life
    // before the tensor is sliced.
    auto v = t.view_mut<float>().value();
    float k = 0;
    for (float& x : v) x = k++;
  }
  const std::vector<float> before = floats(t);
  ASSERT_TRUE(t.slice(std::vector{cut(1, 2, 5)}));
  EXPECT_EQ(t.shape().index(5), 2u);
  EXPECT_TRUE(t.validate());
  // Width 2 is still stored in rows of 8, so the length stays at 2 * 8 * 8 floats of 4 bytes, 512
  // bytes, although a third of the elements is gone.
  EXPECT_EQ(t.buffer().len(), 2u * 8 * 8 * 4);
  std::vector<float> want;
  // The earlier values come in rows of three, so keeping positions 1 and 2 drops the first value
  // of each row.
  for (std::size_t i = 0; i < before.size(); i += 3) {
    want.push_back(before[i + 1]);
    want.push_back(before[i + 2]);
  }
  EXPECT_EQ(floats(t), want);
}

TEST(TensorSlice, CompactShapeOfOtherStridesKeepsItsLayout) {
  // Sizes (2, 3) stored column-major: compact, but a row-major element
  // vector is not its buffer.
  const TensorShape columns = StridedShape(
      {AxisTagSizeStride{AxisTag::none(), 2, 1}, AxisTagSizeStride{AxisTag::none(), 3, 2}});
  // With strides 1 and 2, element (i, j) lies in slot i + 2 * j. Element (1, 0) is the 3 in slot 1
  // and element (0, 2) is the 2 in slot 4.
  Tensor t = tensor_of<float>(columns, ElementType::float32(), {0, 3, 1, 4, 2, 5});
  // Proves the fixture before the edit: the numbers must already read in row-major order, or the
  // checks below would say nothing about the layout.
  ASSERT_EQ(floats(t), (std::vector<float>{0, 1, 2, 3, 4, 5}));
  ASSERT_TRUE(t.slice(std::vector{cut(1, 2, 1)}));
  EXPECT_EQ(floats(t), (std::vector<float>{1, 2, 4, 5}));
  Tensor padded = tensor_of<float>(columns, ElementType::float32(), {0, 3, 1, 4, 2, 5});
  ASSERT_TRUE(padded.pad(std::vector{pad_of(1, 0, 1)}, PadValue::Zero));
  EXPECT_EQ(floats(padded), (std::vector<float>{0, 1, 2, 0, 3, 4, 5, 0}));
  // Compares stored order where the check above compares logical order. The new column is last on
  // the axis with the larger stride, so its two zeros end the buffer, while a row-major rewrite
  // would store 0, 1, 2, 0, 3, 4, 5, 0. The flat tensor of 8 serves to turn the expected floats
  // into bytes.
  EXPECT_EQ(bytes_of(padded), bytes_of(tensor_of<float>(unlabeled({8}), ElementType::float32(),
                                                        {0, 3, 1, 4, 2, 5, 0, 0})));
}

TEST(TensorPad, FillValuesAndAmounts) {
  Tensor f = tensor_of<float>(unlabeled({2}), ElementType::float32(), {1, 2});
  // Padding works in place, so the second fill value needs a copy made before the first pad.
  Tensor g = f;
  ASSERT_TRUE(f.pad(std::vector{pad_of(0, 1, 2)}, PadValue::Min));
  EXPECT_EQ(floats(f), (std::vector<float>{kNegInf, 1, 2, kNegInf, kNegInf}));
  ASSERT_TRUE(g.pad(std::vector{pad_of(0, 1, 2)}, PadValue::Zero));
  EXPECT_EQ(floats(g), (std::vector<float>{0, 1, 2, 0, 0}));
  EXPECT_EQ(g.shape().index(0), 5u);

  // fill is the stored byte expected in a new slot, not a decoded value.
  struct Case {
    ElementType type;
    PadValue value;
    std::uint8_t fill;
  };
  // For quantised types Zero means the zero point and Min the lowest code: 0x80 is -128 for Int8,
  // and Uint8 gets 0. float8e4m3 has no infinity, so its Min is the lowest finite value -448,
  // 0xFE, while float8e5m2 uses minus infinity, 0xFC. DoubleInt4 repeats the fill in both halves,
  // so 3 gives 0x33 and -8 gives 0x88. Int4Decoded stores -8 sign-extended as 0xF8.
  const std::vector<Case> cases = {
      {with_zero_point<std::int8_t>(ElementKind::Int8, 5), PadValue::Zero, 5},
      {with_zero_point<std::int8_t>(ElementKind::Int8, 5), PadValue::Min, 0x80},
      {with_zero_point<std::uint8_t>(ElementKind::Uint8, 128), PadValue::Min, 0},
      {with_zero_point<std::uint8_t>(ElementKind::Uint8, 128), PadValue::Zero, 128},
      {ElementType::float8e4m3(), PadValue::Min, 0xFE},
      {ElementType::float8e5m2(), PadValue::Min, 0xFC},
      {with_zero_point<npu_utils::di4>(ElementKind::DoubleInt4, 3), PadValue::Zero, 0x33},
      {with_zero_point<npu_utils::di4>(ElementKind::DoubleInt4, 3), PadValue::Min, 0x88},
      {with_zero_point<npu_utils::i4>(ElementKind::Int4Decoded, 7), PadValue::Min, 0xF8},
  };
  for (const auto& c : cases) {
    // The byte 9 differs from each fill in the table, so a fill written over old data, or old data
    // left in a new slot, cannot pass unnoticed.
    Tensor t = bytes_tensor(unlabeled({2}), c.type, {9, 9});
    ASSERT_TRUE(t.pad(std::vector{pad_of(0, 1, 1)}, c.value)) << to_string(t);
    EXPECT_EQ(bytes_of(t), (std::vector<std::uint8_t>{c.fill, 9, 9, c.fill})) << to_string(t);
  }
}

TEST(TensorPad, CroppingRepeatsAndForms) {
  std::vector<float> five = {0, 1, 2, 3, 4};
  Tensor t = tensor_of<float>(unlabeled({5}), ElementType::float32(), five);
  // Negative amounts crop: one position goes from the front and two from the back, leaving
  // positions 1 and 2 of five.
  ASSERT_TRUE(t.pad(std::vector{pad_of(0, -1, -2)}, PadValue::Zero));
  EXPECT_EQ(floats(t), (std::vector<float>{1, 2}));
  // The later request for an axis wins.
  Tensor r = tensor_of<float>(unlabeled({2}), ElementType::float32(), {1, 2});
  // The requests are not summed. The second alone gives two zeros in front and four elements,
  // while a sum of both would give six.
  ASSERT_TRUE(r.pad(std::vector{pad_of(0, 1, 1), pad_of(0, 2, 0)}, PadValue::Zero));
  EXPECT_EQ(floats(r), (std::vector<float>{0, 0, 1, 2}));
  // Expanding from (1, 3) to (2, 4): old data at the start of each axis.
  Tensor e = tensor_of<float>(unlabeled({1, 3}), ElementType::float32(), {1, 2, 3});
  // Growth goes behind the old data on both axes, so the row 1, 2, 3 gets one zero after it and
  // then a whole row of zeros follows. The two size lists must have the same rank; the call with
  // one size against two fails.
  const auto to_sizes =
      pad_requests_to_sizes(std::vector<std::uint64_t>{1, 3}, std::vector<std::uint64_t>{2, 4});
  ASSERT_TRUE(e.pad(to_sizes.value(), PadValue::Zero));
  EXPECT_EQ(floats(e), (std::vector<float>{1, 2, 3, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(
      pad_requests_to_sizes(std::vector<std::uint64_t>{1}, std::vector<std::uint64_t>{2, 4}));
  // A pair's position in the list is its axis. One pair for a tensor of rank 2 pads axis 0 and
  // leaves axis 1 at its size of 1, so three elements result.
  const std::vector<std::pair<std::int64_t, std::int64_t>> pairs = {{1, 0}};
  Tensor p = tensor_of<float>(unlabeled({2, 1}), ElementType::float32(), {1, 2});
  ASSERT_TRUE(p.pad(pad_requests_from_pairs(pairs).value(), PadValue::Min));
  EXPECT_EQ(floats(p), (std::vector<float>{kNegInf, 1, 2}));
  // Packed Int4 comes back packed: -8, 1, 2, 3.
  Tensor packed = bytes_tensor(unlabeled({3}), unit_range(ElementKind::Int4), {0x21, 0x03});
  ASSERT_TRUE(packed.pad(std::vector{pad_of(0, 1, 0)}, PadValue::Min));
  // One new value in front moves the others by half a byte, so the old bytes cannot be copied over
  // as they are: 1 was the low half of 0x21 and is now the high half of 0x18.
  EXPECT_EQ(bytes_of(packed), (std::vector<std::uint8_t>{0x18, 0x32}));
}

TEST(TensorPad, PlacementsInsideAReferenceShape) {
  // Height comes first and Width second in the axis order, which is why the request expected below
  // names axis 1.
  const BufferShape reference({}, {AxisTagSize{AxisTag::from_axis(Axis::Height), 6}},
                              {AxisTagSize{AxisTag::from_axis(Axis::Width), 8}}, 1);
  // The placement gives a start and a size, and the request gives the room on both sides: 2
  // before, and 8 - 2 - 5 = 1 after.
  const std::vector<TagPlacement> inside = {{AxisTag::from_axis(Axis::Width), 2, 5}};
  EXPECT_EQ(pad_requests_within(inside, reference).value(),
            (std::vector<PadRequest>{pad_of(1, 2, 1)}));
  // 4 + 5 = 9 is past the width of 8. This must be an error and not a negative amount after, which
  // pad would take as a crop.
  const std::vector<TagPlacement> past = {{AxisTag::from_axis(Axis::Width), 4, 5}};
  EXPECT_EQ(pad_requests_within(past, reference).error().message(),
            "a window of 5 elements from 4 does not fit axis W of 8");
  const std::vector<TagPlacement> missing = {{AxisTag::from_axis(Axis::Channel), 0, 1}};
  EXPECT_EQ(pad_requests_within(missing, reference).error().message(),
            "C does not exist in " + to_string(reference) + ".");
}

TEST(TensorAlign, AxisAndAxes) {
  std::vector<float> ten(10);
  for (std::size_t i = 0; i < 10; ++i) ten[i] = static_cast<float>(i + 1);
  Tensor z = tensor_of<float>(unlabeled({2, 5}), ElementType::float32(), ten);
  Tensor m = z;
  // The second argument is a multiple to reach, not an amount to add: 5 rounds up to 8, and the
  // three new positions go at the end of each row.
  ASSERT_TRUE(z.align_axis(AxisIndex(1), 4, PadValue::Zero));
  EXPECT_EQ(floats(z), (std::vector<float>{1, 2, 3, 4, 5, 0, 0, 0, 6, 7, 8, 9, 10, 0, 0, 0}));
  ASSERT_TRUE(m.align_axis(AxisIndex(1), 4, PadValue::Min));
  // Index 5 is the first position after the five old values of row 0.
  EXPECT_EQ(floats(m)[5], kNegInf);
  // Both 1 and 3 divide the length 3, so there is nothing to add and the values stay as they are.
  for (std::uint64_t a : {1u, 3u}) {
    Tensor s = tensor_of<float>(unlabeled({3}), ElementType::float32(), {1, 2, 3});
    ASSERT_TRUE(s.align_axis(AxisIndex(0), a, PadValue::Zero));
    EXPECT_EQ(floats(s), (std::vector<float>{1, 2, 3}));
  }
  Tensor s = tensor_of<float>(unlabeled({3}), ElementType::float32(), {1, 2, 3});
  // An alignment larger than the axis brings it to one full multiple, 3 to 16.
  ASSERT_TRUE(s.align_axis(AxisIndex(0), 16, PadValue::Zero));
  EXPECT_EQ(s.shape().index(0), 16u);

  // (2, 7, 3) to (2, 4, 5): axis 1 keeps its first four, axis 2 gains two
  // zero points (the first of a per-axis quantisation).
  std::vector<std::int8_t> data(42);
  // The values run from 10 to 51 and so stay clear of both zero points, 1 and 2. A fill cannot be
  // mistaken for data.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::int8_t>(i + 10);
  const ElementType per_axis =
      quantized(ElementKind::Int8,
                {QuantizationParameter::from_zero_point_and_scale<std::int8_t>(1, 0.5).value(),
                 QuantizationParameter::from_zero_point_and_scale<std::int8_t>(2, 0.5).value()},
                {0});
  Tensor a = tensor_of<std::int8_t>(unlabeled({2, 7, 3}), per_axis, data);
  ASSERT_TRUE(a.align_axes(std::vector<std::uint64_t>{2, 4, 5}));
  std::vector<std::int8_t> want;
  // The source index uses the old sizes 7 and 3 because the loops run over the new ones. For (1,
  // 0, 0) it is (1 * 7 + 0) * 3 + 0 = 21, which holds 31; with the new size 4 in place of 7 it
  // would point into the cut part of the first block.
  for (std::size_t i = 0; i < 2; ++i)
    for (std::size_t j = 0; j < 4; ++j)
      for (std::size_t k = 0; k < 5; ++k) want.push_back(k < 3 ? data[(i * 7 + j) * 3 + k] : 1);
  EXPECT_EQ(int8s(a), want);
  EXPECT_EQ(dims(a.to_array<std::int8_t>().value()), (std::vector<std::size_t>{2, 4, 5}));

  // A lowered activation stores width 5 in rows of 8: a target of 8 fills
  // the stored size to 8.
  Tensor l = Tensor::zeros(lowered(5), ElementType::float32()).value();
  // A target equal to the present size is no request to round up: the width stays 5 even though
  // its rows are stored 8 wide.
  ASSERT_TRUE(l.align_axes(std::vector<std::uint64_t>{1, 1, 1, 2, 8, 5}));
  EXPECT_EQ(l.shape().index(5), 5u);
  ASSERT_TRUE(l.align_axes(std::vector<std::uint64_t>{1, 1, 1, 2, 8, 8}));
  EXPECT_EQ(l.shape().index(5), 8u);
  EXPECT_TRUE(l.validate());
}

// align_axes cuts its longer axes first; a failure after the cuts leaves
// them applied, the tensor holding the leading elements at the cut sizes.
TEST(TensorAlign, FailuresAfterTheCutsKeepThem) {
  // left is the shape that the failed call leaves behind, which differs from sizes in each case.
  struct Case {
    std::string name;
    std::vector<std::uint64_t> sizes;
    std::vector<std::uint64_t> targets;
    std::string text;
    std::vector<std::uint64_t> left;
  };
  // In the first case axis 0 is cut from 10 to 8. Axis 1 then has to grow from 0 to 4, but padding
  // cannot make an empty axis positive, and the message already shows the cut size 8. In the other
  // two cases the cut to 0 goes through, and the target 0 is refused after it, so the axis is left
  // at 0.
  const std::vector<Case> cases = {
      {"empty axis", {10, 0}, {8, 4}, "output shape ([8, 0]) should be positive", {8, 0}},
      {"target size 0", {2, 10}, {2, 0}, "the target size of axis 1 should be at least 1", {2, 0}},
      {"target size 0 on the first axis",
       {2, 3},
       {0, 3},
       "the target size of axis 0 should be at least 1",
       {0, 3}},
  };
  for (const auto& c : cases) {
    // The product is 0 for sizes 10 and 0, so that case starts from an empty data vector, as its
    // shape demands.
    std::uint64_t n = 1;
    for (auto s : c.sizes) n *= s;
    std::vector<float> data(n);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<float>(i);
    Tensor t = tensor_of<float>(unlabeled(c.sizes), ElementType::float32(), data);
    const auto r = t.align_axes(c.targets);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().message(), c.text) << c.name;
    EXPECT_EQ(t.shape(), unlabeled(c.left)) << c.name;
    // The buffer must have been cut together with the shape, so a tensor left by a failed call
    // still passes validation.
    EXPECT_TRUE(t.validate()) << c.name;
  }
}

// The masks here keep the axis length, unlike slice and pad. Data pushed out at the end is lost
// and not stored elsewhere.
TEST(TensorMask, OneAxisTableAndFills) {
  struct Case {
    std::uint64_t leading;
    std::uint64_t trailing;
    std::vector<float> out;
  };
  // A leading band moves the data and does not overwrite it. The first 4 - trailing values are
  // kept and placed from position leading on, and the rest is filled. For (1, 2) the values 1 and
  // 2 are kept and land in positions 1 and 2, giving 0, 1, 2, 0. For (1, 0) the 4 is pushed off
  // the end.
  const std::vector<Case> cases = {
      {0, 1, {1, 2, 3, 0}},
      {1, 0, {0, 1, 2, 3}},
      {1, 2, {0, 1, 2, 0}},
      {0, 4, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    Tensor t = tensor_of<float>(unlabeled({4}), ElementType::float32(), {1, 2, 3, 4});
    ASSERT_TRUE(t.mask(std::vector{AxisMask{AxisIndex(0), c.leading, c.trailing}}));
    EXPECT_EQ(floats(t), c.out);
  }
  // Uniform per-axis zero points fill with that zero point.
  const auto zp3 = QuantizationParameter::from_zero_point_and_scale<std::uint8_t>(3, 0.5).value();
  // Two parameters along axis 0 with the same zero point still give one fill value for the whole
  // tensor. Masking the last column then changes the second byte of each row.
  Tensor u =
      bytes_tensor(unlabeled({2, 2}), quantized(ElementKind::Uint8, {zp3, zp3}, {0}), {9, 9, 9, 9});
  ASSERT_TRUE(u.mask(std::vector{AxisMask{AxisIndex(1), 0, 1}}));
  EXPECT_EQ(bytes_of(u), (std::vector<std::uint8_t>{9, 3, 9, 3}));
  // Float16 fills with +0 whatever the slot held.
  Tensor h = bytes_tensor(unlabeled({2}), ElementType::float16(), {0x00, 0x80, 0x00, 0x7E});
  ASSERT_TRUE(h.mask(std::vector{AxisMask{AxisIndex(0), 0, 2}}));
  EXPECT_EQ(bytes_of(h), (std::vector<std::uint8_t>{0, 0, 0, 0}));
  // DoubleInt4 with zero point -1 fills 0xFF.
  Tensor d = bytes_tensor(
      unlabeled({2}), with_zero_point<npu_utils::di4>(ElementKind::DoubleInt4, -1), {0x12, 0x34});
  // 0x12 moves to the second slot and 0x34 drops off the end. The zero point -1 is 0xF in each
  // half of the fill byte.
  ASSERT_TRUE(d.mask(std::vector{AxisMask{AxisIndex(0), 1, 0}}));
  EXPECT_EQ(bytes_of(d), (std::vector<std::uint8_t>{0xFF, 0x12}));
  // The 4-bit kinds fill with their zero point saturated to -8..7 (both
  // halves of a DoubleInt4 byte).
  struct Clamped {
    ElementType type;
    std::int32_t zero_point;
    std::uint8_t fill;
  };
  // 12 saturates to 7 and -9 to -8. Int4Decoded stores these as 0x07 and, sign-extended, 0xF8,
  // while DoubleInt4 repeats the half byte as 0x77 and 0x88.
  const std::vector<Clamped> clamped = {
      {with_zero_point<npu_utils::i4>(ElementKind::Int4Decoded, 12), 12, 0x07},
      {with_zero_point<npu_utils::i4>(ElementKind::Int4Decoded, -9), -9, 0xF8},
      {with_zero_point<npu_utils::di4>(ElementKind::DoubleInt4, 9), 9, 0x77},
      {with_zero_point<npu_utils::di4>(ElementKind::DoubleInt4, -9), -9, 0x88},
  };
  for (const Clamped& c : clamped) {
    Tensor q = bytes_tensor(unlabeled({3}), c.type, {0x01, 0x02, 0x03});
    // The element type must still hold the zero point as given, 12 and not 7. Otherwise the
    // saturation would have taken place while the type was built, and the mask would not be
    // tested.
    ASSERT_EQ(q.element_type().zero_points().front(), c.zero_point);
    ASSERT_TRUE(q.mask(std::vector{AxisMask{AxisIndex(0), 1, 1}}));
    EXPECT_EQ(bytes_of(q), (std::vector<std::uint8_t>{c.fill, 0x01, 0x02})) << c.zero_point;
  }
}

TEST(TensorMask, AlignedExtentOfALoweredActivation) {
  // Width 3 aligned to 8: (0, 2) on the last axis fills aligned slots 6 and
  // 7 of every row and keeps 0 to 5, alignment slots included.
  Tensor t = Tensor::zeros(lowered(3), ElementType::float32()).value();
  {
    // Unlike view_mut, this view also visits the alignment slots, so each row of 8 gets eight
    // different numbers.
    auto v = t.aligned_view_mut<float>().value();
    // Starts at 1 so that no slot holds the fill value 0 before the mask is applied.
    float k = 1;
    for (float& x : v) x = k++;
  }
  const std::vector<float> before = values_of(t.to_aligned_array<float>().value());
  ASSERT_TRUE(t.mask(std::vector{AxisMask{AxisIndex(5), 0, 2}}));
  const std::vector<float> after = values_of(t.to_aligned_array<float>().value());
  ASSERT_EQ(after.size(), before.size());
  // i % 8 is the slot within its stored row. Index 13 is slot 5 and keeps its 14, while index 14
  // is slot 6 and becomes 0.
  for (std::size_t i = 0; i < after.size(); ++i)
    EXPECT_EQ(after[i], i % 8 >= 6 ? 0.0f : before[i]) << i;
  // No entries: the buffer is cut to exactly the aligned extent.
  Tensor longer = Tensor::zeros(lowered(3), ElementType::float32()).value();
  // Replaces the buffer alone, so the shape still describes 128 slots while the buffer has 133
  // floats. The mask has to bring 532 bytes down to 512.
  longer.buffer_mut() = Buffer::from_vec(std::vector<float>(2 * 8 * 8 + 5, 1.0f));
  ASSERT_TRUE(longer.mask({}));
  EXPECT_EQ(longer.buffer().len(), 2u * 8 * 8 * 4);
}

TEST(TensorReshape, SizesAndBufferShapeForms) {
  Tensor t = tensor_of<float>(unlabeled({6}), ElementType::float32(), {1, 2, 3, 4, 5, 6});
  // Kept to show that going from (6) to (2, 3) and on to (3, 2) changes the shape and moves no
  // byte.
  const std::vector<std::uint8_t> bytes = bytes_of(t);
  ASSERT_TRUE(t.reshape(std::vector<std::uint64_t>{2, 3}));
  ASSERT_TRUE(t.reshape(std::vector<std::uint64_t>{3, 2}));
  EXPECT_EQ(t.shape(), unlabeled({3, 2}));
  EXPECT_EQ(bytes_of(t), bytes);
  // Four elements cannot hold six. The message names the shape from the last reshape that worked,
  // and the check after it shows that this shape is still in place.
  EXPECT_EQ(t.reshape(std::vector<std::uint64_t>{4}).error().message(),
            "invalid new shape([4]) for [3, 2]");
  EXPECT_EQ(t.shape(), unlabeled({3, 2}));
}

// One table of failures: each error text, and the tensor exactly as before.
TEST(TensorEdits, FailuresLeaveTheTensorUnchanged) {
  // edit receives a copy of tensor, so the tensor in the table remains the reference for the
  // comparison afterwards.
  struct Case {
    std::string name;
    Tensor tensor;
    std::function<npu_utils::Result<void>(Tensor&)> edit;
    std::string text;
  };
  // The failures depend on the sizes, so one value serves for each element. A size of 0 makes the
  // product 0 and the data empty.
  auto f32 = [](std::vector<std::uint64_t> sizes) {
    std::uint64_t n = 1;
    for (auto s : sizes) n *= s;
    return tensor_of<float>(unlabeled(std::move(sizes)), ElementType::float32(),
                            std::vector<float>(n, 1.5f));
  };
  const auto zp3 = QuantizationParameter::from_zero_point_and_scale<std::uint8_t>(3, 0.5).value();
  const auto zp4 = QuantizationParameter::from_zero_point_and_scale<std::uint8_t>(4, 0.5).value();
  ElementType zp300 = with_zero_point<std::uint8_t>(ElementKind::Uint8, 3);
  // set_zero_point accepts 300 although no uint8 can hold it. The range error therefore has to
  // come from the pad, when it needs the zero point as a fill byte.
  ASSERT_TRUE(zp300.set_zero_point(300));
  // Slice errors come from the positions reached: 1 by step 2 gives 1, 3, 5 on an axis of 5, and 1
  // by step -1 gives 1, 0, -1. The crop leaves 2 - 2 - 1 = -1, and the mask bands need 3 + 2 = 5
  // of 4 positions. Some checks do not depend on the requests: a Bool tensor is refused before its
  // step 0 is noticed, and unequal zero points fail a mask even with no entries.
  const std::vector<Case> cases = {
      {"size past the axis", f32({4}),
       [](Tensor& t) { return t.slice(std::vector{cut(0, 2, 0), cut(0, 5, 0)}); },
       "sliced size must be smaller or equal to original size"},
      {"kept positions leave the axis", f32({5}),
       [](Tensor& t) { return t.slice(std::vector{cut(1, 3, 0, 2)}); },
       "slice of 3 positions from 1 by step 2 leaves an axis of 5 positions"},
      {"negative step below 0", f32({5}),
       [](Tensor& t) { return t.slice(std::vector{cut(1, 3, 0, -1)}); },
       "slice of 3 positions from 1 by step -1 leaves an axis of 5 positions"},
      {"step 0", f32({5}), [](Tensor& t) { return t.slice(std::vector{cut(1, 2, 0, 0)}); },
       "assertion failed: step != 0"},
      {"step 0, then a size past the axis", f32({5}),
       [](Tensor& t) { return t.slice(std::vector{cut(1, 2, 0, 0), cut(0, 6, 0)}); },
       "sliced size must be smaller or equal to original size"},
      {"step 0 on a Bool tensor", bytes_tensor(unlabeled({2}), ElementType::boolean(), {1, 0}),
       [](Tensor& t) { return t.slice(std::vector{cut(0, 1, 0, 0)}); }, "not implemented"},
      {"slice axis past the rank", f32({5}),
       [](Tensor& t) { return t.slice(std::vector{cut(0, 1, 1)}); },
       "index out of bounds: the len is 1 but the index is 1"},
      {"slice of a Bool tensor", bytes_tensor(unlabeled({2}), ElementType::boolean(), {1, 0}),
       [](Tensor& t) { return t.slice(std::vector{cut(0, 1, 0)}); }, "not implemented"},
      {"slice of an undetermined shape",
       Tensor::without_buffer(DynamicShape::undetermined(2), ElementType::float32()),
       [](Tensor& t) { return t.slice({}); }, "Undetermined DynamicShape does not have sizes."},
      {"reshape of an undetermined shape",
       Tensor::without_buffer(DynamicShape::undetermined(2), ElementType::float32()),
       [](Tensor& t) { return t.reshape(std::vector<std::uint64_t>{1}); },
       "Undetermined DynamicShape does not have sizes."},
      {"reshape to an undetermined shape", f32({2}),
       [](Tensor& t) { return t.reshape(TensorShape(DynamicShape::undetermined(1))); },
       "Undetermined DynamicShape does not have sizes."},
      {"pad to an empty axis", f32({0, 3}),
       [](Tensor& t) { return t.pad(std::vector{pad_of(1, 1, 1)}, PadValue::Zero); },
       "output shape ([0, 5]) should be positive"},
      {"crop below one position", f32({2, 2}),
       [](Tensor& t) { return t.pad(std::vector{pad_of(1, -2, -1)}, PadValue::Zero); },
       "output shape ([2, -1]) should be positive"},
      {"pad axis past the rank", f32({2, 2, 2}),
       [](Tensor& t) { return t.pad(std::vector{pad_of(3, 1, 1)}, PadValue::Zero); },
       "index out of bounds: the len is 3 but the index is 3"},
      {"pad amounts that overflow", f32({2}),
       [](Tensor& t) {
         // The amount itself fits in 64 bits, but adding the length 2 does not. Signed overflow is
         // undefined in C++, so the sum must be refused before it is used.
         return t.pad(std::vector{pad_of(0, std::numeric_limits<std::int64_t>::max(), 0)},
                      PadValue::Zero);
       },
       "the padding (9223372036854775807, 0) of axis 0 overflows its length 2"},
      {"pad's direct path validates the record",
       bytes_tensor(unlabeled({2}), quantized(ElementKind::Uint8, {zp3, zp4}, {}), {1, 2}),
       [](Tensor& t) { return t.pad(std::vector{pad_of(0, 1, 1)}, PadValue::Min); },
       "per-tensor quantization(u8\n(axes: [], <(m:-1.5, M:126) x 2>)\n(s: 0.5, o: 3) x 2) should "
       "have a single parameter"},
      {"zero point outside the host type", bytes_tensor(unlabeled({2}), zp300, {1, 2}),
       [](Tensor& t) { return t.pad(std::vector{pad_of(0, 1, 1)}, PadValue::Zero); },
       "zero point(300) out of the range of u8"},
      {"pad a Bool tensor", bytes_tensor(unlabeled({2}), ElementType::boolean(), {1, 0}),
       [](Tensor& t) { return t.pad(std::vector{pad_of(0, 1, 1)}, PadValue::Zero); },
       "not implemented"},
      {"alignment 0", f32({3}),
       [](Tensor& t) { return t.align_axis(AxisIndex(0), 0, PadValue::Zero); },
       "alignment should be at least 1"},
      {"align an empty axis", f32({0}),
       [](Tensor& t) { return t.align_axis(AxisIndex(0), 4, PadValue::Zero); },
       "output shape ([0]) should be positive"},
      {"too few target sizes", f32({2, 2, 2}),
       [](Tensor& t) { return t.align_axes(std::vector<std::uint64_t>{2, 2}); },
       "number of dimensions should be 3."},
      {"align_axes of a Bool tensor", bytes_tensor(unlabeled({2}), ElementType::boolean(), {1, 0}),
       [](Tensor& t) { return t.align_axes(std::vector<std::uint64_t>{2}); }, "not implemented"},
      {"mask bands past the axis", f32({4}),
       [](Tensor& t) { return t.mask(std::vector{AxisMask{AxisIndex(0), 3, 2}}); },
       "the masking [(3, 2)] should not exceed shape [4]"},
      {"mask axis past the rank", f32({4}),
       [](Tensor& t) { return t.mask(std::vector{AxisMask{AxisIndex(1), 0, 0}}); },
       "index out of bounds: the len is 1 but the index is 1"},
      {"mask with unequal zero points",
       bytes_tensor(unlabeled({2}), quantized(ElementKind::Uint8, {zp3, zp4}, {0}), {1, 2}),
       [](Tensor& t) { return t.mask({}); }, "all the zero-points should be the same"},
      {"mask a Bool tensor", bytes_tensor(unlabeled({2}), ElementType::boolean(), {1, 0}),
       [](Tensor& t) { return t.mask({}); }, "not implemented"},
      {"mask a buffer shape with padding slots",
       Tensor::zeros(
           BufferShape({AxisTagSize{AxisTag::label("p"), 3}}, {AxisTagSize{AxisTag::label("s"), 2}},
                       {AxisTagSize{AxisTag::label("t"), 3}}, 4),
           ElementType::float32())
           .value(),
       [](Tensor& t) { return t.mask({}); },
       "Invalid buffer length(72 B) != (128 B) for partitioning_shape: [p=3], in_slice_shape: "
       "[s=2], tail_shape: [t=3], tail_shape_alignment: 4 of f32"},
  };
  for (const auto& c : cases) {
    Tensor t = c.tensor;
    const auto r = c.edit(t);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().message(), c.text) << c.name;
    EXPECT_TRUE(t == c.tensor) << c.name;
    // Compares the bytes as well as the tensors, so the result does not rest on what operator==
    // takes into account.
    EXPECT_EQ(bytes_of(t), bytes_of(c.tensor)) << c.name;
  }
  // A packed Int4 tensor has no aligned view to mask.
  Tensor packed = bytes_tensor(unlabeled({2}), unit_range(ElementKind::Int4), {0x21});
  const Tensor before = packed;
  // Compares the start of the message, which is enough to show that the call failed on the element
  // type.
  EXPECT_TRUE(packed.mask({}).error().message().starts_with("Invalid type reference of"));
  EXPECT_TRUE(packed == before);
}

// Slicing a tensor gives what strided slicing of its array gives.
TEST(TensorSlice, AgreesWithStridedSliceOfTheArray) {
  std::vector<std::int16_t> data(2 * 3 * 4 * 5);
  // The values run from -300 to 533, so they fit int16 and no two are equal. A wrongly picked
  // element cannot match by chance.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::int16_t>(i * 7 - 300);
  const ElementType i16 = with_zero_point<std::int16_t>(ElementKind::Int16, 0);
  const Tensor base = tensor_of<std::int16_t>(unlabeled({2, 3, 4, 5}), i16, data);
  Tensor t = base;
  ASSERT_TRUE(
      t.slice(std::vector{cut(1, 1, 0), cut(2, 2, 1, -2), cut(0, 2, 2, 3), cut(4, 5, 3, -1)}));
  // The same cuts written as begin, end and step, where a negative step starts from the last
  // position of the range. The cut from 2 by step -2 with two positions is the range 0 to 3 walked
  // as 2, 0, and the cut from 4 by step -1 is 0 to 5 walked backwards.
  const std::vector<nd::SliceRange> ranges = {{1, 2, 1}, {0, 3, -2}, {0, 4, 3}, {0, 5, -1}};
  const auto array = base.to_array<std::int16_t>().value();
  EXPECT_EQ(t.to_array<std::int16_t>().value(),
            nd::strided_slice(array.view(), std::span<const nd::SliceRange>(ranges)));
}

// The read-only slice gives the bytes slice() leaves (the in-place edit is
// the reference), its errors, and leaves the tensor as it was: compact,
// aligned, column-major, packed Int4 and quantised tensors.
TEST(TensorSlice, SlicedDataIsWhatSliceLeaves) {
  struct Case {
    std::string name;
    Tensor tensor;
    std::vector<AxisSlice> cuts;
  };
  std::vector<float> sixteen(16);
  for (std::size_t i = 0; i < sixteen.size(); ++i) sixteen[i] = static_cast<float>(i) - 3.5f;
  Tensor aligned = Tensor::zeros(lowered(3), ElementType::float32()).value();
  {
    auto v = aligned.view_mut<float>().value();
    float k = 0;
    for (float& x : v) x = k++;
  }
  const TensorShape columns = StridedShape(
      {AxisTagSizeStride{AxisTag::none(), 2, 1}, AxisTagSizeStride{AxisTag::none(), 3, 2}});
  // Each layout reaches the result differently: whole values in row-major order, rows with
  // alignment slots, a column-major buffer and half bytes. The empty request list must give the
  // full data.
  const std::vector<Case> cases = {
      {"compact",
       tensor_of<float>(unlabeled({4, 4}), ElementType::float32(), sixteen),
       {cut(1, 2, 0), cut(0, 2, 1, 2)}},
      {"no requests", tensor_of<float>(unlabeled({2, 8}), ElementType::float32(), sixteen), {}},
      {"aligned", aligned, {cut(1, 2, 5)}},
      {"column-major",
       tensor_of<float>(columns, ElementType::float32(), {0, 3, 1, 4, 2, 5}),
       {cut(1, 2, 1)}},
      {"packed Int4",
       bytes_tensor(unlabeled({4}), unit_range(ElementKind::Int4), {0x21, 0xF7}),
       {cut(3, 3, 0, -1)}},
      {"quantised u8",
       bytes_tensor(unlabeled({2, 3}), with_zero_point<std::uint8_t>(ElementKind::Uint8, 3),
                    {1, 2, 3, 4, 5, 6}),
       {cut(2, 2, 1, -1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Tensor before = c.tensor;
    Tensor edited = c.tensor;
    // The edit runs on a copy, since sliced_data needs the uncut tensor in the next step.
    ASSERT_TRUE(edited.slice(c.cuts));
    const auto data = sliced_data(c.tensor, c.cuts);
    ASSERT_TRUE(data) << data.error().to_string();
    // std::ranges::equal also compares lengths, so data without the alignment slots would fail the
    // aligned case even if its elements were right.
    EXPECT_TRUE(std::ranges::equal(data->as_slice(), edited.buffer().as_slice()));
    EXPECT_TRUE(c.tensor == before);
  }
  const Tensor five =
      tensor_of<float>(unlabeled({5}), ElementType::float32(), std::vector<float>(5, 1.5f));
  const Tensor before = five;
  EXPECT_EQ(sliced_data(five, std::vector{cut(1, 3, 0, 2)}).error().message(),
            "slice of 3 positions from 1 by step 2 leaves an axis of 5 positions");
  EXPECT_EQ(sliced_data(five, std::vector{cut(0, 1, 1)}).error().message(),
            "index out of bounds: the len is 1 but the index is 1");
  // The type is refused here just as it is in slice(), even though the cut itself would fit.
  EXPECT_EQ(sliced_data(bytes_tensor(unlabeled({2}), ElementType::boolean(), {1, 0}),
                        std::vector{cut(0, 1, 0)})
                .error()
                .message(),
            "not implemented");
  EXPECT_TRUE(five == before);
}

}  // namespace
}  // namespace npu_ir_common

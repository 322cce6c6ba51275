// Whole-tensor moves: permutation, region copies, re-layout, repetition and
// grouped expansion; one table checks what every move does with Bool,
// packed Int4, shared storage and failures.
#include <gtest/gtest.h>

#include <functional>

#include "npu-ir-common/src/tensor.h"
#include "npu-ir-common/tests/tensor/tensor_support.h"
#include "npu-utils/src/ndarray/map_zip.h"

namespace npu_ir_common {
namespace {

namespace nd = npu_utils::nd;
using namespace testing;

// Takes the values in row-major order, so for sizes {2, 3} the value of (i, j) stands at index 3 *
// i + j.
Tensor f32s(std::vector<std::uint64_t> sizes, std::vector<float> values) {
  return tensor_of<float>(unlabeled(std::move(sizes)), ElementType::float32(), values);
}

// Starts without a buffer and lets assign_array do the packing, so the tests need not spell out
// nibbles. Two values share a byte with the earlier one in the low nibble. The number of values
// must equal the product of the sizes, or unwrapping the array fails.
Tensor packed_int4(std::vector<std::uint64_t> sizes, std::vector<int> values) {
  Tensor t = Tensor::without_buffer(unlabeled(sizes), ElementType::int4_from_scale(0, 1.0).value());
  std::vector<i4> v;
  for (int x : values) v.push_back(i4::saturating_from_i32(x));
  // The sizes are still intact here because they were passed to unlabeled as a copy, not moved.
  const std::vector<std::size_t> dims(sizes.begin(), sizes.end());
  // EXPECT is needed because a fatal ASSERT returns without a value, which does not compile in a
  // function returning a Tensor.
  EXPECT_TRUE(t.assign_array(nd::Array<i4>::from_vec(dims, v).value()));
  return t;
}

TEST(TensorPermute, ReordersShapeDataAndQuantisationAxes) {
  // The six values are distinct, so an element landing in the wrong place changes the list
  // compared below.
  Tensor t = f32s({2, 3}, {1, 2, 3, 4, 5, 6});
  // Result (i, j) is source (j, i): the first row of the 3 x 2 result takes column 0 of the
  // source, 1 and 4.
  ASSERT_TRUE(t.permute({1, 0}));
  EXPECT_EQ(t.shape().sizes(), (std::vector<std::uint64_t>{3, 2}));
  EXPECT_EQ(floats(t), (std::vector<float>{1, 4, 2, 5, 3, 6}));
  // On two axes a swap is the same transposition again, so it must bring back the original order.
  ASSERT_TRUE(t.swap_axes(0, 1));
  EXPECT_EQ(floats(t), (std::vector<float>{1, 2, 3, 4, 5, 6}));

  // (k, i, j) of the result is (i, j, k) of the source, and the inverse
  // permutation restores the bytes.
  std::vector<float> v(24);
  // Each value is its own row-major index, so source (1, 2, 3) holds 1 * 12 + 2 * 4 + 3 = 23.
  for (std::size_t k = 0; k < v.size(); ++k) v[k] = static_cast<float>(k);
  Tensor cube = f32s({2, 3, 4}, v);
  const Tensor before = cube;
  // Entry n of the permutation names the source axis that becomes result axis n, so sizes {2, 3,
  // 4} turn into {4, 2, 3}.
  ASSERT_TRUE(cube.permute({2, 0, 1}));
  EXPECT_EQ(cube.shape().sizes(), (std::vector<std::uint64_t>{4, 2, 3}));
  EXPECT_EQ(cube.view<float>().value().at({3, 1, 2}), before.view<float>().value().at({1, 2, 3}));
  // The inverse of {2, 0, 1}: result axis 0 takes axis 1, which holds the old axis 0, and so on,
  // giving {2, 3, 4} back.
  ASSERT_TRUE(cube.permute({1, 2, 0}));
  EXPECT_EQ(cube, before);

  Tensor packed = packed_int4({2, 3}, {1, 2, 3, 4, 5, 6});
  ASSERT_TRUE(packed.permute({1, 0}));
  // The transposed order is 1, 4, 2, 5, 3, 6. Packed low nibble first, the pair 1, 4 becomes 0x41,
  // so elements have to move by nibble and not by byte.
  EXPECT_EQ(bytes_of(packed), (std::vector<std::uint8_t>{0x41, 0x52, 0x63}));

  Tensor per_axis = tensor_of<std::int32_t>(
      unlabeled({2, 3}),
      ElementType::int32_per_axis_from_scales(std::vector<double>{1, 2, 3}, 1).value(),
      {1, 2, 3, 4, 5, 6});
  // The three scales belong to the axis of size 3. It moves from axis 1 to axis 0, and the
  // quantisation axes must follow or the scales would apply to the axis of size 2.
  ASSERT_TRUE(per_axis.permute({1, 0}));
  EXPECT_EQ(per_axis.element_type().quantization_info()->axes, (std::vector<std::uint8_t>{0}));
}

// A permutation must name each axis exactly once. The cases cover a list that is too long, a
// repeated axis, an axis out of range, and lists that are empty or too short.
TEST(TensorPermute, BadPermutationsAreErrors) {
  const Tensor t = f32s({2, 3}, {1, 2, 3, 4, 5, 6});
  const Tensor named = tensor_of<float>(LabeledShape::from_axis_size_map(AxisSizeMap::from_pairs(
                                            {{Axis::Batch, 2}, {Axis::Channel, 3}})),
                                        ElementType::float32(), {1, 2, 3, 4, 5, 6});
  struct Case {
    const Tensor* tensor;
    std::vector<std::uint64_t> permutation;
    const char* error;
  };
  // The permutation is checked against the data's axes before the shape is
  // permuted, so it is named whatever the shape kind and the list's length.
  for (const Case& c : std::vector<Case>{
           {&t, {0, 1, 2}, "permutation [0, 1, 2] does not list each of the 2 axes once"},
           {&t, {0, 0}, "permutation [0, 0] does not list each of the 2 axes once"},
           {&t, {1, 2}, "permutation [1, 2] does not list each of the 2 axes once"},
           {&t, {}, "permutation [] does not list each of the 2 axes once"},
           {&named, {0, 0}, "permutation [0, 0] does not list each of the 2 axes once"},
           {&named, {0}, "permutation [0] does not list each of the 2 axes once"},
       }) {
    // Each case works on its own copy, so the source stays available for checking that the refusal
    // changed nothing.
    Tensor u = *c.tensor;
    EXPECT_EQ(u.permute(c.permutation).error().message(), c.error);
    EXPECT_EQ(u, *c.tensor);
  }
  Tensor u = t;
  // swap_axes reports the two axes it was given, not a permutation derived from them.
  EXPECT_EQ(u.swap_axes(0, 2).error().message(), "cannot swap axes 0 and 2 of a shape of 2 axes");
  EXPECT_EQ(u, t);
  // A strided shape cannot be permuted even by the identity {0}. The invalid {1} still gets the
  // permutation message, which shows that the list is checked before the kind of shape.
  Tensor strided = Tensor::zeros(StridedShape({AxisTagSizeStride{AxisTag::none(), 2, 1}}),
                                 ElementType::float32())
                       .value();
  EXPECT_EQ(strided.permute({0}).error().message(), "not implemented");
  EXPECT_EQ(strided.permute({1}).error().message(),
            "permutation [1] does not list each of the 1 axes once");
  // The permutation is valid here, so the refusal comes from the Bool element type alone.
  Tensor flags = Tensor::zeros(unlabeled({2, 3}), ElementType::boolean()).value();
  EXPECT_EQ(flags.permute({1, 0}).error().message(), "not implemented");
}

TEST(TensorRegion, AssignAtWritesOnlyTheBox) {
  Tensor dst = Tensor::zeros(unlabeled({4, 6}), ElementType::float32()).value();
  // Taken before the write, this copy shows whether assign_at reaches storage held by another
  // tensor. It also serves as the all-zero destination of the failing cases.
  const Tensor clone = dst;
  const Tensor src = f32s({2, 3}, {1, 2, 3, 4, 5, 6});
  const std::vector<std::uint64_t> at{1, 2};
  // The box starts at (1, 2) and has sizes 2 x 3, so it covers rows 1 to 2 and columns 2 to 4. Its
  // corners receive the first and last source values.
  ASSERT_TRUE(dst.assign_at(at, src));
  auto v = dst.view<float>().value();
  EXPECT_EQ(v.at({1, 2}), 1);
  EXPECT_EQ(v.at({2, 4}), 6);
  // 21 is 1 + 2 + 3 + 4 + 5 + 6. With a destination that was zero before, a stray write outside
  // the box would raise the sum.
  EXPECT_EQ(nd::sum(v), 21);
  EXPECT_EQ(nd::sum(clone.view<float>().value()), 0);  // the clone keeps its storage

  const Tensor src3 = f32s({1, 2, 3}, {1, 2, 3, 4, 5, 6});
  const Tensor src1 = f32s({3}, {1, 2, 3});
  const Tensor decoded_src =
      bytes_tensor(unlabeled({2}), unit_range(ElementKind::Int4Decoded), {1, 2});
  const Tensor int8_like = Tensor::zeros(unlabeled({4, 6}), unit_range(ElementKind::Int8)).value();
  // The number of offsets is compared with the axes of the source, and the axes of the source with
  // those of the tensor. Where both counts agree, offset plus size must stay within each axis: 3 +
  // 2 exceeds 4 in the first case and 4 + 3 exceeds 6 in the second.
  struct Bad {
    std::vector<std::uint64_t> offsets;
    const Tensor* source;
    const char* error;
  };
  for (const Bad& b : std::vector<Bad>{
           {{3, 0}, &src, "the region at [3, 0] of sizes [2, 3] exceeds the sizes [4, 6]"},
           {{0, 4}, &src, "the region at [0, 4] of sizes [2, 3] exceeds the sizes [4, 6]"},
           {{0, 0, 0}, &src, "3 offsets given for a source of 2 axes"},
           {{0, 0, 0}, &src3, "a source of 3 axes cannot be copied into a tensor of 2 axes"},
           {{0}, &src1, "a source of 1 axes cannot be copied into a tensor of 2 axes"},
       }) {
    Tensor d = clone;
    EXPECT_EQ(d.assign_at(b.offsets, *b.source).error().message(), b.error);
    // Equal contents would not be enough: the storage must still be shared, so a refused copy may
    // not have detached the buffer first.
    EXPECT_TRUE(d.buffer().shares_storage_with(clone.buffer()));
  }
  // Int4Decoded keeps one value per byte and accepts an Int8 source. The bytes arrive unchanged,
  // even though 0xFB is read as -5.
  Tensor int8_dst = Tensor::zeros(unlabeled({2}), unit_range(ElementKind::Int4Decoded)).value();
  const Tensor int8_src = bytes_tensor(unlabeled({2}), unit_range(ElementKind::Int8), {5, 0xFB});
  ASSERT_TRUE(int8_dst.assign_at(std::vector<std::uint64_t>{0}, int8_src));
  EXPECT_EQ(bytes_of(int8_dst), (std::vector<std::uint8_t>{5, 0xFB}));
  // One value per byte both, but i4 is not the host type of Int8.
  Tensor int8_target = int8_like;
  EXPECT_EQ(int8_target.assign_at(std::vector<std::uint64_t>{0, 0}, decoded_src).error().message(),
            "Invalid type reference of `ziv_ide::types::i4` to tensor of type `Int8 { "
            "quantization_info: QuantizationInfo { quantization_parameters: "
            "[QuantizationParameter { min: -1.0, max: 1.0 }], axes: [] } }`");
  EXPECT_EQ(int8_target, int8_like);
  Tensor f32_dst = f32s({2}, {0, 0});
  // The message names the host type of the source, i8, and the element type of the destination, as
  // the destination is what has to accept the reference.
  EXPECT_EQ(f32_dst.assign_at(std::vector<std::uint64_t>{0}, int8_src).error().message(),
            "Invalid type reference of `i8` to tensor of type `Float32`");
}

// assign_buffer takes the shape the buffer is laid out in and writes the elements into the
// tensor's own shape, which stays as it is.
TEST(TensorRegion, AssignBufferFromAnotherLayout) {
  const Buffer six =
      Buffer::from_slice(std::span<const float>(std::vector<float>{1, 2, 3, 4, 5, 6}));
  // No buffer exists yet, so the assignment also has to supply the storage. The extra leading axis
  // of size 1 does not stand in the way.
  Tensor row = Tensor::without_buffer(unlabeled({1, 6}), ElementType::float32());
  ASSERT_TRUE(row.assign_buffer(unlabeled({6}), six));
  EXPECT_EQ(floats(row), (std::vector<float>{1, 2, 3, 4, 5, 6}));
  Tensor t = f32s({3, 2}, {0, 0, 0, 0, 0, 0});
  // Both shapes hold six elements, yet the call fails: an equal count does not allow {2, 3} to be
  // reinterpreted as {3, 2}.
  EXPECT_EQ(t.assign_buffer(unlabeled({2, 3}), six).error().message(),
            "data of sizes [2, 3] cannot be written into sizes [3, 2]");
  // Five elements against six is reported as a length mismatch, a different error from the one for
  // equal counts.
  EXPECT_EQ(t.assign_buffer(unlabeled({5}), six).error().message(),
            "Given shape's length should match with self's length");
  EXPECT_EQ(floats(t), (std::vector<float>(6, 0)));
  Tensor packed =
      Tensor::without_buffer(unlabeled({1, 3}), ElementType::int4_from_scale(0, 1.0).value());
  // The buffer holds one value per byte and is packed on the way in. 1 and -1 (nibble F) form
  // 0xF1, and 3 is left alone in the low nibble of 0x03 with a zero above it.
  ASSERT_TRUE(
      packed.assign_buffer(unlabeled({3}), Buffer::from_iter(std::vector<std::int8_t>{1, -1, 3})));
  EXPECT_EQ(bytes_of(packed), (std::vector<std::uint8_t>{0xF1, 0x03}));
}

TEST(TensorRepeat, ConcatenateAndExpandGroups) {
  Tensor t = f32s({2, 2}, {1, 2, 3, 4});
  // Repeating along axis 1 doubles each row in place, so 1, 2, 1, 2 comes before the second row.
  ASSERT_TRUE(t.concatenate(AxisIndex(1), 2));
  EXPECT_EQ(floats(t), (std::vector<float>{1, 2, 1, 2, 3, 4, 3, 4}));
  Tensor u = f32s({2, 2}, {1, 2, 3, 4});
  // Along axis 0 the whole block is repeated instead, so the source bytes simply follow each
  // other.
  ASSERT_TRUE(u.concatenate(AxisIndex(0), 2));
  EXPECT_EQ(floats(u), (std::vector<float>{1, 2, 3, 4, 1, 2, 3, 4}));

  // sA = 2, sB = 1, 2 groups: a 4 x 2 plane with the data on the diagonal.
  Tensor g = bytes_tensor(unlabeled({2, 1}), unit_range(ElementKind::Uint8), {7, 9});
  ASSERT_TRUE(g.expand_groups(AxisIndex(0), AxisIndex(1), 2));
  EXPECT_EQ(g.shape().sizes(), (std::vector<std::uint64_t>{4, 2}));
  // Result (i, j) with i equal to j takes source (i % 2, j % 1), so (0, 0) is 7 and (1, 1) is 9.
  // Everywhere else the fill is 128, the byte that stands for zero in this quantised type, not a
  // zero byte.
  EXPECT_EQ(bytes_of(g), (std::vector<std::uint8_t>{7, 128, 128, 9, 128, 128, 128, 128}));

  // A 2 x 2 source over 2 groups on both axes keeps (0,0), (1,1), (0,0),
  // (1,1) on the diagonal; equal axes repeat like concatenate.
  Tensor d = f32s({2, 2}, {1, 2, 3, 4});
  ASSERT_TRUE(d.expand_groups(AxisIndex(0), AxisIndex(1), 2));
  EXPECT_EQ(floats(d), (std::vector<float>{1, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1, 0, 0, 0, 0, 4}));
  Tensor same = f32s({2}, {5, 6});
  ASSERT_TRUE(same.expand_groups(AxisIndex(0), AxisIndex(0), 3));
  EXPECT_EQ(floats(same), (std::vector<float>{5, 6, 5, 6, 5, 6}));
  // Zero groups on two different axes succeed and give an empty buffer, whereas concatenate
  // refuses a count of 0.
  Tensor none = f32s({1, 1}, {5});
  ASSERT_TRUE(none.expand_groups(AxisIndex(0), AxisIndex(1), 0));
  EXPECT_EQ(none.buffer().len(), 0u);
}

// Refusals of the repetitions that come before any data moves.
TEST(TensorRepeat, RefusalsLeaveTheTensor) {
  // The scale is the same for each parameter, so two results differ only in their zero point.
  const auto zp = [](std::int32_t z) {
    return QuantizationParameter::from_zero_point_and_scale<std::uint8_t>(z, 0.5).value();
  };
  const Tensor plain = f32s({2, 2}, {1, 2, 3, 4});
  // Row 0 has zero point 3 and row 1 has zero point 4. The cells off the diagonal need one byte
  // for zero, and with these two there is no single answer.
  const Tensor two_zero_points =
      bytes_tensor(unlabeled({2, 1}), quantized(ElementKind::Uint8, {zp(3), zp(4)}, {0}), {7, 9});
  struct Case {
    const char* name;
    const Tensor* tensor;
    std::function<npu_utils::Result<void>(Tensor&)> repeat;
    const char* error;
  };
  for (const Case& c : std::vector<Case>{
           {"count 0", &plain, [](Tensor& t) { return t.concatenate(AxisIndex(1), 0); },
            "ShapeError/Unsupported: unsupported operation"},
           {"unequal zero points", &two_zero_points,
            [](Tensor& t) { return t.expand_groups(AxisIndex(0), AxisIndex(1), 2); },
            "all the zero-points should be the same"},
       }) {
    Tensor t = *c.tensor;
    // The result is kept because the repetition may run only once: the message and the state
    // afterwards must belong to the same call.
    const auto r = c.repeat(t);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.error) << c.name;
    EXPECT_EQ(t, *c.tensor) << c.name;
    // Sharing survives only if the refusal comes before the tensor gets a buffer of its own.
    EXPECT_TRUE(t.buffer().shares_storage_with(c.tensor->buffer())) << c.name;
  }
}

TEST(TensorRelayout, BufferShapes) {
  auto tag = [](const char* l, std::uint64_t n) { return AxisTagSize{AxisTag::label(l), n}; };
  // Two rows of three values with the tail aligned to 4 take eight slots, so the last slot of each
  // row is padding.
  const BufferShape source({tag("a", 2)}, {}, {tag("b", 3)}, 4);
  std::vector<float> v(8, 0);
  // Slots 3 and 7 are left at zero as padding. floats skips them and returns just the six values.
  v[0] = 1, v[1] = 2, v[2] = 3, v[4] = 4, v[5] = 5, v[6] = 6;
  Tensor t = tensor_of<float>(source, ElementType::float32(), v);
  const auto values = floats(t);
  EXPECT_EQ(values, (std::vector<float>{1, 2, 3, 4, 5, 6}));

  // Alignment 1 removes the padding: 2 * 3 floats of 4 bytes are 24 bytes. The values must not
  // change, only their positions.
  ASSERT_TRUE(t.set_tail_shape_alignment(1));
  EXPECT_EQ(t.buffer().len(), 24u);
  EXPECT_EQ(floats(t), values);
  // Moving axis a to another list is allowed because the sequence a, b stays the same. The tail is
  // padded from 3 to 8, so 2 * 8 * 4 = 64 bytes.
  ASSERT_TRUE(t.convert_to_buffer_shape(BufferShape({}, {tag("a", 2)}, {tag("b", 3)}, 8)));
  EXPECT_EQ(t.buffer().len(), 64u);
  EXPECT_EQ(floats(t), values);
  // Converting back restores a tail of 4 slots, 2 * 4 * 4 = 32 bytes, after two layouts with
  // different padding.
  ASSERT_TRUE(t.convert_to_buffer_shape(source));
  EXPECT_EQ(t.buffer().len(), 32u);
  EXPECT_EQ(floats(t), values);

  // One snapshot serves the three refusals that follow, so none of them may change shape or bytes.
  const Tensor keep = t;
  // The order b, a would need a transposition, which a change of layout does not perform.
  EXPECT_EQ(
      t.convert_to_buffer_shape(BufferShape({tag("b", 3)}, {}, {tag("a", 2)}, 1)).error().message(),
      "incompatible axis sequence: " + to_string(source) +
          " != " + to_string(BufferShape({tag("b", 3)}, {}, {tag("a", 2)}, 1)));
  EXPECT_EQ(
      t.convert_to_buffer_shape(BufferShape({tag("a", 2)}, {}, {tag("b", 3)}, 0)).error().message(),
      "tail shape alignment should not be zero");
  EXPECT_EQ(t.set_tail_shape_alignment(0).error().message(),
            "tail shape alignment should not be zero");
  EXPECT_EQ(t, keep);

  Tensor labeled = f32s({2}, {1, 2});
  EXPECT_EQ(labeled.convert_to_buffer_shape(source).error().message(), "unsupported shape([2])");
  // The shape checks come before the refusal of a zero alignment.
  EXPECT_EQ(labeled.convert_to_buffer_shape(BufferShape({tag("a", 2)}, {}, {tag("b", 3)}, 0))
                .error()
                .message(),
            "unsupported shape([2])");
  // Both the axis order and the alignment are bad here. The order must be the one reported.
  const BufferShape swapped_unaligned({tag("b", 3)}, {}, {tag("a", 2)}, 0);
  EXPECT_EQ(
      t.convert_to_buffer_shape(swapped_unaligned).error().message(),
      "incompatible axis sequence: " + to_string(source) + " != " + to_string(swapped_unaligned));
  EXPECT_EQ(labeled.set_tail_shape_alignment(2).error().message(),
            "tensor shape([2]) should be a buffer shape.");
}

// Every move: Bool is refused, packed Int4 keeps its values and stays
// packed, copies sharing the storage keep their bytes, and a failure leaves
// the tensor as it was.
TEST(TensorMoves, CommonBehaviour) {
  using Move = std::function<npu_utils::Result<void>(Tensor&)>;
  // The moves share one signature, so a single loop can check them. ok must succeed on a packed
  // (2, 3) tensor, and failing must be refused for its arguments on the same tensor.
  struct Row {
    const char* name;
    Move ok;
    std::vector<int> packed_after;  // the packed (2, 3) tensor 1..6 afterwards
    Move failing;
  };
  const std::vector<std::uint64_t> origin{0, 0};
  const Tensor small_src = packed_int4({1, 1}, {-3});
  const std::vector<Row> rows = {
      {"permute",
       [](Tensor& t) { return t.permute({1, 0}); },
       {1, 4, 2, 5, 3, 6},
       [](Tensor& t) { return t.permute({1, 1}); }},
      {"swap_axes",
       [](Tensor& t) { return t.swap_axes(1, 0); },
       {1, 4, 2, 5, 3, 6},
       [](Tensor& t) { return t.swap_axes(0, 9); }},
      {"concatenate",
       [](Tensor& t) { return t.concatenate(AxisIndex(0), 2); },
       {1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6},
       [](Tensor& t) { return t.concatenate(AxisIndex(2), 2); }},
      {"expand_groups",
       [](Tensor& t) { return t.expand_groups(AxisIndex(1), AxisIndex(1), 1); },
       {1, 2, 3, 4, 5, 6},
       [](Tensor& t) { return t.expand_groups(AxisIndex(0), AxisIndex(2), 1); }},
      {"assign_buffer",
       [](Tensor& t) {
         // The buffer holds unpacked bytes although the target is packed, so this move has to
         // encode them as well as copy.
         return t.assign_buffer(unlabeled({2, 3}),
                                Buffer::from_iter(std::vector<std::int8_t>{1, 2, 3, 4, 5, 6}));
       },
       {1, 2, 3, 4, 5, 6},
       [](Tensor& t) {
         // Four elements cannot fill a tensor of six, so this fails whatever the layout.
         return t.assign_buffer(unlabeled({4}),
                                Buffer::from_iter(std::vector<std::int8_t>{1, 2, 3, 4}));
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Tensor flags = bytes_tensor(unlabeled({2, 3}), ElementType::boolean(), {1, 0, 1, 0, 1, 0});
    const Tensor flags_before = flags;
    // The arguments are the ones that succeed for Int4 below, so only the element type can cause
    // the refusal.
    EXPECT_EQ(r.ok(flags).error().message(), "not implemented");
    EXPECT_EQ(flags, flags_before);

    Tensor packed = packed_int4({2, 3}, {1, 2, 3, 4, 5, 6});
    // This copy shares its storage with the tensor about to be moved. A move that wrote in place
    // would corrupt it.
    const Tensor copy = packed;
    ASSERT_TRUE(r.ok(packed));
    EXPECT_EQ(packed.element_type().kind(), ElementKind::Int4);
    // Reading through to_array compares values and not bytes. The kind is checked separately
    // because unpacked values would compare equal too.
    EXPECT_EQ(ints(packed.to_array<i4>().value()), r.packed_after);
    EXPECT_EQ(ints(copy.to_array<i4>().value()), (std::vector<int>{1, 2, 3, 4, 5, 6}));

    // Starts from the untouched copy because packed may by now have another shape.
    Tensor failing = copy;
    EXPECT_FALSE(r.failing(failing));
    EXPECT_EQ(failing, copy);
    EXPECT_TRUE(failing.buffer().shares_storage_with(copy.buffer()));
  }
}

// Moves copy elements whole whatever their type: every kind of each width
// keeps each element's bytes together and in order (an element is e + 1 in
// each of its bytes' low half and its byte number in the high half, so a
// byte taken from the wrong element or a split element shows).
TEST(TensorMoves, EveryKindMovesWholeElements) {
  // The width is the number of bytes per element and decides how many bytes are generated and
  // expected for each one.
  struct Kind {
    ElementType type;  // quantised ones with zero point 0
    std::size_t width;
  };
  // A zero point of 0 matters for the moves that fill: a quantised zero is then made of zero
  // bytes, as in the float types, and one expected pattern fits all kinds.
  const std::vector<Kind> kinds = {
      {ElementType::uint8_from_scale(0, 1.0).value(), 1},
      {ElementType::int8_from_scale(0, 1.0).value(), 1},
      {ElementType::int4_decoded_from_scale(0, 1.0).value(), 1},
      {ElementType::double_int4_from_scale(0, 1.0).value(), 1},
      {ElementType::float8e4m3(), 1},
      {ElementType::float8e5m2(), 1},
      {ElementType::bfloat16(), 2},
      {quantized(ElementKind::Int16, {QuantizationParameter{-32768.0, 32767.0}}), 2},
      {ElementType::float16(), 2},
      {ElementType::float32(), 4},
      {ElementType::int32_unit_scale(), 4},
      {ElementType::int64(), 8},
      {ElementType::float64(), 8}};
  using Move = std::function<npu_utils::Result<void>(Tensor&)>;
  // after lists element numbers and not bytes, so one row serves each width. It is expanded to
  // bytes per kind in the loop below.
  struct Row {
    const char* name;
    Move move;
    std::vector<int> after;  // element numbers of the (2, 3) tensor 0..5; -1 is a zero fill
  };
  const std::vector<Row> rows = {
      {"permute", [](Tensor& t) { return t.permute({1, 0}); }, {0, 3, 1, 4, 2, 5}},
      {"concatenate",
       [](Tensor& t) { return t.concatenate(AxisIndex(0), 2); },
       {0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5}},
      {"expand_groups",
       [](Tensor& t) { return t.expand_groups(AxisIndex(0), AxisIndex(1), 2); },
       // (4, 6): the data where the two indices are equal, at (i % 2, j % 3).
       {0,  -1, -1, -1, -1, -1, -1, 4,  -1, -1, -1, -1,
        -1, -1, 2,  -1, -1, -1, -1, -1, -1, 3,  -1, -1}},
      {"slice",
       [](Tensor& t) { return t.slice(std::vector{AxisSlice{1, 2, AxisIndex(1)}}); },
       {1, 2, 4, 5}},
      {"pad",
       [](Tensor& t) {
         // One column is added in front and one is dropped at the end, so the width stays 1 + 3 -
         // 1 = 3 and elements 2 and 5 disappear.
         return t.pad(std::vector{PadRequest{1, AxisIndex(1), -1}}, PadValue::Zero);
       },
       {-1, 0, 1, -1, 3, 4}},
      {"mask",
       [](Tensor& t) { return t.mask(std::vector{AxisMask{AxisIndex(1), 1, 0}}); },
       {-1, 0, 1, -1, 3, 4}},
      {"assign_at",
       [](Tensor& t) -> npu_utils::Result<void> {
         // The destination is built from t so that it has the same element type: doubled to (2,
         // 6), cleared, then given t at column 2. t is replaced only at the end because it is the
         // source of the copy.
         Tensor wide = t;
         TRY(wide.concatenate(AxisIndex(1), 2));
         TRY(wide.fill_zero());
         TRY(wide.assign_at(std::vector<std::uint64_t>{0, 2}, t));
         t = wide;
         return {};
       },
       {-1, -1, 0, 1, 2, -1, -1, -1, 3, 4, 5, -1}},
  };
  for (const Kind& k : kinds) {
    std::vector<std::uint8_t> bytes;
    auto element = [&](int e, std::vector<std::uint8_t>& out) {
      for (std::size_t b = 0; b < k.width; ++b) {
        // Element 2 of a 4-byte kind becomes 0x03, 0x13, 0x23, 0x33. Widths up to 8 and numbers up
        // to 6 each fit their half of the byte. A negative number gives zero bytes over the full
        // width.
        out.push_back(e < 0 ? 0 : static_cast<std::uint8_t>((b << 4) | (e + 1)));
      }
    };
    for (int e = 0; e < 6; ++e) element(e, bytes);
    for (const Row& r : rows) {
      SCOPED_TRACE(::testing::Message() << r.name << " of " << element_kind_name(k.type.kind()));
      // Each move gets a fresh tensor, since the previous one may have changed shape and contents.
      Tensor t = bytes_tensor(unlabeled({2, 3}), k.type, bytes);
      const ElementKind kind = k.type.kind();
      if (kind == ElementKind::Float8e4m3 || kind == ElementKind::Float8e5m2) {
        // The string_view makes this a comparison of text; comparing the const char pointers would
        // compare addresses. The other moves still run for these two kinds.
        if (std::string_view(r.name) == "assign_at") continue;  // fill_zero refuses them
      }
      // The streamed message is evaluated only when the assertion fails, so a successful move runs
      // once.
      ASSERT_TRUE(r.move(t)) << r.move(t).error().to_string();
      std::vector<std::uint8_t> expected;
      for (int e : r.after) element(e, expected);
      EXPECT_EQ(bytes_of(t), expected);
    }
  }
}

}  // namespace
}  // namespace npu_ir_common

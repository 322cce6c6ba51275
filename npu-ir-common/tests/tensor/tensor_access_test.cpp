// Typed views, owned copies and array assignment of tensors: the element
// type check, the two layouts, packed 4-bit data, copy-on-write and the
// all-or-nothing assignment.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "npu-ir-common/src/tensor.h"
#include "npu-ir-common/tests/tensor/tensor_support.h"
#include "npu-utils/src/ndarray/map_zip.h"

namespace npu_ir_common {
namespace {

namespace nd = npu_utils::nd;
using namespace testing;

TensorShape labeled(std::initializer_list<AxisSizeMap::Entry> entries) {
  return LabeledShape::from_axis_size_map(AxisSizeMap::from_pairs(entries));
}

// Copies the strides into a vector so that they can be compared and printed by gtest. They count
// elements, not bytes: a float axis next to its neighbour has stride 1, not 4.
template <typename T>
std::vector<std::ptrdiff_t> strides(const T& v) {
  return {v.strides().begin(), v.strides().end()};
}

TEST(TensorView, ElementTypeCheckNamesBothTypes) {
  Tensor f32 = tensor_of<float>(unlabeled({2}), ElementType::float32(), {1, 2});
  EXPECT_EQ(f32.view<std::int32_t>().error().message(),
            "Invalid type reference of `i32` to tensor of type `Float32`");
  Tensor u8 = bytes_tensor(unlabeled({1}), unit_range(ElementKind::Uint8), {1});
  EXPECT_EQ(u8.view<std::int8_t>().error().message(),
            "Invalid type reference of `i8` to tensor of type `Uint8 { quantization_info: "
            "QuantizationInfo { quantization_parameters: [QuantizationParameter { min: -1.0, "
            "max: 1.0 }], axes: [] } }`");
  // The two elements share the byte 0x21, so neither has an address of its own. A view is
  // therefore refused even for i4, and the aligned view is refused for int8 as well; reading goes
  // through the unpacking copies instead.
  Tensor packed = bytes_tensor(unlabeled({2}), unit_range(ElementKind::Int4), {0x21});
  EXPECT_TRUE(packed.view<i4>().error().message().starts_with(
      "Invalid type reference of `ziv_ide::types::i4` to tensor of type `Int4"));
  EXPECT_FALSE(packed.aligned_view<std::int8_t>());
  Tensor flags = bytes_tensor(unlabeled({1}), ElementType::boolean(), {1});
  EXPECT_EQ(flags.view<std::uint8_t>().error().message(),
            "Invalid type reference of `u8` to tensor of type `Bool`");
  EXPECT_EQ(f32.view<bool8>().error().message(),
            "Invalid type reference of `bool` to tensor of type `Float32`");
}

TEST(TensorView, DecodedInt4ReadsAsI4AndI8Alike) {
  // Decoded data keeps one value per byte, sign-extended: 0xFF is -1 and 0xF8 is -8. That is why
  // it can be viewed in place, unlike the packed kind.
  Tensor t = bytes_tensor(unlabeled({3}), unit_range(ElementKind::Int4Decoded), {0xFF, 7, 0xF8});
  auto a = t.view<i4>().value();
  auto b = t.view<std::int8_t>().value();
  // Equal start addresses show that both element types look at the same storage, with no
  // conversion in between.
  EXPECT_EQ(a.storage_base() + 0, reinterpret_cast<const i4*>(b.storage_base()));
  EXPECT_EQ(a.at({0}).to_i32(), -1);
  EXPECT_EQ(b.at({2}), -8);
}

TEST(TensorView, LayoutsOfLabeledAndLoweredShapes) {
  Tensor t = Tensor::zeros(labeled({{Axis::Height, 3}, {Axis::Width, 2}, {Axis::Channel, 4}}),
                           ElementType::float32())
                 .value();
  auto v = t.view<float>().value();
  // Row-major in the order of the entries: Channel moves by 1, Width by 4, Height by 2 * 4 = 8.
  // This shape has no alignment slots, so the aligned view has the same strides.
  EXPECT_EQ(strides(v), (std::vector<std::ptrdiff_t>{8, 4, 1}));
  EXPECT_EQ(strides(t.aligned_view<float>().value()), strides(v));

  Tensor l = Tensor::zeros(lowered(3), ElementType::float32()).value();
  // The last axis holds 3 values but takes 8 slots, so the buffer has 2 * 8 * 8 = 128 floats of 4
  // bytes.
  EXPECT_EQ(l.buffer().len(), 128u * 4);
  auto valid = l.view<float>().value();
  auto aligned = l.aligned_view<float>().value();
  EXPECT_EQ(dims(valid), (std::vector<std::size_t>{1, 1, 1, 2, 8, 3}));
  EXPECT_EQ(dims(aligned), (std::vector<std::size_t>{1, 1, 1, 2, 8, 8}));
  // Strides follow from the aligned sizes: 8 per row, 8 * 8 = 64, then 2 * 64 = 128. The valid
  // view has to use the same strides, so it steps over 5 slots at the end of each row; strides
  // taken from its own size 3 would read the wrong elements.
  EXPECT_EQ(strides(aligned), (std::vector<std::ptrdiff_t>{128, 128, 128, 64, 8, 1}));
  EXPECT_EQ(strides(valid), strides(aligned));

  // Writing through the aligned view shows up in the valid view where they
  // overlap, and nowhere in the alignment slots.
  auto w = l.aligned_view_mut<float>().value();
  w.at({0, 0, 0, 1, 2, 1}) = 5.0f;
  // Index 7 lies past the valid size 3, so this value lands in an alignment slot.
  w.at({0, 0, 0, 1, 2, 7}) = 9.0f;
  EXPECT_EQ(l.view<float>().value().at({0, 0, 0, 1, 2, 1}), 5.0f);
  auto copy = l.to_array<float>().value();
  // The copy holds the valid elements, 2 * 8 * 3 = 48, and its sum misses the 9 in the slot. The
  // aligned copy includes the slot, so its sum is 5 + 9 = 14.
  EXPECT_EQ(copy.len(), 48u);
  EXPECT_EQ(nd::sum(copy.view()), 5.0f);
  EXPECT_EQ(nd::sum(l.to_aligned_array<float>().value().view()), 14.0f);

  // An aligned last axis makes both views one.
  Tensor full = Tensor::zeros(lowered(8), ElementType::float32()).value();
  EXPECT_EQ(dims(full.view<float>().value()), dims(full.aligned_view<float>().value()));
}

TEST(TensorView, RangeAndShapeKindErrors) {
  // Three floats need 12 bytes and there is no buffer, so the views and the copy report an error
  // instead of reading out of range.
  Tensor empty = Tensor::without_buffer(unlabeled({3}), ElementType::float32());
  EXPECT_EQ(empty.view<float>().error().message(), "shape range exceeds the buffer");
  EXPECT_EQ(empty.to_array<float>().error().message(), "shape range exceeds the buffer");
  // An axis of size 0 leaves no elements, so zero bytes are enough and the view succeeds while
  // keeping its sizes.
  Tensor none = Tensor::without_buffer(unlabeled({0, 4}), ElementType::float32());
  EXPECT_EQ(none.view<float>().value().len(), 0u);
  EXPECT_EQ(dims(none.to_array<float>().value()), (std::vector<std::size_t>{0, 4}));
  // A shape without axes still holds one element, so it does need bytes and fails without a
  // buffer.
  Tensor scalar = Tensor::without_buffer(unlabeled({}), ElementType::float32());
  EXPECT_FALSE(scalar.aligned_view<float>());

  Tensor dynamic = Tensor::without_buffer(DynamicShape::undetermined(2), ElementType::float32());
  EXPECT_EQ(dynamic.view<float>().error().message(),
            "Undetermined DynamicShape does not have sizes.");
  EXPECT_EQ(dynamic.aligned_view<float>().error().message(),
            "Undetermined DynamicShape does not have sizes.");
  EXPECT_EQ(dynamic.to_array<float>().error().message(),
            "Undetermined DynamicShape does not have sizes.");

  StridedShape row_major({AxisTagSizeStride{AxisTag::none(), 2, 1}});
  Tensor strided = Tensor::zeros(row_major, ElementType::float32()).value();
  EXPECT_TRUE(strided.view<float>());
  EXPECT_EQ(strided.aligned_view<float>().error().message(),
            "StridedShape does not support alinged stride shape for now. Consider to support "
            "this.");

  // A projection has no aligned layout; a wrong element type is reported first.
  Tensor projection = Tensor::without_buffer(ProjectionShape(), ElementType::float32());
  EXPECT_EQ(projection.aligned_view<float>().error().message(),
            "ProjectionShape does not support aligned array view.");
  EXPECT_EQ(projection.aligned_view<std::int8_t>().error().message(),
            "Invalid type reference of `i8` to tensor of type `Float32`");
}

TEST(TensorView, WritableViewsCopySharedStorageOnly) {
  Tensor a = tensor_of<float>(unlabeled({2}), ElementType::float32(), {1, 2});
  // The address is kept to tell writing in place from writing to a fresh copy.
  const std::byte* before = a.buffer().data();
  a.view_mut<float>().value().at({0}) = 3;
  EXPECT_EQ(a.buffer().data(), before);  // held alone: written in place

  Tensor b = a;
  // The element type check has to come before the copy of shared storage; otherwise a refused call
  // would already have split the two tensors.
  EXPECT_FALSE(b.view_mut<std::int32_t>());
  EXPECT_TRUE(b.buffer().shares_storage_with(a.buffer()));  // a failed check copies nothing
  // The storage is shared with a at this point, so taking the writable view first gives b its own
  // copy. The 7 reaches b, and a keeps 2.
  b.view_mut<float>().value().at({1}) = 7;
  EXPECT_EQ(values_of(a.to_array<float>().value()), (std::vector<float>{3, 2}));
  EXPECT_EQ(values_of(b.to_array<float>().value()), (std::vector<float>{3, 7}));
  // The storage made by that copy starts on a 4096-byte boundary.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.buffer().data()) % 4096, 0u);

  // Shares storage with a again, now to show that the aligned writable view also copies before
  // writing.
  Tensor c = a;
  c.aligned_view_mut<float>().value().at({0}) = 11;
  EXPECT_EQ(a.view<float>().value().at({0}), 3);
}

TEST(TensorView, UncheckedViewShowsBitPatterns) {
  Tensor t = tensor_of<float>(unlabeled({1}), ElementType::float32(), {1.0f});
  // No element type is named or checked; the float 1.0 appears as its raw 32 bits, with exponent
  // field 127 and an empty mantissa.
  EXPECT_EQ(t.view_unchecked().value().at({0}), 0x3F800000);
}

TEST(TensorCopy, PackedInt4IsUnpackedAsI4OrI8Only) {
  // The low nibble comes first: 0x21 gives 1 then 2, and 0xF7 gives 7 then 0xF, which is -1 in
  // four bits.
  Tensor t = bytes_tensor(unlabeled({4}), unit_range(ElementKind::Int4), {0x21, 0xF7});
  EXPECT_EQ(ints(t.to_array<i4>().value()), (std::vector<int>{1, 2, 7, -1}));
  EXPECT_EQ(values_of(t.to_array<std::int8_t>().value()), (std::vector<std::int8_t>{1, 2, 7, -1}));
  EXPECT_EQ(ints(t.unpack_int4_array().value()), (std::vector<int>{1, 2, 7, -1}));
  EXPECT_TRUE(t.to_array<float>().error().message().starts_with(
      "Invalid type reference of `f32` to tensor of type `Int4"));
  // Packed values are signed, so an unsigned byte array is refused although it has the same width
  // as int8.
  EXPECT_FALSE(t.to_array<std::uint8_t>());

  // An odd count ignores the last high nibble.
  Tensor odd = bytes_tensor(unlabeled({3}), unit_range(ElementKind::Int4), {0x7F, 0x08});
  // Three elements take two bytes. 0x7F gives -1 and 7, the low nibble of 0x08 gives -8, and the
  // remaining high nibble is not read as a fourth element.
  EXPECT_EQ(ints(odd.unpack_int4_array().value()), (std::vector<int>{-1, 7, -8}));
  Tensor decoded = bytes_tensor(unlabeled({1}), unit_range(ElementKind::Int4Decoded), {1});
  EXPECT_TRUE(decoded.unpack_int4_array().error().message().starts_with(
      "Invalid type reference of `i4` to tensor of type `Int4Decoded"));
  // Five nibbles need 3 bytes and the buffer has one, so the length is checked against the packed
  // size before unpacking.
  Tensor short_buffer = bytes_tensor(unlabeled({5}), unit_range(ElementKind::Int4), {0x11});
  EXPECT_EQ(short_buffer.to_array<i4>().error().message(), "shape range exceeds the buffer");
}

TEST(TensorCopy, CopiesAreIndependentOfTheTensor) {
  Tensor t = bytes_tensor(unlabeled({2}), unit_range(ElementKind::Int8), {1, 2});
  auto copy = t.to_aligned_array<std::int8_t>().value();
  // The write and then the reset of the tensor would both show in the array if it still pointed
  // into the tensor's storage.
  t.view_mut<std::int8_t>().value().at({0}) = 9;
  t = Tensor();
  EXPECT_EQ(values_of(copy), (std::vector<std::int8_t>{1, 2}));
  EXPECT_EQ(bytes_tensor(unlabeled({1}), unit_range(ElementKind::Int8), {1})
                .to_aligned_array<std::uint8_t>()
                .error()
                .message(),
            "Invalid type reference of `u8` to tensor of type `Int8 { quantization_info: "
            "QuantizationInfo { quantization_parameters: [QuantizationParameter { min: -1.0, max: "
            "1.0 }], axes: [] } }`");
}

TEST(TensorAssign, TakesTheArraySizesAndANewBuffer) {
  Tensor t = tensor_of<float>(unlabeled({2}), ElementType::float32(), {1, 2});
  // The second holder keeps the old storage in use, so the checks below can tell a replaced buffer
  // from one that was overwritten.
  Tensor copy = t;
  auto a = nd::Array<float>::from_vec({3}, {4, 5, 6}).value();
  ASSERT_TRUE(t.assign_array(a));
  EXPECT_EQ(t.shape().sizes(), (std::vector<std::uint64_t>{3}));
  EXPECT_EQ(t.buffer().len(), 12u);
  EXPECT_FALSE(t.buffer().shares_storage_with(copy.buffer()));
  EXPECT_EQ(values_of(copy.to_array<float>().value()), (std::vector<float>{1, 2}));

  // A broadcast view repeats its values; an empty axis gives no bytes.
  auto row = nd::Array<float>::from_vec({1, 2}, {7, 8}).value();
  Tensor m = Tensor::without_buffer(unlabeled({0, 0}), ElementType::float32());
  // The row exists once in memory and is repeated by the view. The assignment has to go through
  // the elements by index, giving 6 values, rather than copy a flat block of the source.
  ASSERT_TRUE(m.assign_array(row.view().broadcast_to({3, 2}).value()));
  EXPECT_EQ(values_of(m.to_array<float>().value()), (std::vector<float>{7, 8, 7, 8, 7, 8}));
  ASSERT_TRUE(m.assign_array(nd::Array<float>::zeros({0, 2})));
  EXPECT_EQ(m.buffer().len(), 0u);
  Tensor scalar = Tensor::without_buffer(unlabeled({}), ElementType::float32());
  // An array without axes has one element, so the buffer grows from nothing to 4 bytes.
  ASSERT_TRUE(scalar.assign_array(nd::Array<float>::full({}, 2.5f)));
  EXPECT_EQ(scalar.buffer().len(), 4u);
}

// Also in storage the pool hands back after another holder wrote it: only
// elements that cover every byte go into storage that is not cleared.
TEST(TensorAssign, AlignmentSlotsOfNewStorageReadZero) {
  for (const std::uint64_t w : {3, 1027}) {
    SCOPED_TRACE(w);
    Tensor l = Tensor::zeros(lowered(w), ElementType::float32()).value();
    const std::uint64_t bytes = l.buffer().len();
    {
      // Asks for the same byte count as the tensor and is released at the end of the block, so the
      // assignment below may be handed this storage with its 0xff bytes still in it.
      Buffer used = Buffer::alloc(bytes).value();
      std::memset(used.as_mut_slice().data(), 0xff, bytes);
    }
    auto ones = nd::Array<float>::full(std::vector<std::size_t>{1, 1, 1, 2, 8, w}, 1.0f);
    ASSERT_TRUE(l.assign_array(ones));
    EXPECT_EQ(l.buffer().len(), bytes);
    // The sum runs over the alignment slots too. With w = 3 it is 48 ones plus the slots, so it
    // equals 16 * 3 only if the slots read zero. Leftover 0xff bytes would be NaN as floats and
    // make the whole sum NaN.
    EXPECT_EQ(nd::sum(l.aligned_view<float>().value()), static_cast<float>(16 * w));
  }
  EXPECT_EQ(Tensor::zeros(lowered(3), ElementType::float32()).value().buffer().len(), 512u);
}

// Each failure leaves shape and buffer exactly as they were.
TEST(TensorAssign, FailuresLeaveTheTensorUnchanged) {
  auto i4s = [](std::vector<int> v) {
    std::vector<i4> out;
    for (int x : v) out.push_back(i4::saturating_from_i32(x));
    return nd::Array<i4>::from_vec({v.size()}, out).value();
  };
  const Tensor f32 = tensor_of<float>(unlabeled({2}), ElementType::float32(), {1, 2});
  const Tensor packed = bytes_tensor(unlabeled({2}), unit_range(ElementKind::Int4), {0x21});
  // Two quantization parameters with no axis to spread them over. The int8 array passes the
  // element type check, so this case reaches the quantization rule.
  const Tensor unquantised =
      Tensor::without_buffer(unlabeled({2}), quantized(ElementKind::Int8, {{-1, 1}, {-2, 2}}));
  struct Case {
    const char* name;
    Tensor tensor;
    std::function<npu_utils::Result<void>(Tensor&)> write;
    std::string error_start;
  };
  // The arrays in the failing cases differ in shape from the tensor's {2}, so a shape stored
  // before the failure would show up in the comparison. The last case has an empty error text,
  // which marks an expected success.
  const std::vector<Case> cases = {
      {"rank", f32, [](Tensor& t) { return t.assign_array(nd::Array<float>::zeros({1, 2})); },
       "invalid new sizes: self.ndim() (1) != sizes.len() (2)"},
      {"element type", f32,
       [](Tensor& t) { return t.assign_array(nd::Array<std::int8_t>::zeros({3})); },
       "Invalid type reference of `i8` to tensor of type `Float32`"},
      {"bool into float", f32,
       [](Tensor& t) { return t.assign_array(nd::Array<bool8>::zeros({3})); },
       "Invalid type reference of `bool` to tensor of type `Float32`"},
      {"packed from i8", packed,
       [](Tensor& t) { return t.assign_array(nd::Array<std::int8_t>::zeros({3})); },
       "packed Int4 data is written from `ziv_ide::types::i4` arrays, not from `i8` arrays"},
      {"quantisation rule", unquantised,
       [](Tensor& t) { return t.assign_array(nd::Array<std::int8_t>::zeros({3})); },
       "per-tensor quantization("},
      {"packed ok", packed, [&](Tensor& t) { return t.assign_array(i4s({1, -2, 3})); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The copy shares storage with the case's tensor, which lets the checks below detect a
    // replaced buffer even if its bytes are equal.
    Tensor t = c.tensor;
    auto r = c.write(t);
    if (c.error_start.empty()) {
      ASSERT_TRUE(r) << r.error().message();
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with(c.error_start)) << r.error().message();
    EXPECT_EQ(t, c.tensor);
    // Equal contents are not enough: a failed assignment must not have made a new buffer or split
    // the shared one.
    EXPECT_TRUE(t.buffer().shares_storage_with(c.tensor.buffer()));
  }
}

TEST(TensorAssign, PackedInt4AndFlags) {
  Tensor t = bytes_tensor(unlabeled({2}), unit_range(ElementKind::Int4), {0x00});
  std::vector<i4> v{i4::saturating_from_i32(1), i4::saturating_from_i32(-2),
                    i4::saturating_from_i32(3)};
  ASSERT_TRUE(t.assign_array(nd::Array<i4>::from_vec({3}, v).value()));
  // -2 is 0xE in four bits and goes into the high nibble above 1, giving 0xE1. The third value
  // takes the low nibble of a second byte, and the unused high nibble is written as zero.
  EXPECT_EQ(bytes_of(t), (std::vector<std::uint8_t>{0xE1, 0x03}));
  EXPECT_EQ(ints(t.to_array<i4>().value()), (std::vector<int>{1, -2, 3}));

  Tensor d = bytes_tensor(unlabeled({1}), unit_range(ElementKind::Int4Decoded), {0});
  // Decoded data accepts an int8 array and stores one byte per value, so -3 becomes 0xFD and two
  // elements take two bytes.
  ASSERT_TRUE(d.assign_array(nd::Array<std::int8_t>::from_vec({2}, {-3, 4}).value()));
  EXPECT_EQ(bytes_of(d), (std::vector<std::uint8_t>{0xFD, 4}));

  // Any non-zero byte reads true; writes store 0 or 1.
  Tensor flags = bytes_tensor(unlabeled({3}), ElementType::boolean(), {0, 2, 255});
  auto read = flags.to_array<bool8>().value();
  EXPECT_EQ(values_of(read), (std::vector<bool8>{false, true, true}));
  // Writing back what was read changes the bytes: 0, 2, 255 become 0, 1, 1. The truth values
  // survive the round trip, but the original bytes do not.
  ASSERT_TRUE(flags.assign_array(read));
  EXPECT_EQ(bytes_of(flags), (std::vector<std::uint8_t>{0, 1, 1}));
}

}  // namespace
}  // namespace npu_ir_common

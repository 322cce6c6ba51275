// Record utilities: byte sizes, the data test, the 4-bit conversions and
// the data-less copy.
#include <gtest/gtest.h>

#include "npu-ir-common/src/tensor.h"
#include "npu-ir-common/tests/stop_text.h"
#include "npu-ir-common/tests/tensor/tensor_support.h"

namespace npu_ir_common {
namespace {

using namespace testing;

// Five 4-bit elements need three bytes, the last one half used, so byte_size rounds up while
// volume still counts elements.
TEST(TensorRecord, SizesAndDataTest) {
  const ElementType int4 = unit_range(ElementKind::Int4);
  Tensor t = bytes_tensor(unlabeled({5}), int4, {0, 0, 0});
  EXPECT_EQ(t.byte_size(), 3u);
  EXPECT_EQ(t.volume(), 5u);
  EXPECT_TRUE(t.has_data().value());
  // has_data has three outcomes: true for a buffer of the right length, false for an empty one,
  // and an error for a length that does not fit.
  EXPECT_FALSE(Tensor::without_buffer(unlabeled({5}), int4).has_data().value());
  // An empty buffer holds no data, also where there are no elements.
  EXPECT_FALSE(Tensor::without_buffer(unlabeled({2, 0}), int4).has_data().value());
  // Five bytes would be one per element, but packed storage needs exactly three. decode_int4
  // refuses such a tensor too, so it does not read a wrong layout.
  Tensor bad = bytes_tensor(unlabeled({5}), int4, {0, 0, 0, 0, 0});
  EXPECT_TRUE(bad.has_data().error().message().starts_with("Invalid buffer length(5 B) != (3 B)"));
  EXPECT_FALSE(Tensor::decode_int4(bad));

  Tensor e = t.empty_like();
  EXPECT_EQ(e.shape(), t.shape());
  EXPECT_EQ(e.element_type(), t.element_type());
  EXPECT_EQ(e.buffer().len(), 0u);
  // Each call works on a temporary copy, so t keeps its own buffer type for the last check.
  EXPECT_FALSE(Tensor(t).with_buffer_type(BufferType::Sram).is_local_buffer());
  EXPECT_TRUE(Tensor(t).with_buffer_type(BufferType::Vrf).is_local_buffer());
  EXPECT_FALSE(t.is_local_buffer());
}

TEST(TensorRecord, DataTestOfPlainSizesAgainstTheirByteCounts) {
  // The expected length is the product of the sizes times the element width, rounded up to whole
  // bytes for Int4. A buffer that is too long is as wrong as one that is too short. Empty sizes
  // give a product of 1, so an Int64 scalar needs 8 bytes.
  struct Case {
    std::vector<std::uint64_t> sizes;
    ElementType type;
    std::size_t bytes;
    const char* error;  // null: the tensor holds its data
  };
  const Case cases[] = {
      {{2, 3}, ElementType::float32(), 24, nullptr},
      {{2, 3}, ElementType::float32(), 20, "Invalid buffer length(20 B) != (24 B)"},
      {{2, 3}, ElementType::float32(), 28, "Invalid buffer length(28 B) != (24 B)"},
      {{}, ElementType::int64(), 8, nullptr},  // a scalar
      {{}, ElementType::int64(), 4, "Invalid buffer length(4 B) != (8 B)"},
      {{7, 1, 1}, ElementType::boolean(), 7, nullptr},
      {{5}, unit_range(ElementKind::Int4), 3, nullptr},
      {{5}, unit_range(ElementKind::Int4), 5, "Invalid buffer length(5 B) != (3 B)"},
  };
  // Tagged sizes (a sub-model's operands) count as the plain ones do.
  auto tagged = [](const std::vector<std::uint64_t>& sizes) {
    std::vector<AxisTagSize> axes;
    for (std::uint64_t s : sizes) axes.push_back({AxisTag::none(), s});
    return TensorShape(TaggedShape(std::move(axes)));
  };
  for (bool is_tagged : {false, true}) {
    SCOPED_TRACE(is_tagged ? "tagged" : "unlabeled");
    auto shape = [&](const std::vector<std::uint64_t>& sizes) {
      return is_tagged ? tagged(sizes) : unlabeled(sizes);
    };
    for (const Case& c : cases) {
      // The parentheses create a vector of that many zero bytes. Only its length matters here.
      const Tensor t = bytes_tensor(shape(c.sizes), c.type, std::vector<std::uint8_t>(c.bytes));
      const auto ready = t.has_data();
      if (c.error == nullptr) {
        ASSERT_TRUE(ready) << c.bytes << " B: " << ready.error().to_string();
        EXPECT_TRUE(*ready) << c.bytes << " B";
      } else {
        ASSERT_FALSE(ready) << c.bytes << " B";
        // Only the start of the message is compared, up to the two byte counts.
        EXPECT_TRUE(ready.error().message().starts_with(c.error)) << ready.error().message();
      }
    }
    // An empty buffer is answered before any size is multiplied.
    EXPECT_FALSE(Tensor::without_buffer(shape({std::uint64_t{1} << 63, 4, 0}), ElementType::int64())
                     .has_data()
                     .value());
    // Sizes whose byte count leaves 64 bits never pass for a buffer whose
    // length equals the count cut to 64 bits (2^62 + 1 times 4 is 4 then).
    EXPECT_NE(stop_text([&] {
                const Tensor huge =
                    bytes_tensor(shape({(std::uint64_t{1} << 62) + 1, 4}), ElementType::boolean(),
                                 std::vector<std::uint8_t>(4));
                (void)huge.has_data();
              }),
              "<no stop>");
  }
}

TEST(TensorRecord, FourBitConversions) {
  // One byte per value here: 1, -1 and 7. Packing puts 1 and F into 0xF1 and leaves 7 alone in
  // 0x07.
  Tensor decoded = bytes_tensor(unlabeled({3}), unit_range(ElementKind::Int4Decoded), {1, 0xFF, 7});
  Tensor packed = Tensor::encode_int4(decoded).value();
  EXPECT_EQ(packed.element_type().kind(), ElementKind::Int4);
  EXPECT_EQ(bytes_of(packed), (std::vector<std::uint8_t>{0xF1, 0x07}));
  // Exactly the slot count comes back: the last high nibble is dropped.
  Tensor again = Tensor::decode_int4(packed).value();
  EXPECT_EQ(bytes_of(again), (std::vector<std::uint8_t>{1, 0xFF, 7}));
  EXPECT_EQ(again, decoded);
  // Decoding extends the sign of each nibble, low one first: F is -1, stored as 0xFF, and 8 is -8,
  // stored as 0xF8.
  Tensor one = bytes_tensor(unlabeled({2}), unit_range(ElementKind::Int4), {0x8F});
  EXPECT_EQ(bytes_of(Tensor::decode_int4(one).value()), (std::vector<std::uint8_t>{0xFF, 0xF8}));
  const Tensor f32 = tensor_of<float>(unlabeled({1}), ElementType::float32(), {1});
  // A type that is not packed Int4 passes through unchanged and is not an error, so callers need
  // not test the kind first.
  EXPECT_EQ(Tensor::decode_int4(f32).value(), f32);

  auto tag = [](const char* l, std::uint64_t n) { return AxisTagSize{AxisTag::label(l), n}; };
  // Each DoubleInt4 element is one byte holding two values, so two elements decode to four: 0x21
  // gives 1 then 2.
  Tensor d = bytes_tensor(BufferShape({tag("a", 2)}, {}, {}, 1),
                          unit_range(ElementKind::DoubleInt4), {0x21, 0x8F});
  Tensor dd = Tensor::decode_double_int4(d).value();
  EXPECT_EQ(dd.element_type().kind(), ElementKind::Int4Decoded);
  EXPECT_EQ(bytes_of(dd), (std::vector<std::uint8_t>{1, 2, 0xFF, 0xF8}));
  const auto& shape = std::get<BufferShape>(dd.shape().inner());
  // The source has no tail axis, so decoding adds one of size 2 for the pair in each byte. The
  // alignment doubles from 1 to 2 along with it.
  ASSERT_EQ(shape.tail_shape().size(), 1u);
  EXPECT_EQ(shape.tail_shape()[0].size, 2u);
  EXPECT_EQ(shape.tail_shape()[0].tag, AxisTag::label_stride(AxisTagLabel::fixed("last"), 1));
  EXPECT_EQ(shape.tail_shape_alignment(), 2u);
  // With a tail axis already present, its size doubles from 8 to 16 to take the pairs. The shape
  // is converted even though the tensor has no buffer.
  Tensor tail8 = Tensor::without_buffer(BufferShape({}, {}, {tag("c", 8)}, 8),
                                        unit_range(ElementKind::DoubleInt4));
  EXPECT_EQ(std::get<BufferShape>(Tensor::decode_double_int4(tail8).value().shape().inner())
                .tail_shape()[0]
                .size,
            16u);
  // The pairs are placed in the tail of a buffer shape. An unlabeled shape is refused, even with a
  // buffer of the right length.
  Tensor labeled = bytes_tensor(unlabeled({1}), unit_range(ElementKind::DoubleInt4), {0});
  EXPECT_EQ(Tensor::decode_double_int4(labeled).error().message(), "not implemented");
}

}  // namespace
}  // namespace npu_ir_common

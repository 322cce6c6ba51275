// Element types and quantisation parameters on the wire.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "npu-ir/src/common/wire/ir_common_codecs.h"
#include "npu-ir/tests/codec/testing.h"
#include "npu-ir/tests/wire/wire_bytes.h"

namespace npu_ir::codec {
namespace {

using namespace npu_ir_common;
using namespace wire_test;
using testing::expect_prefixes_fail;
using testing::to_hex;

// The IEEE-754 bytes of a double.
Bytes f64(double v) {
  std::uint64_t bits;
  static_assert(sizeof bits == sizeof v);
  // Copying the bytes keeps the exact bit pattern, which a numeric conversion to an integer would
  // not: 1.0 becomes 0x3ff0000000000000, not 1.
  __builtin_memcpy(&bits, &v, sizeof v);
  return u64(bits);
}

TEST(ElementTypeWire, PlainKindsAreTheirIndexAlone) {
  for (std::size_t i = 0; i < kElementKindCount; ++i) {
    const ElementKind kind = *element_kind_from_index(i);
    // Quantised kinds need two lists after the index, so the bare index is not a complete encoding
    // for them.
    if (is_quantized_kind(kind)) continue;
    const ElementType t(kind);
    EXPECT_EQ(encode(t), u32(i)) << i;
    EXPECT_EQ(decode<ElementType>(u32(i)), t) << i;
  }
  EXPECT_EQ(debug_string(*decode<ElementType>(u32(0))), "Float32");
}

TEST(ElementTypeWire, QuantisedKindsCarryTheirInformation) {
  const std::vector<ElementKind> quantised = {
      ElementKind::Uint8,       ElementKind::Int8,       ElementKind::Int32, ElementKind::Int4,
      ElementKind::Int4Decoded, ElementKind::DoubleInt4, ElementKind::Int16};
  // Paired by position with the list above, so both must change together. The literals pin the
  // wire numbering: Int4 must be written as 7 whatever its enumerator value is.
  const std::vector<std::size_t> indices = {1, 2, 3, 7, 8, 11, 12};
  for (std::size_t k = 0; k < quantised.size(); ++k) {
    ASSERT_TRUE(is_quantized_kind(quantised[k]));
    // Index 1 with empty lists: 16 bytes after the index.
    const Bytes empty = cat(u32(indices[k]), u64(0), u64(0));
    const ElementType t(quantised[k], QuantizationInfo{});
    EXPECT_EQ(encode(t), empty);
    EXPECT_EQ(decode<ElementType>(empty), t);
    expect_prefixes_fail<ElementType>(empty);
  }
}

TEST(ElementTypeWire, ParametersAndAxesEveryFieldDiffers) {
  // All numbers within a list differ, so swapping min with max, or one parameter with another,
  // changes the bytes. The axes 3, 1 are out of order to show that they are not sorted. The size
  // is 4 + 8 + 2 * 16 + 8 + 2 = 54 bytes, with one byte for each axis.
  const QuantizationInfo info{{{-1.0, 2.5}, {-0.25, 0.75}}, {3, 1}};
  const ElementType t(ElementKind::Int8, info);
  const Bytes bytes =
      cat(u32(2), u64(2), f64(-1.0), f64(2.5), f64(-0.25), f64(0.75), u64(2), u8(3), u8(1));
  EXPECT_EQ(to_hex(encode(t)), to_hex(bytes));
  auto decoded = decode<ElementType>(bytes);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, t);
  EXPECT_EQ(debug_string(*decoded), npu_utils::debug(t));
  EXPECT_EQ(display_string(*decoded), display_string(t));
  expect_prefixes_fail<ElementType>(bytes);

  // A parameter is 16 bytes: min then max.
  EXPECT_EQ(encode(QuantizationParameter{1.0, -2.0}), cat(f64(1.0), f64(-2.0)));
}

TEST(ElementTypeWire, KindIndexOutOfRange) {
  // Valid indices run from 0 to 14, so 15 is the first one refused.
  auto r = decode<ElementType>(u32(15));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "invalid value: integer `15`, expected variant index 0 <= i < 15");
}

// Decoded parameters are not trusted by the queries: axes past a tensor's
// rank and parameter lists of the wrong length are errors there, and the
// printed forms hold.
TEST(ElementTypeWire, OddParametersFailInQueriesNotInDecoding) {
  // One parameter on axis 200. The decoder has no tensor shape to compare this with, so the
  // mismatch only shows when a query receives the rank 2 shape below.
  const Bytes far_axis = cat(u32(1), u64(1), f64(0.0), f64(1.0), u64(1), u8(200));
  auto t = decode<ElementType>(far_axis);
  ASSERT_TRUE(t.has_value());
  const std::vector<std::size_t> shape = {1, 4};
  EXPECT_FALSE(t->quantization_info()->parameter_layout(shape).has_value());
  EXPECT_FALSE(t->quantization_parameter_view(shape, false).has_value());
  EXPECT_FALSE(display_string(*t).empty());

  // A quantised kind with both lists empty decodes, but there is no parameter to take a range
  // from, so the range query must return an error.
  const Bytes no_parameters = cat(u32(2), u64(0), u64(0));
  auto u = decode<ElementType>(no_parameters);
  ASSERT_TRUE(u.has_value());
  EXPECT_FALSE(u->try_quantization_range().has_value());
  EXPECT_FALSE(display_string(*u).empty());
}

}  // namespace
}  // namespace npu_ir::codec

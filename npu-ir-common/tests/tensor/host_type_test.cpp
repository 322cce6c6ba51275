// The host-type dispatch and the fill values of the whole-tensor
// operations, row by row.
#include "npu-ir-common/src/tensor/host_type.h"

#include <gtest/gtest.h>

#include <string>

#include "npu-ir-common/tests/tensor/tensor_support.h"

namespace npu_ir_common {
namespace {

using namespace testing;

// The fill of one element type as its byte pattern, or the error text.
std::string fill_bits(const ElementType& t, PadValue pad) {
  // Both outcomes share one string: a failed dispatch or a failed TRY inside the lambda ends up as
  // the error message, so a table row can expect either hex digits or error text.
  auto r =
      visit_host_type(t, [&]<typename T>(std::type_identity<T>) -> npu_utils::Result<std::string> {
        const T v = TRY(fill_value<T>(t, pad));
        std::string hex;
        const auto* p = reinterpret_cast<const unsigned char*>(&v);
        // Walks from the highest address down, so on a little-endian host the most significant
        // byte prints first. Negative infinity as a float lies in memory as 00 00 80 FF and comes
        // out as FF800000.
        for (std::size_t k = sizeof(T); k-- > 0;) hex += fmt::format("{:02X}", p[k]);
        return hex;
      });
  return r ? *r : r.error().message();
}

TEST(HostType, FillTable) {
  const ElementType u8_128 = unit_range(ElementKind::Uint8);
  struct Row {
    ElementType type;
    const char* zero;
    const char* min;
  };
  // The 4-bit rows show saturation. A zero point of 12 comes out as 07 and -9 as the nibble 8,
  // which is -8. The double_int4 rows hold two values per byte, so zero point 3 fills both nibbles
  // and gives 33. For the minimum, float8e5m2 has an infinity (FC), while float8e4m3 has none and
  // uses its lowest finite value (FE).
  const std::vector<Row> rows = {
      {ElementType::float32(), "00000000", "FF800000"},
      {u8_128, "80", "00"},
      {unit_range(ElementKind::Int8), "00", "80"},
      {unit_range(ElementKind::Int32), "00000000", "80000000"},
      {ElementType::int64(), "0000000000000000", "8000000000000000"},
      {ElementType::bfloat16(), "0000", "FF80"},
      {ElementType::boolean(), "not implemented", "not implemented"},
      {ElementType::int4_from_scale(12, 1.0).value(), "07", "F8"},
      {ElementType::int4_decoded_from_scale(-3, 1.0).value(), "FD", "F8"},
      {ElementType::float8e4m3(), "00", "FE"},
      {ElementType::float8e5m2(), "00", "FC"},
      {ElementType::double_int4_from_scale(3, 1.0).value(), "33", "88"},
      {ElementType::double_int4_from_scale(-9, 1.0).value(), "88", "88"},
      {quantized(ElementKind::Int16, {{-1, 1}}), "0000", "8000"},
      {ElementType::float16(), "0000", "FC00"},
      {ElementType::float64(), "0000000000000000", "FFF0000000000000"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(npu_utils::debug(r.type));
    EXPECT_EQ(fill_bits(r.type, PadValue::Zero), r.zero);
    EXPECT_EQ(fill_bits(r.type, PadValue::Min), r.min);
  }
  // Only the first zero point counts; whether they agree is a separate check.
  const ElementType two = ElementType::uint8_from_scale(3, 1.0).value();
  // Two parameters along axis 0 with zero points 3 and 4. The fill still succeeds with 03, and the
  // disagreement is reported by check_uniform_zero_points alone.
  ElementType pair = quantized(
      ElementKind::Uint8,
      {two.quantization_info()->quantization_parameters[0], ElementType::uint8_from_scale(4, 1.0)
                                                                .value()
                                                                .quantization_info()
                                                                ->quantization_parameters[0]},
      {0});
  EXPECT_EQ(fill_bits(pair, PadValue::Zero), "03");
  EXPECT_EQ(check_uniform_zero_points(pair).error().message(),
            "all the zero-points should be the same");
  EXPECT_TRUE(check_uniform_zero_points(two));
}

TEST(HostType, UnavailableZeroPointsAreErrors) {
  EXPECT_EQ(fill_bits(quantized(ElementKind::Uint8, {}), PadValue::Zero),
            "Uint8 has no quantization parameter to give a zero point");
  // A 32-bit type built from a scale alone still has a zero fill, which is plain 0.
  EXPECT_EQ(fill_bits(ElementType::int32_from_scale(1.0).value(), PadValue::Zero), "00000000");
  // (min 0, max 1) on i16 puts the zero point at -32768; on u8 a range
  // above zero puts it below 0.
  EXPECT_EQ(fill_bits(quantized(ElementKind::Uint8, {{1.0, 2.0}}), PadValue::Zero),
            "zero point(-255) out of the range of u8");
  // The minimum does not depend on the zero point, so the same range that fails for Zero gives 00
  // here.
  EXPECT_EQ(fill_bits(quantized(ElementKind::Uint8, {{1.0, 2.0}}), PadValue::Min), "00");
}

}  // namespace
}  // namespace npu_ir_common

// Tensor bytes to values, the data-type names, and bias parameters.
#include <gtest/gtest.h>

#include "npu-ir/src/onnx/tensor_content.h"
#include "npu-ir/tests/codec/testing.h"

namespace npu_ir {
namespace {

using codec::testing::hex;

TEST(TensorContent, IntegerElements) {
  struct Case {
    std::int32_t data_type;
    std::string_view bytes;
    std::vector<std::int32_t> values;
  };
  // Elements are little-endian, so 34 12 becomes 0x1234, and the leftover 56 is dropped. Signed
  // types extend the sign and unsigned ones do not: the byte 80 is -128 as Int8 and 128 as Uint8.
  const Case cases[] = {
      {kOnnxInt32, "01 00 00 00", {1}},
      {kOnnxInt32, "01 00 00 00 ff ff ff ff 07 08", {1, -1}},  // trailing 2 bytes ignored
      {kOnnxInt16, "ff ff", {-1}},
      {kOnnxUint16, "ff ff", {65535}},
      {kOnnxUint16, "34 12 56", {0x1234}},
      {kOnnxInt8, "80", {-128}},
      {kOnnxUint8, "80 ff", {128, 255}},
      {kOnnxBool, "00 01 01", {0, 1, 1}},
      {kOnnxInt32, "", {}},
  };
  for (const Case& c : cases) {
    auto v = raw_data_to_i32(c.data_type, hex(c.bytes));
    ASSERT_TRUE(v.has_value()) << c.bytes;
    EXPECT_EQ(*v, c.values) << c.data_type << ": " << c.bytes;
  }
  // A Bool byte must be 0 or 1. The error shows the offending byte alone, so 00 02 gives [2].
  EXPECT_EQ(raw_data_to_i32(kOnnxBool, hex("00 02")).error().to_string(), "[2]");
  EXPECT_EQ(raw_data_to_i32(kOnnxBool, hex("07")).error().to_string(), "[7]");
  // Int64 is refused with an error and is not narrowed to 32 bits.
  EXPECT_FALSE(raw_data_to_i32(kOnnxInt64, hex("00")).has_value());
}

TEST(TensorContent, FloatElements) {
  EXPECT_EQ(raw_data_to_f32(hex("00 00 80 3f")), std::vector<float>{1.0f});
  EXPECT_EQ(raw_data_to_f32(hex("00 00 80 3f 00 00 00 c0 01 02")),
            (std::vector<float>{1.0f, -2.0f}));
  EXPECT_TRUE(raw_data_to_f32({}).empty());
}

TEST(TensorContent, BiasParameters) {
  const std::vector<ScaleZeroPoint> params = {{0.5, 3}, {0.25, -1}};
  // The zero points 3 and -1 are discarded. Each scale is multiplied by the second argument, and
  // the order is kept.
  EXPECT_EQ(bias_quantization_parameters(params, 0.1),
            (std::vector<ScaleZeroPoint>{{0.5 * 0.1, 0}, {0.25 * 0.1, 0}}));
  EXPECT_TRUE(bias_quantization_parameters({}, 0.1).empty());
}

TEST(TensorContent, DataTypeNames) {
  // Copied from the list of codes as messages render them.
  const char* names[] = {
      "Undefined",      "Float",      "Uint8",         "Int8",       "Uint16",   "Int16",
      "Int32",          "Int64",      "String",        "Bool",       "Float16",  "Double",
      "Uint32",         "Uint64",     "Complex64",     "Complex128", "Bfloat16", "Float8e4m3fn",
      "Float8e4m3fnuz", "Float8e5m2", "Float8e5m2fnuz"};
  // The array index is the data-type code, so the names must stay in code order. The 21 entries
  // cover 0 to 20.
  for (std::int32_t code = 0; code <= 20; ++code) {
    EXPECT_EQ(onnx_data_type_debug(code), std::string("Some(") + names[code] + ")");
  }
  // The first code past the table and a negative one both give "None", which marks the two ends of
  // the valid range.
  EXPECT_EQ(onnx_data_type_debug(21), "None");
  EXPECT_EQ(onnx_data_type_debug(-1), "None");
}

}  // namespace
}  // namespace npu_ir

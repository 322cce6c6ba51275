// Reading and writing tensors as f64 values: the worked quantisation
// tables, per-axis parameters, plain conversions, packed Int4 and the
// errors that leave the tensor unchanged.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "npu-ir-common/src/tensor.h"
#include "npu-ir-common/src/tensor/quantize_array.h"
#include "npu-ir-common/tests/tensor/tensor_support.h"
#include "npu-utils/tests/special_values.h"

namespace npu_ir_common {
namespace {

namespace nd = npu_utils::nd;
using namespace testing;

using npu_utils::test_values::kInf;
using npu_utils::test_values::kNaN;

// The length is read before the call because the order in which arguments are evaluated is
// unspecified: v might already be moved from when its size is taken.
nd::Array<double> f64s(std::vector<double> v) {
  const std::size_t n = v.size();
  return nd::Array<double>::from_vec({n}, std::move(v)).value();
}

// Writes the values into a one-axis tensor of the type and returns its bytes.
std::vector<std::uint8_t> written(const ElementType& type, std::vector<double> v) {
  // The tensor starts without a buffer, so assign_f64_array has to provide one. The shape takes
  // its size from v before v is moved away in the next statement.
  Tensor t = Tensor::without_buffer(unlabeled({v.size()}), type);
  auto r = t.assign_f64_array(f64s(std::move(v)));
  // gtest evaluates the streamed message on failure alone, so error() is not called on a result
  // that holds no error.
  EXPECT_TRUE(r) << r.error().message();
  return bytes_of(t);
}

TEST(TensorF64, Uint8AndInt8Tables) {
  // The range -1 to 1 has scale 2 / 255 and zero point 128, so code 0 reads as -128 * 2 / 255 =
  // -1.0039 and code 255 as 127 * 2 / 255 = 0.9961.
  const ElementType u8 = unit_range(ElementKind::Uint8);
  Tensor t = bytes_tensor(unlabeled({2}), u8, {0, 255});
  EXPECT_EQ(values_of(t.to_f64_array().value()),
            (std::vector<double>{-1.003921568627451, 0.996078431372549}));
  // 0.5 is 63.75 steps, rounded to 64 and stored as 192. 1.0 is 127.5 steps and would land on 256,
  // so it saturates at 255, as infinity does. NaN is stored as the zero point.
  EXPECT_EQ(written(u8, {0.0, 0.5, 1.0, -1.0, kInf, -kInf, kNaN}),
            (std::vector<std::uint8_t>{128, 192, 255, 0, 255, 0, 128}));

  Tensor i8 = bytes_tensor(unlabeled({2}), unit_range(ElementKind::Int8), {0x80, 0x7F});
  EXPECT_EQ(values_of(i8.to_f64_array().value()),
            (std::vector<double>{-1.003921568627451, 0.996078431372549}));
  // Both values lie outside the range and saturate to 7 and -8, the latter sign-extended to 0xF8.
  EXPECT_EQ(written(unit_range(ElementKind::Int4Decoded), {5.0, -5.0}),
            (std::vector<std::uint8_t>{7, 0xF8}));

  // A range of zero width must still give a scale that can be used: 0.0 is stored as the lowest
  // code, -128, and reads back as 0.0.
  const ElementType degenerate = quantized(ElementKind::Int8, {{0.0, 0.0}});
  EXPECT_EQ(written(degenerate, {0.0}), (std::vector<std::uint8_t>{0x80}));
  EXPECT_EQ(values_of(bytes_tensor(unlabeled({1}), degenerate, {0x80}).to_f64_array().value()),
            (std::vector<double>{0.0}));
}

TEST(TensorF64, QuantiseAfterDequantiseReturnsEveryCode) {
  // Lopsided ranges put the zero point away from the middle: -0.3 to 2.1 gives 32 for Uint8, and
  // -7 to 1.5 gives 82 for Int8. A rounding slip in either direction would change some code.
  for (const ElementType& type : {quantized(ElementKind::Uint8, {{-0.3, 2.1}}),
                                  quantized(ElementKind::Int8, {{-7.0, 1.5}})}) {
    std::vector<std::uint8_t> codes(256);
    for (int k = 0; k < 256; ++k) codes[k] = static_cast<std::uint8_t>(k);
    Tensor t = bytes_tensor(unlabeled({256}), type, codes);
    ASSERT_TRUE(t.assign_f64_array(t.to_f64_array().value()));
    EXPECT_EQ(bytes_of(t), codes);
  }
}

TEST(TensorF64, DifferenceFromAFarZeroPointIsExact) {
  // Scale 1 and a zero point saturated at -2147483647: 255 - zp leaves the
  // 32-bit range and is still read exactly.
  Tensor t =
      bytes_tensor(unlabeled({1}), quantized(ElementKind::Uint8, {{1e12, 1e12 + 255}}), {255});
  EXPECT_EQ(t.to_f64_array().value().at({0}), 2147483902.0);
  // Int32 of scale 1 and zero point -2147483393: 255 - zp = 2^31 is not
  // wrapped around to -2^31.
  const std::int32_t code = 255;
  // The range is 2^32 - 1 wide, the same as the number of steps in Int32, so the scale is 1 and
  // the zero point is -2^31 + 255. The code is passed as the four bytes of the integer in host
  // order.
  Tensor wide =
      bytes_tensor(unlabeled({1}), quantized(ElementKind::Int32, {{-255, 4294967040.0}}),
                   std::vector<std::uint8_t>(reinterpret_cast<const std::uint8_t*>(&code),
                                             reinterpret_cast<const std::uint8_t*>(&code) + 4));
  EXPECT_EQ(wide.to_f64_array().value().at({0}), 2147483648.0);
}

TEST(TensorF64, PerAxisParameters) {
  // One range for each column, because the quantisation axis 1 has size 3.
  const std::vector<QuantizationParameter> three = {{-1, 1}, {-2, 2}, {-4, 4}};
  const ElementType along1 = quantized(ElementKind::Int16, three, {1});
  Tensor t = Tensor::without_buffer(unlabeled({2, 3}), along1);
  const auto values = nd::Array<double>::from_vec({2, 3}, {0.5, 0.5, 0.5, 1, 1, 1}).value();
  ASSERT_TRUE(t.assign_f64_array(values));
  const auto codes = values_of(t.to_array<std::int16_t>().value());
  // In column 0 a step is 2 / 65535. 0.5 becomes 16384, and 1 would become 32768 but saturates at
  // 32767, hence a difference of 16383.
  EXPECT_EQ(codes[0], codes[3] - 16383);  // same parameter down a column
  EXPECT_NE(codes[0], codes[1]);
  const auto back = t.to_f64_array().value();
  // The widest range has steps of 8 / 65535, about 0.00012. Rounding is off by half of that at
  // most, which the tolerance of 1e-4 allows.
  for (std::size_t k = 0; k < 6; ++k) EXPECT_NEAR(back.as_span()[k], values.as_span()[k], 1e-4);

  // Axes (1, 0): element (i, j) uses parameter j * 2 + i.
  std::vector<QuantizationParameter> six;
  // Each parameter has a different range, so the code stored for the same value 1.0 tells which
  // parameter was used.
  for (int k = 1; k <= 6; ++k) six.push_back({-double(k), double(k)});
  Tensor u = Tensor::without_buffer(unlabeled({2, 3}), quantized(ElementKind::Int8, six, {1, 0}));
  ASSERT_TRUE(u.assign_f64_array(nd::Array<double>::full(std::vector<std::size_t>{2, 3}, 1.0)));
  const auto q = u.to_array<std::int8_t>().value();
  EXPECT_EQ(q.at({1, 2}), 21);  // parameter 5, (-6, 6): 1 / (12 / 255) rounds to 21
  EXPECT_EQ(q.at({0, 1}), 43);  // parameter 2, (-3, 3): 42.5 rounds away from zero  // p5

  const std::string volume =
      "volume of quantization axes (3) should be less than number of quantization parameters "
      "(2),\n            quantization axes: [AxisIndex(1)],\n            shape : [2, 3],\n         "
      "   ";
  Tensor two = Tensor::zeros(unlabeled({2, 3}), ElementType::float32()).value();
  // Two parameters cannot serve the three groups of axis 1. The type and the six-byte buffer are
  // put in separately, and both reading and writing must report the mismatch.
  two.set_element_type(quantized(ElementKind::Int8, {{-1, 1}, {-2, 2}}, {1}));
  two.buffer_mut() = Buffer::alloc(6).value();
  const Tensor before = two;
  EXPECT_EQ(two.to_f64_array().error().message(), volume);
  EXPECT_EQ(two.assign_f64_array(nd::Array<double>::zeros({2, 3})).error().message(), volume);
  EXPECT_EQ(two, before);

  // One parameter with a quantisation axis of size 4: writing quantises per
  // tensor, reading needs a parameter per group.
  Tensor one = Tensor::without_buffer(unlabeled({4}), quantized(ElementKind::Int8, {{-1, 1}}, {0}));
  ASSERT_TRUE(one.assign_f64_array(f64s({0, 0, 0, 0})));
  EXPECT_TRUE(one.to_f64_array().error().message().starts_with(
      "volume of quantization axes (4) should be less than number of quantization parameters (1)"));
}

TEST(TensorF64, PlainConversions) {
  Tensor i64 = Tensor::without_buffer(unlabeled({4}), ElementType::int64());
  // Halves round away from zero, values beyond the range saturate, and NaN becomes 0.
  ASSERT_TRUE(i64.assign_f64_array(f64s({2.5, -2.5, 1e30, kNaN})));
  EXPECT_EQ(values_of(i64.to_array<std::int64_t>().value()),
            (std::vector<std::int64_t>{3, -3, std::numeric_limits<std::int64_t>::max(), 0}));
  // The value is 2^53 + 1, the first whole number that a double cannot hold, so reading rounds it
  // to 2^53.
  Tensor big = tensor_of<std::int64_t>(unlabeled({1}), ElementType::int64(), {9007199254740993});
  EXPECT_EQ(big.to_f64_array().value().at({0}), 9007199254740992.0);

  // Anything that does not equal zero is true, which includes NaN, while -0.0 equals zero. Reading
  // turns any nonzero byte into 1.0, as the 7 below shows.
  EXPECT_EQ(written(ElementType::boolean(), {0.0, -0.0, 2.5, kNaN}),
            (std::vector<std::uint8_t>{0, 0, 1, 1}));
  Tensor flags = bytes_tensor(unlabeled({2}), ElementType::boolean(), {0, 7});
  EXPECT_EQ(values_of(flags.to_f64_array().value()), (std::vector<double>{0.0, 1.0}));

  Tensor f32 = Tensor::without_buffer(unlabeled({1}), ElementType::float32());
  ASSERT_TRUE(f32.assign_f64_array(f64s({0.1})));
  // The value went through a float, so what comes back is the float nearest to 0.1, widened to
  // double.
  EXPECT_EQ(f32.to_f64_array().value().at({0}), 0.10000000149011612);
  EXPECT_EQ(written(ElementType::float8e4m3(), {-448.0}), (std::vector<std::uint8_t>{0xFE}));
  EXPECT_EQ(written(ElementType::bfloat16(), {1.0}), (std::vector<std::uint8_t>{0x80, 0x3F}));
}

TEST(TensorF64, FourBitKinds) {
  const ElementType int4 = quantized(ElementKind::Int4, {{-8, 7}});
  Tensor t = Tensor::without_buffer(unlabeled({5}), int4);
  // The range -8 to 7 has 15 steps of size 1, so the values are their own codes. Two go in each
  // byte, the earlier in the low half, and the fifth sits alone in 0x04.
  ASSERT_TRUE(t.assign_f64_array(f64s({0, 1, 2, 3, 4})));
  EXPECT_EQ(bytes_of(t), (std::vector<std::uint8_t>{0x10, 0x32, 0x04}));
  EXPECT_EQ(t.to_f64_array().error().message(), "not implemented");
  const Tensor before = t;
  // Two values do not fit a shape of five. The sizes must be refused before the old bytes are
  // replaced.
  EXPECT_TRUE(t.assign_f64_array(f64s({0, 1})).error().message().starts_with("data of sizes [2]"));
  EXPECT_EQ(t, before);

  Tensor d = bytes_tensor(unlabeled({1}), quantized(ElementKind::DoubleInt4, {{-8, 7}}), {0x21});
  const Tensor d_before = d;
  EXPECT_TRUE(d.assign_f64_array(f64s({1})).error().message().starts_with(
      "Invalid type reference of `ziv_ide::types::i4` to tensor of type `DoubleInt4"));
  EXPECT_EQ(d.to_f64_array().error().message(), "not implemented");
  EXPECT_EQ(d, d_before);
}

TEST(TensorF64, AbnormalScalesAreErrors) {
  // An infinite range makes the scale infinite. Reading, writing and the direct quantize_array
  // call must all refuse it.
  const ElementType wide = quantized(ElementKind::Uint8, {{-kInf, kInf}});
  Tensor t = bytes_tensor(unlabeled({1}), wide, {3});
  const Tensor before = t;
  EXPECT_TRUE(t.to_f64_array().error().message().starts_with("abnormal scale: "));
  EXPECT_TRUE(t.assign_f64_array(f64s({1})).error().message().starts_with("abnormal scale: "));
  EXPECT_EQ(t, before);
  EXPECT_FALSE(quantize_array<std::uint8_t>(f64s({1}), wide, std::vector<std::size_t>{1}));

  // Per group: the first group whose range gives no usable scale is named,
  // whichever groups before it quantise.
  const ElementType groups = quantized(ElementKind::Int8, {{-1, 1}, {-kInf, kInf}, {kNaN, 1}}, {0});
  const auto r = quantize_array<std::int8_t>(f64s({0, 1, 2}), groups, std::vector<std::size_t>{3});
  ASSERT_FALSE(r);
  // Groups 1 and 2 both have unusable ranges. The scale inf in the text belongs to group 1, which
  // shows that the earlier one is reported.
  EXPECT_EQ(r.error().message(), "abnormal scale: inf");
}

}  // namespace
}  // namespace npu_ir_common

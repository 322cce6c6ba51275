// The pieces around every calculation: the output-list helpers, the tensor
// requantisation (sign-flip shortcut, fixed-point Int8 path, real path) and
// the fixed-point rescale of integer arrays, the slicing of a broadcast
// lowered operand, and the Mean arm's choice of its windowed path.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "npu-alu/src/fixed_point.h"
#include "npu-alu/src/requant_params.h"
#include "npu-executor-common/src/operator/calculate/broadcast_operand.h"
#include "npu-executor-common/src/operator/calculate/operator_output.h"
#include "npu-executor-common/src/operator/calculate/requantize.h"
#include "npu-executor-common/src/operator/calculate/windowed_mean.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-ir-common/src/quantization.h"
#include "npu-utils/src/ndarray/array.h"
#include "npu-utils/src/numbers/quantize.h"
#include "npu-utils/src/parallel/parallel_for_each.h"

namespace npu_executor::testing {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The fixed-point rescale written out per element: the Q31 product of the
// difference to the source zero point, plus the target zero point in 64
// bits, clamped to [lo, hi].
template <typename Out, typename In>
std::vector<Out> rescaled_by_hand(const std::vector<In>& values, const ElementType& from,
                                  const ElementType& to, Out lo, Out hi) {
  const auto [zp_in, scale_in] = from.zero_point_and_scale();
  const auto [zp_out, scale_out] = to.zero_point_and_scale();
  const auto params = npu_alu::RequantParams::create(zp_in, zp_out, scale_in, scale_out).value();
  std::vector<Out> out;
  for (const In x : values) {
    const auto d = static_cast<std::int32_t>(static_cast<std::uint32_t>(x) -
                                             static_cast<std::uint32_t>(zp_in));
    const std::int64_t y = std::int64_t{npu_alu::multiply_by_quantized_multiplier(
                               d, params.multiplier, params.shift)} +
                           zp_out;
    out.push_back(static_cast<Out>(std::clamp<std::int64_t>(y, lo, hi)));
  }
  return out;
}

Buffer buffer_of(std::vector<std::uint8_t> bytes) {
  return Buffer::from_vec(std::move(bytes));
}

TEST(OutputList, HelpersPairPopAndWrapOutputs) {
  const std::vector<TensorIndex> indices = {ix(4), ix(5), ix(6)};
  const std::vector<Buffer> buffers = {buffer_of({1, 2}), buffer_of({3})};
  std::vector<OperatorOutput> outputs = outputs_from_list(indices, buffers);
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[0].index, ix(4));
  EXPECT_EQ(outputs[1].index, ix(5));
  // Storage is shared, not copied; no shape is attached.
  EXPECT_EQ(outputs[1].buffer.data(), buffers[1].data());
  EXPECT_FALSE(outputs[0].shape.has_value());
  EXPECT_TRUE(outputs_from_list(indices, {}).empty());

  auto last = pop_output(outputs);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->index, ix(5));
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(outputs[0].index, ix(4));
  ASSERT_TRUE(pop_output(outputs));
  auto none = pop_output(outputs);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "No output tensor yet");
  EXPECT_TRUE(outputs.empty());

  const std::vector<OperatorOutput> one = single_output(ix(9), buffer_of({7, 8, 9}));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].index, ix(9));
  EXPECT_EQ(one[0].buffer.len(), 3u);
  EXPECT_FALSE(one[0].shape.has_value());
}

// Command operands share the tensors' storage; fresh outputs are zero-filled
// and as long as their tensors; the first missing index ends either list.
TEST(OutputList, CommandOperandsAndFreshOutputs) {
  const TensorMap tensors =
      map_of({tensor_of(unlabeled({2}), ElementType::float32(), std::vector<float>{1, 2}),
              declared(unlabeled({3}), ElementType::float32())});
  const std::vector<TensorIndex> both = {ix(0), ix(1)};
  const auto in = input_buffers(both, tensors);
  ASSERT_TRUE(in) << in.error().to_string();
  ASSERT_EQ(in->size(), 2u);
  EXPECT_EQ((*in)[0].data(), (*tensors.get(ix(0)))->buffer().data());
  const auto out = alloc_output_buffers(both, tensors);
  ASSERT_TRUE(out) << out.error().to_string();
  ASSERT_EQ(out->size(), 2u);
  EXPECT_EQ((*out)[1].len(), 12u);
  EXPECT_NE((*out)[0].data(), (*tensors.get(ix(0)))->buffer().data());
  for (const Buffer& b : *out)
    for (std::byte v : b.as_slice()) ASSERT_EQ(v, std::byte{0});
  EXPECT_TRUE(input_buffers({}, tensors)->empty());
  EXPECT_TRUE(alloc_output_buffers({}, tensors)->empty());

  const std::vector<TensorIndex> missing = {ix(0), ix(7), ix(1)};
  const Buffer& first = (*tensors.get(ix(0)))->buffer();
  const bool unique_before = first.is_unique();
  const std::string text = tensors.get(ix(7)).error().to_string();
  const auto no_input = input_buffers(missing, tensors);
  ASSERT_FALSE(no_input);
  EXPECT_EQ(no_input.error().to_string(), text);
  EXPECT_EQ(first.is_unique(), unique_before);
  const auto no_output = alloc_output_buffers(missing, tensors);
  ASSERT_FALSE(no_output);
  EXPECT_EQ(no_output.error().to_string(), text);
}

// The inputs of an operator: each listed index every time it is listed, the
// tensor and its own buffer side by side; the first missing index fails the
// whole gathering.
TEST(OutputList, GatherInputTensorsSideBySide) {
  std::vector<Tensor> held;
  for (int i = 0; i < 6; ++i)
    held.push_back(tensor_of(unlabeled({1}), ElementType::float32(), std::vector<float>{1.0f * i}));
  const TensorMap tensors = map_of(std::move(held));
  struct Case {
    std::vector<TensorIndex> indices;
    std::vector<std::uint64_t> found;  // the tensor of each entry
    std::string error;                 // empty when gathering succeeds
  };
  const std::vector<Case> cases = {
      {{}, {}, ""},
      {{ix(5), ix(2), ix(5)}, {5, 2, 5}, ""},
      {{ix(0)}, {0}, ""},
      {{ix(1), ix(9)}, {}, "no tensor exists for 9"},
      {{ix(1), ix(9), ix(7)}, {}, "no tensor exists for 9"},
  };
  for (const Case& c : cases) {
    const auto got = gather_input_tensors(c.indices, tensors);
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << c.error;
      EXPECT_EQ(got.error().to_string(), c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error().to_string();
    ASSERT_EQ(got->tensors.size(), c.found.size());
    ASSERT_EQ(got->buffers.size(), c.found.size());
    for (std::size_t i = 0; i < c.found.size(); ++i) {
      const Tensor* expected = *tensors.get(ix(c.found[i]));
      EXPECT_EQ(got->tensors[i], expected) << i;
      EXPECT_EQ(got->buffers[i], &expected->buffer()) << i;
    }
  }
}

// Uint8 and Int8 quantised over one range [-1, 1].
ElementType ranged(npu_ir_common::ElementKind kind, double min, double max) {
  return ElementType(kind, npu_ir_common::QuantizationInfo{{{min, max}}, {}});
}

TEST(RequantizeTensor, SignFlipOnlyBetweenEqualRangesAndShapesWithoutClipping) {
  using npu_ir_common::ElementKind;
  const ElementType u8 = ranged(ElementKind::Uint8, -1.0, 1.0);
  const ElementType i8 = ranged(ElementKind::Int8, -1.0, 1.0);
  const std::vector<std::uint8_t> bytes = {0x00, 0x7F, 0x80, 0xFF};
  const Tensor input = tensor_of(unlabeled({4}), u8, bytes);
  const std::vector<std::uint8_t> flipped = {0x80, 0xFF, 0x00, 0x7F};

  auto flip = requantize_tensor(input, declared(unlabeled({4}), i8), -kInf, kInf);
  ASSERT_TRUE(flip) << flip.error().to_string();
  EXPECT_EQ(values_of<std::uint8_t>(*flip), flipped);
  auto back = requantize_tensor(tensor_of(unlabeled({4}), i8, flipped),
                                declared(unlabeled({4}), u8), -kInf, kInf);
  ASSERT_TRUE(back);
  EXPECT_EQ(values_of<std::uint8_t>(*back), bytes);

  // The real path gives each value dequantised and quantised again.
  auto through_reals = [&](const Tensor& in, const ElementType& to, double lo, double hi) {
    const auto [zp_in, s_in] = in.element_type().zero_point_and_scale();
    const auto [zp_out, s_out] = to.zero_point_and_scale();
    std::vector<std::int8_t> out;
    for (const std::uint8_t q : values_of<std::uint8_t>(in.buffer())) {
      const double x = std::clamp(npu_utils::dequantize(q, zp_in, s_in), lo, hi);
      out.push_back(npu_utils::quantize<std::int8_t>(x, zp_out, s_out));
    }
    return out;
  };
  // Ranges apart by one ulp, a clipping, or shapes apart refuse the
  // shortcut.
  const ElementType near = ranged(ElementKind::Int8, -1.0000001, 1.0);
  auto apart = requantize_tensor(input, declared(unlabeled({4}), near), -kInf, kInf);
  ASSERT_TRUE(apart) << apart.error().to_string();
  EXPECT_EQ(values_of<std::int8_t>(*apart), through_reals(input, near, -kInf, kInf));
  auto clipped = requantize_tensor(input, declared(unlabeled({4}), i8), 0.0, kInf);
  ASSERT_TRUE(clipped) << clipped.error().to_string();
  EXPECT_EQ(values_of<std::int8_t>(*clipped), through_reals(input, i8, 0.0, kInf));
  EXPECT_EQ(values_of<std::int8_t>(*clipped)[0], values_of<std::int8_t>(*clipped)[1]);
  // Other shapes: no flip of bytes laid out for the input's shape; the real
  // path refuses to write four values into a 2 x 2 output.
  auto reshaped = requantize_tensor(input, declared(unlabeled({2, 2}), i8), -kInf, kInf);
  ASSERT_FALSE(reshaped);
  EXPECT_EQ(reshaped.error().to_string(), "invalid new sizes: self.ndim() (2) != sizes.len() (1)");
}

TEST(RequantizeTensor, Int8PathAndRealPathClampAndCheckTheirBounds) {
  // Int8 to Int8 with equal parameters: codes outside [q(0), q(6)] take the
  // bound (scale 0.1, zero point 0: 0..60).
  const Tensor i8 =
      tensor_of(unlabeled({5}), qi8(0, 0.1), std::vector<std::int8_t>{-100, -1, 0, 30, 100});
  auto six = requantize_tensor(i8, i8, 0.0, 6.0);
  ASSERT_TRUE(six) << six.error().to_string();
  EXPECT_EQ(values_of<std::int8_t>(*six), (std::vector<std::int8_t>{0, 0, 0, 30, 60}));
  // Into another scale and zero point, in fixed point.
  auto rescaled = requantize_tensor(i8, declared(unlabeled({5}), qi8(2, 0.25)), -kInf, kInf);
  ASSERT_TRUE(rescaled) << rescaled.error().to_string();
  EXPECT_EQ(
      values_of<std::int8_t>(*rescaled),
      rescaled_by_hand<std::int8_t>(std::vector<std::int8_t>{-100, -1, 0, 30, 100}, qi8(0, 0.1),
                                    qi8(2, 0.25), std::int8_t{-128}, std::int8_t{127}));
  EXPECT_EQ(values_of<std::int8_t>(*rescaled)[4], 42);

  // Real values: clamped, NaN kept.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Tensor f32 =
      tensor_of(unlabeled({4}), ElementType::float32(), std::vector<float>{nan, -5.0f, 0.5f, 5.0f});
  auto held = requantize_tensor(f32, f32, -1.0, 1.0);
  ASSERT_TRUE(held) << held.error().to_string();
  const std::vector<float> got = values_of<float>(*held);
  EXPECT_TRUE(std::isnan(got[0]));
  EXPECT_EQ(std::vector<float>(got.begin() + 1, got.end()),
            (std::vector<float>{-1.0f, 0.5f, 1.0f}));

  // Bounds out of order or NaN fail a non-empty tensor on either path; an
  // empty one passes.
  const Tensor empty = tensor_of(unlabeled({0}), qi8(0, 0.1), std::vector<std::int8_t>{});
  const Tensor empty_f32 = tensor_of(unlabeled({0}), ElementType::float32(), std::vector<float>{});
  for (const auto& [lo, hi] :
       {std::pair{1.0, 0.0}, std::pair{std::nan(""), 1.0}, std::pair{0.0, std::nan("")}}) {
    auto a = requantize_tensor(i8, i8, lo, hi);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().to_string(), "assertion failed: min <= max");
    auto b = requantize_tensor(f32, f32, lo, hi);
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().to_string(), "assertion failed: min <= max");
    EXPECT_TRUE(requantize_tensor(empty, empty, lo, hi));
    EXPECT_TRUE(requantize_tensor(empty_f32, empty_f32, lo, hi));
  }
}

// Float32 onto Float32 of a dense tensor gives what the path through real
// values gives, which the same values under a strided row-major shape take:
// bounds inside, across and outside the values, bounds no float holds,
// unbounded; NaN (signalling too), infinities, signed zeros and subnormals
// among the values, also in a tensor held in parts; an empty tensor with
// bounds out of order passes, a non-empty one fails.
TEST(RequantizeTensor, FloatsOntoTheirOwnTypeAsThroughRealValues) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> values = {
      std::numeric_limits<float>::quiet_NaN(), inf, -inf, 0.0f, -0.0f, 1e-40f, -1e-40f, 0.1f, -0.1f,
      0.5f, 6.0f, -7.25f, std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest(),
      3e38f, 1.0f,
      // Signalling NaNs of both signs, a negative quiet NaN with a payload.
      std::bit_cast<float>(0x7F80'0123u), std::bit_cast<float>(0xFF80'0001u),
      std::bit_cast<float>(0xFFC0'0042u), 2.0f};
  const std::pair<double, double> clippings[] = {{0.0, kInf},  {-kInf, kInf},    {0.0, 6.0},
                                                 {-0.1, 0.1},  {1e-300, 1e-299}, {-kInf, -1e39},
                                                 {1e39, kInf}, {-0.0, 0.0},      {0.3, 0.3}};
  // Long enough to be held in parts on the pool, its one signalling NaN in
  // the last part.
  std::vector<float> long_values;
  for (int k = 0; k < 7000; ++k)
    for (const float v : values)
      long_values.push_back((std::bit_cast<std::uint32_t>(v) & 0x7FC0'0000u) == 0x7F80'0000u
                                ? 2.5f * static_cast<float>(k)
                                : v);
  long_values[long_values.size() - 9] = std::bit_cast<float>(0x7F80'0123u);
  const ElementType f32 = ElementType::float32();
  const std::pair<TensorShape, const std::vector<float>*> rows[] = {
      {unlabeled({20}), &values},
      {labeled("HW", {4, 5}), &values},
      {unlabeled({long_values.size()}), &long_values}};
  npu_utils::with_parallel_threads(4, [&] {
    for (const auto& [shape, row] : rows) {
      const Tensor dense = tensor_of(shape, f32, *row);
      const std::vector<std::uint64_t> sizes = shape.sizes();
      const Tensor strided = tensor_of(npu_ir_common::StridedShape::contiguous(sizes), f32, *row);
      for (const auto& [lo, hi] : clippings) {
        SCOPED_TRACE(::testing::Message() << lo << ", " << hi);
        auto held = requantize_tensor(dense, dense, lo, hi);
        ASSERT_TRUE(held) << held.error().to_string();
        auto through_reals = requantize_tensor(strided, strided, lo, hi);
        ASSERT_TRUE(through_reals) << through_reals.error().to_string();
        EXPECT_EQ(bytes_of(*held), bytes_of(*through_reals));
        EXPECT_EQ(held->len(), row->size() * sizeof(float));
      }
    }
  });
  const Tensor empty = tensor_of(unlabeled({0}), f32, std::vector<float>{});
  EXPECT_TRUE(requantize_tensor(empty, empty, 1.0, 0.0));
  const Tensor four = tensor_of(unlabeled({4}), f32, std::vector<float>{1, 2, 3, 4});
  auto refused = requantize_tensor(four, four, 1.0, 0.0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "assertion failed: min <= max");
}

// Onto its own type (the entry's clipping step) every code comes out as
// dequantising, clamping and quantising it again gives: every u8 and i8
// code and a spread of i32 codes, under clippings inside, across and
// outside the range, unbounded and between two neighbouring codes.
template <typename T>
std::vector<T> held_by_hand(const std::vector<T>& codes, const ElementType& type, double lo,
                            double hi) {
  const auto [zp, scale] = type.zero_point_and_scale();
  std::vector<T> out;
  for (const T q : codes)
    out.push_back(
        npu_utils::quantize<T>(std::clamp(npu_utils::dequantize(q, zp, scale), lo, hi), zp, scale));
  return out;
}

TEST(RequantizeTensor, OntoItsOwnTypeHoldsEveryCodeAsTheRealsDo) {
  const std::pair<double, double> clippings[] = {{0.0, 6.0},   {-kInf, 0.3},  {-0.2, 0.2},
                                                 {2.5, 3.0},   {-kInf, kInf}, {0.05, 0.051},
                                                 {-9.0, -8.0}, {100.0, 200.0}};
  std::vector<std::uint8_t> u8_codes(256);
  std::vector<std::int8_t> i8_codes(256);
  for (int k = 0; k < 256; ++k) {
    u8_codes[k] = static_cast<std::uint8_t>(k);
    i8_codes[k] = static_cast<std::int8_t>(k - 128);
  }
  std::vector<std::int32_t> i32_codes;
  for (std::int64_t k = -(std::int64_t{1} << 31); k < (std::int64_t{1} << 31); k += 8388593)
    i32_codes.push_back(static_cast<std::int32_t>(k));
  i32_codes.push_back(std::numeric_limits<std::int32_t>::max());
  for (const auto& [lo, hi] : clippings) {
    SCOPED_TRACE(::testing::Message() << lo << ", " << hi);
    const Tensor u8 = tensor_of(unlabeled({256}), qu8(37, 0.0173), u8_codes);
    auto a = requantize_tensor(u8, u8, lo, hi);
    ASSERT_TRUE(a);
    EXPECT_EQ(values_of<std::uint8_t>(*a), held_by_hand(u8_codes, u8.element_type(), lo, hi));
    const Tensor i8 = tensor_of(labeled("HW", {16, 16}), qi8(-5, 0.031), i8_codes);
    auto b = requantize_tensor(i8, i8, lo, hi);
    ASSERT_TRUE(b);
    EXPECT_EQ(values_of<std::int8_t>(*b), held_by_hand(i8_codes, i8.element_type(), lo, hi));
    const Tensor i32 = tensor_of(unlabeled({i32_codes.size()}), qi32(1e-6), i32_codes);
    auto c = requantize_tensor(i32, i32, lo, hi);
    ASSERT_TRUE(c);
    EXPECT_EQ(values_of<std::int32_t>(*c), held_by_hand(i32_codes, i32.element_type(), lo, hi));
  }
  // Without a clipping the codes are handed on as they are.
  const Tensor u8 = tensor_of(unlabeled({256}), qu8(37, 0.0173), u8_codes);
  auto same = requantize_tensor(u8, u8, -kInf, kInf);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->data(), u8.buffer().data());
  // So are a lowered tensor's, alignment padding and all, under a clipping
  // wider than its type; a narrower one holds its values (in the layout's
  // element order) as the reals do.
  const Tensor lowered = lowered_from(
      tensor_of(nhwc(1, 4, 5, 64), qu8(37, 0.0173), iota_values<std::uint8_t>(4 * 5 * 64)),
      lowered_nhocohcw(1, 2, 32, 2, 2, 5));
  for (const auto& [lo, hi] : {std::pair{-kInf, kInf}, std::pair{-1.0, 4.0}}) {
    auto wide = requantize_tensor(lowered, lowered, lo, hi);
    ASSERT_TRUE(wide) << wide.error().to_string();
    EXPECT_EQ(wide->data(), lowered.buffer().data());
  }
  auto narrow = requantize_tensor(lowered, lowered, 0.0, 1.0);
  ASSERT_TRUE(narrow) << narrow.error().to_string();
  Tensor held = lowered;
  ASSERT_TRUE(held.set_buffer(*narrow));
  const auto before = *lowered.to_f64_array();
  const auto after = *held.to_f64_array();
  ASSERT_EQ(before.len(), after.len());
  for (std::size_t k = 0; k < before.len(); ++k)
    EXPECT_EQ(after.data()[k],
              npu_utils::dequantize(npu_utils::quantize<std::uint8_t>(
                                        std::clamp(before.data()[k], 0.0, 1.0), 37, 0.0173),
                                    37, 0.0173))
        << k;
}

TEST(RequantizeArray, RescalesIntegersIntoInt8AndInt32WithinTheClipping) {
  namespace nd = npu_utils::nd;
  // From scale 0.25 into scale 1 (zero point 3 for Int8): the Q31 product
  // rounds twice (9 / 4 gives 3), then the clipping's codes bound it.
  const std::vector<std::int32_t> small = {0, 4, -4, 9, -9, 1000, -1000};
  const nd::Array<std::int32_t> sums = nd::Array<std::int32_t>::from_vec({7}, small).value();
  auto to_i8 = requantize_array(sums.view(), qi32(0.25), qi8(3, 1.0), -kInf, kInf);
  ASSERT_TRUE(to_i8) << to_i8.error().to_string();
  EXPECT_EQ(values_of<std::int8_t>(*to_i8),
            rescaled_by_hand<std::int8_t>(small, qi32(0.25), qi8(3, 1.0), std::int8_t{-128},
                                          std::int8_t{127}));
  EXPECT_EQ(values_of<std::int8_t>(*to_i8), (std::vector<std::int8_t>{3, 4, 2, 6, 1, 127, -128}));
  auto to_i8_clipped = requantize_array(sums.view(), qi32(0.25), qi8(3, 1.0), 0.0, 6.0);
  ASSERT_TRUE(to_i8_clipped);
  EXPECT_EQ(values_of<std::int8_t>(*to_i8_clipped),
            (std::vector<std::int8_t>{3, 4, 3, 6, 3, 9, 3}));

  const std::vector<std::int32_t> big = {9, -9, std::numeric_limits<std::int32_t>::max(),
                                         std::numeric_limits<std::int32_t>::min()};
  const nd::Array<std::int32_t> wide = nd::Array<std::int32_t>::from_vec({4}, big).value();
  auto to_i32 = requantize_array(wide.view(), qi32(0.25), qi32(1.0), -kInf, kInf);
  ASSERT_TRUE(to_i32) << to_i32.error().to_string();
  EXPECT_EQ(values_of<std::int32_t>(*to_i32),
            rescaled_by_hand<std::int32_t>(big, qi32(0.25), qi32(1.0),
                                           std::numeric_limits<std::int32_t>::min(),
                                           std::numeric_limits<std::int32_t>::max()));
  auto to_i32_clipped = requantize_array(wide.view(), qi32(0.25), qi32(1.0), -1.0, 1.0);
  ASSERT_TRUE(to_i32_clipped);
  EXPECT_EQ(values_of<std::int32_t>(*to_i32_clipped), (std::vector<std::int32_t>{1, -1, 1, -1}));

  // A transposed view comes out in row-major order.
  const nd::Array<std::int8_t> codes =
      nd::Array<std::int8_t>::from_vec({2, 3}, {0, 4, 8, 12, 16, 20}).value();
  auto transposed =
      requantize_array(codes.view().reversed_axes(), qi8(0, 1.0), qi8(0, 1.0), -kInf, kInf);
  ASSERT_TRUE(transposed) << transposed.error().to_string();
  EXPECT_EQ(values_of<std::int8_t>(*transposed), (std::vector<std::int8_t>{0, 12, 4, 16, 8, 20}));

  auto out_of_order = requantize_array(sums.view(), qi32(0.25), qi8(3, 1.0), 6.0, 0.0);
  ASSERT_FALSE(out_of_order);
  EXPECT_EQ(out_of_order.error().to_string(), "assertion failed: min <= max");
  auto to_u8 = requantize_array(sums.view(), qi32(0.25), qu8(3, 1.0), -kInf, kInf);
  ASSERT_FALSE(to_u8);
  EXPECT_EQ(to_u8.error().to_string(), "not implemented: requantize_array from i32 to u8");
}

TEST(SliceBroadcastOperand, KeepsTheFirstElementAlongEachStretchedAxis) {
  const ElementType i8 = qi8(0, 1.0);
  const Tensor output = declared(lowered_nhocohcw(1, 8, 8, 1, 1, 4), i8);
  const auto original_output = **nhwc(1, 8, 4, 8).as_labeled();
  struct Case {
    const char* label;
    npu_ir_common::TensorShape original;
    std::uint64_t last;
    std::vector<std::uint64_t> sizes;
  };
  const Case cases[] = {
      {"nothing stretched", nhwc(1, 8, 4, 8), 4, {1, 8, 8, 1, 1, 4}},
      {"height", nhwc(1, 1, 4, 8), 4, {1, 1, 8, 1, 1, 4}},
      {"channel", nhwc(1, 8, 4, 1), 4, {1, 8, 1, 1, 1, 4}},
      {"height, channel and the last axis", nhwc(1, 1, 1, 1), 1, {1, 1, 1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    Tensor operand = zeros_of(lowered_nhocohcw(1, 8, 8, 1, 1, c.last), i8);
    auto sliced =
        slice_broadcast_operand(operand, output, **c.original.as_labeled(), original_output);
    ASSERT_TRUE(sliced) << c.label << ": " << sliced.error().to_string();
    EXPECT_EQ(operand.shape().unaligned_sizes(), c.sizes) << c.label;
  }
  // A failed lookup leaves the operand as it was.
  Tensor operand = zeros_of(lowered_nhocohcw(1, 8, 8, 1, 1, 1), i8);
  const auto before = operand.shape().sizes();
  auto no_height = slice_broadcast_operand(
      operand, output, **labeled("NWC", {1, 1, 1}).as_labeled(), original_output);
  ASSERT_FALSE(no_height);
  EXPECT_EQ(operand.shape().sizes(), before);
  auto plain = zeros_of(nhwc(1, 1, 4, 8), i8);
  EXPECT_FALSE(
      slice_broadcast_operand(plain, output, **nhwc(1, 1, 4, 8).as_labeled(), original_output));
}

TEST(IsWindowedMean, FourAxesOverWidthHeightOrChannelWithAPowerOfTwoBatch) {
  const ElementType i8 = qi8(0, 1.0);
  struct Case {
    npu_ir_common::TensorShape shape;
    std::vector<std::uint8_t> axes;
    bool want;
  };
  const Case cases[] = {
      {nhwc(8, 4, 4, 2), {1, 2}, true},
      {nhwc(8, 4, 4, 2), {}, true},
      {nhwc(1, 4, 4, 2), {3}, true},
      {nhwc(6, 4, 4, 2), {1, 2}, false},
      {nhwc(0, 4, 4, 2), {1}, false},
      {nhwc(8, 4, 4, 2), {0}, false},
      {nhwc(8, 4, 4, 2), {0, 9}, false},
      {labeled("NHW", {8, 4, 4}), {1}, false},
      {labeled("NCHW", {4, 2, 4, 4}), {1, 3}, true},
  };
  for (const Case& c : cases) {
    auto got = is_windowed_mean(zeros_of(c.shape, i8), c.axes);
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_EQ(*got, c.want) << c.shape.sizes().front() << " over " << c.axes.size() << " axes";
  }
  auto beyond = is_windowed_mean(zeros_of(nhwc(8, 4, 4, 2), i8), std::vector<std::uint8_t>{1, 4});
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().to_string(), "axis 4 is out of bounds for an input of 4 axes");
}

}  // namespace
}  // namespace npu_executor::testing

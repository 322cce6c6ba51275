// ONNX Runtime as the oracle of our convolutions: its ConvInteger and
// MatMulInteger accumulators on random 8-bit tensors with zero points equal
// the 64-bit loop's sums, and our quantised kernels' outputs equal those
// accumulators plus bias through the fixed-point rescale; its float Conv
// equals our reference convolutions exactly on small integers and within the
// rounding bound of the sums otherwise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "npu-alu/src/alu/float_convolution.h"
#include "npu-alu/src/quantization/convolution.h"
#include "npu-alu/src/quantization/depthwise_convolution.h"
#include "npu-alu/tests/conv_reference.h"
#include "onnxrt/src/session.h"
#include "onnxrt/tests/conv_models.h"
#include "onnxrt/tests/shared_env.h"

namespace onnxrt {
namespace {

using npu_utils::nd::Array;
using testing::Conv2dShape;
using testing::to_channels_first;
using testing::to_channels_last;

using testing::env;

// Runs `model` on the inputs (name, value) and returns its one output.
template <typename O>
std::vector<O> run_model(const std::string& model, const std::vector<std::string>& names,
                         std::vector<OrtValue> inputs) {
  // The session reads the bytes in place from `model`, so the string has to stay alive across this
  // call. A failed load or run is thrown, which makes the calling test fail with the runtime's own
  // message instead of returning an empty result.
  auto s = OrtSession::from_bytes(env(), std::as_bytes(std::span(model.data(), model.size())),
                                  OrtSessionOptions::create());
  if (!s) throw std::runtime_error(s.error().to_string());
  std::array<OrtValue, 1> out;
  const std::array<std::string, 1> out_names{"y"};
  auto ran = s->run_named(names, inputs, out_names, out);
  if (!ran) throw std::runtime_error(ran.error().to_string());
  // The elements are copied into a fresh vector because `out`, which holds the tensor, is
  // destroyed when this function returns.
  auto y = out[0].tensor_data<O>().value();
  return std::vector<O>(y.begin(), y.end());
}

// Pairs a buffer with its ONNX dimensions. `data` is a non-const lvalue reference, so a temporary
// cannot be passed, and callers keep each buffer in a local that outlives the run. Empty `dims`
// describe a scalar, which still needs one element in `data`; the zero points are passed that way.
template <typename T>
OrtValue tensor(std::vector<T>& data, std::vector<std::int64_t> dims) {
  // Built on the first call for a given T and reused by later ones.
  static const OrtMemoryInfo memory = OrtMemoryInfo::cpu();
  return OrtValue::over(memory, std::span(data), std::span<const std::int64_t>(dims)).value();
}

template <typename T>
Array<T> array_of(std::vector<std::size_t> shape, std::vector<T> values) {
  return Array<T>::from_vec(std::span<const std::size_t>(shape), std::move(values)).value();
}

// Shapes are signed because ONNX dimensions are, while the arrays index with std::size_t. A
// negative value would wrap to a huge size, so this is for sizes already known to be non-negative.
std::size_t z(std::int64_t v) {
  return static_cast<std::size_t>(v);
}

// Overloads pick the ONNX element type from the argument's C++ type alone; callers pass `T{}` and
// its value is ignored.
constexpr int onnx_type_of(std::uint8_t) {
  return onnx::TensorProto::UINT8;
}
constexpr int onnx_type_of(std::int8_t) {
  return onnx::TensorProto::INT8;
}

// Each entry must have c and oc divisible by groups, and the dilated kernel must fit in the input,
// since there is no padding. For the second entry the height gives (9 - 3) / 2 + 1 = 4 rows, and
// the width, where a kernel of 2 dilated by 2 spans 3, gives (11 - 3) / 1 + 1 = 9 columns. Its
// filters are 6 / 2 = 3 channels deep.
const Conv2dShape kShapes[] = {
    {.n = 1, .c = 16, .h = 10, .w = 10, .oc = 16, .kh = 3, .kw = 3},
    {.n = 2, .c = 6, .h = 9, .w = 11, .oc = 4, .kh = 3, .kw = 2, .sh = 2, .dw = 2, .groups = 2},
    {.n = 1, .c = 8, .h = 7, .w = 5, .oc = 8, .kh = 1, .kw = 1},
    {.n = 1, .c = 4, .h = 12, .w = 12, .oc = 8, .kh = 5, .kw = 5, .sh = 2, .sw = 2, .groups = 4},
    {.n = 1, .c = 32, .h = 6, .w = 6, .oc = 5, .kh = 3, .kw = 3, .sw = 3, .dh = 2},
};

// Our kernel on the same tensors: each output equals ONNX Runtime's
// accumulator plus the bias, rescaled by the tested fixed-point rescale.
template <typename T>
void expect_kernel_matches_accumulators(const Conv2dShape& s, const std::vector<T>& x,
                                        const std::vector<T>& f,
                                        const std::vector<std::int32_t>& bias,
                                        const npu_alu::ConvRequantParams& params,
                                        const std::vector<std::int32_t>& accumulators) {
  const auto input = array_of<T>({z(s.n), z(s.h), z(s.w), z(s.c)}, x);
  const auto filter = array_of<T>({z(s.oc), z(s.kh), z(s.kw), z(s.c / s.groups)}, f);
  const auto b = array_of<std::int32_t>({z(s.oc)}, bias);
  const auto out = npu_alu::quantized_conv2d<T>(params, input.view(), filter.view(), b.view(),
                                                {z(s.sh), z(s.sw)}, {z(s.dh), z(s.dw)}, z(s.groups))
                       .value();
  // Checked before the loop, which indexes both buffers with the same i.
  ASSERT_EQ(out.len(), accumulators.size());
  std::size_t inside = 0;  // outputs the clamp leaves alone
  for (std::size_t i = 0; i < accumulators.size(); ++i) {
    // An output exactly on a limit of T counts as clamped, even if the rescale itself landed
    // there.
    inside += out.data()[i] != std::numeric_limits<T>::min() &&
              out.data()[i] != std::numeric_limits<T>::max();
    // Both buffers are channels-last, so i modulo the channel count is the output channel: with 4
    // channels, i = 9 belongs to channel 1. The accumulator is widened before the bias is added,
    // so the sum cannot overflow 32 bits.
    const std::int64_t sum = std::int64_t{accumulators[i]} + bias[i % z(s.oc)];
    ASSERT_EQ(out.data()[i], npu_alu::testing::clamp_output<T>(sum, params, i % z(s.oc)))
        << "at " << i;
  }
  // The rescale, not the clamp, decides most outputs.
  EXPECT_GT(inside, accumulators.size() / 2);
}

// Per-channel factors in [0.5, 1] x 120 / max |sum|: the largest sum maps
// 120 steps from the output offset, so the rescale decides every output.
template <typename T>
npu_alu::ConvRequantParams params_for(std::mt19937& rng, const std::vector<std::int32_t>& acc,
                                      const std::vector<std::int32_t>& bias,
                                      std::int32_t input_offset,
                                      std::vector<std::int32_t> filter_offsets) {
  // Starting at 1 keeps the output scale `largest / 120` above zero even if each sum is zero.
  double largest = 1;
  // The addition is done in double, so it cannot overflow. `bias` has one entry per output
  // channel, which makes its size the channel count.
  for (std::size_t i = 0; i < acc.size(); ++i)
    largest = std::max(largest, std::fabs(double(acc[i]) + bias[i % bias.size()]));
  std::uniform_real_distribution<double> scale(0.5, 1.0);
  std::vector<double> scales(bias.size());
  for (auto& w : scales) w = scale(rng);
  // With the offset in the middle of the type's range, 120 steps either way stay inside it: 8 to
  // 248 for uint8, -120 to 120 for int8.
  const std::int32_t output_offset = std::is_same_v<T, std::uint8_t> ? 128 : 0;
  // The channel scales act as filter scales, with an input scale of 1. If the largest |sum| is
  // 600000, the output scale is 5000, and a channel scale of 0.5 turns that sum into 600000 x 0.5
  // / 5000 = 60 steps.
  return npu_alu::ConvRequantParams::create(scales, input_offset, std::move(filter_offsets),
                                            output_offset, 1.0, largest / 120)
      .value();
}

// The range is small next to the 32-bit limit, so a bias never brings a sum near overflow. In the
// widest shape of kShapes an accumulator has 3 x 3 x 32 = 288 products of at most 255 x 255, about
// 18.7 million.
std::vector<std::int32_t> random_bias(std::mt19937& rng, std::size_t n) {
  std::uniform_int_distribution<std::int32_t> d(-50000, 50000);
  std::vector<std::int32_t> bias(n);
  for (auto& b : bias) b = d(rng);
  return bias;
}

// Works in two stages per shape: ONNX Runtime's accumulators are first compared with the plain
// loop, and only then used as the expected values for our kernel. Data is generated channels-last
// and permuted for ONNX, and the result is permuted back.
template <typename T>
void check_against_conv_integer(std::uint32_t seed) {
  for (const auto& s : kShapes) {
    SCOPED_TRACE(::testing::Message() << "c " << s.c << " oc " << s.oc << " k " << s.kh << "x"
                                      << s.kw << " groups " << s.groups);
    // Each shape gets its own generator, so its data does not depend on how many values earlier
    // shapes drew. Within a shape the order of the draws fixes the data; inserting one changes
    // what follows.
    std::mt19937 rng(seed++);
    const std::size_t cf = z(s.c / s.groups);
    auto x = npu_alu::testing::random_values<T>(rng, z(s.n * s.h * s.w * s.c));
    auto f = npu_alu::testing::random_values<T>(rng, z(s.oc * s.kh * s.kw) * cf);
    // Drawn as int and cast, because the standard does not allow 8-bit types as the result type of
    // uniform_int_distribution. The bounds are those of T, so the cast loses nothing.
    std::uniform_int_distribution<int> zero(std::numeric_limits<T>::min(),
                                            std::numeric_limits<T>::max());
    T x_zero = static_cast<T>(zero(rng)), w_zero = static_cast<T>(zero(rng));
    const auto bias = random_bias(rng, z(s.oc));

    auto x_nchw = to_channels_first(x, {z(s.n), z(s.h), z(s.w), z(s.c)});
    // Filters are stored OHWI, so the permutation that takes NHWC to NCHW also takes them to OIHW.
    auto f_oihw = to_channels_first(f, {z(s.oc), z(s.kh), z(s.kw), cf});
    std::vector<T> xz{x_zero}, wz{w_zero};
    const auto y = run_model<std::int32_t>(
        testing::conv_integer_model(onnx_type_of(T{}), onnx_type_of(T{}), s),
        {"x", "w", "x_zero", "w_zero"}, [&] {
          // Values go in the same order as the names above. They are pushed one by one because a
          // braced list would copy its elements.
          std::vector<OrtValue> v;
          v.push_back(tensor(x_nchw, {s.n, s.c, s.h, s.w}));
          v.push_back(tensor(f_oihw, {s.oc, s.c / s.groups, s.kh, s.kw}));
          v.push_back(tensor(xz, {}));
          v.push_back(tensor(wz, {}));
          return v;
        }());
    // Back to channels-last, so that index i means the same output in `acc`, in the loop's sums
    // and in our kernel's result.
    const auto acc = to_channels_last(y, {z(s.n), z(s.oc), z(s.oh()), z(s.ow())});

    // ConvInteger has no bias input, so the loop is run with zeros; the real bias joins only in
    // the kernel comparison.
    const std::vector<std::int32_t> no_bias(z(s.oc), 0);
    const auto sums = npu_alu::testing::naive_conv2d_sums<T>(
        x, z(s.n), z(s.h), z(s.w), z(s.c), f, z(s.oc), z(s.kh), z(s.kw), z(s.sh), z(s.sw), z(s.dh),
        z(s.dw), z(s.groups), no_bias, x_zero, std::vector<std::int32_t>(z(s.oc), w_zero));
    // Widening `acc` to 64 bits lets a wrapped 32-bit accumulator show up as a difference. A
    // failure here returns from this helper and skips its remaining shapes, whereas a failure
    // inside the kernel check below returns only from that function and the loop goes on.
    ASSERT_EQ(std::vector<std::int64_t>(acc.begin(), acc.end()), sums);

    const auto params =
        params_for<T>(rng, acc, bias, x_zero, std::vector<std::int32_t>(z(s.oc), w_zero));
    expect_kernel_matches_accumulators<T>(s, x, f, bias, params, acc);
  }
}

TEST(ConvIntegerOracle, AccumulatorsMatchTheLoopAndOurKernel) {
  // The seed grows by one per shape, so the five shapes use 11 to 15 here and 31 to 35 for int8,
  // with no overlap.
  check_against_conv_integer<std::uint8_t>(11);
  check_against_conv_integer<std::int8_t>(31);
}

// Depthwise with a depth multiplier is ConvInteger with one group per input
// channel: output channel oc reads input channel oc / M through filter
// channel oc, which ONNX holds as weight [oc, 0, kh, kw].
template <typename T>
void check_depthwise_against_conv_integer(std::uint32_t seed) {
  // groups equals c, so each filter is one channel deep, and oc / c is the depth multiplier: 1 for
  // the first shape and 15 / 5 = 3 for the second, where output channels 0 to 2 read input channel
  // 0.
  const Conv2dShape shapes[] = {
      {.n = 1, .c = 8, .h = 9, .w = 9, .oc = 8, .kh = 3, .kw = 3, .groups = 8},
      {.n = 2, .c = 5, .h = 11, .w = 10, .oc = 15, .kh = 3, .kw = 3, .sh = 2, .dw = 2, .groups = 5},
  };
  for (const auto& s : shapes) {
    SCOPED_TRACE(::testing::Message() << "c " << s.c << " oc " << s.oc);
    std::mt19937 rng(seed++);
    const std::size_t taps = z(s.kh * s.kw);
    auto x = npu_alu::testing::random_values<T>(rng, z(s.n * s.h * s.w * s.c));
    auto f = npu_alu::testing::random_values<T>(rng, taps * z(s.oc));  // [KH, KW, OC]
    std::uniform_int_distribution<int> zero(std::numeric_limits<T>::min(),
                                            std::numeric_limits<T>::max());
    std::vector<T> xz{static_cast<T>(zero(rng))}, wz{static_cast<T>(zero(rng))};
    const auto bias = random_bias(rng, z(s.oc));

    auto x_nchw = to_channels_first(x, {z(s.n), z(s.h), z(s.w), z(s.c)});
    std::vector<T> w(f.size());
    // Our depthwise filter keeps channels last, while ONNX wants each channel's taps together.
    // With 15 channels and 9 taps, tap 4 of channel 2 moves from f[4 x 15 + 2] = f[62] to w[2 x 9
    // + 4] = w[22].
    for (std::size_t oc = 0; oc < z(s.oc); ++oc)
      for (std::size_t t = 0; t < taps; ++t) w[oc * taps + t] = f[t * z(s.oc) + oc];
    const auto y = run_model<std::int32_t>(
        testing::conv_integer_model(onnx_type_of(T{}), onnx_type_of(T{}), s),
        {"x", "w", "x_zero", "w_zero"}, [&] {
          std::vector<OrtValue> v;
          v.push_back(tensor(x_nchw, {s.n, s.c, s.h, s.w}));
          v.push_back(tensor(w, {s.oc, 1, s.kh, s.kw}));
          v.push_back(tensor(xz, {}));
          v.push_back(tensor(wz, {}));
          return v;
        }());
    const auto acc = to_channels_last(y, {z(s.n), z(s.oc), z(s.oh()), z(s.ow())});

    const auto params =
        params_for<T>(rng, acc, bias, xz[0], std::vector<std::int32_t>(z(s.oc), wz[0]));
    const auto input = array_of<T>({z(s.n), z(s.h), z(s.w), z(s.c)}, x);
    const auto filter = array_of<T>({z(s.kh), z(s.kw), z(s.oc)}, f);
    const auto b = array_of<std::int32_t>({z(s.oc)}, bias);
    const npu_alu::DepthwiseGeometry geometry{.stride_h = z(s.sh),
                                              .stride_w = z(s.sw),
                                              .dilation_h = z(s.dh),
                                              .dilation_w = z(s.dw),
                                              .depth_multiplier = z(s.oc / s.c)};
    const auto out = npu_alu::quantized_depthwise_conv2d<T>(params, input.view(), filter.view(),
                                                            b.view(), geometry)
                         .value();
    ASSERT_EQ(out.len(), acc.size());
    // The accumulators are the expected values directly; unlike the general check, this one has no
    // separate loop sum to confirm them first.
    for (std::size_t i = 0; i < acc.size(); ++i) {
      const std::int64_t sum = std::int64_t{acc[i]} + bias[i % z(s.oc)];
      ASSERT_EQ(out.data()[i], npu_alu::testing::clamp_output<T>(sum, params, i % z(s.oc)))
          << "at " << i;
    }
  }
}

TEST(ConvIntegerOracle, DepthwiseWithMultiplierMatchesOurKernel) {
  check_depthwise_against_conv_integer<std::uint8_t>(41);
  check_depthwise_against_conv_integer<std::int8_t>(51);
}

// A 1x1 convolution is a matrix product: MatMulInteger takes a zero point
// per filter (column), so per-channel filter offsets and signed tensors are
// checked here.
template <typename T>
void check_pointwise_against_matmul_integer(std::uint32_t seed) {
  const Conv2dShape s{.n = 2, .c = 24, .h = 5, .w = 7, .oc = 12, .kh = 1, .kw = 1};
  std::mt19937 rng(seed);
  // Each pixel of each image becomes one row, 2 x 5 x 7 = 70, holding its 24 channels.
  // Channels-last data already has that layout, so `x` is passed to the matrix product without a
  // permutation.
  const std::size_t rows = z(s.n * s.h * s.w), k = z(s.c), cols = z(s.oc);
  auto x = npu_alu::testing::random_values<T>(rng, rows * k);
  auto f = npu_alu::testing::random_values<T>(rng, cols * k);
  const bool is_u8 = std::is_same_v<T, std::uint8_t>;
  // The fixed input zero point and the filter offsets drawn below fit in T, so the casts to T for
  // ONNX keep the same values that our kernel receives as 32-bit offsets.
  const std::int32_t x_zero = is_u8 ? 119 : -7;
  std::vector<std::int32_t> filter_offsets(cols);
  std::uniform_int_distribution<std::int32_t> zero(is_u8 ? 100 : -30, is_u8 ? 150 : 30);
  for (auto& o : filter_offsets) o = zero(rng);
  const auto bias = random_bias(rng, cols);

  // b [K, N]: the filters as columns.
  std::vector<T> b(k * cols);
  // Transposes the filters, since `f` holds one filter per row. With k = 24 and 12 columns, input
  // channel 5 of filter 3 moves from f[3 x 24 + 5] = f[77] to b[5 x 12 + 3] = b[63].
  for (std::size_t o = 0; o < cols; ++o)
    for (std::size_t i = 0; i < k; ++i) b[i * cols + o] = f[o * k + i];
  std::vector<T> az{static_cast<T>(x_zero)};
  std::vector<T> bz;
  for (auto v : filter_offsets) bz.push_back(static_cast<T>(v));
  const auto acc =
      run_model<std::int32_t>(testing::matmul_integer_model(onnx_type_of(T{}), onnx_type_of(T{}),
                                                            s.n * s.h * s.w, s.c, s.oc),
                              {"a", "b", "a_zero", "b_zero"}, [&] {
                                std::vector<OrtValue> v;
                                v.push_back(tensor(x, {s.n * s.h * s.w, s.c}));
                                v.push_back(tensor(b, {s.c, s.oc}));
                                v.push_back(tensor(az, {}));
                                v.push_back(tensor(bz, {s.oc}));
                                return v;
                              }());

  const std::vector<std::int32_t> no_bias(cols, 0);
  // The seven ones are the kernel height and width, strides, dilations and groups. The product's
  // [70, 12] rows are already in channels-last order, so `acc` is compared as it comes.
  const auto sums = npu_alu::testing::naive_conv2d_sums<T>(
      x, z(s.n), z(s.h), z(s.w), k, f, cols, 1, 1, 1, 1, 1, 1, 1, no_bias, x_zero, filter_offsets);
  ASSERT_EQ(std::vector<std::int64_t>(acc.begin(), acc.end()), sums);
  const auto params = params_for<T>(rng, acc, bias, x_zero, filter_offsets);
  expect_kernel_matches_accumulators<T>(s, x, f, bias, params, acc);
}

TEST(MatMulIntegerOracle, PerChannelOffsetsU8AndI8) {
  check_pointwise_against_matmul_integer<std::uint8_t>(5);
  check_pointwise_against_matmul_integer<std::int8_t>(6);
}

// The float reference convolutions against Conv (NCHW): `grouped` runs
// conv_nd, a depthwise shape runs depthwise_conv2d, others conv2d.
std::vector<float> our_float_conv(const Conv2dShape& s, const std::vector<float>& x,
                                  const std::vector<float>& f_ohwi,
                                  const std::vector<float>& bias) {
  const auto input = array_of<float>({z(s.n), z(s.h), z(s.w), z(s.c)}, x);
  const auto b = array_of<float>({z(s.oc)}, bias);
  // Tested first, so a single-channel shape with one group takes conv2d and not the depthwise
  // path.
  if (s.groups == 1) {
    const auto filter = array_of<float>({z(s.oc), z(s.kh), z(s.kw), z(s.c)}, f_ohwi);
    // The result is a temporary that lives to the end of this statement, so `to_vec` must copy the
    // elements out within the same chain.
    return npu_alu::alu::conv2d<float>(input.view(), filter.view(), b.view(), z(s.sh), z(s.sw),
                                       z(s.dh), z(s.dw))
        .value()
        .view()
        .to_vec();
  }
  // Only a multiplier of 1 goes to the depthwise function; a grouped shape with oc different from
  // c falls through to conv_nd.
  if (s.groups == s.c && s.oc == s.c) {
    // [C, KH, KW, 1] is [KH, KW, C] moved: filter plane per channel.
    std::vector<float> planes(f_ohwi.size());
    // For 12 channels and 9 taps, tap 4 of channel 5 moves from f_ohwi[5 x 9 + 4] = f_ohwi[49] to
    // planes[4 x 12 + 5] = planes[53].
    for (std::size_t c = 0; c < z(s.c); ++c)
      for (std::size_t t = 0; t < z(s.kh * s.kw); ++t)
        planes[t * z(s.c) + c] = f_ohwi[c * z(s.kh * s.kw) + t];
    const auto filter = array_of<float>({z(s.kh), z(s.kw), z(s.c)}, planes);
    return npu_alu::alu::depthwise_conv2d<float>(input.view(), filter.view(), b.view(), z(s.sh),
                                                 z(s.sw), z(s.dh), z(s.dw))
        .value()
        .view()
        .to_vec();
  }
  const auto filter = array_of<float>({z(s.oc), z(s.kh), z(s.kw), z(s.c / s.groups)}, f_ohwi);
  const std::array<std::size_t, 2> strides{z(s.sh), z(s.sw)}, dilations{z(s.dh), z(s.dw)};
  return npu_alu::alu::conv_nd<float>(input.view(), filter.view(), b.view(), strides, dilations,
                                      z(s.groups))
      .value()
      .view()
      .to_vec();
}

// `bias` is taken by value because `tensor` needs a mutable buffer; the input and filter get
// theirs from the permuted copies.
std::vector<float> ort_float_conv(const Conv2dShape& s, const std::vector<float>& x,
                                  const std::vector<float>& f_ohwi, std::vector<float> bias) {
  auto x_nchw = to_channels_first(x, {z(s.n), z(s.h), z(s.w), z(s.c)});
  auto f_oihw = to_channels_first(f_ohwi, {z(s.oc), z(s.kh), z(s.kw), z(s.c / s.groups)});
  const auto y = run_model<float>(testing::float_conv_model(s), {"x", "w", "b"}, [&] {
    std::vector<OrtValue> v;
    v.push_back(tensor(x_nchw, {s.n, s.c, s.h, s.w}));
    v.push_back(tensor(f_oihw, {s.oc, s.c / s.groups, s.kh, s.kw}));
    v.push_back(tensor(bias, {s.oc}));
    return v;
  }());
  return to_channels_last(y, {z(s.n), z(s.oc), z(s.oh()), z(s.ow())});
}

// Together these reach each branch of our_float_conv: groups of 1 use conv2d, 2 groups over 8
// channels use conv_nd, and 12 groups with 12 channels in and out use depthwise_conv2d.
const Conv2dShape kFloatShapes[] = {
    {.n = 1, .c = 16, .h = 9, .w = 9, .oc = 16, .kh = 3, .kw = 3},
    {.n = 2, .c = 6, .h = 9, .w = 11, .oc = 4, .kh = 3, .kw = 2, .sh = 2, .dw = 2},
    {.n = 1, .c = 8, .h = 8, .w = 8, .oc = 6, .kh = 3, .kw = 3, .groups = 2},
    {.n = 1, .c = 12, .h = 10, .w = 7, .oc = 12, .kh = 3, .kw = 3, .sw = 2, .dh = 2, .groups = 12},
    {.n = 1, .c = 64, .h = 6, .w = 6, .oc = 8, .kh = 3, .kw = 3},
};

TEST(ConvOracle, FloatConvolutionsExactOnSmallIntegers) {
  std::mt19937 rng(21);
  // Small integers make exact equality a fair demand. The longest sum has 3 x 3 x 64 = 576
  // products of at most 64 plus a bias of at most 8, so no partial sum exceeds 36872. That is far
  // below 2^24, up to which float holds each integer exactly, so the order of addition does not
  // matter.
  std::uniform_int_distribution<int> small(-8, 8);
  for (const auto& s : kFloatShapes) {
    SCOPED_TRACE(::testing::Message() << "c " << s.c << " oc " << s.oc << " groups " << s.groups);
    std::vector<float> x(z(s.n * s.h * s.w * s.c)), f(z(s.oc * s.kh * s.kw * (s.c / s.groups))),
        bias(z(s.oc));
    for (auto* v : {&x, &f, &bias})
      for (auto& e : *v) e = static_cast<float>(small(rng));
    EXPECT_EQ(our_float_conv(s, x, f, bias), ort_float_conv(s, x, f, bias));
  }
}

// Random reals: both sums are within gamma_k x sum |terms| of the exact value
// (k terms), so they differ by at most twice that.
TEST(ConvOracle, FloatConvolutionsWithinTheRoundingBound) {
  std::mt19937 rng(22);
  std::uniform_real_distribution<float> real(-1.0f, 1.0f);
  for (const auto& s : kFloatShapes) {
    SCOPED_TRACE(::testing::Message() << "c " << s.c << " oc " << s.oc << " groups " << s.groups);
    std::vector<float> x(z(s.n * s.h * s.w * s.c)), f(z(s.oc * s.kh * s.kw * (s.c / s.groups))),
        bias(z(s.oc));
    for (auto* v : {&x, &f, &bias})
      for (auto& e : *v) e = real(rng) * 4.0f;
    // |terms| per output: the same convolution of the magnitudes.
    auto ax = x, af = f, ab = bias;
    for (auto* v : {&ax, &af, &ab})
      for (auto& e : *v) e = std::fabs(e);
    // Taking absolute values of the input, filter and bias makes each product positive, so nothing
    // cancels and each output is the sum of |terms| that scales the bound.
    const auto magnitude = our_float_conv(s, ax, af, ab);
    const auto ours = our_float_conv(s, x, f, bias);
    const auto theirs = ort_float_conv(s, x, f, bias);
    ASSERT_EQ(ours.size(), theirs.size());
    // One term per filter tap and input channel of the group, plus one for the bias: 577 for the
    // last shape.
    const double terms = double(s.kh * s.kw * (s.c / s.groups) + 1);
    // Half of epsilon is the largest relative error of one correctly rounded float operation,
    // 2^-24. For 577 terms gamma comes to about 3.4e-5.
    const double eps = std::numeric_limits<float>::epsilon() / 2;
    const double gamma = terms * eps / (1 - terms * eps);
    // The difference is taken in double, so the subtraction adds no float rounding of its own. The
    // factor 2.5 exceeds the 2 that the two sums need, leaving room for the rounding in
    // `magnitude`, itself computed in float.
    for (std::size_t i = 0; i < ours.size(); ++i)
      ASSERT_LE(std::fabs(double(ours[i]) - theirs[i]), 2.5 * gamma * magnitude[i])
          << "at " << i << ": " << ours[i] << " vs " << theirs[i];
  }
}

}  // namespace
}  // namespace onnxrt

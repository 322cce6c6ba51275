// The lowered window operators: lowered, run and unlowered, each equals
// its labeled kind run slice by slice on the same rows; the worked window
// examples of LowLevelMaxPool2d; and the errors a program can reach.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "npu-executor-common/src/operator/calculate/convolution/lowered_slices.h"
#include "npu-executor-common/tests/support/operator_runner.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-ir/src/common/operator/kinds/convolution.h"
#include "npu-utils/src/parallel/parallel_for_each.h"

namespace npu_executor::testing {
namespace {

using npu_ir::OperatorOption;
using npu_ir::PadPair;
using npu_ir_common::HeightWidth;
using npu_ir_common::LabeledShape;
using npu_ir_common::Padding;

// Slices lie one after another along the height: a plain tensor of these tests has kSlices x h
// rows, and its HeightOuter partition s holds rows s x h to (s + 1) x h - 1.
constexpr std::uint64_t kSlices = 2;  // 2 slices x 32 outer channels = 64
constexpr std::uint64_t kOuter = 32;

// A lowered window case: slices of h x w with C = 32 x c channels.
struct LoweredCase {
  // Shown by SCOPED_TRACE when a case fails; it plays no part in the computation.
  const char* name;
  // h and w are the size of one slice, not of the whole tensor, and kh and kw are the window's
  // height and width.
  std::uint64_t h, w, c, kh, kw;
  // Columns added left and right of each slice. There is no height padding in a case, so windows
  // never reach into a neighbouring slice and each slice can be computed alone.
  PadPair padding;
  HeightWidth stride;
  HeightWidth dilation;
};

// Output positions along one axis: the dilated window spans dilation x (k - 1) + 1 elements and
// moves by the stride. For 7 rows, a window of 3 and stride 2 this is (7 - 3) / 2 + 1 = 3; for 6
// rows with dilation 2 the span is 5, giving 2. The arithmetic is unsigned, so `in` must already
// include padding and be at least as long as the span, and k and the stride must not be 0.
std::uint64_t out_of(std::uint64_t in, std::uint64_t k, std::uint64_t stride,
                     std::uint64_t dilation) {
  return (in - (dilation * (k - 1) + 1)) / stride + 1;
}

// A repeatable pattern of integers from low to high, both ends included. With the range 0 to 6 the
// term i * 7 vanishes modulo 7, and i / 5 alone moves the value: seed 1 gives five times 6, then
// five times 0. Without i / 5 such a range would fill the tensor with one number.
template <typename T>
std::vector<T> codes(std::uint64_t n, int seed, int low, int high) {
  std::vector<T> v(n);
  for (std::uint64_t i = 0; i < n; ++i)
    v[i] = static_cast<T>(low + static_cast<int>((i * 7 + seed * 13 + i / 5) %
                                                 static_cast<std::uint64_t>(high - low + 1)));
  return v;
}

// Rows [s x h, (s + 1) x h) of an N, H, W, C tensor of batch 1.
Tensor rows_of(const Tensor& plain, std::uint64_t s, std::uint64_t h) {
  const auto sizes = (*plain.shape().as_labeled().value()).sizes();
  // Bytes of one row of the whole width and all channels. Batch is 1 and height is the outermost
  // varying axis, so a run of rows is one contiguous byte range.
  const std::size_t row = plain.element_type().size() * sizes[2] * sizes[3];
  const auto bytes = bytes_of(plain.buffer());
  std::vector<std::byte> part(bytes.begin() + static_cast<std::ptrdiff_t>(s * h * row),
                              bytes.begin() + static_cast<std::ptrdiff_t>((s + 1) * h * row));
  Tensor t = declared(nhwc(1, h, sizes[2], sizes[3]), plain.element_type());
  // EXPECT is used here because the ASSERT macros of GoogleTest return without a value and so
  // compile only in functions returning void; the same holds for the other helpers that return a
  // result.
  EXPECT_TRUE(t.set_buffer(npu_ir_common::Buffer::from_vec(std::move(part))).has_value());
  return t;
}

// The labeled kind run on each slice's rows alone, the results stacked.
std::vector<std::byte> slice_by_slice(
    const Tensor& plain, std::uint64_t h, const ElementType& out, std::uint64_t oh,
    std::uint64_t ow, std::uint64_t channels,
    const std::function<npu_utils::Result<Buffer>(const Tensor&, const Tensor&)>& labeled) {
  // Appending the results in slice order is the same as stacking them along the height, since each
  // result is N, H, W, C with a batch of 1. The bytes therefore compare directly with an unlowered
  // output of kSlices x oh rows.
  std::vector<std::byte> all;
  for (std::uint64_t s = 0; s < kSlices; ++s) {
    const auto r = labeled(rows_of(plain, s, h), declared(nhwc(1, oh, ow, channels), out));
    EXPECT_TRUE(r.has_value()) << error_text(r);
    // The failure is already recorded by the line above; leaving here keeps the code from reading
    // a result that does not exist.
    if (!r) return {};
    const auto b = bytes_of(*r);
    all.insert(all.end(), b.begin(), b.end());
  }
  return all;
}

// The lowered result unlowered into N, H, W, C.
std::vector<std::byte> unlowered(const Buffer& result, const TensorShape& lowered,
                                 const ElementType& type, const TensorShape& plain) {
  // The raw result carries no layout, so it is wrapped in a tensor of the lowered shape first. The
  // unlowering then changes that tensor in place, and its buffer must be read after the call.
  Tensor back = declared(lowered, type);
  EXPECT_TRUE(back.set_buffer(result).has_value());
  const auto ok = back.unlower_activation(plain);
  EXPECT_TRUE(ok.has_value()) << ok.error().message();
  return bytes_of(back.buffer());
}

const std::vector<LoweredCase>& window_cases() {
  // Output sizes per slice, as out_of gives them from the padded width: 3 x 6, 2 x 2, 3 x 6, 2 x 6
  // and 4 x 8. The third case pads on the left alone and has different strides in height and
  // width, so a swap of left and right or of the two axes changes the result.
  static const std::vector<LoweredCase> cases = {
      {"3x3 padded", 5, 6, 1, 3, 3, {1, 1}, {1, 1}, {1, 1}},
      {"2x2 stride 2", 4, 4, 1, 2, 2, {0, 0}, {2, 2}, {1, 1}},
      {"3x2 stride (2, 1) left pad", 7, 5, 1, 3, 2, {2, 0}, {2, 1}, {1, 1}},
      {"3x3 dilation 2", 6, 7, 1, 3, 3, {1, 2}, {1, 1}, {2, 2}},
      {"3x3 padded, 6 x 8: 4 x 8 out", 6, 8, 1, 3, 3, {1, 1}, {1, 1}, {1, 1}},
  };
  return cases;
}

// A lowered activation n, ho, co, h, c, w in some in-slice order.
using LoweredLayout = std::function<TensorShape(std::uint64_t, std::uint64_t, std::uint64_t,
                                                std::uint64_t, std::uint64_t, std::uint64_t)>;

TensorShape lowered_nhocohwc(std::uint64_t n, std::uint64_t ho, std::uint64_t co, std::uint64_t h,
                             std::uint64_t c, std::uint64_t w) {
  // The arguments arrive in the order h, c, w shared by all LoweredLayout functions, while this
  // constructor takes h, w, c. The last two are exchanged here so that callers can switch layouts
  // without reordering their sizes.
  return TensorShape(
      npu_ir_common::LoweredActivationShape::new_n_ho_co_h_w_c(n, ho, co, h, w, c).value());
}

// The labeled convolution, or depthwise convolution, of case `k` over one
// slice's operands: what the lowered kinds are compared with slice by slice.
npu_utils::Result<Buffer> labeled_conv(bool depthwise, const LoweredCase& k, const Tensor& in,
                                       const Tensor& filter, const Tensor& bias,
                                       const Tensor& out) {
  // The pair becomes the left and right entries of the four-sided padding; top and bottom stay 0.
  const Padding padding{0, k.padding.first, 0, k.padding.second};
  if (depthwise)
    return run_operator(
        npu_ir::op::DepthwiseConv2d{ix(0), ix(1), ix(2), ix(3), padding, k.stride, k.dilation, {}},
        map_of({in, filter, bias, out}));
  // The trailing 1 is the number of groups; the grouped test below passes 2 in the same place.
  return run_operator(
      npu_ir::op::Conv2d{ix(0), ix(1), ix(2), ix(3), padding, k.stride, k.dilation, {}, 1},
      map_of({in, filter, bias, out}));
}

// The lowered kind of case `k` over lowered input, filter, bias and output.
npu_utils::Result<Buffer> lowered_conv(bool depthwise, const LoweredCase& k,
                                       const LabeledShape& original_filter,
                                       const TensorMap& tensors) {
  // Both lowered kinds take the width padding as a pair and carry the filter's labeled shape
  // beside the lowered filter tensor.
  if (depthwise)
    return run_operator(
        npu_ir::op::LowLevelDepthwiseConv2d{
            ix(0), ix(1), ix(2), ix(3), k.padding, k.stride, k.dilation, {}, original_filter},
        tensors);
  return run_operator(
      npu_ir::op::LowLevelConv2d{
          ix(0), ix(1), ix(2), ix(3), k.padding, k.stride, k.dilation, {}, original_filter},
      tensors);
}

// Runs each case twice on the same values, once slice by slice with the labeled kind and once
// lowered, and compares the bytes in N, H, W, C order. T must be the storage type that `type`
// describes, because both the input and the filter are filled with T.
template <typename T>
void expect_conv_matches(const ElementType& type, const ElementType& bias_type,
                         const ElementType& out_type, bool depthwise,
                         const LoweredLayout& in_layout = lowered_nhocohcw,
                         const LoweredLayout& out_layout = lowered_nhocohcw,
                         const std::vector<LoweredCase>& cases = window_cases()) {
  for (const LoweredCase& k : cases) {
    SCOPED_TRACE(k.name);
    const std::uint64_t channels = kOuter * k.c;
    // Padding enters the width here, before out_of, and is left out of the height on the next
    // line.
    const std::uint64_t pw = k.w + k.padding.first + k.padding.second;
    const std::uint64_t oh = out_of(k.h, k.kh, k.stride.height, k.dilation.height);
    const std::uint64_t ow = out_of(pw, k.kw, k.stride.width, k.dilation.width);
    // For the float runs all inputs, weights and biases are small integers. With 32 channels and a
    // 3 x 3 window a sum stays within 6 x 3 x 9 x 32 + 4 = 5188, which a float holds exactly, so
    // the order of additions cannot change a byte of the comparison.
    const Tensor plain = tensor_of(nhwc(1, kSlices * k.h, k.w, channels), type,
                                   codes<T>(kSlices * k.h * k.w * channels, 1, 0, 6));
    // A depthwise filter has one input channel per filter; the other kind sees all channels. The
    // first axis counts the output channels in both.
    const TensorShape filter_shape =
        depthwise ? nhwc(channels, k.kh, k.kw, 1) : nhwc(channels, k.kh, k.kw, channels);
    const Tensor filter = tensor_of(filter_shape, type, codes<T>(filter_shape.volume(), 2, 0, 3));
    // Float runs take a float bias, and the 8-bit runs take Int32 bias values. The values include
    // negative ones, unlike the input and the weights.
    const Tensor bias =
        tensor_of(TensorShape(LabeledShape::new_1d(channels)), bias_type,
                  codes<std::conditional_t<std::is_floating_point_v<T>, T, std::int32_t>>(
                      channels, 3, -4, 4));
    const auto labeled = [&](const Tensor& in, const Tensor& out) {
      return labeled_conv(depthwise, k, in, filter, bias, out);
    };
    const auto expected = slice_by_slice(plain, k.h, out_type, oh, ow, channels, labeled);

    // The layout functions receive the channels per outer block before the width, whichever of the
    // two ends up last in the slice.
    const TensorShape lowered_in = in_layout(1, kSlices, kOuter, k.h, k.c, k.w);
    const TensorShape lowered_out = out_layout(1, kSlices, kOuter, oh, k.c, ow);
    const LabeledShape original_filter = *filter.shape().as_labeled().value();
    // The order must be input, filter, bias, output, to match the indices ix(0) to ix(3) in the
    // operator records.
    const std::vector<Tensor> tensors = {lowered_from(plain, lowered_in), lowered_filter_of(filter),
                                         lowered_bias_of(bias), declared(lowered_out, out_type)};
    const auto ours = lowered_conv(depthwise, k, original_filter, map_of(tensors));
    ASSERT_TRUE(ours.has_value()) << error_text(ours);
    EXPECT_EQ(unlowered(*ours, lowered_out, out_type, nhwc(1, kSlices * oh, ow, channels)),
              expected);
  }
}

TEST(LowLevelConvolutions, LoweredRunUnloweredEqualsTheLabeledKindPerSlice) {
  for (const bool depthwise : {false, true}) {
    SCOPED_TRACE(depthwise ? "depthwise" : "conv");
    expect_conv_matches<float>(ElementType::float32(), ElementType::float32(),
                               ElementType::float32(), depthwise);
    // Input and filter share one type here, so the product of their scales is 0.5 x 0.5 = 0.25,
    // equal to the bias scale. The Int8 run below has the same product with a bias scale of 0.125,
    // so the two runs cover an equal and an unequal bias scale.
    expect_conv_matches<std::uint8_t>(qu8(2, 0.5), qi32(0.25), qu8(5, 2.0), depthwise);
    expect_conv_matches<std::int8_t>(qi8(-3, 0.5), qi32(0.125), qi8(1, 1.5), depthwise);
  }
}

// The slices' results are H, W, C whatever the layouts; an input or output
// with Width before Channel in its slices walks and joins as well.
TEST(LowLevelConvolutions, SlicesWithWidthBeforeChannelGiveTheSameResults) {
  // The fourth pairing, Channel before Width on both sides, is the default of expect_conv_matches
  // and is covered by the test above.
  const std::vector<std::pair<LoweredLayout, LoweredLayout>> layouts = {
      {lowered_nhocohcw, lowered_nhocohwc},
      {lowered_nhocohwc, lowered_nhocohcw},
      {lowered_nhocohwc, lowered_nhocohwc}};
  for (const auto& [in, out] : layouts) {
    for (const bool depthwise : {false, true}) {
      SCOPED_TRACE(depthwise ? "depthwise" : "conv");
      expect_conv_matches<std::uint8_t>(qu8(2, 0.5), qi32(0.25), qu8(5, 2.0), depthwise, in, out);
    }
    // The float run is made for the ordinary convolution alone, once per layout pair.
    expect_conv_matches<float>(ElementType::float32(), ElementType::float32(),
                               ElementType::float32(), false, in, out);
  }
}

// Slices of millions of multiply-adds run their rows in parts on a pool of
// several threads (three parts of eight rows here, the windows of each
// part's rows read with their halo): the same bytes as the labeled kind.
TEST(LowLevelConvolutions, SlicesRunInRowPartsOnSeveralThreads) {
  // Both cases have 64 channels and give 8 x 12 outputs: 10 - 3 + 1 = 8 rows in the first, and (20
  // - 5) / 2 + 1 = 8 in the second, whose dilated window spans 5 rows. One slice then needs 8 x 12
  // x 64 x 64 x 9 = 3538944 multiply-adds. In the second case the parts must also start at the
  // right row under a stride and a dilation.
  const std::vector<LoweredCase> big = {
      {"3x3 padded, 10 x 12", 10, 12, 2, 3, 3, {1, 1}, {1, 1}, {1, 1}},
      {"3x3 stride (2, 1) dilation (2, 1)", 20, 12, 2, 3, 3, {1, 1}, {2, 1}, {2, 1}},
  };
  // The case must hold with a pool of 3 threads and with one of 8, which is more threads than the
  // parts of one slice.
  for (const int threads : {3, 8}) {
    SCOPED_TRACE(threads);
    npu_utils::with_parallel_threads(threads, [&] {
      // The two layouts are the defaults, spelled out because the list of cases is the last
      // parameter.
      expect_conv_matches<std::uint8_t>(qu8(2, 0.5), qi32(0.25), qu8(5, 2.0), false,
                                        lowered_nhocohcw, lowered_nhocohcw, big);
      expect_conv_matches<std::int8_t>(qi8(-3, 0.5), qi32(0.125), qi8(1, 1.5), false,
                                       lowered_nhocohcw, lowered_nhocohcw, big);
    });
  }
}

TEST(LowLevelConvolutions, AFilterDilatedInWidthTakesEverySecondColumn) {
  // A lowered filter of width dilation 2 (its 3 columns stored as 6, each
  // followed by a zero column) under a record dilation of (1, 1): the
  // windows take every second column and adjacent rows, as Conv2d with
  // dilation (1, 2) does slice by slice.
  const std::uint64_t h = 5, w = 7, oh = 3, ow = 3, channels = kOuter;
  // The sizes above follow from the window: 5 - 3 + 1 = 3 rows, and 7 - 5 + 1 = 3 columns, as
  // three columns at distance 2 span 5.
  const ElementType type = qu8(2, 0.5), out_type = qu8(5, 2.0);
  const Tensor plain = tensor_of(nhwc(1, kSlices * h, w, channels), type,
                                 codes<std::uint8_t>(kSlices * h * w * channels, 1, 0, 6));
  const Tensor filter = tensor_of(nhwc(channels, 3, 3, channels), type,
                                  codes<std::uint8_t>(channels * 9 * channels, 2, 0, 3));
  const Tensor bias = tensor_of(TensorShape(LabeledShape::new_1d(channels)), qi32(0.25),
                                codes<std::int32_t>(channels, 3, -4, 4));
  const auto labeled = [&](const Tensor& in, const Tensor& out) {
    // The dilation (1, 2) is given in the record on this side. On the lowered side the same
    // spacing comes from the filter's layout, and the record says (1, 1).
    return run_operator(npu_ir::op::Conv2d{ix(0), ix(1), ix(2), ix(3), {}, {1, 1}, {1, 2}, {}, 1},
                        map_of({in, filter, bias, out}));
  };
  const auto expected = slice_by_slice(plain, h, out_type, oh, ow, channels, labeled);
  // The stored width is 6, the filter's 3 columns times the dilation 2. Size and width_dilation
  // belong together and must both be set before the filter is lowered into this shape.
  npu_ir_common::LoweredFilterShape dilated = one_group_filter_shape(channels, channels, 3, 6);
  dilated.width_dilation = 2;
  // A copy is lowered, because lower_filter changes its tensor and the labeled filter's shape is
  // still needed for the record below.
  Tensor lowered_filter = filter;
  ASSERT_TRUE(lowered_filter.lower_filter(dilated).has_value());
  const TensorShape lowered_out = lowered_nhocohcw(1, kSlices, kOuter, oh, 1, ow);
  // The record keeps the labeled filter shape of 3 x 3, not the stored width of 6.
  const auto ours = run_operator(
      npu_ir::op::LowLevelConv2d{ix(0),
                                 ix(1),
                                 ix(2),
                                 ix(3),
                                 {0, 0},
                                 {1, 1},
                                 {1, 1},
                                 {},
                                 *filter.shape().as_labeled().value()},
      map_of({lowered_from(plain, lowered_nhocohcw(1, kSlices, kOuter, h, 1, w)), lowered_filter,
              lowered_bias_of(bias), declared(lowered_out, out_type)}));
  ASSERT_TRUE(ours.has_value()) << error_text(ours);
  EXPECT_EQ(unlowered(*ours, lowered_out, out_type, nhwc(1, kSlices * oh, ow, channels)), expected);
}

// Two groups of `per_group` filters of `c` channels in the device's filter
// layout: one GroupOuter partition per group.
npu_ir_common::LoweredFilterShape two_group_filter_shape(std::uint64_t per_group, std::uint64_t c,
                                                         std::uint64_t h, std::uint64_t w) {
  // Starts from the layout of a single group and changes the group count in two places, the
  // partition axis and original_groups. per_group stays the number of filters in one group, so the
  // whole filter has 2 x per_group.
  npu_ir_common::LoweredFilterShape s = one_group_filter_shape(per_group, c, h, w);
  s.axis_size_map[npu_ir_common::Axis::GroupOuter] = 2;
  s.original_groups = 2;
  return s;
}

// A per-axis 8-bit type along axis 0 with one (zero point, scale) per entry.
template <typename T>
ElementType per_channel(const std::vector<std::pair<std::int32_t, double>>& params) {
  std::vector<npu_ir_common::QuantizationParameter> list;
  for (const auto& [zero_point, scale] : params)
    list.push_back(
        *npu_ir_common::QuantizationParameter::from_zero_point_and_scale<T>(zero_point, scale));
  // T selects the element kind: std::int8_t gives Int8 and any other type gives Uint8. The list
  // runs along axis 0, the filters' output channels in this document's filter tensors.
  return ElementType(std::is_same_v<T, std::int8_t> ? npu_ir_common::ElementKind::Int8
                                                    : npu_ir_common::ElementKind::Uint8,
                     npu_ir_common::QuantizationInfo{std::move(list), {0}});
}

// A grouped lowered convolution (8-bit; the float kernels take one group):
// input and output with GroupOuter 2 over ChannelOuter 16, a two-group
// filter whose per-channel lists hold one group's O entries. The result is
// laid out with GroupOuter folded into ChannelOuter (32) and equals Conv2d
// of two groups slice by slice, whose filter carries the lists lengthened
// to 2 x O with copies of the first channel's values (a per-tensor list
// stays one value).
template <typename T>
void expect_grouped_conv_matches(const ElementType& type, const ElementType& filter_type,
                                 const ElementType& labeled_filter_type,
                                 const ElementType& bias_type, const ElementType& out_type) {
  using npu_ir_common::Axis;
  using npu_ir_common::AxisSizeMap;
  using npu_ir_common::LoweredActivationShape;
  // The 32 outer channels of the other tests are split into 2 groups of 16, so the product of the
  // partitions stays 1 x 2 x 2 x 16 = 64.
  constexpr std::uint64_t kGroupOuter = 2, kOuterPerGroup = kOuter / kGroupOuter;
  const std::uint64_t h = 5, w = 6, oh = 3, ow = 6, per_group = kOuterPerGroup;
  const std::uint64_t channels = kOuter;  // 2 groups x 16
  // Batch, HeightOuter, GroupOuter and ChannelOuter are the partition axes, which is what the 4
  // counts; Height, Channel and Width lie within a slice. The same function serves the input (5 x
  // 6) and the declared output (3 x 6).
  const auto grouped = [&](std::uint64_t height, std::uint64_t width) {
    return TensorShape(*LoweredActivationShape::create(
        AxisSizeMap::from_pairs({{Axis::Batch, 1},
                                 {Axis::HeightOuter, kSlices},
                                 {Axis::GroupOuter, kGroupOuter},
                                 {Axis::ChannelOuter, kOuterPerGroup},
                                 {Axis::Height, height},
                                 {Axis::Channel, 1},
                                 {Axis::Width, width}}),
        4));
  };
  const Tensor plain = tensor_of(nhwc(1, kSlices * h, w, channels), type,
                                 codes<T>(kSlices * h * w * channels, 1, 0, 6));
  // Both filters below are built from these same stored values, 32 x 9 x 16 = 4608 of them. They
  // differ in their quantisation lists alone, so a difference in the result comes from how a list
  // is applied.
  const std::vector<T> weights = codes<T>(channels * 9 * per_group, 2, 0, 3);
  const std::vector<std::int32_t> biases = codes<std::int32_t>(channels, 3, -4, 4);
  const Tensor labeled_filter =
      tensor_of(nhwc(channels, 3, 3, per_group), labeled_filter_type, weights);
  const Tensor bias = tensor_of(TensorShape(LabeledShape::new_1d(channels)), bias_type, biases);
  const auto grouped_conv2d = [&](const Tensor& in, const Tensor& out) {
    return run_operator(
        npu_ir::op::Conv2d{
            ix(0), ix(1), ix(2), ix(3), {0, 1, 0, 1}, {1, 1}, {1, 1}, {}, kGroupOuter},
        map_of({in, labeled_filter, bias, out}));
  };
  const auto expected = slice_by_slice(plain, h, out_type, oh, ow, channels, grouped_conv2d);

  // The plain tensor has no group axis although the lowered layout names one. The copy is first
  // reshaped to the labeled form with groups, which splits the 32 channels into 2 x 16, and is
  // then lowered; `plain` itself keeps the shape used for the expected bytes.
  Tensor input = plain;
  const TensorShape lowered_in = grouped(h, w);
  ASSERT_TRUE(input
                  .reshape(TensorShape(
                      (*lowered_in.as_lowered_activation().value()).to_grouped_labeled_shape()))
                  .has_value());
  input = lowered_from(input, lowered_in);
  // In the per-channel runs this type lists 16 entries although the tensor has 32 filters on axis
  // 0; the labeled filter's type lists all 32.
  Tensor filter = tensor_of(nhwc(channels, 3, 3, per_group), filter_type, weights);
  ASSERT_TRUE(filter.lower_filter(two_group_filter_shape(per_group, per_group, 3, 3)).has_value());
  Tensor lowered_bias = bias;
  // The axis sizes multiply to 2 x 16 = 32, one place for each bias value, grouped as the filter
  // is.
  const npu_ir_common::LoweredBiasShape bias_shape{
      AxisSizeMap::from_pairs({{Axis::HeightOuter, 1},
                               {Axis::GroupOuter, kGroupOuter},
                               {Axis::WidthOuter, 1},
                               {Axis::Width, 1},
                               {Axis::Height, 1},
                               {Axis::Channel, per_group}}),
      per_group, kGroupOuter, 0, false};
  ASSERT_TRUE(lowered_bias.lower_bias(bias_shape).has_value());
  // The output is declared with the grouped layout, GroupOuter 2 over ChannelOuter 16, but the
  // buffer is read below as a layout without GroupOuter.
  const auto ours =
      run_operator(npu_ir::op::LowLevelConv2d{ix(0),
                                              ix(1),
                                              ix(2),
                                              ix(3),
                                              {1, 1},
                                              {1, 1},
                                              {1, 1},
                                              {},
                                              *labeled_filter.shape().as_labeled().value()},
                   map_of({input, filter, lowered_bias, declared(grouped(oh, ow), out_type)}));
  ASSERT_TRUE(ours.has_value()) << error_text(ours);
  // 2 x 16 becomes a ChannelOuter of 32. Reading the result with the folded shape is part of what
  // is tested: the grouped shape declared above would not describe these axes.
  const TensorShape folded = lowered_nhocohcw(1, kSlices, kOuter, oh, 1, ow);
  EXPECT_EQ(unlowered(*ours, folded, out_type, nhwc(1, kSlices * oh, ow, channels)), expected);
}

TEST(LowLevelConvolutions, GroupOuterFoldsIntoChannelOuterAndPerChannelListsLengthen) {
  // One group's 16 channels of distinct scales and zero points; the
  // labeled filter holds them followed by 16 copies of the first.
  std::vector<std::pair<std::int32_t, double>> one_group, lengthened;
  // The 16 pairs all differ, though single values repeat: entry 7 has the scale 0.25 of entry 0
  // but the zero point 3 instead of 0. A list shifted by one or more entries within the group is
  // therefore not the same list.
  for (int k = 0; k < 16; ++k) one_group.emplace_back(k % 4, 0.25 * (1 + k % 7));
  lengthened = one_group;
  // Entries 16 to 31 all become the first pair (0, 0.25). They are not a second copy of the 16
  // entries, so the second group is requantised with one scale throughout.
  lengthened.resize(32, one_group.front());
  {
    SCOPED_TRACE("u8 per channel");
    expect_grouped_conv_matches<std::uint8_t>(qu8(2, 0.5), per_channel<std::uint8_t>(one_group),
                                              per_channel<std::uint8_t>(lengthened), qi32(0.125),
                                              qu8(5, 4.0));
  }
  {
    SCOPED_TRACE("u8 per tensor");
    // One value stays one value for both filters, and the bias scale 0.375 is the product 0.5 x
    // 0.75.
    expect_grouped_conv_matches<std::uint8_t>(qu8(2, 0.5), qu8(1, 0.75), qu8(1, 0.75), qi32(0.375),
                                              qu8(5, 4.0));
  }
  // The Int8 run has filter zero points of 0 and varies the scales alone. Both lists are changed,
  // so the longer one is still the shorter one followed by copies of its first entry.
  for (auto& p : one_group) p.first = 0;
  for (auto& p : lengthened) p.first = 0;
  {
    SCOPED_TRACE("i8 per channel");
    expect_grouped_conv_matches<std::int8_t>(qi8(-3, 0.5), per_channel<std::int8_t>(one_group),
                                             per_channel<std::int8_t>(lengthened), qi32(0.125),
                                             qi8(1, 1.5));
  }
}

TEST(LowLevelConvolutions, MoreFilterScalesThanFiltersAreRefused) {
  // 33 per-channel scales for 32 filters: no list can be lengthened, and
  // the kernel would read past its own.
  const std::uint64_t h = 3, w = 4, channels = kOuter;
  // All 33 entries are equal, so the refusal rests on the length of the list and not on its
  // values.
  std::vector<std::pair<std::int32_t, double>> params(channels + 1, {1, 0.5});
  const Tensor plain = tensor_of(nhwc(1, kSlices * h, w, channels), qu8(2, 0.5),
                                 codes<std::uint8_t>(kSlices * h * w * channels, 1, 0, 6));
  const Tensor filter = tensor_of(nhwc(channels, 3, 3, channels), per_channel<std::uint8_t>(params),
                                  codes<std::uint8_t>(channels * 9 * channels, 2, 0, 3));
  const Tensor bias = tensor_of(TensorShape(LabeledShape::new_1d(channels)), qi32(0.25),
                                codes<std::int32_t>(channels, 3, -4, 4));
  // The output shape fits the operands, 3 - 3 + 1 = 1 row and 4 + 2 - 3 + 1 = 4 columns, so that
  // the scale count is what stops this run.
  const auto ours =
      run_operator(npu_ir::op::LowLevelConv2d{ix(0),
                                              ix(1),
                                              ix(2),
                                              ix(3),
                                              {1, 1},
                                              {1, 1},
                                              {1, 1},
                                              {},
                                              *filter.shape().as_labeled().value()},
                   map_of({lowered_from(plain, lowered_nhocohcw(1, kSlices, kOuter, h, 1, w)),
                           lowered_filter_of(filter), lowered_bias_of(bias),
                           declared(lowered_nhocohcw(1, kSlices, kOuter, 1, 1, w), qu8(5, 4.0))}));
  EXPECT_EQ(error_text(ours), "33 filter scales for 32 output channels");
}

// A filter unlowered once is kept, with its prepared kernel, for later
// calls over the same bytes: one map run again and again, its filter
// rewritten in place (same storage, same address), its output quantisation
// and its bias changed between runs, gives the labeled kind's result of each
// run's own operands every time.
TEST(LowLevelConvolutions, RunsOverOneFilterGiveEachRunsOwnOperandsResult) {
  const LoweredCase k{"3x3 padded", 5, 6, 1, 3, 3, {1, 1}, {1, 1}, {1, 1}};
  const std::uint64_t channels = kOuter * k.c, oh = 3, ow = 6;
  // One run's operands, as seeds for the filter and bias patterns and the scale of the output
  // type.
  struct Step {
    const char* name;
    int filter_seed, bias_seed;
    double output_scale;
  };
  // After the repeat, the next three steps change one operand at a time: the filter's bytes, then
  // the output scale, then the bias. The last step restores the first filter under the newer scale
  // and bias, so a result or kernel kept from the first run with its old requantisation would be
  // noticed.
  const std::vector<Step> steps = {
      {"first", 2, 3, 2.0},        {"again", 2, 3, 2.0}, {"filter rewritten", 5, 3, 2.0},
      {"output scale", 5, 3, 4.0}, {"bias", 5, 7, 4.0},  {"first filter back", 2, 7, 4.0}};
  const ElementType type = qu8(2, 0.5);
  const Tensor plain = tensor_of(nhwc(1, kSlices * k.h, k.w, channels), type,
                                 codes<std::uint8_t>(kSlices * k.h * k.w * channels, 1, 0, 6));
  for (const bool depthwise : {false, true}) {
    SCOPED_TRACE(depthwise ? "depthwise" : "conv");
    const TensorShape filter_shape =
        depthwise ? nhwc(channels, k.kh, k.kw, 1) : nhwc(channels, k.kh, k.kw, channels);
    // The seed also widens the range: seed 2 gives weights 0 to 3 and seed 5 gives 0 to 6.
    const auto filter_of = [&](int seed) {
      return tensor_of(filter_shape, type,
                       codes<std::uint8_t>(filter_shape.volume(), seed, 0, seed + 1));
    };
    // The bias range grows with the seed as well, -12 to 12 for seed 3 and -28 to 28 for seed 7.
    const auto bias_of = [&](int seed) {
      return tensor_of(TensorShape(LabeledShape::new_1d(channels)), qi32(0.25),
                       codes<std::int32_t>(channels, seed, -4 * seed, 4 * seed));
    };
    const TensorShape lowered_out = lowered_nhocohcw(1, kSlices, kOuter, oh, k.c, ow);
    // This one map lives through all steps. Its filter is later overwritten in its own storage,
    // while the bias and the output entries are replaced.
    TensorMap tensors =
        map_of({lowered_from(plain, lowered_nhocohcw(1, kSlices, kOuter, k.h, k.c, k.w)),
                lowered_filter_of(filter_of(steps.front().filter_seed)),
                lowered_bias_of(bias_of(3)), declared(lowered_out, qu8(5, 2.0))});
    // Taken before the first run, so that each step can show that the filter still lies at the
    // same address.
    const std::byte* filter_address = tensors[ix(1)].buffer().data();
    const LabeledShape original_filter = *filter_shape.as_labeled().value();
    for (const Step& step : steps) {
      SCOPED_TRACE(step.name);
      const Tensor filter = filter_of(step.filter_seed), bias = bias_of(step.bias_seed);
      const ElementType out_type = qu8(5, step.output_scale);
      Buffer& lowered_filter = tensors[ix(1)].buffer_mut();
      const Tensor rewritten = lowered_filter_of(filter);
      // The copy below writes as many bytes as the new filter has, so the lengths must be equal
      // first. They are, since both are lowered from the same shape.
      ASSERT_EQ(lowered_filter.len(), rewritten.buffer().len());
      // The bytes are copied into the existing buffer instead of inserting a new tensor. Only this
      // way do the address and length stay the same while the content changes, which is the
      // situation the test is about.
      std::memcpy(lowered_filter.as_typed_mut_slice<std::uint8_t>().data(),
                  rewritten.buffer().data(), rewritten.buffer().len());
      // Asking for mutable access must not have moved the storage; otherwise the step would test a
      // new filter buffer and not a rewritten one.
      ASSERT_EQ(lowered_filter.data(), filter_address);
      tensors.insert(ix(2), lowered_bias_of(bias));
      tensors.insert(ix(3), declared(lowered_out, out_type));
      const auto labeled = [&](const Tensor& in, const Tensor& out) {
        return labeled_conv(depthwise, k, in, filter, bias, out);
      };
      const auto expected = slice_by_slice(plain, k.h, out_type, oh, ow, channels, labeled);
      const auto ours = lowered_conv(depthwise, k, original_filter, tensors);
      ASSERT_TRUE(ours.has_value()) << error_text(ours);
      EXPECT_EQ(unlowered(*ours, lowered_out, out_type, nhwc(1, kSlices * oh, ow, channels)),
                expected);
    }
  }
}

TEST(LowLevelMaxPool2d, LoweredRunUnloweredEqualsMaxPool2dPerSlice) {
  for (const LoweredCase& k : window_cases()) {
    // The lowered kind lets a dilation change the output's size but reads consecutive elements, as
    // a later test shows, so the two kinds agree at dilation 1 alone.
    if (k.dilation.height != 1) continue;  // MaxPool2d dilates its windows
    SCOPED_TRACE(k.name);
    for (const ElementType& type : {ElementType::float32(), qu8(3, 0.5), qi8(-128, 0.5)}) {
      const std::uint64_t channels = kOuter * k.c;
      const std::uint64_t oh = out_of(k.h, k.kh, k.stride.height, 1);
      const std::uint64_t ow =
          out_of(k.w + k.padding.first + k.padding.second, k.kw, k.stride.width, 1);
      const std::uint64_t n = kSlices * k.h * k.w * channels;
      // The Int8 tensor is filled from the same unsigned bytes as the Uint8 one: codes from 128 to
      // 250 read as -128 to -6, so both signs occur. The float values run from -9 to 3, so that
      // zero padding can win over a window of negative values.
      const Tensor plain =
          type.kind() == npu_ir_common::ElementKind::Float32
              ? tensor_of(nhwc(1, kSlices * k.h, k.w, channels), type, codes<float>(n, 4, -9, 3))
              : tensor_of(nhwc(1, kSlices * k.h, k.w, channels), type,
                          codes<std::uint8_t>(n, 4, 0, 250));
      const Padding padding{0, k.padding.first, 0, k.padding.second};
      const auto labeled = [&](const Tensor& in, const Tensor& out) {
        return run_operator(npu_ir::op::MaxPool2d{ix(0),
                                                  ix(1),
                                                  padding,
                                                  k.stride,
                                                  HeightWidth{k.kh, k.kw},
                                                  {},
                                                  k.dilation,
                                                  npu_ir_common::PadValue::Zero},
                            map_of({in, out}));
      };
      const auto expected = slice_by_slice(plain, k.h, type, oh, ow, channels, labeled);
      const TensorShape lowered_in = lowered_nhocohcw(1, kSlices, kOuter, k.h, k.c, k.w);
      const TensorShape lowered_out = lowered_nhocohcw(1, kSlices, kOuter, oh, k.c, ow);
      const auto ours =
          run_operator(npu_ir::op::LowLevelMaxPool2d{ix(0), ix(0), ix(1),
                                                     LabeledShape::new_4d({1, k.kh, k.kw, 1}),
                                                     k.padding, k.stride, k.dilation},
                       map_of({lowered_from(plain, lowered_in), declared(lowered_out, type)}));
      ASSERT_TRUE(ours.has_value()) << error_text(ours);
      EXPECT_EQ(unlowered(*ours, lowered_out, type, nhwc(1, kSlices * oh, ow, channels)), expected);
    }
  }
}

// f32 values over two slices of `h` x `w` with 32 channels: each row is
// `row(r)` for the row r within its slice, the same in every channel.
Tensor f32_slices(std::uint64_t h, std::uint64_t w,
                  const std::function<std::vector<float>(std::uint64_t)>& row) {
  // The loops run from slice to row to column to channel, the N, H, W, C order with a batch of 1.
  // `row` must return exactly w values, or the count does not match the shape.
  std::vector<float> v;
  for (std::uint64_t s = 0; s < kSlices; ++s)
    for (std::uint64_t r = 0; r < h; ++r)
      for (const float x : row(r))
        for (std::uint64_t c = 0; c < kOuter; ++c) v.push_back(x);
  return tensor_of(nhwc(1, kSlices * h, w, kOuter), ElementType::float32(), v);
}

npu_utils::Result<Buffer> low_level_max_pool(const Tensor& plain, std::uint64_t h, std::uint64_t w,
                                             std::uint64_t oh, std::uint64_t ow, std::uint64_t kh,
                                             std::uint64_t kw, PadPair padding, HeightWidth stride,
                                             HeightWidth dilation) {
  // Lowers a plain tensor of 32 channels and declares the output in the input's element type. The
  // caller gives the output size oh x ow, which must agree with window, stride, dilation and
  // padding.
  return run_operator(
      npu_ir::op::LowLevelMaxPool2d{ix(0), ix(0), ix(1), LabeledShape::new_4d({1, kh, kw, 1}),
                                    padding, stride, dilation},
      map_of({lowered_from(plain, lowered_nhocohcw(1, kSlices, kOuter, h, 1, w)),
              declared(lowered_nhocohcw(1, kSlices, kOuter, oh, 1, ow), plain.element_type())}));
}

std::vector<float> unlowered_f32(const Buffer& b, std::uint64_t oh, std::uint64_t ow) {
  // In the returned vector the value of slice s, row j, column i and channel c stands at ((s x oh
  // + j) x ow + i) x 32 + c; the tests index it this way, mostly for channel 0.
  const auto bytes = unlowered(b, lowered_nhocohcw(1, kSlices, kOuter, oh, 1, ow),
                               ElementType::float32(), nhwc(1, kSlices * oh, ow, kOuter));
  std::vector<float> v(bytes.size() / 4);
  // The bytes are copied into floats, not reinterpreted in place, so no alignment of the byte
  // vector is assumed.
  std::memcpy(v.data(), bytes.data(), bytes.size());
  return v;
}

TEST(LowLevelMaxPool2d, DilationSizesTheOutputWhileWindowsStayConsecutive) {
  // A 9 x 9 slice, window 3 x 3, dilation 2: a dilated window of 5 gives
  // 5 x 5 outputs, each the maximum of the 3 x 3 consecutive elements
  // from its corner (here the bottom-right one).
  const Tensor plain = f32_slices(9, 9, [](std::uint64_t r) {
    std::vector<float> row;
    // Values grow along both axes, so the maximum of a window is its bottom-right element and
    // tells which elements were read.
    for (std::uint64_t c = 0; c < 9; ++c) row.push_back(static_cast<float>(r * 9 + c));
    return row;
  });
  // The span is 2 x (3 - 1) + 1 = 5, hence 9 - 5 + 1 = 5 positions per axis. Output (0, 0) is 2 x
  // 9 + 2 = 20 from consecutive elements; a window that skipped every second one would reach 4 x 9
  // + 4 = 40.
  const auto ours = low_level_max_pool(plain, 9, 9, 5, 5, 3, 3, {0, 0}, {1, 1}, {2, 2});
  ASSERT_TRUE(ours.has_value()) << error_text(ours);
  const auto v = unlowered_f32(*ours, 5, 5);
  for (std::uint64_t s = 0; s < kSlices; ++s)
    for (std::uint64_t j = 0; j < 5; ++j)
      for (std::uint64_t i = 0; i < 5; ++i)
        EXPECT_EQ(v[((s * 5 + j) * 5 + i) * kOuter], static_cast<float>((j + 2) * 9 + i + 2))
            << s << " " << j << " " << i;
}

TEST(LowLevelMaxPool2d, ScansEachWindowInOrder) {
  // Windows 1 x 2: (1, NaN) gives NaN, (NaN, 1) gives 1, (+0, -0) gives
  // -0, and (pad, -2) with a left pad column gives the pad value 0.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // These outcomes all follow from one rule: going left to right, the value held so far stays only
  // if it compares greater than the next element. A comparison with NaN is false and +0 is not
  // greater than -0, so in both cases the later element is taken.
  const Tensor plain = f32_slices(1, 7, [&](std::uint64_t) {
    return std::vector<float>{1.0F, nan, nan, 1.0F, 0.0F, -0.0F, -2.0F};
  });
  // Padded to 8 columns: [0, 1, NaN, NaN, 1, +0, -0, -2].
  const auto ours = low_level_max_pool(plain, 1, 7, 1, 4, 1, 2, {1, 0}, {1, 2}, {1, 1});
  ASSERT_TRUE(ours.has_value()) << error_text(ours);
  const auto v = unlowered_f32(*ours, 1, 4);
  // Windows: (0, 1) -> 1, (NaN, NaN) -> NaN, (1, +0) -> 1, (-0, -2) -> -0.
  for (std::uint64_t s = 0; s < kSlices; ++s) {
    // Points at channel 0 of the first output column of slice s; the next column lies 32 values
    // further, as the channels are innermost.
    const float* row = &v[s * 4 * kOuter];
    EXPECT_EQ(row[0], 1.0F);
    // NaN is unequal to itself, so it is tested with isnan. Likewise -0 equals 0, and the sign bit
    // is checked below to tell the two zeros apart.
    EXPECT_TRUE(std::isnan(row[kOuter]));
    EXPECT_EQ(row[2 * kOuter], 1.0F);
    EXPECT_TRUE(row[3 * kOuter] == 0.0F && std::signbit(row[3 * kOuter]));
  }
  // Without the pad column the pairs start at column 0, so this run sees (1, NaN), (NaN, 1) and
  // (+0, -0), which the padded run above splits differently.
  const Tensor scans = f32_slices(
      1, 6, [&](std::uint64_t) { return std::vector<float>{1.0F, nan, nan, 1.0F, 0.0F, -0.0F}; });
  const auto plain_scans = low_level_max_pool(scans, 1, 6, 1, 3, 1, 2, {0, 0}, {1, 2}, {1, 1});
  ASSERT_TRUE(plain_scans.has_value()) << error_text(plain_scans);
  const auto w = unlowered_f32(*plain_scans, 1, 3);
  EXPECT_TRUE(std::isnan(w[0]));
  EXPECT_EQ(w[kOuter], 1.0F);
  EXPECT_TRUE(w[2 * kOuter] == 0.0F && std::signbit(w[2 * kOuter]));
  // A window over the pad column and negative values only gives 0.
  const Tensor negative =
      f32_slices(1, 2, [](std::uint64_t) { return std::vector<float>{-3.0F, -1.0F}; });
  // The padded row is [0, -3, -1, 0], so the pad value is the first element of one window and the
  // last element of the other.
  const auto padded = low_level_max_pool(negative, 1, 2, 1, 2, 1, 2, {1, 1}, {1, 2}, {1, 1});
  ASSERT_TRUE(padded.has_value()) << error_text(padded);
  const auto p = unlowered_f32(*padded, 1, 2);
  EXPECT_EQ(p[0], 0.0F);
  EXPECT_EQ(p[kOuter], 0.0F);
}

// One row of `type` values in every channel of both slices, pooled by
// windows of 1 x kw at stride kw after `padding`: slice 0's maxima of
// channel 0 (both slices and all channels must agree).
template <typename T>
std::vector<T> row_maxima(const ElementType& type, const std::vector<T>& row, std::uint64_t kw,
                          PadPair padding) {
  const std::uint64_t w = row.size();
  // The window equals the stride, so windows do not overlap and the count is the padded width
  // divided by kw: 6 values with pads (1, 1) and kw 2 give 4. Columns left over at the end would
  // form no window.
  const std::uint64_t ow = (w + padding.first + padding.second) / kw;
  std::vector<T> v;
  for (std::uint64_t s = 0; s < kSlices; ++s)
    for (const T x : row)
      for (std::uint64_t c = 0; c < kOuter; ++c) v.push_back(x);
  const Tensor plain = tensor_of(nhwc(1, kSlices, w, kOuter), type, v);
  const auto r = run_operator(
      npu_ir::op::LowLevelMaxPool2d{
          ix(0), ix(0), ix(1), LabeledShape::new_4d({1, 1, kw, 1}), padding, {1, kw}, {1, 1}},
      map_of({lowered_from(plain, lowered_nhocohcw(1, kSlices, kOuter, 1, 1, w)),
              declared(lowered_nhocohcw(1, kSlices, kOuter, 1, 1, ow), type)}));
  EXPECT_TRUE(r.has_value()) << error_text(r);
  // A failed run returns no maxima, so callers that index the result check its size first.
  if (!r) return {};
  const auto bytes = unlowered(*r, lowered_nhocohcw(1, kSlices, kOuter, 1, 1, ow), type,
                               nhwc(1, kSlices, ow, kOuter));
  std::vector<T> all(bytes.size() / sizeof(T));
  std::memcpy(all.data(), bytes.data(), bytes.size());
  std::vector<T> maxima;
  // Column i of slice 0 in channel 0 stands for all the others; the loop below holds them to it.
  for (std::uint64_t i = 0; i < ow; ++i) maxima.push_back(all[i * kOuter]);
  // i / 32 drops the channel, and the remainder by ow drops the slice, leaving the column. memcmp
  // compares bits, so NaN matches itself and -0 does not match +0, which == would not give.
  for (std::size_t i = 0; i < all.size(); ++i)
    EXPECT_EQ(std::memcmp(&all[i], &maxima[(i / kOuter) % ow], sizeof(T)), 0) << i;
  return maxima;
}

TEST(LowLevelMaxPool2d, OrdersEachTypeAndPadsWithTheZeroPoint) {
  // u8 with zero point 128: a window over a pad column and data below it
  // gives 128; 255 beats 0.
  EXPECT_EQ(row_maxima<std::uint8_t>(qu8(128, 0.5), {5, 127, 255, 0, 0, 255}, 2, {1, 1}),
            (std::vector<std::uint8_t>{128, 255, 0, 255}));
  // i8: -1 beats -128 and 0 beats -1 (signed order).
  EXPECT_EQ(row_maxima<std::int8_t>(qi8(-128, 0.5), {-1, -128, 0, -1}, 2, {0, 0}),
            (std::vector<std::int8_t>{-1, 0}));
  // A zero point outside the type pads with its low byte: 200 is -56.
  {
    // The type is built with zero point 0 and then set to 200, a value that Int8 cannot hold;
    // set_zero_point accepts it.
    ElementType wide = qi8(0, 0.5);
    ASSERT_TRUE(wide.set_zero_point(200).has_value());
    const TensorShape in = lowered_nhocohcw(1, kSlices, kOuter, 1, 1, 2);
    std::vector<std::int8_t> v;
    // 64 pairs fill 2 rows x 2 columns x 32 channels. Channels are innermost, so even channels
    // hold -100 and odd ones -120 in both columns, all below the expected pad value of 200 - 256 =
    // -56.
    for (std::uint64_t i = 0; i < kSlices * kOuter; ++i) v.insert(v.end(), {-100, -120});
    const Tensor lowered = lowered_from(tensor_of(nhwc(1, kSlices, 2, kOuter), qi8(0, 0.5), v), in);
    // The lowering is done under the type with zero point 0, and the lowered storage, alignment
    // slots included, is then wrapped again under `wide`. Only the pooling meets the zero point
    // 200.
    const Tensor input = tensor_of(in, wide, values_of<std::int8_t>(lowered.buffer()));
    const auto r = run_operator(
        npu_ir::op::LowLevelMaxPool2d{
            ix(0), ix(0), ix(1), LabeledShape::new_4d({1, 1, 2, 1}), {1, 1}, {1, 2}, {1, 1}},
        map_of({input, declared(lowered_nhocohcw(1, kSlices, kOuter, 1, 1, 2), qi8(0, 0.5))}));
    ASSERT_TRUE(r) << error_text(r);
    // Width is the last axis of this layout, so the first two stored elements are the two output
    // columns of channel 0 in slice 0. Each window holds one pad and one data element, on opposite
    // sides.
    EXPECT_EQ(values_of<std::int8_t>(*r)[0], -56);
    EXPECT_EQ(values_of<std::int8_t>(*r)[1], -56);
  }
  // f32 windows of three: a NaN survives only as the last element; of two
  // zeros the later wins.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The windows are (1, NaN, 2), where 2 replaces the NaN, and (1, 2, NaN), where the NaN comes
  // last and stays.
  const auto f32 =
      row_maxima<float>(ElementType::float32(), {1.0F, nan, 2.0F, 1.0F, 2.0F, nan}, 3, {0, 0});
  ASSERT_EQ(f32.size(), 2U);
  EXPECT_EQ(f32[0], 2.0F);
  EXPECT_TRUE(std::isnan(f32[1]));
  const auto zeros = row_maxima<float>(ElementType::float32(), {-0.0F, 0.0F}, 2, {0, 0});
  ASSERT_EQ(zeros.size(), 1U);
  EXPECT_TRUE(zeros[0] == 0.0F && !std::signbit(zeros[0]));
  // bf16 compares as numbers: 3 beats 1, a NaN gives way to the next
  // element and, as the last one, wins with its own bits.
  using npu_utils::bf16;
  const bf16 one = bf16::one(), three = bf16::from_f32(3.0F), quiet = bf16::from_bits(0x7FC1);
  // The windows are (1, NaN, 3) and (1, 3, NaN). The results are compared by their bits, as a NaN
  // never equals anything as a number.
  const auto b16 =
      row_maxima<bf16>(ElementType::bfloat16(), {one, quiet, three, one, three, quiet}, 3, {0, 0});
  ASSERT_EQ(b16.size(), 2U);
  EXPECT_EQ(b16[0].to_bits(), three.to_bits());
  EXPECT_EQ(b16[1].to_bits(), 0x7FC1);
}

TEST(LowLevelMaxPool2d, AOneByOneWindowKeepsTheSlices) {
  const Tensor plain = f32_slices(3, 5, [](std::uint64_t r) {
    return std::vector<float>{1.5F - static_cast<float>(r), -2.0F, 7.0F, 0.25F, -0.0F};
  });
  // With a 1 x 1 window, stride 1 and no padding the output has the input's size, so the values
  // must come back unchanged after lowering, pooling and unlowering.
  const auto ours = low_level_max_pool(plain, 3, 5, 3, 5, 1, 1, {0, 0}, {1, 1}, {1, 1});
  ASSERT_TRUE(ours.has_value()) << error_text(ours);
  EXPECT_EQ(unlowered_f32(*ours, 3, 5), values_of<float>(plain.buffer()));
}

using npu_ir_common::Axis;
using npu_ir_common::AxisSizeMap;
using npu_ir_common::LoweredActivationShape;

// Accepts a result of any value type, so one helper serves the tensor results and the layout
// check. A result that holds a value gives a text that matches none of the expected messages.
template <typename R>
std::string message_of(const R& r) {
  return r ? "(no error)" : r.error().message();
}

// A lowered activation of `entries` (three partitions, alignment 16)
// whose elements count up in the aligned layout.
Tensor counting(std::initializer_list<AxisSizeMap::Entry> entries) {
  const auto shape = LoweredActivationShape::from_fields(AxisSizeMap::from_pairs(entries), 3, 16);
  const TensorShape t(shape);
  // The aligned volume counts the alignment slots too, so each value is its own index in the
  // storage and a slice that took in such a slot would show a wrong number. The largest tensor
  // here has 81920 elements, well within the integers a float holds exactly.
  std::vector<float> v(t.aligned_volume());
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(i);
  return tensor_of(t, ElementType::float32(), v);
}

TEST(LoweredSlices, EachSliceReachesTheFunctionAsHeightWidthChannels) {
  // N, Ho, Co, H, C, W = 1, 2, 2, 4, 8, 13 aligned to 16: two slices of
  // (4, 13, 16), channel k from outer channel k / 8 and channel k % 8, the
  // three alignment columns dropped.
  const Tensor input = counting({{Axis::Batch, 1},
                                 {Axis::HeightOuter, 2},
                                 {Axis::ChannelOuter, 2},
                                 {Axis::Height, 4},
                                 {Axis::Channel, 8},
                                 {Axis::Width, 13}});
  std::vector<std::size_t> calls;
  const SliceFunction<float> look =
      [&](std::size_t index,
          npu_utils::nd::Array<float> slice) -> npu_utils::Result<npu_utils::nd::Array<float>> {
    // The vector is filled without a lock, which is sound because this function runs under
    // one_thread alone.
    calls.push_back(index);
    EXPECT_EQ(std::vector<std::size_t>(slice.shape().begin(), slice.shape().end()),
              (std::vector<std::size_t>{4, 13, 16}));
    // The expected value is the storage index. For index 1, h 2, w 3 and k 9, outer channel 1 and
    // inner channel 1 give (((1 x 2 + 1) x 4 + 2) x 8 + 1) x 16 + 3 = 1811.
    for (std::size_t h = 0; h < 4; ++h)
      for (std::size_t w = 0; w < 13; ++w)
        for (std::size_t k = 0; k < 16; ++k)
          EXPECT_EQ(slice.at({h, w, k}),
                    static_cast<float>((((index * 2 + k / 8) * 4 + h) * 8 + k % 8) * 16 + w));
    // Fails on purpose after checking the slice, to show that the error is handed on and that the
    // next slice is not visited.
    return npu_utils::fail("stop after slice {}", index);
  };
  const auto target = *input.shape().as_lowered_activation().value();
  // On one thread the slices run in order, and a failure stops the rest.
  const auto one_thread = [](const auto& body) {
    return npu_utils::with_parallel_threads(1, body);
  };
  EXPECT_EQ(message_of(one_thread([&] {
              return map_lowered_activation_slices<float>(input, ElementType::float32(), target,
                                                          look);
            })),
            "stop after slice 0");
  // The tensor has two slices, so a list holding 0 alone means that slice 1 was not started.
  EXPECT_EQ(calls, (std::vector<std::size_t>{0}));
  // Two batches of three slices: flat indices 0 to 5 in batch order.
  const Tensor six = counting({{Axis::Batch, 2},
                               {Axis::HeightOuter, 3},
                               {Axis::ChannelOuter, 1},
                               {Axis::Height, 1},
                               {Axis::Width, 2},
                               {Axis::Channel, 1}});
  // The same vector serves the second walk and must not keep the entry of the first.
  calls.clear();
  const SliceFunction<float> count =
      [&](std::size_t index,
          npu_utils::nd::Array<float> slice) -> npu_utils::Result<npu_utils::nd::Array<float>> {
    calls.push_back(index);
    // The slice goes back unchanged, as the target is the input's own layout. The returned tensor
    // is not looked at; the order of the calls is what counts here.
    return slice;
  };
  (void)one_thread([&] {
    return map_lowered_activation_slices<float>(
        six, ElementType::float32(), *six.shape().as_lowered_activation().value(), count);
  });
  EXPECT_EQ(calls, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
}

// Two batches of eight slices of 5 x 6 with 4 x 16 channels.
constexpr std::uint64_t kPoolBatches = 2, kPoolSlices = 8, kPoolOuter = 4, kPoolH = 5, kPoolW = 6,
                        kPoolC = 16;

TEST(LoweredSlices, AFailingSliceGivesOneErrorOnEightThreads) {
  const Tensor input = counting({{Axis::Batch, kPoolBatches},
                                 {Axis::HeightOuter, kPoolSlices},
                                 {Axis::ChannelOuter, kPoolOuter},
                                 {Axis::Height, kPoolH},
                                 {Axis::Channel, kPoolC},
                                 {Axis::Width, kPoolW}});
  const auto target = *input.shape().as_lowered_activation().value();
  // Which threads take which slices can differ from run to run, so the walk is repeated.
  for (int round = 0; round < 10; ++round) {
    // Several threads may call the function at once, so the counter is atomic; the other value it
    // captures nothing of is the slice, which is passed to it.
    std::atomic<int> calls{0};
    const SliceFunction<float> fail_two =
        [&](std::size_t index,
            npu_utils::nd::Array<float> slice) -> npu_utils::Result<npu_utils::nd::Array<float>> {
      calls.fetch_add(1);
      // The flat index is batch x 8 + slice: 5 is in the first batch, and 11 is slice 3 of the
      // second.
      if (index == 5 || index == 11) return npu_utils::fail("slice {} failed", index);
      return slice;
    };
    const auto r = npu_utils::with_parallel_threads(8, [&] {
      return map_lowered_activation_slices<float>(input, ElementType::float32(), target, fail_two);
    });
    ASSERT_FALSE(r.has_value());
    // Either failure may be met first, so both texts are accepted, but one whole message must come
    // out and not a mixture of two.
    EXPECT_TRUE(r.error().message() == "slice 5 failed" || r.error().message() == "slice 11 failed")
        << r.error().message();
    // Slices after a failure may or may not run, which leaves an upper bound as the thing to
    // check: 2 x 8 = 16 calls, one per slice.
    EXPECT_LE(calls.load(), static_cast<int>(kPoolBatches * kPoolSlices));
  }
}

TEST(LowLevelWindows, OneAndEightThreadsGiveTheSameBytes) {
  const std::uint64_t channels = kPoolOuter * kPoolC;
  const std::uint64_t rows = kPoolSlices * kPoolH;
  const TensorShape in_shape =
      lowered_nhocohcw(kPoolBatches, kPoolSlices, kPoolOuter, kPoolH, kPoolC, kPoolW);
  // A window of 3 rows without height padding shortens each slice from 5 rows to 3, while padding
  // (1, 1) keeps the width at 6.
  const TensorShape out_shape =
      lowered_nhocohcw(kPoolBatches, kPoolSlices, kPoolOuter, kPoolH - 2, kPoolC, kPoolW);
  const TensorShape plain = nhwc(kPoolBatches, rows, kPoolW, channels);
  const Tensor u8_in = lowered_from(
      tensor_of(plain, qu8(3, 0.5), codes<std::uint8_t>(plain.volume(), 1, 0, 250)), in_shape);
  const Tensor f32_in = lowered_from(
      tensor_of(plain, ElementType::float32(), codes<float>(plain.volume(), 1, -20, 20)), in_shape);
  const Tensor filter = tensor_of(nhwc(channels, 3, 3, channels), qu8(1, 0.25),
                                  codes<std::uint8_t>(channels * 9 * channels, 2, 0, 9));
  const Tensor depthwise_filter =
      tensor_of(nhwc(channels, 3, 3, 1), qu8(1, 0.25), codes<std::uint8_t>(channels * 9, 2, 0, 9));
  const Tensor bias =
      lowered_bias_of(tensor_of(TensorShape(LabeledShape::new_1d(channels)), qi32(0.125),
                                codes<std::int32_t>(channels, 3, -9, 9)));
  const Tensor u8_out = declared(out_shape, qu8(7, 3.0));
  // The entries capture the tensors by reference and are called within this test, while those
  // tensors live. The two convolutions lower their filter inside the call, so each run works on a
  // newly lowered one.
  const std::vector<std::pair<const char*, std::function<npu_utils::Result<Buffer>()>>> runs = {
      {"conv",
       [&] {
         return run_operator(npu_ir::op::LowLevelConv2d{ix(0),
                                                        ix(1),
                                                        ix(2),
                                                        ix(3),
                                                        {1, 1},
                                                        {1, 1},
                                                        {1, 1},
                                                        {},
                                                        *filter.shape().as_labeled().value()},
                             map_of({u8_in, lowered_filter_of(filter), bias, u8_out}));
       }},
      {"depthwise",
       [&] {
         return run_operator(
             npu_ir::op::LowLevelDepthwiseConv2d{ix(0),
                                                 ix(1),
                                                 ix(2),
                                                 ix(3),
                                                 {1, 1},
                                                 {1, 1},
                                                 {1, 1},
                                                 {},
                                                 *depthwise_filter.shape().as_labeled().value()},
             map_of({u8_in, lowered_filter_of(depthwise_filter), bias, u8_out}));
       }},
      {"max pool",
       [&] {
         return run_operator(
             npu_ir::op::LowLevelMaxPool2d{
                 ix(0), ix(0), ix(1), LabeledShape::new_4d({1, 3, 3, 1}), {1, 1}, {1, 1}, {1, 1}},
             map_of({f32_in, declared(out_shape, ElementType::float32())}));
       }},
  };
  for (const auto& [name, run] : runs) {
    SCOPED_TRACE(name);
    // The result on one thread is the reference; it is computed once and compared with three runs
    // on eight threads.
    const auto one = npu_utils::with_parallel_threads(1, run);
    ASSERT_TRUE(one.has_value()) << error_text(one);
    for (int round = 0; round < 3; ++round) {
      const auto eight = npu_utils::with_parallel_threads(8, run);
      ASSERT_TRUE(eight.has_value()) << error_text(eight);
      EXPECT_EQ(bytes_of(*eight), bytes_of(*one));
    }
  }
}

TEST(LoweredSlices, JoinedSlicesAreLaidOutInTheTarget) {
  // Four slices of height 3 make an output of height 12, laid out in the
  // target whether it cuts the rows as the slices did or otherwise (the
  // partitions of every target make 64 slices).
  const std::uint64_t w = 5, channels = 64;
  const std::vector<float> values = iota_values<float>(12 * w * channels);
  const Tensor plain = tensor_of(nhwc(1, 12, w, channels), ElementType::float32(), values);
  for (const std::uint64_t parts : {4, 2, 1}) {
    SCOPED_TRACE(parts);
    // The outer vector is the batch and the inner one its slices in height order, here one batch
    // of four.
    std::vector<std::vector<npu_utils::nd::Array<float>>> slices(1);
    for (std::uint64_t s = 0; s < 4; ++s) {
      // One slice is 3 x 5 x 64 = 960 values, so slice s starts at value s x 960 of the plain
      // tensor.
      const auto first = values.begin() + static_cast<std::ptrdiff_t>(s * 3 * w * channels);
      slices[0].push_back(*npu_utils::nd::Array<float>::from_vec(
          {3, w, channels}, std::vector<float>(first, first + 3 * w * channels)));
    }
    // 4, 2 and 1 height partitions go with 16, 32 and 64 outer channels, so a target slice has 3,
    // 6 or 12 rows and 4, 2 or 1 channels. In the first target a joined slice fills a block; in
    // the others two or four slices share one.
    const std::uint64_t outer = 64 / parts;
    const TensorShape target = lowered_nhocohcw(1, parts, outer, 12 / parts, channels / outer, w);
    // The slices are moved into the call, which is why they are built anew for each target.
    const auto joined = lowered_activation_from_slices<float>(
        std::move(slices), ElementType::float32(), *target.as_lowered_activation().value());
    ASSERT_TRUE(joined.has_value()) << message_of(joined);
    EXPECT_EQ(joined->shape(), target);
    EXPECT_EQ(bytes_of(joined->buffer()), bytes_of(lowered_from(plain, target).buffer()));
  }
}

// Results that are whole HeightOuter blocks of the target are laid out by
// the slices' tasks, the rest by the join: both give the lowering's bytes,
// alignment columns holding the zero point. Slices passed through
// unchanged into a target cut as the input (N, Ho, Co = 2, 8, 4), cut
// otherwise (2, 4, 8: heights of two slices per block) or with Width before
// Channel in its slices.
TEST(LoweredSlices, SlicesLaidOutByTheirTasksGiveTheLoweringsBytes) {
  const std::uint64_t h = 3, w = 13, c = 16;
  const ElementType u8 = qu8(37, 0.5);
  const Tensor plain = patterned(nhwc(2, 8 * h, w, 4 * c), u8, 5);
  // Two batches of 8 slices of 3 x 13 with 4 x 16 = 64 channels. A width of 13 leaves alignment
  // columns in this layout, and the zero point 37 makes them differ from cleared memory.
  const TensorShape cut = lowered_nhocohcw(2, 8, 4, h, c, w);
  const Tensor input = lowered_from(plain, cut);
  const SliceFunction<std::uint8_t> same = [](std::size_t, npu_utils::nd::Array<std::uint8_t> slice)
      -> npu_utils::Result<npu_utils::nd::Array<std::uint8_t>> { return slice; };
  for (const TensorShape& target :
       {cut, lowered_nhocohcw(2, 4, 8, 2 * h, c / 2, w), lowered_nhocohwc(2, 8, 4, h, c, w)}) {
    SCOPED_TRACE(to_string(target));
    // One and eight threads must give the same layout, whether a slice's own task or the join
    // writes a block.
    for (const int threads : {1, 8}) {
      const auto out = npu_utils::with_parallel_threads(threads, [&] {
        return map_lowered_activation_slices<std::uint8_t>(
            input, u8, *target.as_lowered_activation().value(), same);
      });
      ASSERT_TRUE(out.has_value()) << message_of(out);
      EXPECT_EQ(out->shape(), target);
      // Whole buffers are compared, including the alignment slots that unlowering would drop.
      EXPECT_EQ(bytes_of(out->buffer()), bytes_of(lowered_from(plain, target).buffer()));
    }
  }
}

TEST(LoweredSlices, LayoutsTheWalkCannotFollowAreRefused) {
  const auto shape = [](std::initializer_list<AxisSizeMap::Entry> e, std::uint64_t partitions) {
    // The two numbers after the axes are the count of leading partition axes and the alignment.
    return LoweredActivationShape::from_fields(AxisSizeMap::from_pairs(e), partitions, 16);
  };
  // Batch and HeightOuter change places; the axes within the slice are as the walk needs them.
  const auto first = shape({{Axis::HeightOuter, 2},
                            {Axis::Batch, 1},
                            {Axis::ChannelOuter, 2},
                            {Axis::Height, 4},
                            {Axis::Channel, 8},
                            {Axis::Width, 13}},
                           3);
  EXPECT_NE(message_of(check_lowered_window_layout(first)).find("needs the batch first"),
            std::string::npos);
  // With a partition count of 2, ChannelOuter falls within the slice, which then has four axes
  // instead of three.
  const auto four_in_slice = shape({{Axis::Batch, 1},
                                    {Axis::HeightOuter, 2},
                                    {Axis::ChannelOuter, 2},
                                    {Axis::Height, 4},
                                    {Axis::Channel, 8},
                                    {Axis::Width, 13}},
                                   2);
  EXPECT_NE(
      message_of(check_lowered_window_layout(four_in_slice)).find("Height, Width and Channel"),
      std::string::npos);
  // The slice has three axes, but Group stands where Channel is needed, so the check looks at the
  // names and not just at the number.
  const auto no_channel = shape({{Axis::Batch, 1},
                                 {Axis::HeightOuter, 2},
                                 {Axis::ChannelOuter, 2},
                                 {Axis::Height, 4},
                                 {Axis::Group, 8},
                                 {Axis::Width, 13}},
                                3);
  EXPECT_NE(message_of(check_lowered_window_layout(no_channel)).find("Height, Width and Channel"),
            std::string::npos);
  // An empty axis map has no first axis to look at and is answered with its own message.
  EXPECT_NE(message_of(check_lowered_window_layout(shape({}, 0))).find("has no axes"),
            std::string::npos);
}

TEST(LowLevelWindows, ErrorsBeforeAnyResult) {
  const TensorShape lowered = lowered_nhocohcw(1, kSlices, kOuter, 4, 1, 4);
  const Tensor f32_in = lowered_from(
      tensor_of(nhwc(1, 8, 4, 32), ElementType::float32(), codes<float>(1024, 1, 0, 9)), lowered);
  // The window is kh x 2 without padding, so with kh 2 and stride 2 a 4 x 4 slice gives 2 x 2, the
  // size of f32_out. The calls below each change one thing from that valid setting.
  const auto pool = [&](const Tensor& in, const Tensor& out, std::uint64_t kh, HeightWidth stride) {
    return run_operator(
        npu_ir::op::LowLevelMaxPool2d{
            ix(0), ix(0), ix(1), LabeledShape::new_4d({1, kh, 2, 1}), {0, 0}, stride, {1, 1}},
        map_of({in, out}));
  };
  const Tensor f32_out =
      declared(lowered_nhocohcw(1, kSlices, kOuter, 2, 1, 2), ElementType::float32());
  // A zero window height is refused first, before it can reach the unsigned subtraction in an
  // output size.
  EXPECT_EQ(error_text(pool(f32_in, f32_out, 0, {2, 2})), "kernel(0) > 0");
  EXPECT_EQ(error_text(pool(f32_in, f32_out, 2, {0, 2})), "convolution stride (0, 2) has a zero");
  const Tensor labeled_in =
      tensor_of(nhwc(1, 8, 4, 32), ElementType::float32(), codes<float>(1024, 1, 0, 9));
  EXPECT_EQ(error_text(pool(labeled_in, f32_out, 2, {2, 2})),
            "tensor(" + npu_ir_common::to_string(labeled_in.shape()) +
                ") should be a lowered activation.");
  // Int32 has a lowered layout but no pooling, so the refusal names the operator and not the
  // shape.
  const Tensor i32_in = zeros_of(lowered, qi32(1.0));
  EXPECT_EQ(error_text(pool(i32_in, declared(f32_out.shape(), qi32(1.0)), 2, {2, 2})),
            "not implemented: LowLevelMaxPool2d");
  // An output the slices do not fill.
  EXPECT_EQ(
      error_text(pool(
          f32_in, declared(lowered_nhocohcw(1, kSlices, kOuter, 3, 1, 2), ElementType::float32()),
          2, {2, 2})),
      "slice results of height 4 and 32 channels do not fill the output's 6 and 32");

  // Padding past the output's width, or past the size type, is refused
  // before it is allocated.
  const auto padded = [&](PadPair padding) {
    return run_operator(
        npu_ir::op::LowLevelMaxPool2d{
            ix(0), ix(0), ix(1), LabeledShape::new_4d({1, 2, 2, 1}), padding, {2, 2}, {1, 1}},
        map_of({f32_in, f32_out}));
  };
  // The padded width is 2^40 + 4, so the window count is (2^40 + 4 - 2) / 2 + 1 = 549755813890,
  // far more columns than the output's 2.
  EXPECT_EQ(error_text(padded({std::uint64_t{1} << 40, 0})),
            "549755813890 window columns of a slice exceed the output's width of 2");
  // The largest 64-bit value plus 1 wraps to 0, so the sum has to be checked before it is used as
  // a width.
  EXPECT_EQ(error_text(padded({~std::uint64_t{0}, 1})),
            "horizontal padding (18446744073709551615, 1) overflows the slice width");

  // A zero point outside Int8 is refused before any slice runs.
  const Tensor filter = lowered_filter_of(
      tensor_of(nhwc(32, 1, 1, 32), qi8(0, 0.5), codes<std::int8_t>(1024, 2, 0, 3)));
  const Tensor bias = lowered_bias_of(tensor_of(TensorShape(LabeledShape::new_1d(32)), qi32(0.25),
                                                codes<std::int32_t>(32, 3, 0, 3)));
  ElementType wide = qi8(0, 0.5);
  ASSERT_TRUE(wide.set_zero_point(200).has_value());
  const Tensor i8_in = zeros_of(lowered, wide);
  // A 1 x 1 filter with padding (1, 1) keeps the 4 rows and widens 4 columns to 6, the size
  // declared for the output below. The shapes agree, which leaves the zero point as the reason for
  // the error.
  const auto conv = npu_ir::op::LowLevelConv2d{
      ix(0), ix(1), ix(2), ix(3), {1, 1}, {1, 1}, {1, 1}, {}, LabeledShape::new_4d({32, 1, 1, 32})};
  EXPECT_EQ(
      error_text(run_operator(
          conv, map_of({i8_in, filter, bias,
                        declared(lowered_nhocohcw(1, kSlices, kOuter, 4, 1, 6), qi8(0, 1.0))}))),
      "out of range integral type conversion attempted");
  // A Float32 input with an Int8 filter is a mixture of types the operator does not implement, and
  // the error names the operator.
  EXPECT_EQ(error_text(run_operator(conv, map_of({f32_in, filter, bias, f32_out}))),
            "not implemented: LowLevelConv2d");
}

}  // namespace
}  // namespace npu_executor::testing

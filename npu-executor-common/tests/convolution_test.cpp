// The convolution family through the execution entry: Conv2d and
// DepthwiseConv2d f32 results against ONNX Runtime's Conv, quantised ones
// against its ConvInteger accumulators requantised with a factor of 1,
// MaxPool2d against its MaxPool, and the errors a program can reach.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>

#include "npu-executor-common/src/operator/calculate/convolution/convolution_arms.h"
#include "npu-executor-common/src/operator/calculate/requantize.h"
#include "npu-executor-common/tests/support/coverage_rows.h"
#include "npu-executor-common/tests/support/onnx_oracle.h"
#include "npu-executor-common/tests/support/operator_runner.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-ir/src/common/operator/kinds/convolution.h"
#include "npu-ir/src/common/operator/kinds/reduction.h"
#include "npu-utils/src/parallel/parallel_for_each.h"

namespace npu_executor::testing {
namespace {

using npu_ir_common::HeightWidth;
using npu_ir_common::Padding;

// A tensor of `shape` with every slot holding `value`.
template <typename T>
Tensor filled(TensorShape shape, ElementType type, T value) {
  // The volume is read before the shape is moved into the tensor; taken afterwards, it would come
  // from a moved-from shape.
  const std::uint64_t n = shape.volume();
  return tensor_of(std::move(shape), std::move(type), std::vector<T>(n, value));
}

// One window geometry shared by the convolution and pooling tests: input height and width,
// channels in and out, kernel height and width. The rows are brace-initialised by position, so a
// new field belongs at the end with a default, as `groups` has; put anywhere else it would shift
// the values of the existing rows.
struct WindowCase {
  const char* name;
  std::uint64_t h, w, cin, cout, kh, kw;
  Padding padding;
  HeightWidth stride;
  HeightWidth dilation;
  std::uint64_t groups = 1;
};

// Small integers, so that every f32 sum is exact and the order of the
// additions does not matter.
template <typename T>
std::vector<T> small_values(std::uint64_t n, int seed, int low, int high) {
  std::vector<T> v(n);
  // Value i is low plus (7i + 13 seed + i / 3) modulo the span, both ends included, so the data is
  // the same on every run. With seed 2 and -2..2 the span is 5 and the first values are -1, 1, -2,
  // 1 (26, 33, 40 and 48 modulo 5). Where the span is 7 the term 7i drops out and i / 3 alone
  // moves the value, in runs of three. `high` must not be below `low`, or the modulus loses its
  // meaning.
  for (std::uint64_t i = 0; i < n; ++i)
    v[i] = static_cast<T>(low + static_cast<int>((i * 7 + seed * 13 + i / 3) %
                                                 static_cast<std::uint64_t>(high - low + 1)));
  return v;
}

// The usual count of window positions along one axis, rounded down. A kernel of k covers dilation
// * (k - 1) + 1 slots: 3 at dilation 2 covers 5, so 5 rows give (5 - 5) / 1 + 1 = 1. Four rows
// under a kernel of 1 at stride 3 give 3 / 3 + 1 = 2. The arithmetic is unsigned, so the kernel's
// extent must fit in the padded input; a larger one would wrap to a huge size. The stride must not
// be 0.
std::uint64_t out_size(std::uint64_t in, std::uint64_t before, std::uint64_t after, std::uint64_t k,
                       std::uint64_t stride, std::uint64_t dilation) {
  return (in + before + after - (dilation * (k - 1) + 1)) / stride + 1;
}

// The window as ONNX attributes, shared by the Conv and ConvInteger nodes so that both get the
// geometry our record gets. ONNX integer attributes are 64-bit signed, hence the casts.
std::vector<OnnxAttribute> onnx_window(const WindowCase& c) {
  const auto i = [](std::uint64_t v) { return static_cast<std::int64_t>(v); };
  // ONNX lists the paddings as every axis's begin followed by every axis's end, so the order is
  // top, left, bottom, right.
  return {{"pads", std::vector<std::int64_t>{i(c.padding.top), i(c.padding.left),
                                             i(c.padding.bottom), i(c.padding.right)}},
          {"strides", std::vector<std::int64_t>{i(c.stride.height), i(c.stride.width)}},
          {"dilations", std::vector<std::int64_t>{i(c.dilation.height), i(c.dilation.width)}},
          {"group", i(c.groups)}};
}

// Conv2d, or DepthwiseConv2d when the case has one group per channel.
npu_ir::OperatorOption conv2d(const WindowCase& c, bool depthwise = false) {
  // The depthwise record has no field for the groups: its group count follows from the channels.
  // The operands are numbered as the tests list them in map_of: input, filter, bias, output.
  if (depthwise)
    return npu_ir::op::DepthwiseConv2d{ix(0),     ix(1),    ix(2),      ix(3),
                                       c.padding, c.stride, c.dilation, {}};
  return npu_ir::op::Conv2d{ix(0),    ix(1),      ix(2), ix(3),   c.padding,
                            c.stride, c.dilation, {},    c.groups};
}

// Each case as a depthwise one: as many outputs as inputs, one group each.
WindowCase as_depthwise(WindowCase c) {
  // Works on its own copy, so the shared table keeps its values. With groups equal to the input
  // channels, the filter depth cin / groups that the tests compute becomes 1.
  c.cout = c.cin;
  c.groups = c.cin;
  return c;
}

// Every row has to fit its padded input, in the plain and in the depthwise form alike, since the
// tests run both. Strides and dilations are height first: "dilation 2 and 3" spreads a 3x3 kernel
// over 5 rows and 7 columns, and "1x1 strided" takes 4x4 to 2 rows and 4 columns. The channel
// counts of the last but one row differ (4 in, 5 out), so swapped channel axes would show.
const WindowCase kCases[] = {
    {"3x3 padded 1", 5, 5, 2, 3, 3, 3, {1, 1, 1, 1}, {1, 1}, {1, 1}},
    {"asymmetric pads, stride 2", 6, 7, 3, 2, 3, 2, {0, 2, 1, 0}, {2, 2}, {1, 1}},
    {"dilation 2 and 3", 9, 10, 2, 2, 3, 3, {1, 0, 2, 1}, {1, 2}, {2, 3}},
    {"1x1 strided", 4, 4, 4, 5, 1, 1, {}, {3, 1}, {1, 1}},
    {"dilation 2: a kernel of 5 over 5 rows", 5, 5, 2, 2, 3, 3, {}, {1, 1}, {2, 2}},
};

TEST(Conv2dArm, F32MatchesOnnxConv) {
  const ElementType f32 = ElementType::float32();
  // Each geometry runs twice, first as Conv2d and then as DepthwiseConv2d. The case is a copy
  // because the depthwise pass rewrites its channels and groups.
  for (const bool depthwise : {false, true})
    for (WindowCase c : kCases) {
      if (depthwise) c = as_depthwise(c);
      SCOPED_TRACE(::testing::Message() << c.name << (depthwise ? " depthwise" : ""));
      // The number of input channels one filter reads: all of them with one group, 1 in the
      // depthwise form.
      const std::uint64_t depth = c.cin / c.groups;
      const std::uint64_t oh =
          out_size(c.h, c.padding.top, c.padding.bottom, c.kh, c.stride.height, c.dilation.height);
      const std::uint64_t ow =
          out_size(c.w, c.padding.left, c.padding.right, c.kw, c.stride.width, c.dilation.width);
      // Channel-first tensors: the arm re-orders them and writes NCHW back.
      const Tensor input = tensor_of(labeled("NCHW", {1, c.cin, c.h, c.w}), f32,
                                     small_values<float>(c.cin * c.h * c.w, 1, -3, 3));
      // Labelled N, C, H, W, the filter's data is in the order ONNX wants for Conv (output
      // channels, channels per group, kernel rows, kernel columns), so the same tensor can feed
      // both sides without being moved.
      const Tensor filter = tensor_of(labeled("NCHW", {c.cout, depth, c.kh, c.kw}), f32,
                                      small_values<float>(c.cout * depth * c.kh * c.kw, 2, -2, 2));
      const Tensor bias =
          tensor_of(unlabeled({c.cout}), f32, small_values<float>(c.cout, 3, -5, 5));
      const Tensor output = declared(labeled("NCHW", {1, c.cout, oh, ow}), f32);
      const auto ours = run_operator(conv2d(c, depthwise), map_of({input, filter, bias, output}));
      ASSERT_TRUE(ours) << error_text(ours);
      const auto theirs = run_onnx_node(
          {"Conv", {{"x", input}, {"w", filter, true}, {"b", bias, true}}, onnx_window(c)});
      ASSERT_TRUE(theirs) << theirs.error().to_string();
      // Compared byte for byte with no tolerance. That is possible because the sums are whole
      // numbers far below the 2^24 up to which f32 holds every integer; data with fractions could
      // differ in the last bit with the order of the additions.
      EXPECT_EQ(bytes_of(*ours), *theirs);
      if (!depthwise) {
        // A program's constant filter, packed on the first run and kept
        // with its storage for the second.
        Tensor constant = filter;
        // The constant mark is put on a buffer made from the filter's bytes and not on the
        // filter's own, so the plain filter keeps its unmarked storage for the bf16 run below.
        npu_ir_common::Buffer bytes = npu_ir_common::Buffer::copy_bytes(filter.buffer().as_slice());
        bytes.mark_constant();
        ASSERT_TRUE(constant.set_buffer(bytes));
        // Both runs are held to the same ONNX bytes, so a filter that is packed wrongly and one
        // that is reused wrongly both fail, and the printed run number (0 or 1) tells which it
        // was. The two runs must share `constant`: a new buffer for each would have nothing kept
        // from the run before.
        for (int run = 0; run < 2; ++run) {
          const auto again = run_operator(conv2d(c), map_of({input, constant, bias, output}));
          ASSERT_TRUE(again) << error_text(again);
          EXPECT_EQ(bytes_of(*again), *theirs) << run;
        }
      }

      // Every partial sum is a small integer, exact in bf16: the bf16
      // result is the f32 one narrowed.
      const auto bf = [](const Tensor& t) {
        // Narrows each f32 to bf16 and stores the raw 16-bit patterns as the tensor's data.
        std::vector<std::uint16_t> bits;
        for (const float x : values_of<float>(t.buffer()))
          bits.push_back(npu_utils::bf16::from_f32(x).to_bits());
        return *Tensor::create(t.shape(), ElementType::bfloat16(),
                               npu_ir_common::Buffer::from_vec(std::move(bits)));
      };
      // The largest sum any case can reach is 18 products of at most 3 x 2, plus a bias of at most
      // 5: 113. bf16 has 8 significant bits and so holds every integer up to 256. Wider value
      // ranges or bigger kernels could pass that limit, and then the narrowed f32 result would no
      // longer be the right expectation.
      const auto narrow = run_operator(conv2d(c, depthwise),
                                       map_of({bf(input), bf(filter), bf(bias),
                                               declared(output.shape(), ElementType::bfloat16())}));
      ASSERT_TRUE(narrow) << error_text(narrow);
      std::vector<std::uint16_t> expected;
      for (const float x : values_of<float>(*ours))
        expected.push_back(npu_utils::bf16::from_f32(x).to_bits());
      EXPECT_EQ(values_of<std::uint16_t>(*narrow), expected);
    }
}

// Scales of 1 make the requantisation the identity: the result is the
// accumulator plus bias and output zero point, saturated to 0..255.
TEST(Conv2dArm, U8MatchesConvIntegerAccumulators) {
  // The grouped cases are added here and not to the shared table, because the f32 Conv2d refuses
  // more than one group. "groups 2" has filters of depth 2 and three outputs per group; "a group
  // per channel" has depth 1 and two outputs per input channel. In the depthwise pass they too get
  // one output for each input.
  std::vector<WindowCase> cases(std::begin(kCases), std::end(kCases));
  cases.push_back({"groups 2", 5, 4, 4, 6, 2, 3, {1, 0, 0, 1}, {1, 1}, {1, 2}, 2});
  cases.push_back({"a group per channel", 7, 9, 3, 6, 3, 3, {1, 1, 2, 0}, {2, 1}, {1, 2}, 3});
  for (const bool depthwise : {false, true})
    for (WindowCase c : cases) {
      if (depthwise) c = as_depthwise(c);
      SCOPED_TRACE(::testing::Message() << c.name << (depthwise ? " depthwise" : ""));
      const std::uint64_t oh =
          out_size(c.h, c.padding.top, c.padding.bottom, c.kh, c.stride.height, c.dilation.height);
      const std::uint64_t ow =
          out_size(c.w, c.padding.left, c.padding.right, c.kw, c.stride.width, c.dilation.width);
      // Nonzero and different zero points, so that leaving out or swapping one changes the result.
      // Inputs of 60..140 become -40..40 and weights of 0..15 become -7..8 once these are
      // subtracted. A product can thus reach 320 in size, and the sums can run past both ends of
      // 0..255, which brings the saturation into play.
      const std::int32_t zi = 100, zw = 7, zo = 120;
      const std::uint64_t depth = c.cin / c.groups;
      const Tensor input = tensor_of(labeled("NCHW", {1, c.cin, c.h, c.w}), qu8(zi, 1.0),
                                     small_values<std::uint8_t>(c.cin * c.h * c.w, 1, 60, 140));
      const Tensor filter =
          tensor_of(labeled("NCHW", {c.cout, depth, c.kh, c.kw}), qu8(zw, 1.0),
                    small_values<std::uint8_t>(c.cout * depth * c.kh * c.kw, 2, 0, 15));
      // Kept as a plain vector as well as a tensor, since ConvInteger takes no bias and the
      // expected values add it by hand.
      const std::vector<std::int32_t> bias_values = small_values<std::int32_t>(c.cout, 3, -40, 40);
      const Tensor bias = tensor_of(unlabeled({c.cout}), qi32(1.0), bias_values);
      const Tensor output = declared(labeled("NCHW", {1, c.cout, oh, ow}), qu8(zo, 1.0));
      const auto ours = run_operator(conv2d(c, depthwise), map_of({input, filter, bias, output}));
      ASSERT_TRUE(ours) << error_text(ours);

      // The oracle takes its zero points as scalar tensors of their own. The 100 and 7 repeat `zi`
      // and `zw` above and have to change with them; the type these two tensors carry only says
      // that they hold u8.
      const Tensor x_zero = tensor_of(unlabeled({}), qu8(0, 1.0), std::vector<std::uint8_t>{100});
      const Tensor w_zero = tensor_of(unlabeled({}), qu8(0, 1.0), std::vector<std::uint8_t>{7});
      const auto acc = run_onnx_node({"ConvInteger",
                                      {{"x", input},
                                       {"w", filter, true},
                                       {"x_zero_point", x_zero, true},
                                       {"w_zero_point", w_zero, true}},
                                      onnx_window(c),
                                      qi32(1.0),
                                      13});
      ASSERT_TRUE(acc) << acc.error().to_string();
      // The oracle hands back raw bytes, four for each 32-bit accumulator; memcpy reinterprets
      // them without relying on their alignment.
      std::vector<std::int32_t> sums(acc->size() / 4);
      std::memcpy(sums.data(), acc->data(), acc->size());
      std::vector<std::uint8_t> expected(sums.size());
      for (std::size_t i = 0; i < sums.size(); ++i) {
        // The accumulators come in N, C, H, W order with one batch, so dividing the index by the
        // plane size gives the output channel whose bias applies: with planes of 5x5, slot 30
        // belongs to channel 1. A sum of -200 with a bias of 30 gives -200 + 30 + 120 = -50,
        // stored as 0.
        const std::int32_t v = sums[i] + bias_values[i / (oh * ow)] + zo;
        expected[i] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
      }
      EXPECT_EQ(values_of<std::uint8_t>(*ours), expected);
    }
}

// A grouped window's result lands in the output's axis order: an N, H, W,
// C output holds the N, C, H, W one's values moved.
TEST(Conv2dArm, GroupedResultsLandInTheOutputsAxisOrder) {
  const WindowCase c{"a group per channel", 6, 7, 4, 4, 3, 3, {1, 1, 1, 1}, {2, 1}, {1, 1}, 4};
  // The literal paddings and strides repeat those of the case above. The result is (6 + 2 - 3) / 2
  // + 1 = 3 rows and (7 + 2 - 3) / 1 + 1 = 7 columns; rows, columns and the 4 channels all differ,
  // so a mix-up of axes cannot go unseen by chance of equal sizes.
  const std::uint64_t oh = out_size(c.h, 1, 1, c.kh, 2, 1), ow = out_size(c.w, 1, 1, c.kw, 1, 1);
  const Tensor input = tensor_of(labeled("NCHW", {1, c.cin, c.h, c.w}), qu8(100, 1.0),
                                 small_values<std::uint8_t>(c.cin * c.h * c.w, 1, 0, 255));
  const Tensor filter = tensor_of(labeled("NCHW", {c.cout, 1, c.kh, c.kw}), qu8(7, 1.0),
                                  small_values<std::uint8_t>(c.cout * c.kh * c.kw, 2, 0, 15));
  const Tensor bias =
      tensor_of(unlabeled({c.cout}), qi32(1.0), small_values<std::int32_t>(c.cout, 3, -40, 40));
  // The output scale of 0.5 makes the requantisation factor 1 x 1 / 0.5 = 2, not the identity. No
  // oracle is needed here: the two runs differ only in the declared output shape, and each is the
  // check of the other.
  const auto first = run_operator(
      conv2d(c),
      map_of({input, filter, bias, declared(labeled("NCHW", {1, c.cout, oh, ow}), qu8(120, 0.5))}));
  const auto last = run_operator(
      conv2d(c),
      map_of({input, filter, bias, declared(labeled("NHWC", {1, oh, ow, c.cout}), qu8(120, 0.5))}));
  ASSERT_TRUE(first) << error_text(first);
  ASSERT_TRUE(last) << error_text(last);
  const std::vector<std::uint8_t> nchw = values_of<std::uint8_t>(*first);
  std::vector<std::uint8_t> moved(nchw.size());
  // Here i is the position within a plane, row * ow + column. With 21 positions and 4 channels,
  // position 5 of channel 2 moves from 2 x 21 + 5 = 47 to 5 x 4 + 2 = 22.
  for (std::uint64_t ch = 0; ch < c.cout; ++ch)
    for (std::uint64_t i = 0; i < oh * ow; ++i) moved[i * c.cout + ch] = nchw[ch * oh * ow + i];
  EXPECT_EQ(values_of<std::uint8_t>(*last), moved);
}

// Filter quantisation lists of another length than the output channels
// give every channel their first entry: one scale serves all, and so do
// the first of three for two channels (per channel they would give 10, 20);
// Conv2d over N, H, W, C and the channels-first Conv alike.
TEST(Conv2dArm, FilterListsOfAnotherLengthServeEveryChannelTheFirst) {
  // Builds a u8 type with one quantisation entry, zero point 0, for each scale given. The length
  // of the list is free, and that is what this test varies against the two output channels.
  const auto filter_type = [](std::vector<double> scales) {
    std::vector<npu_ir_common::QuantizationParameter> list;
    for (const double s : scales)
      list.push_back(
          *npu_ir_common::QuantizationParameter::from_zero_point_and_scale<std::uint8_t>(0, s));
    return ElementType(npu_ir_common::ElementKind::Uint8,
                       npu_ir_common::QuantizationInfo{std::move(list), {0}});
  };
  // One operator kind with shapes in the layout it reads. Both filters hold their two output
  // channels on the first axis; the outputs hold them last for Conv2d and second for Conv, which
  // goes by position and so takes unlabelled shapes.
  struct Kind {
    const char* name;
    npu_ir::OperatorOption record;
    TensorShape input, filter, output;
  };
  const Kind kinds[] = {
      {"Conv2d", npu_ir::op::Conv2d{ix(0), ix(1), ix(2), ix(3), {}, {1, 1}, {1, 1}, {}, 1},
       nhwc(1, 1, 1, 1), nhwc(2, 1, 1, 1), nhwc(1, 1, 1, 2)},
      {"Conv",
       npu_ir::op::Conv{ix(0), ix(1), ix(2), ix(3), {{0, 0}, {0, 0}}, {1, 1}, {1, 1}, {}, 1},
       unlabeled({1, 1, 1, 1}), unlabeled({2, 1, 1, 1}), unlabeled({1, 2, 1, 1})},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    // One input of 10, a weight of 1 and no bias, with input and output scales of 1: each output
    // is 10 times the filter scale its channel was given, which makes the scale readable from the
    // result.
    const auto run = [&](std::vector<double> scales) {
      return run_operator(
          k.record, map_of({filled(k.input, qu8(0, 1.0), std::uint8_t{10}),
                            filled(k.filter, filter_type(std::move(scales)), std::uint8_t{1}),
                            tensor_of(unlabeled({2}), qi32(1.0), std::vector<std::int32_t>{0, 0}),
                            declared(k.output, qu8(0, 1.0))}));
    };
    // With two channels, a list of one and a list of three both miss the channel count, so both
    // must give 1.0 to each channel: 10 and 10.
    for (const auto& scales : {std::vector<double>{1.0}, std::vector<double>{1.0, 2.0, 4.0}}) {
      SCOPED_TRACE(scales.size());
      const auto out = run(scales);
      ASSERT_TRUE(out) << error_text(out);
      EXPECT_EQ(values_of<std::uint8_t>(*out), (std::vector<std::uint8_t>{10, 10}));
    }
    // The contrast to the loop above: the list's length equals the channel count, so the second
    // channel uses its own 2.0 and gives 20. Without this, an arm that read just the first entry
    // in every case would pass.
    const auto per_channel = run({1.0, 2.0});
    ASSERT_TRUE(per_channel) << error_text(per_channel);
    EXPECT_EQ(values_of<std::uint8_t>(*per_channel), (std::vector<std::uint8_t>{10, 20}));
  }
}

// Results beyond the output type are held at its bounds: 200 x 200 is
// stored as 255 in u8, -100 x 100 as -128 in i8 (scales 1, zero points 0).
TEST(Conv2dArm, SaturatesToTheOutputType) {
  // The values are taken as `auto` so that the caller fixes the storage type, u8 or i8, to suit
  // the element type; `filled` builds its vector from that type.
  const auto conv = [](const ElementType& type, auto x, auto w) {
    const npu_ir::op::Conv2d record{ix(0), ix(1), ix(2), ix(3), {}, {1, 1}, {1, 1}, {}, 1};
    return run_operator(
        record, map_of({filled(nhwc(1, 1, 2, 1), type, x), filled(nhwc(1, 1, 1, 1), type, w),
                        tensor_of(unlabeled({1}), qi32(1.0), std::vector<std::int32_t>{0}),
                        declared(nhwc(1, 1, 2, 1), type)}));
  };
  // The accumulator is 40000 here and -10000 in the i8 run, so one passes the upper bound and the
  // other the lower. A result cut down to its low 8 bits would be 64 for 40000, not 255.
  const auto u8 = conv(qu8(0, 1.0), std::uint8_t{200}, std::uint8_t{200});
  ASSERT_TRUE(u8) << error_text(u8);
  EXPECT_EQ(values_of<std::uint8_t>(*u8), (std::vector<std::uint8_t>{255, 255}));
  const auto i8 = conv(qi8(0, 1.0), std::int8_t{-100}, std::int8_t{100});
  ASSERT_TRUE(i8) << error_text(i8);
  EXPECT_EQ(values_of<std::int8_t>(*i8), (std::vector<std::int8_t>{-128, -128}));
}

// A program that must fail, with the full text of its error. The record is an OperatorOption
// because the table mixes Conv2d and DepthwiseConv2d.
struct ErrorCase {
  const char* name;
  Tensor input, filter, bias, output;
  npu_ir::OperatorOption record;
  std::string text;
};

TEST(Conv2dArm, RefusesBeforeComputing) {
  const ElementType f32 = ElementType::float32();
  const ElementType u8 = qu8(0, 1.0);
  // Operands filled with ones: the refusals depend on shapes, types and parameters, so the values
  // do not matter. `f` makes f32 tensors, `q` u8 ones and `b32` a zero bias of n entries.
  const auto f = [&](TensorShape s) { return filled(std::move(s), f32, 1.0f); };
  const auto q = [&](TensorShape s) { return filled(std::move(s), u8, std::uint8_t{1}); };
  const auto b32 = [&](std::uint64_t n) {
    return tensor_of(unlabeled({n}), qi32(1.0), std::vector<std::int32_t>(n, 0));
  };
  const npu_ir::op::Conv2d plain{ix(0), ix(1), ix(2), ix(3), {}, {1, 1}, {1, 1}, {}, 1};
  // An i8 type with a zero point above i8's 127. Setting it succeeds, as the check shows, so the
  // failure comes only when the operator runs.
  ElementType wide_i8 = qi8(0, 1.0);
  EXPECT_TRUE(wide_i8.set_zero_point(200).has_value());
  // Copies the valid record and edits the copy, so each case departs from it in just the field its
  // lambda names and the cases do not affect one another.
  auto with = [&](auto edit) {
    npu_ir::op::Conv2d r = plain;
    edit(r);
    return r;
  };
  // How some texts get their numbers: dilation 3 spreads a kernel of 3 over 3 x 2 + 1 = 7 rows,
  // more than the input's 5. Two groups over 8 channels need a filter depth of 4, not 3. One
  // output channel over two groups leaves 0 per group, hence the division by zero, while three
  // outputs over two groups leave a remainder and get a message of their own. The i8 case has a
  // padding of 1 all round, so its 3x3 input gives 5x5.
  const ErrorCase cases[] = {
      {"f32 groups", f(nhwc(1, 3, 3, 2)), f(nhwc(2, 1, 1, 1)), f(unlabeled({2})),
       declared(nhwc(1, 3, 3, 2), f32), with([](auto& r) { r.groups = 2; }),
       "Group convolution is not supported yet"},
      {"dilated kernel larger than the input", f(nhwc(1, 5, 5, 1)), f(nhwc(1, 3, 3, 1)),
       f(unlabeled({1})), declared(nhwc(1, 1, 1, 1), f32),
       with([](auto& r) { r.dilation = {3, 1}; }), "input(5) >= kernel(7)"},
      {"f32 stride 0", f(nhwc(1, 3, 3, 1)), f(nhwc(1, 1, 1, 1)), f(unlabeled({1})),
       declared(nhwc(1, 3, 3, 1), f32), with([](auto& r) { r.stride = {1, 0}; }),
       "attempt to divide by zero"},
      {"group depth", q(nhwc(1, 3, 3, 8)), q(nhwc(2, 1, 1, 3)), b32(2),
       declared(nhwc(1, 3, 3, 2), u8), with([](auto& r) { r.groups = 2; }),
       "filter depth(3) should be equal to input group depth(8 / 2)"},
      {"stride 0", q(nhwc(1, 3, 3, 1)), q(nhwc(1, 1, 1, 1)), b32(1), declared(nhwc(1, 3, 3, 1), u8),
       with([](auto& r) { r.stride = {0, 1}; }), "attempt to divide by zero"},
      {"groups 0", q(nhwc(1, 3, 3, 1)), q(nhwc(1, 1, 1, 1)), b32(1), declared(nhwc(1, 3, 3, 1), u8),
       with([](auto& r) { r.groups = 0; }), "attempt to divide by zero"},
      {"fewer output channels than groups", q(nhwc(1, 3, 3, 4)), q(nhwc(1, 1, 1, 2)), b32(1),
       declared(nhwc(1, 3, 3, 1), u8), with([](auto& r) { r.groups = 2; }),
       "attempt to divide by zero"},
      {"groups not dividing the outputs", q(nhwc(1, 3, 3, 4)), q(nhwc(3, 1, 1, 2)), b32(3),
       declared(nhwc(1, 3, 3, 3), u8), with([](auto& r) { r.groups = 2; }),
       "groups(2) do not divide the output channels(3)"},
      {"short bias", q(nhwc(1, 3, 3, 1)), q(nhwc(4, 1, 1, 1)), b32(3),
       declared(nhwc(1, 3, 3, 4), u8), plain,
       "index out of bounds: the bias holds 3 values for 4 output channels"},
      {"i8 zero point 200", filled(nhwc(1, 3, 3, 1), wide_i8, std::int8_t{1}),
       filled(nhwc(1, 1, 1, 1), qi8(0, 1.0), std::int8_t{1}), b32(1),
       declared(nhwc(1, 5, 5, 1), qi8(0, 1.0)), with([](auto& r) { r.padding = {1, 1, 1, 1}; }),
       "out of range integral type conversion attempted"},
      {"mixed types", f(nhwc(1, 3, 3, 1)), q(nhwc(1, 1, 1, 1)), b32(1),
       declared(nhwc(1, 3, 3, 1), f32), plain, "not implemented: Conv2d"},
      {"depthwise u8 filter channels", q(nhwc(1, 3, 3, 2)), q(labeled("CHWN", {1, 1, 1, 3})),
       b32(3), declared(nhwc(1, 3, 3, 2), u8),
       npu_ir::op::DepthwiseConv2d{ix(0), ix(1), ix(2), ix(3), {}, {1, 1}, {1, 1}, {}},
       "filter depth(3) is not equal to input depth(2)."},
      {"depthwise short bias", f(nhwc(1, 3, 3, 2)), f(labeled("CHWN", {1, 1, 1, 2})),
       f(unlabeled({1})), declared(nhwc(1, 3, 3, 2), f32),
       npu_ir::op::DepthwiseConv2d{ix(0), ix(1), ix(2), ix(3), {}, {1, 1}, {1, 1}, {}},
       "index out of bounds: the bias holds 1 values for 2 output channels"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = run_operator(c.record, map_of({c.input, c.filter, c.bias, c.output}));
    // The whole text is compared, so these cases also fix which check comes first when a program
    // could trip several, and a change of wording has to be made here too.
    EXPECT_EQ(error_text(result), c.text);
  }
}

// Conv2dTranspose against ONNX Runtime's ConvTranspose over the
// zero-point-subtracted values (small integers, exact in f32), then the
// identity requantisation. The filter's data serves both: labelled C, N,
// H, W it is ONNX's (input channels, output channels, KH, KW).
TEST(Conv2dTransposeArm, MatchesOnnxConvTransposeOnIntegers) {
  // Beside the sizes, `top` and `left` say where the output starts within the full transposed
  // result, and `oh` and `ow` how much of it is kept.
  struct Case {
    const char* name;
    std::uint64_t h, w, cin, cout, kh, kw, sh, sw, top, left, oh, ow;
  };
  // The full result measures (in - 1) * stride + kernel on each axis. The first case has (4 - 1) x
  // 2 + 3 = 9 and keeps 7 from offset 1, which drops one row or column on each side; the second
  // keeps its whole 4x6; the third has 8x4 and keeps 5 rows from row 2 and 3 columns from column
  // 0.
  const Case cases[] = {
      {"stride 2, 3x3, 7x7 crop", 4, 4, 2, 3, 3, 3, 2, 2, 1, 1, 7, 7},
      {"stride 1 full", 3, 4, 1, 2, 2, 3, 1, 1, 0, 0, 4, 6},
      {"stride (3, 1) offset crop", 3, 3, 2, 2, 2, 2, 3, 1, 2, 0, 5, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With these zero points taken off, inputs of 90..110 become -10..10 and weights of 0..6
    // become -3..3, so both signs occur and each sum is a small whole number.
    const std::int32_t zi = 100, zw = 3, zo = 128;
    const std::vector<std::uint8_t> x = small_values<std::uint8_t>(c.cin * c.h * c.w, 1, 90, 110);
    const std::vector<std::uint8_t> k =
        small_values<std::uint8_t>(c.cin * c.cout * c.kh * c.kw, 2, 0, 6);
    const std::vector<std::int32_t> b = small_values<std::int32_t>(c.cout, 3, -9, 9);
    const Tensor input = tensor_of(labeled("NCHW", {1, c.cin, c.h, c.w}), qu8(zi, 1.0), x);
    const Tensor filter = tensor_of(labeled("CNHW", {c.cin, c.cout, c.kh, c.kw}), qu8(zw, 1.0), k);
    const Tensor bias = tensor_of(unlabeled({c.cout}), qi32(1.0), b);
    const Tensor output = declared(labeled("NCHW", {1, c.cout, c.oh, c.ow}), qu8(zo, 1.0));
    // The paddings of 99 are larger than any full result here, yet the output must match. They
    // stand for the end sides, which do not place the window: top and left give its start and the
    // declared output its size.
    const npu_ir::op::Conv2dTranspose record{
        ix(0), ix(1), ix(2), ix(3), {c.top, c.left, 99, 99}, {c.sh, c.sw}, {1, 1}, {}, 1};
    const auto ours = run_operator(record, map_of({input, filter, bias, output}));
    ASSERT_TRUE(ours) << error_text(ours);

    // The oracle node runs in f32, so the zero points are taken off beforehand. The u8 values
    // promote to int in the subtraction, so 90 - 100 gives -10 and does not wrap.
    const auto as_f32 = [](const auto& values, std::int32_t zero) {
      std::vector<float> v;
      for (const auto e : values) v.push_back(static_cast<float>(e - zero));
      return v;
    };
    const ElementType f32 = ElementType::float32();
    // Signed, because the end paddings for ONNX are what remains after the offset and the kept
    // size: 9 - 1 - 7 = 1 in the first case. A crop reaching past the full result would make them
    // negative.
    const std::int64_t full_h = static_cast<std::int64_t>((c.h - 1) * c.sh + c.kh);
    const std::int64_t full_w = static_cast<std::int64_t>((c.w - 1) * c.sw + c.kw);
    const auto i = [](std::uint64_t v) { return static_cast<std::int64_t>(v); };
    const auto theirs = run_onnx_node(
        {"ConvTranspose",
         {{"x", tensor_of(labeled("NCHW", {1, c.cin, c.h, c.w}), f32, as_f32(x, zi))},
          {"w", tensor_of(labeled("NCHW", {c.cin, c.cout, c.kh, c.kw}), f32, as_f32(k, zw)), true},
          {"b", tensor_of(unlabeled({c.cout}), f32, as_f32(b, 0)), true}},
         {{"strides", std::vector<std::int64_t>{i(c.sh), i(c.sw)}},
          {"pads", std::vector<std::int64_t>{i(c.top), i(c.left), full_h - i(c.top) - i(c.oh),
                                             full_w - i(c.left) - i(c.ow)}}}});
    ASSERT_TRUE(theirs) << theirs.error().to_string();
    std::vector<float> sums(theirs->size() / 4);
    std::memcpy(sums.data(), theirs->data(), theirs->size());
    std::vector<std::uint8_t> expected;
    // The floats hold whole numbers, so the cast to int loses nothing. With scales of 1 only the
    // output zero point and the bounds remain to be applied; the bias is already in the oracle's
    // sum.
    for (const float v : sums)
      expected.push_back(static_cast<std::uint8_t>(std::clamp(static_cast<int>(v) + zo, 0, 255)));
    EXPECT_EQ(values_of<std::uint8_t>(*ours), expected);
  }
}

TEST(Conv2dTransposeArm, RefusesDilationFloatsAndWindowsOutside) {
  const auto q = [](TensorShape s) { return filled(std::move(s), qu8(0, 1.0), std::uint8_t{1}); };
  const Tensor bias = tensor_of(unlabeled({1}), qi32(1.0), std::vector<std::int32_t>{0});
  // The input is 2x2 and the stride 2, so the default 2x2 kernel gives a full result of (2 - 1) x
  // 2 + 2 = 4 on each axis. Outputs of 4x4 therefore fit, and a case fails for the one thing it
  // changes.
  const auto run = [&](TensorShape out, npu_ir_common::HeightWidth dilation,
                       TensorShape kernel = nhwc(1, 2, 2, 1)) {
    const npu_ir::op::Conv2dTranspose record{ix(0),  ix(1),    ix(2), ix(3), {},
                                             {2, 2}, dilation, {},    1};
    return error_text(run_operator(record, map_of({q(nhwc(1, 2, 2, 1)), q(std::move(kernel)), bias,
                                                   declared(std::move(out), qu8(0, 1.0))})));
  };
  EXPECT_EQ(run(nhwc(1, 4, 4, 1), {2, 2}),
            "TODO: transpose conv dilation HeightWidth { height: 2, width: 2 }");
  // Two grounds for refusal at once, an unlabelled output and a dilation: the dilation is
  // reported, so it is looked at before the output's labels.
  EXPECT_EQ(run(unlabeled({1, 4, 4, 1}), {2, 2}),
            "TODO: transpose conv dilation HeightWidth { height: 2, width: 2 }");
  // One row more than the full 4x4 result. The columns fit, so the height by itself is enough to
  // be refused.
  EXPECT_EQ(run(nhwc(1, 5, 4, 1), {1, 1}),
            "the output window 5x4 at (0, 0) leaves the transposed convolution's 4x4");
  // The output's sizes are asked of a labelled shape only.
  EXPECT_EQ(run(unlabeled({1, 4, 4, 1}), {1, 1}),
            "tensor shape([1, 4, 4, 1]) should be a labeled shape.");
  // The kernel's sizes come from the filter's shape, before its view.
  EXPECT_EQ(run(nhwc(1, 4, 4, 1), {1, 1}, labeled("NWC", {1, 2, 4})),
            "Height does not exist in [NxWxC] 1x2x4.");
  ElementType wide_i8 = qi8(0, 1.0);
  ASSERT_TRUE(wide_i8.set_zero_point(200).has_value());
  // Stride, kernel and output agree (4x4 from 2x2), which leaves the input's zero point of 200 as
  // the only thing to refuse.
  const npu_ir::op::Conv2dTranspose spread{ix(0), ix(1), ix(2), ix(3), {}, {2, 2}, {1, 1}, {}, 1};
  EXPECT_EQ(
      error_text(run_operator(spread, map_of({filled(nhwc(1, 2, 2, 1), wide_i8, std::int8_t{1}),
                                              filled(nhwc(1, 2, 2, 1), qi8(0, 1.0), std::int8_t{1}),
                                              bias, declared(nhwc(1, 4, 4, 1), qi8(0, 1.0))}))),
      "out of range integral type conversion attempted");
  const ElementType f32 = ElementType::float32();
  // A 1x1 program with valid sizes, so that the f32 type is what gets it refused.
  const npu_ir::op::Conv2dTranspose record{ix(0), ix(1), ix(2), ix(3), {}, {1, 1}, {1, 1}, {}, 1};
  const Tensor one = tensor_of(nhwc(1, 1, 1, 1), f32, std::vector<float>{1});
  EXPECT_EQ(error_text(run_operator(
                record, map_of({one, one, tensor_of(unlabeled({1}), f32, std::vector<float>{0}),
                                declared(nhwc(1, 1, 1, 1), f32)}))),
            "not implemented: Conv2dTranspose");
}

// A convolution over any number of spatial axes. `spatial`, `kernel`, `padding`, `stride` and
// `dilation` must have one entry for each axis, since the test indexes them together. `batch`
// comes last so that rows of one batch can leave it out.
struct NdCase {
  const char* name;
  std::vector<std::uint64_t> spatial, kernel;
  std::uint64_t cin, cout, groups;
  std::vector<npu_ir_common::GeneralPadding> padding;
  std::vector<std::uint64_t> stride, dilation;
  std::uint64_t batch = 1;
};

// Conv by position in 1, 2 and 3 spatial axes, f32 against ONNX Runtime's
// Conv and u8 against its ConvInteger, as for Conv2d.
TEST(ConvArm, MatchesOnnxConvInOneToThreeDimensions) {
  // Axes differ in size, padding or stride where they can, to expose one axis's parameter being
  // used for another. The first row gives (9 + 0 + 2 - 3) / 2 + 1 = 5 positions. The two-batch
  // rows check that the second batch gets its own values and, in the u8 part, the right bias.
  const NdCase cases[] = {
      {"1-D asymmetric", {9}, {3}, 2, 4, 1, {{0, 2}}, {2}, {1}},
      {"2-D groups and dilation 3", {8, 9}, {2, 2}, 4, 2, 2, {{1, 0}, {2, 1}}, {1, 2}, {3, 1}},
      {"2-D depthwise", {5, 5}, {3, 3}, 3, 3, 3, {{1, 1}, {1, 1}}, {1, 1}, {1, 1}},
      {"3-D", {4, 5, 3}, {2, 3, 2}, 2, 2, 1, {{1, 0}, {0, 1}, {1, 1}}, {1, 2, 1}, {1, 1, 2}},
      {"1-D two batches padded", {6}, {2}, 1, 3, 1, {{1, 0}}, {1}, {1}, 2},
      {"2-D two batches padded", {5, 4}, {3, 3}, 3, 4, 1, {{1, 1}, {2, 1}}, {2, 1}, {1, 1}, 2},
  };
  for (const NdCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint64_t> in_sizes{c.batch, c.cin}, w_sizes{c.cout, c.cin / c.groups},
        out_sizes{c.batch, c.cout};
    // The pads are sized up front because each axis writes two places, its begin at i and its end
    // at the number of axes plus i. Paddings {1, 0} and {2, 1} thus become [1, 2, 0, 1], the order
    // ONNX wants. Strides and dilations are simply appended.
    std::vector<std::int64_t> pads(2 * c.spatial.size()), strides, dilations;
    for (std::size_t i = 0; i < c.spatial.size(); ++i) {
      in_sizes.push_back(c.spatial[i]);
      w_sizes.push_back(c.kernel[i]);
      out_sizes.push_back(out_size(c.spatial[i], c.padding[i].begin, c.padding[i].end, c.kernel[i],
                                   c.stride[i], c.dilation[i]));
      pads[i] = static_cast<std::int64_t>(c.padding[i].begin);
      pads[c.spatial.size() + i] = static_cast<std::int64_t>(c.padding[i].end);
      strides.push_back(static_cast<std::int64_t>(c.stride[i]));
      dilations.push_back(static_cast<std::int64_t>(c.dilation[i]));
    }
    // The starting value is a std::uint64_t because std::accumulate computes in the type of that
    // value; a plain 1 would do the products in int.
    const auto volume = [](const std::vector<std::uint64_t>& v) {
      return std::accumulate(v.begin(), v.end(), std::uint64_t{1}, std::multiplies<>());
    };
    // Without labels, Conv reads the axes by position: batch, channels, then the spatial ones. The
    // filter likewise has output channels, channels per group, then the kernel.
    const auto shape = [](const std::vector<std::uint64_t>& v) {
      return TensorShape(npu_ir_common::UnlabeledShape{v});
    };
    const std::vector<OnnxAttribute> attributes = {{"pads", pads},
                                                   {"strides", strides},
                                                   {"dilations", dilations},
                                                   {"group", static_cast<std::int64_t>(c.groups)}};
    const npu_ir::op::Conv record{ix(0),    ix(1),      ix(2), ix(3),   c.padding,
                                  c.stride, c.dilation, {},    c.groups};

    const ElementType f32 = ElementType::float32();
    const Tensor input =
        tensor_of(shape(in_sizes), f32, small_values<float>(volume(in_sizes), 1, -3, 3));
    const Tensor filter =
        tensor_of(shape(w_sizes), f32, small_values<float>(volume(w_sizes), 2, -2, 2));
    const Tensor bias = tensor_of(unlabeled({c.cout}), f32, small_values<float>(c.cout, 3, -5, 5));
    const auto ours =
        run_operator(record, map_of({input, filter, bias, declared(shape(out_sizes), f32)}));
    ASSERT_TRUE(ours) << error_text(ours);
    const auto theirs =
        run_onnx_node({"Conv", {{"x", input}, {"w", filter, true}, {"b", bias, true}}, attributes});
    ASSERT_TRUE(theirs) << theirs.error().to_string();
    EXPECT_EQ(bytes_of(*ours), *theirs);
    // A program's constant filter: packed on the first run and kept with
    // its storage for the second.
    Tensor constant = filter;
    npu_ir_common::Buffer bytes = npu_ir_common::Buffer::copy_bytes(filter.buffer().as_slice());
    bytes.mark_constant();
    ASSERT_TRUE(constant.set_buffer(bytes));
    // As in the Conv2d test, run 0 meets the constant filter for the first time and run 1 meets it
    // again; both must equal the oracle's bytes.
    for (int run = 0; run < 2; ++run) {
      const auto again =
          run_operator(record, map_of({input, constant, bias, declared(shape(out_sizes), f32)}));
      ASSERT_TRUE(again) << error_text(again);
      EXPECT_EQ(bytes_of(*again), *theirs) << run;
    }

    // The filter's zero point is 0 in this test, so the oracle gets no w_zero_point, which ONNX
    // then takes as 0. The input's 90 is repeated in `x_zero` below and has to change with it.
    const std::int32_t zi = 90, zo = 128;
    const Tensor qinput = tensor_of(shape(in_sizes), qu8(zi, 1.0),
                                    small_values<std::uint8_t>(volume(in_sizes), 1, 60, 120));
    const Tensor qfilter = tensor_of(shape(w_sizes), qu8(0, 1.0),
                                     small_values<std::uint8_t>(volume(w_sizes), 2, 0, 9));
    const std::vector<std::int32_t> bias_values = small_values<std::int32_t>(c.cout, 3, -20, 20);
    const Tensor qbias = tensor_of(unlabeled({c.cout}), qi32(1.0), bias_values);
    const auto qours = run_operator(
        record, map_of({qinput, qfilter, qbias, declared(shape(out_sizes), qu8(zo, 1.0))}));
    ASSERT_TRUE(qours) << error_text(qours);
    const Tensor x_zero = tensor_of(unlabeled({}), qu8(0, 1.0), std::vector<std::uint8_t>{90});
    const auto acc =
        run_onnx_node({"ConvInteger",
                       {{"x", qinput}, {"w", qfilter, true}, {"x_zero_point", x_zero, true}},
                       attributes,
                       qi32(1.0),
                       13});
    ASSERT_TRUE(acc) << acc.error().to_string();
    std::vector<std::int32_t> sums(acc->size() / 4);
    std::memcpy(sums.data(), acc->data(), acc->size());
    // The number of spatial positions in one channel of one batch.
    const std::uint64_t plane = volume(out_sizes) / (c.batch * c.cout);
    std::vector<std::uint8_t> expected(sums.size());
    // Dividing by the plane numbers the channels across batches, and the remainder drops the
    // batch. With planes of 6, three channels and two batches, slot 20 is in plane 3, which is
    // channel 0 of the second batch; without the remainder the bias would be read past its three
    // entries.
    for (std::size_t i = 0; i < sums.size(); ++i)
      expected[i] = static_cast<std::uint8_t>(
          std::clamp(sums[i] + bias_values[i / plane % c.cout] + zo, 0, 255));
    EXPECT_EQ(values_of<std::uint8_t>(*qours), expected);
  }
}

TEST(ConvArm, RefusesWhatItCannotWalk) {
  const ElementType f32 = ElementType::float32();
  const auto f = [&](std::initializer_list<std::uint64_t> sizes) {
    return filled(unlabeled(sizes), f32, 1.0f);
  };
  struct Case {
    const char* name;
    Tensor input, filter, bias, output;
    npu_ir::op::Conv record;
    std::string text;
  };
  // A valid one-axis convolution with a kernel step of 1 and no padding; `with` edits copies of it
  // for the cases below.
  const npu_ir::op::Conv one_d{ix(0), ix(1), ix(2), ix(3), {{0, 0}}, {1}, {1}, {}, 1};
  auto with = [&](auto edit) {
    npu_ir::op::Conv r = one_d;
    edit(r);
    return r;
  };
  // The input needs a batch and a channel axis before anything spatial, so a single axis is too
  // few. In the last case 4 slots under a kernel of 2 give 3 positions, and the declared 4 is
  // refused instead of being filled in part. Zeros in stride and groups are named in words here,
  // where Conv2d reports a division by zero.
  const Case cases[] = {
      {"one axis", f({4}), f({1, 1, 1}), f({1}), declared(unlabeled({4}), f32), one_d,
       "a Conv input needs at least 2 axes, not 1"},
      {"stride 0", f({1, 1, 4}), f({1, 1, 1}), f({1}), declared(unlabeled({1, 1, 4}), f32),
       with([](auto& r) { r.general_stride = {0}; }),
       "Conv strides [0] and dilations [1] must not hold a zero"},
      {"groups 0", f({1, 1, 4}), f({1, 1, 1}), f({1}), declared(unlabeled({1, 1, 4}), f32),
       with([](auto& r) { r.groups = 0; }), "convolution groups of 0"},
      {"short bias", f({1, 1, 4}), f({2, 1, 1}), f({1}), declared(unlabeled({1, 2, 4}), f32), one_d,
       "index out of bounds: the bias holds 1 values for 2 output channels"},
      {"output sizes", f({1, 1, 4}), f({1, 1, 2}), f({1}), declared(unlabeled({1, 1, 4}), f32),
       one_d, "output shape([1, 1, 3]) is not equal to expected shape([1, 1, 4])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_text(run_operator(c.record, map_of({c.input, c.filter, c.bias, c.output}))),
              c.text);
  }
}

npu_ir::OperatorOption max_pool(const WindowCase& c, npu_ir_common::PadValue pad) {
  // Pooling has no filter or bias: operand 0 is the input and operand 1 the output, and the kernel
  // is given by its sizes alone.
  return npu_ir::op::MaxPool2d{ix(0),        ix(1), c.padding,  c.stride,
                               {c.kh, c.kw}, {},    c.dilation, pad};
}

// Padding with the lowest value never wins, as in ONNX Runtime's MaxPool;
// u8 values come back as they were (dequantised and quantised again).
TEST(MaxPool2dArm, MatchesOnnxMaxPool) {
  // Pooling keeps the channels, so the test uses `cin` for both sides and `cout` merely repeats
  // it.
  const WindowCase cases[] = {
      {"2x2 stride 2", 6, 6, 2, 2, 2, 2, {}, {2, 2}, {1, 1}},
      {"3x3 asymmetric pads", 5, 7, 3, 3, 3, 3, {1, 0, 2, 1}, {1, 2}, {1, 1}},
      {"dilation 2", 8, 8, 1, 1, 2, 3, {1, 1, 1, 1}, {2, 1}, {2, 2}},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t oh =
        out_size(c.h, c.padding.top, c.padding.bottom, c.kh, c.stride.height, c.dilation.height);
    const std::uint64_t ow =
        out_size(c.w, c.padding.left, c.padding.right, c.kw, c.stride.width, c.dilation.width);
    const auto i = [](std::uint64_t v) { return static_cast<std::int64_t>(v); };
    // Unlike Conv, which can read its kernel's size off the filter, a MaxPool node must be told
    // its kernel_shape.
    const std::vector<OnnxAttribute> attributes = {
        {"kernel_shape", std::vector<std::int64_t>{i(c.kh), i(c.kw)}},
        {"pads", std::vector<std::int64_t>{i(c.padding.top), i(c.padding.left), i(c.padding.bottom),
                                           i(c.padding.right)}},
        {"strides", std::vector<std::int64_t>{i(c.stride.height), i(c.stride.width)}},
        {"dilations", std::vector<std::int64_t>{i(c.dilation.height), i(c.dilation.width)}}};
    const ElementType types[] = {ElementType::float32(), qu8(3, 0.5)};
    for (const ElementType& type : types) {
      const std::uint64_t n = c.cin * c.h * c.w;
      // The f32 values all lie between -90 and -10, so a padding of 0 would win at the edges and
      // show up as a wrong maximum. The u8 values span the whole range; with zero point 3 and
      // scale 0.5, 200 stands for 98.5 and comes back as 98.5 / 0.5 + 3 = 200.
      const Tensor input = type.kind() == npu_ir_common::ElementKind::Float32
                               ? tensor_of(labeled("NCHW", {1, c.cin, c.h, c.w}), type,
                                           small_values<float>(n, 4, -90, -10))
                               : tensor_of(labeled("NCHW", {1, c.cin, c.h, c.w}), type,
                                           small_values<std::uint8_t>(n, 4, 0, 255));
      const Tensor output = declared(labeled("NCHW", {1, c.cin, oh, ow}), type);
      const auto ours =
          run_operator(max_pool(c, npu_ir_common::PadValue::Min), map_of({input, output}));
      ASSERT_TRUE(ours) << error_text(ours);
      const auto theirs = run_onnx_node({"MaxPool", {{"x", input}}, attributes, type, 13});
      ASSERT_TRUE(theirs) << theirs.error().to_string();
      EXPECT_EQ(bytes_of(*ours), *theirs);
    }
  }
}

// The running maximum is replaced unless it is strictly greater: a NaN
// survives only as the last element, and of two zeros the later one wins,
// in short windows and in long rows alike.
// A signalling NaN comes out quiet with its payload, as from the real
// values' f64 maxima.
TEST(MaxPool2dArm, ScansNanAndSignedZerosInOrder) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Builds a float from its exact bits, which is how the signalling NaNs and their payloads are
  // written down.
  const auto bits = [](std::uint32_t b) { return std::bit_cast<float>(b); };
  // 37 values of -1 but at the places given.
  const auto row_of_37 = [](std::initializer_list<std::pair<std::size_t, float>> at) {
    std::vector<float> row(37, -1.0f);
    for (const auto& [k, v] : at) row[k] = v;
    return row;
  };
  struct Scan {
    std::vector<float> window;
    float expected;
  };
  // The floats of one stride-1 MaxPool2d over `input`.
  const auto pool_values = [](const Tensor& input, const TensorShape& out,
                              npu_ir_common::HeightWidth kernel) {
    // The padding is empty, so the pad value has no part in the results.
    const npu_ir::op::MaxPool2d record{ix(0),  ix(1), {},     {1, 1},
                                       kernel, {},    {1, 1}, npu_ir_common::PadValue::Zero};
    const auto result =
        run_operator(record, map_of({input, declared(out, ElementType::float32())}));
    // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda has to return
    // one. A failed run yields an empty vector, which the callers check before using it.
    EXPECT_TRUE(result) << error_text(result);
    return result ? values_of<float>(*result) : std::vector<float>{};
  };
  // In (2, NaN, 1), 2 is not greater than NaN and gives way, then NaN is not greater than 1 and
  // gives way too, leaving 1. In the long row with 3 at slot 2 and NaN at slot 30, the -1 values
  // after the NaN take over in the same way. Quieting sets the top mantissa bit, so 0x7f800123
  // becomes 0x7fc00123. Keep the order: the large test below picks the rows of 37 by their index.
  const Scan scans[] = {{{nan, 1.0f}, 1.0f},
                        {{1.0f, nan}, nan},
                        {{-0.0f, 0.0f}, 0.0f},
                        {{0.0f, -0.0f}, -0.0f},
                        {{2.0f, nan, 1.0f}, 1.0f},
                        {{1.0f, bits(0x7f800123u)}, bits(0x7fc00123u)},
                        {{bits(0xff800001u)}, bits(0xffc00001u)},
                        {{bits(0xffc00042u)}, bits(0xffc00042u)},
                        // Rows of 37 (two blocks of 16, one of 4, one more),
                        // as a softmax's row maximum reads them.
                        {row_of_37({{2, 3.0f}, {30, nan}}), -1.0f},
                        {row_of_37({{3, 0.0f}, {25, -0.0f}}), -0.0f},
                        {row_of_37({{3, -0.0f}, {36, 0.0f}}), 0.0f},
                        {row_of_37({{36, 5.0f}}), 5.0f},
                        {row_of_37({{0, nan}}), -1.0f},
                        {row_of_37({{17, 4.0f}, {33, 4.5f}}), 4.5f}};
  // Each window as a row of the width and as a column of the height of a
  // channel-first tensor (adjacent values either way; the column behind a
  // channel of other values), and as a row of a channels-last tensor's
  // second channel (its values a channel apart).
  for (const Scan& s : scans) {
    // `two` is a channel of sevens followed by the window, for the channel-first layout; `beside`
    // alternates a seven with each window value, so that in the channels-last layout the window's
    // values lie two floats apart.
    const std::uint64_t k = s.window.size();
    std::vector<float> two(k, 7.0f);
    two.insert(two.end(), s.window.begin(), s.window.end());
    std::vector<float> beside;
    for (const float v : s.window) beside.insert(beside.end(), {7.0f, v});
    const struct {
      Tensor input;
      TensorShape out;
      npu_ir_common::HeightWidth kernel;
    } layouts[] = {
        {tensor_of(nhwc(1, 1, k, 1), ElementType::float32(), s.window), nhwc(1, 1, 1, 1), {1, k}},
        {tensor_of(labeled("NCHW", {1, 2, k, 1}), ElementType::float32(), two),
         labeled("NCHW", {1, 2, 1, 1}),
         {k, 1}},
        {tensor_of(nhwc(1, 1, k, 2), ElementType::float32(), beside), nhwc(1, 1, 1, 2), {1, k}}};
    for (const auto& l : layouts) {
      const std::vector<float> got = pool_values(l.input, l.out, l.kernel);
      ASSERT_FALSE(got.empty());
      // The two-channel layouts put the sevens in channel 0. Their maximum must remain 7, which
      // shows that the channels are not mixed; the window under test is the last output in each
      // layout.
      if (got.size() == 2) {
        EXPECT_EQ(got[0], 7.0f);
      }
      // Compared as bits, because as floats a NaN would not equal itself, and 0 and -0 would count
      // as equal.
      EXPECT_EQ(std::bit_cast<std::uint32_t>(got.back()), std::bit_cast<std::uint32_t>(s.expected));
    }
  }
  // Many windows of the rows of 37, long enough to go in parts on the
  // pool: each output is its own window's, in all three layouts.
  constexpr std::uint64_t kWindows = 2000, kPositions = 30, kChannels = 64;
  // Window j uses one of the six rows of 37 in turn; they start at index 8, after the eight short
  // windows. A scan added to or taken from the table must be matched by these two numbers, or
  // windows of another length would get into the 37-wide tensors.
  const auto scan_of = [&](std::size_t j) -> const Scan& { return scans[8 + j % 6]; };
  // The rows and the columns hold the same data: a 37-wide row of one channel and a 37-high column
  // of a channel-first tensor both keep their values adjacent. Only the channels-last data has to
  // be interleaved.
  std::vector<float> rows, columns, channels(kPositions * 37 * kChannels);
  for (std::size_t j = 0; j < kWindows; ++j) {
    rows.insert(rows.end(), scan_of(j).window.begin(), scan_of(j).window.end());
    columns.insert(columns.end(), scan_of(j).window.begin(), scan_of(j).window.end());
  }
  // Window p * 64 + c has its k-th value at ((p * 37) + k) * 64 + c, so neighbours in one window
  // are 64 floats apart. The window's number is also its place in the 1 x 30 x 1 x 64 output, so
  // scan_of(i) gives the expected value for output i in this layout as in the others.
  for (std::size_t p = 0; p < kPositions; ++p)
    for (std::size_t k = 0; k < 37; ++k)
      for (std::size_t c = 0; c < kChannels; ++c)
        channels[(p * 37 + k) * kChannels + c] = scan_of(p * kChannels + c).window[k];
  const struct {
    Tensor input;
    TensorShape out;
    npu_ir_common::HeightWidth kernel;
  } long_layouts[] = {
      {tensor_of(nhwc(1, kWindows, 37, 1), ElementType::float32(), rows),
       nhwc(1, kWindows, 1, 1),
       {1, 37}},
      {tensor_of(labeled("NCHW", {1, kWindows, 37, 1}), ElementType::float32(), columns),
       labeled("NCHW", {1, kWindows, 1, 1}),
       {37, 1}},
      {tensor_of(nhwc(1, kPositions, 37, kChannels), ElementType::float32(), channels),
       nhwc(1, kPositions, 1, kChannels),
       {1, 37}}};
  npu_utils::with_parallel_threads(4, [&] {
    for (const auto& l : long_layouts) {
      const std::vector<float> got = pool_values(l.input, l.out, l.kernel);
      // 2000 results for the first two layouts and 30 x 64 = 1920 for the channels-last one. The
      // conditional is the second argument as a whole: the output's volume tells which layout this
      // is.
      ASSERT_EQ(got.size(), kWindows == l.out.volume() ? kWindows : kPositions * kChannels);
      // Mismatches are counted and checked once, so that a broken scan gives one line per layout
      // and not thousands. They are compared as bits, for the NaN and zero reasons given above.
      std::size_t wrong = 0;
      for (std::size_t i = 0; i < got.size(); ++i)
        wrong += std::bit_cast<std::uint32_t>(got[i]) !=
                 std::bit_cast<std::uint32_t>(scan_of(i).expected);
      EXPECT_EQ(wrong, 0u) << l.input.shape().sizes()[1] << " rows";
    }
  });
}

TEST(MaxPool2dArm, RefusesWindowsOutsideTheInput) {
  const ElementType f32 = ElementType::float32();
  const Tensor input = tensor_of(nhwc(1, 3, 3, 1), f32, std::vector<float>(9, 1.0f));
  // Stride 1 and no padding over a 3x3 input, so a 3x3 kernel has exactly one position and any
  // larger output asks for windows that are not there.
  const auto run = [&](TensorShape out, npu_ir_common::HeightWidth kernel) {
    const npu_ir::op::MaxPool2d record{ix(0),  ix(1), {},     {1, 1},
                                       kernel, {},    {1, 1}, npu_ir_common::PadValue::Zero};
    return error_text(run_operator(record, map_of({input, declared(std::move(out), f32)})));
  };
  // A second position of a 3-wide kernel at stride 1 needs 4 rows and columns, and the input has
  // 3.
  EXPECT_EQ(run(nhwc(1, 2, 2, 1), {3, 3}),
            "pooling windows of output 2x2 leave the padded input 3x3");
  EXPECT_EQ(run(nhwc(2, 1, 1, 1), {3, 3}),
            "pooling output of 2 batches and 1 channels from 1 and 1");
  EXPECT_EQ(run(nhwc(1, 1, 1, 1), {0, 3}),
            "pooling with kernel (0, 3), stride (1, 1), dilation (1, 1): sizes must be at "
            "least 1");
}

// Windows of power-of-two sizes keep every f32 mean exact; padding counts
// in the divisor (count_include_pad). The 8-bit means go through the
// depthwise body: with scales 1 and a window of 4 the requantised sum is
// the rounded mean.
TEST(AveragePool2dArm, MatchesOnnxAveragePool) {
  // The windows hold 4 and 8 values. Dividing a small whole number by a power of two is exact in
  // f32, so the results can be compared bit for bit; a window of 3x3 would bring in rounding.
  const WindowCase cases[] = {
      {"2x2 stride 2", 6, 6, 2, 2, 2, 2, {}, {2, 2}, {1, 1}},
      {"2x4 padded", 5, 7, 3, 3, 2, 4, {1, 0, 1, 2}, {1, 2}, {1, 1}},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The dilation is a plain 1, as in the record below, and the oracle is given no dilations.
    const std::uint64_t oh =
        out_size(c.h, c.padding.top, c.padding.bottom, c.kh, c.stride.height, 1);
    const std::uint64_t ow =
        out_size(c.w, c.padding.left, c.padding.right, c.kw, c.stride.width, 1);
    const auto i = [](std::uint64_t v) { return static_cast<std::int64_t>(v); };
    // With count_include_pad the divisor stays the full window: a 2x4 window whose upper row is
    // padding still divides the sum of its other four values by 8. Left to its default, ONNX would
    // divide by the real values only.
    const std::vector<OnnxAttribute> attributes = {
        {"kernel_shape", std::vector<std::int64_t>{i(c.kh), i(c.kw)}},
        {"pads", std::vector<std::int64_t>{i(c.padding.top), i(c.padding.left), i(c.padding.bottom),
                                           i(c.padding.right)}},
        {"strides", std::vector<std::int64_t>{i(c.stride.height), i(c.stride.width)}},
        {"count_include_pad", std::int64_t{1}}};
    const ElementType f32 = ElementType::float32();
    const Tensor input = tensor_of(labeled("NCHW", {1, c.cin, c.h, c.w}), f32,
                                   small_values<float>(c.cin * c.h * c.w, 5, -50, 50));
    const npu_ir::op::AveragePool2d record{ix(0),        ix(1), c.padding, c.stride,
                                           {c.kh, c.kw}, {},    {1, 1}};
    const auto ours =
        run_operator(record, map_of({input, declared(labeled("NCHW", {1, c.cin, oh, ow}), f32)}));
    ASSERT_TRUE(ours) << error_text(ours);
    const auto theirs = run_onnx_node({"AveragePool", {{"x", input}}, attributes});
    ASSERT_TRUE(theirs) << theirs.error().to_string();
    EXPECT_EQ(bytes_of(*ours), *theirs);
  }
}

TEST(AveragePool2dArm, QuantisedMeanRoundsTheWindowSum) {
  // Rows (10, 20, 30, 41) and (1, 0, 0, 1): windows of 2 x 2 with stride 2
  // hold 31 and 72 over 4, with zero point 0 and scales 1: 7.75 and 18.
  const Tensor input = tensor_of(nhwc(1, 2, 4, 1), qu8(0, 1.0),
                                 std::vector<std::uint8_t>{10, 20, 30, 41, 1, 0, 0, 1});
  // The window and the stride are both 2x2, so the two windows share no value. The mean 7.75 must
  // come out as 8: a division that cut off the fraction would give 7, while 72 / 4 = 18 is exact.
  const npu_ir::op::AveragePool2d record{ix(0), ix(1), {}, {2, 2}, {2, 2}, {}, {1, 1}};
  const auto result =
      run_operator(record, map_of({input, declared(nhwc(1, 1, 2, 1), qu8(0, 1.0))}));
  ASSERT_TRUE(result) << error_text(result);
  EXPECT_EQ(values_of<std::uint8_t>(*result), (std::vector<std::uint8_t>{8, 18}));
  // The weight keeps 255 x q x window within 32 bits.
  EXPECT_EQ(average_pool_weight(4), 255);
  // The expected weights equal 2147483647 / (255 x window), rounded down and held within 1..255.
  // 33025 is the largest window that still allows 255: 255 x 255 x 33025 = 2147450625 fits in a
  // signed 32-bit sum, and one more slot exceeds it.
  EXPECT_EQ(average_pool_weight(33025), 255);
  EXPECT_EQ(average_pool_weight(33026), 254);
  // 2147483647 / (255 x 40000) is about 210.5, rounded down so that the product stays within the
  // limit.
  EXPECT_EQ(average_pool_weight(40000), 210);
  EXPECT_EQ(average_pool_weight(255 * 255), 129);
  // The first window whose weight falls to 1: with 4210752 slots, 2 x 255 x 4210752 = 2147483520
  // would still have fitted.
  EXPECT_EQ(average_pool_weight(4210753), 1);
  // The largest window for which a weight of 1 keeps the product in range, at 255 x 8421504 =
  // 2147483520.
  EXPECT_EQ(average_pool_weight(8421504), 1);
  // For a window this large the division would give 0; the weight stays at 1, since a weight of 0
  // would wipe out the sum.
  EXPECT_EQ(average_pool_weight(std::uint64_t{1} << 40), 1);
}

// The float averages: a 1 x 1 window keeps the input (f32 and bf16); a
// bf16 window rounds its running sum after every addition: 256 + 1 stays
// 256, so (256, 1, 1, 1) averages to 64 where the f32 sum's 64.75 would
// narrow to 65.
TEST(AveragePool2dArm, FloatWindowsRoundAsTheirTypeDoes) {
  const auto bf16_of = [](std::vector<float> v) {
    std::vector<std::uint16_t> bits;
    for (const float x : v) bits.push_back(npu_utils::bf16::from_f32(x).to_bits());
    return bits;
  };
  // All four values are exact in bf16, so both types can be asked to return them unchanged.
  const std::vector<float> values = {256.0f, 1.0f, -1.5f, 0.25f};
  const npu_ir::op::AveragePool2d one{ix(0), ix(1), {}, {1, 1}, {1, 1}, {}, {1, 1}};
  const ElementType f32_type = ElementType::float32();
  const auto f32 = run_operator(one, map_of({tensor_of(nhwc(1, 1, 4, 1), f32_type, values),
                                             declared(nhwc(1, 1, 4, 1), f32_type)}));
  ASSERT_TRUE(f32) << error_text(f32);
  EXPECT_EQ(values_of<float>(*f32), values);
  const ElementType bf16 = ElementType::bfloat16();
  const auto same = run_operator(one, map_of({tensor_of(nhwc(1, 1, 4, 1), bf16, bf16_of(values)),
                                              declared(nhwc(1, 1, 4, 1), bf16)}));
  ASSERT_TRUE(same) << error_text(same);
  EXPECT_EQ(values_of<std::uint16_t>(*same), bf16_of(values));
  // bf16 has 8 significant bits, so its values from 256 on are 2 apart. 257 lies halfway between
  // 256 and 258 and goes to the even one, 256; this happens at each of the three additions, and
  // 256 / 4 = 64.
  const npu_ir::op::AveragePool2d four{ix(0), ix(1), {}, {1, 1}, {1, 4}, {}, {1, 1}};
  const auto mean = run_operator(
      four, map_of({tensor_of(nhwc(1, 1, 4, 1), bf16, bf16_of({256.0f, 1.0f, 1.0f, 1.0f})),
                    declared(nhwc(1, 1, 1, 1), bf16)}));
  ASSERT_TRUE(mean) << error_text(mean);
  EXPECT_EQ(values_of<std::uint16_t>(*mean), bf16_of({64.0f}));
}

TEST(AveragePool2dArm, RefusesOtherTypes) {
  // The 2x2 window fits its input and output, so it is the i32 type that is refused.
  const Tensor input = tensor_of(nhwc(1, 2, 2, 1), qi32(1.0), std::vector<std::int32_t>(4, 1));
  const npu_ir::op::AveragePool2d record{ix(0), ix(1), {}, {1, 1}, {2, 2}, {}, {1, 1}};
  EXPECT_EQ(
      error_text(run_operator(record, map_of({input, declared(nhwc(1, 1, 1, 1), qi32(1.0))}))),
      "not implemented: AveragePool2D");
  // An 8-bit input asks its shape for the Channel size: an unlabelled one
  // has none to give, and a labelled one without that axis names it.
  const auto quantised = [&](TensorShape shape) {
    const Tensor q = filled(std::move(shape), qu8(0, 1.0), std::uint8_t{1});
    return error_text(run_operator(record, map_of({q, declared(nhwc(1, 1, 1, 1), qu8(0, 1.0))})));
  };
  EXPECT_EQ(quantised(unlabeled({1, 2, 2, 1})), "AxisSizeMap cannot be retreived");
  EXPECT_EQ(quantised(labeled("NHW", {1, 2, 2})), "Channel does not exist in [NxHxW] 1x2x2.");
}

// The arms never clip; the entry holds their result within the record's
// clipping, as requantize_tensor of the unclipped result onto itself does.
template <typename K>
void set_clipping(npu_ir::OperatorOption& option, npu_ir_common::Clipping clipping) {
  // get_if yields null when the option holds another kind, and the call then does nothing. A
  // caller can therefore try each kind in turn without knowing which one it has.
  if (K* record = option.get_if<K>()) record->clipping = clipping;
}

TEST(ClippedKinds, TheEntryHoldsEachResultWithinTheClipping) {
  namespace op = npu_ir::op;
  std::vector<CoverageRow> rows;
  add_convolution_rows(rows);
  const double inf = std::numeric_limits<double>::infinity();
  // A range with a lower and an upper bound, one open below, one so narrow that most real values
  // end on a bound, and one without bounds, which must change nothing.
  const npu_ir_common::Clipping clippings[] = {{0.0, 6.0}, {-inf, 2.0}, {2.5, 3.0}, {-inf, inf}};
  for (const CoverageRow& row : rows) {
    // Built once per row, so the unclipped run and every clipped one see the same operands.
    const TensorMap tensors = row.tensors();
    const auto unclipped = run_operator(row.option(), tensors);
    ASSERT_TRUE(unclipped) << row.label << ": " << error_text(unclipped);
    // requantize_tensor works on tensors, so the unclipped bytes are put into the row's output,
    // which supplies their shape and type.
    Tensor result = row.output;
    ASSERT_TRUE(result.set_buffer(*unclipped));
    for (const npu_ir_common::Clipping& clipping : clippings) {
      SCOPED_TRACE(::testing::Message()
                   << row.label << " within " << clipping.min << ", " << clipping.max);
      // A fresh option for each clipping, so that the bounds of one round do not carry over to the
      // next.
      npu_ir::OperatorOption option = row.option();
      set_clipping<op::Conv2d>(option, clipping);
      set_clipping<op::Conv2dTranspose>(option, clipping);
      set_clipping<op::DepthwiseConv2d>(option, clipping);
      set_clipping<op::Conv>(option, clipping);
      set_clipping<op::AveragePool2d>(option, clipping);
      set_clipping<op::MaxPool2d>(option, clipping);
      set_clipping<op::Mean>(option, clipping);
      // Confirms that one of the calls above reached the record. A row of a kind missing from that
      // list would keep its old bounds and stop here, so a new kind with a clipping needs its own
      // call.
      ASSERT_EQ(*option.clipping(), clipping);
      const auto clipped = run_operator(option, tensors);
      ASSERT_TRUE(clipped) << error_text(clipped);
      // Source and target are the same tensor, so scale and zero point do not change and only the
      // bounds can alter a value.
      const auto expected = requantize_tensor(result, result, clipping.min, clipping.max);
      ASSERT_TRUE(expected);
      EXPECT_EQ(bytes_of(*clipped), bytes_of(*expected));
      if (clipping.is_unbounded()) {
        EXPECT_EQ(bytes_of(*clipped), bytes_of(*unclipped));
      }
    }
  }
  // Bounds out of order fail the operator after its calculation.
  npu_ir::OperatorOption option = rows.front().option();
  // The call changes the option only if it holds a Conv2d, so the first row added by
  // add_convolution_rows has to be one. With min 1 above max 0, the error is that of the clipping
  // step.
  set_clipping<op::Conv2d>(option, {1.0, 0.0});
  EXPECT_EQ(error_text(run_operator(option, rows.front().tensors())),
            "assertion failed: min <= max");
}

}  // namespace
}  // namespace npu_executor::testing

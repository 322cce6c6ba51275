// Mean through the execution entry: f32 against ONNX Runtime's ReduceMean,
// the 8-bit window and summing paths on whole means (where they agree, and
// the summing path's lower negative whole mean), the preparation of
// unlabeled inputs, repeated axes and the refusals.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <span>
#include <vector>

#include "npu-alu/src/kernels/lane_kernels.h"
#include "npu-executor-common/tests/support/onnx_oracle.h"
#include "npu-executor-common/tests/support/operator_runner.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-ir/src/common/operator/kinds/reduction.h"
#include "npu-utils/src/parallel/parallel_for_each.h"

namespace npu_executor::testing {
namespace {

npu_ir::OperatorOption mean_over(std::vector<std::uint8_t> axes) {
  npu_ir::op::Mean record;
  record.input = ix(0);
  record.output = ix(1);
  for (const std::uint8_t a : axes) record.axes.push_back(npu_ir_common::AxisIndex(a));
  return record;
}

// Small integers: every sum is exact, and the counts are powers of two.
TEST(MeanArm, F32MatchesOnnxReduceMean) {
  const ElementType f32 = ElementType::float32();
  std::vector<float> values(2 * 4 * 4 * 2);
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<float>(static_cast<int>((i * 7) % 11) - 5);
  const Tensor input = tensor_of(nhwc(2, 4, 4, 2), f32, values);
  const std::vector<std::vector<std::uint8_t>> cases = {{1, 2}, {3}, {0}, {1, 2, 3}, {2, 2}};
  for (const auto& axes : cases) {
    std::vector<std::uint64_t> sizes = {2, 4, 4, 2};
    for (const std::uint8_t a : axes) sizes[a] = 1;
    auto ours =
        run_operator(mean_over(axes),
                     map_of({input, declared(nhwc(sizes[0], sizes[1], sizes[2], sizes[3]), f32)}));
    ASSERT_TRUE(ours) << error_text(ours);
    std::vector<std::int64_t> onnx_axes(axes.begin(), axes.end());
    const std::vector<OnnxAttribute> attributes = {{"keepdims", std::int64_t{1}},
                                                   {"axes", onnx_axes}};
    auto theirs = run_onnx_node({"ReduceMean", {{"x", input}}, attributes});
    ASSERT_TRUE(theirs) << theirs.error().to_string();
    EXPECT_EQ(bytes_of(*ours), *theirs) << axes.size() << " axes";
  }
}

// Values whose sums round: each mean is the lane fold's sum of its row
// (with its partial sums along the last axis, in order where axes of size
// 1 follow, and along an axis that is not the rows') divided once, bit for
// bit, at every row also where the rows go in parts on the pool.
TEST(MeanArm, F32RowsAreTheLaneFoldsSums) {
  const ElementType f32 = ElementType::float32();
  struct Case {
    TensorShape in, out;
    std::vector<std::uint8_t> axes;
    // The prepared input's sizes and the summed axis there.
    std::vector<std::size_t> sizes;
    std::size_t axis;
  };
  const Case cases[] = {
      {unlabeled({1, 300, 384}), unlabeled({1, 300, 1}), {2}, {1, 300, 384}, 2},
      {unlabeled({300, 383}), unlabeled({300, 1}), {1}, {1, 300, 383, 1}, 2},
      {unlabeled({2, 5, 37}), unlabeled({2, 5, 1}), {2}, {2, 5, 37}, 2},
      {nhwc(1, 3, 250, 90), nhwc(1, 3, 250, 1), {3}, {1, 3, 250, 90}, 3},
      {unlabeled({1, 37, 5}), unlabeled({1, 1, 5}), {1}, {1, 37, 5}, 1},
  };
  npu_utils::with_parallel_threads(4, [&] {
    for (const Case& c : cases) {
      std::size_t count = 1;
      for (const std::size_t s : c.sizes) count *= s;
      std::vector<float> values(count);
      std::uint32_t seed = 11;
      for (float& v : values) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<float>(static_cast<std::int32_t>(seed >> 8) - (1 << 23)) / 3.0e5f;
      }
      auto ours = run_operator(mean_over(c.axes),
                               map_of({tensor_of(c.in, f32, values), declared(c.out, f32)}));
      ASSERT_TRUE(ours) << error_text(ours);
      const auto view =
          npu_utils::nd::View<float>::from_shape(std::span<const float>(values), c.sizes);
      ASSERT_TRUE(view);
      const auto sums = npu_alu::fold_sum_f32(*view, c.axis);
      ASSERT_TRUE(sums);
      const std::vector<float> got = values_of<float>(*ours);
      ASSERT_EQ(got.size(), sums->len());
      const float n = static_cast<float>(c.sizes[c.axis]);
      std::size_t wrong = 0;
      for (std::size_t i = 0; i < got.size(); ++i)
        if (std::bit_cast<std::uint32_t>(got[i]) !=
                std::bit_cast<std::uint32_t>(sums->as_span()[i] / n) &&
            wrong++ < 3)
          ADD_FAILURE() << "mean " << i << " of " << got.size() << ": " << got[i] << ", not "
                        << sums->as_span()[i] / n;
      EXPECT_EQ(wrong, 0u) << c.sizes.size() << " axes, summing axis " << c.axis;
    }
  });
}

// Channel c holds 40 + 3c + 5 and 40 + 3c - 5 on alternating positions, so
// its mean over height and width is the whole 40 + 3c.
template <typename T>
std::vector<T> whole_mean_values(std::uint64_t batch) {
  std::vector<T> v;
  for (std::uint64_t n = 0; n < batch; ++n)
    for (int h = 0; h < 4; ++h)
      for (int w = 0; w < 4; ++w)
        for (int c = 0; c < 4; ++c)
          v.push_back(static_cast<T>(40 + 3 * c + ((h + w) % 2 ? 5 : -5)));
  return v;
}

TEST(MeanArm, WindowAndSummingPathsGiveWholeMeans) {
  for (const ElementType& type : {qu8(10, 0.5), qi8(-20, 0.25)}) {
    const bool is_u8 = type.kind() == npu_ir_common::ElementKind::Uint8;
    // Batch 1 takes the window (a power of two), batch 3 the sums.
    for (const std::uint64_t batch : {1u, 3u}) {
      SCOPED_TRACE(::testing::Message() << (is_u8 ? "u8" : "i8") << " batch " << batch);
      const Tensor input =
          is_u8 ? tensor_of(nhwc(batch, 4, 4, 4), type, whole_mean_values<std::uint8_t>(batch))
                : tensor_of(nhwc(batch, 4, 4, 4), type, whole_mean_values<std::int8_t>(batch));
      auto out =
          run_operator(mean_over({1, 2}), map_of({input, declared(nhwc(batch, 1, 1, 4), type)}));
      ASSERT_TRUE(out) << error_text(out);
      std::vector<std::uint8_t> want;
      for (std::uint64_t n = 0; n < batch; ++n)
        for (int c = 0; c < 4; ++c) want.push_back(static_cast<std::uint8_t>(40 + 3 * c));
      EXPECT_EQ(values_of<std::uint8_t>(*out), want);
    }
  }
  // Over height, width and channel (one output channel, an ordinary
  // convolution window): 16 values 7 and 16 values 13 average to 10.
  std::vector<std::uint8_t> halves;
  for (int i = 0; i < 32; ++i) halves.push_back(i % 2 ? 13 : 7);
  auto all =
      run_operator(mean_over({1, 2, 3}), map_of({tensor_of(nhwc(1, 2, 4, 4), qu8(0, 1.0), halves),
                                                 declared(nhwc(1, 1, 1, 1), qu8(0, 1.0))}));
  ASSERT_TRUE(all) << error_text(all);
  EXPECT_EQ(values_of<std::uint8_t>(*all), std::vector<std::uint8_t>{10});
}

TEST(MeanArm, ANegativeWholeMeanSumsToOneLowerThanItsWindow) {
  // The mean of -1, -5 and -3, -3 is -3: the window gives -3, the sums (a
  // batch of 3 is not a power of two) give -4, the device's rounding.
  const ElementType i8 = qi8(0, 1.0);
  auto window = run_operator(
      mean_over({2}),
      map_of({tensor_of(nhwc(1, 1, 2, 2), i8, std::vector<std::int8_t>{-1, -3, -5, -3}),
              declared(nhwc(1, 1, 1, 2), i8)}));
  ASSERT_TRUE(window) << error_text(window);
  EXPECT_EQ(values_of<std::int8_t>(*window), (std::vector<std::int8_t>{-3, -3}));
  auto sums = run_operator(
      mean_over({2}),
      map_of({tensor_of(nhwc(3, 1, 2, 1), i8, std::vector<std::int8_t>{-1, -5, -3, -3, 2, 4}),
              declared(nhwc(3, 1, 1, 1), i8)}));
  ASSERT_TRUE(sums) << error_text(sums);
  EXPECT_EQ(values_of<std::int8_t>(*sums), (std::vector<std::int8_t>{-4, -4, 3}));
}

// The summing path with zero points 0 and equal scales: sums of 10, 12 and
// 11 over 4 elements come out as 2 (v = 3.0), 3 (v = 3.5 rounds to 4)
// and 2, over the width of a batch of 3 and over a batch of 4 alike.
TEST(MeanArm, SummingPathRoundsSumsOverFour) {
  struct Sums {
    const char* name;
    TensorShape in, out;
    std::vector<std::uint8_t> axes;
    std::vector<std::uint8_t> values;
  };
  const Sums cases[] = {
      {"width of a batch of 3",
       nhwc(3, 1, 4, 1),
       nhwc(3, 1, 1, 1),
       {2},
       {1, 2, 3, 4, 3, 3, 3, 3, 2, 3, 3, 3}},
      {"batch of 4", nhwc(4, 1, 1, 3), nhwc(1, 1, 1, 3), {0}, {1, 3, 2, 2, 3, 3, 3, 3, 3, 4, 3, 3}},
  };
  for (const Sums& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = run_operator(mean_over(c.axes), map_of({tensor_of(c.in, qu8(0, 1.0), c.values),
                                                       declared(c.out, qu8(0, 1.0))}));
    ASSERT_TRUE(out) << error_text(out);
    EXPECT_EQ(values_of<std::uint8_t>(*out), (std::vector<std::uint8_t>{2, 3, 2}));
  }
}

TEST(MeanArm, PreparesUnlabeledInputsAndReadsRepeatedAxesOnce) {
  // [2, 3] is [1, 2, 3, 1]: axis 1 is the width, a window of 3.
  const std::vector<std::uint8_t> v = {3, 6, 9, 1, 1, 4};
  auto u8 = run_operator(mean_over({1}), map_of({tensor_of(unlabeled({2, 3}), qu8(0, 1.0), v),
                                                 declared(unlabeled({2, 1}), qu8(0, 1.0))}));
  ASSERT_TRUE(u8) << error_text(u8);
  EXPECT_EQ(values_of<std::uint8_t>(*u8), (std::vector<std::uint8_t>{6, 2}));
  auto twice = run_operator(mean_over({1, 1}), map_of({tensor_of(unlabeled({2, 3}), qu8(0, 1.0), v),
                                                       declared(unlabeled({2, 1}), qu8(0, 1.0))}));
  ASSERT_TRUE(twice) << error_text(twice);
  EXPECT_EQ(bytes_of(*twice), bytes_of(*u8));
  // Three axes stay as they are.
  auto three = run_operator(mean_over({2, 0}),
                            map_of({tensor_of(unlabeled({2, 1, 2}), ElementType::float32(),
                                              std::vector<float>{1, 2, 3, 6}),
                                    declared(unlabeled({1, 1, 1}), ElementType::float32())}));
  ASSERT_TRUE(three) << error_text(three);
  EXPECT_EQ(values_of<float>(*three), std::vector<float>{3});
}

TEST(MeanArm, RefusesAxesBeyondTheInputAndOtherTypes) {
  const Tensor f32 = tensor_of(nhwc(1, 1, 2, 1), ElementType::float32(), std::vector<float>{1, 2});
  const Tensor out = declared(nhwc(1, 1, 1, 1), ElementType::float32());
  EXPECT_EQ(error_text(run_operator(mean_over({4}), map_of({f32, out}))),
            "axis 4 is out of bounds for an input of 4 axes");
  const Tensor flat = tensor_of(unlabeled({2}), qu8(0, 1.0), std::vector<std::uint8_t>{1, 2});
  EXPECT_EQ(error_text(run_operator(mean_over({1}),
                                    map_of({flat, declared(unlabeled({1}), qu8(0, 1.0))}))),
            "axis 1 is out of bounds for an input of 1 axes");
  EXPECT_EQ(
      error_text(run_operator(mean_over({2}),
                              map_of({f32, declared(nhwc(1, 1, 1, 1), ElementType::bfloat16())}))),
      "not implemented: Mean");
  const Tensor u8 = tensor_of(nhwc(1, 1, 2, 1), qu8(0, 1.0), std::vector<std::uint8_t>{1, 2});
  EXPECT_EQ(error_text(run_operator(mean_over({2}),
                                    map_of({u8, declared(nhwc(1, 1, 1, 1), qi8(0, 1.0))}))),
            "not implemented: Mean");
}

}  // namespace
}  // namespace npu_executor::testing

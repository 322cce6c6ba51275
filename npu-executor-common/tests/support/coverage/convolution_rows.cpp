// Rows of the convolution family, their expected values worked out by hand.
#include "npu-executor-common/tests/support/coverage_rows.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-ir/src/common/operator/kinds/convolution.h"
#include "npu-ir/src/common/operator/kinds/reduction.h"

namespace npu_executor::testing {

void add_convolution_rows(std::vector<CoverageRow>& rows) {
  // A 2 x 2 input (2..5, zero point 1: 1..4), a 2 x 2 filter of ones and
  // one padded column on the right: the windows sum to 10 and 2 + 4 = 6,
  // plus the bias 1 and the output zero point 1. Scales 1.
  const ElementType u8 = qu8(1, 1.0);
  rows.push_back({"Conv2d u8 with zero-point padding",
                  {tensor_of(nhwc(1, 2, 2, 1), u8, std::vector<std::uint8_t>{2, 3, 4, 5}),
                   tensor_of(nhwc(1, 2, 2, 1), qu8(0, 1.0), std::vector<std::uint8_t>{1, 1, 1, 1}),
                   tensor_of(unlabeled({1}), qi32(1.0), std::vector<std::int32_t>{1})},
                  declared(nhwc(1, 1, 2, 1), u8),
                  [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
                    return npu_ir::op::Conv2d{in[0],  in[1],  in[2], out, {0, 0, 0, 1},
                                              {1, 1}, {1, 1}, {},    1};
                  },
                  bytes_of_values(std::vector<std::uint8_t>{12, 8})});

  // A 1 x 1 input 2 (zero point 0) spread under a 2 x 2 filter (1, 2, 3, 4)
  // with stride 2: the whole result is the filter times 2, plus the bias 1.
  rows.push_back({"Conv2dTranspose u8 single input",
                  {tensor_of(nhwc(1, 1, 1, 1), qu8(0, 1.0), std::vector<std::uint8_t>{2}),
                   tensor_of(nhwc(1, 2, 2, 1), qu8(0, 1.0), std::vector<std::uint8_t>{1, 2, 3, 4}),
                   tensor_of(unlabeled({1}), qi32(1.0), std::vector<std::int32_t>{1})},
                  declared(nhwc(1, 2, 2, 1), qu8(0, 1.0)),
                  [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
                    return npu_ir::op::Conv2dTranspose{in[0],  in[1],  in[2], out, {},
                                                       {2, 2}, {1, 1}, {},    1};
                  },
                  bytes_of_values(std::vector<std::uint8_t>{3, 5, 7, 9})});

  // A 1 x 1 depthwise filter: out = bias + filter x input per channel.
  rows.push_back(
      {"DepthwiseConv2d u8 1x1",
       {tensor_of(nhwc(1, 1, 2, 2), qu8(0, 1.0), std::vector<std::uint8_t>{1, 2, 3, 4}),
        tensor_of(labeled("CHWN", {1, 1, 1, 2}), qu8(0, 1.0), std::vector<std::uint8_t>{2, 3}),
        tensor_of(unlabeled({2}), qi32(1.0), std::vector<std::int32_t>{1, -1})},
       declared(nhwc(1, 1, 2, 2), qu8(0, 1.0)),
       [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
         return npu_ir::op::DepthwiseConv2d{in[0], in[1], in[2], out, {}, {1, 1}, {1, 1}, {}};
       },
       bytes_of_values(std::vector<std::uint8_t>{3, 5, 7, 11})});

  // A 1-D Conv over [N, C, L] = [1, 1, 4], filter [1, 1, 2] = (1, -1),
  // padded one position at the end: differences of neighbours, the last
  // against the padding.
  rows.push_back(
      {"Conv 1-D f32 with end padding",
       {tensor_of(unlabeled({1, 1, 4}), ElementType::float32(), std::vector<float>{1, 4, 9, 16}),
        tensor_of(unlabeled({1, 1, 2}), ElementType::float32(), std::vector<float>{1, -1}),
        tensor_of(unlabeled({1}), ElementType::float32(), std::vector<float>{0.5f})},
       declared(unlabeled({1, 1, 4}), ElementType::float32()),
       [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
         return npu_ir::op::Conv{in[0], in[1], in[2], out, {{0, 1}}, {1}, {1}, {}, 1};
       },
       bytes_of_values(std::vector<float>{-2.5f, -4.5f, -6.5f, 16.5f})});

  // One 2 x 2 window: (1 + 2 + 3 + 4) / 4.
  rows.push_back(
      {"AveragePool2d f32 2x2",
       {tensor_of(nhwc(1, 2, 2, 1), ElementType::float32(), std::vector<float>{1, 2, 3, 4})},
       declared(nhwc(1, 1, 1, 1), ElementType::float32()),
       [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
         return npu_ir::op::AveragePool2d{in[0], out, {}, {1, 1}, {2, 2}, {}, {1, 1}};
       },
       bytes_of_values(std::vector<float>{2.5f})});

  // All values negative, padded with 0 on the left: the first window holds
  // the padding and wins with 0; the second holds -2 and -1.
  rows.push_back(
      {"MaxPool2d f32 padded with zero",
       {tensor_of(nhwc(1, 1, 3, 1), ElementType::float32(), std::vector<float>{-3, -2, -1})},
       declared(nhwc(1, 1, 2, 1), ElementType::float32()),
       [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
         return npu_ir::op::MaxPool2d{in[0],  out, {0, 1, 0, 0}, {1, 2},
                                      {1, 2}, {},  {1, 1},       npu_ir_common::PadValue::Zero};
       },
       bytes_of_values(std::vector<float>{0, -1})});

  const auto mean = [](std::vector<std::uint8_t> axes) -> MakeOperator {
    return [axes](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
      npu_ir::op::Mean record;
      record.input = in[0];
      record.output = out;
      for (const std::uint8_t a : axes) record.axes.push_back(npu_ir_common::AxisIndex(a));
      return record;
    };
  };
  // An unlabeled [2, 3] input is read as [1, 2, 3, 1]: axis 1 is its width.
  rows.push_back({"Mean f32 over the last of two axes",
                  {tensor_of(unlabeled({2, 3}), ElementType::float32(),
                             std::vector<float>{1, 2, 6, -1, 0, 4})},
                  declared(unlabeled({2, 1}), ElementType::float32()),
                  mean({1}),
                  bytes_of_values(std::vector<float>{3, 1})});
  // Height and width of a 1 x 2 x 2 x 2 input as one window: channel 0
  // averages 4, 6, 8, 6 to 6; channel 1 holds 10 everywhere.
  rows.push_back({"Mean u8 over a window",
                  {tensor_of(nhwc(1, 2, 2, 2), qu8(0, 1.0),
                             std::vector<std::uint8_t>{4, 10, 6, 10, 8, 10, 6, 10})},
                  declared(nhwc(1, 1, 1, 2), qu8(0, 1.0)),
                  mean({1, 2}),
                  bytes_of_values(std::vector<std::uint8_t>{6, 10})});
  // A batch of 3 is summed: channel sums 10, 12 and 11 over 4 give 2, 3
  // and 2 (the device's mean rounding).
  rows.push_back({"Mean u8 summed",
                  {tensor_of(nhwc(3, 1, 1, 4), qu8(0, 1.0),
                             std::vector<std::uint8_t>{1, 2, 3, 4, 3, 3, 3, 3, 2, 3, 3, 3})},
                  declared(nhwc(3, 1, 1, 1), qu8(0, 1.0)),
                  mean({3}),
                  bytes_of_values(std::vector<std::uint8_t>{2, 3, 2})});
}

}  // namespace npu_executor::testing

// Rows of the lowered window operators: two slices of 32 outer channels,
// plain values worked out by hand and laid out in the lowered shapes.
#include "npu-executor-common/tests/support/coverage_rows.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-ir/src/common/operator/kinds/convolution.h"

namespace npu_executor::testing {

namespace {

template <typename T>
Tensor lowered_values(TensorShape lowered, std::uint64_t h, std::uint64_t w, ElementType type,
                      std::vector<T> plain) {
  return lowered_from(tensor_of(nhwc(1, h, w, 32), std::move(type), std::move(plain)),
                      std::move(lowered));
}

}  // namespace

void add_lowered_window_rows(std::vector<CoverageRow>& rows) {
  const ElementType f32 = ElementType::float32();
  // Rows of two columns (channel k of row r holds 100 r + 10 col + k),
  // pooled by windows of 1 x 2: each output is its row's second column.
  std::vector<float> pooled_in, pooled_out;
  for (int r = 0; r < 2; ++r)
    for (int col = 0; col < 2; ++col)
      for (int k = 0; k < 32; ++k) {
        pooled_in.push_back(static_cast<float>(100 * r + 10 * col + k));
        if (col == 1) pooled_out.push_back(static_cast<float>(100 * r + 10 + k));
      }
  const TensorShape pool_out = lowered_nhocohcw(1, 2, 32, 1, 1, 1);
  rows.push_back({"LowLevelMaxPool2d f32 1x2 windows",
                  {lowered_values(lowered_nhocohcw(1, 2, 32, 1, 1, 2), 2, 2, f32, pooled_in)},
                  declared(pool_out, f32),
                  [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
                    return npu_ir::op::LowLevelMaxPool2d{
                        in[0],  in[0],  out,   npu_ir_common::LabeledShape::new_4d({1, 1, 2, 1}),
                        {0, 0}, {1, 1}, {1, 1}};
                  },
                  bytes_of(lowered_values(pool_out, 2, 1, f32, pooled_out).buffer())});

  // 1 x 1 windows over inputs of 1: the convolution sums 32 weights of 0.5
  // plus the bias 1 (17); the depthwise one takes 1 x 2 + 1 (3).
  const TensorShape one_column = lowered_nhocohcw(1, 2, 32, 1, 1, 1);
  rows.push_back(
      {"LowLevelConv2d f32 1x1",
       {lowered_values(one_column, 2, 1, f32, std::vector<float>(64, 1.0F)),
        lowered_filter_of(tensor_of(nhwc(32, 1, 1, 32), f32, std::vector<float>(1024, 0.5F))),
        lowered_bias_of(tensor_of(TensorShape(npu_ir_common::LabeledShape::new_1d(32)), f32,
                                  std::vector<float>(32, 1.0F)))},
       declared(one_column, f32),
       [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
         return npu_ir::op::LowLevelConv2d{
             in[0],  in[1],  in[2],
             out,    {0, 0}, {1, 1},
             {1, 1}, {},     npu_ir_common::LabeledShape::new_4d({32, 1, 1, 32})};
       },
       bytes_of(lowered_values(one_column, 2, 1, f32, std::vector<float>(64, 17.0F)).buffer())});
  const ElementType u8 = qu8(0, 1.0);
  rows.push_back(
      {"LowLevelDepthwiseConv2d u8 1x1",
       {lowered_values(one_column, 2, 1, u8, std::vector<std::uint8_t>(64, 1)),
        lowered_filter_of(tensor_of(nhwc(32, 1, 1, 1), u8, std::vector<std::uint8_t>(32, 2))),
        lowered_bias_of(tensor_of(TensorShape(npu_ir_common::LabeledShape::new_1d(32)), qi32(1.0),
                                  std::vector<std::int32_t>(32, 1)))},
       declared(one_column, u8),
       [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
         return npu_ir::op::LowLevelDepthwiseConv2d{
             in[0],  in[1],  in[2],
             out,    {0, 0}, {1, 1},
             {1, 1}, {},     npu_ir_common::LabeledShape::new_4d({32, 1, 1, 1})};
       },
       bytes_of(lowered_values(one_column, 2, 1, u8, std::vector<std::uint8_t>(64, 3)).buffer())});
}

}  // namespace npu_executor::testing

// Rows of the element-wise family, their expected values worked out by hand.
#include <algorithm>

#include "npu-executor-common/tests/support/coverage_rows.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-ir/src/common/operator/kinds/elementwise.h"
#include "npu-ir/src/common/operator/kinds/reduction.h"
#include "npu-utils/src/numbers/bf16.h"

namespace npu_executor::testing {

namespace {

using F32 = std::vector<float>;
using U8 = std::vector<std::uint8_t>;
using I8 = std::vector<std::int8_t>;
using Bf16s = std::vector<npu_utils::bf16>;

template <typename K>
MakeOperator binary_operator() {
  return [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
    return K{in[0], in[1], out};
  };
}

npu_utils::bf16 bf(float x) {
  return npu_utils::bf16::from_f32(x);
}

}  // namespace

void add_elementwise_rows(std::vector<CoverageRow>& rows) {
  const ElementType f32 = ElementType::float32();
  const ElementType b16 = ElementType::bfloat16();
  rows.push_back({"Add f32 row broadcast along a matrix",
                  {tensor_of(unlabeled({2, 2}), f32, F32{1, 2, 3, 4}),
                   tensor_of(unlabeled({2}), f32, F32{10, 20})},
                  declared(unlabeled({2, 2}), f32),
                  binary_operator<npu_ir::op::Add>(),
                  bytes_of_values(F32{11, 22, 13, 24})});
  rows.push_back({"Add f32 into bf16 rounds the sum once",
                  {tensor_of(unlabeled({2}), f32, F32{1, 1}),
                   tensor_of(unlabeled({2}), f32, F32{0.00390625f, 0.01171875f})},
                  declared(unlabeled({2}), b16),
                  binary_operator<npu_ir::op::Add>(),
                  bytes_of_values(Bf16s{bf(1.0f), bf(1.015625f)})});
  rows.push_back({"Sub bf16",
                  {tensor_of(unlabeled({2}), b16, Bf16s{bf(3), bf(0.5f)}),
                   tensor_of(unlabeled({1}), b16, Bf16s{bf(1)})},
                  declared(unlabeled({2}), b16),
                  binary_operator<npu_ir::op::Sub>(),
                  bytes_of_values(Bf16s{bf(2), bf(-0.5f)})});
  // 2.0 x 3.0 and 0.5 x 1.0 at output scale 1: 6 and 0.5 rounded away to 1.
  rows.push_back({"Mul u8 quantised",
                  {tensor_of(unlabeled({2}), qu8(0, 0.5), U8{4, 1}),
                   tensor_of(unlabeled({2}), qu8(0, 0.5), U8{6, 2})},
                  declared(unlabeled({2}), qu8(0, 1.0)),
                  binary_operator<npu_ir::op::Mul>(),
                  bytes_of_values(U8{6, 1})});
  // 10 x 0.5 + 8 x 0.25 = 7.
  rows.push_back({"Add u8 rescales to the larger scale",
                  {tensor_of(unlabeled({1}), qu8(0, 0.5), U8{10}),
                   tensor_of(unlabeled({1}), qu8(0, 0.25), U8{8})},
                  declared(unlabeled({1}), qu8(0, 1.0)),
                  binary_operator<npu_ir::op::Add>(),
                  bytes_of_values(U8{7})});
  rows.push_back({"Div i8 with a zero divisor",
                  {tensor_of(unlabeled({3}), qi8(0, 1.0), I8{6, 5, -5}),
                   tensor_of(unlabeled({3}), qi8(0, 1.0), I8{3, 0, 0})},
                  declared(unlabeled({3}), qi8(0, 1.0)),
                  binary_operator<npu_ir::op::Div>(),
                  bytes_of_values(I8{2, 127, -128})});
  rows.push_back({"Pow f32 broadcast exponent",
                  {tensor_of(unlabeled({2, 2}), f32, F32{1, 2, 3, 4}),
                   tensor_of(unlabeled({2}), f32, F32{2, 0.5f})},
                  declared(unlabeled({2, 2}), f32),
                  binary_operator<npu_ir::op::Pow>(),
                  bytes_of_values(F32{1, 1.41421353816986083984375f, 9, 2})});
  rows.push_back({"LeakyRelu f32",
                  {tensor_of(unlabeled({3}), f32, F32{-2, 0, 3})},
                  declared(unlabeled({3}), f32),
                  [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
                    return npu_ir::op::LeakyRelu{in[0], out, 0.25};
                  },
                  bytes_of_values(F32{-0.5f, 0, 3})});
  // 100 + 200 at scale 0.5 over output scale 1: 150, then the zero point.
  rows.push_back({"Sum Int32 into Int8 saturates",
                  {tensor_of(unlabeled({2}), qi32(0.5), std::vector<std::int32_t>{100, 300}),
                   tensor_of(unlabeled({1}), qi32(0.5), std::vector<std::int32_t>{100})},
                  declared(unlabeled({2}), qi8(-30, 1.0)),
                  [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
                    return npu_ir::op::Sum{{in[0], in[1]}, out};
                  },
                  bytes_of_values(I8{70, 127})});
  rows.push_back(
      {"Sum f32 of three inputs",
       {tensor_of(unlabeled({2}), f32, F32{1, 2}), tensor_of(unlabeled({1}), f32, F32{10}),
        tensor_of(unlabeled({2}), f32, F32{100, 200})},
       declared(unlabeled({2}), f32),
       [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
         return npu_ir::op::Sum{{in[0], in[1], in[2]}, out};
       },
       bytes_of_values(F32{111, 212})});
  // Lowered f32 operands of equal shapes, computed over the aligned sizes:
  // each height's value fills its row's width alignment; the padding
  // channels stay 0.
  {
    const TensorShape lowered = lowered_nhocohcw(1, 2, 32, 1, 1, 1);
    const auto original = npu_ir_common::LabeledShape::from_nhwc_array({1, 2, 1, 1});
    const auto lower = [&](F32 v) {
      return lowered_from(tensor_of(nhwc(1, 2, 1, 1), f32, v), lowered);
    };
    const std::size_t width = lowered.size_in_bytes(f32) / sizeof(float) / 64;
    const auto filled = [&](float first, float second) {
      F32 v(64 * width, 0.0f);
      std::fill_n(v.begin(), width, first);
      std::fill_n(v.begin() + static_cast<std::ptrdiff_t>(32 * width), width, second);
      return bytes_of_values(v);
    };
    const Tensor a = lower(F32{1, 2}), b = lower(F32{4, 8});
    rows.push_back(
        {"LowLevelAdd of lowered f32",
         {a, b},
         declared(lowered, f32),
         [original](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
           return npu_ir::op::LowLevelAdd{in[0], in[1], out, original, original, original};
         },
         filled(5, 10)});
    rows.push_back(
        {"LowLevelSub of lowered f32",
         {a, b},
         declared(lowered, f32),
         [original](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
           return npu_ir::op::LowLevelSub{in[0], in[1], out, original, original, original};
         },
         filled(-3, -6)});
    rows.push_back(
        {"LowLevelMul of lowered f32",
         {a, b},
         declared(lowered, f32),
         [original](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
           return npu_ir::op::LowLevelMul{in[0], in[1], out, original, original, original};
         },
         filled(4, 16)});
  }
}

}  // namespace npu_executor::testing

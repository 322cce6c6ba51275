// Rows of the one-input kinds: the quantisation kinds, Cast and the unary
// rules, with results exact in f32 or written by hand.
#include <limits>

#include "npu-executor-common/tests/support/coverage_rows.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-ir/src/common/operator/kinds/elementwise.h"
#include "npu-ir/src/common/operator/kinds/table_and_cast.h"

namespace npu_executor::testing {

namespace {

namespace op = npu_ir::op;

// The count is read before the move, since the moved-from vector could already be empty when the
// shape is built.
Tensor f32s(std::vector<float> values) {
  const std::uint64_t n = values.size();
  return tensor_of(unlabeled({n}), ElementType::float32(), std::move(values));
}

Tensor f32_out(std::uint64_t n) {
  return declared(unlabeled({n}), ElementType::float32());
}

// Serves the records that have a clipping range besides input and output. The limits are real
// values, not codes, and are captured by value because the returned function outlives this call.
template <typename K>
MakeOperator clipped(double min, double max) {
  return [min, max](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
    K record;
    record.input = in[0];
    record.output = out;
    record.clipping = {min, max};
    return record;
  };
}

// The output takes the input's length, so `want` must hold as many values as `x`. The length is
// read first because `x` is moved into the tensor.
template <typename K>
void add_f32_row(std::vector<CoverageRow>& rows, const char* label, std::vector<float> x,
                 const std::vector<float>& want) {
  const std::uint64_t n = x.size();
  rows.push_back(
      {label, {f32s(std::move(x))}, f32_out(n), unary_operator<K>(), bytes_of_values(want)});
}

}  // namespace

void add_unary_rows(std::vector<CoverageRow>& rows) {
  // The clipping limits are doubles and the tensor data are floats, hence an infinity of each
  // type.
  const double inf = std::numeric_limits<double>::infinity();
  const float finf = std::numeric_limits<float>::infinity();
  // Each value divided by the scale 0.5 is a whole number (-1 gives -2, 0.5 gives 1), so no
  // rounding rule affects the result. The Dequantize row runs the same four pairs backwards.
  rows.push_back({"Quantize f32 to i8",
                  {f32s({-1.0f, 0.0f, 0.5f, 2.0f})},
                  declared(unlabeled({4}), qi8(0, 0.5)),
                  unary_operator<op::Quantize>(),
                  bytes_of_values(std::vector<std::int8_t>{-2, 0, 1, 4})});
  rows.push_back({"Dequantize i8 to f32",
                  {tensor_of(unlabeled({4}), qi8(0, 0.5), std::vector<std::int8_t>{-2, 0, 1, 4})},
                  f32_out(4),
                  unary_operator<op::Dequantize>(),
                  bytes_of_values(std::vector<float>{-1.0f, 0.0f, 0.5f, 2.0f})});
  // With equal scales the code just drops by 128: 0x00 becomes -128, stored as 0x80, and 0x80
  // becomes 0. The expected values are written as unsigned bytes because only the stored bits
  // count. Infinite limits leave the clipping to the range of i8 itself.
  rows.push_back({"Requantize u8 to i8, same range (top bit flipped)",
                  {tensor_of(unlabeled({4}), qu8(128, 2.0 / 255.0),
                             std::vector<std::uint8_t>{0x00, 0x7F, 0x80, 0xFF})},
                  declared(unlabeled({4}), qi8(0, 2.0 / 255.0)),
                  clipped<op::Requantize>(-inf, inf),
                  bytes_of_values(std::vector<std::uint8_t>{0x80, 0xFF, 0x00, 0x7F})});
  // At scale 0.1 the limits 0 and 6 are the codes 0 and 60. So -100 and -1 rise to 0, 30 stays,
  // and 100 falls to 60.
  rows.push_back(
      {"LowLevelRequantize i8 within (0, 6)",
       {tensor_of(unlabeled({5}), qi8(0, 0.1), std::vector<std::int8_t>{-100, -1, 0, 30, 100})},
       declared(unlabeled({5}), qi8(0, 0.1)),
       clipped<op::LowLevelRequantize>(0.0, 6.0),
       bytes_of_values(std::vector<std::int8_t>{0, 0, 0, 30, 60})});
  // Cast converts the stored code and ignores scale and zero point: -128 stays -128, where
  // dequantising would give (-128 - 3) * 0.5 = -65.5.
  rows.push_back({"Cast i8 to i32",
                  {tensor_of(unlabeled({2}), qi8(3, 0.5), std::vector<std::int8_t>{-128, 127})},
                  declared(unlabeled({2}), qi32(1.0)),
                  unary_operator<op::Cast>(),
                  bytes_of_values(std::vector<std::int32_t>{-128, 127})});
  // The infinities check the limits: the results must be exactly 1 and 0, not NaN.
  add_f32_row<op::Sigmoid>(rows, "Sigmoid", {0.0f, finf, -finf}, {0.5f, 1.0f, 0.0f});
  // ln(1 + e^0) = ln 2, rounded to f32.
  add_f32_row<op::Softplus>(rows, "Softplus", {0.0f}, {static_cast<float>(0.6931471805599453)});
  add_f32_row<op::Gelu>(rows, "Gelu", {0.0f, 40.0f}, {0.0f, 40.0f});
  add_f32_row<op::Sin>(rows, "Sin", {0.0f}, {0.0f});
  add_f32_row<op::Cos>(rows, "Cos", {0.0f}, {1.0f});
  // e^400 overflows f32, so a plain ratio of f32 exponentials would give NaN here instead of 1.
  add_f32_row<op::Tanh>(rows, "Tanh", {0.0f, 400.0f}, {0.0f, 1.0f});
  add_f32_row<op::Exp>(rows, "Exp", {0.0f, -finf}, {1.0f, 0.0f});
  add_f32_row<op::Log>(rows, "Log", {1.0f}, {0.0f});
  add_f32_row<op::Erf>(rows, "Erf", {0.0f, finf}, {0.0f, 1.0f});
  add_f32_row<op::Sqrt>(rows, "Sqrt", {4.0f, 0.25f}, {2.0f, 0.5f});
  // e^800 overflows even a double, so computing x * e^x / (1 + e^x) directly would give NaN. The
  // result must be x itself.
  add_f32_row<op::Silu>(rows, "Silu", {0.0f, 800.0f}, {0.0f, 800.0f});
  add_f32_row<op::Abs>(rows, "Abs", {-3.5f, 2.0f}, {3.5f, 2.0f});
  // The expected values match Gelu rounded to bf16's eight significant bits: 0.8413 at 1 becomes
  // 215/256, and 2.996 at 3 becomes 3. In the next row 1.9545 at 2 becomes 250/128.
  add_f32_row<op::Bf16Activation>(rows, "Bf16Activation", {1.0f, 3.0f}, {0.83984375f, 3.0f});
  add_f32_row<op::LowLevelBf16Activation>(rows, "LowLevelBf16Activation", {2.0f}, {1.953125f});
  rows.push_back({"Elu alpha 0.5",
                  {f32s({2.0f, 0.0f})},
                  f32_out(2),
                  [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
                    // Elu needs a function of its own because unary_operator fills in only input
                    // and output. The value 2 passes through unchanged, and at 0 both branches
                    // agree, as 0.5 * (e^0 - 1) = 0.
                    op::Elu record;
                    record.input = in[0];
                    record.output = out;
                    record.alpha = 0.5f;
                    return record;
                  },
                  bytes_of_values(std::vector<float>{2.0f, 0.0f})});
}

}  // namespace npu_executor::testing
